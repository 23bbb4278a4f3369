// Play order on a real AppState whose engine plays generated files on the
// silent output: next and previous through shuffle and repeat, the track
// handed over for gapless joins, the history, the shuffle order, the media keys.

#include "AppStateTestSupport.h"
#include "Fixtures.h"

#include "app/Settings.h"
#include "audio/engine/AudioEngineManager.h"
#include "platform/sound/NullOutput.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QFileInfo>
#include <QSignalSpy>
#include <QtTest>

#include <algorithm>

using Order = QList<qint64>;

namespace {

// Sorts a copy and expects entry i to equal i, so gaps, duplicates and values out of range all
// fail. For size 3, {2, 0, 1} sorts to 0, 1, 2 and passes, while {0, 0, 2} fails at i = 1. The
// size is compared first because the loop reads sorted.at(i) up to size.
bool isPermutation(const Order &order, qsizetype size)
{
    if (order.size() != size)
        return false;
    Order sorted = order;
    std::sort(sorted.begin(), sorted.end());
    for (qsizetype i = 0; i < size; ++i) {
        if (sorted.at(i) != i)
            return false;
    }
    return true;
}

// Builds a track from a path and a format alone, without reading a file. It serves where the file
// need not exist (history entries, shuffle queues, a missing file) or where the tags must differ
// from the listed track's.
Track syntheticTrack(const QString &path)
{
    return Track(Track::Fields{.url = QUrl::fromLocalFile(path), .format = QStringLiteral("flac")});
}

} // namespace

// Drives the player through its public calls and sets up states that are hard to reach by playing,
// such as a given shuffle order, through the probe. Most tests first bring the engine to a known
// track with startAt() and then act. Because the engine works on later turns of the event loop,
// each action is followed by settle(), playUntil() or a QTRY macro before anything is compared.
class PlayOrderTest : public QObject
{
    Q_OBJECT

    std::unique_ptr<AppStateFixture> f;
    // Filled again by init() for every test. The size, start and index columns of the data tables
    // count into this list, so its order (01, 02, 03) must hold.
    QList<Track> tracks; // A/01, A/02, A/03 as listed

    AudioEngineManager &engine() { return *f->state().audioEngine(); }

    // Plays tracks[start] out of a shown list of the first `size` tracks.
    void startAt(qsizetype size, qsizetype start, RepeatMode repeat = RepeatMode::off)
    {
        AppState &state = f->state();
        // The mode is set before play() because the track queued behind the new one depends on it.
        // Changing the mode later leaves an already queued track in place, as
        // changesWhilePlayingKeepTheQueuedTrack shows.
        state.setRepeatMode(repeat);
        // The queue is cut from the front, so an index into tracks is also an index into the
        // queue. start must be below size, or the track would not be in the shown list and play()
        // would choose another queue.
        f->probe().setPlaybackQueue(tracks.mid(0, size));
        state.play(tracks.at(start));
        QVERIFY(f->settle());
        QCOMPARE(state.currentIndex(), start);
        QCOMPARE(fileName(engine().currentTrack()), fileName(tracks.at(start)));
    }

private Q_SLOTS:
    // Qt Test runs this before every test function and every data row, so no row sees the shuffle
    // order, history or settings left by another.
    void init()
    {
        f = std::make_unique<AppStateFixture>();
        QVERIFY(f->isValid());
        QVERIFY(f->makeTracks({QStringLiteral("A/01.flac"), QStringLiteral("A/02.flac"), QStringLiteral("A/03.flac")}));
        tracks = f->listedTracks(QStringLiteral("A"));
        QCOMPARE(tracks.size(), 3);
    }
    // Destroys the old fixture before the next init(). Without it, the assignment there would
    // build the new fixture while the old one was still alive.
    void cleanup() { f.reset(); }

    void nextAndPrevious_data()
    {
        QTest::addColumn<bool>("next");
        QTest::addColumn<bool>("shuffle");
        QTest::addColumn<RepeatMode>("repeat");
        QTest::addColumn<int>("size");
        QTest::addColumn<int>("start");
        QTest::addColumn<Order>("order");
        QTest::addColumn<qint64>("position");
        QTest::addColumn<int>("expectedIndex"); // -1: the first entry of a freshly drawn order
        QTest::addColumn<qint64>("expectedPosition");
        QTest::addColumn<bool>("plays"); // else stopped in place on the start track

        const Order none;
        // The position is the slot of the entry to play next, so the current track sits one slot
        // before it. With this order, position 1 means that track 2 is playing and track 0
        // follows; position 3 means the pass is used up.
        const Order order{2, 0, 1};
        using R = RepeatMode;
        // name                                   next   shuf   repeat         n  start order  pos  index pos  plays
        QTest::newRow("next, middle") << true << false << R(R::off) << 3 << 0 << none << 0ll << 1 << 0ll << true;
        QTest::newRow("next, last, off stops")
            << true << false << R(R::off) << 3 << 2 << none << 0ll << 2 << 0ll << false;
        QTest::newRow("next, last, all wraps")
            << true << false << R(R::all) << 3 << 2 << none << 0ll << 0 << 0ll << true;
        // This test sets no root folders, so the queue has no source folder to continue from, and
        // the mode ends the queue just as repeat off does.
        QTest::newRow("next, last, nextFolder without source stops")
            << true << false << R(R::nextFolder) << 3 << 2 << none << 0ll << 2 << 0ll << false;
        QTest::newRow("previous, middle") << false << false << R(R::off) << 3 << 1 << none << 0ll << 0 << 0ll << true;
        QTest::newRow("previous, first, off replays")
            << false << false << R(R::off) << 3 << 0 << none << 0ll << 0 << 0ll << true;
        QTest::newRow("previous, first, all wraps")
            << false << false << R(R::all) << 3 << 0 << none << 0ll << 2 << 0ll << true;
        // Going back does not enter an earlier folder: only repeat all wraps to the end of the
        // queue.
        QTest::newRow("previous, first, nextFolder replays")
            << false << false << R(R::nextFolder) << 3 << 0 << none << 0ll << 0 << 0ll << true;
        // A single track needs no shuffle order. Next follows the repeat mode as it would without
        // shuffle, even though the order is empty.
        QTest::newRow("one track shuffled, next, all replays")
            << true << true << R(R::all) << 1 << 0 << none << 0ll << 0 << 0ll << true;
        QTest::newRow("one track shuffled, next, off stops")
            << true << true << R(R::off) << 1 << 0 << none << 0ll << 0 << 0ll << false;
        // Slot 1 of {2, 0, 1} holds 0, so track 0 plays and the position moves on to 2.
        QTest::newRow("shuffle, next in the pass")
            << true << true << R(R::off) << 3 << 2 << order << 1ll << 0 << 2ll << true;
        QTest::newRow("shuffle, next, pass used up, off stops")
            << true << true << R(R::off) << 3 << 1 << order << 3ll << 1 << 3ll << false;
        // Position 3 is past the last slot. Repeat all draws a new order and plays its first
        // entry, which leaves the position at 1, since that entry now counts as played.
        QTest::newRow("shuffle, next, pass used up, all draws anew")
            << true << true << R(R::all) << 3 << 1 << order << 3ll << -1 << 1ll << true;
        // An empty order counts as a used-up pass: with repeat off, next stops and leaves the
        // position at 0 instead of drawing an order.
        QTest::newRow("shuffle, next, empty order, off stops")
            << true << true << R(R::off) << 3 << 1 << none << 0ll << 1 << 0ll << false;
        // At position 3 the current track is slot 2, track 1. Going back plays slot 1, track 0,
        // and the position becomes 2, again one past the current slot.
        QTest::newRow("shuffle, previous in the pass")
            << false << true << R(R::off) << 3 << 1 << order << 3ll << 0 << 2ll << true;
        // Position 1 means slot 0 is playing and nothing precedes it in the pass. Track 2 starts
        // again and the position stays at 1, although repeat all would wrap without shuffle.
        QTest::newRow("shuffle, previous at the pass start replays, never wraps")
            << false << true << R(R::all) << 3 << 2 << order << 1ll << 2 << 1ll << true;
    }
    void nextAndPrevious()
    {
        QFETCH(bool, next);
        QFETCH(bool, shuffle);
        QFETCH(RepeatMode, repeat);
        QFETCH(int, size);
        QFETCH(int, start);
        QFETCH(Order, order);
        QFETCH(qint64, position);
        QFETCH(int, expectedIndex);
        QFETCH(qint64, expectedPosition);
        QFETCH(bool, plays);

        startAt(size, start, repeat);
        AppState &state = f->state();
        // Shuffle is switched on only after the start. Had it been on before, play() would have
        // drawn an order of its own; here the row's order and position are the ones in force.
        f->probe().setIsShuffleEnabled(shuffle);
        f->probe().setShuffleOrder(order, position);

        next ? state.playNext() : state.playPrevious();
        QVERIFY(f->settle());

        const Order after = f->probe().shuffleOrder();
        // The new order is random, so the row cannot name the track. Its first entry is taken as
        // the expected index, and the checks below then serve these rows too.
        if (expectedIndex < 0) {
            QVERIFY(isPermutation(after, size));
            expectedIndex = int(after.constFirst());
        }
        QCOMPARE(state.currentIndex(), qint64(expectedIndex));
        // The position has meaning only while a shuffle order is in use, so the expected position
        // of the other rows is not read.
        if (shuffle && size > 1)
            QCOMPARE(f->probe().shufflePosition(), expectedPosition);
        if (plays) {
            QCOMPARE(fileName(engine().currentTrack()), fileName(tracks.at(expectedIndex)));
            QVERIFY(engine().isPlaying());
        } else {
            // Stopped in place: the track stays loaded at position 0.
            QCOMPARE(fileName(engine().currentTrack()), fileName(tracks.at(start)));
            QVERIFY(!engine().isPlaying());
            QCOMPARE(engine().currentTime(), 0.0);
            // Stopping must not empty or shorten the queue, so that playback can be taken up again
            // from the same place.
            QCOMPARE(state.playingQueue().size(), qsizetype(size));
        }
    }

    // Goes through the three places play() looks, in order: the shown list, then the playing
    // queue, then a new queue of just that track. Each step empties or trims the earlier places so
    // that the next one is reached.
    void playChoosesTheQueue()
    {
        AppState &state = f->state();
        // In the shown list: the shown list becomes the playing queue.
        f->probe().setPlaybackQueue(tracks);
        state.play(tracks.at(1));
        QVERIFY(f->settle());
        QCOMPARE(fileNames(state.playingQueue()), fileNames(tracks));
        QCOMPARE(state.currentIndex(), 1);

        // Only in the playing queue: its place is used and the given copy replaces it.
        f->probe().setPlaybackQueue({});
        // Only the title differs from the queued entry. The track is still found at index 2, so
        // the title takes no part in the match, and the edited title then shows up in the queue.
        Track edited = tracks.at(2);
        edited.title = QStringLiteral("Edited");
        state.play(edited);
        QVERIFY(f->settle());
        QCOMPARE(state.currentIndex(), 2);
        QCOMPARE(state.playingQueue().at(2).title, QStringLiteral("Edited"));
        QCOMPARE(state.playingQueue().size(), 3);

        // In neither: it plays alone.
        f->probe().setPlayingQueue(tracks.mid(0, 2));
        // The shown list is still empty from the step before and the playing queue now holds only
        // 01 and 02, so 03 is in neither.
        state.play(tracks.at(2));
        QVERIFY(f->settle());
        QCOMPARE(fileNames(state.playingQueue()), fileNames(tracks.mid(2, 1)));
        QCOMPARE(state.currentIndex(), 0);

        // With shuffle on, the order starts at the chosen track.
        state.toggleShuffle();
        // The shown list is filled again so that an order over three tracks is drawn. Track 1 is
        // pinned to slot 0 and counts as played, hence the position of 1.
        f->probe().setPlaybackQueue(tracks);
        state.play(tracks.at(1));
        QVERIFY(f->settle());
        QCOMPARE(f->probe().shuffleOrder().constFirst(), 1);
        QCOMPARE(f->probe().shufflePosition(), 1);
        QVERIFY(isPermutation(f->probe().shuffleOrder(), 3));
    }

    void missingFileOnlyShowsAMessage()
    {
        startAt(3, 0);
        AppState &state = f->state();
        // The path lies in an existing folder but names no file. The track has no title either,
        // and the message expected below names the file instead.
        const Track missing = syntheticTrack(f->libraryPath(QStringLiteral("A/gone.flac")));
        state.play(missing);
        QVERIFY(f->settle());
        // Told once the search for its moved folder, on a worker, found none.
        QTRY_COMPARE(state.playbackErrorMessage(), QStringLiteral("File not found: gone.flac"));
        // The queue already moved; the engine and the history did not.
        QCOMPARE(fileNames(state.playingQueue()), QStringList{fileName(missing)});
        QCOMPARE(fileName(engine().currentTrack()), fileName(tracks.at(0)));
        QVERIFY(engine().isPlaying());
        QVERIFY(state.playbackHistory().isEmpty());
    }

    void fileOutOfReachIsNotMissing()
    {
        // In a folder that cannot be entered the file is there, but cannot
        // be read: the message says so.
        startAt(3, 0);
        // The track already playing stays the reference here: the failed attempt may change the
        // message, but not what the engine plays.
        AppState &state = f->state();
        const QString folder = f->libraryPath(QStringLiteral("Locked"));
        QVERIFY(QDir().mkpath(folder));
        QVERIFY(QFile::copy(f->libraryPath(QStringLiteral("A/02.flac")), folder + QStringLiteral("/song.flac")));
        // With no permission bits left, the folder cannot be entered, so song.flac cannot be
        // opened even though its own permissions are untouched.
        QVERIFY(QFile::setPermissions(folder, QFileDevice::Permissions()));
        const Track locked(Track::Fields{.url = QUrl::fromLocalFile(folder + QStringLiteral("/song.flac")),
                                         .title = QStringLiteral("Locked Song"),
                                         .format = QStringLiteral("flac")});
        {
            Fixtures::ActingAsNobody nobody;
            if (!nobody.bound())
                QSKIP("permissions cannot be taken away here");
            // play() and settle() both run while the guard lives, so that the attempt to open the
            // file meets the locked folder. The guard is gone before the permissions are given
            // back.
            state.play(locked);
            f->settle();
        }
        // The execute bit on a folder is the right to enter it. Without it the song could be
        // neither reached nor removed again.
        QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        QTRY_VERIFY(state.playbackErrorMessage().has_value());
        const QString message = *state.playbackErrorMessage();
        QVERIFY2(message.startsWith(QStringLiteral("Could not play \"Locked Song\": ")), qPrintable(message));
        // The wording of the system's error may vary in case, so the match ignores it. The second
        // half makes sure a locked file is not reported as a missing one.
        QVERIFY2(message.contains(QStringLiteral("permission denied"), Qt::CaseInsensitive) &&
                     !message.contains(QStringLiteral("not found")),
                 qPrintable(message));
        // What played goes on.
        QCOMPARE(fileName(engine().currentTrack()), fileName(tracks.at(0)));
    }

    // A track that cannot be played passes on to the next one of the queue
    // (the one before, going back) until one plays or the queue ends; the
    // message names the track asked for, never the one that was playing.
    void failedLoadPassesOnThroughTheQueue_data()
    {
        // Each digit is an index into B's list, so "01" makes B/01.flac and B/02.flac unplayable
        // and leaves B/03.flac.
        QTest::addColumn<QString>("unplayable"); // B's entries that are not audio
        QTest::addColumn<int>("start");
        QTest::addColumn<bool>("back");
        QTest::addColumn<int>("plays"); // B's entry that plays; -1: A/01 plays on

        QTest::newRow("next one plays") << QStringLiteral("0") << 0 << false << 1;
        QTest::newRow("two fail, the third plays") << QStringLiteral("01") << 0 << false << 2;
        QTest::newRow("the queue ends") << QStringLiteral("012") << 0 << false << -1;
        // The failing track is the last one and repeat is off, so there is nothing to pass on to.
        // The queue does not wrap to its playable first entries.
        QTest::newRow("the last one fails") << QStringLiteral("2") << 2 << false << -1;
        // B/03 is played first, then previous asks for B/02, which fails. The search goes on in
        // the same direction and reaches B/01, not back to B/03.
        QTest::newRow("going back") << QStringLiteral("1") << 2 << true << 0;
    }
    void failedLoadPassesOnThroughTheQueue()
    {
        QFETCH(QString, unplayable);
        QFETCH(int, start);
        QFETCH(bool, back);
        QFETCH(int, plays);
        AppState &state = f->state();
        QVERIFY(f->makeTracks({QStringLiteral("B/01.flac"), QStringLiteral("B/02.flac"), QStringLiteral("B/03.flac")}));
        for (const QChar c : unplayable) {
            // File names count from 01 and indices from 0, so digit 1 overwrites B/02.flac. The
            // file still exists, which makes the failure one of content and not of a missing file.
            QFile junk(f->libraryPath(QStringLiteral("B/0%1.flac").arg(c.digitValue() + 1)));
            QVERIFY(junk.open(QIODevice::WriteOnly | QIODevice::Truncate));
            junk.write(QByteArray(4096, 'x'));
        }
        // Listed after the files are overwritten. The unplayable ones keep their places in the
        // list, so the digits of the row still match the indices of b.
        const QList<Track> b = f->listedTracks(QStringLiteral("B"));
        // Gives the engine a playing track from another folder, which has to go on when nothing in
        // B can be played.
        startAt(3, 0);
        // The track that plays was renamed away meanwhile: its open file plays on.
        QVERIFY(QFile::rename(f->libraryPath(QStringLiteral("A/01.flac")), f->libraryPath(QStringLiteral("A/x.tmp"))));
        f->probe().setPlaybackQueue(b);
        state.play(b.at(start));
        if (back) {
            QVERIFY(f->settle());
            state.playPrevious();
        }
        // The track the message must name: for going back it is the one before start, because
        // start itself played without trouble.
        const qsizetype asked = back ? start - 1 : start;
        QTRY_VERIFY(state.playbackErrorMessage().has_value());
        for (int i = 0; i < 20; ++i) { // every pass-on happens on a later turn
            QVERIFY(f->settle());
            QTest::qWait(10);
        }
        // Read only after the waiting loop, so that later failures have had their chance to
        // replace it. In the "01" row it must still name B/01 after B/02 has failed too.
        const QString message = *state.playbackErrorMessage();
        QVERIFY2(message.startsWith(QStringLiteral("Could not play \"%1\": ").arg(b.at(asked).title)),
                 qPrintable(message));
        // When nothing in B plays, the old track is still the engine's, yet the playing queue is
        // B's all the same, as the last check shows.
        if (plays < 0) {
            QCOMPARE(fileName(engine().currentTrack()), fileName(tracks.at(0)));
        } else {
            QCOMPARE(fileName(engine().currentTrack()), fileName(b.at(plays)));
            QCOMPARE(state.currentIndex(), plays);
            // What follows is queued behind it, not behind the old track.
            const bool followerPlays = plays + 1 < b.size() && !unplayable.contains(QString::number(plays + 1));
            // With "0", B/02 plays and B/03 is queued. With "01", B/03 plays and nothing follows.
            // Going back, B/01 plays but B/02 is unplayable, so nothing is queued.
            QCOMPARE(fileName(engine().queuedNextTrack()),
                     followerPlays ? fileName(b.at(plays + 1)) : QStringLiteral("(none)"));
        }
        QVERIFY(engine().isPlaying());
        QCOMPARE(fileNames(state.playingQueue()), fileNames(b));
    }

    // The history holds the tracks left behind, newest first. A track enters it when the next one
    // starts, so the very first play adds nothing.
    void historyKeepsThirtyWithoutRepeatingTheHead()
    {
        AppState &state = f->state();
        f->probe().setPlaybackQueue(tracks);
        const Track &a = tracks.at(0);
        const Track &b = tracks.at(1);
        state.play(a);
        QVERIFY(f->settle());
        QVERIFY(state.playbackHistory().isEmpty());
        state.play(b);
        QVERIFY(f->settle());
        state.play(a);
        QVERIFY(f->settle());
        QCOMPARE(fileNames(state.playbackHistory()), fileNames({b, a}));
        state.play(a);
        QVERIFY(f->settle());
        // Starting a again leaves a, which differs from the head b and is added. The next play
        // finds a already at the head and adds nothing. Only the head is compared, so a may occur
        // again further down.
        QCOMPARE(fileNames(state.playbackHistory()), fileNames({a, b, a}));
        state.play(a);
        QVERIFY(f->settle());
        QCOMPARE(fileNames(state.playbackHistory()), fileNames({a, b, a}));
        f->probe().addToPlaybackHistory(std::nullopt);
        QCOMPARE(state.playbackHistory().size(), 3);

        // Three entries are already there, so 33 would result without the limit. The three oldest
        // fall off the end, which leaves h/29 to h/0.
        for (int i = 0; i < 30; ++i)
            f->probe().addToPlaybackHistory(syntheticTrack(QStringLiteral("/music/h/%1.flac").arg(i)));
        QCOMPARE(state.playbackHistory().size(), 30);
        QCOMPARE(fileName(state.playbackHistory().constFirst()), QStringLiteral("h/29.flac"));
        QCOMPARE(fileName(state.playbackHistory().constLast()), QStringLiteral("h/0.flac"));
    }

    void shuffleOrderIsAPinnedPermutation()
    {
        AppStateProbe probe = f->probe();
        probe.setPlayingQueue({});
        // Even with a pin given, an empty queue yields an empty order and position 0, since there
        // is no entry to pin.
        probe.rebuildShuffleOrder(0);
        QCOMPARE(probe.shuffleOrder(), Order());
        QCOMPARE(probe.shufflePosition(), 0);

        QSet<Order> drawn;
        for (int size = 1; size <= 9; ++size) {
            QList<Track> queue;
            for (int i = 0; i < size; ++i)
                queue << syntheticTrack(QStringLiteral("/music/s/%1.flac").arg(i));
            probe.setPlayingQueue(queue);
            for (int round = 0; round < 20; ++round) {
                // Twenty rounds for at most nine tracks let the pin visit every index at least
                // twice.
                const qint64 pin = round % size;
                probe.rebuildShuffleOrder(pin);
                QVERIFY(isPermutation(probe.shuffleOrder(), size));
                QCOMPARE(probe.shuffleOrder().constFirst(), pin);
                QCOMPARE(probe.shufflePosition(), 1);
                // Without a pin nothing has been played yet, so the position starts at 0. With
                // one, slot 0 is the current track and the position starts at 1.
                probe.rebuildShuffleOrder(std::nullopt);
                QVERIFY(isPermutation(probe.shuffleOrder(), size));
                QCOMPARE(probe.shufflePosition(), 0);
                // Only the unpinned orders of five tracks are collected: 20 draws out of 120
                // possible orders. That all of them agree by chance is practically impossible, so
                // more than one distinct order is a stable check.
                if (size == 5)
                    drawn.insert(probe.shuffleOrder());
            }
        }
        // The orders are drawn at random.
        QVERIFY(drawn.size() > 1);
    }

    void gaplessNextTrack_data()
    {
        QTest::addColumn<bool>("shuffle");
        QTest::addColumn<RepeatMode>("repeat");
        QTest::addColumn<int>("size");
        QTest::addColumn<int>("index");
        QTest::addColumn<Order>("order");
        QTest::addColumn<qint64>("position");
        QTest::addColumn<bool>("prepared"); // the next folder B is read ahead
        QTest::addColumn<QString>("expected");

        const Order none;
        const Order order{2, 0, 1};
        using R = RepeatMode;
        QTest::newRow("sequential, middle") << false << R(R::off) << 3 << 1 << none << 0ll << false << "A/03.flac";
        QTest::newRow("sequential, last, off") << false << R(R::off) << 3 << 2 << none << 0ll << false << "(none)";
        QTest::newRow("sequential, last, all") << false << R(R::all) << 3 << 2 << none << 0ll << false << "A/01.flac";
        QTest::newRow("sequential, last, nextFolder, not ready")
            << false << R(R::nextFolder) << 3 << 2 << none << 0ll << false << "(none)";
        // Once the queue has no next track, the first track of the folder read ahead takes its
        // place. The row above shows that without it nothing is offered.
        QTest::newRow("sequential, last, nextFolder, prepared")
            << false << R(R::nextFolder) << 3 << 2 << none << 0ll << true << "B/01.flac";
        QTest::newRow("prepared folder ignored in repeat all")
            << false << R(R::all) << 3 << 2 << none << 0ll << true << "A/01.flac";
        QTest::newRow("one track, all") << false << R(R::all) << 1 << 0 << none << 0ll << false << "A/01.flac";
        QTest::newRow("one track shuffled, off") << true << R(R::off) << 1 << 0 << none << 0ll << false << "(none)";
        // Track 2 is at slot 0 and the position is 1, so slot 1, track 0, comes next, which is
        // A/01.flac.
        QTest::newRow("shuffle, in the pass") << true << R(R::off) << 3 << 2 << order << 1ll << false << "A/01.flac";
        QTest::newRow("shuffle, used up, off") << true << R(R::off) << 3 << 1 << order << 3ll << false << "(none)";
        // Under shuffle the folder's turn comes when the pass is used up (position 3 of 3),
        // whatever index is playing; here it is index 1.
        QTest::newRow("shuffle, used up, nextFolder, prepared")
            << true << R(R::nextFolder) << 3 << 1 << order << 3ll << true << "B/01.flac";
    }
    void gaplessNextTrack()
    {
        QFETCH(bool, shuffle);
        QFETCH(RepeatMode, repeat);
        QFETCH(int, size);
        QFETCH(int, index);
        QFETCH(Order, order);
        QFETCH(qint64, position);
        QFETCH(bool, prepared);
        QFETCH(QString, expected);

        QVERIFY(f->makeTracks({QStringLiteral("B/01.flac")}));
        startAt(size, index, repeat);
        AppStateProbe probe = f->probe();
        probe.setIsShuffleEnabled(shuffle);
        probe.setShuffleOrder(order, position);
        // Puts a finished read-ahead in place by hand: the path of the folder played from, the
        // folder that follows and its listing. The row thus does not depend on a scan or its
        // timing.
        if (prepared)
            probe.setPrepared(PreparedFolderTransition{f->libraryPath(QStringLiteral("A")),
                                                       f->folder(QStringLiteral("B")),
                                                       DirectorySnapshot{{}, f->listedTracks(QStringLiteral("B"))}});

        QCOMPARE(fileName(probe.gaplessNextTrack()), expected);
        // Asking moves nothing.
        QCOMPARE(f->state().currentIndex(), qint64(index));
        if (!order.isEmpty())
            QCOMPARE(probe.shufflePosition(), position);
    }

    // Here asking for the next track does change state: where no usable order exists, it draws
    // one, pins the current track at slot 0 and answers with slot 1. The current index is not
    // touched.
    void gaplessNextTrackDrawsOrdersPinnedAtTheCurrentTrack()
    {
        startAt(3, 1, RepeatMode::all);
        AppStateProbe probe = f->probe();
        // Shuffle restored at start-up: no order yet.
        probe.setIsShuffleEnabled(true);
        probe.setShuffleOrder({}, 0);
        const std::optional<Track> first = probe.gaplessNextTrack();
        Order order = probe.shuffleOrder();
        QVERIFY(isPermutation(order, 3));
        QCOMPARE(order.constFirst(), 1);
        QCOMPARE(probe.shufflePosition(), 1);
        QCOMPARE(fileName(first), fileName(tracks.at(order.at(1))));

        // A used-up pass with repeat all is drawn again, pinned, once.
        probe.setShuffleOrder({0, 2, 1}, 3);
        // Position 3 has used up {0, 2, 1}. The new order begins with the current track 1, so slot
        // 1 is certain to be a different track and the join does not repeat what is playing.
        const std::optional<Track> next = probe.gaplessNextTrack();
        order = probe.shuffleOrder();
        QCOMPARE(order.constFirst(), 1);
        QCOMPARE(probe.shufflePosition(), 1);
        QVERIFY(fileName(next) != fileName(tracks.at(1)));
        // Position 1 of the new order is not used up, so asking again must neither draw nor answer
        // differently. Otherwise the track queued in the engine and the order could drift apart.
        QCOMPARE(fileName(probe.gaplessNextTrack()), fileName(next));
        QCOMPARE(probe.shuffleOrder(), order);
    }

    void gaplessNextTrackNeedsALoadedTrack()
    {
        AppStateProbe probe = f->probe();
        probe.setPlayingQueue(tracks);
        // Repeat all would offer a track at any place in the queue, so the empty answer can only
        // come from nothing having been loaded.
        f->state().setRepeatMode(RepeatMode::all);
        QCOMPARE(fileName(probe.gaplessNextTrack()), QStringLiteral("(none)"));
    }

    void gaplessTransitionMovesThePosition_data()
    {
        QTest::addColumn<bool>("shuffle");
        QTest::addColumn<int>("index");
        QTest::addColumn<Order>("order");
        QTest::addColumn<qint64>("position");
        QTest::addColumn<QString>("arrived");
        QTest::addColumn<int>("expectedIndex");
        QTest::addColumn<qint64>("expectedPosition");

        const Order order{2, 0, 1};
        QTest::newRow("sequential") << false << 0 << Order() << 0ll << "A/02.flac" << 1 << 0ll;
        // Slot 1 of the order is track 0, which is the track that arrived, so the pass moves on
        // from position 1 to 2.
        QTest::newRow("shuffle, the entry at the position") << true << 2 << order << 1ll << "A/01.flac" << 0 << 2ll;
        // Track 1 arrives although slot 1 names track 0. The index follows the track, but the
        // position stays, because the expected entry has not been played.
        QTest::newRow("shuffle, another track of the queue") << true << 2 << order << 1ll << "A/02.flac" << 1 << 1ll;
        // A track found nowhere in the queue leaves the index at 1, while the track just left
        // still goes into the history.
        QTest::newRow("a track outside the queue") << false << 1 << Order() << 0ll << "elsewhere.flac" << 1 << 0ll;
    }
    void gaplessTransitionMovesThePosition()
    {
        QFETCH(bool, shuffle);
        QFETCH(int, index);
        QFETCH(Order, order);
        QFETCH(qint64, position);
        QFETCH(QString, arrived);
        QFETCH(int, expectedIndex);
        QFETCH(qint64, expectedPosition);

        startAt(3, index);
        AppStateProbe probe = f->probe();
        probe.setIsShuffleEnabled(shuffle);
        probe.setShuffleOrder(order, position);
        const Track left = tracks.at(index);
        const QString path = arrived.startsWith(QLatin1String("A/")) ? f->libraryPath(arrived)
                                                                     : f->libraryPath(QStringLiteral("X/") + arrived);
        // The engine's copy of a file compares by path, not by its tags.
        Track track = syntheticTrack(path);
        track.title = QStringLiteral("Engine's copy");
        const qsizetype historyBefore = f->state().playbackHistory().size();

        // The handler is called directly, without the engine having changed tracks, so only the
        // bookkeeping of index, position and history is tested.
        probe.handleGaplessTransition(track);

        QCOMPARE(f->state().currentIndex(), qint64(expectedIndex));
        QCOMPARE(probe.shufflePosition(), expectedPosition);
        QCOMPARE(f->state().playbackHistory().size(), historyBefore + 1);
        QCOMPARE(fileName(f->state().playbackHistory().constFirst()), fileName(left));
    }

    void aQueuePlaysThroughGaplesslyAndStopsInPlace()
    {
        startAt(3, 0);
        AppState &state = f->state();
        QVERIFY(f->playUntil([&] { return state.currentIndex() == 2; }));
        QCOMPARE(fileName(engine().currentTrack()), QStringLiteral("A/03.flac"));
        // Newest first: 02 was left last. The current track 03 is not in the list until it has
        // ended too, which is checked at the end of the test.
        QCOMPARE(fileNames(state.playbackHistory()), (QStringList{"A/02.flac", "A/01.flac"}));
        // The stored path follows each gapless arrival and not only calls to play(). It is the
        // same key that names the track to restore in playRightAfterLaunchPlaysTheRestoredTrack.
        QCOMPARE(f->settingsValue(QStringLiteral("PlayerLastTrackPath")).toString(),
                 f->libraryPath(QStringLiteral("A/03.flac")));

        // Repeat off: the end stops on the last track, at 0, still loaded.
        QVERIFY(f->playUntil([&] { return !engine().isPlaying(); }));
        QCOMPARE(fileName(engine().currentTrack()), QStringLiteral("A/03.flac"));
        QCOMPARE(engine().currentTime(), 0.0);
        QCOMPARE(state.currentIndex(), 2);
        QCOMPARE(fileName(state.playbackHistory().constFirst()), QStringLiteral("A/03.flac"));
    }

    void repeatAllStartsTheQueueAgain()
    {
        startAt(2, 0, RepeatMode::all);
        AppState &state = f->state();
        // The index starts at 0, so waiting for 0 alone would succeed at once. Reaching 1 first
        // proves that the queue was played through and began again.
        QVERIFY(f->playUntil([&] { return state.currentIndex() == 1; }));
        QVERIFY(f->playUntil([&] { return state.currentIndex() == 0; }));
        QVERIFY(engine().isPlaying());
        QCOMPARE(fileName(engine().currentTrack()), QStringLiteral("A/01.flac"));
    }

    void changesWhilePlayingKeepTheQueuedTrack()
    {
        // Repeat all switched off on the last track: the first track is already queued.
        startAt(3, 2, RepeatMode::all);
        AppState &state = f->state();
        state.setRepeatMode(RepeatMode::off);
        QVERIFY(f->playUntil([&] { return state.currentIndex() == 0; }));
        QCOMPARE(fileName(engine().currentTrack()), QStringLiteral("A/01.flac"));
    }

    void inconsistentIndexStopsCleanly()
    {
        startAt(3, 1);
        AppState &state = f->state();
        AppStateProbe probe = f->probe();
        // Index 7 lies outside the three-track queue. Going back must neither read the queue there
        // nor guess a track: playback stops, and the loaded track stays.
        probe.setCurrentIndex(7);
        state.playPrevious();
        QVERIFY(f->settle());
        QVERIFY(!engine().isPlaying());
        QCOMPARE(fileName(engine().currentTrack()), QStringLiteral("A/02.flac"));
        QCOMPARE(fileName(probe.gaplessNextTrack()), QStringLiteral("(none)"));

        // An order drawn for another queue is drawn again before it is read.
        startAt(3, 0);
        probe.setIsShuffleEnabled(true);
        // The order has two entries for three tracks, and 4 is no valid index. It is replaced by
        // an order pinned at the current track 0, then next plays slot 1 and leaves the position
        // at 2. Slot 1 may hold either of the other tracks, so both indices are accepted.
        probe.setShuffleOrder({4, 0}, 1);
        state.playNext();
        QVERIFY(f->settle());
        QVERIFY(isPermutation(probe.shuffleOrder(), 3));
        QCOMPARE(probe.shuffleOrder().constFirst(), 0);
        QCOMPARE(probe.shufflePosition(), 2);
        QVERIFY(state.currentIndex() == 1 || state.currentIndex() == 2);
        QCOMPARE(fileName(engine().currentTrack()), fileName(tracks.at(state.currentIndex())));
    }

    void shuffleAndRepeatAreStored()
    {
        AppState &state = f->state();
        QSignalSpy repeatChanges(&state, &AppState::repeatModeChanged);
        QList<RepeatMode::Value> seen;
        for (int i = 0; i < 3; ++i) {
            state.cycleRepeatMode();
            seen << state.repeatMode();
            // Read back after every step, because each change has to be stored at once and not
            // only when the program ends.
            QCOMPARE(f->settingsValue(QStringLiteral("PlayerRepeatMode")).toString(), state.repeatMode().rawValue());
        }
        QCOMPARE(seen, (QList<RepeatMode::Value>{RepeatMode::all, RepeatMode::nextFolder, RepeatMode::off}));
        QCOMPARE(repeatChanges.size(), 3);

        state.toggleShuffle();
        QVERIFY(state.isShuffleEnabled());
        QCOMPARE(f->settingsValue(QStringLiteral("IsShuffleEnabled")).toBool(), true);
        state.toggleShuffle();
        QCOMPARE(f->settingsValue(QStringLiteral("IsShuffleEnabled")).toBool(), false);
    }

    // A Play sent the moment the media-player name answers, while the
    // restored track is still being opened, plays it once it is open.
    void playRightAfterLaunchPlaysTheRestoredTrack()
    {
        {
            // Written and synced before the test asks for the state, since start-up is expected to
            // find the folder and the last track there. The scope closes the settings object
            // first.
            Settings settings(f->settingsPath());
            settings.setValue(QStringLiteral("LibraryFolderPaths"), QStringList{f->libraryPath()});
            settings.setValue(QStringLiteral("PlayerLastTrackPath"), f->libraryPath(QStringLiteral("A/02.flac")));
            settings.setValue(QStringLiteral("PlayerLastPosition"), 0.05);
            settings.sync();
        }
        AppState &state = f->state();
        QDBusConnection client = QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("early"));
        QVERIFY(client.isConnected());
        // The call is not waited for, so it can arrive before the track is open. The QTRY macros
        // below run the event loop while the player works through it.
        client.asyncCall(QDBusMessage::createMethodCall(
            QStringLiteral("org.mpris.MediaPlayer2.orvantis"), QStringLiteral("/org/mpris/MediaPlayer2"),
            QStringLiteral("org.mpris.MediaPlayer2.Player"), QStringLiteral("Play")));
        QTRY_VERIFY_WITH_TIMEOUT(engine().isPlaying(), 20000);
        QCOMPARE(fileName(engine().currentTrack()), QStringLiteral("A/02.flac"));
        // Its tags follow the open.
        QTRY_COMPARE_WITH_TIMEOUT(engine().currentTrack()->title, QStringLiteral("Tagged"), 20000);
        // The index is 1 because 02 is the second track of folder A. It is waited for separately,
        // as playing can begin before the queue around the track is known.
        QTRY_COMPARE_WITH_TIMEOUT(state.currentIndex(), 1, 20000);
        QDBusConnection::disconnectFromBus(QStringLiteral("early"));
        QVERIFY(f->settle());
    }

    void mediaKeysDriveThePlayer()
    {
        startAt(3, 0);
        AppState &state = f->state();
        QDBusConnection client = QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("keys"));
        QVERIFY(client.isConnected());
        // Sends the call and returns at once. Every press below is followed by a wait for its
        // effect, since PlayPause and Previous depend on the state the press before has left.
        const auto press = [&client](const QString &method) {
            client.asyncCall(QDBusMessage::createMethodCall(QStringLiteral("org.mpris.MediaPlayer2.orvantis"),
                                                            QStringLiteral("/org/mpris/MediaPlayer2"),
                                                            QStringLiteral("org.mpris.MediaPlayer2.Player"), method));
        };
        press(QStringLiteral("Next"));
        QTRY_COMPARE_WITH_TIMEOUT(state.currentIndex(), 1, 20000);
        press(QStringLiteral("Pause"));
        QTRY_VERIFY_WITH_TIMEOUT(!engine().isPlaying(), 20000);
        press(QStringLiteral("Play"));
        QTRY_VERIFY_WITH_TIMEOUT(engine().isPlaying(), 20000);
        press(QStringLiteral("PlayPause"));
        QTRY_VERIFY_WITH_TIMEOUT(!engine().isPlaying(), 20000);
        // Sent while paused on index 1, so it also shows that going back does not need a running
        // track.
        press(QStringLiteral("Previous"));
        QTRY_COMPARE_WITH_TIMEOUT(state.currentIndex(), 0, 20000);
        QDBusConnection::disconnectFromBus(QStringLiteral("keys"));
    }
};

// The test class is declared in this source file, so the code moc generates for it has to be
// included below the class.
QTEST_MAIN(PlayOrderTest)
#include "tst_appstate_playorder.moc"
