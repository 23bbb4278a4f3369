#pragma once
// Moving a coroutine between threads: `co_await continueIn(context)` lets the
// coroutine go on in the thread the context object lives in, from that
// thread's event loop (at once when it is already there). If the context is
// destroyed before the hop is delivered, the coroutine simply never resumes.

#include <QMetaObject>
#include <QObject>
#include <QThread>

#include <coroutine>

class ContinueIn
{
public:
    explicit ContinueIn(QObject *context) : m_context(context) {}

    bool await_ready() const noexcept { return m_context->thread() == QThread::currentThread(); }
    void await_suspend(std::coroutine_handle<> coroutine) const
    {
        // Nothing of this awaiter is touched after posting: the coroutine may
        // already be running in the other thread.
        QMetaObject::invokeMethod(
            m_context, [coroutine] { coroutine.resume(); }, Qt::QueuedConnection);
    }
    void await_resume() const noexcept {}

private:
    QObject *m_context;
};

inline ContinueIn continueIn(QObject *context)
{
    return ContinueIn(context);
}
