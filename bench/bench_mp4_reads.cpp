// Bytes read from the disk per open of a file for its tags and length, as
// the listing opens each file: every read of a media file is counted.
// run_mp4_reads.sh runs it over ordinary M4A files, alternating two builds.
// Usage: bench_mp4_reads OPENS FILE...
#include "platform/media/FFmpegLibrary.h"
#include "platform/media/MediaInput.h"
#include "services/tags/TagReading.h"

#include <QCoreApplication>
#include <QUrl>

#include <atomic>
#include <cstdio>
#include <unistd.h>

namespace {

std::atomic<long long> bytesRead{0};

ssize_t countedRead(int fd, void *into, size_t length, off_t offset)
{
    const ssize_t n = ::pread(fd, into, length, offset);
    if (n > 0)
        bytesRead += n;
    return n;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc < 3)
        return 2;
    QCoreApplication app(argc, argv);
    const int opens = std::atoi(argv[1]);
    FFmpegLibrary::available();
    MediaReads::setFunction(countedRead);
    for (int i = 2; i < argc; ++i) {
        const QUrl url = QUrl::fromLocalFile(QString::fromLocal8Bit(argv[i]));
        bytesRead = 0;
        double seconds = 0;
        for (int open = 0; open < opens; ++open)
            seconds += TagReading::readMetadata(url).duration;
        std::printf("%s %lld %.1f\n", argv[i], bytesRead.load() / opens, seconds / opens);
    }
    return 0;
}
