#pragma once
// Starting a thread. Creating one can fail (no memory, the process's or the
// user's limit of threads reached); std::thread says so by throwing, and an
// exception nobody catches ends the player through std::terminate. Every
// thread is started here instead, and its caller says what is done without
// it.

#include <system_error>
#include <thread>
#include <utility>

namespace Threads {

// Starts job on a thread of its own, kept in into (a std::thread or
// std::jthread that holds none yet).
// When no thread can be had, into stays empty, instead() runs on the calling
// thread and the answer is false. A job passed as an lvalue is copied, so
// instead may run it itself.
template<typename Thread, typename Job, typename Instead>
bool start(Thread &into, Job &&job, Instead &&instead)
{
    try {
        into = Thread(std::forward<Job>(job));
        return true;
    } catch (const std::system_error &) {
        std::forward<Instead>(instead)();
        return false;
    }
}

// The same for a thread nobody joins.
template<typename Job, typename Instead>
bool startDetached(Job &&job, Instead &&instead)
{
    std::thread thread;
    if (!start(thread, std::forward<Job>(job), std::forward<Instead>(instead)))
        return false;
    thread.detach();
    return true;
}

} // namespace Threads
