// The track list with a folder of 10,000 tracks, on the offscreen platform:
//   1. first rows painted after the folder's listing arrives in the state;
//   2. one batch of tag reading (8 tracks) applied to the shown list;
//   3. one scrolling frame of a 700-high list;
//   4. a change of the playing track.
// Each figure is compared with a baseline doing the same work, in rounds that
// alternate A and B in one run; medians with min-max are printed.
//   1 and 3: a plain QListView over a QStringListModel with the stock delegate.
//   2 and 4: the same track list handling the change naively (the whole list
//            replaced / the whole viewport repainted).
//   2b: the model told the replaced rows against comparing every row.
//
// Run: scripts/test-services.sh -- BUILD_DIR/bench/bench_tracklist [ROUNDS]
// Goals: 1 within 100 ms; 2 touches only the changed rows (selection and
// scroll kept); 3 within 8 ms per frame; 4 repaints at most two rows.

#include "BenchEnvironment.h"
#include "BenchFigures.h"
#include "app/AppState.h"
#include "views/tracklist/TrackListModel.h"
#include "views/tracklist/TrackListView.h"
#include "views/tracklist/TrackRowDelegate.h"
#include "views/tracklist/TrackRowsView.h"

#include <QApplication>
#include <QDBusConnection>
#include <QElapsedTimer>
#include <QListView>
#include <QScrollBar>
#include <QStringListModel>
#include <QStyledItemDelegate>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>

class AppStateProbe
{
public:
    static void show(AppState &state, const FolderItem &folder, const QList<Track> &tracks)
    {
        state.setSelectedFolder(folder);
        state.setPlaybackQueue(tracks);
    }
    // A batch of tag reading as the state publishes it: the replaced
    // positions first (when given), then the list.
    static void publishBatch(AppState &state, const QList<Track> &tracks, const QList<qsizetype> &positions)
    {
        if (!positions.isEmpty())
            Q_EMIT state.playbackQueueTracksReplaced(tracks, positions);
        state.setPlaybackQueue(tracks);
    }
};

namespace {

constexpr int trackCount = 10000;
QElapsedTimer benchClock;

// Counts the rows painted and notes when the last one was done.
template<typename Base>
class Counting : public Base
{
public:
    using Base::Base;
    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override
    {
        Base::paint(painter, option, index);
        ++painted;
        lastPaintedNs = benchClock.nsecsElapsed();
    }
    mutable int painted = 0;
    mutable qint64 lastPaintedNs = 0;
};

void settle()
{
    for (int i = 0; i < 5; ++i)
        QCoreApplication::processEvents();
}

// Runs the event loop until a row was painted (or a second passed); the
// time from `start` to the end of that frame's last row, in ms.
template<typename Delegate>
double untilPainted(const Delegate *delegate, qint64 start)
{
    delegate->painted = 0;
    QElapsedTimer guard;
    guard.start();
    while (delegate->painted == 0 && guard.elapsed() < 1000)
        QCoreApplication::processEvents();
    return (delegate->lastPaintedNs - start) / 1e6;
}

QList<Track> placeholders()
{
    QList<Track> tracks;
    tracks.reserve(trackCount);
    for (int i = 0; i < trackCount; ++i) {
        tracks << Track(Track::Fields{
            .url = QUrl::fromLocalFile(QStringLiteral("/bench/Big/%1 Track.mp3").arg(i, 5, 10, QChar('0'))),
            .artist = QString(),
            .album = QStringLiteral("Big"),
            .albumArtist = QString(),
            .format = QStringLiteral("MP3")});
    }
    return tracks;
}

// The list after one batch of tag reading: 8 tracks from `first` on read.
QList<Track> readBatch(QList<Track> tracks, int first, int round)
{
    for (int i = first; i < first + 8; ++i) {
        Track &t = tracks[i];
        t.title = QStringLiteral("Song %1 (%2)").arg(i).arg(round);
        t.artist = QStringLiteral("Blue Harbour");
        t.albumArtist = t.artist;
        t.duration = 200 + round;
        t.bitrate = 320;
    }
    return tracks;
}

} // namespace

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("ORVANTIS_AUDIO_OUTPUT", "null");
    QApplication app(argc, argv);
    const int rounds = argc > 1 ? QString::fromLocal8Bit(argv[1]).toInt() : 9;
    benchClock.start();

    QTemporaryDir home;
    SystemAppearance appearance{benchAppearanceBus()};
    AppState state(benchEnvironment(home, appearance));
    settle();

    // A: the track list, its rows 700 high under the 200-high header.
    TrackListView view(&state);
    view.resize(900, 900);
    view.show();
    auto *rowDelegate = new Counting<TrackRowDelegate>(view.rowsView());
    view.rowsView()->setItemDelegate(rowDelegate);
    TrackRowsView *rows = view.rowsView();

    // B: a plain list of the same size and rows.
    QListView plain;
    QStringListModel plainModel;
    plain.setModel(&plainModel);
    plain.setUniformItemSizes(true);
    plain.setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    auto *plainDelegate = new Counting<QStyledItemDelegate>(&plain);
    plain.setItemDelegate(plainDelegate);
    plain.resize(900, 700);
    plain.show();
    settle();

    const FolderItem folder(QUrl::fromLocalFile(QStringLiteral("/bench/Big")), true);
    const QList<Track> listed = placeholders();
    QStringList titles;
    for (const Track &t : listed)
        titles << t.title;

    // 1. The listing arrives: placeholders become the shown list.
    Figures firstA, firstB;
    for (int round = 0; round < rounds; ++round) {
        AppStateProbe::show(state, folder, {});
        settle();
        qint64 start = benchClock.nsecsElapsed();
        AppStateProbe::show(state, folder, listed);
        firstA.add(untilPainted(rowDelegate, start));

        plainModel.setStringList({});
        settle();
        start = benchClock.nsecsElapsed();
        plainModel.setStringList(titles);
        firstB.add(untilPainted(plainDelegate, start));
    }
    settle();

    // 2. One batch of tag reading for rows on screen, with a selection and
    // the list scrolled to the middle.
    AppStateProbe::show(state, folder, listed);
    settle();
    rows->verticalScrollBar()->setValue(trackCount / 2 * TrackRowDelegate::rowHeight);
    const int top = rows->indexAt(QPoint(10, 5)).row();
    state.setSelectedTrackIDs({listed.at(top + 3).id(), listed.at(top + 9).id()});
    settle();
    const int scrolled = rows->verticalScrollBar()->value();
    Figures batchA, batchB, batchRowsA, batchRowsB;
    bool kept = true;
    int notified = 0;
    QObject::connect(view.model(), &QAbstractItemModel::dataChanged,
                     [&](const QModelIndex &a, const QModelIndex &b) { notified += b.row() - a.row() + 1; });
    QObject::connect(view.model(), &QAbstractItemModel::rowsInserted,
                     [&](const QModelIndex &, int first, int last) { notified += last - first + 1; });
    for (int round = 0; round < rounds; ++round) {
        const QList<Track> batch = readBatch(listed, top + 2, round);
        notified = 0;
        qint64 start = benchClock.nsecsElapsed();
        AppStateProbe::show(state, folder, batch);
        batchA.add(untilPainted(rowDelegate, start));
        batchRowsA.add(notified);
        kept = kept && rows->verticalScrollBar()->value() == scrolled &&
               rows->selectionModel()->selectedIndexes().size() == 2;

        // Naively: the whole list replaced (what a reset costs), on the same view.
        const QList<Track> other = readBatch(listed, top + 2, round + 1000);
        notified = 0;
        start = benchClock.nsecsElapsed();
        view.model()->setTracks({});
        view.model()->setTracks(other);
        batchB.add(untilPainted(rowDelegate, start));
        batchRowsB.add(notified);
        // Back to the shown state for the next round.
        view.model()->setTracks(state.playbackQueue());
        rows->verticalScrollBar()->setValue(scrolled);
        state.setSelectedTrackIDs({});
        state.setSelectedTrackIDs({listed.at(top + 3).id(), listed.at(top + 9).id()});
        settle();
    }

    // 2b. The model's own work for one batch, nothing painted: told the
    // replaced positions, or comparing every row.
    Figures modelA, modelB;
    {
        QList<qsizetype> positions;
        for (int i = top + 2; i < top + 10; ++i)
            positions << i;
        constexpr int batches = 50;
        for (int round = 0; round < rounds; ++round) {
            for (const bool told : {true, false}) {
                qint64 spent = 0;
                for (int b = 0; b < batches; ++b) {
                    const QList<Track> batch = readBatch(listed, top + 2, round * 2 * batches + b * 2 + int(told));
                    const qint64 start = benchClock.nsecsElapsed();
                    AppStateProbe::publishBatch(state, batch, told ? positions : QList<qsizetype>{});
                    spent += benchClock.nsecsElapsed() - start;
                }
                (told ? modelA : modelB).add(double(spent) / batches / 1e6);
                settle();
            }
        }
    }

    // 3. Scrolling: frames of 30 px each, down the middle of the list.
    plainModel.setStringList(titles);
    settle();
    Figures frameA, frameB, frameRowsA, frameRowsB;
    constexpr int frames = 60;
    constexpr int step = 30;
    for (int round = 0; round < rounds; ++round) {
        const auto scrollFrames = [&](QAbstractItemView *list, auto *delegate, Figures &time, Figures &painted) {
            list->verticalScrollBar()->setValue(2000 * TrackRowDelegate::rowHeight);
            settle();
            for (int f = 0; f < frames; ++f) {
                const qint64 start = benchClock.nsecsElapsed();
                list->verticalScrollBar()->setValue(list->verticalScrollBar()->value() + step);
                time.add(untilPainted(delegate, start));
                painted.add(delegate->painted);
            }
        };
        scrollFrames(rows, rowDelegate, frameA, frameRowsA);
        scrollFrames(&plain, plainDelegate, frameB, frameRowsB);
    }

    // 4. The playing track moves to the next row on screen.
    Figures playA, playB, playRowsA, playRowsB;
    rows->verticalScrollBar()->setValue(3000 * TrackRowDelegate::rowHeight);
    settle();
    const int first = rows->indexAt(QPoint(10, 5)).row();
    const QString a = listed.at(first + 2).id();
    const QString b = listed.at(first + 7).id();
    view.model()->setPlayingTrackID(b);
    settle();
    for (int round = 0; round < rounds; ++round) {
        // From b to a: the two rows repainted.
        qint64 start = benchClock.nsecsElapsed();
        view.model()->setPlayingTrackID(a);
        playA.add(untilPainted(rowDelegate, start));
        playRowsA.add(rowDelegate->painted);

        // Naively: back from a to b, the whole viewport repainted.
        start = benchClock.nsecsElapsed();
        view.model()->setPlayingTrackID(b);
        rows->viewport()->update();
        playB.add(untilPainted(rowDelegate, start));
        playRowsB.add(rowDelegate->painted);
    }

    std::printf("tracks %d, rounds %d (A B alternating); medians (min-max)\n", trackCount, rounds);
    print("1. first rows painted after listing", firstA, firstB, "ms");
    print("2. tag batch applied and painted", batchA, batchB, "ms");
    print("   rows notified", batchRowsA, batchRowsB, "  ");
    std::printf("   selection and scroll kept by A: %s\n", kept ? "yes" : "NO");
    std::printf("2b. the model's work per batch: A told the replaced rows, B comparing every row\n");
    print("   batch published, not painted", modelA, modelB, "ms");
    print("3. scrolling frame (30 px)", frameA, frameB, "ms");
    print("   rows painted per frame", frameRowsA, frameRowsB, "  ");
    print("4. playing track change", playA, playB, "ms");
    print("   rows painted", playRowsA, playRowsB, "  ");
    return kept ? 0 : 1;
}
