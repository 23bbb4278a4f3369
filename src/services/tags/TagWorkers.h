#pragma once
// The tag service's worker threads: reads run several at once, a write runs
// alone.
//
// Jobs start in the order they were handed in. A write waits until every job
// before it has finished, and nothing after it starts until it has finished,
// so a read handed in after a write sees what was written, as it would on one
// thread.

#include "models/Track.h"
#include "platform/foundation/Async.h"

#include <QFuture>
#include <QList>
#include <QUrl>

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

class TagWorkers
{
public:
    // threadCount: how many jobs may run at once (at least 1).
    explicit TagWorkers(int threadCount);
    // Runs what was handed in, then stops the threads.
    ~TagWorkers();
    TagWorkers(const TagWorkers &) = delete;
    TagWorkers &operator=(const TagWorkers &) = delete;

    int threadCount() const { return int(m_threads.size()); }

    // A job that may run beside other shared jobs.
    template<typename F>
    auto runShared(F &&job)
    {
        auto [future, work] = promisedJob(std::forward<F>(job));
        enqueue(std::move(work), false);
        return future;
    }

    // A job that runs alone.
    template<typename F>
    auto runExclusive(F &&job)
    {
        auto [future, work] = promisedJob(std::forward<F>(job));
        enqueue(std::move(work), true);
        return future;
    }

    // read(url) for every URL, several at once. The track of urls[i] is the
    // future's result at index i, given as soon as its read ends, so one slow
    // file holds up no other. Once the token is cancelled, reads not yet
    // begun are not made and their indexes get no result. The future
    // finishes when every read has ended or been dropped.
    QFuture<Track> readEach(const QList<QUrl> &urls, const CancellationToken &token,
                            std::function<Track(const QUrl &)> read);

private:
    struct Job
    {
        std::function<void()> work;
        bool exclusive = false;
    };

    void enqueue(std::function<void()> work, bool exclusive);
    bool headCanStart() const;
    void loop();

    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<Job> m_jobs;
    int m_running = 0;
    bool m_exclusiveRunning = false;
    bool m_stopping = false;
    std::vector<std::thread> m_threads;
    std::recursive_mutex m_runningHere; // jobs run on callers' threads, when there are no threads
};
