#include "platform/sound/PlayerNode.h"

#include "platform/foundation/Threads.h"

#include "platform/sound/AudioEngine.h"
#include "platform/sound/StreamConverter.h"

#include <algorithm>
#include <chrono>
#include <vector>

#include <pthread.h>
#include <unistd.h>

using namespace std::chrono_literals;

namespace {

constexpr uint64_t kRingFrames = 1u << 19; // about 11 s at 48 kHz
constexpr qint64 kChunkFrames = 4096;      // input frames decoded per step, at most
constexpr qint64 kStepFrames = 8192;       // output frames written per step, at most
constexpr auto kStartWait = 100ms;         // at most, for the decoder to get ahead
// Kept after being handed to the output, so that a change of volume can
// reach what the sound server holds and has not played (see PulseOutput).
constexpr double kKeptSeconds = 2.25;
// The decoder stays ahead of what the output was given by more than the
// sound server holds, and wakes to decode more when it gets this close.
constexpr double kLeadSeconds = 2.5;
constexpr int kRampFrames = 512; // a change of gain is ramped over these
// While paused with nothing to decode, the decoder sleeps until something
// wakes it (play, stop, a new schedule): no wake-ups while idle.
constexpr std::chrono::milliseconds kIdleWait = std::chrono::hours(24);

} // namespace

// The segment the decoder is reading.
struct PlayerNode::Job
{
    Segment segment;
    qint64 remaining = 0;
    bool started = false;
};

PlayerNode::PlayerNode()
    : m_ring(2, kRingFrames),
      m_converter(std::make_unique<StreamConverter>()),
      m_decodeOutput(size_t(kStepFrames) * 2)
{
    Threads::start(
        m_decoder,
        [this] {
            pthread_setname_np(pthread_self(), "orvantis-decode");
            // On a busy machine the decoder must still keep ahead of the sound
            // server: it asks to be preferred to other work, never for real-time
            // scheduling (it works in long stretches).
            m_priority.start(gettid(), ThreadPriority::Want::raised, QStringLiteral("decoder thread"));
            runDecoder();
        },
        [] {});
}

PlayerNode::~PlayerNode()
{
    {
        std::lock_guard lock(m_mutex);
        m_quit = true;
    }
    m_wake.notify_all();
    m_dataReady.notify_all();
    if (m_decoder.joinable())
        m_decoder.join();
}

void PlayerNode::attach(AudioEngine *engine)
{
    std::lock_guard lock(m_engineMutex);
    m_engine = engine;
}

std::optional<qint64> PlayerNode::enginePlayedFrames() const
{
    std::lock_guard lock(m_engineMutex);
    return m_engine ? m_engine->playedFrames() : std::nullopt;
}

qint64 PlayerNode::unheardFrames() const
{
    std::lock_guard lock(m_engineMutex);
    return qint64(m_ring.bufferedFrames()) + (m_engine ? m_engine->queuedFrames() : 0);
}

void PlayerNode::setOutputRate(int rate)
{
    // Set before anything is decoded at this rate (the decoder waits for one).
    if (rate > 0 && rate != m_outputRate)
        m_ring.setKeptFrames(uint64_t(rate * kKeptSeconds));
    m_outputRate = rate;
    wake();
}

qint64 PlayerNode::leadFrames() const
{
    const uint64_t room = m_ring.capacity() - m_ring.keptFrames();
    return std::min<qint64>(qint64(m_outputRate * kLeadSeconds), qint64(room / 2));
}

void PlayerNode::notifyOutput()
{
    std::lock_guard lock(m_engineMutex);
    if (m_engine)
        m_engine->nodeHasData();
}

void PlayerNode::wake()
{
    {
        std::lock_guard lock(m_mutex);
        m_wakeRequested = true;
    }
    m_wake.notify_all();
}

bool PlayerNode::ringIsCurrent() const
{
    return m_ringEpoch.load(std::memory_order_acquire) == m_epoch.load(std::memory_order_acquire);
}

bool PlayerNode::nothingMoreToCome() const
{
    return !m_streamOpen &&
           std::none_of(m_pending.begin(), m_pending.end(), [](const Pending &p) { return !p.decoded; });
}

void PlayerNode::scheduleFile(std::shared_ptr<AudioFile> file, CompletionCallbackType type, CompletionHandler handler)
{
    const qint64 length = file ? file->length() : 0;
    scheduleSegment(std::move(file), 0, length, type, std::move(handler));
}

void PlayerNode::scheduleSegment(std::shared_ptr<AudioFile> file, qint64 startFrame, qint64 frameCount,
                                 CompletionCallbackType type, CompletionHandler handler)
{
    const qint64 length = file ? file->length() : 0;
    Segment segment;
    segment.file = std::move(file);
    segment.startFrame = std::clamp<qint64>(startFrame, 0, length);
    segment.frameCount = std::clamp<qint64>(frameCount, 0, length - segment.startFrame);
    {
        std::lock_guard lock(m_mutex);
        segment.id = m_nextId++;
        Pending pending;
        pending.id = segment.id;
        pending.type = type;
        pending.handler = std::move(handler);
        m_pending.push_back(std::move(pending));
        m_queue.push_back(std::move(segment));
        m_undecoded.fetch_add(1, std::memory_order_relaxed);
    }
    wake();
}

void PlayerNode::play()
{
    if (!m_playedSinceStop.exchange(true))
        m_firstHeardPosition = -1;
    m_playing = true;
    {
        // Let the decoder get ahead first, so the first sound is the music and
        // not a buffer's worth of silence.
        std::unique_lock lock(m_mutex);
        m_dataReady.wait_for(lock, kStartWait, [this] {
            return m_outputRate == 0 ||
                   (ringIsCurrent() && (m_ring.bufferedFrames() >= uint64_t(m_outputRate / 2) || nothingMoreToCome()));
        });
    }
    if (m_engine)
        m_engine->nodeStateChanged();
    wake(); // the decoder may be asleep since the pause
}

void PlayerNode::pause()
{
    m_playing = false;
    if (m_engine)
        m_engine->nodeStateChanged();
    wake(); // to put the decoder to sleep without a timeout
}

void PlayerNode::stop()
{
    // The decoder may be busy for a while (opening a converter, seeking in a
    // long file); it sees the new epoch at its next step and drops its work
    // and the ring then. Until it has, the callback plays silence.
    std::deque<Pending> dropped;
    {
        std::lock_guard lock(m_mutex);
        m_epoch.fetch_add(1, std::memory_order_acq_rel);
        m_queue.clear();
        dropped.swap(m_pending);
        m_undecoded = 0;
    }
    m_playing = false;
    wake();
    m_playedSinceStop = false;
    m_firstHeardPosition = -1;
    if (m_engine) {
        m_engine->nodeStateChanged();
        m_engine->flushOutput();
    }
    m_dataReady.notify_all();
    for (Pending &pending : dropped) {
        if (pending.handler)
            pending.handler(CompletionCallbackType::dataConsumed);
    }
}

void PlayerNode::setVolume(float volume)
{
    m_volume = volume;
    if (m_engine)
        m_engine->nodeGainChanged();
}

std::optional<qint64> PlayerNode::sampleTime() const
{
    if (!m_playedSinceStop)
        return std::nullopt;
    const std::optional<qint64> played = enginePlayedFrames();
    if (!played)
        return std::nullopt;
    const qint64 first = m_firstHeardPosition;
    if (first < 0)
        return 0;
    return std::max<qint64>(0, *played - first);
}

int PlayerNode::render(float *destination, int frames, qint64 position) noexcept
{
    // Waiting, until shown otherwise: set before the ring is looked at, so
    // that a decoder writing meanwhile either is seen here or sees this.
    m_outputWaiting.store(true, std::memory_order_relaxed);
    std::atomic_thread_fence(std::memory_order_seq_cst);
    const uint64_t epoch = m_epoch.load(std::memory_order_acquire);
    int done = 0;
    // Until the decoder has dropped what the ring held before a stop, there
    // is nothing to give.
    if (m_ringEpoch.load(std::memory_order_acquire) == epoch) {
        m_renderEpoch = epoch;
        if (m_mapEpoch != epoch || position != m_renderNext) {
            // The stream does not go on from the last frame given (a stop,
            // or the output's stream was flushed): nothing before this point
            // can be given again.
            m_ring.availableFrames(); // honours a discard first
            m_ring.startHistory();
            m_mapEpoch = epoch;
            m_gainChangedAt = position;
            m_gainBefore = m_renderGain;
        }
        done = renderFrames(destination, frames, position);
        m_renderNext = position + done;
    }
    if (done == frames)
        m_outputWaiting.store(false, std::memory_order_relaxed);
    return done;
}

int PlayerNode::renderFrames(float *destination, int frames, qint64 position) noexcept
{
    int done = 0;
    const bool hadNone = m_ring.availableFrames() == 0;
    while (true) {
        // Marks first: a file that ends exactly here is reported here.
        const Boundary *boundary = m_boundaries.peek();
        while (boundary && boundary->epoch < m_renderEpoch) {
            m_boundaries.pop();
            boundary = m_boundaries.peek();
        }
        uint64_t available = m_ring.availableFrames();
        const uint64_t readPosition = m_ring.readPosition();
        if (boundary && boundary->ringEnd <= readPosition) {
            m_marks.push(Mark{boundary->id, position + done});
            m_boundaries.pop();
            continue;
        }
        if (done == frames)
            break;
        if (boundary)
            available = std::min<uint64_t>(available, boundary->ringEnd - readPosition);
        const int take = int(std::min<uint64_t>(available, uint64_t(frames - done)));
        if (take == 0)
            break;
        m_ring.read(destination + size_t(done) * 2, uint64_t(take));
        if (m_firstHeardPosition.load(std::memory_order_relaxed) < 0)
            m_firstHeardPosition.store(position + done, std::memory_order_relaxed);
        done += take;
    }
    if (hadNone && done == 0 && m_undecoded.load(std::memory_order_relaxed) > 0 &&
        m_firstHeardPosition.load(std::memory_order_relaxed) >= 0)
        m_underrunFrames.fetch_add(frames, std::memory_order_relaxed);

    // The gain stage: volume clamped to 0...1; a change is ramped so that it
    // does not click.
    const float target = std::clamp(m_volume.load(std::memory_order_relaxed), 0.0f, 1.0f);
    if (target != m_renderGain && done > 0) {
        m_gainBefore = m_renderGain;
        m_gainChangedAt = position;
    }
    applyGain(destination, done, m_renderGain, target);
    if (done > 0)
        m_renderGain = target;
    return done;
}

void PlayerNode::applyGain(float *destination, int frames, float from, float to) const noexcept
{
    if (from == 1.0f && to == 1.0f)
        return;
    const int ramp = std::min(frames, kRampFrames);
    const float step = ramp > 0 ? (to - from) / float(ramp) : 0.0f;
    for (int i = 0; i < frames; ++i) {
        const float gain = i < ramp ? from + step * float(i + 1) : to;
        destination[2 * i] *= gain;
        destination[2 * i + 1] *= gain;
    }
}

float PlayerNode::gainAt(qint64 position) const noexcept
{
    return position < m_gainChangedAt ? m_gainBefore : m_renderGain;
}

bool PlayerNode::hasPendingFrames() const noexcept
{
    return (ringIsCurrent() && m_ring.bufferedFrames() > 0) || m_undecoded.load(std::memory_order_relaxed) > 0 ||
           m_streamOpen.load(std::memory_order_relaxed);
}

qint64 PlayerNode::rerenderFrom(qint64 earliest, qint64 end) noexcept
{
    const uint64_t epoch = m_epoch.load(std::memory_order_acquire);
    if (m_mapEpoch != epoch || m_ringEpoch.load(std::memory_order_acquire) != epoch || end != m_renderNext)
        return -1;
    const qint64 kept = qint64(m_ring.readPosition() - m_ring.historyStart());
    const qint64 start = std::max(earliest, m_renderNext - kept);
    if (start >= m_renderNext)
        return -1;
    m_rerenderStart = start;
    m_rerenderFromGain = gainAt(start);
    return start;
}

int PlayerNode::rerender(float *destination, int frames, qint64 position) noexcept
{
    if (position < m_rerenderStart || position >= m_renderNext)
        return 0;
    const int count = int(std::min<qint64>(frames, m_renderNext - position));
    m_ring.reread(m_ring.readPosition() - uint64_t(m_renderNext - position), destination, uint64_t(count));
    const float target = std::clamp(m_volume.load(std::memory_order_relaxed), 0.0f, 1.0f);
    // The first frames ramp from the gain they were given before.
    const qint64 intoRamp = position - m_rerenderStart;
    const float from = intoRamp >= kRampFrames
                           ? target
                           : m_rerenderFromGain + (target - m_rerenderFromGain) * float(intoRamp) / float(kRampFrames);
    applyGain(destination, count, from, target);
    if (position == m_rerenderStart) {
        m_gainBefore = m_rerenderFromGain;
        m_gainChangedAt = position;
    }
    m_renderGain = target;
    return count;
}

void PlayerNode::waitForData(qint64 frames)
{
    std::unique_lock lock(m_mutex);
    // The decoder holds back the end of the stream while the ring is well
    // filled; a clock that wants more than the ring holds gets it now.
    m_demand = frames;
    m_wakeRequested = true;
    m_wake.notify_all();
    // Only a test's clock waits here, and it waits however long decoding
    // takes: a deadline would hand it silence on a busy machine. A decoder
    // that is gone, or was never had, ends the wait.
    m_dataReady.wait(lock, [this, frames] {
        return m_quit || !m_decoder.joinable() || m_outputRate == 0 ||
               (ringIsCurrent() && (m_ring.bufferedFrames() >= uint64_t(frames) || nothingMoreToCome()));
    });
    m_demand = 0;
}

void PlayerNode::runDecoder()
{
    std::unique_lock lock(m_mutex);
    while (!m_quit) {
        lock.unlock();
        const bool worked = decodeStep();
        std::atomic_thread_fence(std::memory_order_seq_cst);
        if (worked && m_outputWaiting.exchange(false, std::memory_order_relaxed))
            notifyOutput();
        const auto wait = dispatchCompletions();
        lock.lock();
        if (worked) {
            m_dataReady.notify_all();
            continue;
        }
        // A wake() that came while working is not lost: it is remembered.
        m_wake.wait_for(lock, wait, [this] { return m_quit || m_wakeRequested; });
        m_wakeRequested = false;
    }
}

void PlayerNode::dropDecoding(uint64_t epoch)
{
    m_job.reset();
    m_converter->close();
    m_streamOpen = false;
    m_ring.discardAll();
    m_decodeEpoch = epoch;
    m_ringEpoch.store(epoch, std::memory_order_release);
}

uint64_t PlayerNode::streamEnd() const
{
    if (!m_converter->isOpen())
        return m_ring.writePosition();
    return m_streamStart + uint64_t(m_converter->outputFor(m_converter->inputFrames()));
}

bool PlayerNode::decodeStep()
{
    uint64_t epoch = 0;
    qint64 demand = 0;
    {
        std::lock_guard lock(m_mutex);
        epoch = m_epoch.load(std::memory_order_acquire);
        if (epoch != m_decodeEpoch) {
            dropDecoding(epoch);
            return true;
        }
        if (!m_job && !m_queue.empty()) {
            m_job = std::make_unique<Job>();
            m_job->segment = std::move(m_queue.front());
            m_queue.pop_front();
            m_job->remaining = m_job->segment.frameCount;
        }
        demand = m_demand;
    }
    const int outputRate = m_outputRate;
    if (outputRate <= 0 || m_boundaries.full())
        return false;
    // Any rate fits: a step writes at most kStepFrames, whatever its input
    // gives; the rest waits in the converter for the next step.
    const qint64 capacity = std::min<qint64>(qint64(m_ring.freeFrames()), kStepFrames);
    if (capacity < kStepFrames)
        return false;
    float *output = m_decodeOutput.data();

    if (m_converter->mayHaveMore()) {
        if (const qint64 produced = m_converter->pull(output, capacity); produced > 0) {
            m_ring.write(output, uint64_t(produced));
            return true;
        }
    }
    if (m_job)
        return readStep(capacity, epoch);
    if (!m_converter->isOpen())
        return false;
    // The converter holds the end of the last file. A file of the same format
    // may still come and continue it; it is finished when the listener is
    // about to reach it (the sound server may hold seconds of what came before).
    if (unheardFrames() >= std::max<qint64>(outputRate / 2, demand))
        return false;
    finishStream(capacity);
    return true;
}

void PlayerNode::finishStream(qint64 capacity)
{
    float *output = m_decodeOutput.data();
    if (const qint64 produced = m_converter->finish(output, capacity); produced > 0)
        m_ring.write(output, uint64_t(produced));
    if (m_converter->finished()) {
        m_converter->close();
        std::lock_guard lock(m_mutex);
        m_streamOpen = false;
    }
}

bool PlayerNode::readStep(qint64 capacity, uint64_t epoch)
{
    Job &job = *m_job;
    AudioFile *file = job.segment.file.get();
    const int outputRate = m_outputRate;
    bool finished = !file || job.remaining <= 0;
    if (!finished && !job.started) {
        const bool continues = m_converter->accepts(file->sampleRate(), file->channelCount(), outputRate);
        if (m_converter->isOpen() && !continues) {
            // A change of format: the stream before ends first.
            finishStream(capacity);
            return true;
        }
        job.started = true;
        if (!file->seek(job.segment.startFrame)) {
            finished = true; // unreadable from here: it ends now, as if played out
        } else if (!continues) {
            m_streamStart = m_ring.writePosition();
            if (m_converter->open(file->sampleRate(), file->channelCount(), outputRate)) {
                std::lock_guard lock(m_mutex);
                m_streamOpen = true;
            } else {
                finished = true;
            }
        }
    }

    float *output = m_decodeOutput.data();
    qint64 produced = 0;
    if (!finished) {
        const int channels = file->channelCount();
        const qint64 chunk = std::min({kChunkFrames, job.remaining, m_converter->inputFor(capacity)});
        m_decodeInput.resize(size_t(chunk) * channels);
        const qint64 got = file->read(m_decodeInput.data(), chunk);
        job.remaining -= got;
        produced = m_converter->convert(m_decodeInput.data(), got, output, capacity);
        finished = job.remaining <= 0 || got < chunk;
    }

    if (finished) {
        // The boundary goes out before the frames that reach it, so the
        // callback always knows where this file ends. A resampled file ends
        // where its last input frame ends in the stream, part of which the
        // converter still holds.
        const uint64_t ringEnd = std::max(streamEnd(), m_ring.writePosition() + uint64_t(produced));
        m_boundaries.push(Boundary{job.segment.id, epoch, ringEnd});
    }
    if (produced > 0)
        m_ring.write(output, uint64_t(produced));

    if (finished) {
        const Segment segment = std::move(job.segment);
        m_job.reset();
        segmentDecoded(segment.id, epoch);
    }
    return true;
}

void PlayerNode::segmentDecoded(uint64_t id, uint64_t epoch)
{
    CompletionHandler consumedHandler;
    {
        std::lock_guard lock(m_mutex);
        if (m_epoch.load(std::memory_order_relaxed) != epoch)
            return; // stopped meanwhile: stop() has answered its handler
        m_undecoded.fetch_sub(1, std::memory_order_relaxed);
        for (auto it = m_pending.begin(); it != m_pending.end(); ++it) {
            if (it->id != id)
                continue;
            it->decoded = true;
            if (it->type == CompletionCallbackType::dataConsumed) {
                consumedHandler = std::move(it->handler);
                m_pending.erase(it);
            }
            break;
        }
    }
    if (consumedHandler)
        consumedHandler(CompletionCallbackType::dataConsumed);
}

std::chrono::milliseconds PlayerNode::dispatchCompletions()
{
    std::vector<std::pair<CompletionHandler, CompletionCallbackType>> due;
    std::chrono::milliseconds wait = 500ms;
    const std::optional<qint64> played = enginePlayedFrames();
    {
        std::lock_guard lock(m_mutex);
        while (const std::optional<Mark> mark = m_marks.pop()) {
            for (Pending &pending : m_pending) {
                if (pending.id == mark->id) {
                    pending.endPosition = mark->position;
                    break;
                }
            }
        }
        const int rate = std::max(1, m_outputRate.load());
        // Paused, the output is held and nothing moves, unless the end of an
        // item already went out to it and may still be heard: watch for that.
        if (!m_playing && std::none_of(m_pending.begin(), m_pending.end(),
                                       [](const Pending &p) { return p.endPosition.has_value(); }))
            return kIdleWait;
        for (auto it = m_pending.begin(); it != m_pending.end();) {
            bool fire = false;
            if (it->endPosition && it->type == CompletionCallbackType::dataRendered) {
                fire = true;
            } else if (it->endPosition && it->type == CompletionCallbackType::dataPlayedBack) {
                if (played && *played >= *it->endPosition) {
                    fire = true;
                } else if (played && m_playing) {
                    const auto until = std::chrono::milliseconds((*it->endPosition - *played) * 1000 / rate);
                    wait = std::clamp<std::chrono::milliseconds>(until, 2ms, wait);
                } else {
                    wait = std::min<std::chrono::milliseconds>(wait, 50ms);
                }
            } else if (it->decoded && m_playing) {
                wait = std::min<std::chrono::milliseconds>(wait, 20ms);
            }
            if (fire) {
                due.emplace_back(std::move(it->handler), it->type);
                it = m_pending.erase(it);
            } else {
                ++it;
            }
        }
        if (m_job || !m_queue.empty() || m_streamOpen) {
            // Wake again when the ring has drained to the lead, or when only
            // the end of the stream is left, when the listener is half a
            // second from it.
            const bool decoding = m_job || !m_queue.empty();
            const qint64 buffered = decoding ? qint64(m_ring.bufferedFrames()) : unheardFrames();
            const qint64 lowWater = decoding ? leadFrames() : rate / 2;
            const auto until = std::chrono::milliseconds(std::max<qint64>(0, buffered - lowWater) * 1000 / rate);
            wait = std::clamp<std::chrono::milliseconds>(until, 5ms, wait);
        }
    }
    for (auto &[handler, type] : due) {
        if (handler)
            handler(type);
    }
    return due.empty() ? wait : 0ms;
}
