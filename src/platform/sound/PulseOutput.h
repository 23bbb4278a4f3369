#pragma once
// The engine's stream on the sound server (PulseAudio, or PipeWire through
// its PulseAudio interface), through the asynchronous API on a threaded main
// loop. One playback stream for the life of the output, opened at the rate of
// the sink it starts on (so nothing is resampled there), paused by corking.
//
// The server holds about two seconds of the stream, so that playback goes on
// while this process waits for the processor on a busy machine; it asks for
// more about once a second, and the thread that answers asks for real-time
// scheduling (see ThreadPriority). Start and seek stay quick all the same: the
// sink itself is asked for little latency and plays as soon as a few
// milliseconds are there, and a flush drops what the server holds. A change
// of the source's gain is written again over what the server holds and has
// not played. When the server runs out of frames that were still to come, it
// waits for them and goes on with the next one (counted in underruns()).
//
// The server's thread calls render() for every block it asks for. Control
// calls wait for the server (a local round trip, bounded by a time-out; pause,
// made from the interface, by a short one). start() waits for the
// connection and the stream for seconds at most: the engine calls it on a
// thread of its own, and cancelStart() ends that wait. When
// the server goes away the output says so and tries again every second; once
// it is back it opens the stream again, at the same rate and position.

#include "platform/sound/AudioOutput.h"
#include "platform/sound/ThreadPriority.h"

#include <memory>

class PulseOutput : public AudioOutput
{
public:
    // server: an address as PULSE_SERVER takes it; empty for the usual one.
    // bufferMs: how much the server holds ahead of what is heard.
    explicit PulseOutput(const QString &server = QString(), int bufferMs = 2000);
    ~PulseOutput() override;

    bool start(RenderSource *source, QString *error) override;
    bool startMayWait() const override { return true; }
    void cancelStart() override;
    void prepare() override;
    bool isRunning() const override;
    int sampleRate() const override;
    void setPaused(bool paused) override;
    void flush() override;
    std::optional<qint64> playedFrames() const override;
    qint64 queuedFrames() const override;
    void dataReady() override;
    void rerender() override;
    qint64 underruns() const override;
    void setEventHandler(EventHandler handler) override;

    std::vector<OutputSink> sinks() override;
    QString defaultSinkName() override;
    QString currentSinkName() override;
    void setPreferredSink(const QString &name) override;
    void moveToSink(const QString &name, MoveDone done) override;
    std::optional<quint32> streamIndex() const override;

    // The thread that feeds the stream (0 before the first start), and what
    // became of the request to raise its priority, once answered.
    pid_t feedingThread() const;
    std::optional<ThreadPriority::Outcome> feedingPriority() const;

private:
    struct Connection;
    std::unique_ptr<Connection> d;
};
