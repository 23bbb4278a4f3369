// A long audiobook read as the player reads it: the open, a seek to each
// position given and the first frames after it, each timed, with the peak
// memory of the process after each step. Run by bench/run_audiobook.sh, or
// by hand:
//   bench_audiobook FILE [HOURS...]
#include "BenchFigures.h"
#include "platform/sound/AudioFile.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <cstdio>
#include <vector>

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s FILE [HOURS...]\n", argv[0]);
        return 2;
    }
    QElapsedTimer clock;
    clock.start();
    QString error;
    const std::unique_ptr<AudioFile> file =
        AudioFile::open(QString::fromLocal8Bit(argv[1]), &error, AudioFile::Counting::afterOpening);
    if (!file) {
        std::fprintf(stderr, "%s\n", qPrintable(error));
        return 1;
    }
    std::printf("open %lld ms, %.1f h, peak %.0f MiB\n", qint64(clock.elapsed()),
                double(file->length()) / file->sampleRate() / 3600.0, peakMiB());
    std::vector<float> buffer(size_t(4096) * size_t(file->channelCount()));
    for (int i = 2; i < argc; ++i) {
        const double hours = std::atof(argv[i]);
        clock.restart();
        const bool sought = file->seek(qint64(hours * 3600.0 * file->sampleRate()));
        const qint64 got = sought ? file->read(buffer.data(), 4096) : 0;
        std::printf("seek to %.2f h: %s, %lld frames read, %lld ms, at %.4f h, peak %.0f MiB\n", hours,
                    sought ? "done" : qPrintable(file->errorString()), got, qint64(clock.elapsed()),
                    double(file->framePosition()) / file->sampleRate() / 3600.0, peakMiB());
    }
    return 0;
}
