#pragma once
// Plays scheduled audio files one after another, with no gap between them.
//
// Files (or segments of them) are decoded in the order they were scheduled by
// one decoder thread, converted to the engine's stream format and kept in a
// lock-free ring that the output's callback reads. The first frame of a file
// follows the last frame of the file before it directly, whatever their rates
// and channel counts. Consecutive files of the same rate and channel count go
// through one continuous converter, so a resampled join is as seamless as the
// inside of a file; a change of format starts a new converter.
//
// Each scheduled item has a completion handler, called once, on the decoder
// thread: with the type it asked for when that point is reached
// (dataConsumed: decoded; dataRendered: handed to the output; dataPlayedBack:
// heard, judged by the output's played position), or with dataConsumed when
// stop() drops it first.
//
// The sample time counts frames heard since the first play() after a stop;
// it stands still while paused. Control calls belong to one thread (the main
// thread).

#include "platform/sound/AudioFile.h"
#include "platform/sound/RingBuffer.h"
#include "platform/sound/ThreadPriority.h"

#include <QString>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

class AudioEngine;
class StreamConverter;

class PlayerNode
{
public:
    enum class CompletionCallbackType {
        dataConsumed = 0,
        dataRendered = 1,
        dataPlayedBack = 2
    };
    using CompletionHandler = std::function<void(CompletionCallbackType)>;

    PlayerNode();
    ~PlayerNode();
    PlayerNode(const PlayerNode &) = delete;
    PlayerNode &operator=(const PlayerNode &) = delete;

    // The whole file, from its first frame.
    void scheduleFile(std::shared_ptr<AudioFile> file, CompletionCallbackType type, CompletionHandler handler);
    // frameCount frames from startFrame (both clamped to the file).
    void scheduleSegment(std::shared_ptr<AudioFile> file, qint64 startFrame, qint64 frameCount,
                         CompletionCallbackType type, CompletionHandler handler);

    void play();
    void pause();
    // Drops everything scheduled; pending handlers get dataConsumed. Never
    // waits for the decoder: it drops its work at its next step.
    void stop();
    bool isPlaying() const { return m_playing; }

    // Kept as given; the gain stage uses it clamped to 0...1.
    void setVolume(float volume);
    float volume() const { return m_volume; }

    // The player's sample time at the engine's last render; none while the
    // engine does not run or the node has not played since the last stop.
    std::optional<qint64> sampleTime() const;
    // The sample rate of the node's output (the engine's stream).
    int outputSampleRate() const { return m_outputRate; }

    // Decoded frames not yet handed to the output.
    qint64 bufferedFrames() const { return qint64(m_ring.bufferedFrames()); }
    // Frames the output asked for while the node had none ready and still
    // had something scheduled to decode: with a clock that waits for the
    // decoder, it fell behind. (The sound server's output also asks again
    // when it was short without running dry; a gap the listener hears is its
    // underruns().)
    qint64 underrunFrames() const { return m_underrunFrames; }
    // What became of the decoder thread's request for a higher priority.
    std::optional<ThreadPriority::Outcome> decoderPriority() const { return m_priority.outcome(); }

private:
    friend class AudioEngine;

    struct Segment
    {
        uint64_t id = 0;
        std::shared_ptr<AudioFile> file;
        qint64 startFrame = 0;
        qint64 frameCount = 0;
    };
    struct Pending
    {
        uint64_t id = 0;
        CompletionCallbackType type = CompletionCallbackType::dataPlayedBack;
        CompletionHandler handler;
        bool decoded = false;
        std::optional<qint64> endPosition; // stream position after its last frame
    };
    struct Boundary
    {
        uint64_t id = 0;
        uint64_t epoch = 0;
        uint64_t ringEnd = 0;
    };
    struct Mark
    {
        uint64_t id = 0;
        qint64 position = 0;
    };
    struct Job;

    // From the engine.
    void attach(AudioEngine *engine);
    void setOutputRate(int rate);
    int render(float *destination, int frames, qint64 position) noexcept;
    int renderFrames(float *destination, int frames, qint64 position) noexcept;
    bool hasPendingFrames() const noexcept;
    qint64 rerenderFrom(qint64 earliest, qint64 end) noexcept;
    int rerender(float *destination, int frames, qint64 position) noexcept;
    void waitForData(qint64 frames);
    // The gain ramps from what it was to the volume over the first frames.
    void applyGain(float *destination, int frames, float from, float to) const noexcept;
    float gainAt(qint64 position) const noexcept;

    void runDecoder();
    bool decodeStep();
    bool readStep(qint64 capacity, uint64_t epoch);
    void finishStream(qint64 capacity);
    void segmentDecoded(uint64_t id, uint64_t epoch);
    void dropDecoding(uint64_t epoch);
    uint64_t streamEnd() const;
    // How far ahead of the output the decoder keeps the ring filled.
    qint64 leadFrames() const;
    std::chrono::milliseconds dispatchCompletions();
    void wake();
    // The ring holds what was decoded since the last stop (the decoder has
    // dropped what came before).
    bool ringIsCurrent() const;
    // Everything scheduled is in the ring, the end of the stream included.
    bool nothingMoreToCome() const;

    std::optional<qint64> enginePlayedFrames() const;
    // Decoded and not yet heard: in the ring, and held by the output.
    qint64 unheardFrames() const;
    // Tells the output the node has frames again, when it found none.
    void notifyOutput();

    // Set and read on the control thread; the decoder thread reads it under the lock.
    AudioEngine *m_engine = nullptr;
    mutable std::mutex m_engineMutex;
    std::atomic<int> m_outputRate{0};
    std::atomic_bool m_playing{false};
    std::atomic<float> m_volume{1.0f};
    std::atomic_bool m_playedSinceStop{false};
    std::atomic<qint64> m_firstHeardPosition{-1};
    std::atomic<qint64> m_underrunFrames{0};
    std::atomic<int> m_undecoded{0}; // scheduled segments not yet fully decoded

    // Decoder thread <-> audio callback.
    FrameRing m_ring;
    SpscQueue<Boundary, 256> m_boundaries;
    SpscQueue<Mark, 256> m_marks;
    // Raised by stop(); the ring belongs to the epoch the decoder last
    // cleared it for, and the callback plays silence until the two agree.
    std::atomic<uint64_t> m_epoch{0};
    std::atomic<uint64_t> m_ringEpoch{0};
    // The output found the node short and waits for dataReady().
    std::atomic_bool m_outputWaiting{false};
    // Audio callback only (the output's thread, or under the output's lock).
    uint64_t m_renderEpoch = 0;
    // Stream position of the next frame render() gives; with the ring's read
    // position it maps the frames kept in the ring back to stream positions,
    // for the epoch m_mapEpoch since render() last saw a discontinuity.
    qint64 m_renderNext = 0;
    uint64_t m_mapEpoch = UINT64_MAX;
    float m_renderGain = 1.0f;  // applied to the last frames given
    float m_gainBefore = 1.0f;  // applied before the last change of gain...
    qint64 m_gainChangedAt = 0; // ...which took effect at this position
    float m_rerenderFromGain = 1.0f;
    qint64 m_rerenderStart = 0;

    // Control thread <-> decoder thread.
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::condition_variable m_dataReady;
    std::deque<Segment> m_queue;
    std::deque<Pending> m_pending;
    uint64_t m_nextId = 1;
    qint64 m_demand = 0; // frames a test clock waits for
    bool m_quit = false;
    bool m_wakeRequested = false; // wake() was called since the decoder last looked
    // The converter is open: its stream may still go on or must be finished.
    std::atomic_bool m_streamOpen{false};

    // Decoder thread only.
    uint64_t m_decodeEpoch = 0;
    std::unique_ptr<Job> m_job;
    std::unique_ptr<StreamConverter> m_converter;
    uint64_t m_streamStart = 0; // ring position of the converter's first output frame
    std::vector<float> m_decodeInput;
    std::vector<float> m_decodeOutput;

    // Declared before the thread: it outlives the request the thread makes.
    ThreadPriority::Request m_priority;
    std::thread m_decoder;
};
