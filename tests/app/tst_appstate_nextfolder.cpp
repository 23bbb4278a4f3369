// Next-folder continuation on a real AppState, folder scanner, tag service and
// engine (silent output, test clock): the read-ahead, the gapless arrival in
// the next folder, the wait when the queue ends first, and what a change of
// repeat mode drops.

#include "AppStateTestSupport.h"

#include "audio/engine/AudioEngineManager.h"

#include <QDir>
#include <QFile>
#include <QtTest>

class NextFolderTest : public QObject
{
    Q_OBJECT

    std::unique_ptr<AppStateFixture> f;

    AudioEngineManager &engine() { return *f->state().audioEngine(); }

    // Library: A (3 tracks), B (2), C (no playable file), D (1).
    void makeLibrary()
    {
        QVERIFY(f->makeTracks({QStringLiteral("A/01.flac"), QStringLiteral("A/02.flac"), QStringLiteral("A/03.flac"),
                               QStringLiteral("B/01.flac"), QStringLiteral("B/02.flac"), QStringLiteral("D/01.flac")}));
        QDir().mkpath(f->libraryPath(QStringLiteral("C")));
        QFile notes(f->libraryPath(QStringLiteral("C/notes.txt")));
        QVERIFY(notes.open(QIODevice::WriteOnly));
    }

    // Plays a track of a folder shown in the track list, in nextFolder mode.
    QList<Track> playIn(const QString &folder, int index, RepeatMode mode = RepeatMode::nextFolder)
    {
        AppState &state = f->state();
        AppStateProbe probe = f->probe();
        probe.setRootFolders({f->folder()});
        state.setRepeatMode(mode);
        const QList<Track> tracks = f->listedTracks(folder);
        probe.setSelectedFolder(f->folder(folder));
        probe.setPlaybackQueue(tracks);
        state.play(tracks.at(index));
        f->settle();
        return tracks;
    }

    // Waits until every read-ahead started so far, cancelled or not, has
    // returned: nothing it could do is left pending.
    bool readAheadsReturned()
    {
        return QTest::qWaitFor([&] { return f->probe().preparationsAlive() == 0; }, 20000);
    }

    std::optional<QString> preparedFolder()
    {
        const auto prepared = f->probe().prepared();
        return prepared ? std::optional<QString>(prepared->folder.name()) : std::nullopt;
    }

private Q_SLOTS:
    void init()
    {
        f = std::make_unique<AppStateFixture>();
        QVERIFY(f->isValid());
        makeLibrary();
    }
    void cleanup() { f.reset(); }

    void sourceFolder_data()
    {
        QTest::addColumn<QStringList>("queue");
        QTest::addColumn<QStringList>("roots");
        QTest::addColumn<QString>("source"); // "" for none
        QTest::newRow("one folder below a root") << QStringList{"A/01.flac", "A/02.flac"} << QStringList{""} << "A";
        QTest::newRow("the root itself") << QStringList{"A/01.flac"} << QStringList{"A"} << "A";
        QTest::newRow("the innermost of nested roots") << QStringList{"A/01.flac"} << QStringList{"", "A"} << "A";
        QTest::newRow("two folders") << QStringList{"A/01.flac", "B/01.flac"} << QStringList{""} << "";
        QTest::newRow("outside every root") << QStringList{"A/01.flac"} << QStringList{"B"} << "";
        QTest::newRow("no roots") << QStringList{"A/01.flac"} << QStringList{} << "";
        QTest::newRow("empty queue") << QStringList{} << QStringList{""} << "";
    }
    void sourceFolder()
    {
        QFETCH(QStringList, queue);
        QFETCH(QStringList, roots);
        QFETCH(QString, source);
        AppStateProbe probe = f->probe();
        QList<FolderItem> rootItems;
        for (const QString &root : roots)
            rootItems << f->folder(root);
        probe.setRootFolders(rootItems);
        QList<Track> tracks;
        for (const QString &path : queue)
            tracks << AppStateFixture::readTrack(f->libraryPath(path));
        probe.setPlayingQueue(tracks);
        const std::optional<QUrl> found = probe.playingSourceFolderURL();
        if (source.isEmpty())
            QVERIFY(!found);
        else
            QCOMPARE(found, QUrl::fromLocalFile(f->libraryPath(source)));
    }

    void readAheadJoinsTheNextFolderGaplessly()
    {
        AppState &state = f->state();
        playIn(QStringLiteral("A"), 2);
        // The next folder is read ahead: its listing and its first track's tags.
        QTRY_COMPARE_WITH_TIMEOUT(preparedFolder(), QStringLiteral("B"), 20000);
        const PreparedFolderTransition prepared = *f->probe().prepared();
        QCOMPARE(prepared.sourceFolderPath, f->libraryPath(QStringLiteral("A")));
        QCOMPARE(fileNames(prepared.contents.tracks), (QStringList{"B/01.flac", "B/02.flac"}));
        QVERIFY(prepared.contents.tracks.at(0).duration > 0);
        QCOMPARE(prepared.contents.tracks.at(1).duration, 0.0);
        QCOMPARE(fileName(f->probe().gaplessNextTrack()), QStringLiteral("B/01.flac"));
        QCOMPARE(fileName(engine().queuedNextTrack()), QStringLiteral("B/01.flac"));

        // The last track joins the next folder's first without a reload.
        QVERIFY(f->playUntil([&] { return state.selectedFolder() && state.selectedFolder()->name() == "B"; }));
        QCOMPARE(fileName(engine().currentTrack()), QStringLiteral("B/01.flac"));
        QVERIFY(engine().isPlaying());
        QCOMPARE(fileNames(state.playingQueue()), (QStringList{"B/01.flac", "B/02.flac"}));
        QCOMPARE(fileNames(state.playbackQueue()), fileNames(state.playingQueue()));
        QCOMPARE(state.currentIndex(), 0);
        QCOMPARE(fileName(state.playbackHistory().constFirst()), QStringLiteral("A/03.flac"));
        QVERIFY(state.loadedFolderIDs().contains(f->folder(QStringLiteral("B")).id()));
        QVERIFY(state.folderTracks().contains(f->folder(QStringLiteral("B")).id()));
        QVERIFY(!state.openPlaylist());
        QVERIFY(state.selectedTrackIDs().isEmpty());
        // The sidebar is turned to the folder, and its tags are read.
        QTRY_VERIFY_WITH_TIMEOUT(state.folderScrollRequest() &&
                                     state.folderScrollRequest()->folderID() == f->folder(QStringLiteral("B")).id(),
                                 20000);
        QVERIFY(state.expandedFolderIDs().contains(f->folder().id()));
        QTRY_VERIFY_WITH_TIMEOUT(state.playingQueue().at(1).duration > 0, 20000);
        // And the folder after it (C holds nothing playable) is read ahead.
        QTRY_COMPARE_WITH_TIMEOUT(preparedFolder(), QStringLiteral("D"), 20000);
    }

    void queueEndingFirstWaitsForTheNextFolder()
    {
        AppState &state = f->state();
        playIn(QStringLiteral("A"), 2);
        // The read-ahead cannot have answered within this turn.
        state.playNext();
        QVERIFY(f->settle());
        QVERIFY(!engine().isPlaying());
        QCOMPARE(fileName(engine().currentTrack()), QStringLiteral("A/03.flac"));
        QCOMPARE(engine().currentTime(), 0.0);
        QTRY_VERIFY_WITH_TIMEOUT(state.selectedFolder()->name() == "B", 20000);
        // The folder's first track is opened away from this thread.
        QTRY_COMPARE_WITH_TIMEOUT(fileName(engine().currentTrack()), QStringLiteral("B/01.flac"), 10000);
        QVERIFY(engine().isPlaying());
        QCOMPARE(state.currentIndex(), 0);
    }

    void leavingNextFolderWhileWaitingStaysStopped()
    {
        AppState &state = f->state();
        playIn(QStringLiteral("A"), 2);
        state.playNext();
        QVERIFY(f->settle());
        state.setRepeatMode(RepeatMode::all);
        QVERIFY(readAheadsReturned());
        QCOMPARE(state.selectedFolder()->name(), QStringLiteral("A"));
        QCOMPARE(fileName(engine().currentTrack()), QStringLiteral("A/03.flac"));
        QVERIFY(!engine().isPlaying());
        QVERIFY(!f->probe().prepared());
    }

    void readAheadBelongsToItsModeAndFolder()
    {
        AppState &state = f->state();
        playIn(QStringLiteral("A"), 0);
        QTRY_COMPARE_WITH_TIMEOUT(preparedFolder(), QStringLiteral("B"), 20000);
        // Not at the end yet: the queue's own next track stays next.
        QCOMPARE(fileName(f->probe().gaplessNextTrack()), QStringLiteral("A/02.flac"));
        // Another track of the same folder keeps what was prepared.
        state.playNext();
        QVERIFY(f->settle());
        QCOMPARE(preparedFolder(), QStringLiteral("B"));
        // Another mode drops it.
        state.setRepeatMode(RepeatMode::off);
        QVERIFY(!f->probe().prepared());

        // A read-ahead still running when the mode changes is dropped too.
        state.setRepeatMode(RepeatMode::nextFolder);
        QVERIFY(f->probe().preparationRunning());
        state.setRepeatMode(RepeatMode::all);
        QVERIFY(!f->probe().preparationRunning());
        QVERIFY(readAheadsReturned());
        QVERIFY(!f->probe().prepared());
    }

    void noFurtherFolderEndsInPlace()
    {
        AppState &state = f->state();
        playIn(QStringLiteral("D"), 0);
        QVERIFY(f->probe().preparationRunning());
        QVERIFY(readAheadsReturned());
        QVERIFY(!f->probe().prepared());
        state.playNext();
        QVERIFY(f->settle());
        QVERIFY(readAheadsReturned());
        QVERIFY(!engine().isPlaying());
        QCOMPARE(fileName(engine().currentTrack()), QStringLiteral("D/01.flac"));
        QCOMPARE(fileNames(state.playingQueue()), QStringList{"D/01.flac"});
        QCOMPARE(state.selectedFolder()->name(), QStringLiteral("D"));
    }

    void shuffleStartsTheNextFolderPinnedAtItsFirstTrack()
    {
        AppState &state = f->state();
        playIn(QStringLiteral("A"), 2);
        state.toggleShuffle();
        QTRY_COMPARE_WITH_TIMEOUT(preparedFolder(), QStringLiteral("B"), 20000);
        f->probe().setShuffleOrder({0, 1, 2}, 3);
        state.playNext();
        QVERIFY(f->settle());
        QCOMPARE(state.selectedFolder()->name(), QStringLiteral("B"));
        QCOMPARE(fileName(engine().currentTrack()), QStringLiteral("B/01.flac"));
        QCOMPARE(f->probe().shuffleOrder().size(), 2);
        QCOMPARE(f->probe().shuffleOrder().constFirst(), 0);
        QCOMPARE(f->probe().shufflePosition(), 1);
    }
};

QTEST_MAIN(NextFolderTest)
#include "tst_appstate_nextfolder.moc"
