#pragma once
// Cancellation and serialised work.
//
// A CancellationToken is a shared flag checked between steps of long work.
// A TaskHandle owns one: replacing or destroying the handle cancels its task,
// so starting newer work of a kind cancels the older one.
// A SerialExecutor runs jobs one at a time, in order, on its own worker thread.

#include <QFuture>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>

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

class SerialExecutor
{
public:
    SerialExecutor()
    {
        m_pool.setMaxThreadCount(1);
        m_pool.setExpiryTimeout(-1);
    }
    ~SerialExecutor() { m_pool.waitForDone(); }

    template<typename F>
    auto run(F &&job) -> QFuture<std::invoke_result_t<std::decay_t<F>>>
    {
        return QtConcurrent::run(&m_pool, std::forward<F>(job));
    }

private:
    QThreadPool m_pool;
};
