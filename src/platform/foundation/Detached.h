#pragma once
// Work handed to the global pool from the interface thread: a job that gets
// only value copies, and big values let go there rather than freed in place.

#include "platform/foundation/Memory.h"

#include <QFuture>
#include <QPromise>
#include <QThreadPool>

#include <memory>
#include <type_traits>
#include <utility>

namespace Detached {

// Runs the job on the global pool; its result arrives through the future.
template<typename F>
auto run(F job) -> QFuture<std::invoke_result_t<F>>
{
    using R = std::invoke_result_t<F>;
    auto promise = std::make_shared<QPromise<R>>();
    QFuture<R> future = promise->future();
    promise->start();
    QThreadPool::globalInstance()->start([promise, job = std::move(job)]() mutable {
        if constexpr (std::is_void_v<R>)
            job();
        else
            promise->addResult(job());
        promise->finish();
    });
    return future;
}

// Frees the value on the global pool: the many blocks of a large list or set
// are not the interface thread's work. What others share of it stays theirs.
template<typename T>
void release(T &&value)
{
    using V = std::decay_t<T>;
    QThreadPool::globalInstance()->start([held = V(std::forward<T>(value))]() mutable {
        held = V();
        Memory::releaseFreedMemory();
    });
}

} // namespace Detached
