#pragma once
// Splits work over a long list into a few chunks run side by side on the
// global thread pool; the calling thread takes part, so the work finishes even
// when the pool is busy. Short lists run on the calling thread alone.

#include <QList>
#include <QThread>
#include <QtConcurrent/QtConcurrentMap>

#include <algorithm>
#include <utility>

namespace Chunks {

// Calls work(begin, end) over [0, count) in chunks of at least minChunk.
template<typename Work>
void forEach(qsizetype count, qsizetype minChunk, Work work)
{
    const qsizetype chunks = std::clamp<qsizetype>(count / std::max<qsizetype>(minChunk, 1), 1,
                                                   std::clamp(QThread::idealThreadCount(), 1, 4));
    if (chunks == 1) {
        work(qsizetype(0), count);
        return;
    }
    QList<std::pair<qsizetype, qsizetype>> ranges;
    for (qsizetype i = 0; i < chunks; ++i)
        ranges.append({count * i / chunks, count * (i + 1) / chunks});
    QtConcurrent::blockingMap(
        ranges, [&work](const std::pair<qsizetype, qsizetype> &range) { work(range.first, range.second); });
}

} // namespace Chunks
