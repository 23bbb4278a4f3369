// The track list's model on its own: new lists arrive as keyed diffs, so a
// list equal to the shown one emits nothing, tag reading touches only the
// changed rows, and rows keep their identity (persistent indexes, hence
// selection and scroll position) through inserts, removals and moves.
#include "views/tracklist/TrackListModel.h"

#include <QAbstractItemModelTester>
#include <QRandomGenerator>
#include <QSignalSpy>
#include <QTest>

namespace {

// Stands for a file that is listed but not yet read: only the path, album and format are filled
// in. Two calls with the same name have to give equal tracks, because the tests build "the same"
// list twice and expect the model to see no difference.
Track placeholder(const QString &name)
{
    return Track(Track::Fields{.url = QUrl::fromLocalFile(QStringLiteral("/music/Album/") + name + ".mp3"),
                               .artist = QString(),
                               .album = QStringLiteral("Album"),
                               .albumArtist = QString(),
                               .format = QStringLiteral("MP3")});
}

QList<Track> placeholders(const QStringList &names)
{
    QList<Track> tracks;
    for (const QString &name : names)
        tracks << placeholder(name);
    return tracks;
}

// Works on a copy and leaves the URL alone, so the result is still the same file to the model,
// with other contents. The numbers come back as text in later checks: 200 seconds as 3:20, and 320
// in "MP3 / 320 kbps".
Track enriched(const Track &track, const QString &title)
{
    Track read = track;
    read.title = title;
    read.artist = QStringLiteral("Band");
    read.duration = 200;
    read.bitrate = 320;
    return read;
}

// Reads the rows back through the model's public role and cuts each path to its file name, giving
// "a.mp3" for /music/Album/a.mp3. names() brings the expected list into the same form.
QStringList idsOf(const TrackListModel &model)
{
    QStringList names;
    for (int row = 0; row < model.rowCount(); ++row)
        names << QUrl::fromLocalFile(model.index(row).data(TrackListModel::TrackIDRole).toString()).fileName();
    return names;
}

QStringList names(const QStringList &list)
{
    QStringList out;
    for (const QString &n : list)
        out << n + ".mp3";
    return out;
}

// Every signal the model sends that changes rows, in one list.
struct ChangeLog
{
    // The spies record from here on, so a test builds the log after its first setTracks; otherwise
    // that first insertion would be counted as well.
    explicit ChangeLog(TrackListModel &model)
        : reset(&model, &QAbstractItemModel::modelReset),
          inserted(&model, &QAbstractItemModel::rowsInserted),
          removed(&model, &QAbstractItemModel::rowsRemoved),
          layout(&model, &QAbstractItemModel::layoutChanged),
          changed(&model, &QAbstractItemModel::dataChanged)
    {
    }
    // Counts signals, not rows: three neighbouring rows inserted together add one. dataChanged is
    // left out because it moves no row.
    int structural() const { return int(reset.size() + inserted.size() + removed.size() + layout.size()); }
    // Rows named by dataChanged, one entry per row.
    QList<int> changedRows() const
    {
        QList<int> rows;
        for (const QList<QVariant> &args : changed) {
            const int first = args.at(0).value<QModelIndex>().row();
            const int last = args.at(1).value<QModelIndex>().row();
            // A range from row 1 to row 2 becomes the entries 1 and 2. Order of sending and
            // repeats are kept, so a row announced twice fails a comparison with the expected
            // list.
            for (int r = first; r <= last; ++r)
                rows << r;
        }
        return rows;
    }
    void clear()
    {
        reset.clear();
        inserted.clear();
        removed.clear();
        layout.clear();
        changed.clear();
    }
    QSignalSpy reset, inserted, removed, layout, changed;
};

} // namespace

// Where a test attaches a QAbstractItemModelTester, it checks the model's own consistency at each
// signal and reports a breach as a test failure, so a diff with wrong row numbers can fail before
// the test's own comparisons are reached.
class TrackListModelTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void sameListEmitsNothing()
    {
        TrackListModel model(nullptr);
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
        const QList<Track> tracks = placeholders({"a", "b", "c"});
        model.setTracks(tracks);
        ChangeLog log(model);
        // The same list, and an equal list built anew.
        model.setTracks(tracks);
        // Built from scratch, this list shares nothing with the shown one, so the model has to
        // compare the tracks' values to stay silent.
        model.setTracks(placeholders({"a", "b", "c"}));
        QCOMPARE(log.structural(), 0);
        QCOMPARE(log.changed.size(), 0);
    }

    void enrichmentChangesOnlyReadRows()
    {
        TrackListModel model(nullptr);
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
        QList<Track> tracks = placeholders({"a", "b", "c", "d", "e", "f"});
        model.setTracks(tracks);
        // Row 4 is not among the rows read below. A model reset would invalidate this index even
        // if the same rows came back.
        const QPersistentModelIndex kept = model.index(4);
        ChangeLog log(model);

        tracks[1] = enriched(tracks[1], "Second");
        tracks[2] = enriched(tracks[2], "Third");
        tracks[5] = enriched(tracks[5], "Sixth");
        model.setTracks(tracks);

        QCOMPARE(log.structural(), 0);
        // Rows 1 and 2 may arrive as one range or as two, since the log unfolds ranges. Row 3 or 4
        // appearing here would mean that untouched rows are repainted.
        QCOMPARE(log.changedRows(), (QList<int>{1, 2, 5}));
        QCOMPARE(model.index(2).data(Qt::DisplayRole).toString(), QStringLiteral("Third"));
        QCOMPARE(model.index(5).data(TrackListModel::FormatDescriptionRole).toString(),
                 QStringLiteral("MP3 / 320 kbps"));
        QCOMPARE(kept.row(), 4);
    }

    void keyedDiff_data()
    {
        QTest::addColumn<QStringList>("before");
        QTest::addColumn<QStringList>("after");
        // The three numbers count signals, one for each run of neighbouring rows. Inserting b and
        // c between a and d is one run, hence 1; removing b and d around c is two runs, hence 2.
        QTest::addColumn<int>("inserts");
        QTest::addColumn<int>("removals");
        QTest::addColumn<int>("layouts");
        QTest::newRow("first list") << QStringList{} << QStringList{"a", "b"} << 1 << 0 << 0;
        QTest::newRow("emptied") << QStringList{"a", "b"} << QStringList{} << 0 << 1 << 0;
        QTest::newRow("insert in the middle")
            << QStringList{"a", "d"} << QStringList{"a", "b", "c", "d"} << 1 << 0 << 0;
        QTest::newRow("remove two runs") << QStringList{"a", "b", "c", "d", "e"} << QStringList{"a", "c", "e"} << 0 << 2
                                         << 0;
        // With no track in common the old rows go in one run and the new ones come in another;
        // even here no reset is allowed.
        QTest::newRow("another folder") << QStringList{"a", "b"} << QStringList{"x", "y", "z"} << 1 << 1 << 0;
        QTest::newRow("moved") << QStringList{"a", "b", "c"} << QStringList{"c", "a", "b"} << 0 << 0 << 1;
        // All three steps at once: c is removed (one run), n and m are inserted apart from each
        // other (two runs), and the remaining a, b, d turn into d, b, a through a single layout
        // change.
        QTest::newRow("moved, with inserts and removals")
            << QStringList{"a", "b", "c", "d"} << QStringList{"n", "d", "b", "m", "a"} << 2 << 1 << 1;
        // The path alone cannot tell the two rows apart: the first a keeps its row and the second
        // is a new one at the end.
        QTest::newRow("a file twice") << QStringList{"a", "b"} << QStringList{"a", "b", "a"} << 1 << 0 << 0;
    }

    void keyedDiff()
    {
        QFETCH(QStringList, before);
        QFETCH(QStringList, after);
        QFETCH(int, inserts);
        QFETCH(int, removals);
        QFETCH(int, layouts);
        TrackListModel model(nullptr);
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
        model.setTracks(placeholders(before));
        // A persistent index on each row that stays must follow its track.
        QList<QPersistentModelIndex> persistent;
        // Entry i belongs to before.at(i), which the loop at the end relies on. The names in
        // "before" must therefore stay unique in the table: if one of two equal rows were removed,
        // its index would be invalid although "after" still contains the name.
        for (int row = 0; row < model.rowCount(); ++row)
            persistent << QPersistentModelIndex(model.index(row));
        ChangeLog log(model);

        model.setTracks(placeholders(after));

        QCOMPARE(idsOf(model), names(after));
        QCOMPARE(int(log.inserted.size()), inserts);
        QCOMPARE(int(log.removed.size()), removals);
        QCOMPARE(int(log.layout.size()), layouts);
        // Holds for the first list and the emptied one too: these are an insertion and a removal,
        // not a reset.
        QCOMPARE(int(log.reset.size()), 0);
        for (int i = 0; i < persistent.size(); ++i) {
            const QString name = before.at(i);
            if (after.contains(name)) {
                QVERIFY2(persistent.at(i).isValid(), qPrintable(name));
                QCOMPARE(QUrl::fromLocalFile(persistent.at(i).data(TrackListModel::TrackIDRole).toString()).fileName(),
                         name + ".mp3");
            } else {
                // Removing a row invalidates its persistent index; one still valid here would
                // point at some other track.
                QVERIFY(!persistent.at(i).isValid());
            }
        }
    }

    // Lists drawn at random from a small pool (repeats included): the model
    // always ends up showing the given list, and the tester sees every step.
    void randomListsStayConsistent()
    {
        TrackListModel model(nullptr);
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
        // The fixed seed gives the same lists on each run, so a failing round can be repeated.
        QRandomGenerator random(1234);
        for (int round = 0; round < 300; ++round) {
            QStringList list;
            // Sizes run from 0 to 11 over ten letters, so empty lists occur and a list of 11 must
            // contain a repeat.
            const int size = random.bounded(12);
            for (int i = 0; i < size; ++i)
                list << QString(QChar('a' + random.bounded(10)));
            QList<Track> tracks = placeholders(list);
            // In about half of the rounds one track gets another title. When its file is in the
            // list twice, two rows share a path but differ in text, and the title check below
            // catches a diff that mixes them up.
            if (random.bounded(2) && !tracks.isEmpty())
                tracks[random.bounded(int(tracks.size()))].title = QStringLiteral("Read");
            model.setTracks(tracks);
            QCOMPARE(idsOf(model), names(list));
            for (int row = 0; row < tracks.size(); ++row)
                QCOMPARE(model.index(row).data(Qt::DisplayRole).toString(), tracks.at(row).title);
        }
    }

    // The rows concerned are the one losing the mark and the one gaining it; either may be absent.
    void playingChangeTouchesAtMostTwoRows()
    {
        TrackListModel model(nullptr);
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
        const QList<Track> tracks = placeholders({"a", "b", "c", "d"});
        model.setTracks(tracks);
        ChangeLog log(model);

        model.setPlayingTrackID(tracks.at(1).id());
        QCOMPARE(log.changedRows(), (QList<int>{1}));
        log.clear();
        model.setPlayingTrackID(tracks.at(3).id());
        // Row 2 must not appear, so a single range from 1 to 3 would fail, and the old row has to
        // be named before the new one.
        QCOMPARE(log.changedRows(), (QList<int>{1, 3}));
        QVERIFY(model.index(3).data(TrackListModel::IsPlayingRole).toBool());
        QVERIFY(!model.index(1).data(TrackListModel::IsPlayingRole).toBool());
        log.clear();
        // The same track again, and a track the list does not show.
        model.setPlayingTrackID(tracks.at(3).id());
        QCOMPARE(log.changed.size(), 0);
        // The new track has no row to mark, yet row 3 must still be told that it lost its mark.
        model.setPlayingTrackID(QStringLiteral("/elsewhere/x.mp3"));
        QCOMPARE(log.changedRows(), (QList<int>{3}));
        QVERIFY(!model.index(3).data(TrackListModel::IsPlayingRole).toBool());
    }

    void playingMarkFollowsItsTrackIntoANewList()
    {
        TrackListModel model(nullptr);
        model.setTracks(placeholders({"a", "b"}));
        // The ID comes from a separately built track, and the next list is built anew as well: the
        // mark has to be found by ID, not by row or object.
        model.setPlayingTrackID(placeholder("b").id());
        model.setTracks(placeholders({"x", "b", "y", "b"}));
        QList<bool> playing;
        for (int row = 0; row < model.rowCount(); ++row)
            playing << model.index(row).data(TrackListModel::IsPlayingRole).toBool();
        // Every row of that file is marked.
        QCOMPARE(playing, (QList<bool>{false, true, false, true}));
    }

    void rowsExposeTheirText()
    {
        TrackListModel model(nullptr);
        Track a = enriched(placeholder("a"), "Night Train");
        a.trackNumber = 4;
        Track b = placeholder("b");
        b.title = QStringLiteral("Intro");
        model.setTracks({a, b});
        // Number, artist, title and length joined by commas; 200 seconds read as 3:20. The second
        // row has no number of its own and shows its place, counted from 1, while its empty artist
        // is dropped together with its comma.
        QCOMPARE(model.index(0).data(Qt::AccessibleTextRole).toString(), QStringLiteral("4, Band, Night Train, 3:20"));
        QCOMPARE(model.index(1).data(Qt::AccessibleTextRole).toString(), QStringLiteral("2, Intro, 0:00"));
        QCOMPARE(model.index(1).data(TrackListModel::NumberRole).toLongLong(), 2);
    }
};

// Creates a core application without a GUI, which is enough because these tests touch the model
// and no view.
QTEST_GUILESS_MAIN(TrackListModelTest)
#include "tst_tracklist_model.moc"
