/*
 * Joins one player node to one sound output and keeps the output paused unless the engine runs and
 * the node plays. The output pulls sound through render() and the calls beside it, which pass
 * straight to the node, while the node's own changes go back to the output. Answers and events
 * from the output are queued to the main thread, where a weak pointer decides whether the engine
 * still exists to receive them. A background start runs on m_starter, and its result is applied
 * only in backgroundStartEnded().
 */
#include "platform/sound/AudioEngine.h"

#include "platform/foundation/Logging.h"
#include "platform/sound/NullOutput.h"
#include "platform/sound/PlayerNode.h"
#include "platform/sound/PulseOutput.h"

#include <QCoreApplication>
#include <QMetaObject>

AudioEngine::AudioEngine(std::unique_ptr<AudioOutput> output)
    : m_output(output ? std::move(output) : makeDefaultOutput())
{
    // Events come from an output thread; they reach the handler on the main
    // thread, and not at all once the engine is gone.
    auto events = std::make_shared<std::function<void(AudioOutput::Event)>>();
    m_events = events;
    // The output's callback holds only this weak pointer, so m_events stays the lasting owner and
    // the handler dies with the engine.
    std::weak_ptr<std::function<void(AudioOutput::Event)>> weak = events;
    AudioOutput *out = m_output.get();
    m_output->setEventHandler([weak, out](AudioOutput::Event event) {
        QCoreApplication *app = QCoreApplication::instance();
        if (!app)
            return;
        QMetaObject::invokeMethod(
            app,
            [weak, event, out] {
                // A locked handler also means the engine, and so the output behind out, still
                // exists; that is why only the underrun message, which reads out, requires it. The
                // count is read when this runs, so it can include underruns after the one
                // reported.
                const auto handler = weak.lock();
                if (event == AudioOutput::Event::serverLost)
                    qCWarning(lcAudio) << "The sound server was lost; playback waits for it";
                else if (event == AudioOutput::Event::serverBack)
                    qCInfo(lcAudio) << "The sound server is back";
                else if (event == AudioOutput::Event::underrun && handler)
                    qCWarning(lcAudio).nospace() << "The sound server ran out of sound to play (" << out->underruns()
                                                 << " times so far); playback goes on where it stopped";
                if (handler && *handler)
                    (*handler)(event);
            },
            Qt::QueuedConnection);
    });
}

AudioEngine::~AudioEngine()
{
    // Dropped first, so an answer already queued by m_starter or moveToSink() finds no engine when
    // its turn comes.
    m_alive.reset();
    if (m_starter.joinable()) {
        // Quit does not wait for the server's deadlines.
        m_output->cancelStart();
        // The thread uses the output and this engine through raw pointers, so it must end before
        // either goes; destroying a joinable std::thread would also terminate the program.
        m_starter.join();
    }
    m_output->setEventHandler(nullptr);
    if (m_node) {
        m_node->stop();
        m_node->attach(nullptr);
    }
    // The output stops calling render() before the engine goes.
    m_output.reset();
}

std::unique_ptr<AudioOutput> AudioEngine::makeDefaultOutput()
{
    // The match is exact: unset, empty or "NULL" all give the sound server's stream.
    if (qEnvironmentVariable("ORVANTIS_AUDIO_OUTPUT") == QLatin1String("null"))
        return std::make_unique<NullOutput>();
    return std::make_unique<PulseOutput>();
}

void AudioEngine::attach(PlayerNode &node)
{
    m_node = &node;
    node.attach(this);
    // Before the first start the rate is 0 and is not passed on; startSucceeded() hands it over
    // later.
    if (m_output->sampleRate() > 0)
        node.setOutputRate(m_output->sampleRate());
}

bool AudioEngine::isRunning() const
{
    // m_running records that a start succeeded and stop() has not followed; the output's own state
    // can turn false without it.
    return m_running && m_output->isRunning();
}

bool AudioEngine::start(QString *error)
{
    if (!m_output->start(this, error))
        return false;
    startSucceeded();
    return true;
}

void AudioEngine::startSucceeded()
{
    // Set before nodeStateChanged(), which reads it: the other way round, a playing node's output
    // would be left paused.
    m_running = true;
    if (m_node)
        m_node->setOutputRate(m_output->sampleRate());
    nodeStateChanged();
}

void AudioEngine::startInBackground(StartDone done)
{
    // Stored before the check below, so a second call during a start replaces the first caller's
    // callback, which is then dropped uncalled.
    m_startDone = std::move(done);
    if (m_starter.joinable())
        return; // the start under way answers the latest caller
    if (isRunning() || !m_output->startMayWait()) {
        QString error;
        const bool started = isRunning() || start(&error);
        // Taken out of the member before it is called, so a callback that starts the engine again
        // can store a new one without losing it.
        StartDone answer = std::move(m_startDone);
        m_startDone = nullptr;
        if (answer)
            answer(started ? QString() : error);
        return;
    }
    std::weak_ptr<AudioEngine *> alive = aliveToken();
    AudioOutput *output = m_output.get();
    RenderSource *source = this;
    // m_starter stays joinable after its function returns, until backgroundStartEnded() joins it,
    // so a start counts as under way while its answer is still queued.
    m_starter = std::thread([alive, output, source] {
        QString error;
        const bool started = output->start(source, &error);
        QCoreApplication *app = QCoreApplication::instance();
        if (!app)
            return;
        // The token is only read on the main thread, where the engine goes.
        QMetaObject::invokeMethod(
            app,
            [alive, started, error] {
                if (const auto engine = alive.lock())
                    (*engine)->backgroundStartEnded(started, error);
            },
            Qt::QueuedConnection);
    });
}

std::weak_ptr<AudioEngine *> AudioEngine::aliveToken()
{
    // Made on first use and then shared by all callers; the stored pointer is this engine's
    // address.
    if (!m_alive)
        m_alive = std::make_shared<AudioEngine *>(this);
    return m_alive;
}

void AudioEngine::moveToSink(const QString &sink, std::function<void(int status)> done)
{
    std::weak_ptr<AudioEngine *> alive = aliveToken();
    m_output->moveToSink(sink, [alive, done = std::move(done)](int status) {
        QCoreApplication *app = QCoreApplication::instance();
        if (!app || !done)
            return;
        // Always on a later turn: the caller's step has ended by then,
        // whichever thread the output answered on.
        QMetaObject::invokeMethod(
            app,
            [alive, done, status] {
                // The token serves only as a test here; the engine itself is not touched.
                if (alive.lock())
                    done(status);
            },
            Qt::QueuedConnection);
    });
}

void AudioEngine::backgroundStartEnded(bool started, const QString &error)
{
    // The thread has nothing left to do but end.
    if (m_starter.joinable())
        m_starter.join();
    // Done before the callback, so the node has its rate and the pause state is set by the time
    // the caller hears of success.
    if (started)
        startSucceeded();
    StartDone answer = std::move(m_startDone);
    m_startDone = nullptr;
    if (answer)
        answer(started ? QString() : error);
}

void AudioEngine::prepare()
{
    if (!m_running)
        m_output->prepare();
}

void AudioEngine::stop()
{
    // The output is only paused, not closed, and the node keeps what it has scheduled.
    m_running = false;
    nodeStateChanged();
}

void AudioEngine::reset()
{
    if (m_node)
        m_node->stop();
}

int AudioEngine::outputSampleRate() const
{
    return m_output->sampleRate();
}

std::optional<qint64> AudioEngine::playedFrames() const
{
    if (!m_running)
        return std::nullopt;
    return m_output->playedFrames();
}

qint64 AudioEngine::queuedFrames() const
{
    return m_running ? m_output->queuedFrames() : 0;
}

void AudioEngine::setEventHandler(std::function<void(AudioOutput::Event)> handler)
{
    *m_events = std::move(handler);
}

void AudioEngine::nodeStateChanged()
{
    // For example, a running engine with no node, or with a node that is not playing, gives
    // setPaused(true).
    m_output->setPaused(!(m_running && m_node && m_node->isPlaying()));
}

void AudioEngine::flushOutput()
{
    m_output->flush();
}

void AudioEngine::nodeHasData()
{
    m_output->dataReady();
}

void AudioEngine::nodeGainChanged()
{
    m_output->rerender();
}

int AudioEngine::render(float *destination, int frames, qint64 position) noexcept
{
    return m_node ? m_node->render(destination, frames, position) : 0;
}

bool AudioEngine::hasPendingFrames() const noexcept
{
    return m_node && m_node->hasPendingFrames();
}

qint64 AudioEngine::rerenderFrom(qint64 earliest, qint64 end) noexcept
{
    // Without a node the answer is -1 rather than 0, since 0 can be a real stream position.
    return m_node ? m_node->rerenderFrom(earliest, end) : -1;
}

int AudioEngine::rerender(float *destination, int frames, qint64 position) noexcept
{
    return m_node ? m_node->rerender(destination, frames, position) : 0;
}

void AudioEngine::waitForData(qint64 frames)
{
    if (m_node)
        m_node->waitForData(frames);
}
