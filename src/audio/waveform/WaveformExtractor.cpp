/*
 * Turns an audio file into a row of bar heights. A request is queued on the serial executor; its
 * job looks the path and count up in the cache and, on a miss, decodes the file chunk by chunk,
 * folds the frames into bars, scales them and stores the result. Failures to open, allocate, seek
 * or read end in the sine placeholder and bypass the cache, so a later request tries the file
 * again. The mutex is held around the lookup and the store but not while decoding.
 */
#include "audio/waveform/WaveformExtractor.h"

#include "platform/foundation/Paths.h"
#include "platform/sound/AudioFile.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <new>
#include <vector>

namespace {

// Frames decoded per read into the one reused buffer.
constexpr qint64 chunkFrames = 65536;
constexpr float lowestHeight = 0.08f;

// The loudest frame of frames [0, count) of interleaved samples, or peak.
float loudestFrame(const float *samples, qint64 count, int channels, float peak)
{
    // No channels means no samples to read, and the mean below would divide zero by zero.
    if (channels == 0)
        return std::max(peak, 0.0f);
    if (channels == 1) {
        for (qint64 i = 0; i < count; ++i) {
            const float value = std::fabs(samples[i]);
            if (value > peak)
                peak = value;
        }
        return peak;
    }
    // Same result as the general loop below without the inner loop: the frame (-0.6, 0.2) counts
    // as 0.4. A NaN sample fails the comparison and leaves the peak alone.
    if (channels == 2) {
        for (qint64 i = 0; i < count; ++i) {
            const float value = (std::fabs(samples[2 * i]) + std::fabs(samples[2 * i + 1])) / 2.0f;
            if (value > peak)
                peak = value;
        }
        return peak;
    }
    for (qint64 i = 0; i < count; ++i) {
        float sum = 0;
        for (int c = 0; c < channels; ++c)
            sum += std::fabs(samples[i * channels + c]);
        const float value = sum / float(channels);
        if (value > peak)
            peak = value;
    }
    return peak;
}

// Scales the loudest bar to 1.0 and keeps every bar within 0.08...1.0.
void scale(QList<float> &heights)
{
    float loudest = 0;
    for (float height : heights)
        loudest = std::max(loudest, height);
    const float factor = loudest > 0 ? 1.0f / loudest : 1.0f;
    for (float &height : heights) {
        const float scaled = height * factor;
        // The negated test also sends NaN to the lowest height. Heights 0.5, 0.25 and 0.01 become
        // 1.0, 0.5 and 0.08; a silent file becomes 0.08 throughout.
        height = !(scaled >= lowestHeight) ? lowestHeight : std::min(scaled, 1.0f);
    }
}

} // namespace

WaveformExtractor &WaveformExtractor::shared()
{
    static WaveformExtractor instance;
    return instance;
}

QFuture<QList<float>> WaveformExtractor::extractPeaks(const QUrl &url, qsizetype targetSamplesCount)
{
    return m_executor.run([this, url, targetSamplesCount] { return peaks(url, targetSamplesCount); });
}

QList<float> WaveformExtractor::peaks(const QUrl &url, qsizetype count)
{
    const QString key = Paths::path(url) + QLatin1Char('_') + QString::number(count);
    {
        const QMutexLocker locker(&m_cacheMutex);
        if (const auto cached = m_cache.constFind(key); cached != m_cache.constEnd()) {
            // A hit moves to the back, so eviction from the front drops the key unused for
            // longest.
            m_recency.move(m_recency.indexOf(key), m_recency.size() - 1);
            return *cached;
        }
    }

    const QString path = Paths::standardizedFileURL(url).toLocalFile();
    const std::unique_ptr<AudioFile> file = path.isEmpty() ? nullptr : AudioFile::open(path);
    if (!file)
        return generateFallbackPeaks(count);
    const qint64 length = file->length();
    if (length < 1)
        return generateFallbackPeaks(count);
    // Must come before the division by count.
    if (count <= 0)
        return {};

    // 1000 frames in 300 bars give 3 frames a bar, and the last bar, starting at frame 897, takes
    // 103. With fewer frames than bars each frame gets its own bar and the rest stay 0 until
    // scaling lifts them.
    const qint64 framesPerBar = std::max<qint64>(length / count, 1);
    const int channels = file->channelCount();
    std::vector<float> buffer;
    try {
        buffer.resize(std::size_t(chunkFrames) * std::size_t(std::max(channels, 1)));
    } catch (const std::bad_alloc &) {
        return generateFallbackPeaks(count);
    }

    QList<float> heights(count, 0.0f);
    if (file->framePosition() != 0 && !file->seek(0))
        return generateFallbackPeaks(count);
    qint64 seen = 0;
    while (file->framePosition() < length) {
        const qint64 got = file->read(buffer.data(), std::min(length - file->framePosition(), chunkFrames));
        if (got <= 0)
            break;
        // Walk the chunk bar by bar; the last bar takes whatever is left.
        for (qint64 i = 0; i < got;) {
            const qint64 frame = seen + i;
            const qsizetype bar = qsizetype(std::min<qint64>(frame / framesPerBar, count - 1));
            const qint64 barEnd =
                bar == count - 1 ? std::numeric_limits<qint64>::max() : qint64(bar + 1) * framesPerBar;
            const qint64 run = std::min(got - i, barEnd - frame);
            // The bar's height so far goes in as the starting peak, because a bar may span several
            // chunks.
            heights[bar] = loudestFrame(buffer.data() + i * channels, run, channels, heights[bar]);
            i += run;
        }
        seen += got;
        if (file->hasError())
            break;
    }
    // A file that could not be read to its end has no shape to show.
    if (file->hasReadError())
        return generateFallbackPeaks(count);

    scale(heights);
    const QMutexLocker locker(&m_cacheMutex);
    // A caller that ran the same job beside the worker may have kept it.
    if (!m_cache.contains(key))
        m_recency.append(key);
    m_cache.insert(key, heights);
    // Both containers lose the same key, which keeps the list and the table in step.
    while (m_recency.size() > mostRemembered)
        m_cache.remove(m_recency.takeFirst());
    return heights;
}

qsizetype WaveformExtractor::rememberedCount()
{
    const QMutexLocker locker(&m_cacheMutex);
    return m_cache.size();
}

QList<float> WaveformExtractor::generateFallbackPeaks(qsizetype count)
{
    QList<float> heights;
    for (qsizetype i = 0; i < count; ++i)
        heights.append(float(std::clamp(std::sin(double(i) * 0.2) * 0.4 + 0.5, 0.1, 1.0)));
    return heights;
}
