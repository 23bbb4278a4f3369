#pragma once
// Passes values on at most once per interval: the first at once, then, at the
// end of each interval in which more arrived, the latest of them.

#include <QObject>
#include <QTimer>

#include <chrono>
#include <functional>
#include <optional>
#include <utility>

template<typename T>
class LatestThrottle
{
public:
    LatestThrottle(std::chrono::milliseconds interval, std::function<void(const T &)> deliver)
        : m_deliver(std::move(deliver))
    {
        m_timer.setSingleShot(true);
        m_timer.setInterval(interval);
        QObject::connect(&m_timer, &QTimer::timeout, &m_timer, [this] { onIntervalEnded(); });
    }

    void push(const T &value)
    {
        if (m_timer.isActive()) {
            m_pending = value;
            return;
        }
        m_timer.start();
        m_deliver(value);
    }

private:
    void onIntervalEnded()
    {
        if (!m_pending)
            return;
        const T value = *std::exchange(m_pending, std::nullopt);
        m_timer.start();
        m_deliver(value);
    }

    QTimer m_timer;
    std::function<void(const T &)> m_deliver;
    std::optional<T> m_pending;
};
