// The track tag editor on a real AppState: which tracks it edits and how it
// lays them out, its fields, the Discogs cover against a local https server,
// and saving into generated MP3 and FLAC files, read back with mutagen.
#include "EditorTestSupport.h"
#include "ViewFixtures.h"

#include "theme/OrvantisTheme.h"
#include "views/editors/EditorParts.h"
#include "views/editors/TagEditorView.h"
#include "views/editors/TagSaveJob.h"

#include <QAccessible>
#include <QProgressBar>
#include <QSignalSpy>

using namespace EditorTest;
using EditorParts::EditorField;

// Lets layout_data() pass the enum through the QVariant that holds each table cell, so QFETCH and
// QTEST can read it back. It has to stand at global scope, outside the class.
Q_DECLARE_METATYPE(TagEditorView::Layout)

class TagEditorTest : public QObject
{
    Q_OBJECT

    std::unique_ptr<Library> lib;
    // Becomes null once the editor is deleted, which is how the tests see that it closed by itself
    // (`!view`). It also makes the delete in cleanup() harmless after such a close.
    QPointer<TagEditorView> view;

    AppState &state() { return lib->state(); }

    // Presents the editor for whatever the state holds now, so lib->show() has to run first. An
    // editor that is not exposed in time only gives a warning; the checks that follow decide the
    // test.
    TagEditorView *open()
    {
        view = TagEditorView::present(&state(), nullptr);
        if (!QTest::qWaitForWindowExposed(view))
            qWarning() << "editor not exposed";
        return view;
    }
    // Takes an enabled Save button as the sign that the tags are read and the fields filled. It
    // therefore suits only editors with something to save: with nothing selected, Save stays
    // disabled and this would run into the timeout. The view is tested for null on each poll,
    // since it may close meanwhile.
    bool loaded()
    {
        return QTest::qWaitFor([this] { return view && view->saveButton()->isEnabled(); }, wait);
    }

    // Types into a field as a person would.
    static void type(EditorField *field, const QString &text)
    {
        field->setFocus();
        // The old text is selected so that the first key replaces it; without this the typed text
        // would be added to what the field held.
        field->selectAll();
        // keyClicks() with an empty string sends no key at all, so clearing a field needs a key of
        // its own to delete the selection.
        if (text.isEmpty())
            QTest::keyClick(field, Qt::Key_Backspace);
        else
            QTest::keyClicks(field, text);
    }

    // Saves and waits until the job has handed its copies to the state.
    // Saves and waits until the job has handed its copies to the state
    // (a job that had nothing to wait for may have ended at once).
    bool saveAndWait()
    {
        // The click may finish the save and even delete the editor before it returns, hence the
        // null check on the view in the next line. A null job counts as done, so true means only
        // that no job is running any more. Whether anything was written has to be checked by the
        // caller, from the file, the state or the error message.
        QTest::mouseClick(view->saveButton(), Qt::LeftButton);
        QPointer<TagSaveJob> job(view ? view->saveJob() : nullptr);
        return QTest::qWaitFor([&] { return !job; }, wait);
    }

private Q_SLOTS:
    void init()
    {
        OrvantisTheme::setActiveTheme(AppTheme::orvantisDark);
        lib = std::make_unique<Library>();
        QVERIFY(lib->f.isValid());
        // The theme is fixed instead of being taken from the desktop, because screenshots()
        // compares exact pixel colours.
        state().setFollowOSTheme(false);
        state().setSelectedTheme(AppTheme::orvantisDark);
    }
    void cleanup()
    {
        // The editor goes before the library, because it was given a pointer to the state that the
        // library owns.
        delete view;
        lib.reset();
    }

    void layout_data()
    {
        QTest::addColumn<QList<int>>("selection");
        QTest::addColumn<int>("selectedTrack"); // -1: none; 9: a track outside the list
        QTest::addColumn<TagEditorView::Layout>("layout");
        QTest::addColumn<QString>("header");
        QTest::addColumn<QString>("artist");
        QTest::addColumn<bool>("artistMultiple");
        QTest::addColumn<QString>("album");
        QTest::addColumn<bool>("albumMultiple");
        QTest::addColumn<bool>("albumArtistMultiple");
        QTest::addColumn<bool>("saveEnabled");

        const auto L = TagEditorView::Layout::singleTrack;
        const auto B = TagEditorView::Layout::batch;
        QTest::newRow("nothing selected") << QList<int>{} << -1 << TagEditorView::Layout::empty << "Track Information"
                                          << "" << false << "" << false << false << false;
        QTest::newRow("one selected") << QList<int>{1} << -1 << L << "Track Information"
                                      << "Beta" << false << "Shared" << false << false << true;
        // With no row selected in the list, the state's selected track is the one edited, even
        // though the list does not contain it.
        QTest::newRow("selected track outside the list")
            << QList<int>{} << 9 << L << "Track Information"
            << "Outsider" << false << "Elsewhere" << false << false << true;
        // Rows 0 and 1 have the artists Alpha and Beta, so the artist field is empty with a
        // placeholder, while the album "Shared" is common to both and shown as text.
        QTest::newRow("two sharing the album") << QList<int>{0, 1} << -1 << B << "Batch Edit (2 Tracks)"
                                               << "" << true << "Shared" << false << false << true;
        // The third track brings the album "Other" and the album artist "Someone", so all three
        // fields now differ between the tracks.
        QTest::newRow("three, album artist differs") << QList<int>{0, 1, 2} << -1 << B << "Batch Edit (3 Tracks)"
                                                     << "" << true << "" << true << true << true;
    }
    void layout()
    {
        QFETCH(QList<int>, selection);
        QFETCH(int, selectedTrack);
        const QList<Track> tracks{listedTrack(lib->path("a.mp3"), "Alpha", "Shared"),
                                  listedTrack(lib->path("b.mp3"), "Beta", "Shared"),
                                  listedTrack(lib->path("c.flac"), "Gamma", "Other", "Someone")};
        lib->show(tracks, selection);
        // Here 9 is a marker, not a row number. The selected track is set after show() and before
        // open(), so the editor starts from exactly this combination.
        if (selectedTrack == 9)
            state().setSelectedTrack(listedTrack(lib->path("x.flac"), "Outsider", "Elsewhere"));
        else
            state().setSelectedTrack(std::nullopt);
        open();

        QTEST(view->layout(), "layout");
        QTEST(view->headerText(), "header");
        // Checked without waiting for loaded(): tracks listed with their values already known must
        // have Save ready as soon as the editor is open.
        QTEST(view->saveButton()->isEnabled(), "saveEnabled");
        if (view->layout() == TagEditorView::Layout::batch) {
            // This wording, with the full count, belongs to a selection in which each file can be
            // written, as here with MP3 and FLAC. batchSkipsUnwritableFiles() covers the other
            // wording.
            QCOMPARE(view->batchNote(),
                     QStringLiteral("Fields below apply to all %1 selected tracks. Track titles are preserved.")
                         .arg(selection.size()));
            QTEST(view->batchArtistField()->text(), "artist");
            QTEST(view->batchAlbumField()->text(), "album");
            QFETCH(bool, artistMultiple);
            QFETCH(bool, albumMultiple);
            QFETCH(bool, albumArtistMultiple);
            // Comparing two booleans checks both directions: the placeholder must appear when the
            // values differ and must be missing when they agree.
            QCOMPARE(view->batchArtistField()->placeholderText() == "<multiple>", artistMultiple);
            QCOMPARE(view->batchAlbumField()->placeholderText() == "<multiple>", albumMultiple);
            QCOMPARE(view->batchAlbumArtistField()->placeholderText() == "<multiple>", albumArtistMultiple);
        } else if (view->layout() == TagEditorView::Layout::singleTrack) {
            QTEST(view->artistField()->text(), "artist");
            QTEST(view->albumField()->text(), "album");
            QCOMPARE(view->detailValue("Format"), view->editingTracks().constFirst().format);
            QCOMPARE(view->detailValue("Duration"), QStringLiteral("0:12"));
            QCOMPARE(view->detailValue("Location"), view->editingTracks().constFirst().id());
        } else {
            // Return does nothing without tracks.
            QTest::keyClick(view, Qt::Key_Return);
            QVERIFY(view->isVisible());
            QVERIFY(!view->saveJob());
        }
    }

    void selectedTracksFollowQueueOrderAndEachFileOnce()
    {
        const Track a = listedTrack(lib->path("a.mp3"), "A", "X");
        const Track b = listedTrack(lib->path("b.mp3"), "B", "X");
        // Selected are row 2, which is b again, and row 1, which is a. The expected result is b,
        // a: the order in which the files first appear in the queue (rows 0 and 1), not the
        // selected rows sorted by number, which would give a, b. Listing b twice must not make it
        // two entries, or one save would handle the same file twice.
        lib->show({b, a, b}, {2, 1});
        open();
        const QList<Track> editing = view->editingTracks();
        QCOMPARE(editing.size(), 2);
        QCOMPARE(editing.at(0).id(), b.id());
        QCOMPARE(editing.at(1).id(), a.id());
    }

    // A track listed before its tags were read: the editor reads it, and the
    // fields and Save wait for that, so placeholder values are never shown
    // as the file's or written back.
    void unreadTrackIsReadBeforeItsFieldsAndSave()
    {
        const Track read = lib->make({"real.mp3", "Real Title", "Real Artist", "Real Album", "Real AA", 1999, {}});
        // Same file as `read`, but with placeholder values: no title or artist and an album called
        // "Album". If these reached the draft, the save below would write them over the real tags.
        Track listed(Track::Fields{.url = read.url(),
                                   .artist = QString(),
                                   .album = QStringLiteral("Album"),
                                   .albumArtist = QString(),
                                   .format = "MP3"});
        // A precondition of the test: the duration left out stays 0, as for a track whose file has
        // not been read.
        QCOMPARE(listed.duration, 0.0);
        lib->show({listed}, {0});
        open();
        QVERIFY(loaded());
        QCOMPARE(view->titleField()->text(), QStringLiteral("Real Title"));
        QCOMPARE(view->artistField()->text(), QStringLiteral("Real Artist"));
        QCOMPARE(view->albumField()->text(), QStringLiteral("Real Album"));

        type(view->titleField(), "Edited");
        QVERIFY(saveAndWait());
        const QJsonObject after = probe(read.id());
        QCOMPARE(after["title"].toString(), QStringLiteral("Edited"));
        // Album artist and year were never typed, and the listed track lacks both. They survive
        // only if the draft was built from the tags read from the file.
        QCOMPARE(after["albumartist"].toString(), QStringLiteral("Real AA"));
        QCOMPARE(after["date"].toString(), QStringLiteral("1999"));
    }

    void singleTrackSaveKeepsPicturesAndAudio_data()
    {
        QTest::addColumn<QString>("name");
        QTest::newRow("mp3") << "song.mp3";
        QTest::newRow("flac") << "song.flac";
        // The format has to be recognised whatever the letter case of the extension.
        QTest::newRow("capital extension") << "SONG.FLAC";
    }
    void singleTrackSaveKeepsPicturesAndAudio()
    {
        QFETCH(QString, name);
        const Track made = lib->make({name, "Old", "Artist", "Album", "Album Artist", 2004, Fixtures::jpegCover()});
        // A second picture of type 4, the back cover, shows whether a title edit rewrites or drops
        // pictures it has no business with.
        QVERIFY(addPicture(made.id(), 4, Fixtures::pngCover(20, 20, Qt::green)));
        // Shown as the file reads now (its cover is read again when shown).
        const Track track = AppStateFixture::readTrack(made.id());
        const QJsonObject before = probe(track.id());
        // Makes sure both pictures are really in the file; otherwise the later digest comparison
        // could pass without proving that several are kept.
        QCOMPARE(before["pictures"].toArray().size(), 2);

        lib->show({track}, {0});
        open();
        QVERIFY(loaded());
        // A cover left in its file is read on a worker.
        QTRY_VERIFY(view->coverBox()->showsPicture());
        // The trailing space is deliberate: it must reach both the file and the queue, so text may
        // not be trimmed on the way.
        type(view->titleField(), "New Title ");
        QSignalSpy closed(view, &QDialog::finished);
        QVERIFY(saveAndWait());
        // An editor whose save had no failures closes and deletes itself. After a failure it stays
        // open, as fiveFailuresAreNamedThreeAtMost() checks.
        QTRY_VERIFY(!view);

        const QJsonObject after = probe(track.id());
        QCOMPARE(after["title"].toString(), QStringLiteral("New Title "));
        QCOMPARE(after["artist"].toString(), QStringLiteral("Artist"));
        QCOMPARE(after["album"].toString(), QStringLiteral("Album"));
        QCOMPARE(after["albumartist"].toString(), QStringLiteral("Album Artist"));
        QCOMPARE(after["date"].toString(), QStringLiteral("2004"));
        QCOMPARE(pictureDigests(after), pictureDigests(before));
        QCOMPARE(after["audio_sha1"], before["audio_sha1"]);
        // The list shows the new title at once.
        QCOMPARE(state().playbackQueue().constFirst().title, QStringLiteral("New Title "));
    }

    void emptyTitleIsWritten()
    {
        const Track track = lib->make({"t.flac", "Something", "A", "B", "C", {}, {}});
        lib->show({track}, {0});
        open();
        QVERIFY(loaded());
        type(view->titleField(), QString());
        QVERIFY(saveAndWait());
        // A missing title also gives an empty string here, so the check accepts an empty comment
        // as well as a removed one. What it rules out is the old "Something".
        QCOMPARE(probe(track.id())["title"].toString(), QString());
    }

    void discogsCoverIsShownAndWrittenOnlyBySave()
    {
        DiscogsStandIn discogs;
        QVERIFY(discogs.start());
        const QByteArray found = Fixtures::jpegCover(48, 48, QColor(10, 200, 90));
        // The reply is held back so that the busy state can be examined before the search ends.
        // The served title says "The" where the file's album says "the", so the cover has to be
        // found despite the difference in case.
        discogs.serveCover("Sun/Moon - Into The Night", ServedReply::hold());
        const Track track = lib->make(
            {"n.flac", "Night", "Sun/Moon", "Into the Night", "Sun/Moon", {}, Fixtures::pngCover(16, 16, Qt::red)});
        QVERIFY(addPicture(track.id(), 4, Fixtures::pngCover(20, 20, Qt::green)));
        const QJsonObject before = probe(track.id());
        lib->show({track}, {0});
        open();
        QVERIFY(loaded());
        // The field, not the track's value, is searched for.
        type(view->artistField(), "Sun/Moon");

        QTest::mouseClick(view->coverButton(), Qt::LeftButton);
        QVERIFY(view->isSearchingCover());
        QVERIFY(view->coverButton()->isBusy());
        QVERIFY(!view->coverButton()->isEnabled());
        // A running search must not block saving.
        QVERIFY(view->saveButton()->isEnabled());
        // The request has to have arrived before release() is called, so that there is a held
        // reply to let go.
        QVERIFY(QTest::qWaitFor([&] { return discogs.server->hasRequested("/cover"); }, wait));
        // Set up before the reply is released, so that the signal cannot be missed.
        QSignalSpy searched(view.data(), &TagEditorView::coverSearchFinished);
        discogs.server->release("/cover", ServedReply::image(found));
        QVERIFY(searched.wait(wait));
        QVERIFY(!view->coverButton()->isBusy());
        QVERIFY(view->coverBox()->showsPicture());
        // The centre of the 48 by 48 picture. The file's own cover is pure red, with no green, so
        // 200 can only come from the picture found.
        QCOMPARE(view->coverBox()->image().pixelColor(24, 24).green(), 200);
        // The draft keeps the downloaded bytes as they came. The digest check after the save
        // relies on this: a re-encoded picture would have another SHA-1.
        QCOMPARE(view->draft().selectedArtworkData, std::optional<QByteArray>(found));
        // Nothing on disk yet.
        QCOMPARE(pictureDigests(probe(track.id())), pictureDigests(before));

        QVERIFY(saveAndWait());
        // The found picture is the front cover now; every other picture (the
        // back cover, the fixture's picture typed "other") stays.
        const QJsonObject after = probe(track.id());
        // The entries have the form type:digest, with 3 for the front cover. The file had two
        // pictures and now has three; with the new one taken out, the list must equal the old one.
        QStringList pictures = pictureDigests(after);
        QVERIFY(pictures.removeOne("3:" + sha1(found)));
        QCOMPARE(pictures, pictureDigests(before));
        QCOMPARE(after["audio_sha1"], before["audio_sha1"]);
    }

    void discogsFindingNothingKeepsTheCover()
    {
        DiscogsStandIn discogs;
        QVERIFY(discogs.start());
        discogs.serveNothing();
        const QByteArray own = Fixtures::pngCover(30, 30, QColor(220, 10, 10));
        lib->show({listedTrack(lib->path("x.mp3"), "   ", "Lanterns", "", std::nullopt, own)}, {0});
        open();
        QVERIFY(loaded());
        QSignalSpy searched(view.data(), &TagEditorView::coverSearchFinished);
        QTest::mouseClick(view->coverButton(), Qt::LeftButton);
        // The search may end during the click itself. wait() only sees signals emitted after it
        // starts, so the ones already recorded are checked first.
        QVERIFY(!searched.isEmpty() || searched.wait(wait));
        QCOMPARE(view->errorMessage(), std::optional<QString>("No cover was found on Discogs."));
        // With this flag unset, a later save has no reason to touch the file's pictures.
        QVERIFY(!view->draft().artworkWasChanged);
        QCOMPARE(view->coverBox()->image().pixelColor(15, 15).red(), 220);
    }

    void batchSaveRules()
    {
        const QByteArray cover = Fixtures::jpegCover();
        // The files differ on purpose: only the first has a cover and the third has no year. A
        // batch save that spread one file's values over the others would show up in the
        // comparisons below.
        QList<Track> tracks{lib->make({"1.mp3", "One", "First", "Same", "AA1", 2001, cover}),
                            lib->make({"2.flac", "Two", "Second", "Same", "AA2", 2002, {}}),
                            lib->make({"3.mp3", "Three", "Third", "Same", "AA3", {}, {}})};
        QList<QJsonObject> before;
        for (const Track &t : tracks)
            before.append(probe(t.id()));
        lib->show(tracks, {0, 1, 2});
        open();
        QVERIFY(loaded());
        // The shared album must be on display first: emptying a field that showed a value is an
        // edit, whereas a field that was empty because the tracks differ is left alone.
        QCOMPARE(view->batchAlbumField()->text(), QStringLiteral("Same"));
        // Artist left empty (tracks differ): each keeps its own. Album
        // shared and cleared: emptied everywhere. Album artist typed: applied.
        type(view->batchAlbumField(), QString());
        type(view->batchAlbumArtistField(), "Various ");
        QVERIFY(saveAndWait());
        const QStringList artists{"First", "Second", "Third"};
        const QStringList titles{"One", "Two", "Three"};
        for (int i = 0; i < 3; ++i) {
            const QJsonObject after = probe(tracks.at(i).id());
            QCOMPARE(after["artist"].toString(), artists.at(i));
            QCOMPARE(after["title"].toString(), titles.at(i));
            QCOMPARE(after["album"].toString(), QString());
            QCOMPARE(after["albumartist"].toString(), QStringLiteral("Various "));
            // Each file is compared with its own earlier state, so the years 2001, 2002 and none
            // have to stay apart.
            QCOMPARE(after["date"], before.at(i)["date"]);
            QCOMPARE(pictureDigests(after), pictureDigests(before.at(i)));
            QCOMPARE(after["audio_sha1"], before.at(i)["audio_sha1"]);
        }
    }

    void fiveFailuresAreNamedThreeAtMost()
    {
        // Files gone from disk: each of the first three is named with the reason.
        QList<Track> tracks;
        for (const char *name : {"a.flac", "b.mp3", "c.flac", "d.mp3", "e.flac"})
            tracks.append(listedTrack(lib->path(name), "X", "Y"));
        const Track good = lib->make({"good.mp3", "Good", "X", "Y", "", {}, {}});
        // The order becomes a, b, good, c, d, e. The good file stands between missing ones, so the
        // save has to carry on after a failure, and its queue row is 2.
        tracks.insert(2, good);
        lib->show(tracks, {0, 1, 2, 3, 4, 5});
        open();
        QVERIFY(loaded());
        type(view->batchArtistField(), "Z");
        QVERIFY(saveAndWait());
        QVERIFY(view);
        const QString gone = QStringLiteral(": Could not read file: No such file or directory.");
        // The count covers all five failures, but names and reasons stop after the third: d.mp3
        // and e.flac are only counted.
        QCOMPARE(view->errorMessage(),
                 std::optional<QString>("Could not update 5 file(s): a.flac, b.mp3, c.flac. a.flac" + gone + " b.mp3" +
                                        gone + " c.flac" + gone));
        // Save is available again so that the user can retry from the same editor.
        QVERIFY(view->saveButton()->isEnabled());
        QCOMPARE(probe(good.id())["artist"].toString(), QStringLiteral("Z"));
        // Only the written file changes in the queue. A failed one keeps its old artist, so the
        // list still agrees with what was last known of the file.
        QCOMPARE(state().playbackQueue().at(2).artist, QStringLiteral("Z"));
        QCOMPARE(state().playbackQueue().at(0).artist, QStringLiteral("X"));
    }

    // Files whose tags the player cannot write show their tags read-only,
    // without Save; among others they are left out of the save, as the
    // editor says.
    void unwritableFormatsAreReadOnly_data()
    {
        QTest::addColumn<QStringList>("names");
        QTest::addColumn<QString>("note");
        QTest::newRow("one M4A") << QStringList{"one.m4a"} << "Tags of M4A files can't be edited";
        // Two M4A files and one Ogg file give "M4A, OGG": each format is named once, in capitals.
        // Without an extension there is nothing to name, hence the general wording of the last
        // row.
        QTest::newRow("M4A and Ogg") << QStringList{"a.m4a", "b.ogg", "c.m4a"}
                                     << "Tags of M4A, OGG files can't be edited";
        QTest::newRow("no extension") << QStringList{"bare"} << "Tags of these files can't be edited";
    }
    void unwritableFormatsAreReadOnly()
    {
        QFETCH(QStringList, names);
        QList<Track> tracks;
        QList<int> all;
        for (const QString &name : std::as_const(names)) {
            // The size before the append is the row this track is about to get, so the whole list
            // ends up selected.
            all.append(int(tracks.size()));
            tracks.append(listedTrack(lib->path(name), "X", "Y"));
        }
        lib->show(tracks, all);
        open();
        QTRY_VERIFY(view->readOnlyNote()->isVisible());
        QTEST(view->readOnlyNote()->text(), "note");
        QVERIFY(!view->saveButton()->isVisible());
        QVERIFY(!view->coverButton()->isVisible());
        // findChildren() also returns fields that are not visible, so those of the layout not in
        // use must be read-only too.
        for (EditorField *field : view->findChildren<EditorField *>())
            QVERIFY(field->isReadOnly());
        EditorField *artist = names.size() == 1 ? view->artistField() : view->batchArtistField();
        QTRY_COMPARE(artist->text(), QStringLiteral("X"));
        QTest::keyClicks(artist, "Z");
        QCOMPARE(artist->text(), QStringLiteral("X"));
        // Hiding Save is not enough: Return must not start a save by another way, nor close the
        // editor.
        QTest::keyClick(view, Qt::Key_Return);
        QVERIFY(view && view->isVisible());
        QVERIFY(!view->saveJob());
        QVERIFY(!view->errorMessage());
    }

    void batchSkipsUnwritableFiles()
    {
        const Track good = lib->make({"good.mp3", "Good", "X", "Y", "", {}, {}});
        const Track skipped = listedTrack(lib->path("skipped.m4a"), "X", "Y");
        lib->show({skipped, good}, {0, 1});
        open();
        QVERIFY(loaded());
        // Of the two selected tracks one can be written, so the note gives 1 of 2 and counts the
        // M4A file as skipped, with the reason.
        QCOMPARE(view->batchNote(),
                 QStringLiteral("Fields below apply to 1 of the 2 selected tracks; 1 file(s) will be "
                                "skipped (Tags of M4A files can't be edited). Track titles are "
                                "preserved."));
        QVERIFY(!view->readOnlyNote()->isVisible());
        type(view->batchArtistField(), "Z");
        QVERIFY(saveAndWait());
        // A skipped file is no failure, so the editor closes as after a complete save.
        QTRY_VERIFY(!view); // nothing failed
        QCOMPARE(probe(good.id())["artist"].toString(), QStringLiteral("Z"));
        QCOMPARE(state().playbackQueue().at(1).artist, QStringLiteral("Z"));
        QCOMPARE(state().playbackQueue().at(0).artist, QStringLiteral("X"));
    }

    void escapeDuringASaveStillWritesEveryFile()
    {
        QList<Track> tracks;
        for (const char *name : {"e1.mp3", "e2.flac", "e3.mp3", "e4.flac"})
            tracks.append(lib->make({name, name, "Before", "Album", "", {}, {}}));
        lib->show(tracks, {0, 1, 2, 3});
        open();
        QVERIFY(loaded());
        type(view->batchArtistField(), "After");
        // Clicked directly instead of through saveAndWait(), because the keys below have to arrive
        // while the job is still running.
        QTest::mouseClick(view->saveButton(), Qt::LeftButton);
        QVERIFY(view->isSaving());
        QVERIFY(!view->saveButton()->isEnabled());
        QVERIFY(view->saveProgress()->isVisible());
        // Fetched while the editor still exists; after Escape there is no view left to ask for it.
        QPointer<TagSaveJob> job = view->saveJob();
        QVERIFY(job);
        // Return while saving does nothing; Escape closes.
        QTest::keyClick(view, Qt::Key_Return);
        QTest::keyClick(view, Qt::Key_Escape);
        QTRY_VERIFY(!view);
        // The job has to outlive its editor. Only when it has ended are the files and the queue
        // compared, since before that some may still hold "Before".
        QTRY_VERIFY_WITH_TIMEOUT(!job, wait);
        for (const Track &t : tracks)
            QCOMPARE(probe(t.id())["artist"].toString(), QStringLiteral("After"));
        // The queue is updated although the editor is gone, so handing over the new values cannot
        // depend on the view.
        for (const Track &t : state().playbackQueue())
            QCOMPARE(t.artist, QStringLiteral("After"));
    }

    void controlsAreReadable()
    {
        lib->show({listedTrack(lib->path("r.mp3"), "A", "B")}, {0});
        open();
        QCOMPARE(view->closeSymbol()->accessibleName(), QStringLiteral("Close"));
        QCOMPARE(view->closeSymbol()->toolTip(), QStringLiteral("Close without saving"));
        for (EditorField *field : view->findChildren<EditorField *>())
            QVERIFY(!field->accessibleName().isEmpty());
        // Asks through the accessibility interface, which is what a screen reader gets, rather
        // than through the widget's own properties.
        QAccessibleInterface *button = QAccessible::queryAccessibleInterface(view->coverButton());
        QCOMPARE(button->text(QAccessible::Name), QStringLiteral("Find Cover on Discogs"));
    }

    void screenshots()
    {
        const Track track = lib->make({"shot.flac", "Evening Tide", "The Harbour", "Lanterns", "", 2011,
                                       Fixtures::pngCover(300, 300, QColor(40, 90, 160))});
        lib->show({track}, {0});
        open();
        QVERIFY(loaded());
        // The cover may be read on a worker, so a picture grabbed too early would show the box
        // without it.
        QTRY_VERIFY(view->coverBox()->showsPicture());
        // The cover box and the fields in the player's own palette.
        const QImage shot = view->grab().toImage();
        QCOMPARE(shot.pixel(5, 5), OrvantisTheme::inspectorBackground().rgb());
        const QRect box = view->coverBox()->rect();
        // A point three quarters across and down the cover box, converted to the editor's
        // coordinates: in a box of 200 by 200 it would be (150, 150). The cover has a single
        // colour and PNG is lossless, so the pixel must match exactly. Using view coordinates in
        // the grabbed image assumes a device pixel ratio of 1.
        const QPoint cover =
            view->coverBox()->mapTo(view.data(), box.topLeft() + QPoint(box.width() * 3 / 4, box.height() * 3 / 4));
        QCOMPARE(shot.pixel(cover), QColor(40, 90, 160).rgb());
        QVERIFY(!ViewFixtures::saveScreenshot(view, QStringLiteral("track-tag-editor")).isEmpty());
    }
};

// Supplies main() with the application object that widgets need. The .moc include after it is
// required because the Q_OBJECT class is declared in a .cpp file.
QTEST_MAIN(TagEditorTest)
#include "tst_tageditor.moc"
