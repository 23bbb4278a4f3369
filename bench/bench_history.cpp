// The history panel opening in the main window, on the offscreen platform,
// with twenty tracks in the history:
//   A: each with its own 3000 x 3000 JPEG cover;
//   B: the same tracks without covers (the baseline: the same panel, the
//      same rows, nothing to decode).
// Each round builds a fresh main window (so no cover is decoded yet), then
// times from the H key's switch to the end of the first frame that paints
// the panel's rows. Rounds alternate A and B in one run; medians with
// min-max are printed, and for A also the time until every cover is shown.
//
// Run: scripts/test-services.sh -- BUILD_DIR/bench/bench_history [ROUNDS]
// Goal: A opens within 100 ms.

#include "BenchEnvironment.h"
#include "BenchFigures.h"
#include "app/AppState.h"
#include "views/mainwindow/MainSplitArea.h"
#include "views/mainwindow/MainView.h"
#include "views/mainwindow/PlaybackHistoryModel.h"
#include "views/mainwindow/PlaybackHistoryPanel.h"

#include <QApplication>
#include <QBuffer>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QListView>
#include <QPainter>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>

class AppStateProbe
{
public:
    static void setHistory(AppState &state, const QList<Track> &tracks) { state.setPlaybackHistory(tracks); }
};

namespace {

constexpr int historyLength = 20;
constexpr int coverSide = 3000;

QElapsedTimer benchClock;

void settle()
{
    for (int i = 0; i < 5; ++i)
        QCoreApplication::processEvents();
}

// A photo-like cover: a gradient with noise, so the JPEG is of a usual size.
QByteArray cover(int seed)
{
    QImage image(coverSide, coverSide, QImage::Format_RGB32);
    QRandomGenerator random(quint32(seed + 1));
    for (int y = 0; y < coverSide; ++y) {
        auto *line = reinterpret_cast<QRgb *>(image.scanLine(y));
        for (int x = 0; x < coverSide; ++x) {
            const int noise = int(random.bounded(48));
            line[x] = qRgb((x * 255 / coverSide + seed * 37 + noise) & 255, (y * 255 / coverSide + noise) & 255,
                           (seed * 71 + noise) & 255);
        }
    }
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPEG", 85);
    return bytes;
}

QList<Track> history(bool withCovers)
{
    QList<Track> tracks;
    for (int i = 0; i < historyLength; ++i) {
        Track track(Track::Fields{
            .url = QUrl::fromLocalFile(QStringLiteral("/bench/History/%1 Track.mp3").arg(i, 2, 10, QChar('0'))),
            .title = QStringLiteral("Track %1").arg(i + 1),
            .artist = QStringLiteral("Blue Harbour"),
            .album = QStringLiteral("Album %1").arg(i + 1),
            .albumArtist = QStringLiteral("Blue Harbour"),
            .duration = 200.0 + i,
            .format = QStringLiteral("MP3")});
        if (withCovers)
            track.artworkData = cover(i);
        tracks << track;
    }
    return tracks;
}

// Notes the end of the first frame that paints the history's rows.
class PaintWatch : public QObject
{
public:
    bool painted = false;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Paint && watched->parent() &&
            watched->parent()->objectName() == QLatin1String("historyList"))
            painted = true;
        return false;
    }
};

QString loadAverage()
{
    QFile file(QStringLiteral("/proc/loadavg"));
    if (!file.open(QIODevice::ReadOnly))
        return QStringLiteral("unknown");
    return QString::fromLatin1(file.readAll()).section(QLatin1Char(' '), 0, 2);
}

struct Opening
{
    double firstFrameMs = 0;
    double allCoversMs = 0;
};

// Builds a main window, then opens the history panel and times it.
Opening open(AppState &state, PaintWatch &watch)
{
    Opening result;
    state.setIsPlaybackQueuePresented(false);
    MainView view(&state);
    view.resize(1100, 700);
    view.show();
    settle();

    watch.painted = false;
    const qint64 start = benchClock.nsecsElapsed();
    state.setIsPlaybackQueuePresented(true);
    QElapsedTimer guard;
    guard.start();
    while (!watch.painted && guard.elapsed() < 10000)
        QCoreApplication::processEvents();
    result.firstFrameMs = (benchClock.nsecsElapsed() - start) / 1e6;

    auto *panel = qobject_cast<PlaybackHistoryPanel *>(view.splitArea()->historyPanel());
    const auto pending = [panel] {
        for (int row = 0; row < panel->model()->rowCount(); ++row) {
            if (panel->model()->index(row).data(PlaybackHistoryModel::ArtworkPendingRole).toBool())
                return true;
        }
        return false;
    };
    while (panel && pending() && guard.elapsed() < 20000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    result.allCoversMs = (benchClock.nsecsElapsed() - start) / 1e6;
    state.setIsPlaybackQueuePresented(false);
    settle();
    return result;
}

} // namespace

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("ORVANTIS_AUDIO_OUTPUT", "null");
    QApplication app(argc, argv);
    const int rounds = argc > 1 ? QString::fromLocal8Bit(argv[1]).toInt() : 7;
    benchClock.start();

    std::printf("making %d covers of %d x %d...\n", historyLength, coverSide, coverSide);
    std::fflush(stdout);
    const QList<Track> covered = history(true);
    const QList<Track> bare = history(false);
    qint64 coverBytes = 0;
    for (const Track &track : covered)
        coverBytes += track.artworkData.size();
    std::printf("covers: %.1f MB of JPEG in all; load average before: %s\n", coverBytes / 1e6,
                qPrintable(loadAverage()));

    QTemporaryDir home;
    SystemAppearance appearance{benchAppearanceBus()};
    AppState state(benchEnvironment(home, appearance));
    settle();
    PaintWatch watch;
    app.installEventFilter(&watch);

    Figures firstA, firstB, coversA;
    for (int round = 0; round < rounds; ++round) {
        AppStateProbe::setHistory(state, covered);
        const Opening a = open(state, watch);
        firstA.add(a.firstFrameMs);
        coversA.add(a.allCoversMs);

        AppStateProbe::setHistory(state, bare);
        firstB.add(open(state, watch).firstFrameMs);
    }

    print("history panel opened (first frame)", firstA, firstB, "ms");
    std::printf("%-34s A %8.3f ms (%.3f-%.3f)\n", "every cover shown", coversA.median(), coversA.min(), coversA.max());
    std::printf("rounds: %d, alternating A B; load average after: %s\n", rounds, qPrintable(loadAverage()));
    return 0;
}
