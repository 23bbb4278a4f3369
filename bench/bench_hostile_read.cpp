// One reader of media over one file, in a process of its own, so that the
// process's peak memory and CPU time are that reader's: run_hostile_reads.sh
// runs it over hostile files and reads both from the kernel.
// Usage: bench_hostile_read tags|peaks|playback|count FILE
#include "audio/waveform/WaveformExtractor.h"
#include "platform/media/FFmpegLibrary.h"
#include "platform/media/MediaInput.h"
#include "platform/media/StreamProbe.h"
#include "platform/sound/AudioFile.h"
#include "services/tags/TagReading.h"

#include <QCoreApplication>
#include <QUrl>

#include <cstdio>
#include <cstring>
#include <vector>

int main(int argc, char **argv)
{
    if (argc != 3)
        return 2;
    QCoreApplication app(argc, argv);
    const QString path = QString::fromLocal8Bit(argv[2]);
    // Loading FFmpeg is no part of what the file costs.
    FFmpegLibrary::available();
    const char *reader = argv[1];
    if (std::strcmp(reader, "tags") == 0) {
        const Track track = TagReading::readMetadata(QUrl::fromLocalFile(path));
        std::printf("%.3f s\n", track.duration);
    } else if (std::strcmp(reader, "peaks") == 0) {
        const QList<float> peaks = WaveformExtractor::shared().extractPeaks(QUrl::fromLocalFile(path), 160).result();
        std::printf("%lld peaks\n", static_cast<long long>(peaks.size()));
    } else if (std::strcmp(reader, "playback") == 0) {
        QString error;
        const std::unique_ptr<AudioFile> file = AudioFile::open(path, &error);
        if (!file) {
            std::printf("refused: %s\n", qPrintable(error));
            return 0;
        }
        std::vector<float> buffer(size_t(4096) * size_t(file->channelCount()));
        qint64 frames = 0;
        for (qint64 n = 4096; n == 4096;) {
            n = file->read(buffer.data(), 4096);
            frames += n;
        }
        std::printf("%lld frames\n", static_cast<long long>(frames));
    } else if (std::strcmp(reader, "count") == 0) {
        // The count of a length the headers do not tell, as playing and
        // listing make it, of the first stream.
        const std::unique_ptr<MediaInput> input = MediaInput::open(path, ReadBudget::whole());
        if (!input)
            return 1;
        const std::optional<qint64> samples = StreamProbe::countedLength(*input, 0, 44100);
        std::printf("%lld samples\n", static_cast<long long>(samples.value_or(-1)));
    } else {
        return 2;
    }
    return 0;
}
