// Following moved library folders: the folded relocation check, the rewriting
// of every stored path, moves found while the player runs and while it is
// closed, the trash, manual relocation through the prompts and the list of
// missing folders.

#include "AppStateTestSupport.h"

#include "audio/engine/AudioEngineManager.h"
#include "services/playlists/PlaylistManager.h"

#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QSignalSpy>
#include <QThread>

#include <QtTest>
#include <algorithm>
#include <unistd.h>

namespace {
// In milliseconds, for the polled waits. They return as soon as their condition holds, so a
// generous limit costs time only when a test fails.
constexpr int wait = 30000;
} // namespace

// Drives the application state through a fixture made anew for each test and data row. Tests build
// a library on disk, rename folders behind the state's back, then ask for a check through the
// probe or let a new state find the move by itself. f->state() gives the state in use; after
// destroyState() it gives a new one, which stands for a restarted player, so references taken
// before that call must not be used again.
class AppStateRelocationTest : public QObject
{
    Q_OBJECT

    std::unique_ptr<AppStateFixture> f;
    // The fixture's environment keeps a plain pointer to this member. init() therefore assigns a
    // fresh value in place, and cleanup() drops the fixture while the member is still alive.
    ScriptedPrompts prompts;

    // Expected paths are compared as strings, so they are built here from the same root that the
    // fixture uses for its files.
    QString lib(const QString &relative = QString()) const { return f->libraryPath(relative); }
    // Lets the event loop turn until no check is running and no folder is loading. A test calls
    // this before it takes a counter, so that work left over from its setup isn't counted. A
    // failed wait is recorded but, by default, returns only from this helper, not from the test
    // that called it.
    void settle()
    {
        QTRY_VERIFY_WITH_TIMEOUT(!f->probe().relocationRunning(), wait);
        QTRY_VERIFY_WITH_TIMEOUT(f->state().loadingFolderIDs().isEmpty(), wait);
    }
    // Keeps the order of the locations, so a comparison with a list also checks that a moved one
    // stays in its place.
    QStringList libraryPaths() const
    {
        QStringList paths;
        for (const QUrl &url : f->state().libraryFolders())
            paths.append(url.toLocalFile());
        return paths;
    }
    // A library "Music" with an album, marked, expanded, in a playlist and
    // the favourites, playing; every check has remembered it.
    void buildPlayingLibrary()
    {
        QVERIFY(f->makeTracks({"Music/Album/a.flac", "Music/Album/b.flac", "Music/top.flac"}, 2.0));
        AppState &state = f->state();
        state.openDirectory(QUrl::fromLocalFile(lib("Music")));
        settle();
        // Later tests take at(0) to be a.flac: it becomes the favourite, the first entry of "Mix"
        // and the playing track, so one rename of the folder touches all of them.
        const QList<Track> album = f->listedTracks("Music/Album");
        state.toggleFolderMarked(f->folder("Music/Album"));
        state.toggleFavorite(album.at(0));
        // The favourites are a playlist too, made by the toggle above. That is why tests read
        // "Mix" as playlists().at(1) after this helper.
        state.playlistManager()->createPlaylist("Mix", album);
        // Expands the folder in the tree, so that a test can check that the expansion follows a
        // move as well.
        f->probe().revealFolderInTree(f->folder("Music/Album"));
        settle();
        state.play(album.at(0));
        QVERIFY(f->settle());
        // The engine takes up the track on a later turn, so tests that dereference currentTrack()
        // depend on this wait.
        QTRY_VERIFY_WITH_TIMEOUT(state.audioEngine()->currentTrack(), wait);
        settle();
    }

private Q_SLOTS:
    // Runs before each data row too, so rows share neither files, settings nor scripted answers.
    // The prompts are set before a test first asks for the state.
    void init()
    {
        f = std::make_unique<AppStateFixture>();
        QVERIFY(f->isValid());
        prompts = ScriptedPrompts();
        f->environment.prompts = &prompts;
    }
    void cleanup() { f.reset(); }

    void requestsDuringACheckFoldIntoOne()
    {
        AppState &state = f->state();
        settle();
        // Taken after settling. The first call starts one pass, the ten in the loop only leave a
        // request behind, and that request starts one more when the first pass ends: 11 calls, 2
        // passes.
        const quint64 before = f->probe().relocationPassesStarted();
        f->probe().checkRelocations();
        // Holds right after the call because the event loop hasn't turned since. The same goes for
        // the request below: a pass can't finish between these lines.
        QVERIFY(f->probe().relocationRunning());
        for (int i = 0; i < 10; ++i)
            f->probe().checkRelocations();
        QVERIFY(f->probe().relocationRequested());
        settle();
        QCOMPARE(f->probe().relocationPassesStarted(), before + 2);
        Q_UNUSED(state);
    }

    // Once everything was looked at, a check that finds nothing new makes
    // nothing from the playlists, walks no record and installs nothing; a
    // playlist change makes the next check take in its paths.
    void aCheckWithNothingNewDoesNothing()
    {
        QVERIFY(f->makeTracks({"Music/Album/a.flac", "Music/Album/b.flac", "Music/Other/c.flac"}));
        AppState &state = f->state();
        state.openDirectory(QUrl::fromLocalFile(lib("Music")));
        settle();
        state.playlistManager()->createPlaylist("Mix", f->listedTracks("Music/Album"));
        settle();
        // Folders changed a moment ago are looked at again, until they settle.
        const auto quiet = [&] {
            for (int i = 0; i < 100; ++i) {
                f->probe().checkRelocations();
                settle();
                if (f->probe().relocationLastLookedAt() == 0)
                    return true;
                QTest::qWait(100);
            }
            return false;
        };
        QVERIFY(quiet());
        // Counters and list are taken only once things are quiet, so any later change must come
        // from the three checks below.
        const quint64 built = f->probe().relocationWantedBuilt();
        const quint64 reconciled = f->probe().relocationsReconciled();
        const QList<RelocationStore::Record> records = f->probe().relocationStore().records();
        // Needed for the pointer comparison further down: two empty lists could have equal data
        // pointers without proving anything.
        QVERIFY(!records.isEmpty());
        for (int i = 0; i < 3; ++i) {
            f->probe().checkRelocations();
            settle();
            QCOMPARE(f->probe().relocationLastLookedAt(), 0);
        }
        QCOMPARE(f->probe().relocationWantedBuilt(), built);
        QCOMPARE(f->probe().relocationsReconciled(), reconciled);
        // QList shares its data until it is written to. The copy in records keeps the old block
        // alive, so an equal pointer means that the store neither changed nor replaced its list,
        // not merely that the contents are equal.
        QVERIFY(f->probe().relocationStore().records().constData() == records.constData());

        const QString added = lib("Music/Other/c.flac");
        // A record counts only with a bookmark: the path alone doesn't let a moved file be found
        // again.
        const auto remembered = [&](const QString &path) {
            const QList<RelocationStore::Record> now = f->probe().relocationStore().records();
            return std::any_of(now.cbegin(), now.cend(), [&](const auto &r) { return r.path == path && r.bookmark; });
        };
        // c.flac lies in the library but in no playlist yet, so being listed isn't enough to be
        // remembered. Without this line the wait below could pass for the wrong reason.
        QVERIFY(!remembered(added));
        // No check is asked for by hand here; the playlist change has to lead to one within the
        // wait.
        state.playlistManager()->addTrack(f->listedTracks("Music/Other").constFirst(),
                                          state.playlistManager()->playlists().constFirst());
        QTRY_VERIFY_WITH_TIMEOUT(remembered(added), wait);
        settle();
        QVERIFY(f->probe().relocationWantedBuilt() > built);
        QVERIFY(f->probe().relocationsReconciled() > reconciled);
    }

    // A check asked for while one runs (the timer every 15 s) keeps what the
    // running one made: with a store whose first look takes longer than the
    // timer, the work would otherwise be thrown away and done again.
    void aRequestDuringACheckKeepsItsWork()
    {
        QVERIFY(f->makeTracks({"Music/Album/a.flac", "Music/Album/b.flac"}));
        AppState &state = f->state();
        state.openDirectory(QUrl::fromLocalFile(lib("Music")));
        settle();
        const quint64 reconciled = f->probe().relocationsReconciled();
        state.playlistManager()->createPlaylist("Mix", f->listedTracks("Music/Album"));
        // The new playlist may already have started a check. Asking again in that case would leave
        // a request behind too early, and the call further down would no longer be the one under
        // test.
        if (!f->probe().relocationRunning())
            f->probe().checkRelocations();
        QVERIFY(f->probe().relocationRunning());
        f->probe().checkRelocations();
        QVERIFY(f->probe().relocationRequested());
        settle();
        // Two passes run but the records are reconciled once: the count goes from n to n + 1, not
        // n + 2, because the second pass finds nothing new after the first one's result was kept.
        QCOMPARE(f->probe().relocationsReconciled(), reconciled + 1);
        const QList<RelocationStore::Record> records = f->probe().relocationStore().records();
        QVERIFY(std::any_of(records.cbegin(), records.cend(),
                            [&](const auto &r) { return r.path == lib("Music/Album/a.flac") && r.bookmark; }));
    }

    void activationRequestsACheckAtOnce()
    {
        // Called only so that a state exists to hear the application's signal.
        f->state();
        settle();
        const quint64 before = f->probe().relocationPassesStarted();
        // The signals are emitted by hand, with no turn of the event loop before the counts are
        // compared. Going inactive must start nothing, and becoming active must start exactly one
        // pass within the emit itself.
        Q_EMIT qGuiApp->applicationStateChanged(Qt::ApplicationInactive);
        QCOMPARE(f->probe().relocationPassesStarted(), before);
        Q_EMIT qGuiApp->applicationStateChanged(Qt::ApplicationActive);
        QCOMPARE(f->probe().relocationPassesStarted(), before + 1);
        settle();
    }

    void aCheckRequestedDuringManualRelocationInstallsNothing()
    {
        QVERIFY(QDir().mkpath(lib("Music")));
        AppState &state = f->state();
        // The check from the start has to end first, so that the one found running below is the
        // one opening the folder has started.
        settle();
        state.openDirectory(QUrl::fromLocalFile(lib("Music")));
        QVERIFY(f->probe().relocationRunning());
        // Set while that check is under way, so two things are tested at once: its result must not
        // be installed when it arrives, and the request made next must not start a pass.
        f->probe().setIsRelocating(true);
        const quint64 before = f->probe().relocationPassesStarted();
        f->probe().checkRelocations();
        settle();
        // Still the same count after settling: the request isn't started late either, when the
        // running check ends.
        QCOMPARE(f->probe().relocationPassesStarted(), before);
        QVERIFY(f->probe().relocationStore().records().isEmpty());
        // With the flag cleared the next check remembers the folder, which shows that the empty
        // store above came from the flag and not from a library with nothing to remember.
        f->probe().setIsRelocating(false);
        f->probe().checkRelocations();
        settle();
        QVERIFY(!f->probe().relocationStore().records().isEmpty());
    }

    void movesRewriteOnlyWholePathComponents()
    {
        AppState &state = f->state();
        settle();
        // "/x/ab" begins with the text "/x/a" but isn't inside that folder, so it must stay.
        // "/x/a/c" is inside it and becomes "/x/z/c". The paths needn't exist, since the moves are
        // handed over directly instead of being found on disk.
        state.toggleFolderMarked(FolderItem(QUrl::fromLocalFile("/x/ab"), true));
        state.toggleFolderMarked(FolderItem(QUrl::fromLocalFile("/x/a/c"), true));
        f->probe().applyRelocations({{"/x/a", "/x/z"}});
        QCOMPARE(state.markedFolderIDs(), QSet<QString>({"/x/ab", "/x/z/c"}));
        // The move is also kept for the session, from old path to new.
        QCOMPARE(f->probe().relocatedSessionPaths().value("/x/a"), QStringLiteral("/x/z"));
        settle();
    }

    void followsMovesWhileRunningAndWhileClosed_data()
    {
        QTest::addColumn<QString>("from");
        QTest::addColumn<QString>("to");
        // A closed row renames while no state exists, so the move must be found from what was
        // saved.
        QTest::addColumn<bool>("closed");
        QTest::newRow("library folder renamed, running") << "Music"
                                                         << "Tunes" << false;
        QTest::newRow("folder inside renamed, running") << "Music/Album"
                                                        << "Music/Record" << false;
        QTest::newRow("library folder moved, closed") << "Music"
                                                      << "Elsewhere/Music" << true;
        QTest::newRow("folder inside moved, closed") << "Music/Album"
                                                     << "Music/Deeper/Album" << true;
    }
    void followsMovesWhileRunningAndWhileClosed()
    {
        QFETCH(QString, from);
        QFETCH(QString, to);
        QFETCH(bool, closed);
        buildPlayingLibrary();
        // Where the album ends up depends on what was renamed. "Music" to "Tunes" gives Tunes as
        // the location and Tunes/Album as the album; "Music/Album" to "Music/Record" leaves the
        // location alone and gives Music/Record.
        const bool libraryMoved = from == "Music";
        const QString music = libraryMoved ? lib(to) : lib("Music");
        const QString album = libraryMoved ? lib(to + "/Album") : lib(to);

        // The player's state is written out before the state object goes, so that the next one
        // finds a last track whose path has to follow the move.
        if (closed) {
            f->state().audioEngine()->pause();
            f->probe().persistPlayerState();
            f->destroyState();
        }
        // QDir::rename() doesn't create the target's parent, which "Elsewhere/Music" and
        // "Music/Deeper/Album" need.
        QVERIFY(QDir().mkpath(QFileInfo(lib(to)).absolutePath()));
        QVERIFY(QDir().rename(lib(from), lib(to)));
        AppState &state = f->state();
        // Only the running player is asked for a check. A restarted one gets no help: it has to
        // look by itself.
        if (!closed)
            f->probe().checkRelocations();
        // The marks are the first sign that the move was applied. What is compared directly after
        // settle() must be in place by then, while favourites, playlists and the playing track are
        // polled for because they may follow later.
        QTRY_COMPARE_WITH_TIMEOUT(state.markedFolderIDs(), QSet<QString>({album}), wait);
        settle();

        QCOMPARE(libraryPaths(), QStringList({music}));
        QCOMPARE(state.rootFolder()->id(), music);
        // The bookmark must be filed under the new path too, or the next move of the location
        // would be looked up under a path that is gone.
        QVERIFY(f->probe().libraryBookmarkData().contains(music));
        QCOMPARE(f->settingsValue("LibraryFolderPaths").toStringList(), QStringList({music}));
        QCOMPARE(f->settingsValue("MarkedFolderPaths").toStringList(), QStringList({album}));
        QCOMPARE(f->settingsValue("PlayerLastTrackPath").toString(), album + "/a.flac");
        QTRY_COMPARE_WITH_TIMEOUT(state.favoriteTrackPaths(), QSet<QString>({album + "/a.flac"}), wait);
        // Every playlist entry is walked for it: on a worker.
        QTRY_COMPARE_WITH_TIMEOUT(state.playlistManager()->playlists().at(1).trackURLs.constFirst().toLocalFile(),
                                  album + "/a.flac", wait);
        // A rewrite that never ran would leave no thread to report, and null also differs from
        // this thread's id, so the next line alone would pass without a rewrite.
        QVERIFY(f->probe().playlistsRelocatedOn() != nullptr);
        QVERIFY(f->probe().playlistsRelocatedOn() != QThread::currentThreadId());
        // So is every record: the store's list is shared with its last save.
        QCOMPARE(f->probe().recordsRemapsPrepared(), quint64(1));
        QVERIFY(f->probe().recordsRemappedOn() != QThread::currentThreadId());
        // A check that ran before the playlists followed may have remembered
        // their old paths; the one after them lets those go.
        const auto oldPathKept = [&] {
            const auto &records = f->probe().relocationStore().records();
            return std::any_of(records.cbegin(), records.cend(), [&](const RelocationStore::Record &record) {
                return record.path.startsWith(lib(from) + "/") || record.path == lib(from);
            });
        };
        QTRY_VERIFY_WITH_TIMEOUT(!oldPathKept(), wait);
        QTRY_COMPARE_WITH_TIMEOUT(state.audioEngine()->currentTrack()->url().toLocalFile(), album + "/a.flac", wait);
        // The queue, the expanded folders and uninterrupted playback are checked only for a
        // running player; the closed rows were paused before the restart.
        if (!closed) {
            QCOMPARE(state.playingQueue().constFirst().url().toLocalFile(), album + "/a.flac");
            QVERIFY(state.expandedFolderIDs().contains(album));
            QVERIFY(state.audioEngine()->isPlaying());
        }
        QVERIFY(state.missingRelocationFolders().isEmpty());
    }

    // A folder holding hard links of one file is renamed: each name is an
    // entry of its own in the favourites and in a playlist, and each follows
    // to its own new path.
    void linkedNamesKeepTheirEntriesThroughARename_data()
    {
        QTest::addColumn<int>("links");    // names of one file
        QTest::addColumn<int>("distinct"); // files of their own beside them
        QTest::addColumn<bool>("closed");
        QTest::newRow("21 links, running") << 21 << 0 << false;
        QTest::newRow("7 links, running") << 7 << 0 << false;
        QTest::newRow("a pair among 7 files, running") << 2 << 5 << false;
        QTest::newRow("7 links, closed") << 7 << 0 << true;
    }
    // Hard links share one file identity, so identity alone can't tell which name an entry meant.
    // Each entry must be matched by its name as well, or several would end up on the same path.
    void linkedNamesKeepTheirEntriesThroughARename()
    {
        QFETCH(int, links);
        QFETCH(int, distinct);
        QFETCH(bool, closed);
        // Only linked00 and the files of their own are made as tracks; the other names are linked
        // to linked00 afterwards. The row with 2 links and 5 own files gives linked00, own0 to
        // own4 and linked01.
        QStringList names{QStringLiteral("linked00.flac")};
        for (int i = 0; i < distinct; ++i)
            names.append(QStringLiteral("own%1.flac").arg(i));
        QStringList made;
        for (const QString &name : std::as_const(names))
            made.append("Music/Linked/" + name);
        QVERIFY(f->makeTracks(made));
        for (int i = 1; i < links; ++i) {
            // Padded to two digits so that names sort in the order of their numbers: 21 links run
            // from linked00 to linked20, and linked10 doesn't come before linked02.
            names.append(QStringLiteral("linked%1.flac").arg(i, 2, 10, QLatin1Char('0')));
            QCOMPARE(::link(QFile::encodeName(lib("Music/Linked/linked00.flac")).constData(),
                            QFile::encodeName(lib("Music/Linked/" + names.constLast())).constData()),
                     0);
        }
        AppState &state = f->state();
        state.openDirectory(QUrl::fromLocalFile(lib("Music")));
        settle();
        QList<Track> tracks = f->listedTracks("Music/Linked");
        // Each name must be listed as a track of its own; if the listing merged links, the
        // comparisons below would cover fewer entries than the row promises.
        QCOMPARE(tracks.size(), names.size());
        PlaylistManager *playlists = state.playlistManager();
        playlists->addTracks(tracks, playlists->favoritesPlaylist());
        playlists->createPlaylist("Mix", tracks);
        // Every name is remembered before the rename.
        const auto remembered = [&] {
            qsizetype count = 0;
            for (const RelocationStore::Record &record : f->probe().relocationStore().records())
                count += record.path.startsWith(lib("Music/Linked/")) && record.bookmark ? 1 : 0;
            return count;
        };
        QTRY_COMPARE_WITH_TIMEOUT(remembered(), names.size(), wait);
        settle();
        // Built before the rename from the order in which the tracks were added; only the folder
        // changes, the file name stays. The lists are later compared whole, so a lost, doubled or
        // swapped entry shows.
        QStringList expected;
        for (const Track &track : std::as_const(tracks))
            expected.append(lib("Music/Renamed/") + QFileInfo(track.url().toLocalFile()).fileName());

        if (closed)
            f->destroyState();
        QVERIFY(QDir().rename(lib("Music/Linked"), lib("Music/Renamed")));
        if (!closed)
            f->probe().checkRelocations();
        // Asks the fixture for the state on each call. In the closed row the state and playlist
        // manager taken above are gone by now, and the first call brings up the new state.
        const auto entries = [&](const QString &name) {
            QStringList paths;
            for (const Playlist &playlist : f->state().playlistManager()->playlists()) {
                if (playlist.name == name) {
                    for (const QUrl &url : playlist.trackURLs)
                        paths.append(url.toLocalFile());
                }
            }
            return paths;
        };
        QTRY_VERIFY_WITH_TIMEOUT(entries("Mix").constFirst().startsWith(lib("Music/Renamed/")), wait);
        settle();
        QCOMPARE(entries("Mix"), expected);
        QCOMPARE(entries(PlaylistManager::favoritesName), expected);
        // The favourites' paths are a set, so this shows that none is missing or left over; their
        // order was compared through the playlist above.
        QTRY_COMPARE_WITH_TIMEOUT(f->state().favoriteTrackPaths(), QSet<QString>(expected.cbegin(), expected.cend()),
                                  wait);
    }

    // A file renamed soon after its folder was: its entries follow both
    // renames, whether a check came between them or not, and whether the
    // player ran or was closed.
    void aFileRenamedAfterItsFolderFollowsBoth_data()
    {
        QTest::addColumn<QString>("folder");
        QTest::addColumn<QString>("renamed");
        QTest::addColumn<bool>("checkBetween");
        QTest::addColumn<bool>("closed");
        // Three rows for each of the two folders. A check in between has no closed row, since no
        // state is there to run it.
        for (const auto &[folder, renamed] : {std::pair("Music/Album", "Music/Record"), std::pair("Music", "Tunes")}) {
            QTest::addRow("%s, one check after both, running", folder) << folder << renamed << false << false;
            QTest::addRow("%s, a check between, running", folder) << folder << renamed << true << false;
            QTest::addRow("%s, one check after both, closed", folder) << folder << renamed << false << true;
        }
    }
    void aFileRenamedAfterItsFolderFollowsBoth()
    {
        QFETCH(QString, folder);
        QFETCH(QString, renamed);
        QFETCH(bool, checkBetween);
        QFETCH(bool, closed);
        buildPlayingLibrary();
        AppState &state = f->state();
        // Renaming "Music" to "Tunes" puts the album at Tunes/Album; renaming the album itself
        // puts it at Music/Record. The second rename then turns a.flac into c.flac in that place.
        const QString album = folder == QLatin1String("Music") ? renamed + "/Album" : renamed;
        const QString moved = lib(album + "/c.flac");
        if (closed) {
            state.audioEngine()->pause();
            f->probe().persistPlayerState();
            f->destroyState();
        }
        QVERIFY(QDir().rename(lib(folder), lib(renamed)));
        // Waiting for the favourite makes sure that the first move was applied before the file is
        // renamed. Otherwise this row could turn into the one with a single check after both
        // renames.
        if (checkBetween) {
            f->probe().checkRelocations();
            QTRY_COMPARE_WITH_TIMEOUT(f->state().favoriteTrackPaths(), QSet<QString>({lib(album + "/a.flac")}), wait);
        }
        // Without a check in between, the remembered path is now wrong in both its folder and its
        // file name, and neither step was seen on its own.
        QVERIFY(QDir().rename(lib(album + "/a.flac"), moved));
        if (!closed)
            f->probe().checkRelocations();
        QTRY_COMPARE_WITH_TIMEOUT(f->state().favoriteTrackPaths(), QSet<QString>({moved}), wait);
        settle();
        QCOMPARE(f->state().playlistManager()->playlists().at(1).trackURLs.constFirst().toLocalFile(), moved);
        // And after a restart.
        f->destroyState();
        // The new state has only what was saved, so this fails if the new path was kept in memory
        // alone.
        QTRY_COMPARE_WITH_TIMEOUT(f->state().favoriteTrackPaths(), QSet<QString>({moved}), wait);
    }

    // A renamed tree moves every folder below it: the log tells the folder
    // and how many paths moved, in a line a person reads.
    void aFollowedMoveLogsItsFolderAndACount()
    {
        f->state();
        settle();
        RelocationStore::Moves moves;
        QString from = "/old", to = "/new";
        // Pairs /old with /new, /old/level with /new/level and so on down. The deepest old path
        // has 4 + 1499 * 6 = 8998 characters, so a line that named it would break the limit of 200
        // below.
        for (int i = 0; i < 1500; ++i) {
            moves.insert(from, to);
            from += "/level";
            to += "/level";
        }
        // A message handler is a plain function pointer, so the lambda can't capture anything and
        // needs a static list. Being static it outlives the call, hence the clear().
        static QStringList logged;
        logged.clear();
        // Installed only around the call under test. The previous handler goes back before
        // settle(), so later messages reach the test framework again and aren't counted here.
        const QtMessageHandler previous =
            qInstallMessageHandler([](QtMsgType, const QMessageLogContext &, const QString &text) { logged << text; });
        f->probe().applyRelocations(moves);
        qInstallMessageHandler(previous);
        settle();
        const QStringList lines = logged.filter("Following");
        QCOMPARE(lines.size(), 1);
        QVERIFY2(lines.constFirst().size() < 200, qPrintable(lines.constFirst().left(200)));
        QVERIFY(lines.constFirst().contains("/old -> /new"));
        QVERIFY(lines.constFirst().contains("1500"));
    }

    // The playing track's folder is followed by the next check even when no
    // record remembers it (nothing there is a favourite, marked or in a
    // playlist), and only once.
    void followsThePlayingFolderWithoutARecord()
    {
        QVERIFY(f->makeTracks({"Music/Album/a.flac", "Music/Other/c.flac"}, 30.0));
        AppState &state = f->state();
        state.openDirectory(QUrl::fromLocalFile(lib("Music")));
        settle();
        state.play(f->listedTracks("Music/Other").at(0));
        QTRY_VERIFY_WITH_TIMEOUT(state.audioEngine()->currentTrack(), wait);
        state.audioEngine()->pause();
        // The state hears of the track on a later turn, and marks its folder then.
        QTRY_COMPARE_WITH_TIMEOUT(f->probe().playingFolderMark(), lib("Music/Other"), wait);
        settle();
        // Confirms the premise: with a record below this folder, the move could be followed
        // through the store and the test would say nothing about the playing folder's mark.
        for (const auto &record : f->probe().relocationStore().records())
            QVERIFY2(!record.path.startsWith(lib("Music/Other")), qPrintable(record.path));

        QVERIFY(QDir().rename(lib("Music/Other"), lib("Music/Renamed")));
        f->probe().checkRelocations();
        QTRY_COMPARE_WITH_TIMEOUT(state.audioEngine()->currentTrack()->url().toLocalFile(), lib("Music/Renamed/c.flac"),
                                  wait);
        settle();
        QCOMPARE(f->settingsValue("PlayerLastTrackPath").toString(), lib("Music/Renamed/c.flac"));
        const QList<Track> queue = state.playingQueue();
        QVERIFY(!queue.isEmpty());
        QCOMPARE(queue.constFirst().url().toLocalFile(), lib("Music/Renamed/c.flac"));
        // The next check finds nothing more to follow.
        QSignalSpy followed(&state, &AppState::folderListingsCleared);
        f->probe().checkRelocations();
        settle();
        QCOMPARE(followed.count(), 0);
    }

    // A queued file gone with its folder: the folder is searched for, and
    // every record rewritten, away from this thread.
    void aMissingTrackFollowsItsFolderOnAWorker()
    {
        buildPlayingLibrary();
        // A copy, because the engine's own current track may change while the move is followed.
        const Track playing = *f->state().audioEngine()->currentTrack();
        f->state().audioEngine()->pause();
        settle();
        QVERIFY(QDir().rename(lib("Music/Album"), lib("Music/Record")));
        // Tells "not answered yet" from "answered with no moves", which an empty map alone
        // couldn't.
        std::optional<RelocationStore::Moves> found;
        // The callback writes to a local by reference, so the test must not end normally before it
        // was called; the wait below sees to that.
        f->probe().followMovedFolder(playing, [&](AppState &, const RelocationStore::Moves &moves) { found = moves; });
        QTRY_VERIFY_WITH_TIMEOUT(found, wait);
        QCOMPARE(*found, RelocationStore::Moves({{lib("Music/Album"), lib("Music/Record")}}));
        QCOMPARE(f->probe().recordsRemapsPrepared(), quint64(1));
        QVERIFY(f->probe().recordsRemappedOn() != QThread::currentThreadId());
        // Checked without settling first: the marks must already be saved under the new path once
        // the callback has brought the moves.
        QCOMPARE(f->settingsValue("MarkedFolderPaths").toStringList(), QStringList({lib("Music/Record")}));
    }

    // Quitting while a worker rewrites a long playlist for a move: that
    // rewrite is the one saved, not made again on this thread beside it.
    // A missing file's search hands its moves over as a check does: not
    // when the player quits or the library changed meanwhile (the next
    // check looks again and follows the move for the library as it is).
    void aMissingTrackSearchKeepsTheChecksSafeguards_data()
    {
        QTest::addColumn<QString>("meanwhile");
        QTest::newRow("the player quits") << "quit";
        QTest::newRow("a location is added") << "library";
    }
    void aMissingTrackSearchKeepsTheChecksSafeguards()
    {
        QFETCH(QString, meanwhile);
        buildPlayingLibrary();
        const Track playing = *f->state().audioEngine()->currentTrack();
        f->state().audioEngine()->pause();
        QVERIFY(QDir().mkpath(lib("Elsewhere")));
        settle();
        QVERIFY(QDir().rename(lib("Music/Album"), lib("Music/Record")));
        std::optional<RelocationStore::Moves> found;
        f->probe().followMovedFolder(playing, [&](AppState &, const RelocationStore::Moves &moves) { found = moves; });
        // The event loop hasn't turned since the search began, so its result can't have been
        // handed over yet and the change falls in between.
        if (meanwhile == "quit")
            f->probe().quit();
        else
            f->state().openDirectory(QUrl::fromLocalFile(lib("Elsewhere")));
        QTRY_VERIFY_WITH_TIMEOUT(found, wait);
        // The callback is still called, but with no moves, even though the renamed folder exists.
        // A caller waiting for an answer isn't left hanging.
        QCOMPARE(*found, RelocationStore::Moves());
        settle();
        // After quitting no check follows, so the mark keeps the old path. After adding a location
        // the next check finds the move again and applies it.
        QCOMPARE(f->state().markedFolderIDs(),
                 QSet<QString>({meanwhile == "quit" ? lib("Music/Album") : lib("Music/Record")}));
    }

    void quitTakesTheRewriteUnderWay()
    {
        AppState &state = f->state();
        // The playlist is made only after the saved ones are loaded, so the load can't arrive in
        // the middle of the test.
        QTRY_VERIFY_WITH_TIMEOUT(state.playlistManager()->isLoaded(), wait);
        settle();
        QList<Track> tracks;
        // The number makes the rewrite long enough to be under way when the player quits. The
        // files don't exist; only their paths matter here.
        for (int i = 0; i < 20000; ++i)
            tracks.append(
                Track(Track::Fields{.url = QUrl::fromLocalFile(lib(QStringLiteral("Music/Album/%1.flac").arg(i))),
                                    .format = QStringLiteral("flac")}));
        state.playlistManager()->createPlaylist("Long", tracks);
        const quint64 made = f->probe().playlistsRelocated();

        f->probe().applyRelocations({{lib("Music/Album"), lib("Music/Record")}});
        // No turn of the event loop in between: the rewrite has not arrived.
        f->probe().quit();
        // One rewrite more than before, made by the worker. A second one on this thread would give
        // made + 2.
        QCOMPARE(f->probe().playlistsRelocated(), made + 1);
        QVERIFY(f->probe().playlistsRelocatedOn() != QThread::currentThreadId());

        // Read straight after quit(), with no wait: the file must be written by the time that call
        // returns.
        QFile file(f->environment.playlistsURL.toLocalFile());
        QVERIFY(file.open(QIODevice::ReadOnly));
        const std::optional<QList<Playlist>> saved = PlaylistManager::decode(file.readAll());
        QVERIFY(saved && saved->size() == 1);
        QCOMPARE(saved->constFirst().trackURLs.size(), tracks.size());
        // Compares entry by entry, so both the new folder and the order of all 20000 are checked.
        for (qsizetype i = 0; i < tracks.size(); ++i)
            QCOMPARE(saved->constFirst().trackURLs.at(i).toLocalFile(),
                     lib(QStringLiteral("Music/Record/%1.flac").arg(i)));
    }

    // The album still exists under .Trash, so it is turned away for where it went and not because
    // it couldn't be found. Its mark keeps the old path and the folder is reported as missing.
    void aMoveIntoTheTrashIsIgnored()
    {
        buildPlayingLibrary();
        AppState &state = f->state();
        QVERIFY(QDir().mkpath(lib(".Trash")));
        QVERIFY(QDir().rename(lib("Music/Album"), lib(".Trash/Album")));
        f->probe().checkRelocations();
        settle();
        QCOMPARE(state.markedFolderIDs(), QSet<QString>({lib("Music/Album")}));
        QCOMPARE(state.missingRelocationFolders(), QList<QUrl>({QUrl::fromLocalFile(lib("Music/Album"))}));
    }

    void manualRelocationOutcomes_data()
    {
        // The folder picked in the prompt, relative to the library; empty stands for a dismissed
        // prompt. A row with an empty message expects relocation to end without telling the user
        // anything.
        QTest::addColumn<QString>("choice");
        QTest::addColumn<bool>("confirm");
        QTest::addColumn<QString>("message");
        QTest::addColumn<bool>("moved");
        QTest::newRow("cancelled") << "" << false << "" << false;
        QTest::newRow("same folder") << "Music/Album" << false << "" << false;
        QTest::newRow("outside the library")
            << "../Outside" << false << "Add the destination to Locations before relocating a subfolder there."
            << false;
        // Music/Other holds z.flac where the remembered folder held a.flac, so the choice fails
        // verification and no confirmation is asked.
        QTest::newRow("contents do not match") << "Music/Other" << false
                                               << "The selected folder could not be verified. Its contents must match "
                                                  "the remembered files and folders. No links were changed."
                                               << false;
        QTest::newRow("Cancel") << "Music/Copy" << false << "" << false;
        QTest::newRow("Restore Links") << "Music/Copy" << true << "" << true;
    }
    void manualRelocationOutcomes()
    {
        QFETCH(QString, choice);
        QFETCH(bool, confirm);
        QFETCH(QString, message);
        QFETCH(bool, moved);
        QVERIFY(f->makeTracks({"Music/Album/a.flac", "Music/Other/z.flac"}));
        QVERIFY(QDir().mkpath(lib("../Outside")));
        AppState &state = f->state();
        state.openDirectory(QUrl::fromLocalFile(lib("Music")));
        state.toggleFolderMarked(f->folder("Music/Album"));
        settle();
        // A copy is another folder to its bookmark: the original is missing.
        QVERIFY(copyTree(lib("Music/Album"), lib("Music/Copy")));
        QVERIFY(QDir(lib("Music/Album")).removeRecursively());
        // Holds without waiting for a check: the list reflects that the folder is gone as soon as
        // it is asked for.
        QCOMPARE(state.missingRelocationFolders(), QList<QUrl>({QUrl::fromLocalFile(lib("Music/Album"))}));

        // No value is the answer of a dismissed prompt. cleanPath() resolves the "..", so
        // "../Outside" becomes a plain path beside the library.
        prompts.folders = {choice.isEmpty() ? std::nullopt
                                            : std::optional<QUrl>(QUrl::fromLocalFile(QDir::cleanPath(lib(choice))))};
        // Scripted for each row, but used only where the choice gets as far as the confirmation;
        // the count of messages below checks this.
        prompts.confirmations = {confirm};
        state.relocateFolder(QUrl::fromLocalFile(lib("Music/Album")));
        // The folder prompt comes up within relocateFolder() itself, so its text can be read at
        // once. The verdict on the choice is waited for.
        QVERIFY(prompts.folderMessages.constFirst().startsWith(
            QString::fromUtf8("Choose the new location of \u201CAlbum\u201D.")));
        QTRY_VERIFY_WITH_TIMEOUT(!state.isRelocating(), wait);
        QCOMPARE(state.playbackErrorMessage().value_or(QString()), message);
        // Only Music/Copy passes the checks before the confirmation, so only its two rows ask: one
        // is declined, the other accepted.
        QCOMPARE(prompts.confirmMessages.size(), choice == "Music/Copy" ? 1 : 0);
        if (!prompts.confirmMessages.isEmpty())
            QVERIFY(prompts.confirmMessages.constFirst().startsWith(
                "Restore links to this folder?|" + lib("Music/Album") + QString::fromUtf8("\n\u2192 ") +
                lib("Music/Copy") + "\n\n"));
        // A declined or refused relocation leaves the mark on the missing folder, so the user can
        // try again; a confirmed one moves it to the copy.
        QCOMPARE(state.markedFolderIDs(), QSet<QString>({moved ? lib("Music/Copy") : lib("Music/Album")}));
        settle();
        QCOMPARE(state.missingRelocationFolders().isEmpty(), moved);
    }

    void manualRelocationWaitsForARunningCheck()
    {
        AppState &state = f->state();
        settle();
        // No turn of the event loop follows, so the check is still running when relocation is
        // asked for. It is refused with a message before a folder prompt comes up, and the
        // relocating flag isn't left set.
        f->probe().checkRelocations();
        state.relocateFolder(QUrl::fromLocalFile(lib("Music/Album")));
        QCOMPARE(state.playbackErrorMessage().value_or(QString()),
                 QStringLiteral("Library links are being checked. Please try relocation again in a moment."));
        QVERIFY(prompts.folderMessages.isEmpty());
        QVERIFY(!state.isRelocating());
        settle();
    }

    void missingFoldersAreTopmostInsideExistingLibraries()
    {
        QVERIFY(QDir().mkpath(lib("Music")));
        AppState &state = f->state();
        state.openDirectory(QUrl::fromLocalFile(lib("Music")));
        // This location never exists on disk, so marks inside it must not be listed: the whole
        // location is absent, not one folder of it.
        state.openDirectory(QUrl::fromLocalFile(lib("Gone")));
        settle();
        // Each path tests a rule: Music/b/c is covered by its missing parent Music/b, Music/B
        // differs from it only in case and counts separately, Gone/x lies in an absent location,
        // and Music/real is created below and so isn't missing.
        for (const QString path : {"Music/b", "Music/b/c", "Music/B", "Gone/x", "Music/real"})
            state.toggleFolderMarked(f->folder(path));
        QVERIFY(QDir().mkpath(lib("Music/real")));
        // The first track lies in Music/b and must not list that folder twice or add an entry of
        // its own. The second lies outside the locations and is left out.
        state.playlistManager()->createPlaylist(
            "P", {Track(Track::Fields{.url = QUrl::fromLocalFile(lib("Music/b/t.flac")), .format = "FLAC"}),
                  Track(Track::Fields{.url = QUrl::fromLocalFile("/nowhere/u.flac"), .format = "FLAC"})});
        // Of the five marks and two tracks, two folders remain. Music/B comes first because
        // capital letters sort before small ones.
        QCOMPARE(state.missingRelocationFolders(),
                 QList<QUrl>({QUrl::fromLocalFile(lib("Music/B")), QUrl::fromLocalFile(lib("Music/b"))}));
        settle();
    }
};

// Brings up the application object that the activation test emits its signals on. The moc file is
// included after it because the class with Q_OBJECT is defined in this source file and not in a
// header.
QTEST_MAIN(AppStateRelocationTest)
#include "tst_appstate_relocation.moc"
