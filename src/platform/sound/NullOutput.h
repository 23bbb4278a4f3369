#pragma once
// An output that consumes the stream on a clock and plays nothing: where no
// sound server runs, and in tests. With the wall clock it consumes in real
// time on its own thread; with a test clock it consumes only when advance()
// is called, on the caller's thread, after the source has the frames ready,
// so that tests are deterministic.

#include "platform/sound/AudioOutput.h"

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

class NullOutput : public AudioOutput
{
public:
    enum class Clock {
        wall,
        test
    };

    static constexpr const char *sinkName = "null";
    static constexpr const char *sinkDescription = "No audio server (silent output)";

    explicit NullOutput(Clock clock = Clock::wall, int sampleRate = 48000);
    ~NullOutput() override;

    // Test clock: consumes frames (when started and not paused).
    void advance(qint64 frames);
    // All frames consumed so far, for tests that listen to the silence.
    const std::vector<float> *capture() const { return m_capture.get(); }
    void setCapturing(bool on);
    // Lets a test take the output away and give it back.
    void setAvailable(bool available);

    bool start(RenderSource *source, QString *error) override;
    bool isRunning() const override;
    int sampleRate() const override { return m_rate; }
    void setPaused(bool paused) override;
    void flush() override;
    std::optional<qint64> playedFrames() const override;
    void setEventHandler(EventHandler handler) override;

    std::vector<OutputSink> sinks() override;
    QString defaultSinkName() override;
    QString currentSinkName() override;
    void setPreferredSink(const QString &name) override;
    void moveToSink(const QString &name, MoveDone done) override;
    std::optional<quint32> streamIndex() const override;

private:
    void consume(qint64 frames);
    void runWallClock();

    const Clock m_clock;
    const int m_rate;
    RenderSource *m_source = nullptr;
    std::atomic_bool m_started{false};
    std::atomic_bool m_available{true};
    std::atomic_bool m_paused{true};
    std::atomic<qint64> m_position{0};
    std::mutex m_renderMutex; // not a real-time thread: flush may wait for a render
    std::vector<float> m_buffer;
    std::unique_ptr<std::vector<float>> m_capture;
    EventHandler m_events;

    std::mutex m_clockMutex;
    std::condition_variable m_clockWake;
    bool m_quit = false;
    std::thread m_thread;
};
