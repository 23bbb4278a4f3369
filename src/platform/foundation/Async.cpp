#include "platform/foundation/Async.h"

#include "platform/foundation/Threads.h"

SerialExecutor::SerialExecutor()
{
    startWorker();
}

bool SerialExecutor::startWorker()
{
    return Threads::start(
        m_worker, [this] { loop(); }, [] {});
}

SerialExecutor::~SerialExecutor()
{
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
    }
    m_wake.notify_one();
    if (m_worker.joinable())
        m_worker.join();
}

void SerialExecutor::enqueue(std::function<void()> job)
{
    {
        std::unique_lock lock(m_mutex);
        // Without a thread of its own (none could be had so far) the job
        // runs here, one at a time still: a waiter would wait for ever.
        if (!m_worker.joinable() && !startWorker()) {
            lock.unlock();
            const std::lock_guard alone(m_runningHere);
            job();
            return;
        }
        m_jobs.push_back(std::move(job));
    }
    m_wake.notify_one();
}

void SerialExecutor::loop()
{
    for (;;) {
        std::function<void()> job;
        {
            std::unique_lock lock(m_mutex);
            m_wake.wait(lock, [this] { return m_stopping || !m_jobs.empty(); });
            // Pending jobs still run at shutdown, so no waiter is left hanging.
            if (m_jobs.empty())
                return;
            job = std::move(m_jobs.front());
            m_jobs.pop_front();
        }
        job();
    }
}
