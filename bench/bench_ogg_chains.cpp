// The CPU time of reading a chained Ogg file: opening it and reading it to
// its end, or opening it and seeking to a frame. Run against two builds in
// turn (A B A B ...) on the same file:
//   bench_ogg_chains read FILE
//   bench_ogg_chains seek FILE FRAME
//   bench_ogg_chains tags FILE  (the tag read, as for the listing)
//   bench_ogg_chains check FILE FRAME  (also: whether the seek read what a
//   full read has there)
// Prints the CPU seconds of each step and the frames read.
#include "platform/sound/AudioFile.h"
#include "services/tags/TagReading.h"

#include <QUrl>

#include <QString>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <vector>

namespace {

double cpuSeconds()
{
    timespec now{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return double(now.tv_sec) + double(now.tv_nsec) / 1e9;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s read|seek FILE [FRAME]\n", argv[0]);
        return 2;
    }
    const QString mode = QString::fromLocal8Bit(argv[1]);
    const double start = cpuSeconds();
    if (mode == QLatin1String("tags")) {
        const Track track = TagReading::readMetadata(QUrl::fromLocalFile(QString::fromLocal8Bit(argv[2])));
        std::printf("tags %.3f s, %.3f s long\n", cpuSeconds() - start, track.duration);
        return 0;
    }
    QString error;
    const std::unique_ptr<AudioFile> file = AudioFile::open(QString::fromLocal8Bit(argv[2]), &error);
    if (!file) {
        std::fprintf(stderr, "%s\n", qPrintable(error));
        return 1;
    }
    const double opened = cpuSeconds();
    std::vector<float> buffer(size_t(4096) * size_t(file->channelCount()));
    qint64 frames = 0;
    if (mode == QLatin1String("check") && argc > 3) {
        std::vector<float> all;
        for (qint64 n = 4096; n == 4096;) {
            n = file->read(buffer.data(), 4096);
            all.insert(all.end(), buffer.begin(), buffer.begin() + n * file->channelCount());
        }
        const qint64 target = std::atoll(argv[3]);
        if (!file->seek(target))
            return 1;
        frames = file->read(buffer.data(), 4096);
        float most = 0;
        for (qint64 i = 0; i < frames * file->channelCount(); ++i)
            most = std::max(most, std::abs(buffer[size_t(i)] - all[size_t(target * file->channelCount() + i)]));
        std::printf("differs by up to %g\n", double(most));
    } else if (mode == QLatin1String("seek") && argc > 3) {
        if (!file->seek(std::atoll(argv[3])))
            return 1;
        frames = file->read(buffer.data(), 4096);
    } else {
        for (qint64 n = 4096; n == 4096; frames += n)
            n = file->read(buffer.data(), 4096);
    }
    const double done = cpuSeconds();
    std::printf("open %.3f s, %s %.3f s, %lld frames of %lld\n", opened - start, argv[1], done - opened,
                static_cast<long long>(frames), static_cast<long long>(file->length()));
    return 0;
}
