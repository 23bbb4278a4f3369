#pragma once
// The engine's stream on the sound server (PulseAudio, or PipeWire through
// its PulseAudio interface), through the asynchronous API on a threaded main
// loop. One playback stream for the life of the output, opened at the rate of
// the sink it starts on (so nothing is resampled there), paused by corking.
//
// The server's thread calls render() for every block it asks for. Control
// calls wait for the server (a local round trip, bounded by a time-out). When
// the server goes away the output says so and tries again every second; once
// it is back it opens the stream again, at the same rate and position.

#include "platform/sound/AudioOutput.h"

#include <memory>

class PulseOutput : public AudioOutput
{
public:
    // server: an address as PULSE_SERVER takes it; empty for the usual one.
    // latencyMs: how much the server holds ahead of what is heard.
    explicit PulseOutput(const QString &server = QString(), int latencyMs = 150);
    ~PulseOutput() override;

    bool start(RenderSource *source, QString *error) override;
    bool isRunning() const override;
    int sampleRate() const override;
    void setPaused(bool paused) override;
    void flush() override;
    std::optional<qint64> playedFrames() const override;
    void setEventHandler(EventHandler handler) override;

    std::vector<OutputSink> sinks() override;
    QString defaultSinkName() override;
    QString currentSinkName() override;
    void setPreferredSink(const QString &name) override;
    int moveToSink(const QString &name) override;
    std::optional<quint32> streamIndex() const override;

    // Times the server ran out of our data (the process was not scheduled in time).
    qint64 underflows() const;

private:
    struct Connection;
    std::unique_ptr<Connection> d;
};
