// Tag enrichment of a big folder against reading the same files' tags one
// after the other, and what an enriched track costs in memory.
//
//   bench_appstate_enrichment [TRACKS] [ROUNDS]    (defaults 2000 and 5; needs ffmpeg)
//       Makes TRACKS tagged MP3 files (no cover) in a temporary folder, then
//       alternates, ROUNDS times: TRACKS sequential TagService::readMetadata
//       calls, each waited for (A), and the state's enrichment of the folder
//       from placeholders to its last publication (B). Prints medians with
//       min-max, the ratio B/A per round, how soon the first 8 tracks were
//       published, and the memory held per enriched track.
//       Goals: B/A <= 0.5 at 20,000 and 50,000 tracks (it must not grow with
//       the folder); at most 2 KB per enriched track.
//
//   bench_appstate_enrichment --open FOLDER
//       Lists FOLDER and enriches it, as opening it in the player does, and
//       prints "open-ms <milliseconds to the last publication>"; used by
//       run_audacious_compare.sh.

#include "BenchEnvironment.h"
#include "app/AppState.h"
#include "services/library/FolderScanner.h"
#include "services/tags/TagService.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QProcess>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <malloc.h>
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

bool makeMp3(const QString &path)
{
    QProcess ffmpeg;
    ffmpeg.start(QStringLiteral("ffmpeg"), {QStringLiteral("-nostdin"),
                                            QStringLiteral("-loglevel"),
                                            QStringLiteral("error"),
                                            QStringLiteral("-y"),
                                            QStringLiteral("-f"),
                                            QStringLiteral("lavfi"),
                                            QStringLiteral("-i"),
                                            QStringLiteral("sine=frequency=440:duration=3:sample_rate=44100"),
                                            QStringLiteral("-ac"),
                                            QStringLiteral("2"),
                                            QStringLiteral("-c:a"),
                                            QStringLiteral("libmp3lame"),
                                            QStringLiteral("-b:a"),
                                            QStringLiteral("128k"),
                                            QStringLiteral("-id3v2_version"),
                                            QStringLiteral("3"),
                                            QStringLiteral("-metadata"),
                                            QStringLiteral("title=Bench Tone"),
                                            QStringLiteral("-metadata"),
                                            QStringLiteral("artist=Bench Band"),
                                            QStringLiteral("-metadata"),
                                            QStringLiteral("album=Bench Album"),
                                            QStringLiteral("-metadata"),
                                            QStringLiteral("track=1"),
                                            path});
    return ffmpeg.waitForFinished(60000) && ffmpeg.exitCode() == 0;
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

int openFolder(const QString &path)
{
    BenchState bench;
    const FolderItem folder(QUrl::fromLocalFile(path), true);
    QElapsedTimer timer;
    timer.start();
    const QList<Track> placeholders = FolderScanner::shared().listDirectory(folder.url()).result().tracks;
    bench.enrich(folder, placeholders);
    const double ms = timer.nsecsElapsed() / 1e6;
    const int read = readCount(bench.state->playbackQueue());
    std::printf("open-ms %.1f\nread %d of %lld\n", ms, read, qint64(placeholders.size()));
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
    const int count = argc > 1 ? QString::fromLocal8Bit(argv[1]).toInt() : 2000;
    const int rounds = argc > 2 ? std::max(1, QString::fromLocal8Bit(argv[2]).toInt()) : 5;

    QTemporaryDir dir;
    const QString folderPath = dir.filePath(QStringLiteral("Big"));
    QDir().mkpath(folderPath);
    const QString source = dir.filePath(QStringLiteral("tone.mp3"));
    if (!makeMp3(source)) {
        std::fprintf(stderr, "ffmpeg could not make the fixture MP3\n");
        return 1;
    }
    for (int i = 0; i < count; ++i)
        QFile::copy(source, QStringLiteral("%1/%2.mp3").arg(folderPath).arg(i, 5, 10, QLatin1Char('0')));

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
    std::vector<double> sequential, enrichment, ratios, firstBatch;
    int read = 0;
    for (int round = 0; round < rounds; ++round) {
        timer.restart();
        for (const Track &track : std::as_const(placeholders))
            TagService::shared().readMetadata(track.url()).waitForFinished();
        sequential.push_back(timer.nsecsElapsed() / 1e6);

        firstBatchMs = -1;
        timer.restart();
        bench.enrich(folder, placeholders);
        enrichment.push_back(timer.nsecsElapsed() / 1e6);
        firstBatch.push_back(firstBatchMs);
        ratios.push_back(enrichment.back() / sequential.back());
        read = readCount(state.playbackQueue());
    }
    const Stats a = stats(sequential), b = stats(enrichment), r = stats(ratios), first = stats(firstBatch);
    std::printf("tracks                               %d (read %d), %d rounds alternating, %d reading threads\n", count,
                read, rounds, TagService::shared().readingThreadCount());
    std::printf("A: sequential readMetadata           %.1f ms (%.1f-%.1f)\n", a.median, a.min, a.max);
    std::printf("B: enrichment to the last batch      %.1f ms (%.1f-%.1f)\n", b.median, b.min, b.max);
    std::printf("B/A per round                        %.3f (%.3f-%.3f)   goal <= 0.5\n", r.median, r.min, r.max);
    std::printf("first batch of 8 published           %.1f ms (%.1f-%.1f)\n", first.median, first.min, first.max);
    std::printf("memory: placeholders                 %.0f bytes per track\n", double(listed - before) / count);
    std::printf("memory: enriched (no covers)         %.0f bytes per track   goal <= 2048\n",
                double(enriched - before) / count);
    return read == count ? 0 : 1;
}
