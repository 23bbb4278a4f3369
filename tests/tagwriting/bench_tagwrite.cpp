// Tag write of a 30 MB MP3 and a 30 MB FLAC against `cp` of the same file, in
// the same run: medians of interleaved rounds. Also `cp` followed by an fsync
// of the copy, since the tag write flushes its new file to disk and cp does not.
//   bench_tagwrite [ROUNDS]
//
// A batch save of 1,000 small MP3s in a folder of 50,000 files against the
// same batch in a folder of 1,000, alternating rounds; beside them the batch
// in the large folder written file by file, each write clearing the folder of
// leftovers again (as every save did before batches). Goal: large / small at
// most 1.2.
//   bench_tagwrite folders [ROUNDS] [FILES_IN_LARGE_FOLDER]

#include "TagTestSupport.h"
#include "services/tagwriting/TagWriting.h"

#include <QCoreApplication>
#include <QDir>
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

QString figures(QList<double> values)
{
    std::sort(values.begin(), values.end());
    return QStringLiteral("%1 ms (%2-%3)")
        .arg(median(values), 0, 'f', 1)
        .arg(values.first(), 0, 'f', 1)
        .arg(values.last(), 0, 'f', 1);
}

// A small MP3 stand-in: a title in a v2.3 tag, then "audio".
QByteArray smallMp3()
{
    const QByteArray frame = QByteArray("TIT2\0\0\0\x04\0\0\0Old", 14);
    return QByteArray("ID3\x03\0\0\0\0\0", 9) + char(frame.size()) + frame + QByteArray(4000, '\x55');
}

bool makeFolder(const QString &folder, int songs, int files)
{
    if (!QDir().mkpath(folder))
        return false;
    const QByteArray song = smallMp3();
    for (int i = 0; i < files; ++i) {
        QFile file(folder + QStringLiteral("/%1.%2").arg(i, 5, 10, QLatin1Char('0')).arg(i < songs ? "mp3" : "txt"));
        if (!file.open(QIODevice::WriteOnly) || (i < songs && file.write(song) != song.size()))
            return false;
    }
    return true;
}

double batchMilliseconds(const QString &folder, int songs, int round, bool oneBatch)
{
    ID3TagFields fields;
    fields.title = QStringLiteral("Title %1").arg(round);
    TagFile::Batch batch;
    QElapsedTimer timer;
    timer.start();
    for (int i = 0; i < songs; ++i) {
        const QUrl url = QUrl::fromLocalFile(folder + QStringLiteral("/%1.mp3").arg(i, 5, 10, QLatin1Char('0')));
        TagWriting::writeTags(url, fields, std::nullopt, oneBatch ? &batch : nullptr);
    }
    return timer.nsecsElapsed() / 1e6;
}

int folders(const QString &root, int rounds, int largeFiles)
{
    constexpr int songs = 1000;
    const QString large = root + QStringLiteral("/large"), small = root + QStringLiteral("/small");
    if (!makeFolder(large, songs, largeFiles) || !makeFolder(small, songs, songs)) {
        std::fprintf(stderr, "cannot make the folders\n");
        return 1;
    }
    QList<double> inLarge, inSmall, fileByFile;
    for (int i = 0; i < rounds; ++i) {
        inLarge.append(batchMilliseconds(large, songs, i, true));
        inSmall.append(batchMilliseconds(small, songs, i, true));
        fileByFile.append(batchMilliseconds(large, songs, i, false));
    }
    std::printf("batch of %d writes: folder of %d files %s, folder of %d files %s, ratio of medians %.2f; "
                "file by file in the folder of %d: %s (%.2fx); %d rounds\n",
                songs, largeFiles, qPrintable(figures(inLarge)), songs, qPrintable(figures(inSmall)),
                median(inLarge) / median(inSmall), largeFiles, qPrintable(figures(fileByFile)),
                median(fileByFile) / median(inSmall), rounds);
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    if (argc > 1 && QByteArrayView(argv[1]) == "folders") {
        QTemporaryDir dir;
        return folders(dir.path(), argc > 2 ? std::max(1, atoi(argv[2])) : 5,
                       argc > 3 ? std::max(1000, atoi(argv[3])) : 50'000);
    }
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
