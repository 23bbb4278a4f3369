// Tag enrichment of a big folder against reading the same files' tags one
// after the other, and what an enriched track costs in time and memory.
//
//   bench_appstate_enrichment [TRACKS] [ROUNDS]    (defaults 2000 and 5; needs ffmpeg)
//       Uses (making it the first time) a folder of TRACKS tagged MP3 files
//       without covers under fixtures/ beside the executable, then
//       alternates, ROUNDS times: TRACKS sequential TagService::readMetadata
//       calls, each waited for (A), and the state's enrichment of the folder
//       from placeholders to its last publication (B). Prints medians with
//       min-max, the ratio B/A per round, the wall and CPU time per file, how
//       soon the first 8 tracks were published, and the memory held per
//       enriched track.
//       Goals: B/A <= 0.5 at 20,000 and 50,000 tracks (it must not grow with
//       the folder); at most 2 KB per enriched track.
//
//   bench_appstate_enrichment --make FOLDER FILES [--distinct-covers | --plain]
//       Makes FOLDER with FILES tagged MP3s with 300x300 JPEG covers (eight
//       distinct files copied round-robin, so eight covers as in eight albums;
//       with --distinct-covers every file gets a cover of its own, bytes that
//       differ from every other's; with --plain none has a cover); used by
//       run_audacious_compare.sh.
//
//   bench_appstate_enrichment --open FOLDER
//       Lists FOLDER and enriches it, as opening it in the player does, and
//       prints "open-ms <milliseconds to the last publication>" and
//       "read-bytes <bytes read meanwhile>" (rchar of /proc/self/io); used by
//       run_audacious_compare.sh.
//
// The audio comes from ffmpeg; the tags (and covers) are written by the
// player's own tag writer.

#include "BenchEnvironment.h"
#include "app/AppState.h"
#include "platform/media/FFmpegLibrary.h"
#include "services/library/FolderScanner.h"
#include "services/tags/TagService.h"
#include "services/tagwriting/TagWriting.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QProcess>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <malloc.h>
#include <optional>
#include <sys/resource.h>
#include <unistd.h>
#include <vector>

// The benchmark's view of what the state keeps to itself.
class AppStateProbe
{
public:
    static void showFolder(AppState &state, const FolderItem &folder, const QList<Track> &tracks)
    {
        state.setSelectedFolder(folder);
        QHash<QString, QList<Track>> all;
        all.insert(folder.id(), tracks);
        state.setFolderTracks(all);
        state.setPlaybackQueue(tracks);
    }
    static void startMetadataEnrichment(AppState &state, const QString &id) { state.startMetadataEnrichment(id); }
};

namespace {

bool ffmpeg(const QStringList &arguments)
{
    QProcess process;
    process.start(QStringLiteral("ffmpeg"), QStringList{QStringLiteral("-nostdin"), QStringLiteral("-loglevel"),
                                                        QStringLiteral("error"), QStringLiteral("-y")} +
                                                arguments);
    return process.waitForFinished(120000) && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

// A 3-second tone as a 128 kbit/s MP3 without tags; its tags (and cover)
// are then written by the player's own writer.
bool makeTaggedMp3(const QString &path, int n, const std::optional<QByteArray> &cover)
{
    if (!ffmpeg({QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                 QStringLiteral("sine=frequency=%1:duration=3:sample_rate=44100").arg(220 + 40 * n),
                 QStringLiteral("-ac"), QStringLiteral("2"), QStringLiteral("-c:a"), QStringLiteral("libmp3lame"),
                 QStringLiteral("-b:a"), QStringLiteral("128k"), QStringLiteral("-map_metadata"), QStringLiteral("-1"),
                 path}))
        return false;
    Track track(Track::Fields{.url = QUrl::fromLocalFile(path),
                              .title = QStringLiteral("Track %1").arg(n),
                              .artist = QStringLiteral("Bench Artist"),
                              .album = QStringLiteral("Bench Album"),
                              .albumArtist = QStringLiteral("Bench Band"),
                              .year = 2020,
                              .trackNumber = n + 1,
                              .artworkData = cover});
    try {
        TagWriting::writeMetadata(track);
    } catch (...) {
        return false;
    }
    return true;
}

// The JPEG with a comment segment naming n right after its start marker:
// the same picture in bytes of its own.
QByteArray distinctJpeg(const QByteArray &jpeg, int n)
{
    const QByteArray text = QByteArray("cover ") + QByteArray::number(n);
    QByteArray segment("\xff\xfe");
    segment.append(char((text.size() + 2) >> 8)).append(char((text.size() + 2) & 0xff)).append(text);
    return jpeg.left(2) + segment + jpeg.mid(2);
}

// Gives every file of the folder a cover of its own, written by the
// player's writer over the file's tags.
bool giveDistinctCovers(const QString &folder, const QByteArray &jpeg)
{
    const QStringList names = QDir(folder).entryList(QDir::Files, QDir::Name);
    for (int i = 0; i < names.size(); ++i) {
        const QString path = folder + QLatin1Char('/') + names.at(i);
        Track track = TagService::shared().readMetadata(QUrl::fromLocalFile(path)).result();
        track.artworkData = distinctJpeg(jpeg, i);
        try {
            TagWriting::writeMetadata(track);
        } catch (...) {
            return false;
        }
    }
    return true;
}

// FOLDER with FILES tagged MP3s, eight distinct ones copied round-robin,
// each with a 300x300 JPEG cover when asked (of its own when distinct). A
// folder already holding FILES files is taken as it is.
bool makeFolder(const QString &folder, int files, bool covers, bool distinctCovers = false)
{
    QDir dir(folder);
    if (dir.exists() && dir.entryList(QDir::Files).size() == files)
        return true;
    dir.removeRecursively();
    QTemporaryDir sources;
    if (!QDir().mkpath(folder) || !sources.isValid())
        return false;
    std::optional<QByteArray> cover;
    if (covers) {
        const QString jpeg = sources.filePath(QStringLiteral("cover.jpg"));
        QFile file(jpeg);
        if (!ffmpeg({QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                     QStringLiteral("testsrc=size=300x300:duration=1"), QStringLiteral("-frames:v"),
                     QStringLiteral("1"), jpeg}) ||
            !file.open(QIODevice::ReadOnly))
            return false;
        cover = file.readAll();
    }
    const int distinct = std::min(files, 8);
    for (int n = 0; n < distinct; ++n) {
        if (!makeTaggedMp3(sources.filePath(QStringLiteral("%1.mp3").arg(n)), n, cover))
            return false;
    }
    for (int i = 0; i < files; ++i) {
        if (!QFile::copy(sources.filePath(QStringLiteral("%1.mp3").arg(i % distinct)),
                         QStringLiteral("%1/%2 track.mp3").arg(folder).arg(i, 5, 10, QLatin1Char('0'))))
            return false;
    }
    return !distinctCovers || giveDistinctCovers(folder, *cover);
}

// CPU time of the whole process (every thread), in milliseconds.
double processCpuMs()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1e3 +
           (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e3;
}

int readCount(const QList<Track> &tracks)
{
    int read = 0;
    for (const Track &track : tracks)
        read += track.duration > 0 ? 1 : 0;
    return read;
}

// Resident memory in bytes, after returning freed memory to the system.
qint64 residentBytes()
{
    malloc_trim(0);
    QFile statm(QStringLiteral("/proc/self/statm"));
    if (!statm.open(QIODevice::ReadOnly))
        return 0;
    const QList<QByteArray> fields = statm.readAll().split(' ');
    return fields.value(1).toLongLong() * sysconf(_SC_PAGESIZE);
}

struct Stats
{
    double median, min, max;
};

Stats stats(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return {values[values.size() / 2], values.front(), values.back()};
}

// An AppState over temporary files, without sound or desktop services.
struct BenchState
{
    QTemporaryDir home;
    SystemAppearance appearance{benchAppearanceBus()};
    std::unique_ptr<AppState> state;

    BenchState()
    {
        state = std::make_unique<AppState>(benchEnvironment(home, appearance));
        QCoreApplication::processEvents();
    }

    // Enriches the folder from these placeholders to the last publication.
    void enrich(const FolderItem &folder, const QList<Track> &placeholders)
    {
        AppStateProbe::showFolder(*state, folder, placeholders);
        AppStateProbe::startMetadataEnrichment(*state, folder.id());
        while (state->metadataLoadingFolderID())
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
};

// Time every thread of the process spent on a CPU and waiting for one, in
// milliseconds (the scheduler's own account).
struct SchedulerTimes
{
    double running = 0, waiting = 0;
    int threads = 0;
};

SchedulerTimes schedulerTimes()
{
    SchedulerTimes times;
    const QStringList tasks = QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString &task : tasks) {
        QFile file(QStringLiteral("/proc/self/task/%1/schedstat").arg(task));
        if (!file.open(QIODevice::ReadOnly))
            continue;
        const QList<QByteArray> fields = file.readAll().trimmed().split(' ');
        times.running += fields.value(0).toDouble() / 1e6;
        times.waiting += fields.value(1).toDouble() / 1e6;
        ++times.threads;
    }
    return times;
}

// Bytes this process has read by read(), pread() and their kind
// (/proc/self/io's rchar: from the page cache or the disk alike).
qint64 bytesRead()
{
    QFile io(QStringLiteral("/proc/self/io"));
    if (!io.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : io.readAll().split('\n')) {
        if (line.startsWith("rchar:"))
            return line.mid(6).trimmed().toLongLong();
    }
    return -1;
}

int openFolder(const QString &path)
{
    BenchState bench;
    // The player loads FFmpeg as soon as its window is up, before a folder
    // can be opened.
    if (!FFmpegLibrary::available())
        std::fprintf(stderr, "FFmpeg could not be loaded\n");
    const FolderItem folder(QUrl::fromLocalFile(path), true);
    const SchedulerTimes before = schedulerTimes();
    const qint64 readBefore = bytesRead();
    QElapsedTimer timer;
    timer.start();
    const QList<Track> placeholders = FolderScanner::shared().listDirectory(folder.url()).result().tracks;
    const double listedMs = timer.nsecsElapsed() / 1e6;
    bench.enrich(folder, placeholders);
    const double ms = timer.nsecsElapsed() / 1e6;
    const SchedulerTimes after = schedulerTimes();
    const qint64 readAfter = bytesRead();
    const int read = readCount(bench.state->playbackQueue());
    std::printf("open-ms %.1f\nread %d of %lld\nread-bytes %lld\n", ms, read, qint64(placeholders.size()),
                readAfter - readBefore);
    // Where the time went: a busy machine shows as time waiting for a CPU.
    std::printf("listing-ms %.1f\nthreads %d: on a CPU %.0f ms, waiting for one %.0f ms\n", listedMs, after.threads,
                after.running - before.running, after.waiting - before.waiting);
    return read == placeholders.size() ? 0 : 1;
}

} // namespace

int main(int argc, char **argv)
{
    qputenv("ORVANTIS_AUDIO_OUTPUT", "null");
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    if (argc > 2 && QByteArray(argv[1]) == "--open")
        return openFolder(QString::fromLocal8Bit(argv[2]));
    if (argc > 3 && QByteArray(argv[1]) == "--make")
        return makeFolder(QString::fromLocal8Bit(argv[2]), std::max(1, atoi(argv[3])),
                          !(argc > 4 && QByteArray(argv[4]) == "--plain"),
                          argc > 4 && QByteArray(argv[4]) == "--distinct-covers")
                   ? 0
                   : 1;
    const int count = argc > 1 ? QString::fromLocal8Bit(argv[1]).toInt() : 2000;
    const int rounds = argc > 2 ? std::max(1, QString::fromLocal8Bit(argv[2]).toInt()) : 5;

    // Kept in the build tree between runs: the big folders take a while to make.
    const QString folderPath =
        QCoreApplication::applicationDirPath() + QStringLiteral("/fixtures/enrichment-%1").arg(count);
    if (!makeFolder(folderPath, count, false)) {
        std::fprintf(stderr, "could not make the fixture folder %s (needs ffmpeg)\n", qPrintable(folderPath));
        return 1;
    }

    BenchState bench;
    AppState &state = *bench.state;
    const FolderItem folder(QUrl::fromLocalFile(folderPath), true);

    // Memory: the placeholders, then the same folder enriched (what the state
    // holds once the placeholders are gone). The services' threads have run
    // once before, so their stacks and heaps are not counted.
    {
        QList<QUrl> some;
        for (const Track &track : FolderScanner::shared().listDirectory(folder.url()).result().tracks.mid(0, 256))
            some << track.url();
        TagService::shared().readMetadata(some, CancellationToken()).waitForFinished();
    }
    const qint64 before = residentBytes();
    QList<Track> placeholders = FolderScanner::shared().listDirectory(folder.url()).result().tracks;
    const qint64 listed = residentBytes();
    bench.enrich(folder, placeholders);
    placeholders.clear();
    const qint64 enriched = residentBytes();
    placeholders = FolderScanner::shared().listDirectory(folder.url()).result().tracks;

    QElapsedTimer timer;
    double firstBatchMs = -1;
    QObject::connect(&state, &AppState::trackTagsApplied, &state, [&] {
        if (firstBatchMs < 0)
            firstBatchMs = timer.nsecsElapsed() / 1e6;
    });

    // Rounds alternate A B A B, so a busy machine weighs on both alike.
    std::vector<double> sequential, enrichment, ratios, firstBatch, cpuA, cpuB;
    int read = 0;
    for (int round = 0; round < rounds; ++round) {
        double cpu = processCpuMs();
        timer.restart();
        for (const Track &track : std::as_const(placeholders))
            TagService::shared().readMetadata(track.url()).waitForFinished();
        sequential.push_back(timer.nsecsElapsed() / 1e6);
        cpuA.push_back((processCpuMs() - cpu) / count);

        firstBatchMs = -1;
        cpu = processCpuMs();
        timer.restart();
        bench.enrich(folder, placeholders);
        enrichment.push_back(timer.nsecsElapsed() / 1e6);
        cpuB.push_back((processCpuMs() - cpu) / count);
        firstBatch.push_back(firstBatchMs);
        ratios.push_back(enrichment.back() / sequential.back());
        read = readCount(state.playbackQueue());
    }
    const Stats a = stats(sequential), b = stats(enrichment), r = stats(ratios), first = stats(firstBatch);
    const Stats ca = stats(cpuA), cb = stats(cpuB);
    std::printf("tracks                               %d (read %d), %d rounds alternating, %d reading threads\n", count,
                read, rounds, TagService::shared().readingThreadCount());
    std::printf("A: sequential readMetadata           %.1f ms (%.1f-%.1f)\n", a.median, a.min, a.max);
    std::printf("B: enrichment to the last batch      %.1f ms (%.1f-%.1f)\n", b.median, b.min, b.max);
    std::printf("B/A per round                        %.3f (%.3f-%.3f)   goal <= 0.5\n", r.median, r.min, r.max);
    std::printf("A: per file                          %.3f ms wall, %.3f ms CPU (%.3f-%.3f)\n", a.median / count,
                ca.median, ca.min, ca.max);
    std::printf("B: per file                          %.3f ms wall, %.3f ms CPU (%.3f-%.3f)\n", b.median / count,
                cb.median, cb.min, cb.max);
    std::printf("first batch of 8 published           %.1f ms (%.1f-%.1f)\n", first.median, first.min, first.max);
    std::printf("memory: placeholders                 %.0f bytes per track\n", double(listed - before) / count);
    std::printf("memory: enriched (no covers)         %.0f bytes per track   goal <= 2048\n",
                double(enriched - before) / count);
    return read == count ? 0 : 1;
}
