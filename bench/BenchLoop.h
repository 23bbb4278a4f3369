#pragma once
// Turning the event loop in benchmarks that drive real widgets: until
// something has happened (with a limit), or for a while.

#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>

#include <functional>

// Turns the event loop until done() or the limit; false on the limit.
inline bool runUntil(const std::function<bool()> &done, int limitMs = 60000)
{
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        if (clock.elapsed() > limitMs)
            return false;
        QEventLoop loop;
        QTimer::singleShot(2, &loop, &QEventLoop::quit);
        loop.exec();
    }
    return true;
}

inline void runFor(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}
