#include "services/tags/TagWorkers.h"

#include <QPromise>

#include <algorithm>
#include <atomic>
#include <memory>
#include <optional>

TagWorkers::TagWorkers(int threadCount)
{
    // The threads keep the allocator's arena per thread: every file read
    // allocates and frees hundreds of blocks, and threads sharing an arena
    // queue on its lock (at 50,000 files, up to eight times the context
    // switches and twice the CPU). Their freed pages go back when a big
    // reading ends (Memory::releaseFreedMemory).
    const int count = std::max(1, threadCount);
    m_threads.reserve(size_t(count));
    for (int i = 0; i < count; ++i)
        m_threads.emplace_back([this] { loop(); });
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

// One ordered read: each slot is written by the job that reads it; the last
// job to end delivers them all.
struct OrderedRead
{
    QList<QUrl> urls;
    std::vector<std::optional<Track>> tracks;
    std::atomic<qsizetype> left{0};
    CancellationToken token;
    std::function<Track(const QUrl &)> read;
    QPromise<QList<Track>> promise{QFutureInterface<QList<Track>>(QFutureInterfaceBase::Pending)};

    void deliver()
    {
        QList<Track> list;
        list.reserve(qsizetype(tracks.size()));
        for (std::optional<Track> &track : tracks) {
            if (!track)
                break;
            list.append(std::move(*track));
        }
        promise.start();
        promise.addResult(std::move(list));
        promise.finish();
    }
};

} // namespace

QFuture<QList<Track>> TagWorkers::readInOrder(const QList<QUrl> &urls, const CancellationToken &token,
                                              std::function<Track(const QUrl &)> read)
{
    auto state = std::make_shared<OrderedRead>();
    state->urls = urls;
    state->tracks.resize(size_t(urls.size()));
    state->left = urls.size();
    state->token = token;
    state->read = std::move(read);
    QFuture<QList<Track>> future = state->promise.future();
    if (urls.isEmpty()) {
        state->deliver();
        return future;
    }
    for (qsizetype i = 0; i < urls.size(); ++i) {
        enqueue(
            [state, i] {
                if (!state->token.isCancelled())
                    state->tracks[size_t(i)] = state->read(state->urls.at(i));
                if (state->left.fetch_sub(1, std::memory_order_acq_rel) == 1)
                    state->deliver();
            },
            false);
    }
    return future;
}
