#pragma once
// Waveform peaks: a fixed number of bar heights between 0.08 and 1.0 for the
// seekable waveform. Each bar keeps the loudest frame of its stretch of the
// file (a frame's loudness: the mean of its channels' absolute samples), and
// the bars are scaled so that the loudest is 1.0.
//
// One shared instance, serialised: requests run one at a time, each from
// start to end, on the service's worker thread. The latest results are
// remembered under the file's path and the count (the tracks just played
// and those around them, not every track the player ever played); a file
// that cannot be decoded gets sine-shaped placeholder heights, never
// remembered.

#include "platform/foundation/Async.h"

#include <QFuture>
#include <QHash>
#include <QList>
#include <QMutex>
#include <QString>
#include <QUrl>

class WaveformExtractor
{
public:
    // The one instance, created on first use (thread-safe) and never released.
    static WaveformExtractor &shared();

    WaveformExtractor(const WaveformExtractor &) = delete;
    WaveformExtractor &operator=(const WaveformExtractor &) = delete;

    // targetSamplesCount heights in file order (none for a count of 0 or
    // less). Never fails: problems end in the placeholder heights.
    QFuture<QList<float>> extractPeaks(const QUrl &url, qsizetype targetSamplesCount);

    // How many results are remembered at the most, and now.
    static constexpr qsizetype mostRemembered = 64;
    qsizetype rememberedCount();

private:
    WaveformExtractor() = default;

    QList<float> peaks(const QUrl &url, qsizetype count);
    static QList<float> generateFallbackPeaks(qsizetype count);

    // A caller waiting on a job that has not started may run it itself,
    // beside the worker: the table is locked, not assumed to be one thread's.
    QMutex m_cacheMutex;
    QHash<QString, QList<float>> m_cache;
    // The keys of m_cache, the least recently used first.
    QList<QString> m_recency;
    SerialExecutor m_executor;
};
