// The play-order rules on their own: choosing a track, drawing the shuffle
// order, next, previous, the track to queue for a gapless join, a hand-over
// the engine made by itself, the end of the queue and the history.

#include "app/PlayOrder.h"

#include <QtTest>

#include <algorithm>

namespace {

// The name becomes the file path, so two tracks made with one name share a file and differ at most
// in title. An empty title leaves the field unset rather than set to an empty string, which lets a
// test tell a titled copy from a plain one.
Track track(const QString &name, const QString &title = QString())
{
    return Track(Track::Fields{.url = QUrl::fromLocalFile(QStringLiteral("/music/q/") + name + QStringLiteral(".flac")),
                               .title = title.isEmpty() ? std::nullopt : std::optional<QString>(title),
                               .format = QStringLiteral("FLAC")});
}

// Empty parts are skipped, so "" gives an empty list rather than one nameless track, and the
// leading space of the long history string does no harm.
QList<Track> tracks(const QString &names)
{
    QList<Track> list;
    for (const QString &name : names.split(QLatin1Char(' '), Qt::SkipEmptyParts))
        list.append(track(name));
    return list;
}

// The reverse of tracks(): "a b a" goes in and comes back as "a b a", so whole lists can be
// compared as one readable string, order and duplicates included.
QString names(const QList<Track> &list)
{
    QStringList result;
    for (const Track &t : list)
        result.append(QFileInfo(t.id()).completeBaseName());
    return result.join(QLatin1Char(' '));
}

// Tracks are named after their index, so the track named "2" sits at index 2. Nothing is checked
// against the size, which lets a row build an order that does not fit its queue, such as two
// shuffle entries for three tracks.
PlayOrder order(int size, qint64 index, bool shuffle, RepeatMode repeat, const QList<qint64> &shuffleOrder,
                qint64 position)
{
    PlayOrder o;
    for (int i = 0; i < size; ++i)
        o.playingQueue.append(track(QString::number(i)));
    o.currentIndex = index;
    o.isShuffleEnabled = shuffle;
    o.repeatMode = repeat;
    o.shuffleOrder = shuffleOrder;
    o.shufflePosition = position;
    return o;
}

// The list is taken by value because it is sorted here. After sorting, entry i must be i, which
// rejects gaps and duplicates: {0, 0, 1} fails at index 1. The length is compared last, since {0,
// 1} passes the loop but is no order for three tracks.
bool isPermutation(QList<qint64> order, qsizetype size)
{
    std::sort(order.begin(), order.end());
    for (qsizetype i = 0; i < order.size(); ++i) {
        if (order.at(i) != i)
            return false;
    }
    return order.size() == size;
}

// The columns shared by the tables that start from a whole order.
void addOrderColumns()
{
    // A table calls this before adding its own columns, because row values are streamed in column
    // order. The values must also have the column's exact type, hence the qint64(...) around plain
    // numbers in the rows.
    QTest::addColumn<int>("size");
    QTest::addColumn<qint64>("index");
    QTest::addColumn<bool>("shuffle");
    QTest::addColumn<RepeatMode>("repeat");
    QTest::addColumn<QList<qint64>>("shuffleOrder");
    QTest::addColumn<qint64>("position");
}

// QFETCH looks columns up by name in the current row, so this works just in tests whose table
// called addOrderColumns().
PlayOrder fetchedOrder()
{
    QFETCH(int, size);
    QFETCH(qint64, index);
    QFETCH(bool, shuffle);
    QFETCH(RepeatMode, repeat);
    QFETCH(QList<qint64>, shuffleOrder);
    QFETCH(qint64, position);
    return order(size, index, shuffle, repeat, shuffleOrder, position);
}

using Order = QList<qint64>;
constexpr RepeatMode off = RepeatMode::off;
constexpr RepeatMode all = RepeatMode::all;
constexpr RepeatMode nextFolder = RepeatMode::nextFolder;
// A shuffle order that must be drawn anew: its contents are not compared.
const Order drawn = {-1};

} // namespace

// The rules are called on values and hand back a new order, so a test can compare the result with
// the order it began from. The generator has a fixed seed but is shared and moves on with each
// draw, so what one test draws depends on the draws before it. That is why drawn orders are
// checked for their properties and not against a fixed sequence.
class PlayOrderTest : public QObject
{
    Q_OBJECT

    QRandomGenerator random{20240611};

private Q_SLOTS:
    void choosingATrack_data()
    {
        QTest::addColumn<QString>("shown");
        QTest::addColumn<QString>("playing");
        QTest::addColumn<QString>("chosen");
        // The enum travels as an int and is cast again where it is compared.
        QTest::addColumn<int>("source");
        QTest::addColumn<QString>("queue");
        QTest::addColumn<qint64>("index");
        // "c" is at index 2 of the shown list and at 1 of the playing queue, so the expected 2
        // proves which list was used.
        QTest::newRow("in both lists: the shown list plays")
            << "a b c"
            << "x c"
            << "c" << int(PlayOrder::Choice::fromShownList) << "a b c" << qint64(2);
        // The shown list does not hold "y", so the queue stays "x y z" and play moves to index 1
        // within it.
        QTest::newRow("only playing: its place")
            << "a b"
            << "x y z"
            << "y" << int(PlayOrder::Choice::fromPlayingQueue) << "x y z" << qint64(1);
        QTest::newRow("in neither: alone") << "a"
                                           << "x"
                                           << "n" << int(PlayOrder::Choice::alone) << "n" << qint64(0);
        QTest::newRow("empty lists: alone") << ""
                                            << ""
                                            << "n" << int(PlayOrder::Choice::alone) << "n" << qint64(0);
        // The file of "a" occurs at 0 and 2. The search stops at the first, whichever copy was
        // meant.
        QTest::newRow("first of equal ids") << "a b a"
                                            << ""
                                            << "a" << int(PlayOrder::Choice::fromShownList) << "a b a" << qint64(0);
    }
    void choosingATrack()
    {
        QFETCH(QString, shown);
        QFETCH(QString, playing);
        QFETCH(QString, chosen);
        QFETCH(int, source);
        QFETCH(QString, queue);
        QFETCH(qint64, index);
        PlayOrder o;
        o.playingQueue = tracks(playing);
        // The chosen copy carries its own title: where it lands shows.
        const PlayOrder::Choice choice = o.chosen(tracks(shown), track(chosen, QStringLiteral("Edited")));
        // A failed QCOMPARE returns from the test, so by the time the entry at the index is read,
        // queue and index are known to match the row and the index is in range.
        QCOMPARE(int(choice.source), source);
        QCOMPARE(names(choice.playingQueue), queue);
        QCOMPARE(choice.currentIndex, index);
        // A choice from the shown list leaves that list's own entry in place, so the title stays
        // unset. In the two other cases the chosen copy itself stands at the index and brings
        // "Edited" with it.
        const bool replaced = choice.source != PlayOrder::Choice::fromShownList;
        QCOMPARE(choice.playingQueue.at(index).title == QStringLiteral("Edited"), replaced);
    }

    void drawingTheShuffleOrder_data()
    {
        QTest::addColumn<int>("size");
        QTest::addColumn<std::optional<qint64>>("pin");
        QTest::addColumn<qint64>("position");
        QTest::addColumn<qint64>("first"); // -1: any
        QTest::newRow("empty queue") << 0 << std::optional<qint64>() << qint64(0) << qint64(-1);
        // Pin 0 lies outside an empty queue, so it counts as no pin and the position stays 0.
        QTest::newRow("empty queue, pinned") << 0 << std::optional<qint64>(0) << qint64(0) << qint64(-1);
        // A pinned entry counts as already taken: it stands first and the position starts at 1,
        // which here leaves nothing more to play.
        QTest::newRow("one track, pinned") << 1 << std::optional<qint64>(0) << qint64(1) << qint64(0);
        QTest::newRow("pinned") << 6 << std::optional<qint64>(3) << qint64(1) << qint64(3);
        QTest::newRow("unpinned") << 6 << std::optional<qint64>() << qint64(0) << qint64(-1);
        // With six tracks the last index is 5, so pin 6 is ignored just like -1: position 0 and no
        // promise about the first entry.
        QTest::newRow("pin past the queue") << 6 << std::optional<qint64>(6) << qint64(0) << qint64(-1);
        QTest::newRow("negative pin") << 6 << std::optional<qint64>(-1) << qint64(0) << qint64(-1);
    }
    void drawingTheShuffleOrder()
    {
        QFETCH(int, size);
        QFETCH(std::optional<qint64>, pin);
        QFETCH(qint64, position);
        QFETCH(qint64, first);
        // The old order {4, 4} is no permutation and 7 matches no expected position, so a value
        // left over from before the draw would fail the checks.
        const PlayOrder before = order(size, 0, true, off, {4, 4}, 7);
        const PlayOrder after = before.reshuffled(pin, random);
        QVERIFY(isPermutation(after.shuffleOrder, size));
        QCOMPARE(after.shufflePosition, position);
        // Rows with an empty queue expect -1, which also keeps constFirst() from being called on
        // an empty list.
        if (first >= 0)
            QCOMPARE(after.shuffleOrder.constFirst(), first);
        // Nothing else moves.
        QCOMPARE(after.currentIndex, before.currentIndex);
        QCOMPARE(after.playingQueue, before.playingQueue);
    }

    void shuffledOrdersVary()
    {
        // Twenty draws of ten tracks are not all the same order.
        const PlayOrder o = order(10, 0, true, off, {}, 0);
        // The order drawn from is const and the same for each draw, so a difference can come from
        // the generator alone. The loop stops at the first draw that differs.
        const Order firstDraw = o.reshuffled(std::nullopt, random).shuffleOrder;
        bool varied = false;
        for (int i = 0; i < 20 && !varied; ++i)
            varied = o.reshuffled(std::nullopt, random).shuffleOrder != firstDraw;
        QVERIFY(varied);
    }

    void next_data()
    {
        addOrderColumns();
        QTest::addColumn<int>("move");
        QTest::addColumn<qint64>("newIndex");
        QTest::addColumn<QList<qint64>>("newOrder");
        QTest::addColumn<qint64>("newPosition");
        // Plain ints, to fit the "move" column.
        const int to = PlayOrder::Step::toIndex, end = PlayOrder::Step::end;
        QTest::newRow("sequential") << 3 << qint64(0) << false << off << Order{} << qint64(0) << to << qint64(1)
                                    << Order{} << qint64(0);
        QTest::newRow("sequential, last, off")
            << 3 << qint64(2) << false << off << Order{} << qint64(0) << end << qint64(2) << Order{} << qint64(0);
        // The next folder is not looked for inside the queue: the step reports the end and keeps
        // index 2, as with repeat off.
        QTest::newRow("sequential, last, next folder") << 3 << qint64(2) << false << nextFolder << Order{} << qint64(0)
                                                       << end << qint64(2) << Order{} << qint64(0);
        // Index 2 is the last of three, so repeat all wraps to 0.
        QTest::newRow("sequential, last, all")
            << 3 << qint64(2) << false << all << Order{} << qint64(0) << to << qint64(0) << Order{} << qint64(0);
        // With a single track the shuffle order is not consulted: repeat all wraps from 0 to 0,
        // and order and position 1 come back untouched.
        QTest::newRow("one track with shuffle is sequential")
            << 1 << qint64(0) << true << all << Order{0} << qint64(1) << to << qint64(0) << Order{0} << qint64(1);
        // The position names the next entry to take: entry 1 of {2, 0, 1} is track 0, and the
        // position moves on to 2.
        QTest::newRow("shuffle") << 3 << qint64(2) << true << off << Order{2, 0, 1} << qint64(1) << to << qint64(0)
                                 << Order{2, 0, 1} << qint64(2);
        // Position 3 equals the length of the order, so nothing is left. The current index stays
        // at 1.
        QTest::newRow("shuffle used up, off") << 3 << qint64(1) << true << off << Order{2, 0, 1} << qint64(3) << end
                                              << qint64(1) << Order{2, 0, 1} << qint64(3);
        // A new pass starts at position 0 and the step takes its first entry at once, which gives
        // position 1. The -1 for the new index is a filler: the index is checked against the drawn
        // order instead.
        QTest::newRow("shuffle used up, all: an unpinned pass")
            << 3 << qint64(1) << true << all << Order{2, 0, 1} << qint64(3) << to << qint64(-1) << drawn << qint64(1);
        // Two entries cannot serve three tracks. The new order has current track 1 in front at
        // position 1, and the step then takes the entry after it, so the position ends at 2.
        QTest::newRow("shuffle order for another queue: drawn pinned")
            << 3 << qint64(1) << true << off << Order{1, 0} << qint64(1) << to << qint64(-1) << drawn << qint64(2);
        // An empty order is not handled like one of the wrong length: next() ends here and draws
        // nothing, while upcoming() draws a pinned order from the very same state.
        QTest::newRow("shuffle, empty order, off: the end")
            << 3 << qint64(1) << true << off << Order{} << qint64(0) << end << qint64(1) << Order{} << qint64(0);
    }
    void next()
    {
        QFETCH(int, move);
        QFETCH(qint64, newIndex);
        QFETCH(QList<qint64>, newOrder);
        QFETCH(qint64, newPosition);
        const PlayOrder before = fetchedOrder();
        const PlayOrder::Step step = before.next(random);
        QCOMPARE(int(step.move), move);
        QCOMPARE(step.order.shufflePosition, newPosition);
        // -1 is no queue index, so the marker cannot be mistaken for a real expected order.
        if (newOrder == drawn) {
            QVERIFY(isPermutation(step.order.shuffleOrder, before.playingQueue.size()));
            // The step took the entry before the new position.
            QCOMPARE(step.order.currentIndex, step.order.shuffleOrder.at(newPosition - 1));
            // Tells the two drawn rows apart: an order of the wrong length was redrawn with the
            // current track pinned first, while a used-up order of the right length was redrawn
            // without a pin, so its first entry is not checked.
            if (before.shuffleOrder.size() != before.playingQueue.size())
                QCOMPARE(step.order.shuffleOrder.constFirst(), before.currentIndex);
        } else {
            QCOMPARE(step.order.shuffleOrder, newOrder);
            QCOMPARE(step.order.currentIndex, newIndex);
        }
    }

    void previous_data()
    {
        addOrderColumns();
        QTest::addColumn<int>("move");
        QTest::addColumn<qint64>("newIndex");
        QTest::addColumn<qint64>("newPosition");
        const int to = PlayOrder::Step::toIndex, stay = PlayOrder::Step::stay;
        QTest::newRow("sequential") << 3 << qint64(2) << false << off << Order{} << qint64(0) << to << qint64(1)
                                    << qint64(0);
        // At the first track this is still a move to index 0, not a stay.
        QTest::newRow("sequential, first, off: the first again")
            << 3 << qint64(0) << false << off << Order{} << qint64(0) << to << qint64(0) << qint64(0);
        QTest::newRow("sequential, first, all: the last")
            << 3 << qint64(0) << false << all << Order{} << qint64(0) << to << qint64(2) << qint64(0);
        // At position 3 the current track is entry 2, track 1. One step back is entry 1, track 0,
        // and position 2 makes track 1 the next one again.
        QTest::newRow("shuffle: one entry back")
            << 3 << qint64(1) << true << off << Order{2, 0, 1} << qint64(3) << to << qint64(0) << qint64(2);
        // Position 1 means that just the first entry was taken. There is nothing before it, and
        // repeat all does not wrap backwards in shuffle.
        QTest::newRow("shuffle at its start: a replay")
            << 3 << qint64(2) << true << all << Order{2, 0, 1} << qint64(1) << stay << qint64(2) << qint64(1);
    }
    void previous()
    {
        QFETCH(int, move);
        QFETCH(qint64, newIndex);
        QFETCH(qint64, newPosition);
        const PlayOrder::Step step = fetchedOrder().previous(random);
        QCOMPARE(int(step.move), move);
        QCOMPARE(step.order.currentIndex, newIndex);
        QCOMPARE(step.order.shufflePosition, newPosition);
    }

    void upcoming_data()
    {
        addOrderColumns();
        // Negative values are markers, since an index is never below 0. -2 stands for a track that
        // depends on the draw.
        QTest::addColumn<qint64>("upcoming"); // -1: none, -2: the entry at the new position
        QTest::addColumn<bool>("redrawn");
        QTest::newRow("sequential") << 3 << qint64(0) << false << off << Order{} << qint64(0) << qint64(1) << false;
        QTest::newRow("sequential, last, off")
            << 3 << qint64(2) << false << off << Order{} << qint64(0) << qint64(-1) << false;
        QTest::newRow("sequential, last, all")
            << 3 << qint64(2) << false << all << Order{} << qint64(0) << qint64(0) << false;
        // Repeat all cannot wrap where there is no track, so there is none to queue.
        QTest::newRow("empty queue") << 0 << qint64(0) << true << all << Order{} << qint64(0) << qint64(-1) << false;
        // Entry 1 of {2, 0, 1} is track 0. Looking ahead leaves the position at 1, so asking twice
        // gives the same answer.
        QTest::newRow("shuffle: the entry at the position, not taken")
            << 3 << qint64(2) << true << off << Order{2, 0, 1} << qint64(1) << qint64(0) << false;
        QTest::newRow("shuffle, no order yet: drawn pinned")
            << 3 << qint64(1) << true << off << Order{} << qint64(0) << qint64(-2) << true;
        // next() draws without a pin from this same state. Here the current track is pinned first,
        // so the track queued behind it cannot be the same one.
        QTest::newRow("shuffle used up, all: drawn pinned")
            << 3 << qint64(1) << true << all << Order{2, 0, 1} << qint64(3) << qint64(-2) << true;
        QTest::newRow("shuffle used up, off")
            << 3 << qint64(1) << true << off << Order{2, 0, 1} << qint64(3) << qint64(-1) << false;
    }
    void upcoming()
    {
        QFETCH(qint64, upcoming);
        QFETCH(bool, redrawn);
        const PlayOrder before = fetchedOrder();
        const PlayOrder::Lookahead next = before.upcoming(random);
        if (redrawn) {
            // Pinned at the current track, so the next one is another.
            QCOMPARE(next.order.shuffleOrder.constFirst(), before.currentIndex);
            QCOMPARE(next.order.shufflePosition, qint64(1));
            // Entry 0 is the current track, so the one to queue is entry 1. This needs at least
            // two tracks; the redrawn rows have three.
            QCOMPARE(next.index, std::optional<qint64>(next.order.shuffleOrder.at(1)));
            QVERIFY(*next.index != before.currentIndex);
        } else {
            QCOMPARE(next.order.shuffleOrder, before.shuffleOrder);
            QCOMPARE(next.order.shufflePosition, before.shufflePosition);
            QCOMPARE(next.index, upcoming < 0 ? std::nullopt : std::optional<qint64>(upcoming));
        }
        // Looking ahead never changes what is playing, redrawn or not.
        QCOMPARE(next.order.currentIndex, before.currentIndex);
    }

    void arrival_data()
    {
        QTest::addColumn<bool>("shuffle");
        QTest::addColumn<QList<qint64>>("shuffleOrder");
        QTest::addColumn<qint64>("position");
        QTest::addColumn<QString>("arrived");
        QTest::addColumn<qint64>("newIndex"); // -1: unassigned
        QTest::addColumn<qint64>("newPosition");
        QTest::newRow("sequential") << false << Order{} << qint64(0) << "2" << qint64(2) << qint64(0);
        // Entry 1 is track 3, the very track that arrived, so the entry counts as taken and the
        // position moves from 1 to 2.
        QTest::newRow("shuffle, as ordered") << true << Order{0, 3, 1, 2} << qint64(1) << "3" << qint64(3) << qint64(2);
        // Entry 1 is track 3 but track 2 arrived. The index follows the file, and the position
        // stays at 1 because the expected entry was not played.
        QTest::newRow("shuffle, another track: found by file")
            << true << Order{0, 3, 1, 2} << qint64(1) << "2" << qint64(2) << qint64(1);
        // No index is reported, and the returned order keeps the current index it had.
        QTest::newRow("not in the queue") << true << Order{0, 3, 1, 2} << qint64(1) << "x" << qint64(-1) << qint64(1);
        // Position 4 is past the last entry, so there is none to compare. The track is still found
        // by its file.
        QTest::newRow("shuffle used up") << true << Order{0, 3, 1, 2} << qint64(4) << "1" << qint64(1) << qint64(4);
    }
    void arrival()
    {
        QFETCH(bool, shuffle);
        QFETCH(QList<qint64>, shuffleOrder);
        QFETCH(qint64, position);
        QFETCH(QString, arrived);
        QFETCH(qint64, newIndex);
        QFETCH(qint64, newPosition);
        const PlayOrder before = order(4, 0, shuffle, off, shuffleOrder, position);
        const PlayOrder::Arrival arrival = before.arrived(track(arrived), random);
        QCOMPARE(arrival.currentIndex, newIndex < 0 ? std::nullopt : std::optional<qint64>(newIndex));
        // The result carries the index twice: as an optional that is empty for an unknown track,
        // and inside the order, where the old value then remains.
        QCOMPARE(arrival.order.currentIndex, newIndex < 0 ? before.currentIndex : newIndex);
        QCOMPARE(arrival.order.shufflePosition, newPosition);
    }

    void endOfQueue_data()
    {
        addOrderColumns();
        QTest::addColumn<bool>("atEnd");
        QTest::newRow("sequential, middle") << 3 << qint64(1) << false << off << Order{} << qint64(0) << false;
        // Repeat all does not matter here: the last index is the end even though next() would
        // wrap.
        QTest::newRow("sequential, last") << 3 << qint64(2) << false << all << Order{} << qint64(0) << true;
        QTest::newRow("empty") << 0 << qint64(0) << false << off << Order{} << qint64(0) << true;
        // Position 2 of 3 leaves one entry to play. The current index 2 is the queue's last, but
        // it does not decide in shuffle.
        QTest::newRow("shuffle, entries left") << 3 << qint64(2) << true << off << Order{0, 1, 2} << qint64(2) << false;
        QTest::newRow("shuffle, used up") << 3 << qint64(0) << true << off << Order{0, 1, 2} << qint64(3) << true;
        // Entry 0 is still untaken at position 0, yet a single track is judged by its index as
        // without shuffle, and index 0 is the last.
        QTest::newRow("shuffle, one track") << 1 << qint64(0) << true << off << Order{0} << qint64(0) << true;
    }
    void endOfQueue()
    {
        QFETCH(bool, atEnd);
        QCOMPARE(fetchedOrder().isAtEnd(), atEnd);
    }

    void history_data()
    {
        QTest::addColumn<QString>("before");
        QTest::addColumn<QString>("left");
        QTest::addColumn<QString>("after"); // "-": unchanged, not assigned
        QTest::newRow("first entry") << ""
                                     << "a"
                                     << "a";
        // The newest entry is at the front, and "a" is already there, so nothing is added and no
        // list is returned.
        QTest::newRow("the same track again") << "a b"
                                              << "a"
                                              << "-";
        // Just the front entry is compared, so an older "a" stays and the track appears twice.
        QTest::newRow("a track left earlier") << "b a"
                                              << "a"
                                              << "a b a";
        // "thirty" holds h0 to h29 and "kept" h0 to h28. With "n" put in front the list would have
        // 31 entries, so h29 at the back drops out. The space before each name also separates "n"
        // from h0.
        QString thirty, kept;
        for (int i = 0; i < 30; ++i) {
            thirty += QStringLiteral(" h%1").arg(i);
            if (i < 29)
                kept += QStringLiteral(" h%1").arg(i);
        }
        QTest::newRow("full: the oldest goes") << thirty << "n" << QStringLiteral("n") + kept;
    }
    void history()
    {
        QFETCH(QString, before);
        QFETCH(QString, left);
        QFETCH(QString, after);
        PlayOrder o;
        o.playbackHistory = tracks(before);
        const std::optional<QList<Track>> history = o.historyWith(track(left));
        QCOMPARE(history.has_value(), after != QLatin1String("-"));
        // An empty result was already matched against "-", so names are compared just when there
        // is a list.
        if (history)
            QCOMPARE(names(*history), after);
    }
};

// These rules need no window system, so the test runs on a core application.
QTEST_GUILESS_MAIN(PlayOrderTest)
#include "tst_playorder.moc"
