#include "models/TrackWalks.h"

#include <atomic>

namespace {
std::atomic<quint64> counted{0};
} // namespace

namespace TrackWalks {

void add(qsizetype tracks)
{
    counted.fetch_add(quint64(tracks), std::memory_order_relaxed);
}

quint64 total()
{
    return counted.load(std::memory_order_relaxed);
}

} // namespace TrackWalks
