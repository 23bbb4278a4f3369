// Tag write of a 30 MB MP3 and a 30 MB FLAC against `cp` of the same file, in
// the same run: medians of interleaved rounds. Also `cp` followed by an fsync
// of the copy, since the tag write flushes its new file to disk and cp does not.
//   bench_tagwrite [ROUNDS]

#include "TagTestSupport.h"
#include "services/tagwriting/TagWriting.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

namespace {

double median(QList<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

double copyMilliseconds(const QString &from, const QString &to, bool sync)
{
    QElapsedTimer timer;
    timer.start();
    QProcess::execute(QStringLiteral("cp"), {from, to});
    if (sync) {
        const int fd = ::open(QFile::encodeName(to).constData(), O_RDONLY);
        ::fsync(fd);
        ::close(fd);
    }
    return timer.nsecsElapsed() / 1e6;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const int rounds = argc > 1 ? std::max(1, atoi(argv[1])) : 9;
    QTemporaryDir dir;
    for (const QString &format : {QStringLiteral("mp3"), QStringLiteral("flac")}) {
        const QString path = dir.filePath(QStringLiteral("big.") + format);
        if (!TagTest::makeLargeFile(format, 30'000'000, path)) {
            std::fprintf(stderr, "cannot make the %s file\n", qPrintable(format));
            return 1;
        }
        const QString copy = dir.filePath(QStringLiteral("copy.") + format);
        QList<double> write, cp, cpSync;
        for (int i = 0; i < rounds; ++i) {
            cp.append(copyMilliseconds(path, copy, false));
            cpSync.append(copyMilliseconds(path, copy, true));
            const Track track(Track::Fields{.url = QUrl::fromLocalFile(path),
                                            .title = QStringLiteral("Title %1").arg(i),
                                            .artist = QStringLiteral("Artist"),
                                            .album = QStringLiteral("Album"),
                                            .year = 2000 + i});
            QElapsedTimer timer;
            timer.start();
            TagWriting::writeMetadata(track);
            write.append(timer.nsecsElapsed() / 1e6);
        }
        std::printf("%s, %.1f MB: tag write %.1f ms, cp %.1f ms (%.2fx), cp + fsync %.1f ms (%.2fx); medians of %d\n",
                    qPrintable(format), QFile(path).size() / 1e6, median(write), median(cp), median(write) / median(cp),
                    median(cpSync), median(write) / median(cpSync), rounds);
    }
    return 0;
}
