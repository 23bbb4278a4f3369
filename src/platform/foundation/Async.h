#pragma once
// Cancellation and serialised work.
//
// A CancellationToken is a shared flag checked between steps of long work.
// A TaskHandle owns one: replacing or destroying the handle cancels its task,
// so starting newer work of a kind cancels the older one.
// A SerialExecutor runs jobs one at a time, in order, on its own worker thread.

#include <QException>
#include <QFuture>
#include <QPromise>

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

#include <atomic>
#include <memory>
#include <utility>

class CancellationToken
{
public:
    CancellationToken() : m_flag(std::make_shared<std::atomic_bool>(false)) {}

    void cancel() const { m_flag->store(true, std::memory_order_relaxed); }
    bool isCancelled() const { return m_flag->load(std::memory_order_relaxed); }

    bool operator==(const CancellationToken &other) const { return m_flag == other.m_flag; }

    // A token that is never cancelled.
    static CancellationToken none() { return CancellationToken(); }

private:
    std::shared_ptr<std::atomic_bool> m_flag;
};

class TaskHandle
{
public:
    TaskHandle() = default;
    explicit TaskHandle(CancellationToken token) : m_token(std::move(token)), m_active(true) {}
    TaskHandle(const TaskHandle &) = delete;
    TaskHandle &operator=(const TaskHandle &) = delete;
    TaskHandle(TaskHandle &&other) noexcept : m_token(other.m_token), m_active(std::exchange(other.m_active, false)) {}
    TaskHandle &operator=(TaskHandle &&other) noexcept
    {
        if (this != &other) {
            cancel();
            m_token = other.m_token;
            m_active = std::exchange(other.m_active, false);
        }
        return *this;
    }
    ~TaskHandle() { cancel(); }

    // Starts a new task of this kind: the previous one is cancelled.
    CancellationToken start()
    {
        *this = TaskHandle(CancellationToken());
        return m_token;
    }

    void cancel()
    {
        if (m_active)
            m_token.cancel();
        m_active = false;
    }

    // Forgets the task without cancelling it (it finished).
    void release() { m_active = false; }

    bool isActive() const { return m_active && !m_token.isCancelled(); }
    const CancellationToken &token() const { return m_token; }

private:
    CancellationToken m_token;
    bool m_active = false;
};

// A job bound to the future it fulfils: running the job (once, on any thread)
// delivers its result, or the exception it threw, to the future. The future
// is pending from the start, so a waiter blocks until the job has run.
template<typename F>
auto promisedJob(F &&job) -> std::pair<QFuture<std::invoke_result_t<std::decay_t<F>>>, std::function<void()>>
{
    using R = std::invoke_result_t<std::decay_t<F>>;
    auto promise = std::make_shared<QPromise<R>>(QFutureInterface<R>(QFutureInterfaceBase::Pending));
    auto work = std::make_shared<std::decay_t<F>>(std::forward<F>(job));
    QFuture<R> future = promise->future();
    return {future, [promise, work] {
                promise->start();
                try {
                    if constexpr (std::is_void_v<R>)
                        (*work)();
                    else
                        promise->addResult((*work)());
                } catch (const QException &e) {
                    promise->setException(e);
                } catch (...) {
                    promise->setException(std::current_exception());
                }
                promise->finish();
            }};
}

// Jobs never run on the caller's thread: a QtConcurrent task waited on before
// it starts is run by the waiting thread, which would break the one-at-a-time
// promise, so the executor keeps its own worker and fulfils plain promises.
class SerialExecutor
{
public:
    SerialExecutor();
    ~SerialExecutor();
    SerialExecutor(const SerialExecutor &) = delete;
    SerialExecutor &operator=(const SerialExecutor &) = delete;

    template<typename F>
    auto run(F &&job) -> QFuture<std::invoke_result_t<std::decay_t<F>>>
    {
        auto [future, work] = promisedJob(std::forward<F>(job));
        enqueue(std::move(work));
        return future;
    }

private:
    void enqueue(std::function<void()> job);
    void loop();
    bool startWorker();

    std::mutex m_mutex;
    std::recursive_mutex m_runningHere; // jobs run on callers' threads, when there is no worker
    std::condition_variable m_wake;
    std::deque<std::function<void()>> m_jobs;
    bool m_stopping = false;
    std::thread m_worker;
};
