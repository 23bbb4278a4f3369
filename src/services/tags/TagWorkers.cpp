#include "services/tags/TagWorkers.h"

#include "platform/foundation/Threads.h"

#include <QPromise>

#include <algorithm>
#include <atomic>
#include <memory>

TagWorkers::TagWorkers(int threadCount)
{
    // The threads keep the allocator's arena per thread: every file read
    // allocates and frees hundreds of blocks, and threads sharing an arena
    // queue on its lock (at 50,000 files, up to eight times the context
    // switches and twice the CPU). Their freed pages go back when a big
    // reading ends (Memory::releaseFreedMemory).
    const int count = std::max(1, threadCount);
    m_threads.reserve(size_t(count));
    for (int i = 0; i < count; ++i) {
        std::thread thread;
        if (Threads::start(
                thread, [this] { loop(); }, [] {}))
            m_threads.push_back(std::move(thread));
    }
}

TagWorkers::~TagWorkers()
{
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
    }
    m_wake.notify_all();
    for (std::thread &thread : m_threads)
        thread.join();
}

void TagWorkers::enqueue(std::function<void()> work, bool exclusive)
{
    // No thread could be had: the job runs here, alone.
    if (m_threads.empty()) {
        const std::lock_guard alone(m_runningHere);
        work();
        return;
    }
    {
        std::lock_guard lock(m_mutex);
        m_jobs.push_back(Job{std::move(work), exclusive});
    }
    // One job wants one thread; a thread that ends a job takes the next
    // itself, so waking them all would only have them queue on the lock.
    m_wake.notify_one();
}

bool TagWorkers::headCanStart() const
{
    if (m_jobs.empty() || m_exclusiveRunning)
        return false;
    return !m_jobs.front().exclusive || m_running == 0;
}

void TagWorkers::loop()
{
    std::unique_lock lock(m_mutex);
    for (;;) {
        // Jobs still waiting at shutdown run, so no waiter is left hanging.
        m_wake.wait(lock, [this] { return headCanStart() || (m_stopping && m_jobs.empty()); });
        if (m_jobs.empty())
            return;
        Job job = std::move(m_jobs.front());
        m_jobs.pop_front();
        ++m_running;
        m_exclusiveRunning = job.exclusive;
        lock.unlock();
        job.work();
        job.work = nullptr; // what the job holds goes before the next one starts
        lock.lock();
        --m_running;
        if (job.exclusive)
            m_exclusiveRunning = false;
        // After a write the shared jobs it held back may all start, and at
        // shutdown the waiting threads may end once nothing is left.
        // Otherwise this thread goes on with the next job itself (a waiting
        // write included, once it is the last to end).
        if (job.exclusive || (m_stopping && m_jobs.empty()))
            m_wake.notify_all();
    }
}

namespace {

// The reads of one list: each job reads one file and gives its track at its
// index; the last job to end finishes the future.
struct ListRead
{
    QList<QUrl> urls;
    std::atomic<qsizetype> left{0};
    CancellationToken token;
    std::function<Track(const QUrl &)> read;
    QPromise<Track> promise{QFutureInterface<Track>(QFutureInterfaceBase::Pending)};
};

} // namespace

QFuture<Track> TagWorkers::readEach(const QList<QUrl> &urls, const CancellationToken &token,
                                    std::function<Track(const QUrl &)> read)
{
    auto state = std::make_shared<ListRead>();
    state->urls = urls;
    state->left = urls.size();
    state->token = token;
    state->read = std::move(read);
    state->promise.start();
    QFuture<Track> future = state->promise.future();
    if (urls.isEmpty()) {
        state->promise.finish();
        return future;
    }
    for (qsizetype i = 0; i < urls.size(); ++i) {
        enqueue(
            [state, i] {
                if (!state->token.isCancelled())
                    state->promise.addResult(state->read(state->urls.at(i)), int(i));
                if (state->left.fetch_sub(1, std::memory_order_acq_rel) == 1)
                    state->promise.finish();
            },
            false);
    }
    return future;
}
