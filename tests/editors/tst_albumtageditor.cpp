// The album tag editor on a real AppState: the values it starts with, the
// year check, the footer, saving into generated MP3 and FLAC files (read
// back with mutagen), and the cover sources: the clipboard, drops, the
// Paste command, overlapping imports and the Discogs search against a local
// https server.
#include "EditorTestSupport.h"
#include "ViewFixtures.h"

#include "theme/OrvantisTheme.h"
#include "views/editors/AlbumTagEditorView.h"
#include "views/editors/ArtworkImport.h"
#include "views/editors/CoverDropZone.h"
#include "views/editors/EditorParts.h"
#include "views/editors/TagDrafts.h"
#include "views/editors/TagSaveJob.h"

#include <QBuffer>
#include <QClipboard>
#include <QDragEnterEvent>
#include <QFileDialog>
#include <QGuiApplication>
#include <QImage>
#include <QMimeData>
#include <QProgressBar>
#include <QPromise>
#include <QSignalSpy>
#include <QUrlQuery>

using namespace EditorTest;
using EditorParts::EditorField;
using Cover = std::optional<QByteArray>;

namespace {

// Encodes a plain 12 by 10 picture as TIFF in memory. One colour fills it, so a test can check any
// pixel after a conversion. Qt needs its TIFF image plugin for this; without it nothing is written
// and the array comes back empty.
QByteArray tiffCover(QColor color)
{
    QImage image(12, 10, QImage::Format_RGB32);
    image.fill(color);
    QByteArray bytes;
    // The buffer writes straight into `bytes` through the pointer, so the array has to outlive it.
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "TIFF");
    return bytes;
}

// Returns the path it was given, so that a call can stand inside `QUrl::fromLocalFile`. Content
// already at the path is replaced, and the file is closed on return, so a reader finds all the
// bytes. A failed write only warns; the test then goes on and fails at its own checks.
QString writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
        qWarning() << "could not write" << path;
    return path;
}

} // namespace

// Drives the album tag editor the way a user does and checks the sheet, the files and the player
// state afterwards. For each test row `init` builds a new library and state, `open` shows the
// sheet over some tracks, and `type`, `importEnds` and `saveAndWait` act on it and wait for what
// runs in the background. `cleanup` takes the sheet down before the state it works on. The scratch
// folder is the one member that lasts for the whole run.
class AlbumTagEditorTest : public QObject
{
    Q_OBJECT

    std::unique_ptr<Library> lib;
    // Becomes null by itself when the sheet is destroyed. The tests read `!view` as "the sheet has
    // closed", and `cleanup` can delete it whether or not it closed on its own.
    QPointer<AlbumTagEditorView> view;
    // Kept for the whole run, so files of earlier rows are still there; rows that use the same
    // name write the file anew.
    QTemporaryDir scratch;

    AppState &state() { return lib->state(); }

    // Shows the sheet and keeps it in `view`, which the other helpers work on. It waits until the
    // window is on screen, because focus, key presses and visibility checks depend on that. If the
    // window does not appear there is only a warning.
    AlbumTagEditorView *open(const QList<Track> &tracks)
    {
        view = AlbumTagEditorView::present(&state(), tracks, nullptr);
        if (!QTest::qWaitForWindowExposed(view))
            qWarning() << "editor not exposed";
        return view;
    }
    // Replaces a field's content with real key events. Everything is selected first, so the text
    // takes the place of the old value instead of being added to it. An empty text needs the
    // Backspace: `keyClicks` with no characters sends no key, and the old value would stay.
    static void type(EditorField *field, const QString &text)
    {
        field->setFocus();
        field->selectAll();
        if (text.isEmpty())
            QTest::keyClick(field, Qt::Key_Backspace);
        else
            QTest::keyClicks(field, text);
    }
    // Starts an import and waits for its end (which may come at once).
    bool importEnds(const std::function<void()> &start)
    {
        // The spy has to exist before `start` runs, or a signal sent from within `start` would be
        // missed.
        QSignalSpy ended(view.data(), &AlbumTagEditorView::importFinished);
        start();
        // `wait` only reacts to a signal that comes after it is called, so one already recorded is
        // looked for first. Without that check an import that ended at once would cost the full 30
        // seconds and count as failed.
        return !ended.isEmpty() || ended.wait(wait);
    }
    // Saves and waits until the job has handed its copies to the state
    // (a job that had nothing to wait for may have ended at once).
    bool saveAndWait()
    {
        QTest::mouseClick(view->saveButton(), Qt::LeftButton);
        // The click may already have closed the sheet, so `view` is checked before it is asked for
        // its job. The pointer turns null when the job is destroyed. A true result therefore means
        // that no job is left, not that the save succeeded; callers check the error line or the
        // files for that.
        QPointer<TagSaveJob> job(view ? view->saveJob() : nullptr);
        return QTest::qWaitFor([&] { return !job; }, wait);
    }

private Q_SLOTS:
    // Runs before each test row. The theme is fixed in both the theme class and the state, and
    // following the system is turned off, so that pixel colours can be compared on any desktop.
    // The clipboard is emptied because it outlives a row and could still offer an earlier row's
    // picture.
    void init()
    {
        OrvantisTheme::setActiveTheme(AppTheme::orvantisDark);
        lib = std::make_unique<Library>();
        QVERIFY(lib->f.isValid());
        state().setFollowOSTheme(false);
        state().setSelectedTheme(AppTheme::orvantisDark);
        QGuiApplication::clipboard()->clear();
    }
    // The sheet holds a pointer to the state that the library owns, so the sheet goes first and
    // the library after it.
    void cleanup()
    {
        delete view;
        lib.reset();
    }

    // Each row lists the text and the "multiple" flag expected in the four fields. A field on
    // which the tracks disagree has an empty text and the flag set; a value that is empty in all
    // of them has an empty text without the flag. `coverFrom` is the index of the track whose
    // picture is taken.
    void draftFromTracks_data()
    {
        QTest::addColumn<QList<Track>>("tracks");
        QTest::addColumn<QStringList>("texts");    // album, artist, album artist, year
        QTest::addColumn<QList<bool>>("multiple"); // the same four
        QTest::addColumn<int>("coverFrom");        // -1: none

        // All tracks share one path, since only their tags count here and no file is read.
        const auto t = [](const QString &album, const QString &artist, const QString &aa, std::optional<qint64> year,
                          Cover cover = std::nullopt) {
            return listedTrack("/music/x.mp3", artist, album, aa, year, cover);
        };
        const QByteArray png = Fixtures::pngCover(8, 8);
        // With no tracks there is no common value, so all four fields count as multiple although
        // nothing disagrees.
        QTest::newRow("no tracks") << QList<Track>{} << QStringList{"", "", "", ""}
                                   << QList<bool>{true, true, true, true} << -1;
        QTest::newRow("shared album, different artists")
            << QList<Track>{t("Lanterns", "A", "X", 2001), t("Lanterns", "B", "X", 2001)}
            << QStringList{"Lanterns", "", "X", "2001"} << QList<bool>{false, true, false, false} << -1;
        QTest::newRow("album artist empty in all")
            << QList<Track>{t("L", "A", "", {}), t("L", "A", "", {})} << QStringList{"L", "A", "", ""}
            << QList<bool>{false, false, false, false} << -1;
        // The same word in two encodings: é as the single character U+00E9, and as e followed by
        // the accent U+0301. A plain comparison of the characters would call the albums different;
        // here they must count as one, shown in the composed form.
        QTest::newRow("composed and decomposed agree")
            << QList<Track>{t(QString::fromUtf8("Caf\u00e9"), "A", "", 1999),
                            t(QString::fromUtf8("Cafe\u0301"), "A", "", 1999)}
            << QStringList{QString::fromUtf8("Caf\u00e9"), "A", "", "1999"} << QList<bool>{false, false, false, false}
            << -1;
        // A missing year counts as a value of its own: 2001, 2001 and none disagree, so the year
        // is flagged instead of showing 2001. The picture is found on the third track, index 2,
        // because the first two have none.
        QTest::newRow("years 2001, 2001, none; picture on the third")
            << QList<Track>{t("L", "A", "", 2001), t("L", "A", "", 2001), t("L", "A", "", {}, png)}
            << QStringList{"L", "A", "", ""} << QList<bool>{false, false, false, true} << 2;
    }
    void draftFromTracks()
    {
        QFETCH(QList<Track>, tracks);
        QFETCH(QStringList, texts);
        QFETCH(QList<bool>, multiple);
        QFETCH(int, coverFrom);
        const TagDrafts::AlbumDraft draft = TagDrafts::AlbumDraft::load(tracks);
        QCOMPARE((QStringList{draft.album.text, draft.artist.text, draft.albumArtist.text, draft.year.text}), texts);
        QCOMPARE((QList<bool>{draft.album.wasMultiple, draft.artist.wasMultiple, draft.albumArtist.wasMultiple,
                              draft.year.wasMultiple}),
                 multiple);
        // For -1 the expected value is an empty picture, as no track in the row has one.
        QCOMPARE(draft.selectedArtworkData, coverFrom < 0 ? TrackPicture() : tracks.at(coverFrom).artworkData);
        // A cover that was merely loaded from the tracks must not look like one the user has
        // chosen.
        QVERIFY(!draft.artworkWasChanged);
    }

    // Three outcomes are told apart: a usable year, a blank input that is valid but gives no year,
    // and a refused input. The column writes "no year" as 0, which is free for this because no row
    // expects 0 as a real year.
    void yearParsing_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("valid");
        QTest::addColumn<qint64>("year"); // 0: no new year
        QTest::newRow("plain") << "1999" << true << qint64(1999);
        QTest::newRow("blanks around") << "  1999 " << true << qint64(1999);
        QTest::newRow("trailing line break") << "1999\n" << true << qint64(1999);
        // The number is what has to have four digits, not the text: "02001" has five characters
        // but means 2001 and passes, while "0999" further down has four characters but means 999
        // and is refused.
        QTest::newRow("leading zero") << "02001" << true << qint64(2001);
        QTest::newRow("plus sign") << "+2001" << true << qint64(2001);
        QTest::newRow("empty") << "" << true << qint64(0);
        QTest::newRow("blank") << "   " << true << qint64(0);
        QTest::newRow("three digits") << "0999" << false << qint64(0);
        QTest::newRow("five digits") << "10000" << false << qint64(0);
        QTest::newRow("blank inside") << "19 99" << false << qint64(0);
        QTest::newRow("letters") << "abc" << false << qint64(0);
        QTest::newRow("negative") << "-2001" << false << qint64(0);
        QTest::newRow("sign alone") << "+" << false << qint64(0);
        // Twenty nines are about 10^20, while a signed 64-bit number ends near 9.2 * 10^18. The
        // input has to be refused and must not wrap round into some other year.
        QTest::newRow("beyond 64 bits") << "99999999999999999999" << false << qint64(0);
        // These characters are digits in Unicode and spell 1999, but only the ASCII digits are
        // accepted.
        QTest::newRow("arabic-indic digits") << QString::fromUtf8("\u0661\u0669\u0669\u0669") << false << qint64(0);
    }
    void yearParsing()
    {
        QFETCH(QString, text);
        QFETCH(bool, valid);
        QFETCH(qint64, year);
        const TagDrafts::YearInput input = TagDrafts::YearInput::parse(text);
        QCOMPARE(input.valid, valid);
        // `value_or(0)` turns a missing year into the 0 that the data rows use for it.
        QCOMPARE(input.year.value_or(0), year);
    }

    // There are two wordings: a plain one when every file can be written, and one with both counts
    // as soon as a file is unsupported. The plain one says "tracks" for a single track too.
    void footerWording_data()
    {
        QTest::addColumn<QStringList>("names");
        QTest::addColumn<QString>("footer");
        QTest::newRow("none") << QStringList{} << "Changes apply to 0 tracks. Track titles are preserved.";
        QTest::newRow("one") << QStringList{"a.mp3"} << "Changes apply to 1 tracks. Track titles are preserved.";
        // The file type is taken from the name without regard to case, so neither of these counts
        // as unsupported.
        QTest::newRow("capitals") << QStringList{"a.MP3", "b.Flac"}
                                  << "Changes apply to 2 tracks. Track titles are preserved.";
        // Of the five names three end in mp3 and two in m4a, which gives the 3 and the 2 in the
        // text.
        QTest::newRow("three and two") << QStringList{"a.mp3", "b.m4a", "c.mp3", "d.m4a", "e.mp3"}
                                       << "Changes apply to 3 MP3/FLAC tracks; 2 unsupported file(s) will be skipped.";
    }
    void footerWording()
    {
        QFETCH(QStringList, names);
        QList<Track> tracks;
        for (const QString &name : names)
            tracks.append(listedTrack("/music/" + name, "A", "B"));
        // `QTEST` compares the result with the current row's value in the column called "footer".
        QTEST(TagDrafts::albumFooterText(tracks), "footer");
    }

    // An empty selection still opens a sheet, but one that can do nothing: the fields show the
    // placeholder for differing values, and both Save and the cover search are disabled.
    void noTracks()
    {
        open({});
        for (EditorField *field :
             {view->albumField(), view->artistField(), view->albumArtistField(), view->yearField()}) {
            QCOMPARE(field->text(), QString());
            QCOMPARE(field->placeholderText(), QStringLiteral("<multiple>"));
        }
        QVERIFY(!view->preview()->showsPicture());
        QCOMPARE(view->footerText(), QStringLiteral("Changes apply to 0 tracks. Track titles are preserved."));
        QVERIFY(!view->saveButton()->isEnabled());
        QVERIFY(!view->coverButton()->isEnabled());
    }

    // The new cover goes into every writable file; the album field was
    // flagged and left empty, so each file keeps its album; the others are
    // skipped; titles, the back cover of the FLAC file and the audio stay.
    void saveWritesTheCoverAndLeavesTheAlbumAlone()
    {
        // The albums differ, so that field is flagged. The second track has a name but no file,
        // the third gets a second picture below, and the fourth has its suffix in capitals and no
        // cover, so it shows that such a file is written too and gains a picture.
        QList<Track> tracks{lib->make({"1.mp3", "One", "Band", "First", "", 2001, Fixtures::jpegCover()}),
                            listedTrack(lib->path("2.m4a"), "Band", "Other"),
                            lib->make({"3.flac", "Three", "Band", "Second", "", {}, Fixtures::jpegCover()}),
                            lib->make({"4.FLAC", "Four", "Band", "Third", "", 1990, {}})};
        QVERIFY(addPicture(tracks.at(2).id(), 4, Fixtures::pngCover(10, 10, Qt::green)));
        // The track was read before the back cover was added, so it is read again to match the
        // file.
        tracks[2] = AppStateFixture::readTrack(tracks.at(2).id());
        // What the files hold before the save, by track id, which serves as the file path
        // throughout these tests. The m4a track is left out because there is no file to read.
        QHash<QString, QJsonObject> before;
        for (const Track &t : tracks)
            if (!t.id().endsWith(".m4a"))
                before.insert(t.id(), probe(t.id()));
        lib->show(tracks);
        open(tracks);
        QVERIFY(view->saveButton()->isEnabled());
        QCOMPARE(view->albumField()->placeholderText(), QStringLiteral("<multiple>"));
        QCOMPARE(view->footerText(),
                 QStringLiteral("Changes apply to 3 MP3/FLAC tracks; 1 unsupported file(s) will be skipped."));

        const QByteArray png = Fixtures::pngCover(40, 40, QColor(200, 100, 0));
        bool saveWaited = false;
        // This runner does the import on the spot and hands back a future that is already
        // finished. In between it notes whether the sheet counted as importing, with Save
        // disabled, before the work had given its outcome. Checking after `applyArtworkData`
        // returns could come too late for that.
        view->setImportRunner([&](std::function<ArtworkImport::Outcome()> work) {
            QPromise<ArtworkImport::Outcome> promise;
            promise.start();
            saveWaited = view->isImportingArtwork() && !view->saveButton()->isEnabled();
            promise.addResult(work());
            promise.finish();
            return promise.future();
        });
        QVERIFY(importEnds([&] { view->applyArtworkData(png, QStringLiteral("cover.png")); }));
        QVERIFY(saveWaited);
        QVERIFY(view->saveButton()->isEnabled());
        // The two fields treat blanks differently: the artist is written as typed, with its
        // trailing blank, while the blanks around the year are dropped. The checks below expect
        // "Band " and "2010".
        type(view->artistField(), "Band ");
        type(view->yearField(), " 2010 ");
        QVERIFY(saveAndWait());
        // After a save without failures the sheet closes itself, which turns `view` null.
        QTRY_VERIFY(!view);

        // Both lists follow the order of `tracks`; the empty second entries stand for the skipped
        // m4a file and are never compared.
        const QStringList albums{"First", "", "Second", "Third"};
        const QStringList titles{"One", "", "Three", "Four"};
        for (int i : {0, 2, 3}) {
            const QJsonObject after = probe(tracks.at(i).id());
            QCOMPARE(after["album"].toString(), albums.at(i));
            QCOMPARE(after["title"].toString(), titles.at(i));
            QCOMPARE(after["artist"].toString(), QStringLiteral("Band "));
            QCOMPARE(after["date"].toString(), QStringLiteral("2010"));
            // Type 3 is the front cover. The digest is that of the given PNG, so the picture has
            // to reach the file byte for byte, without being encoded again.
            QVERIFY(pictureDigests(after).contains("3:" + sha1(png)));
            // An equal digest shows that only the tags were rewritten and the sound was left as it
            // was.
            QCOMPARE(after["audio_sha1"], before.value(tracks.at(i).id())["audio_sha1"]);
        }
        // The third file keeps exactly one picture of type 4, the back cover added at the start:
        // replacing the front cover must not remove or double the others.
        QVERIFY(pictureDigests(probe(tracks.at(2).id())).filter(QRegularExpression("^4:")).size() == 1);
        // The state has to show the result without reading the library again: the written track
        // carries the new cover, while the skipped one still has the artist "Band" without the
        // typed blank.
        QCOMPARE(state().playbackQueue().at(0).artworkData, Cover(png));
        QCOMPARE(state().playbackQueue().at(1).artist, QStringLiteral("Band"));
    }

    void refusedSaves_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("year");
        QTest::addColumn<QString>("message");
        QTest::newRow("year of three digits") << "a.mp3"
                                              << "0999"
                                              << "Year must contain four digits.";
        QTest::newRow("negative year") << "a.flac"
                                       << "-2001"
                                       << "Year must contain four digits.";
        // The year is valid here, so the file type alone causes the refusal.
        QTest::newRow("nothing writable") << "a.m4a"
                                          << "2001"
                                          << "This folder contains no writable MP3 or FLAC files.";
    }
    void refusedSaves()
    {
        QFETCH(QString, name);
        QFETCH(QString, year);
        const Track track = name.endsWith(".m4a") ? listedTrack(lib->path(name), "A", "B")
                                                  : lib->make({name, "T", "A", "B", "", 1980, {}});
        const QByteArray before = name.endsWith(".m4a") ? QByteArray() : QFile(track.id()).readAll();
        open({track});
        type(view->albumField(), "Changed");
        type(view->yearField(), year);
        // The refusal is decided within the click, so the message can be read right after it and
        // there is no job to wait for.
        QTest::mouseClick(view->saveButton(), Qt::LeftButton);
        QTEST(view->errorMessage().value_or(QString()), "message");
        QVERIFY(!view->isSaving());
        QVERIFY(!view->saveJob());
        QVERIFY(view->isVisible());
        // "Changed" was typed into the album field, but a refused save must leave the album in the
        // file as it was.
        if (!name.endsWith(".m4a"))
            QCOMPARE(probe(track.id())["album"].toString(), QStringLiteral("B"));
    }

    void fiveFailedWrites()
    {
        QList<Track> tracks;
        for (const char *name : {"gone1.mp3", "gone2.flac", "gone3.mp3", "gone4.mp3", "gone5.flac"})
            tracks.append(listedTrack(lib->path(name), "A", "B"));
        const Track good = lib->make({"good.flac", "Good", "A", "B", "", {}, {}});
        // Placed second, so that writes fail both before and after it: one failure must not stop
        // the files that follow. The order is now gone1, good, gone2, gone3, gone4, gone5.
        tracks.insert(1, good);
        lib->show(tracks);
        open(tracks);
        type(view->albumField(), "New");
        QVERIFY(saveAndWait());
        // After a save with failures the sheet stays open so that the message can be read.
        QVERIFY(view);
        // Each of the three named with why it failed.
        const QString gone = QStringLiteral(": Could not read file: No such file or directory.");
        // The count covers all five failures, but only the first three are named, each with its
        // reason; gone4 and gone5 appear in the number alone.
        QCOMPARE(view->errorMessage(),
                 std::optional<QString>("Could not update 5 file(s): gone1.mp3, gone2.flac, gone3.mp3. gone1.mp3" +
                                        gone + " gone2.flac" + gone + " gone3.mp3" + gone));
        QVERIFY(view->saveButton()->isEnabled());
        QCOMPARE(probe(good.id())["album"].toString(), QStringLiteral("New"));
        // Only the written file changes in the queue: index 1 is the good one and has the new
        // album, index 0 failed and keeps the old one.
        QCOMPARE(state().playbackQueue().at(1).album, QStringLiteral("New"));
        QCOMPARE(state().playbackQueue().at(0).album, QStringLiteral("B"));
    }

    // Files without an album artist show their artist in that field, as the
    // player lists them: a value the files do not hold, so a save of the
    // other fields writes no album artist.
    void albumArtistShownFromTheArtistIsNotWritten_data()
    {
        QTest::addColumn<QString>("changed");
        QTest::newRow("album") << "album";
        QTest::newRow("artist") << "artist";
    }
    // The artist row is the sharper one: the artist becomes "New" while the album artist field
    // still shows the old "Artist", and that shown value must not slip into the files.
    void albumArtistShownFromTheArtistIsNotWritten()
    {
        QFETCH(QString, changed);
        const QList<Track> tracks{lib->make({"1.flac", "One", "Artist", "Record", "", {}, {}}),
                                  lib->make({"2.mp3", "Two", "Artist", "Record", "", {}, {}})};
        // Makes sure of the starting point: if the generated files already held an album artist,
        // the check at the end would prove nothing.
        for (const Track &t : tracks)
            QVERIFY(probe(t.id())["albumartist"].isNull());
        lib->show(tracks);
        open(tracks);
        // Save may become available only some time after the sheet is shown, so the field is read
        // once that has happened.
        QTRY_VERIFY_WITH_TIMEOUT(view->saveButton()->isEnabled(), wait);
        QCOMPARE(view->albumArtistField()->text(), QStringLiteral("Artist"));
        type(changed == "album" ? view->albumField() : view->artistField(), "New");
        QVERIFY(saveAndWait());
        QTRY_VERIFY(!view);
        for (const Track &t : tracks) {
            const QJsonObject after = probe(t.id());
            // The row's name serves both to choose the field to edit and as the key in what the
            // probe returns.
            QCOMPARE(after[changed].toString(), QStringLiteral("New"));
            QVERIFY(after["albumartist"].isNull());
        }
    }

    // Each row lists what lies on the clipboard and the source name or the error that must follow.
    // Raw picture data is labelled "Clipboard", a copied file with its own name.
    void pasteButtonOrder_data()
    {
        QTest::addColumn<QString>("contents");
        QTest::addColumn<QString>("label");
        QTest::addColumn<QString>("error");
        QTest::newRow("png and tiff") << "png tiff"
                                      << "Clipboard"
                                      << "";
        QTest::newRow("tiff only") << "tiff"
                                   << "Clipboard"
                                   << "";
        QTest::newRow("copied file") << "file"
                                     << "copied.jpg"
                                     << "";
        QTest::newRow("text only") << "text"
                                   << ""
                                   << "The clipboard does not contain an image.";
    }
    void pasteButtonOrder()
    {
        QFETCH(QString, contents);
        QFETCH(QString, label);
        QFETCH(QString, error);
        const QByteArray png = Fixtures::pngCover(16, 16, Qt::red);
        const QByteArray jpeg = Fixtures::jpegCover(16, 16, Qt::blue);
        // Made with `new` because the clipboard takes ownership of it in `setMimeData`.
        auto *mime = new QMimeData;
        if (contents.contains("png"))
            mime->setData("image/png", png);
        if (contents.contains("tiff"))
            mime->setData("image/tiff", tiffCover(Qt::yellow));
        if (contents.contains("file"))
            mime->setUrls({QUrl::fromLocalFile(writeFile(scratch.filePath("copied.jpg"), jpeg))});
        if (contents.contains("text"))
            mime->setText("not a picture");
        QGuiApplication::clipboard()->setMimeData(mime);

        open({listedTrack(lib->path("a.mp3"), "A", "B")});
        // Without a picture no import starts, so there is no end to wait for: the error is there
        // as soon as the click returns.
        if (!error.isEmpty()) {
            QTest::mouseClick(view->pasteButton(), Qt::LeftButton);
            QCOMPARE(view->errorMessage(), std::optional<QString>(error));
            QVERIFY(!view->draft().artworkWasChanged);
            return;
        }
        QVERIFY(importEnds([&] { QTest::mouseClick(view->pasteButton(), Qt::LeftButton); }));
        QCOMPARE(view->selectedArtworkFileName(), std::optional<QString>(label));
        QVERIFY(view->sourceLabel()->isVisible());
        const QByteArray kept = view->draft().selectedArtworkData.readBytes();
        if (contents.startsWith("png"))
            QCOMPARE(kept, png);
        else if (contents == "file")
            QCOMPARE(kept, jpeg);
        else {
            // TIFF data is not kept as it came but turned into PNG, and the pixel shows that the
            // colour survived. PNG and JPEG, checked above, are kept byte for byte.
            QVERIFY(kept.startsWith("\x89PNG"));
            QCOMPARE(QImage::fromData(kept).pixelColor(3, 3), QColor(Qt::yellow));
        }
        QVERIFY(view->draft().artworkWasChanged);
        QVERIFY(view->preview()->showsPicture());
    }

    // `accepted` says whether the drag is taken at all, `error` what the import reports
    // afterwards. The two are separate: a wrong or oversized file is still accepted as a drop, and
    // its content is judged only by the import.
    void drops_data()
    {
        QTest::addColumn<QString>("offer");
        QTest::addColumn<bool>("accepted");
        QTest::addColumn<QString>("label");
        QTest::addColumn<QString>("error");
        QTest::newRow("local image file") << "image file" << true << "front.png"
                                          << "";
        // Only the first file counts. The picture that comes second is not used in its place.
        QTest::newRow("several files, the first not an image") << "text file then image" << true << ""
                                                               << "Please select an image file, not notes.txt.";
        QTest::newRow("remote link") << "remote" << false << ""
                                     << "";
        // A web link alone is refused, but it does not spoil a drop that brings the picture data
        // along.
        QTest::newRow("remote link and picture data") << "remote and data" << true << ""
                                                      << "";
        QTest::newRow("picture data") << "data" << true << ""
                                      << "";
        QTest::newRow("image name, other content") << "fake png" << true << ""
                                                   << "The selected file is not a supported image.";
        // The bytes begin as a JPEG file does, so looking at the start is not enough: the picture
        // has to be decoded before it is accepted.
        QTest::newRow("JPEG start that does not decode") << "broken jpeg" << true << ""
                                                         << "The selected file is not a supported image.";
        QTest::newRow("file over 20 MB") << "huge" << true << ""
                                         << "The selected image is larger than 20 MB.";
    }
    void drops()
    {
        QFETCH(QString, offer);
        QFETCH(bool, accepted);
        QFETCH(QString, label);
        QFETCH(QString, error);
        const QByteArray png = Fixtures::pngCover(16, 16, Qt::red);
        QMimeData mime;
        if (offer == "image file")
            mime.setUrls({QUrl::fromLocalFile(writeFile(scratch.filePath("front.png"), png))});
        if (offer == "text file then image")
            mime.setUrls({QUrl::fromLocalFile(writeFile(scratch.filePath("notes.txt"), "just words\n")),
                          QUrl::fromLocalFile(writeFile(scratch.filePath("front.png"), png))});
        if (offer.startsWith("remote"))
            mime.setUrls({QUrl("https://example.invalid/cover.png")});
        if (offer == "data" || offer == "remote and data")
            mime.setData("image/png", png);
        if (offer == "fake png")
            mime.setUrls({QUrl::fromLocalFile(writeFile(scratch.filePath("fake.png"), "plain text, not a picture"))});
        if (offer == "broken jpeg")
            mime.setUrls({QUrl::fromLocalFile(writeFile(scratch.filePath("broken.jpg"), "\xFF\xD8\xFF garbage"))});
        // Begins with a real PNG and is then stretched to 21 MB, or 22020096 bytes, so that the
        // size decides and not the file type. The limit is passed whether a megabyte is counted as
        // 1000 * 1000 or 1024 * 1024 bytes.
        if (offer == "huge") {
            QFile huge(scratch.filePath("huge.png"));
            QVERIFY(huge.open(QIODevice::WriteOnly));
            huge.write(png);
            QVERIFY(huge.resize(21 * 1024 * 1024));
            huge.close();
            mime.setUrls({QUrl::fromLocalFile(huge.fileName())});
        }

        open({listedTrack(lib->path("a.mp3"), "A", "B")});
        // A label from an earlier import goes when picture data comes.
        QVERIFY(importEnds([&] { view->applyArtworkData(Fixtures::jpegCover(), QStringLiteral("earlier.jpg")); }));

        // The events are built by hand and sent straight to the drop zone, so no real drag by the
        // window system is needed.
        QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(view->dropZone(), &enter);
        QCOMPARE(enter.isAccepted(), accepted);
        QCOMPARE(view->isDropTargeted(), accepted);
        QDropEvent drop(QPointF(10, 10), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        const auto send = [&] { QCoreApplication::sendEvent(view->dropZone(), &drop); };
        // A refused drop starts no import, and `importEnds` would wait its full 30 seconds for
        // one. In that case the event is just sent, and the comma expression gives false.
        const bool ended = accepted ? importEnds(send) : (send(), false);
        QCOMPARE(drop.isAccepted(), accepted);
        QVERIFY(!view->isDropTargeted());
        if (!accepted) {
            QVERIFY(!view->isImportingArtwork());
            QCOMPARE(view->selectedArtworkFileName(), std::optional<QString>("earlier.jpg"));
            return;
        }
        QVERIFY(ended);
        QCOMPARE(view->errorMessage().value_or(QString()), error);
        if (error.isEmpty()) {
            QCOMPARE(view->selectedArtworkFileName().value_or(QString()), label);
            QCOMPARE(view->sourceLabel()->isVisible(), !label.isEmpty());
            QCOMPARE(view->draft().selectedArtworkData, Cover(png));
        } else {
            // A failed import leaves the earlier label in place instead of clearing it.
            QCOMPARE(view->selectedArtworkFileName(), std::optional<QString>("earlier.jpg"));
        }
    }

    // The Paste command reaches the cover when no text field takes it.
    void pasteCommand()
    {
        // The clipboard offers a picture and a text together, so the focus alone decides which of
        // the two is used.
        const QByteArray png = Fixtures::pngCover(16, 16, Qt::red);
        auto *mime = new QMimeData;
        mime->setData("image/png", png);
        mime->setText("words");
        QGuiApplication::clipboard()->setMimeData(mime);
        open({listedTrack(lib->path("a.mp3"), "A", "B")});

        // Emptied first, so that the field holds exactly the pasted text afterwards.
        type(view->albumField(), QString());
        QTest::keyClick(view->albumField(), Qt::Key_V, Qt::ControlModifier);
        QCOMPARE(view->albumField()->text(), QStringLiteral("words"));
        QVERIFY(!view->isImportingArtwork());

        // A button has no use for Ctrl+V, so the key press goes on to the sheet, which takes the
        // picture.
        view->saveButton()->setFocus();
        QVERIFY(importEnds([&] { QTest::keyClick(view->saveButton(), Qt::Key_V, Qt::ControlModifier); }));
        QCOMPARE(view->draft().selectedArtworkData, Cover(png));
        // The Paste command gives the cover no source name, unlike the Paste button, which labels
        // the same data "Clipboard".
        QCOMPARE(view->selectedArtworkFileName(), std::nullopt);
    }

    // Imports that overlap: the one that ends last is the cover kept, and
    // Save waits for both.
    void overlappingImportsLastToEndWins()
    {
        open({listedTrack(lib->path("a.mp3"), "A", "B")});
        // The runner below only collects the imports, and the test ends them in the order it
        // wants. Equal indexes in the two lists belong together. The promises are held by shared
        // pointers because a `QPromise` can be moved but not copied.
        QList<std::shared_ptr<QPromise<ArtworkImport::Outcome>>> promises;
        QList<std::function<ArtworkImport::Outcome()>> works;
        view->setImportRunner([&](std::function<ArtworkImport::Outcome()> work) {
            auto promise = std::make_shared<QPromise<ArtworkImport::Outcome>>();
            promise->start();
            promises.append(promise);
            works.append(std::move(work));
            return promise->future();
        });
        const QByteArray first = Fixtures::pngCover(8, 8, Qt::red);
        const QByteArray second = Fixtures::pngCover(8, 8, Qt::blue);
        view->applyArtworkData(first, QStringLiteral("first.png"));
        view->applyArtworkData(second, QStringLiteral("second.png"));
        QCOMPARE(promises.size(), 2);
        QVERIFY(!view->browseButton()->isEnabled());

        QSignalSpy ended(view.data(), &AlbumTagEditorView::importFinished);
        // The second import is ended first: its cover shows at once, yet the sheet still counts as
        // importing because the first is open, so Save stays disabled.
        promises.at(1)->addResult(works.at(1)());
        promises.at(1)->finish();
        QVERIFY(ended.wait(wait));
        QCOMPARE(view->selectedArtworkFileName(), std::optional<QString>("second.png"));
        QVERIFY(view->isImportingArtwork());
        QVERIFY(!view->saveButton()->isEnabled());

        // The first import now ends last and replaces the second one's cover and label, although
        // it was started earlier. With none left open, Save is available again.
        promises.at(0)->addResult(works.at(0)());
        promises.at(0)->finish();
        QVERIFY(ended.wait(wait));
        QCOMPARE(view->selectedArtworkFileName(), std::optional<QString>("first.png"));
        QCOMPARE(view->draft().selectedArtworkData, Cover(first));
        QVERIFY(!view->isImportingArtwork());
        QVERIFY(view->saveButton()->isEnabled());
    }

    // Closing the sheet while an import runs: the outcome comes to nothing
    // and no file is written.
    void closingDuringAnImport()
    {
        const Track track = lib->make({"c.mp3", "T", "A", "B", "", {}, {}});
        const QJsonObject before = probe(track.id());
        open({track});
        // Held by the test and the runner, so that the import can still be ended after the sheet
        // is gone.
        auto promise = std::make_shared<QPromise<ArtworkImport::Outcome>>();
        promise->start();
        // The work itself is dropped; the test supplies the outcome later on.
        view->setImportRunner([promise](std::function<ArtworkImport::Outcome()>) { return promise->future(); });
        view->applyArtworkData(Fixtures::pngCover(), std::nullopt);
        QTest::mouseClick(view->cancelButton(), Qt::LeftButton);
        QTRY_VERIFY(!view);
        promise->addResult(ArtworkImport::fromBytes(Fixtures::pngCover()));
        promise->finish();
        // Gives a late reaction to the outcome time to run, so that a write caused by it would
        // show in the comparison.
        QTest::qWait(50);
        QCOMPARE(probe(track.id()), before);
    }

    void discogsSearch_data()
    {
        QTest::addColumn<QString>("albumArtistField");
        QTest::addColumn<QString>("artistField");
        QTest::addColumn<QString>("albumField");
        QTest::addColumn<QString>("query");
        // The album artist comes before the artist, so "Other" does not appear in the query. The
        // slash has to reach the server as part of the search text.
        QTest::newRow("fields typed") << "Sun/Moon"
                                      << "Other"
                                      << "Into the Night"
                                      << "Sun/Moon Into the Night";
        // Fields holding nothing but blanks count as empty. The values then come from the first
        // track, again with the album artist before the artist: "Track AA", not "Track Artist",
        // and nothing from the second track.
        QTest::newRow("blank fields fall back to the first track") << "  "
                                                                   << ""
                                                                   << "   "
                                                                   << "Track AA Track Album";
    }
    void discogsSearch()
    {
        QFETCH(QString, albumArtistField);
        QFETCH(QString, artistField);
        QFETCH(QString, albumField);
        QFETCH(QString, query);
        DiscogsStandIn discogs;
        QVERIFY(discogs.start());
        QImage bmp(20, 10, QImage::Format_RGB32);
        bmp.fill(Qt::green);
        QByteArray bmpBytes;
        QBuffer buffer(&bmpBytes);
        buffer.open(QIODevice::WriteOnly);
        bmp.save(&buffer, "BMP");
        // The search is answered at once but the cover is held back, which keeps the sheet in its
        // searching state for as long as the checks below need.
        discogs.serveCover(query, ServedReply::hold());

        open({listedTrack(lib->path("a.mp3"), "Track Artist", "Track Album", "Track AA"),
              listedTrack(lib->path("b.mp3"), "Else", "Elsewhere", "Else AA")});
        type(view->albumArtistField(), albumArtistField);
        type(view->artistField(), artistField);
        type(view->albumField(), albumField);
        QTest::mouseClick(view->coverButton(), Qt::LeftButton);
        QVERIFY(view->isSearchingCover());
        QCOMPARE(view->coverButton()->text(), QStringLiteral("Searching…"));
        QVERIFY(!view->browseButton()->isEnabled());
        // A running search blocks Browse but not Save, whereas a running import blocks both.
        QVERIFY(view->saveButton()->isEnabled());
        QVERIFY(QTest::qWaitFor([&] { return discogs.server->hasRequested("/cover"); }, wait));
        // The search comes before the cover, so it is the first request. The query is decoded in
        // full, so that the slash and the blanks compare as they were typed.
        const ReceivedRequest search = discogs.server->requests().constFirst();
        QCOMPARE(QUrlQuery(search.url()).queryItemValue("q", QUrl::FullyDecoded), query);

        // The held cover is released inside `importEnds`, so the spy is in place before the reply
        // can arrive.
        QVERIFY(importEnds([&] { discogs.server->release("/cover", ServedReply::image(bmpBytes)); }));
        QCOMPARE(view->coverButton()->text(), QStringLiteral("Find Cover on Discogs"));
        QCOMPARE(view->selectedArtworkFileName(), std::optional<QString>("Discogs"));
        const QByteArray kept = view->draft().selectedArtworkData.readBytes();
        // The server sent a BMP, and what is kept is a PNG of the same 20 by 10 pixels.
        QVERIFY(kept.startsWith("\x89PNG"));
        QCOMPARE(QImage::fromData(kept).size(), QSize(20, 10));
    }

    void discogsNeedsArtistAndAlbum()
    {
        DiscogsStandIn discogs;
        QVERIFY(discogs.start());
        // With neither fields nor tags to fill the query, the search is refused before anything is
        // sent, which the empty request list confirms.
        open({listedTrack(lib->path("a.mp3"), "", "", "")});
        QTest::mouseClick(view->coverButton(), Qt::LeftButton);
        QCOMPARE(view->errorMessage(), std::optional<QString>("Artist and album are required to search Discogs."));
        QVERIFY(!view->isSearchingCover());
        QVERIFY(discogs.server->requests().isEmpty());

        discogs.serveNothing();
        type(view->artistField(), "Someone");
        type(view->albumField(), "Something");
        // When nothing is found no import follows, so the end of the search itself is watched
        // here, not `importFinished`.
        QSignalSpy searched(view.data(), &AlbumTagEditorView::coverSearchFinished);
        QTest::mouseClick(view->coverButton(), Qt::LeftButton);
        QVERIFY(!searched.isEmpty() || searched.wait(wait));
        QCOMPARE(view->errorMessage(), std::optional<QString>("No cover was found on Discogs."));
        QVERIFY(!view->draft().artworkWasChanged);
    }

    // "Browse" opens on a filter that shows every picture the player reads,
    // and a file chosen there becomes the cover.
    void browseShowsEveryImageFirst()
    {
        open({lib->make({"b.flac", "T", "A", "B", "", {}, {}})});
        view->browseForArtwork();
        // The dialog is a child of the sheet and can be found through it. `browseForArtwork` must
        // return while it is still open, or this line would not be reached.
        auto *panel = view->findChild<QFileDialog *>();
        QVERIFY(panel);
        QCOMPARE(panel->fileMode(), QFileDialog::ExistingFile);
        const QString first = panel->nameFilters().constFirst();
        QCOMPARE(panel->selectedNameFilter(), first);
        for (const char *pattern : {"*.jpg", "*.jpeg", "*.png", "*.bmp", "*.gif"})
            QVERIFY2(first.contains(QLatin1String(pattern)), qPrintable(first));
        QVERIFY(panel->nameFilters().size() > 1);

        const QString chosen = scratch.filePath(QStringLiteral("chosen.png"));
        const QByteArray png = Fixtures::pngCover(12, 12, QColor(0, 200, 0));
        QFile file(chosen);
        QVERIFY(file.open(QIODevice::WriteOnly) && file.write(png) == png.size());
        file.close();
        // `accept` is protected in `QFileDialog`, so it is called by name through the meta-object
        // system.
        QVERIFY(importEnds([&] {
            panel->selectFile(chosen);
            QMetaObject::invokeMethod(panel, "accept");
        }));
        QCOMPARE(view->draft().selectedArtworkData, std::optional<QByteArray>(png));
        QCOMPARE(view->selectedArtworkFileName(), std::optional<QString>(QStringLiteral("chosen.png")));
    }

    // Nothing overlaps in any state of the sheet: the cover's file name, the
    // error line (two lines long), the save progress, and all at once.
    void nothingOverlaps_data()
    {
        QTest::addColumn<bool>("label");
        QTest::addColumn<QString>("error"); // "", "save" (a failed save), "import" (during the save)
        QTest::addColumn<bool>("saving");
        QTest::newRow("idle") << false << "" << false;
        QTest::newRow("file name") << true << "" << false;
        QTest::newRow("error line") << false << "save" << false;
        QTest::newRow("saving") << false << "" << true;
        QTest::newRow("all at once") << true << "import" << true;
    }
    void nothingOverlaps()
    {
        QFETCH(bool, label);
        QFETCH(QString, error);
        QFETCH(bool, saving);
        QList<Track> tracks{lib->make({"o1.flac", "One", "A", "B", "", {}, {}}),
                            lib->make({"o2.mp3", "Two", "A", "B", "", {}, {}})};
        // These files do not exist, so a save always fails for them: the sheet stays open, and the
        // long names make the error line fill its two lines.
        for (const char *name : {"a-rather-long-name-of-a-file-that-is-gone-by-now-01.mp3",
                                 "a-rather-long-name-of-a-file-that-is-gone-by-now-02.flac"})
            tracks.append(listedTrack(lib->path(name), "A", "B"));
        open(tracks);
        QVERIFY(QTest::qWaitFor([&] { return view->saveButton()->isEnabled(); }, wait));
        if (label)
            QVERIFY(
                importEnds([&] { view->applyArtworkData(Fixtures::pngCover(), "a-long-file-name-of-a-cover.png"); }));
        if (error == QLatin1String("save")) {
            type(view->albumField(), "Changed");
            QVERIFY(saveAndWait());
            QVERIFY(view->errorMessage().has_value());
        }
        // The save is started but not waited for. From here until the pieces are measured no event
        // loop may run, or the job could end and the progress bar disappear.
        if (saving) {
            type(view->albumField(), "Changed again");
            QTest::mouseClick(view->saveButton(), Qt::LeftButton);
            QVERIFY(view->isSaving());
        }
        if (error == QLatin1String("import")) {
            // Does the work on the spot and returns a finished future, so the error is there when
            // `applyArtworkData` returns and the running save gets no chance to move on.
            view->setImportRunner([](std::function<ArtworkImport::Outcome()> work) {
                QPromise<ArtworkImport::Outcome> promise;
                promise.start();
                promise.addResult(work());
                promise.finish();
                return promise.future();
            });
            view->applyArtworkData("not a picture", std::nullopt);
            QCOMPARE(view->errorMessage(), std::optional<QString>("The selected file is not a supported image."));
        }
        QCOMPARE(view->saveProgress()->isVisible(), saving);
        QCOMPARE(view->sourceLabel()->isVisible(), label);
        // Only the layout is brought up to date, not the running save.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);

        QList<std::pair<QString, QRect>> pieces;
        QSet<QWidget *> seen;
        // Collects a visible widget once, with its rectangle in the coordinates of the sheet.
        // Widgets have different parents, so their own positions could not be compared. The name
        // only serves the failure message.
        const auto add = [&](QWidget *widget) {
            if (!widget->isVisibleTo(view) || seen.contains(widget))
                return;
            seen.insert(widget);
            const QString name = widget->metaObject()->className() + QStringLiteral(" ") +
                                 (widget->accessibleName().isEmpty() ? widget->objectName() : widget->accessibleName());
            pieces.append({name, QRect(widget->mapTo(view.data(), QPoint(0, 0)), widget->size())});
        };
        for (EditorParts::LabeledField *field : view->findChildren<EditorParts::LabeledField *>())
            add(field);
        // A text inside a labelled field is left out: its rectangle lies within that of the field,
        // already in the list, and would be reported as an overlap.
        for (EditorParts::ThemedText *text : view->findChildren<EditorParts::ThemedText *>()) {
            if (!qobject_cast<EditorParts::LabeledField *>(text->parentWidget()))
                add(text);
        }
        const QList<QWidget *> parts{view->coverButton(),  view->preview(),    view->browseButton(),
                                     view->pasteButton(),  view->dropZone(),   view->saveProgress(),
                                     view->cancelButton(), view->saveButton(), view->closeSymbol()};
        for (QWidget *widget : parts)
            add(widget);
        // Every piece has to lie inside the sheet, and each pair is compared once, as `j` starts
        // after `i`.
        for (qsizetype i = 0; i < pieces.size(); ++i) {
            QVERIFY2(view->rect().contains(pieces[i].second), qPrintable(pieces[i].first));
            for (qsizetype j = i + 1; j < pieces.size(); ++j)
                QVERIFY2(!pieces[i].second.intersects(pieces[j].second),
                         qPrintable(pieces[i].first + QStringLiteral(" / ") + pieces[j].first));
        }
        QCOMPARE(view->width(), 720);
        QVERIFY(view->height() >= 590);
        // The row's name becomes part of the picture's name with its blanks as dashes: "all at
        // once" gives album-tag-editor-all-at-once.
        QString name = QStringLiteral("album-tag-editor-") + QString::fromLatin1(QTest::currentDataTag());
        QVERIFY(!ViewFixtures::saveScreenshot(view, name.replace(QLatin1Char(' '), QLatin1Char('-'))).isEmpty());
        // The job is allowed to end before `cleanup` takes away the sheet and the state.
        if (saving) {
            QPointer<TagSaveJob> job(view->saveJob());
            QTRY_VERIFY_WITH_TIMEOUT(!job, wait);
        }
    }

    void controlsAreReadableAndScreenshot()
    {
        const QByteArray cover = Fixtures::pngCover(200, 200, QColor(180, 60, 40));
        QList<Track> tracks{lib->make({"s1.flac", "Morning", "The Harbour", "Lanterns", "The Harbour", 2011, cover}),
                            lib->make({"s2.mp3", "Noon", "The Harbour", "Lanterns", "The Harbour", 2011, {}})};
        open(tracks);
        QCOMPARE(view->closeSymbol()->accessibleName(), QStringLiteral("Close"));
        QCOMPARE(view->dropZone()->accessibleName(), QStringLiteral("Drop album cover here"));
        for (EditorField *field : view->findChildren<EditorField *>())
            QVERIFY(!field->accessibleName().isEmpty());
        QCOMPARE(view->yearField()->width(), 90);
        // Neither Escape nor Return closes the sheet.
        QTest::keyClick(view, Qt::Key_Escape);
        QTest::keyClick(view, Qt::Key_Return);
        QVERIFY(view && view->isVisible());
        QVERIFY(!view->saveJob());
        QVERIFY(importEnds([&] {
            view->applyArtworkData(cover, QStringLiteral("a-rather-long-file-name-for-the-cover-picture.png"));
        }));
        // The label is cut short with an ellipsis, U+2026, while its accessible name keeps the
        // whole file name for screen readers.
        QVERIFY(view->sourceLabel()->text().contains(QChar(0x2026)));
        QCOMPARE(view->sourceLabel()->accessibleName(),
                 QStringLiteral("a-rather-long-file-name-for-the-cover-picture.png"));
        // Everything fits the fixed sheet, the footer at the bottom.
        const QImage shot = view->grab().toImage();
        // A point near the corner, where only the background shows. Reading widget positions as
        // pixels, here and below, needs a screen scale of 1, since the grabbed image grows with
        // the scale.
        QCOMPARE(shot.pixel(5, 5), OrvantisTheme::inspectorBackground().rgb());
        const QRect save = view->saveButton()->geometry();
        QVERIFY(save.bottom() <= view->height() - 20);
        QVERIFY(view->dropZone()->height() >= 132);
        // Looks 3 pixels inside the right edge at half height, where the button's fill shows and
        // not its text. For a button 100 wide that is 47 to the right of the centre.
        QCOMPARE(shot.pixel(save.center() + QPoint(save.width() / 2 - 3, 0)), OrvantisTheme::accent().rgb());
        QVERIFY(!ViewFixtures::saveScreenshot(view, QStringLiteral("album-tag-editor")).isEmpty());
    }
};

// Creates the application object and runs the private slots as tests. The .moc file has to be
// included below because the class with `Q_OBJECT` is defined in this source file and not in a
// header.
QTEST_MAIN(AlbumTagEditorTest)
#include "tst_albumtageditor.moc"
