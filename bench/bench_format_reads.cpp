// What the track list's reading of ordinary files costs, format by format:
// one pass of TagReading::readMetadata over a folder of FILES files of each
// format, on a thread of its own, printing the thread's CPU time per file.
//
//   bench_format_reads DIR [FILES]     (default 2000 files; needs ffmpeg)
//
// The files (3-second tones with a title, an artist and an album, as ffmpeg
// writes them; 3-minute MP3s without a Xing header, "mp3nx"; 3-minute Vorbis
// and Opus, "ogg180" and "opus180"; the same file copied or linked) are made under DIR once and kept, so
// builds compared by run_format_reads.sh read the same warm files.
// Output: one line per format, "FORMAT CPU-MS-PER-FILE".
#include "platform/media/FFmpegLibrary.h"
#include "services/tags/TagReading.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>

extern "C" {
#include <libavutil/log.h>
}

#include <cstdio>
#include <ctime>
#include <thread>

#include <unistd.h>

namespace {

double threadCpuMs()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) * 1e3 + double(now.tv_nsec) / 1e6;
}

struct Format
{
    const char *extension;
    QStringList encoder; // ffmpeg's options for it
    int seconds = 3;
    // Hard links to the one file rather than copies: songs' lengths
    // copied 2,000 times would fill the disk.
    bool linked = false;
};

bool makeSource(const QString &path, const Format &format)
{
    QProcess process;
    process.start(QStringLiteral("ffmpeg"),
                  QStringList{QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-nostdin"),
                              QStringLiteral("-y"), QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                              QStringLiteral("sine=frequency=440:duration=%1").arg(format.seconds),
                              QStringLiteral("-ac"), QStringLiteral("2"), QStringLiteral("-metadata"),
                              QStringLiteral("title=Title"), QStringLiteral("-metadata"),
                              QStringLiteral("artist=Artist"), QStringLiteral("-metadata"),
                              QStringLiteral("album=Album")} +
                      format.encoder + QStringList{path});
    return process.waitForFinished(120000) && process.exitCode() == 0;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: bench_format_reads DIR [FILES]\n");
        return 2;
    }
    const QString root = QString::fromLocal8Bit(argv[1]);
    const int count = argc > 2 ? std::max(1, atoi(argv[2])) : 2000;
    FFmpegLibrary::available();
    av_log_set_level(AV_LOG_QUIET);
    const Format formats[] = {
        {"mp3",
         {QStringLiteral("-c:a"), QStringLiteral("libmp3lame"), QStringLiteral("-id3v2_version"), QStringLiteral("3")}},
        {"flac", {}},
        {"m4a", {QStringLiteral("-c:a"), QStringLiteral("aac")}},
        {"ogg", {QStringLiteral("-c:a"), QStringLiteral("libvorbis")}},
        {"opus", {QStringLiteral("-c:a"), QStringLiteral("libopus"), QStringLiteral("-f"), QStringLiteral("ogg")}},
        {"wav", {}},
        {"aiff", {}},
        {"aac", {QStringLiteral("-c:a"), QStringLiteral("aac"), QStringLiteral("-f"), QStringLiteral("adts")}},
        // Vorbis and Opus as long as a song: their pages reach far past the
        // first ones a reader follows.
        {"ogg180", {QStringLiteral("-c:a"), QStringLiteral("libvorbis")}, 180, true},
        {"opus180",
         {QStringLiteral("-c:a"), QStringLiteral("libopus"), QStringLiteral("-f"), QStringLiteral("ogg")},
         180,
         true},
        // An MP3 without a Xing header, whose frames are counted: as long
        // as a song, the walk reading it all (last: it reads the most).
        {"mp3nx",
         {QStringLiteral("-c:a"), QStringLiteral("libmp3lame"), QStringLiteral("-id3v2_version"), QStringLiteral("3"),
          QStringLiteral("-write_xing"), QStringLiteral("0")},
         180},
    };
    // FORMAT_READS_ONLY=ogg,opus: those formats alone (for a profile).
    const QStringList only = qEnvironmentVariable("FORMAT_READS_ONLY").split(QLatin1Char(','), Qt::SkipEmptyParts);
    for (const Format &format : formats) {
        const QString name = QString::fromLatin1(format.extension);
        if (!only.isEmpty() && !only.contains(name))
            continue;
        // Opus is read from ".ogg" files, as the player lists it.
        const QString extension = name.startsWith(QLatin1String("opus")) || name.startsWith(QLatin1String("ogg"))
                                      ? QStringLiteral("ogg")
                                  : name == QLatin1String("mp3nx") ? QStringLiteral("mp3")
                                                                   : name;
        const QString folder = root + QLatin1Char('/') + name;
        QDir().mkpath(folder);
        QStringList files;
        for (int i = 0; i < count; ++i)
            files << folder + QStringLiteral("/%1.%2").arg(i, 5, 10, QLatin1Char('0')).arg(extension);
        if (!QFile::exists(files.last())) {
            const QString source = folder + QStringLiteral("/source.") + extension;
            if (!makeSource(source, format)) {
                std::fprintf(stderr, "could not make %s (is ffmpeg installed?)\n", format.extension);
                return 1;
            }
            for (const QString &file : std::as_const(files)) {
                QFile::remove(file);
                if (format.linked)
                    ::link(QFile::encodeName(source).constData(), QFile::encodeName(file).constData());
                else
                    QFile::copy(source, file);
            }
        }
        qint64 sink = 0;
        double perFile = 0;
        // On a thread of its own, as the player's tag workers read (a
        // thread's own heap, not the main one's).
        std::thread reader([&] {
            const double start = threadCpuMs();
            for (const QString &file : std::as_const(files))
                sink += TagReading::readMetadata(QUrl::fromLocalFile(file)).title.size();
            perFile = (threadCpuMs() - start) / count;
        });
        reader.join();
        std::printf("%s %.4f%s\n", format.extension, perFile, sink == 0 ? " (no titles)" : "");
    }
    return 0;
}
