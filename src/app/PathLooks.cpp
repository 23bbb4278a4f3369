/*
 * Runs each look on a detached thread and counts the finished ones with a semaphore until one
 * deadline shared by the batch. Finished futures become the returned answers; the others are
 * entered in m_waiting with a watcher that later clears the key and calls m_late.
 */
#include "app/PathLooks.h"

#include "platform/foundation/FileSystem.h"
#include "platform/foundation/Threads.h"

#include <QFutureWatcher>
#include <QPromise>
#include <QSemaphore>

#include <memory>
#include <system_error>
#include <thread>

PathLooks::PathLooks(Late late, QObject *parent) : QObject(parent), m_late(std::move(late))
{
}

PathLooks::Look PathLooks::presence(const QString &path)
{
    return [path]() -> Answer {
        if (FileSystem::exists(path))
            return path;
        return std::nullopt;
    };
}

PathLooks::Answers PathLooks::look(const QList<std::pair<QString, Look>> &looks)
{
    using Clock = std::chrono::steady_clock;
    const Clock::time_point deadline = Clock::now() + patience;
    auto arrived = std::make_shared<QSemaphore>();
    QList<std::pair<QString, QFuture<Answer>>> started;
    QSet<QString> keys;
    for (const auto &[key, job] : looks) {
        // Skips keys still waiting from an earlier batch and repeats within this one.
        if (m_waiting.contains(key) || keys.contains(key))
            continue;
        keys.insert(key);
        auto promise = std::make_shared<QPromise<Answer>>();
        promise->start();
        started.append({key, promise->future()});
        auto run = [promise, job, arrived] {
            promise->addResult(job());
            // Finished before the semaphore is released, so each permit taken below stands for a
            // readable future.
            promise->finish();
            arrived->release();
        };
        // No thread to be had: looked at here, as before.
        Threads::startDetached(run, run);
    }
    for (qsizetype got = 0; got < started.size(); ++got) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        // Each wait gets only what is left of the deadline: if two of three looks answer after 200
        // ms, the third has about 800 ms.
        if (left.count() <= 0 || !arrived->tryAcquire(1, int(left.count())))
            break;
    }
    Answers answers;
    for (const auto &[key, future] : started) {
        // Asks the future itself, so a look that finished just after the deadline still counts as
        // in time.
        if (future.isFinished()) {
            answers.insert(key, future.result());
            continue;
        }
        m_waiting.insert(key);
        auto *watcher = new QFutureWatcher<Answer>(this);
        connect(watcher, &QFutureWatcherBase::finished, this, [this, watcher, key = key] {
            watcher->deleteLater();
            // Cleared before m_late runs, so the handler may look at the same key again.
            m_waiting.remove(key);
            if (m_late)
                m_late(key, watcher->result());
        });
        // Set after connecting, so a look that finishes in between is still reported.
        watcher->setFuture(future);
    }
    return answers;
}
