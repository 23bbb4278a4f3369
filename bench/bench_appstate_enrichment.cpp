// Opening a 2,000-track folder: how soon the placeholder rows exist, how soon
// tag enrichment publishes its first 8 tracks, and how the whole enrichment
// compares with reading the same files' tags one after the other.
//
// Run: bench_appstate_enrichment [TRACKS]   (default 2000; needs ffmpeg)
// Goals: first 8 published within 100 ms; the whole enrichment within 1.2x
// of the plain sequential reads.

#include "BenchEnvironment.h"
#include "app/AppState.h"
#include "services/library/FolderScanner.h"
#include "services/tags/TagService.h"

#include <QDBusConnection>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QProcess>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>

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

} // namespace

int main(int argc, char **argv)
{
    qputenv("ORVANTIS_AUDIO_OUTPUT", "null");
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    const int count = argc > 1 ? QString::fromLocal8Bit(argv[1]).toInt() : 2000;

    QTemporaryDir dir;
    const QString folderPath = dir.filePath(QStringLiteral("Big"));
    QDir().mkpath(folderPath);
    const QString source = dir.filePath(QStringLiteral("tone.mp3"));
    if (!makeMp3(source)) {
        std::fprintf(stderr, "ffmpeg could not make the fixture MP3\n");
        return 1;
    }
    for (int i = 0; i < count; ++i)
        QFile::copy(source, QStringLiteral("%1/%2.mp3").arg(folderPath).arg(i, 4, 10, QLatin1Char('0')));

    QElapsedTimer timer;
    timer.start();
    const QList<Track> placeholders =
        FolderScanner::shared().listDirectory(QUrl::fromLocalFile(folderPath)).result().tracks;
    const double listingMs = timer.nsecsElapsed() / 1e6;

    // Warm the page cache once.
    for (const Track &track : placeholders)
        TagService::shared().readMetadata(track.url()).waitForFinished();

    QTemporaryDir home;
    SystemAppearance appearance{benchAppearanceBus()};
    AppState state(benchEnvironment(home, appearance));
    QCoreApplication::processEvents();

    const FolderItem folder(QUrl::fromLocalFile(folderPath), true);
    double firstBatchMs = -1;
    int firstBatchSize = 0;
    QObject::connect(&state, &AppState::folderTracksChanged, &state, [&](const QHash<QString, QList<Track>> &all) {
        if (firstBatchMs >= 0)
            return;
        firstBatchSize = readCount(all.value(folder.id()));
        if (firstBatchSize > 0)
            firstBatchMs = timer.nsecsElapsed() / 1e6;
    });

    // Rounds of both, alternating, so that a busy machine weighs on each alike;
    // the best round of each counts.
    constexpr int rounds = 5;
    QList<double> sequential, enrichment, firstBatch;
    int read = 0;
    for (int round = 0; round < rounds; ++round) {
        timer.restart();
        for (const Track &track : placeholders)
            TagService::shared().readMetadata(track.url()).waitForFinished();
        sequential << timer.nsecsElapsed() / 1e6;

        firstBatchMs = -1;
        AppStateProbe::showFolder(state, folder, placeholders);
        timer.restart();
        AppStateProbe::startMetadataEnrichment(state, folder.id());
        while (state.metadataLoadingFolderID())
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        enrichment << timer.nsecsElapsed() / 1e6;
        firstBatch << firstBatchMs;
        read = readCount(state.playbackQueue());
    }
    std::sort(sequential.begin(), sequential.end());
    std::sort(enrichment.begin(), enrichment.end());
    std::sort(firstBatch.begin(), firstBatch.end());
    const double sequentialMs = sequential.at(rounds / 2);
    const double enrichmentMs = enrichment.at(rounds / 2);
    firstBatchMs = firstBatch.at(rounds / 2);

    std::printf("tracks                         %d (read %d)\n", count, read);
    std::printf("placeholder rows (listing)     %.1f ms\n", listingMs);
    std::printf("medians of %d rounds:\n", rounds);
    std::printf("first batch of %d published     %.1f ms   (goal <= 100 ms; worst round %.1f ms)\n", firstBatchSize,
                firstBatchMs, firstBatch.constLast());
    std::printf("whole enrichment               %.1f ms\n", enrichmentMs);
    std::printf("sequential readMetadata        %.1f ms\n", sequentialMs);
    std::printf("ratio                          %.3f      (goal <= 1.2; best rounds %.3f)\n",
                enrichmentMs / sequentialMs, enrichment.constFirst() / sequential.constFirst());
    return read == count ? 0 : 1;
}
