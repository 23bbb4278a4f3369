// What reading one tagged MP3 for the track list costs on one thread, against
// the pieces it is made of done plainly on the same files.
//
//   bench_tags [FILES] [ROUNDS]     (default 1000 files, 7 rounds; needs ffmpeg)
//
// The files: 3-second 128 kbit/s MP3s with ID3v2.3 tags and a 300x300 JPEG
// cover, eight distinct ones copied round-robin into a temporary folder.
// Rounds alternate, on the same warm files:
//   A  TagReading::readMetadata: tags, cover, duration, bit rate, sample rate,
//      as the tag service reads them for the track list
//   B  TagLib alone: the ID3v2 tag, the cover's bytes and the audio properties
//   C  FFmpeg opening the file with its own format detection
//   D  FFmpeg opening the file with the MP3 demuxer named
// Each figure is the thread's CPU time per file, median of the rounds with
// min-max, and the bytes read per file (read system calls). A should come
// near B + D: what is left is our own work and FFmpeg's detection avoided.
#include "services/tags/TagReading.h"

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <taglib/attachedpictureframe.h>
#include <taglib/id3v2tag.h>
#include <taglib/mpegfile.h>

extern "C" {
#include <libavformat/avformat.h>
}

#include <algorithm>
#include <cstdio>
#include <ctime>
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

QStringList makeFiles(const QString &dir, int count)
{
    QStringList sources;
    for (int i = 0; i < 8; ++i) {
        const QString source = dir + QStringLiteral("/source-%1.mp3").arg(i);
        const QStringList arguments{QStringLiteral("-f"),
                                    QStringLiteral("lavfi"),
                                    QStringLiteral("-i"),
                                    QStringLiteral("sine=frequency=%1:duration=3").arg(220 + 40 * i),
                                    QStringLiteral("-f"),
                                    QStringLiteral("lavfi"),
                                    QStringLiteral("-i"),
                                    QStringLiteral("testsrc2=s=300x300:d=1"),
                                    QStringLiteral("-frames:v"),
                                    QStringLiteral("1"),
                                    QStringLiteral("-map"),
                                    QStringLiteral("0:a"),
                                    QStringLiteral("-map"),
                                    QStringLiteral("1:v"),
                                    QStringLiteral("-c:v"),
                                    QStringLiteral("mjpeg"),
                                    QStringLiteral("-q:v"),
                                    QStringLiteral("3"),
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
                                    source};
        if (!ffmpeg(arguments))
            return {};
        sources << source;
    }
    QStringList files;
    for (int i = 0; i < count; ++i) {
        const QString file = dir + QStringLiteral("/%1 track.mp3").arg(i, 5, 10, QLatin1Char('0'));
        if (!QFile::copy(sources[i % sources.size()], file))
            return {};
        files << file;
    }
    return files;
}

double threadCpuMs()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) * 1e3 + double(now.tv_nsec) / 1e6;
}

// Bytes this process has asked read system calls for.
qint64 bytesRead()
{
    QFile io(QStringLiteral("/proc/self/io"));
    if (!io.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray &line : io.readAll().split('\n')) {
        if (line.startsWith("rchar:"))
            return line.mid(6).trimmed().toLongLong();
    }
    return 0;
}

qint64 taglibRead(const QByteArray &name)
{
    TagLib::MPEG::File file(name.constData(), true, TagLib::AudioProperties::Average);
    qint64 sink = 0;
    if (TagLib::ID3v2::Tag *tag = file.ID3v2Tag()) {
        sink += tag->title().size() + tag->artist().size() + tag->album().size();
        for (const TagLib::ID3v2::Frame *frame : tag->frameListMap()["APIC"])
            sink += static_cast<const TagLib::ID3v2::AttachedPictureFrame *>(frame)->picture().size();
    }
    if (const TagLib::AudioProperties *properties = file.audioProperties())
        sink += properties->lengthInMilliseconds() + properties->bitrate() + properties->sampleRate();
    return sink;
}

qint64 ffmpegOpen(const QByteArray &name, const AVInputFormat *format)
{
    AVFormatContext *context = nullptr;
    if (avformat_open_input(&context, name.constData(), format, nullptr) != 0)
        return 0;
    const qint64 sink = context->duration;
    avformat_close_input(&context);
    return sink;
}

struct Figures
{
    std::vector<double> cpuPerFile;
    double bytesPerFile = 0;
};

QString summary(std::vector<double> values, double scale = 1)
{
    std::sort(values.begin(), values.end());
    return QStringLiteral("%1 (%2-%3)")
        .arg(values[values.size() / 2] * scale, 0, 'f', 3)
        .arg(values.front() * scale, 0, 'f', 3)
        .arg(values.back() * scale, 0, 'f', 3);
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
    const int rounds = argc > 2 ? std::max(1, atoi(argv[2])) : 7;
    av_log_set_level(AV_LOG_QUIET);
    QTemporaryDir dir;
    const QStringList files = makeFiles(dir.path(), count);
    if (files.isEmpty()) {
        std::fprintf(stderr, "could not make the files (is ffmpeg installed?)\n");
        return 1;
    }
    std::vector<QByteArray> names;
    for (const QString &file : files)
        names.push_back(QFile::encodeName(file));
    const AVInputFormat *mp3 = av_find_input_format("mp3");

    qint64 sink = 0;
    const std::vector<std::pair<const char *, std::function<void()>>> ways{
        {"A readMetadata",
         [&] {
             for (const QString &file : files)
                 sink += TagReading::readMetadata(QUrl::fromLocalFile(file)).title.size();
         }},
        {"B TagLib alone",
         [&] {
             for (const QByteArray &name : names)
                 sink += taglibRead(name);
         }},
        {"C FFmpeg, own detection",
         [&] {
             for (const QByteArray &name : names)
                 sink += ffmpegOpen(name, nullptr);
         }},
        {"D FFmpeg, MP3 named",
         [&] {
             for (const QByteArray &name : names)
                 sink += ffmpegOpen(name, mp3);
         }},
    };
    std::vector<Figures> figures(ways.size());
    for (const auto &way : ways)
        way.second(); // warm the files, the libraries and their caches
    for (int round = 0; round < rounds; ++round) {
        for (size_t i = 0; i < ways.size(); ++i) {
            const qint64 bytes = bytesRead();
            const double cpu = threadCpuMs();
            ways[i].second();
            figures[i].cpuPerFile.push_back((threadCpuMs() - cpu) / count);
            figures[i].bytesPerFile = double(bytesRead() - bytes) / count;
        }
    }

    QFile file(files.first());
    std::printf("%d MP3 files of %lld bytes with a 300x300 cover; %d rounds A B C D; load average %s", count,
                file.size(), rounds, qPrintable(QString::fromLatin1([] {
                    QFile load(QStringLiteral("/proc/loadavg"));
                    return load.open(QIODevice::ReadOnly) ? load.readAll().left(14) + '\n' : QByteArray("?\n");
                }())));
    std::printf("CPU per file on one thread, ms, median (min-max); bytes read per file\n");
    for (size_t i = 0; i < ways.size(); ++i)
        std::printf("  %-26s %s   %.0f\n", ways[i].first, qPrintable(summary(figures[i].cpuPerFile)),
                    figures[i].bytesPerFile);
    const double a = median(figures[0].cpuPerFile), b = median(figures[1].cpuPerFile),
                 c = median(figures[2].cpuPerFile), d = median(figures[3].cpuPerFile);
    std::printf("A / (B + D) %.2f   A / (B + C) %.2f\n", a / (b + d), a / (b + c));
    return sink == 42 ? 2 : 0;
}
