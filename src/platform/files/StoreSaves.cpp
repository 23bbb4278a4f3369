#include "platform/files/StoreSaves.h"

#include "platform/foundation/Logging.h"

#include <QThreadPool>
#include <QTimer>
#include <QtConcurrent>

#include <algorithm>

namespace {

constexpr int firstRetryMs = 1000;
constexpr int lastRetryMs = 60000;

// Saves wait on other processes' locks and on disks: not on the pool that
// reads tags and covers.
QThreadPool &savePool()
{
    static QThreadPool *pool = [] {
        auto *p = new QThreadPool;
        p->setMaxThreadCount(2);
        return p;
    }();
    return *pool;
}

} // namespace

StoreSaves::StoreSaves(StoreFile &file, std::function<Save()> prepare, Failing failing)
    : m_file(file),
      m_prepare(std::move(prepare)),
      m_report(std::move(failing)),
      m_context(std::make_unique<QObject>()),
      m_retry(new QTimer(m_context.get())),
      m_retryDelay(firstRetryMs)
{
    m_retry->setSingleShot(true);
    QObject::connect(m_retry, &QTimer::timeout, m_context.get(), [this] {
        if (m_pending && !m_running)
            start();
    });
}

StoreSaves::~StoreSaves()
{
    finish();
}

void StoreSaves::request()
{
    m_pending = true;
    if (!m_running && !m_finishing)
        start();
}

void StoreSaves::load(Save read)
{
    m_loading = true;
    run(std::move(read));
}

void StoreSaves::waitForLoad()
{
    if (m_loading)
        settle(std::exchange(m_running, nullptr));
}

void StoreSaves::start()
{
    m_retry->stop();
    m_pending = false;
    run(m_prepare());
}

void StoreSaves::run(Save save)
{
    m_running = new QFutureWatcher<Outcome>(m_context.get());
    QFutureWatcher<Outcome> *watcher = m_running;
    QObject::connect(watcher, &QFutureWatcherBase::finished, m_context.get(), [this, watcher] {
        const Outcome outcome = watcher->result();
        watcher->deleteLater();
        if (m_running != watcher)
            return;
        m_running = nullptr;
        finished(outcome);
    });
    watcher->setFuture(
        QtConcurrent::run(&savePool(), [save = std::move(save), file = &m_file] { return save(*file); }));
}

void StoreSaves::settle(QFutureWatcher<Outcome> *watcher)
{
    watcher->waitForFinished();
    const Outcome outcome = watcher->result();
    delete watcher;
    finished(outcome);
}

void StoreSaves::finished(const Outcome &outcome)
{
    // A load reports as a save that worked.
    m_loading = false;
    if (outcome.then)
        outcome.then();
    if (outcome.saved) {
        m_retryDelay = firstRetryMs;
        if (m_failing) {
            m_failing = false;
            qCInfo(lcFiles) << "A store is saved again:" << m_file.path();
            if (m_report)
                m_report(std::nullopt);
        }
    } else {
        // What failed is owed still.
        m_pending = true;
        if (!m_failing) {
            m_failing = true;
            qCWarning(lcFiles).noquote() << "A store could not be saved, and is tried again:" << m_file.path() << "-"
                                         << outcome.reason;
            if (m_report)
                m_report(outcome.reason);
        }
        if (!m_finishing) {
            m_retry->start(m_retryDelay);
            m_retryDelay = std::min(m_retryDelay * 2, lastRetryMs);
        }
        return;
    }
    if (m_pending && !m_finishing)
        start();
}

void StoreSaves::finish()
{
    m_finishing = true;
    m_retry->stop();
    if (QFutureWatcher<Outcome> *watcher = std::exchange(m_running, nullptr))
        settle(watcher);
    if (m_pending) {
        m_pending = false;
        finished(m_prepare()(m_file));
    }
    m_finishing = false;
    if (m_pending && m_failing)
        m_retry->start(m_retryDelay);
}
