// What the views build on: questions answered later through the prompts, with
// answers for a changed library or a state that is gone dropped, and the
// precise change signals that let an item model update only what changed.

#include "AppStateTestSupport.h"

#include "audio/engine/AudioEngineManager.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QtTest>

namespace {
// Limit in milliseconds for the QTRY macros below. They return as soon as their condition holds,
// so a long limit costs time only when a test fails.
constexpr int wait = 30000;

// Keeps the order of the tracks, so comparing two results also compares their order.
QStringList ids(const QList<Track> &tracks)
{
    QStringList list;
    for (const Track &track : tracks)
        list.append(track.id());
    return list;
}

// The names of the state's signals in the order they came, with the
// argument of the precise ones ("folderListingStored <id>").
class SignalLog : public QObject
{
public:
    // Public because the tests clear it between steps and look at the neighbours of an entry by
    // index.
    QStringList entries;

    // Records from construction on, so a test creates the log after its preparation. With `this`
    // as context, the connections end together with the log.
    explicit SignalLog(AppState &state)
    {
        // Builds a slot for a signal whose arguments do not matter. The inner lambda keeps just
        // the pointer, which is enough because string literals are passed.
        const auto note = [this](const char *name) {
            return [this, name] { entries.append(QString::fromLatin1(name)); };
        };
        connect(&state, &AppState::folderChildrenChanged, this, note("folderChildrenChanged"));
        connect(&state, &AppState::folderTracksChanged, this, note("folderTracksChanged"));
        connect(&state, &AppState::loadedFolderIDsChanged, this, note("loadedFolderIDsChanged"));
        connect(&state, &AppState::loadingFolderIDsChanged, this, note("loadingFolderIDsChanged"));
        connect(&state, &AppState::playbackQueueChanged, this, note("playbackQueueChanged"));
        connect(&state, &AppState::playingQueueChanged, this, note("playingQueueChanged"));
        connect(&state, &AppState::selectedTrackChanged, this, note("selectedTrackChanged"));
        connect(&state, &AppState::folderListingsCleared, this, note("folderListingsCleared"));
        connect(&state, &AppState::folderListingStored, this,
                [this](const QString &id) { entries.append(QStringLiteral("folderListingStored ") + id); });
        connect(&state, &AppState::folderListingForgotten, this,
                [this](const QString &id) { entries.append(QStringLiteral("folderListingForgotten ") + id); });
        // One entry per signal, with the ids joined by commas: a batch of x and y reads
        // "trackTagsApplied x,y", which shows batch borders as well as order.
        connect(&state, &AppState::trackTagsApplied, this, [this](const QStringList &trackIDs) {
            entries.append(QStringLiteral("trackTagsApplied ") + trackIDs.join(QLatin1Char(',')));
        });
    }
    // The entries that start with the prefix.
    QStringList only(const QString &prefix) const
    {
        QStringList found;
        for (const QString &entry : entries) {
            // The prefix decides how wide the net is: "folderListing" finds stored, forgotten and
            // cleared entries alike, "folderListingStored" just the first kind. Without a match
            // the result is empty, so constFirst() and constLast() need one.
            if (entry.startsWith(prefix))
                found.append(entry);
        }
        return found;
    }
};

} // namespace

// Each test function and data row gets its own prompts and fixture from init(). A test asks the
// state for something, lets the fake prompts answer when it chooses, and waits with settle() or
// settlePostedWork() before checking the outcome.
class AppStateViewsTest : public QObject
{
    Q_OBJECT

    std::unique_ptr<PendingPrompts> prompts;
    // Declared after prompts, so it is destroyed first even without cleanup(): its environment
    // holds a plain pointer to them.
    std::unique_ptr<AppStateFixture> f;

    QString lib(const QString &relative = QString()) const { return f->libraryPath(relative); }
    QUrl url(const QString &relative) const { return QUrl::fromLocalFile(QDir::cleanPath(lib(relative))); }
    // Local paths in library order, ready to compare with what lib() returns.
    QStringList libraryPaths() const
    {
        QStringList paths;
        for (const QUrl &folder : f->state().libraryFolders())
            paths.append(folder.toLocalFile());
        return paths;
    }
    // Waits for relocation first and for folder listings second, since a relocation pass can
    // itself start a listing. A timeout names the folders that are still loading.
    void settle()
    {
        QTRY_VERIFY_WITH_TIMEOUT(!f->probe().relocationRunning(), wait);
        QTRY_VERIFY2_WITH_TIMEOUT(f->state().loadingFolderIDs().isEmpty(),
                                  qPrintable(f->state().loadingFolderIDs().values().join(",")), wait);
    }
    // Lets what an answer posted (the flow resuming) run to its end.
    void settlePostedWork()
    {
        // Two nested queued calls cover one round of follow-up work. Say an answer has posted A:
        // the outer call queues behind A, A runs and posts B, and the inner call queues behind B.
        // When reached turns true, both A and B have run.
        bool reached = false;
        QMetaObject::invokeMethod(
            this,
            [this, &reached] {
                QMetaObject::invokeMethod(
                    this, [&reached] { reached = true; }, Qt::QueuedConnection);
            },
            Qt::QueuedConnection);
        QTRY_VERIFY_WITH_TIMEOUT(reached, wait);
    }
    // A library "Music" whose marked folder "Album" now lives, copied, at
    // "Music/Copy"; every check has run.
    void buildMovedAlbum()
    {
        // Creates a second folder, Other, beside the album, so that a later test has something
        // else to mark.
        QVERIFY(f->makeTracks({"Music/Album/a.flac", "Music/Other/z.flac"}));
        AppState &state = f->state();
        state.openDirectory(url("Music"));
        state.toggleFolderMarked(f->folder("Music/Album"));
        // Must come before the copy and the removal: the state has to finish its work on Album
        // while the folder still exists, because relocation later compares the remembered
        // contents.
        settle();
        QVERIFY(copyTree(lib("Music/Album"), lib("Music/Copy")));
        // The copy is complete before the original goes, so from here on Album's files exist only
        // under Music/Copy.
        QVERIFY(QDir(lib("Music/Album")).removeRecursively());
    }

private Q_SLOTS:
    void init()
    {
        // The prompts exist before the fixture and are handed to its environment before a test
        // first calls state(). If isValid() fails here, QtTest does not run the test function.
        prompts = std::make_unique<PendingPrompts>();
        f = std::make_unique<AppStateFixture>();
        QVERIFY(f->isValid());
        f->environment.prompts = prompts.get();
    }
    void cleanup()
    {
        // The fixture goes first, because its environment still points to the prompts.
        f.reset();
        prompts.reset();
    }

    // --- The folder picker ---

    void thePickerAddsTheFolderAnsweredAfterOtherWork()
    {
        QVERIFY(f->makeTracks({"Music/a.flac", "Other/b.flac"}));
        AppState &state = f->state();
        settle();
        state.openFolderPicker();
        // The picker asks without a message, which the prompts record as one empty string. Asking
        // alone changes nothing in the library.
        QCOMPARE(prompts->folderQuestions(), QStringList({QString()}));
        QVERIFY(state.libraryFolders().isEmpty());

        // The state goes on while the question is open.
        state.toggleFolderMarked(f->folder("Other"));
        state.setSearchQuery(QStringLiteral("a"));
        // Plays from a folder outside the library, so the queue holds something that the later
        // answer has to replace.
        state.play(f->listedTracks("Other").constFirst());
        // This is the fixture's own settle(), which reports success as a bool; the one without
        // `f->` is the helper of this class.
        QVERIFY(f->settle());
        QTRY_VERIFY_WITH_TIMEOUT(state.audioEngine()->currentTrack(), wait);
        settle();

        prompts->answerFolder(url("Music"));
        // The answer is worked off after answerFolder() returns, hence the wait. The chosen folder
        // is then the whole library and the selected folder, and its track replaces the queue from
        // Other.
        QTRY_COMPARE_WITH_TIMEOUT(libraryPaths(), QStringList({lib("Music")}), wait);
        QCOMPARE(state.selectedFolder()->id(), lib("Music"));
        QTRY_COMPARE_WITH_TIMEOUT(fileNames(state.playbackQueue()), QStringList({"Music/a.flac"}), wait);
        settle();
    }

    // The "library" column lists the folders expected at the end. "Chosen" is in no row: three
    // rows change the library before the answer arrives, and the last one cancels with the library
    // unchanged, so First stays.
    void thePickerDropsAnAnswerForAChangedLibrary_data()
    {
        QTest::addColumn<QString>("meanwhile");
        QTest::addColumn<QStringList>("library");
        QTest::newRow("a folder was added") << "add" << QStringList{"Second"};
        QTest::newRow("a folder was removed") << "remove" << QStringList{};
        QTest::newRow("an earlier picker was answered") << "earlier picker" << QStringList{"Second"};
        QTest::newRow("the picker was cancelled") << "cancel" << QStringList{"First"};
    }
    void thePickerDropsAnAnswerForAChangedLibrary()
    {
        QFETCH(QString, meanwhile);
        QFETCH(QStringList, library);
        for (const QString folder : {"First", "Second", "Chosen"})
            QVERIFY(QDir().mkpath(lib(folder)));
        AppState &state = f->state();
        state.openDirectory(url("First"));
        settle();

        // Both pickers are opened on the same empty library. The first answer turns it into
        // Second, so the second answer meets a library other than the one it was asked for.
        if (meanwhile == "earlier picker") {
            state.removeFolder(url("First"));
            state.openFolderPicker();
        }
        state.openFolderPicker();
        if (meanwhile == "add") {
            // First makes way for Second, so the library has one folder before and after.
            // Comparing the number of folders would miss this change.
            state.removeFolder(url("First"));
            state.openDirectory(url("Second"));
        } else if (meanwhile == "remove") {
            state.removeFolder(url("First"));
        } else if (meanwhile == "earlier picker") {
            prompts->answerFolder(url("Second"));
            // The first answer must have taken effect before the second is given, or the library
            // would not yet differ.
            QTRY_COMPARE_WITH_TIMEOUT(libraryPaths(), QStringList({lib("Second")}), wait);
        }
        // An empty optional means cancelled. The explicit optional type is needed because the two
        // branches of the conditional have no common type otherwise.
        prompts->answerFolder(meanwhile == "cancel" ? std::nullopt : std::optional<QUrl>(url("Chosen")));
        // A dropped answer gives no signal to wait for. So the posted work runs out first, and
        // settle() then waits for loads it might have started.
        settlePostedWork();
        settle();

        QStringList expected;
        for (const QString &folder : library)
            expected.append(lib(folder));
        QCOMPARE(libraryPaths(), expected);
        // Shows that the answers reached their questions, so the unchanged library is not due to a
        // question left open.
        QCOMPARE(prompts->unansweredFolders(), qsizetype(0));
    }

    // --- Manual relocation ---

    void relocationAwaitsEachAnswer()
    {
        buildMovedAlbum();
        AppState &state = f->state();
        // Created after the preparation, so it counts just this relocation: one change when it
        // starts and one when it ends, which makes the 2 checked below.
        QSignalSpy relocating(&state, &AppState::isRelocatingChanged);
        state.relocateFolder(url("Music/Album"));
        QVERIFY(state.isRelocating());
        QCOMPARE(prompts->folderQuestions().size(), 1);
        // Checks the start of the message only, with the folder's name in curly quotes.
        QVERIFY(prompts->folderQuestions().constFirst().startsWith(
            QString::fromUtf8("Choose the new location of \u201CAlbum\u201D.")));

        // While the panel is open: no second relocation, no check.
        const quint64 passes = f->probe().relocationPassesStarted();
        // Three things that could start more work follow: a second request for the same folder, a
        // direct check and a newly marked folder. Neither the number of questions nor the number
        // of passes may grow.
        state.relocateFolder(url("Music/Album"));
        f->probe().checkRelocations();
        // The mark itself still takes effect while the panel is open: Other is among the marks at
        // the end.
        state.toggleFolderMarked(f->folder("Music/Other"));
        settlePostedWork();
        QCOMPARE(prompts->folderQuestions().size(), 1);
        QCOMPARE(f->probe().relocationPassesStarted(), passes);

        prompts->answerFolder(url("Music/Copy"));
        QTRY_COMPARE_WITH_TIMEOUT(prompts->confirmQuestions().size(), 1, wait);
        // The recorded question joins title, text and the two button labels with "|". The text
        // shows the old path above the new one.
        QCOMPARE(prompts->confirmQuestions().constFirst(),
                 "Restore links to this folder?|" + lib("Music/Album") + QString::fromUtf8("\n\u2192 ") +
                     lib("Music/Copy") +
                     "\n\nThe remembered contents match. Favorites, playlists and folder marks will use the "
                     "selected folder.|Restore Links|Cancel");
        // The alert is open: still relocating, nothing moved yet.
        settlePostedWork();
        QVERIFY(state.isRelocating());
        QVERIFY(state.markedFolderIDs().contains(lib("Music/Album")));

        prompts->answerConfirm(true);
        QTRY_VERIFY_WITH_TIMEOUT(!state.isRelocating(), wait);
        // The mark has moved from Album to Copy, and the one set on Other meanwhile has survived.
        QCOMPARE(state.markedFolderIDs(), QSet<QString>({lib("Music/Copy"), lib("Music/Other")}));
        QVERIFY(!state.playbackErrorMessage());
        QCOMPARE(relocating.size(), 2);
        settle();
        // Once the links are restored, Album no longer counts as missing.
        QVERIFY(state.missingRelocationFolders().isEmpty());
    }

    // In the first row Music stays in the library and a folder joins it; in the second the folder
    // that holds the album leaves. Either change has to void the open confirmation.
    void relocationDropsAConfirmationForAChangedLibrary_data()
    {
        QTest::addColumn<QString>("meanwhile");
        QTest::newRow("a folder was added") << "add";
        QTest::newRow("the library folder was removed") << "remove";
    }
    void relocationDropsAConfirmationForAChangedLibrary()
    {
        QFETCH(QString, meanwhile);
        buildMovedAlbum();
        QVERIFY(QDir().mkpath(lib("Second")));
        AppState &state = f->state();
        state.relocateFolder(url("Music/Album"));
        prompts->answerFolder(url("Music/Copy"));
        // The alert must be open before the library changes; otherwise the change would fall into
        // the folder question instead of the confirmation.
        QTRY_COMPARE_WITH_TIMEOUT(prompts->unansweredConfirmations(), qsizetype(1), wait);

        if (meanwhile == "add")
            state.openDirectory(url("Second"));
        else
            state.removeFolder(url("Music"));
        // Taken after the library change, so whatever that change does to the marks is not
        // mistaken for an effect of the answer.
        const QSet<QString> markedBefore = state.markedFolderIDs();
        prompts->answerConfirm(true);
        // Dropping the confirmation must still end the relocation, and without an error message.
        QTRY_VERIFY_WITH_TIMEOUT(!state.isRelocating(), wait);
        QCOMPARE(state.markedFolderIDs(), markedBefore);
        QVERIFY(!state.markedFolderIDs().contains(lib("Music/Copy")));
        QVERIFY(!state.playbackErrorMessage());
        settle();
    }

    // One row for each place where a flow can be suspended: the picker, the relocation's folder
    // panel and its confirmation.
    void answersAfterTheStateIsGoneAreDropped_data()
    {
        QTest::addColumn<QString>("question");
        QTest::newRow("folder picker") << "picker";
        QTest::newRow("relocation panel") << "relocation panel";
        QTest::newRow("relocation alert") << "relocation alert";
    }
    void answersAfterTheStateIsGoneAreDropped()
    {
        QFETCH(QString, question);
        // Needed for the picker row too, because the final check reads the mark on Album from the
        // settings.
        buildMovedAlbum();
        AppState &state = f->state();
        if (question == "picker") {
            state.openFolderPicker();
        } else {
            state.relocateFolder(url("Music/Album"));
            if (question == "relocation alert") {
                prompts->answerFolder(url("Music/Copy"));
                QTRY_COMPARE_WITH_TIMEOUT(prompts->unansweredConfirmations(), qsizetype(1), wait);
            }
        }
        // Destroys the state while its question is open. The prompts live on and can still be
        // answered, but the reference `state` must not be used after this.
        f->destroyState();
        if (question == "relocation alert")
            prompts->answerConfirm(true);
        else
            prompts->answerFolder(url("Music/Copy"));
        settlePostedWork();
        // Nothing was written for the gone state: its settings keep the old mark.
        Settings settings(f->settingsPath());
        // Read through a store of its own from the same file. Had the relocation gone on, the list
        // would hold Copy instead of Album.
        QCOMPARE(settings.stringListValue(QStringLiteral("MarkedFolderPaths")), QStringList({lib("Music/Album")}));
    }

    // --- Precise change signals ---

    void listingSignalsFollowThePropertySignals()
    {
        QVERIFY(f->makeTracks({"Music/a.flac", "Music/Sub/b.flac"}));
        AppState &state = f->state();
        settle();
        // Created before the library folder is opened, so the log also holds the property signals
        // that lead up to the first stored listing.
        SignalLog log(state);
        // Each precise signal comes right after the property signals of its step.
        const auto verifyOrder = [&log] {
            // Stored and cleared entries need the four property signals directly before them, in
            // this order: for one at index 4, entries 0 to 3 are compared. With fewer than four
            // before it the comparison fails. A forgotten entry needs just one of the four before
            // it, because forgetting may change fewer properties.
            for (qsizetype i = 0; i < log.entries.size(); ++i) {
                const QString &entry = log.entries.at(i);
                if (entry.startsWith("folderListingStored "))
                    QCOMPARE(log.entries.mid(i - 4, 4),
                             QStringList({"folderChildrenChanged", "folderTracksChanged", "loadedFolderIDsChanged",
                                          "loadingFolderIDsChanged"}));
                else if (entry.startsWith("folderListingForgotten "))
                    QVERIFY(QStringList({"loadedFolderIDsChanged", "loadingFolderIDsChanged", "folderChildrenChanged",
                                         "folderTracksChanged"})
                                .contains(log.entries.at(i - 1)));
                else if (entry == "folderListingsCleared")
                    QCOMPARE(log.entries.mid(i - 4, 4),
                             QStringList({"folderChildrenChanged", "folderTracksChanged", "loadedFolderIDsChanged",
                                          "loadingFolderIDsChanged"}));
            }
        };

        state.openDirectory(url("Music"));
        settle();
        QCOMPARE(log.only("folderListingStored").constFirst(), "folderListingStored " + lib("Music"));
        state.ensureFolderChildrenLoaded(f->folder("Music/Sub"));
        settle();
        // The wider prefix makes this stricter: after Sub was stored, no listing was forgotten or
        // cleared either.
        QCOMPARE(log.only("folderListing").constLast(), "folderListingStored " + lib("Music/Sub"));
        verifyOrder();

        // A refresh forgets the listing, then stores it anew.
        log.entries.clear();
        state.refreshFolder(f->folder("Music/Sub"));
        settle();
        // Exactly these two entries: refreshing Sub leaves the listing of its parent alone.
        QCOMPARE(log.only("folderListing"), QStringList({"folderListingForgotten " + lib("Music/Sub"),
                                                         "folderListingStored " + lib("Music/Sub")}));
        verifyOrder();

        // Applied moves drop every listing at once; the root is listed again.
        log.entries.clear();
        // The folder moves on disk first, so the new place already exists when the state is told
        // of the move.
        QVERIFY(QDir().rename(lib("Music"), lib("Moved")));
        f->probe().applyRelocations({{lib("Music"), lib("Moved")}});
        settle();
        // (A check that finds the new place may list it once more.)
        QCOMPARE(log.only("folderListingStored").constLast(), "folderListingStored " + lib("Moved"));
        // One signal stands for the loss of both listings, Music and Music/Sub, instead of one for
        // each folder.
        QCOMPARE(log.only("folderListingsCleared").size(), 1);
        verifyOrder();

        // Removing the library folder forgets what was listed below it.
        log.entries.clear();
        state.removeFolder(url("Moved"));
        // Checked without waiting, so the signal must come from within removeFolder(). Sub is not
        // named: its listing went with the move and was not loaded again.
        QCOMPARE(log.only("folderListing"), QStringList({"folderListingForgotten " + lib("Moved")}));
        verifyOrder();
        settle();
    }

    void tagReadingNamesTheTracksOfEachBatch()
    {
        QVERIFY(f->makeTracks(numbered(QStringLiteral("Big"), 10)));
        AppState &state = f->state();
        const QList<Track> tracks = f->listedTracks("Big");
        AppStateProbe probe = f->probe();
        probe.setSelectedFolder(f->folder("Big"));
        // The same ten tracks go into the folder's list and the queue, so a batch has to update
        // both.
        probe.setFolderTracks(f->folder("Big").id(), tracks);
        probe.setPlaybackQueue(tracks);
        // One placeholder was read before: only the others are read now.
        QList<Track> partly = tracks;
        // Replaces the entry in the folder's list only; the queue keeps the track as it was first
        // listed.
        partly[2] = AppStateFixture::readTrack(tracks.at(2).url().toLocalFile());
        probe.setFolderTracks(f->folder("Big").id(), partly);
        SignalLog log(state);

        probe.startMetadataEnrichment(f->folder("Big").id());
        QTRY_VERIFY_WITH_TIMEOUT(!state.metadataLoadingFolderID(), 60000);

        QStringList unread = ids(tracks);
        // Ten tracks less the one already read leave nine. Batches hold up to eight, so the first
        // signal names eight ids and the second names the last one, both in list order.
        unread.removeAt(2);
        QCOMPARE(log.only("trackTagsApplied"), QStringList({"trackTagsApplied " + unread.mid(0, 8).join(','),
                                                            "trackTagsApplied " + unread.mid(8).join(',')}));
        // Each comes after the lists of its batch were assigned.
        const qsizetype first = log.entries.indexOf(log.only("trackTagsApplied").constFirst());
        // The three entries before the first signal show that a view reacting to it already finds
        // the new tracks in the folder's list and in the queue.
        QCOMPARE(log.entries.mid(first - 3, 3),
                 QStringList({"folderTracksChanged", "playbackQueueChanged", "playingQueueChanged"}));
        // Reading tags changes neither the order nor the identity of the queued tracks.
        QCOMPARE(ids(state.playbackQueue()), ids(tracks));
    }

    void metadataUpdatesNameTheEditedTracks()
    {
        QVERIFY(f->makeTracks(numbered(QStringLiteral("A"), 3)));
        AppState &state = f->state();
        const QList<Track> tracks = f->listedTracks("A");
        AppStateProbe probe = f->probe();
        probe.setPlaybackQueue(tracks);
        // The selected track is also one of those edited below, so its change signal is expected
        // as well.
        state.setSelectedTrack(tracks.at(2));
        SignalLog log(state);

        Track edited = tracks.at(2);
        edited.title = QStringLiteral("Edited");
        Track other = tracks.at(0);
        other.title = QStringLiteral("Other");
        // The same track is given twice. The signal names it once, and the ids follow the order of
        // the updates (index 2, then 0), not that of the queue.
        state.applyMetadataUpdates({edited, other, edited});
        // Compares the whole log: one signal per property for the entire call, and the precise
        // signal last, when the new values are in place.
        QCOMPARE(log.entries, QStringList({"playbackQueueChanged", "playingQueueChanged", "selectedTrackChanged",
                                           "trackTagsApplied " + tracks.at(2).id() + ',' + tracks.at(0).id()}));
        QCOMPARE(state.playbackQueue().at(2).title, QStringLiteral("Edited"));
    }
};

// Provides main(), which runs the private slots as tests. The class is declared in a .cpp file, so
// the moc output has to be included below it.
QTEST_MAIN(AppStateViewsTest)
#include "tst_appstate_views.moc"
