#include "platform/foundation/Ending.h"

#include "platform/foundation/Threads.h"

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstring>
#include <thread>

#include <sys/time.h>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

// Trivially destructible: read by the watch until the process's last moment.
std::atomic<Clock::rep> startTicks{0}; // 0: not begun
std::atomic_bool cancelled{false};

// Ends the process with status, unless the normal end got past every wait
// first. Safe in a signal handler.
void endNow(int status)
{
    if (cancelled.load())
        return;
    // Nothing that takes a lock another thread may hold: the process's
    // threads are stuck somewhere.
    static const char message[] = "Orvantis: workers did not finish in time; the player ends without them\n";
    [[maybe_unused]] const ssize_t written = ::write(STDERR_FILENO, message, std::strlen(message));
    ::_exit(status);
}

std::atomic_int alarmStatus{0};
std::atomic_bool alarmArmed{false};

void onAlarm(int)
{
    endNow(alarmStatus.load());
}

void endByAlarm(Clock::time_point deadline, int status)
{
    alarmStatus.store(status);
    struct sigaction action = {};
    action.sa_handler = onAlarm;
    sigemptyset(&action.sa_mask);
    if (::sigaction(SIGALRM, &action, nullptr) != 0)
        return;
    const auto left = std::chrono::duration_cast<std::chrono::microseconds>(deadline - Clock::now());
    const long us = std::max<long>(long(left.count()), 1);
    itimerval timer{};
    timer.it_value.tv_sec = us / 1000000;
    timer.it_value.tv_usec = us % 1000000;
    alarmArmed.store(true);
    ::setitimer(ITIMER_REAL, &timer, nullptr);
}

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
    const Clock::time_point deadline = std::max(*start() + workersPatience, Clock::now() + workersGrace);
    // The watch is never joined: the process ends before it wakes, or by it.
    // Without a thread for it, a timer signal keeps the deadline.
    Threads::startDetached(
        [deadline, status] {
            std::this_thread::sleep_until(deadline);
            endNow(status);
        },
        [deadline, status] { endByAlarm(deadline, status); });
}

void cancel()
{
    cancelled.store(true);
    if (alarmArmed.load()) {
        const itimerval off{};
        ::setitimer(ITIMER_REAL, &off, nullptr);
    }
}

void reset()
{
    startTicks.store(0, std::memory_order_release);
    cancelled.store(false);
}

} // namespace Ending
