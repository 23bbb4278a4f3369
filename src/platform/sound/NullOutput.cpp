/*
 * Pulls frames from the source and discards them, so the stream's position moves on in silence.
 * Both clocks end in consume(), which renders into a scratch buffer and advances m_position by
 * what the source gave. Nothing is consumed until start() has set the source and setPaused(false)
 * has followed, since the output begins paused. m_renderMutex covers the source, the handler and
 * the capture; m_clockMutex covers m_quit and the clock thread's sleep, and the two are not held
 * together.
 */
#include "platform/sound/NullOutput.h"

#include "platform/foundation/Threads.h"

#include <algorithm>
#include <chrono>

namespace {
constexpr qint64 kWallBlockFrames = 480; // 10 ms at 48 kHz
}

NullOutput::NullOutput(Clock clock, int sampleRate) : m_clock(clock), m_rate(sampleRate > 0 ? sampleRate : 48000)
{
}

NullOutput::~NullOutput()
{
    {
        // Set under the mutex, so the clock thread cannot check m_quit and then fall asleep past
        // the notification.
        std::lock_guard lock(m_clockMutex);
        m_quit = true;
    }
    m_clockWake.notify_all();
    if (m_thread.joinable())
        m_thread.join();
}

bool NullOutput::start(RenderSource *source, QString *error)
{
    if (!m_available) {
        if (error)
            *error = QStringLiteral("The silent output is not available.");
        return false;
    }
    {
        std::lock_guard lock(m_renderMutex);
        m_source = source;
    }
    m_started = true;
    // A later start() only swaps the source: the running thread is kept.
    if (m_clock == Clock::wall && !m_thread.joinable())
        Threads::start(
            m_thread, [this] { runWallClock(); }, [] {});
    return true;
}

bool NullOutput::isRunning() const
{
    return m_started && m_available;
}

void NullOutput::setPaused(bool paused)
{
    m_paused = paused;
    m_clockWake.notify_all();
}

void NullOutput::flush()
{
    // Nothing is held between rendering and hearing; wait for a render in progress.
    std::lock_guard lock(m_renderMutex);
}

std::optional<qint64> NullOutput::playedFrames() const
{
    if (!isRunning())
        return std::nullopt;
    return m_position.load();
}

void NullOutput::setEventHandler(EventHandler handler)
{
    std::lock_guard lock(m_renderMutex);
    m_events = std::move(handler);
}

void NullOutput::setCapturing(bool on)
{
    std::lock_guard lock(m_renderMutex);
    // Turning it on again starts an empty capture; pointers from capture() die here.
    m_capture = on ? std::make_unique<std::vector<float>>() : nullptr;
}

void NullOutput::setAvailable(bool available)
{
    if (m_available.exchange(available) == available)
        return;
    // Called on a copy, outside the lock, so that a handler calling flush() does not deadlock.
    EventHandler handler;
    {
        std::lock_guard lock(m_renderMutex);
        handler = m_events;
    }
    if (handler)
        handler(available ? Event::serverBack : Event::serverLost);
}

void NullOutput::advance(qint64 frames)
{
    if (m_clock == Clock::test)
        consume(frames);
}

void NullOutput::consume(qint64 frames)
{
    if (!isRunning() || m_paused || frames <= 0)
        return;
    RenderSource *source = m_source;
    // Waits before taking the mutex, so a slow decoder does not hold up flush().
    if (source && m_clock == Clock::test)
        source->waitForData(frames);
    std::lock_guard lock(m_renderMutex);
    if (!m_source)
        return;
    m_buffer.resize(size_t(frames) * 2);
    const int given = m_source->render(m_buffer.data(), int(frames), m_position.load());
    // Like a sound server: what the source did not give is heard as silence,
    // and the stream's position waits for it.
    std::fill(m_buffer.begin() + qsizetype(given) * 2, m_buffer.end(), 0.0f);
    if (m_capture)
        m_capture->insert(m_capture->end(), m_buffer.begin(), m_buffer.end());
    // With 480 frames asked and 300 given, 180 silent ones are captured but the position grows by
    // 300.
    m_position += given;
}

void NullOutput::runWallClock()
{
    using namespace std::chrono;
    const auto block = duration_cast<steady_clock::duration>(duration<double>(double(kWallBlockFrames) / m_rate));
    auto next = steady_clock::now();
    std::unique_lock lock(m_clockMutex);
    while (!m_quit) {
        if (m_paused || !isRunning()) {
            // The timeout also notices setAvailable(), which does not notify.
            m_clockWake.wait_for(lock, milliseconds(50));
            // Without this, the time spent paused would be caught up in a burst of blocks.
            next = steady_clock::now();
            continue;
        }
        // Counted from the last deadline, not from now, so late wake-ups do not add up.
        next += block;
        m_clockWake.wait_until(lock, next, [this] { return m_quit; });
        if (m_quit)
            break;
        lock.unlock();
        consume(kWallBlockFrames);
        lock.lock();
    }
}

std::vector<OutputSink> NullOutput::sinks()
{
    return {OutputSink{QString::fromLatin1(sinkName), QString::fromLatin1(sinkDescription), 0}};
}

QString NullOutput::defaultSinkName()
{
    return QString::fromLatin1(sinkName);
}

QString NullOutput::currentSinkName()
{
    return isRunning() ? QString::fromLatin1(sinkName) : QString();
}

void NullOutput::setPreferredSink(const QString &)
{
}

void NullOutput::moveToSink(const QString &name, MoveDone done)
{
    // Nothing to wait for: answered before it returns.
    done(name == QLatin1String(sinkName) ? 0 : -1);
}

std::optional<quint32> NullOutput::streamIndex() const
{
    return isRunning() ? std::optional<quint32>(0) : std::nullopt;
}
