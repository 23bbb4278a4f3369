// Library folders and their bookmarks, the folder tree, folder marks with the
// marked-only filter, opening a playlist, and what a second launch brings back.

#include "AppStateTestSupport.h"

#include "audio/engine/AudioEngineManager.h"
#include "platform/files/Bookmark.h"
#include "services/playlists/PlaylistManager.h"

#include <QDir>
#include <QSettings>
#include <QSignalSpy>
#include <QtTest>

namespace {
// Limit in milliseconds for one wait on background work, not a fixed delay.
constexpr int wait = 20000;
}

// Tests the library side of the application state through its public calls, its signals and the
// settings it leaves on disk. Each row gets a new fixture, and tests that need earlier settings
// write them with store() before the first f->state(). settle() stands between steps so that
// background listings and relocation checks do not overlap with the next action or its counts.
class AppStateLibraryTest : public QObject
{
    Q_OBJECT

    std::unique_ptr<AppStateFixture> f;

    // Writes settings as an earlier run would have left them, so it has to come before the first
    // f->state().
    void store(const QVariantMap &values)
    {
        Settings settings(f->settingsPath());
        for (auto it = values.cbegin(); it != values.cend(); ++it)
            settings.setValue(it.key(), it.value());
        // Puts the values on disk now, so that the state reads them from there.
        settings.sync();
    }
    // The state's settings are flushed first, and a separate QSettings then reads the file, so the
    // result is what was stored and not what is cached.
    QStringList storedKeys()
    {
        f->state().settings().sync();
        QSettings file(f->settingsPath(), QSettings::IniFormat);
        QStringList keys = file.allKeys();
        // Sorted, so that callers can compare with a fixed list.
        keys.sort();
        return keys;
    }
    QString lib(const QString &relative = QString()) const { return f->libraryPath(relative); }
    // Keeps the order of rootFolders(), so a comparison also checks how the roots are sorted.
    QStringList rootIDs() const
    {
        QStringList ids;
        for (const FolderItem &root : f->state().rootFolders())
            ids.append(root.id());
        return ids;
    }
    // The relocation check is awaited before the listings. On a timeout the test is marked as
    // failed, but by default only this helper returns early.
    void settle()
    {
        QTRY_VERIFY_WITH_TIMEOUT(!f->probe().relocationRunning(), wait);
        QTRY_VERIFY_WITH_TIMEOUT(f->state().loadingFolderIDs().isEmpty(), wait);
    }

private Q_SLOTS:
    void init()
    {
        f = std::make_unique<AppStateFixture>();
        QVERIFY(f->isValid());
    }
    void cleanup() { f.reset(); }

    void firstLaunchWritesOnlyWhatItApplies()
    {
        // Called for its effect alone: the launch itself is what writes the keys compared below.
        f->state();
        settle();
        QCOMPARE(storedKeys(), QStringList({QStringLiteral("PlayerIsMuted"), QStringLiteral("PlayerVolume"),
                                            QStringLiteral("SelectedTheme"), QStringLiteral("ShowMarkedFoldersOnly")}));
        QVERIFY(f->state().rootFolders().isEmpty());
    }

    // Checks three orders side by side: the roots as shown are sorted, the stored paths keep the
    // order of adding, and the selection follows the last folder opened.
    void addedFoldersAreSortedStoredAndOpened()
    {
        for (const QString name : {"b", "A", "a10", "a2"})
            QVERIFY(QDir().mkpath(lib(name)));
        AppState &state = f->state();
        for (const QString name : {"b", "A", "a10", "a2"})
            state.openDirectory(QUrl::fromLocalFile(lib(name)));
        // Case is ignored and numbers compare by value, so "A" comes first and "a2" comes before
        // "a10". Plain text order would put "a10" before "a2".
        QCOMPARE(rootIDs(), QStringList({lib("A"), lib("a2"), lib("a10"), lib("b")}));
        // The root folder is the first in sorted order, while the selected one is the last that
        // was opened.
        QCOMPARE(state.rootFolder()->id(), lib("A"));
        QCOMPARE(state.selectedFolder()->id(), lib("a2"));
        QVERIFY(state.expandedFolderIDs().contains(lib("a10")));
        QCOMPARE(f->settingsValue("LibraryFolderPaths").toStringList(),
                 QStringList({lib("b"), lib("A"), lib("a10"), lib("a2")}));
        QCOMPARE(f->settingsValue("LibraryFolderBookmarkMap").toMap().size(), 4);
        QCOMPARE(f->settingsValue("LibraryFolderBookmarks").toList().size(), 4);
        QCOMPARE(Bookmark::resolve(f->settingsValue("LastOpenedFolderBookmark").toByteArray()), lib("a2"));

        // The same folder again only opens its root.
        state.settings().remove("LibraryFolderPaths");
        // The trailing slash must not make this a different folder. The stored paths were removed
        // just before, so if this call rewrote the library the key would be back; its absence
        // below shows that nothing was stored.
        state.openDirectory(QUrl::fromLocalFile(lib("b") + "/"));
        QCOMPARE(state.libraryFolders().size(), 4);
        QCOMPARE(state.selectedFolder()->id(), lib("b"));
        QVERIFY(!f->settingsValue("LibraryFolderPaths").isValid());
    }

    // Each row names a set of keys to store and the roots expected from them, already in sorted
    // order.
    void restoresFromEachKeyCombination_data()
    {
        QTest::addColumn<QString>("keys");
        QTest::addColumn<QStringList>("roots");
        QTest::newRow("map") << "map" << QStringList({"Alpha", "Beta"});
        QTest::newRow("older arrays") << "arrays" << QStringList({"Alpha", "Beta"});
        QTest::newRow("empty map, last opened") << "last" << QStringList({"Alpha", "Beta", "Gamma"});
        QTest::newRow("two bookmarks of one folder") << "twice" << QStringList({"Alpha"});
    }
    void restoresFromEachKeyCombination()
    {
        QFETCH(QString, keys);
        QFETCH(QStringList, roots);
        for (const QString name : {"Beta", "Alpha", "Gamma"})
            QVERIFY(QDir().mkpath(lib(name)));
        // A bookmark is made from an existing folder, which is why the folders are created first.
        const QByteArray alpha = *Bookmark::create(lib("Alpha"));
        const QByteArray beta = *Bookmark::create(lib("Beta"));
        const QByteArray gamma = *Bookmark::create(lib("Gamma"));
        if (keys == "map") {
            // The paths are stored with Beta first, so the expected order has to come from sorting
            // and not from the settings.
            store({{"LibraryFolderPaths", QStringList({lib("Beta"), lib("Alpha")})},
                   {"LibraryFolderBookmarkMap", QVariantMap({{lib("Beta"), beta}, {lib("Alpha"), alpha}})}});
        } else if (keys == "arrays") {
            store({{"LibraryFolderPaths", QStringList({lib("Beta"), lib("Alpha")})},
                   {"LibraryFolderBookmarks", QVariantList({beta, alpha})}});
        } else if (keys == "last") {
            // Map and list are present but empty. The two roots come from the plain paths, and
            // Gamma joins them through the last opened bookmark alone.
            store({{"LibraryFolderPaths", QStringList({lib("Beta"), lib("Alpha")})},
                   {"LibraryFolderBookmarkMap", QVariantMap()},
                   {"LibraryFolderBookmarks", QVariantList()},
                   {"LastOpenedFolderBookmark", gamma}});
        } else {
            // No paths at all: the same bookmark twice has to resolve to a single root.
            store({{"LibraryFolderBookmarks", QVariantList({alpha, alpha})}});
        }
        AppState &state = f->state();
        QStringList expected;
        for (const QString &name : roots)
            expected.append(lib(name));
        QCOMPARE(rootIDs(), expected);
        // The first root by name is opened.
        QCOMPARE(state.selectedFolder()->id(), lib("Alpha"));
        // Resolved bookmarks are written back, fresh, in library order.
        QCOMPARE(f->settingsValue("LibraryFolderBookmarkMap").toMap().size(), roots.size());
        settle();
    }

    // Removes the selected root first and then the last one left, checking each time both the
    // state in memory and the stored settings.
    void removingAFolderDropsWhatLiesBelowIt()
    {
        QVERIFY(f->makeTracks({"A/x/1.flac", "B/2.flac"}));
        AppState &state = f->state();
        state.openDirectory(QUrl::fromLocalFile(lib("B")));
        // A is opened last and therefore selected, so removing it also has to move the selection.
        state.openDirectory(QUrl::fromLocalFile(lib("A")));
        settle();
        // This mark lies below A and has to go with it, while the mark on B has to stay.
        state.toggleFolderMarked(f->folder("A/x"));
        state.toggleFolderMarked(f->folder("B"));
        QCOMPARE(state.selectedFolder()->id(), lib("A"));
        QVERIFY(state.loadedFolderIDs().contains(lib("A")));

        state.removeFolder(QUrl::fromLocalFile(lib("A")));
        QCOMPARE(rootIDs(), QStringList({lib("B")}));
        QCOMPARE(state.markedFolderIDs(), QSet<QString>({lib("B")}));
        QVERIFY(!state.loadedFolderIDs().contains(lib("A")) && !state.folderTracks().contains(lib("A")));
        QVERIFY(!state.expandedFolderIDs().contains(lib("A")));
        // With its folder gone, the selection passes to the remaining root.
        QCOMPARE(state.selectedFolder()->id(), lib("B"));
        QCOMPARE(f->settingsValue("MarkedFolderPaths").toStringList(), QStringList({lib("B")}));

        state.removeFolder(QUrl::fromLocalFile(lib("B")));
        QVERIFY(!state.rootFolder() && !state.selectedFolder());
        // The last opened key disappears altogether, whereas the list of paths need only be empty.
        QVERIFY(!f->settingsValue("LastOpenedFolderBookmark").isValid());
        QVERIFY(f->settingsValue("LibraryFolderPaths").toStringList().isEmpty());
        settle();
    }

    // With "/lib/A/B" marked, the filter shows the mark and the folders above it, which are needed
    // to reach it, and hides what lies below or beside.
    void marksDriveTheFilter_data()
    {
        QTest::addColumn<QString>("folder");
        QTest::addColumn<bool>("shown");
        QTest::newRow("root above the mark") << "/lib" << true;
        QTest::newRow("folder above the mark") << "/lib/A" << true;
        QTest::newRow("the mark") << "/lib/A/B" << true;
        QTest::newRow("below the mark") << "/lib/A/B/C" << false;
        QTest::newRow("beside the mark") << "/lib/A/D" << false;
        // Shares the text "/lib/A" with a folder above the mark, but is a folder of its own.
        QTest::newRow("name prefix only") << "/lib/A2" << false;
    }
    void marksDriveTheFilter()
    {
        QFETCH(QString, folder);
        QFETCH(bool, shown);
        AppState &state = f->state();
        // The filter is asked about paths alone, so these folders need not exist.
        const FolderItem item(QUrl::fromLocalFile(folder), true);
        state.toggleFolderMarked(FolderItem(QUrl::fromLocalFile("/lib/A/B"), true));
        // While the filter is off every row's folder is shown, marked or not.
        QVERIFY(state.shouldDisplayFolder(item));
        state.setShowMarkedFoldersOnly(true);
        QCOMPARE(state.shouldDisplayFolder(item), shown);
        settle();
    }

    // Whichever store is read first, the start-up check starts once and
    // each toggle starts one more.
    void marksAreStoredSortedAndEachToggleChecks_data()
    {
        using Store = AppStateFixture::Store;
        QTest::addColumn<QList<Store>>("loadAtOnce");
        QTest::newRow("as they come") << QList<Store>();
        QTest::newRow("playlists after the records") << QList<Store>{Store::Relocation};
        QTest::newRow("records after the playlists") << QList<Store>{Store::Playlists};
        QTest::newRow("records right after the playlists") << QList<Store>{Store::Playlists, Store::Relocation};
        QTest::newRow("playlists right after the records") << QList<Store>{Store::Relocation, Store::Playlists};
    }
    void marksAreStoredSortedAndEachToggleChecks()
    {
        QFETCH(QList<AppStateFixture::Store>, loadAtOnce);
        // Has to be set before f->state(), because it concerns the order in which the stores are
        // read at launch.
        f->loadAtOnce = loadAtOnce;
        AppState &state = f->state();
        settle();
        const quint64 before = f->probe().relocationPassesStarted();
        // One check from the launch itself, whichever store came first.
        QCOMPARE(before, quint64(1));
        state.toggleFolderMarked(FolderItem(QUrl::fromLocalFile("/b"), true));
        settle();
        // Marked after "/b" but stored before it, which shows that the list is sorted and not kept
        // in the order of marking.
        state.toggleFolderMarked(FolderItem(QUrl::fromLocalFile("/a"), true));
        QCOMPARE(f->settingsValue("MarkedFolderPaths").toStringList(), QStringList({"/a", "/b"}));
        settle();
        // A second toggle of the same folder takes its mark away, and this counts as a toggle too.
        state.toggleFolderMarked(FolderItem(QUrl::fromLocalFile("/a"), true));
        QCOMPARE(f->settingsValue("MarkedFolderPaths").toStringList(), QStringList({"/b"}));
        settle();
        // Three toggles, three checks. Settling after each one lets its check end before the next
        // begins, so the count is exact.
        QCOMPARE(f->probe().relocationPassesStarted(), before + 3);
        QVERIFY(state.isFolderMarked(FolderItem(QUrl::fromLocalFile("/b"), true)));
    }

    void treeListsOpensRefreshesAndReveals()
    {
        QVERIFY(f->makeTracks(
            {"Music/one.flac", "Music/Artist/Album/a.flac", "Music/Artist/Album/b.flac", "Music/Artist/Other/c.flac"}));
        AppState &state = f->state();
        // Connected before the folder is opened, so that the first change of the list is caught as
        // well.
        QSignalSpy opening(&state, &AppState::playbackQueueChanged);
        state.openDirectory(QUrl::fromLocalFile(lib("Music")));
        QTRY_VERIFY_WITH_TIMEOUT(state.isFolderLoaded(*state.rootFolder()), wait);
        // Only the file directly in the folder is listed; the tracks further down stay out. The
        // helper gives each name with its parent folder.
        QCOMPARE(fileNames(state.playbackQueue()), QStringList({"Music/one.flac"}));
        QCOMPARE(state.children(*state.rootFolder()).size(), 1);

        // The relocation check that follows an added folder does not take it
        // for a location that came back: it is not emptied and listed again.
        settle();
        bool listed = false;
        // Empty lists are allowed until the first tracks appear. Empty then filled passes; empty,
        // filled, empty fails, since that is what a second listing looks like.
        for (const QList<QVariant> &emitted : std::as_const(opening)) {
            const bool empty = emitted.constFirst().value<QList<Track>>().isEmpty();
            QVERIFY2(!(listed && empty), "the added folder was listed again");
            listed = listed || !empty;
        }
        QVERIFY(listed);

        // Listing an already listed folder starts nothing.
        state.ensureFolderChildrenLoaded(*state.rootFolder());
        QVERIFY(!state.isFolderLoading(*state.rootFolder()));

        // Refreshing the selected folder empties the list until the listing is back.
        QSignalSpy shown(&state, &AppState::playbackQueueChanged);
        state.refreshFolder(*state.rootFolder());
        // The signal has to come during the call itself, as nothing waits here. Its first value is
        // the empty list.
        QVERIFY(!shown.isEmpty());
        QVERIFY(shown.constFirst().constFirst().value<QList<Track>>().isEmpty());
        QTRY_COMPARE_WITH_TIMEOUT(state.playbackQueue().size(), 1, wait);
        QVERIFY(state.isFolderLoaded(*state.rootFolder()));

        // Revealing the playing track's folder walks down and opens it.
        QSignalSpy scrolls(&state, &AppState::folderScrollRequestChanged);
        // No folder is marked, so this filter would hide the folder to be revealed; revealing has
        // to switch it off.
        state.setShowMarkedFoldersOnly(true);
        state.play(f->listedTracks("Music/Artist/Album").constFirst());
        QVERIFY(f->settle());
        QTRY_VERIFY_WITH_TIMEOUT(state.audioEngine()->currentTrack(), wait);
        state.revealPlayingTrackFolder();
        QVERIFY(!state.showMarkedFoldersOnly());
        QTRY_COMPARE_WITH_TIMEOUT(scrolls.size(), 1, wait);
        QCOMPARE(state.folderScrollRequest()->folderID(), lib("Music/Artist/Album"));
        QCOMPARE(state.selectedFolder()->id(), lib("Music/Artist/Album"));
        // Every level on the way down must be both expanded and loaded, or the tree could not show
        // the target.
        for (const QString level : {"Music", "Music/Artist", "Music/Artist/Album"}) {
            QVERIFY2(state.expandedFolderIDs().contains(lib(level)), qPrintable(level));
            QVERIFY2(state.loadedFolderIDs().contains(lib(level)), qPrintable(level));
        }
        QTRY_COMPARE_WITH_TIMEOUT(fileNames(state.playbackQueue()), QStringList({"Album/a.flac", "Album/b.flac"}),
                                  wait);

        // Two reveals in a row: the second wins, nothing is left loading.
        state.openFolder(*state.rootFolder());
        state.play(f->listedTracks("Music/Artist/Other").constFirst());
        QVERIFY(f->settle());
        // Compares the name, because the track played before may still be current at first and a
        // mere check for any track would then pass too early.
        QTRY_COMPARE_WITH_TIMEOUT(fileName(state.audioEngine()->currentTrack()), QStringLiteral("Other/c.flac"), wait);
        state.revealPlayingTrackFolder();
        state.revealPlayingTrackFolder();
        // Two in total: one from the first reveal and a single one for the pair, so the first of
        // the pair asked for no scrolling.
        QTRY_COMPARE_WITH_TIMEOUT(scrolls.size(), 2, wait);
        QCOMPARE(state.selectedFolder()->id(), lib("Music/Artist/Other"));
        settle();
        QVERIFY(state.loadingFolderIDs().isEmpty());
    }

    // The folder of such a track is selected, but it has no place in the tree, so nothing is
    // expanded or scrolled to.
    void aTrackOutsideTheLibraryOpensItsFolderOnly()
    {
        QVERIFY(f->makeTracks({"Loose/x.flac", "Music/y.flac"}));
        AppState &state = f->state();
        state.openDirectory(QUrl::fromLocalFile(lib("Music")));
        settle();
        state.play(f->listedTracks("Loose").constFirst());
        QVERIFY(f->settle());
        QTRY_VERIFY_WITH_TIMEOUT(state.audioEngine()->currentTrack(), wait);
        state.revealPlayingTrackFolder();
        QCOMPARE(state.selectedFolder()->id(), lib("Loose"));
        QVERIFY(!state.folderScrollRequest());
        QVERIFY(!state.expandedFolderIDs().contains(lib("Loose")));
        settle();
    }

    void openingAPlaylistShowsItsTracksWhenRead()
    {
        QVERIFY(f->makeTracks({"Music/a.flac", "Music/b.flac"}));
        AppState &state = f->state();
        state.openDirectory(QUrl::fromLocalFile(lib("Music")));
        settle();
        state.playlistManager()->createPlaylist("Mix", f->listedTracks("Music"));
        state.playlistManager()->createPlaylist("Empty", {});
        // Taken by position: the playlists stand in the order in which they were created.
        const Playlist mix = state.playlistManager()->playlists().at(0);
        const Playlist empty = state.playlistManager()->playlists().at(1);

        // Both spies are set up before the playlist is opened, because the first signals come
        // during that call.
        QSignalSpy scanning(&state, &AppState::isScanningChanged);
        QSignalSpy shown(&state, &AppState::playbackQueueChanged);
        state.openPlaylist(mix);
        QVERIFY(!state.selectedFolder());
        // The list switches at once; the tracks follow when read.
        QVERIFY(scanning.constFirst().constFirst().toBool());
        QVERIFY(shown.constFirst().constFirst().value<QList<Track>>().isEmpty());
        QTRY_VERIFY_WITH_TIMEOUT(!state.isScanning(), wait);
        QCOMPARE(fileNames(state.playbackQueue()), QStringList({"Music/a.flac", "Music/b.flac"}));
        // The title comes from the file's tags, so the tracks have been read and not merely listed
        // by path.
        QCOMPARE(state.playbackQueue().constFirst().title, QStringLiteral("Tagged"));

        // A playlist left for a folder before it is read leaves the folder's tracks.
        state.openPlaylist(mix);
        state.openFolder(*state.rootFolder());
        // Copied at once, with no wait: the folder was loaded earlier, so its tracks have to be
        // there as soon as it is opened.
        const QList<Track> folderTracks = state.playbackQueue();
        state.openPlaylist(empty);
        QTRY_VERIFY_WITH_TIMEOUT(!state.isScanning(), wait);
        QVERIFY(state.playbackQueue().isEmpty());
        // Gives a late result from the abandoned reading of the first playlist time to arrive; the
        // list must still be empty afterwards.
        QTest::qWait(200);
        QVERIFY(state.playbackQueue().isEmpty());
        QVERIFY(!folderTracks.isEmpty());
        settle();
    }

    // Changes each setting away from its first-launch state, plays the middle track halfway and
    // quits; the second launch must bring all of it back.
    void secondLaunchRestoresTheSession()
    {
        QVERIFY(f->makeTracks({"Music/Album/a.flac", "Music/Album/b.flac", "Music/Album/c.flac"}, 2.0));
        {
            AppState &state = f->state();
            state.openDirectory(QUrl::fromLocalFile(lib("Music")));
            settle();
            state.toggleFolderMarked(f->folder("Music/Album"));
            state.setShowMarkedFoldersOnly(true);
            state.setFollowOSTheme(false);
            state.setSelectedTheme(AppTheme::systemDark);
            // 0.5 has an exact binary form, so storing it and reading it back adds no rounding.
            state.audioEngine()->setVolume(0.5f);
            state.setRepeatMode(RepeatMode::all);
            state.toggleShuffle();
            // The middle one of three, so the expected index 1 differs from both ends of the
            // queue.
            state.play(f->listedTracks("Music/Album").at(1));
            QVERIFY(f->settle());
            QTRY_VERIFY_WITH_TIMEOUT(state.audioEngine()->currentTrack(), wait);
            QVERIFY(f->playUntil([&] { return state.audioEngine()->currentTime() >= 1.0; }));
            state.audioEngine()->pause();
            f->probe().persistPlayerState();
            settle();
            // Nothing may use the old reference after this; the second launch gets its own below.
            f->destroyState();
        }
        AppState &state = f->state();
        // Checked without waiting: the roots, marks, filter, theme, volume and play modes have to
        // be in place once the state exists. The track and its queue are awaited further down.
        QCOMPARE(rootIDs(), QStringList({lib("Music")}));
        QCOMPARE(state.markedFolderIDs(), QSet<QString>({lib("Music/Album")}));
        QVERIFY(state.showMarkedFoldersOnly());
        QCOMPARE(AppTheme::Value(state.selectedTheme()), AppTheme::systemDark);
        QCOMPARE(state.audioEngine()->volume(), 0.5f);
        QCOMPARE(RepeatMode::Value(state.repeatMode()), RepeatMode::all);
        QVERIFY(state.isShuffleEnabled());

        QTRY_COMPARE_WITH_TIMEOUT(fileName(state.audioEngine()->currentTrack()), QStringLiteral("Album/b.flac"), wait);
        // The track comes back at its position but does not start to play by itself.
        QVERIFY(!state.audioEngine()->isPlaying());
        QVERIFY(state.audioEngine()->currentTime() >= 1.0);
        QTRY_COMPARE_WITH_TIMEOUT(state.playingQueue().size(), 3, wait);
        // Shuffle is on, yet the index is still the track's place in the folder order.
        QCOMPARE(state.currentIndex(), 1);
        QCOMPARE(state.selectedFolder()->id(), lib("Music/Album"));
        QVERIFY(state.expandedFolderIDs().contains(lib("Music/Album")));
        QCOMPARE(state.folderScrollRequest()->folderID(), lib("Music/Album"));
        settle();
    }

    // The path names a file that was never made. The launch goes on without a current track.
    void aMissingLastTrackIsSkipped()
    {
        store({{"PlayerLastTrackPath", lib("gone.flac")}, {"PlayerLastPosition", 3.0}});
        AppState &state = f->state();
        settle();
        QVERIFY(!state.audioEngine()->currentTrack());
        // The stored path is left as it was, although its file was not found.
        QCOMPARE(f->settingsValue("PlayerLastTrackPath").toString(), lib("gone.flac"));
    }
};

// Supplies the main function. The .moc file below holds the meta-object code for the class defined
// in this .cpp file.
QTEST_MAIN(AppStateLibraryTest)
#include "tst_appstate_library.moc"
