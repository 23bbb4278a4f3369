#pragma once
// Raising the priority of the thread that feeds the sound server, as a
// desktop grants it: real-time scheduling through RealtimeKit on the system
// bus (with the CPU-time limit it requires set first); when that is refused,
// a raised normal priority, through RealtimeKit or else from the kernel
// directly where the process may raise it.

#include <QString>

#include <mutex>
#include <optional>
#include <sys/types.h>
#include <thread>

namespace ThreadPriority {

enum class Want {
    realtime, // for a thread that wakes briefly and must not be late
    raised,   // for a thread that works in long stretches (never real-time)
};

struct Outcome
{
    enum class Kind {
        realtime,  // round-robin real-time scheduling at value
        raised,    // normal scheduling at the nice level value
        unchanged, // the thread stays as it was
    };
    Kind kind = Kind::unchanged;
    int value = 0;
    QString how; // who granted it, or why nothing was
};

// Asks for thread tid of this process. Blocks for the bus round trips (each
// bounded by a time-out); call it off the interface thread.
Outcome raise(pid_t tid, Want want);

// One line for the log.
QString describe(const Outcome &outcome);

// One request made on a thread of its own, its outcome logged and kept; the
// object waits for the answer when destroyed.
class Request
{
public:
    Request() = default;
    ~Request();
    Request(const Request &) = delete;
    Request &operator=(const Request &) = delete;

    // Only the first call asks. name: the thread, for the log.
    void start(pid_t tid, Want want, const QString &name);
    // Once answered.
    std::optional<Outcome> outcome() const;

private:
    std::once_flag m_started;
    std::thread m_thread;
    mutable std::mutex m_mutex;
    std::optional<Outcome> m_outcome;
};

} // namespace ThreadPriority
