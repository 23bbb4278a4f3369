// Tag reading speed: TagService::readMetadata over 1,000 generated MP3 files,
// against a plain loop of TagLib FileRef + FFmpeg probe over the same files,
// in the same run, on the same warm files. Goal: at most 1.2x.
//
//   bench_tags [FILES]     (default 1000; needs the ffmpeg command)
//
// Rounds alternate between the two loops; each figure is the median round.
#include "services/tags/TagService.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <taglib/fileref.h>
#include <taglib/tag.h>

extern "C" {
#include <libavformat/avformat.h>
}

#include <algorithm>
#include <cstdio>
#include <functional>
#include <vector>

namespace {

bool ffmpeg(const QStringList &arguments)
{
    QProcess process;
    process.start(QStringLiteral("ffmpeg"), QStringList{QStringLiteral("-v"), QStringLiteral("error"),
                                                        QStringLiteral("-nostdin"), QStringLiteral("-y")} +
                                                arguments);
    return process.waitForFinished(120000) && process.exitCode() == 0;
}

// A few distinct tagged MP3s (3 s, 128k, with a cover), copied round-robin.
QStringList makeFiles(const QString &dir, int count)
{
    QStringList sources;
    for (int i = 0; i < 8; ++i) {
        const QString source = dir + QStringLiteral("/source-%1.mp3").arg(i);
        if (!ffmpeg({QStringLiteral("-f"),
                     QStringLiteral("lavfi"),
                     QStringLiteral("-i"),
                     QStringLiteral("sine=frequency=%1:duration=3").arg(220 + 40 * i),
                     QStringLiteral("-f"),
                     QStringLiteral("lavfi"),
                     QStringLiteral("-i"),
                     QStringLiteral("color=c=red:s=300x300:d=1"),
                     QStringLiteral("-frames:v"),
                     QStringLiteral("1"),
                     QStringLiteral("-map"),
                     QStringLiteral("0:a"),
                     QStringLiteral("-map"),
                     QStringLiteral("1:v"),
                     QStringLiteral("-c:v"),
                     QStringLiteral("mjpeg"),
                     QStringLiteral("-disposition:v"),
                     QStringLiteral("attached_pic"),
                     QStringLiteral("-c:a"),
                     QStringLiteral("libmp3lame"),
                     QStringLiteral("-b:a"),
                     QStringLiteral("128k"),
                     QStringLiteral("-id3v2_version"),
                     QStringLiteral("3"),
                     QStringLiteral("-metadata"),
                     QStringLiteral("title=Track %1").arg(i),
                     QStringLiteral("-metadata"),
                     QStringLiteral("artist=Bench Artist"),
                     QStringLiteral("-metadata"),
                     QStringLiteral("album=Bench Album"),
                     QStringLiteral("-metadata"),
                     QStringLiteral("album_artist=Bench Band"),
                     QStringLiteral("-metadata"),
                     QStringLiteral("track=%1/8").arg(i + 1),
                     QStringLiteral("-metadata"),
                     QStringLiteral("date=2020"),
                     source}))
            return {};
        sources << source;
    }
    QStringList files;
    for (int i = 0; i < count; ++i) {
        const QString file = dir + QStringLiteral("/%1 track.mp3").arg(i, 4, 10, QLatin1Char('0'));
        if (!QFile::copy(sources[i % sources.size()], file))
            return {};
        files << file;
    }
    return files;
}

// What a plain reader does: TagLib's tags and properties, FFmpeg's probe.
qint64 plainRead(const QString &file, bool findStreamInfo)
{
    qint64 sink = 0;
    const QByteArray name = QFile::encodeName(file);
    TagLib::FileRef ref(name.constData());
    if (!ref.isNull() && ref.tag())
        sink += ref.tag()->title().size() + ref.tag()->artist().size() + ref.tag()->album().size();
    AVFormatContext *context = nullptr;
    if (avformat_open_input(&context, name.constData(), nullptr, nullptr) == 0) {
        if (findStreamInfo)
            avformat_find_stream_info(context, nullptr);
        sink += context->duration;
        avformat_close_input(&context);
    }
    return sink;
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const int count = argc > 1 ? std::max(1, atoi(argv[1])) : 1000;
    av_log_set_level(AV_LOG_QUIET);
    QTemporaryDir dir;
    const QStringList files = makeFiles(dir.path(), count);
    if (files.isEmpty()) {
        std::fprintf(stderr, "could not make the files (is ffmpeg installed?)\n");
        return 1;
    }

    auto time = [](const std::function<void()> &work) {
        QElapsedTimer timer;
        timer.start();
        work();
        return timer.nsecsElapsed() / 1e6;
    };
    qint64 sink = 0;
    auto service = [&] {
        for (const QString &file : files)
            sink += TagService::shared().readMetadata(QUrl::fromLocalFile(file)).result().title.size();
    };
    auto probed = [&] {
        for (const QString &file : files)
            sink += plainRead(file, true);
    };
    auto opened = [&] {
        for (const QString &file : files)
            sink += plainRead(file, false);
    };

    service(); // warm the files and the service's thread
    std::vector<double> serviceTimes, probedTimes, openedTimes;
    for (int round = 0; round < 7; ++round) {
        serviceTimes.push_back(time(service));
        probedTimes.push_back(time(probed));
        openedTimes.push_back(time(opened));
    }
    const double ours = median(serviceTimes);
    const double probe = median(probedTimes);
    const double open = median(openedTimes);
    std::printf("readMetadata over %d MP3 files: %.1f ms (%.1f us per file)\n", count, ours, ours * 1000 / count);
    std::printf(
        "TagLib FileRef + avformat_open_input + avformat_find_stream_info: %.1f ms -> ratio %.2fx (goal <= 1.2x: %s)\n",
        probe, ours / probe, ours <= 1.2 * probe ? "met" : "MISSED");
    std::printf("TagLib FileRef + avformat_open_input only: %.1f ms -> ratio %.2fx\n", open, ours / open);
    return sink == 42 ? 2 : 0;
}
