#include "platform/foundation/Memory.h"

#include "platform/foundation/Threads.h"

#include <atomic>
#include <chrono>
#include <thread>

#include <malloc.h>

namespace Memory {

namespace {

using Clock = std::chrono::steady_clock;
// Trivially destructible: a trim may still be waiting when the process ends.
std::atomic<Clock::rep> lastAsked{0};
std::atomic_bool waiting{false};
constexpr std::chrono::milliseconds settle{500};

} // namespace

void releaseFreedMemory()
{
#if defined(__GLIBC__)
    lastAsked.store(Clock::now().time_since_epoch().count());
    if (waiting.exchange(true))
        return;
    // One trim once the frees have settled, not one per free: it walks
    // every arena under its lock. On a thread of its own, which no pool and
    // no quit waits for.
    Threads::startDetached(
        [] {
            for (;;) {
                const Clock::time_point due = Clock::time_point(Clock::duration(lastAsked.load())) + settle;
                if (Clock::now() >= due)
                    break;
                std::this_thread::sleep_until(due);
            }
            waiting.store(false);
            ::malloc_trim(0);
        },
        // No thread to be had: the memory stays with the allocator this time.
        [] { waiting.store(false); });
#endif
}

} // namespace Memory
