// The listing's look at a long MP4 file while the player plays it: the
// player's decoder opened first and sought (its index held), then the file's length
// probed, with the process's peak memory after each. One process per run, so
// each peak is its own; alternate the two ways by hand:
//   bench_probe_memory probe FILE     (StreamProbe, as the listing reads it)
//   bench_probe_memory applied FILE   (FFmpeg indexing the track and
//                                      applying the edit list, as the probe
//                                      read MP4 files before)
// Add "alone" after FILE to probe without the player's decoder open.
#include "BenchFigures.h"
#include "platform/media/MediaInput.h"
#include "platform/media/StreamProbe.h"
#include "platform/sound/AudioFile.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <cstdio>
#include <cstring>

extern "C" {
#include <libavformat/avformat.h>
}

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    if (argc < 3 || (std::strcmp(argv[1], "probe") != 0 && std::strcmp(argv[1], "applied") != 0)) {
        std::fprintf(stderr, "usage: %s probe|applied FILE [alone]\n", argv[0]);
        return 2;
    }
    const QString path = QString::fromLocal8Bit(argv[2]);
    const bool alone = argc > 3 && std::strcmp(argv[3], "alone") == 0;
    std::unique_ptr<AudioFile> playing;
    if (!alone) {
        QString error;
        playing = AudioFile::open(path, &error, AudioFile::Counting::afterOpening);
        // Sought, as the player restores a position: its index is built.
        if (!playing || !playing->seek(playing->length() / 2)) {
            std::fprintf(stderr, "%s\n", qPrintable(playing ? playing->errorString() : error));
            return 1;
        }
    }
    const double before = peakMiB();
    QElapsedTimer clock;
    clock.start();
    double seconds = -1;
    const std::unique_ptr<MediaInput> file = MediaInput::open(path);
    if (!file)
        return 1;
    if (std::strcmp(argv[1], "probe") == 0) {
        seconds = StreamProbe::probe(*file).duration.value_or(-1);
    } else {
        FormatInput format(*file);
        if (AVFormatContext *context = format.context()) {
            const AVStream *stream = context->streams[0];
            seconds = double(stream->duration) * av_q2d(stream->time_base);
        }
    }
    std::printf("%s%s: %.3f h in %lld ms; peak %.0f MiB before the probe, %.0f MiB after\n", argv[1],
                alone ? " alone" : "", seconds / 3600.0, qint64(clock.elapsed()), before, peakMiB());
    return 0;
}
