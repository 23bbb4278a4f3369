#include "platform/files/StoreSaves.h"

#include "platform/foundation/Ending.h"
#include "platform/foundation/Logging.h"
#include "platform/foundation/Memory.h"

#include <QSemaphore>
#include <QThreadPool>
#include <QTimer>
#include <QtConcurrent>

#include <algorithm>
#include <atomic>

#include <pthread.h>
#include <time.h>

namespace {

using Clock = std::chrono::steady_clock;
// How often a save left past quitting's deadline is looked at, how long it
// may go without using the processor before it counts as stuck, and how
// long past the deadline a working one is waited for at most.
constexpr std::chrono::milliseconds workingLook{250};
constexpr std::chrono::milliseconds stuckAfter{1000};
constexpr std::chrono::seconds workingAtMost{20};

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

struct StoreSaves::WorkerClock
{
    std::atomic_bool known{false};
    clockid_t id{};

    void setToThisThread()
    {
        if (pthread_getcpuclockid(pthread_self(), &id) == 0)
            known.store(true, std::memory_order_release);
    }
    std::optional<std::chrono::nanoseconds> used() const
    {
        timespec ts{};
        if (!known.load(std::memory_order_acquire) || clock_gettime(id, &ts) != 0)
            return std::nullopt;
        return std::chrono::seconds(ts.tv_sec) + std::chrono::nanoseconds(ts.tv_nsec);
    }
};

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
    // A save left running while quitting writes the owner's file, which
    // must outlive it: when it never ends, the end of the process comes
    // first (quitting is bounded as a whole).
    if (m_leftRunning)
        m_leftRunning->acquire();
}

void StoreSaves::request()
{
    m_pending = true;
    if (!m_running && !m_finishing && !m_loading)
        start();
}

namespace {
// The left flag of the load running on this thread, if any.
thread_local const std::atomic_bool *runningLoadLeft = nullptr;
} // namespace

void StoreSaves::load(Save read)
{
    m_loading = true;
    m_loadLeft = std::make_shared<std::atomic_bool>(false);
    auto copy = std::make_shared<StoreFile>(m_file);
    run([this, read = std::move(read), copy, left = m_loadLeft](StoreFile &) {
        runningLoadLeft = left.get();
        Outcome outcome = read(*copy);
        runningLoadLeft = nullptr;
        outcome.then = [this, copy, then = std::move(outcome.then)] {
            m_file = std::move(*copy);
            if (then)
                then();
        };
        return outcome;
    });
}

bool StoreSaves::loadLeft()
{
    return runningLoadLeft && runningLoadLeft->load(std::memory_order_relaxed);
}

void StoreSaves::waitForLoad()
{
    if (m_loading && !m_leftRunning && m_running)
        settle();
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
    m_runningDone = std::make_shared<QSemaphore>();
    m_runningClock = std::make_shared<WorkerClock>();
    QFutureWatcher<Outcome> *watcher = m_running;
    QObject::connect(watcher, &QFutureWatcherBase::finished, m_context.get(), [this, watcher] {
        const Outcome outcome = watcher->result();
        watcher->deleteLater();
        if (m_running != watcher)
            return;
        m_running = nullptr;
        m_runningDone.reset();
        m_leftRunning.reset();
        finished(outcome);
    });
    watcher->setFuture(QtConcurrent::run(
        &savePool(), [save = std::move(save), file = &m_file, done = m_runningDone, clock = m_runningClock] {
            clock->setToThisThread();
            Outcome outcome = save(*file);
            done->release();
            return outcome;
        }));
}

bool StoreSaves::settle()
{
    // While the player quits, the wait ends before the workers' share of
    // the time: a save still running then is on a disk that does not answer.
    if (const std::optional<Clock::time_point> quitting = Ending::savesDeadline()) {
        if (!waitWhileWorking(*quitting)) {
            qCWarning(lcFiles) << "A store's save did not finish in time; the player ends without it:" << m_file.path();
            m_leftRunning = std::exchange(m_runningDone, nullptr);
            return false;
        }
    } else {
        m_runningDone->acquire();
    }
    m_runningDone.reset();
    m_runningClock.reset();
    QFutureWatcher<Outcome> *watcher = std::exchange(m_running, nullptr);
    watcher->waitForFinished();
    const Outcome outcome = watcher->result();
    delete watcher;
    finished(outcome);
    return true;
}

bool StoreSaves::waitWhileWorking(Clock::time_point deadline)
{
    const auto waitFor = [this](Clock::duration span) {
        const auto ms = std::chrono::ceil<std::chrono::milliseconds>(std::max(span, Clock::duration::zero()));
        return m_runningDone->tryAcquire(1, int(ms.count()));
    };
    // Past the deadline a save is waited for only while its thread was seen
    // using the processor within the last second.
    std::optional<std::chrono::nanoseconds> lastUsed = m_runningClock->used();
    std::optional<Clock::time_point> lastWorked;
    for (;;) {
        const Clock::time_point now = Clock::now();
        if (waitFor(now < deadline ? std::min<Clock::duration>(deadline - now, workingLook) : workingLook))
            return true;
        const Clock::time_point looked = Clock::now();
        const std::optional<std::chrono::nanoseconds> used = m_runningClock->used();
        if (used && (!lastUsed || *used > *lastUsed)) {
            if (lastUsed)
                lastWorked = looked;
            lastUsed = used;
        }
        if (looked < deadline)
            continue;
        if (!lastWorked || looked - *lastWorked >= stuckAfter || looked >= deadline + workingAtMost)
            return false;
    }
}

void StoreSaves::finished(const Outcome &outcome)
{
    // A load reports as a save that worked.
    m_loading = false;
    m_loadLeft.reset();
    if (outcome.then)
        outcome.then();
    // Reading or writing a large store leaves much memory freed on the worker.
    Memory::releaseFreedMemory();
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
    // What a save left running (it has the file) owes is not made, nor
    // anything after a load left unfinished.
    if (m_leftRunning || (m_loading && !m_running))
        return;
    m_finishing = true;
    m_retry->stop();
    // A load with no change owed: what the file holds is all there is, and
    // waiting for it would only delay the end.
    if (m_loading && m_running && !m_pending) {
        qCInfo(lcFiles) << "A store is left unread, as nothing was changed while it loaded:" << m_file.path();
        m_loadLeft->store(true, std::memory_order_relaxed);
        // Its reply goes nowhere: the watcher goes with the owner's context.
        QObject::disconnect(m_running, nullptr, m_context.get(), nullptr);
        m_running = nullptr;
        m_runningDone.reset();
        m_runningClock.reset();
        m_finishing = false;
        return;
    }
    // The owed save runs on the worker too: the wait for it is bounded
    // like the wait for the one running.
    bool settled = !m_running || settle();
    if (settled && m_pending) {
        m_pending = false;
        run(m_prepare());
        settled = settle();
    }
    m_finishing = false;
    if (!settled)
        return;
    if (m_pending && m_failing)
        m_retry->start(m_retryDelay);
}
