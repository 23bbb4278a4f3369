#pragma once
// The audio engine: one player node feeding one output stream.
//
// start() opens the output (the sound server's stream, or the silent clock)
// the first time and afterwards only checks it; the stream then stays open for
// the life of the engine and is paused whenever the node is not playing.
// stop() pauses it; reset() drops what the node has scheduled.
//
// Starting may wait for the sound server (seconds, up to its deadlines):
// startInBackground() does that wait on a thread of its own and answers on
// the main thread, so the interface never waits for the server. Without a
// sound server the start fails with a readable reason. When the
// server goes away the engine stops running; the output keeps trying to
// reconnect and, once it is back, the stream plays on where it was.

#include "platform/sound/AudioOutput.h"

#include <QString>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <thread>

class PlayerNode;

class AudioEngine : private RenderSource
{
public:
    // Takes the output to play on; none: makeDefaultOutput().
    explicit AudioEngine(std::unique_ptr<AudioOutput> output = nullptr);
    ~AudioEngine() override;
    AudioEngine(const AudioEngine &) = delete;
    AudioEngine &operator=(const AudioEngine &) = delete;

    // The sound server's stream; the silent clock when ORVANTIS_AUDIO_OUTPUT
    // is "null".
    static std::unique_ptr<AudioOutput> makeDefaultOutput();

    // The node this engine plays (one; it must outlive the engine's use of it).
    void attach(PlayerNode &node);

    bool isRunning() const;
    // Prepares and starts the output, waiting for it. False with a readable
    // reason. Not on the interface thread when the output may wait.
    bool start(QString *error = nullptr);
    // Main thread. Starts the output without waiting for the server: done
    // runs on the main thread with an empty error once the engine runs, else
    // with the readable reason. At once when running already or when the
    // output never waits. A start asked for while one is under way takes
    // its place: only the latest done is called. Never called once the
    // engine is gone.
    using StartDone = std::function<void(const QString &error)>;
    void startInBackground(StartDone done);
    // Begins connecting the output while a file is still being opened.
    void prepare();
    void stop();
    // Drops everything the node has scheduled.
    void reset();

    // The stream's sample rate (0 before the first successful start).
    int outputSampleRate() const;
    // Frames heard so far, in stream positions; none while not running.
    std::optional<qint64> playedFrames() const;
    // Frames the output holds and has not played.
    qint64 queuedFrames() const;

    // The output itself, for the device layer: sinks, the default sink, the
    // sink the stream plays on, moving the stream, the stream's handle.
    AudioOutput &output() { return *m_output; }

    // Main thread. Moves the stream to the sink without waiting for the
    // server: done runs on a later turn of the main loop with 0 or the
    // server's error code; never once the engine is gone.
    void moveToSink(const QString &sink, std::function<void(int status)> done);

    // Server and device events, delivered on the main thread.
    void setEventHandler(std::function<void(AudioOutput::Event)> handler);

private:
    friend class PlayerNode;
    // The node started, paused or stopped.
    void nodeStateChanged();
    void flushOutput();
    // The node has frames again after the output found it short.
    void nodeHasData();
    // The node's gain changed.
    void nodeGainChanged();

    int render(float *destination, int frames, qint64 position) noexcept override;
    bool hasPendingFrames() const noexcept override;
    qint64 rerenderFrom(qint64 earliest, qint64 end) noexcept override;
    int rerender(float *destination, int frames, qint64 position) noexcept override;
    void waitForData(qint64 frames) override;
    // Main thread: what the background start came to.
    void backgroundStartEnded(bool started, const QString &error);
    void startSucceeded();
    // The token by which answers from other threads find the engine while it exists.
    std::weak_ptr<AudioEngine *> aliveToken();

    std::unique_ptr<AudioOutput> m_output;
    PlayerNode *m_node = nullptr;
    std::atomic_bool m_running{false};
    std::shared_ptr<std::function<void(AudioOutput::Event)>> m_events;
    // The background start and whom it answers; the token lets its answer
    // find the engine only while the engine exists.
    std::thread m_starter;
    StartDone m_startDone;
    std::shared_ptr<AudioEngine *> m_alive;
};
