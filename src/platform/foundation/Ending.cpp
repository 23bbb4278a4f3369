#include "platform/foundation/Ending.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <thread>

#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

// Trivially destructible: read by the watch until the process's last moment.
std::atomic<Clock::rep> startTicks{0}; // 0: not begun
std::atomic_bool cancelled{false};

std::optional<Clock::time_point> start()
{
    const Clock::rep ticks = startTicks.load(std::memory_order_acquire);
    if (ticks == 0)
        return std::nullopt;
    return Clock::time_point(Clock::duration(ticks));
}

} // namespace

namespace Ending {

void begin()
{
    beginAt(Clock::now());
}

void beginAt(Clock::time_point at)
{
    Clock::rep expected = 0;
    startTicks.compare_exchange_strong(expected, std::max<Clock::rep>(at.time_since_epoch().count(), 1),
                                       std::memory_order_acq_rel);
}

bool begun()
{
    return start().has_value();
}

std::optional<Clock::time_point> lockDeadline()
{
    if (const auto began = start())
        return *began + lockPatience;
    return std::nullopt;
}

std::optional<Clock::time_point> savesDeadline()
{
    if (const auto began = start())
        return *began + patience - workersGrace;
    return std::nullopt;
}

void endBy(int status)
{
    begin();
    const Clock::time_point deadline = std::max(*start() + patience, Clock::now() + workersGrace);
    // The watch is never joined: the process ends before it wakes, or by it.
    std::thread([deadline, status] {
        std::this_thread::sleep_until(deadline);
        if (cancelled.load())
            return;
        // Nothing that takes a lock another thread may hold: the process's
        // threads are stuck somewhere.
        static const char message[] = "Orvantis: workers did not finish in time; the player ends without them\n";
        [[maybe_unused]] const ssize_t written = ::write(STDERR_FILENO, message, std::strlen(message));
        ::_exit(status);
    }).detach();
}

void cancel()
{
    cancelled.store(true);
}

void reset()
{
    startTicks.store(0, std::memory_order_release);
    cancelled.store(false);
}

} // namespace Ending
