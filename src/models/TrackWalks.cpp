#include "models/TrackWalks.h"

#include <QCoreApplication>
#include <QThread>

#include <atomic>

namespace {
std::atomic<quint64> counted{0};
} // namespace

namespace TrackWalks {

void add(qsizetype tracks)
{
    // Passes made on workers keep the interface free, whatever they cost.
    const QCoreApplication *application = QCoreApplication::instance();
    if (application && QThread::currentThread() != application->thread())
        return;
    counted.fetch_add(quint64(tracks), std::memory_order_relaxed);
}

quint64 total()
{
    return counted.load(std::memory_order_relaxed);
}

} // namespace TrackWalks
