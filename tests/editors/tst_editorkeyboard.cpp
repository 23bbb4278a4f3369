// The tag editors from the keyboard, as a screen reader follows them: each
// sheet opens with the keyboard on its first field, Tab reaches only named
// controls and comes back round, and after a failed save the keyboard is on
// the error text, named by it, unless the user is typing in a field. Return
// presses the focused button, every field and button with the keyboard
// wears the window's focus ring in every theme, and a button that disabled
// itself while its work ran (a cover picked in the file dialog) gets the
// keyboard back. The widgets use the player's own style and palette.
#include "EditorTestSupport.h"
#include "ViewFixtures.h"

#include "theme/OrvantisTheme.h"
#include "views/common/OrvantisStyle.h"
#include "views/editors/AlbumTagEditorView.h"
#include "views/editors/EditorParts.h"
#include "views/editors/TagEditorView.h"
#include "views/editors/TagSaveJob.h"

#include <QAccessible>
#include <QApplication>
#include <QClipboard>
#include <QFileDialog>
#include <QMimeData>
#include <QSignalSpy>

using namespace EditorTest;
using EditorParts::EditorField;

namespace {

// Each value picks a kind of sheet together with the files put behind it, and it drives every test
// here. open() makes the files, lists them and presents the sheet; firstField() then tells where
// the keyboard should start, and part() finds a control by its name in the test rows. The tests
// send real key events and read the result from the focus widget, the accessible names, the
// grabbed window or the tags on disk. They share one library and one view per row, and open() must
// run before either lookup.
enum class Sheet {
    track,
    batch,
    album,
    unreadTrack,
    unreadAlbum,
    readOnlyTrack,
    emptyTrack
};

// Asks the accessibility layer, as a screen reader does, so a name derived from a label or the
// button text counts too. A widget without an interface gives an empty name, which the tests treat
// as unnamed.
QString accessibleName(QWidget *widget)
{
    QAccessibleInterface *face = QAccessible::queryAccessibleInterface(widget);
    return face ? face->text(QAccessible::Name) : QString();
}

// Accepts null because QApplication::focusWidget() returns null when nothing has the keyboard; the
// failure message then ends in "nothing".
QString describe(QWidget *widget)
{
    return widget ? QStringLiteral("%1 '%2'").arg(QString::fromLatin1(widget->metaObject()->className()),
                                                  accessibleName(widget))
                  : QStringLiteral("nothing");
}

} // namespace

// Lets Sheet travel through addColumn and QFETCH. The macro specialises a Qt template, so it has
// to stand at global scope, after the unnamed namespace is closed.
Q_DECLARE_METATYPE(Sheet)

class EditorKeyboardTest : public QObject
{
    Q_OBJECT

    std::unique_ptr<Library> lib;
    // A guarded pointer, since a sheet can be destroyed by its own closing. It then turns null,
    // and the delete in cleanup() does nothing.
    QPointer<QDialog> view;

    AppState &state() { return lib->state(); }

    // Opens the sheet on files made for it; `unread` lists them before
    // their tags are read, as a folder is listed.
    QDialog *open(Sheet sheet)
    {
        QList<Track> tracks;
        // The batch and the two album sheets get two files, the others one. For emptyTrack the
        // count is 1 as well, but the loop condition stops it before the first pass, so the list
        // stays empty.
        const int count = sheet == Sheet::batch || sheet == Sheet::album || sheet == Sheet::unreadAlbum ? 2 : 1;
        for (int i = 0; i < count && sheet != Sheet::emptyTrack; ++i) {
            const QString name = QStringLiteral("%1.%2").arg(i).arg(sheet == Sheet::readOnlyTrack ? "m4a" : "mp3");
            // The read-only sheet gets a listed entry named 0.m4a and skips lib->make(), which the
            // mp3 rows use to write real tags.
            if (sheet == Sheet::readOnlyTrack) {
                tracks.append(listedTrack(lib->path(name), "Artist", "Album"));
                continue;
            }
            const Track made = lib->make({name, "Title", "Artist", "Album", "", {}, {}});
            // An unread track keeps just the address and the album of the file made above. Its
            // title and artist are on disk but not in the list, so the editor has to read them
            // itself.
            tracks.append(sheet == Sheet::unreadTrack || sheet == Sheet::unreadAlbum
                              ? Track(Track::Fields{.url = made.url(), .album = QStringLiteral("Album")})
                              : made);
        }
        if (sheet == Sheet::album || sheet == Sheet::unreadAlbum) {
            lib->show(tracks);
            view = AlbumTagEditorView::present(&state(), tracks, nullptr);
        } else {
            // The track editor is not handed any tracks: it takes them from the selection in the
            // state. Every listed index is therefore selected first, so two files give the batch
            // sheet, one gives the single track sheet and none gives the empty one.
            QList<int> all;
            for (int i = 0; i < tracks.size(); ++i)
                all.append(i);
            lib->show(tracks, all);
            view = TagEditorView::present(&state(), nullptr);
        }
        // An inactive window is just a warning here, because this helper returns a value and
        // QVERIFY cannot be used in it. The callers' waits on the focus widget then fail the test.
        if (!QTest::qWaitForWindowActive(view))
            qWarning() << "editor not active";
        return view;
    }

    // The sheet's class decides before the enum does, so both album kinds share one answer. With
    // nothing selected there is no field to type in, and the keyboard belongs on Close.
    QWidget *firstField(Sheet sheet)
    {
        if (auto *album = qobject_cast<AlbumTagEditorView *>(view))
            return album->albumField();
        auto *track = qobject_cast<TagEditorView *>(view);
        switch (sheet) {
        case Sheet::batch:
            return track->batchArtistField();
        case Sheet::emptyTrack:
            return track->closeButton();
        default:
            return track->titleField();
        }
    }

    // Maps the names in the test rows to widgets. The two sheets have different controls, so a
    // name that the open sheet lacks, such as "Browse" on a track, gives null.
    QWidget *part(const QString &name)
    {
        auto *album = qobject_cast<AlbumTagEditorView *>(view);
        auto *track = qobject_cast<TagEditorView *>(view);
        const QHash<QString, QWidget *> parts =
            album ? QHash<QString, QWidget *>{{"Album field", album->albumField()}, {"Year field", album->yearField()},
                                              {"Find Cover", album->coverButton()}, {"Browse", album->browseButton()},
                                              {"Paste", album->pasteButton()},      {"Cancel", album->cancelButton()},
                                              {"Save", album->saveButton()}}
                  : QHash<QString, QWidget *>{{"Title field", track->titleField()},
                                              {"Find Cover", track->coverButton()},
                                              {"Close", track->closeButton()},
                                              {"Save", track->saveButton()}};
        return parts.value(name);
    }

private Q_SLOTS:
    // Set once for the whole run, before any sheet exists; QApplication takes ownership of the
    // style.
    void initTestCase()
    {
        // As the player runs.
        QApplication::setStyle(new OrvantisStyle);
    }

    void init()
    {
        // Theme, palette and clipboard are global to the process and outlive a test.
        // focusRingInEveryTheme() changes the colours and the cover test leaves a PNG on the
        // clipboard, so each row starts by resetting all three; the Paste row of the Return test
        // relies on there being no image.
        OrvantisTheme::setActiveTheme(AppTheme::orvantisDark);
        QApplication::setPalette(OrvantisTheme::palette(AppTheme::orvantisDark));
        QGuiApplication::clipboard()->clear();
        lib = std::make_unique<Library>();
        QVERIFY(lib->f.isValid());
    }
    void cleanup()
    {
        // The sheet goes first, because it was given a pointer to the state that the library owns.
        delete view;
        lib.reset();
        QGuiApplication::clipboard()->clear();
    }

    // Return on a focused button presses that button, as Space does: never
    // nothing, and never the sheet's default button instead.
    void returnPressesTheFocusedButton_data()
    {
        QTest::addColumn<Sheet>("sheet");
        QTest::addColumn<QString>("button");
        QTest::addColumn<QString>("outcome");
        QTest::newRow("album, Browse") << Sheet::album << "Browse"
                                       << "file dialog";
        QTest::newRow("album, Paste") << Sheet::album << "Paste"
                                      << "clipboard message";
        QTest::newRow("album, Save") << Sheet::album << "Save"
                                     << "saved";
        QTest::newRow("album, Cancel") << Sheet::album << "Cancel"
                                       << "closed unsaved";
        QTest::newRow("track, Close") << Sheet::track << "Close"
                                      << "closed unsaved";
        QTest::newRow("track, Find Cover") << Sheet::track << "Find Cover"
                                           << "cover search";
        QTest::newRow("track, Save") << Sheet::track << "Save"
                                     << "saved";
    }
    // Edits the first field, moves the keyboard to the button of the row and presses Return. The
    // edit is what tells saving from closing: afterwards the file holds either the old text or the
    // old text with " changed" added.
    void returnPressesTheFocusedButton()
    {
        QFETCH(Sheet, sheet);
        QFETCH(QString, button);
        QFETCH(QString, outcome);
        DiscogsStandIn discogs;
        QVERIFY(discogs.start());
        discogs.serveNothing();
        open(sheet);
        QTRY_COMPARE_WITH_TIMEOUT(QApplication::focusWidget(), firstField(sheet), wait);
        auto *typed = qobject_cast<QLineEdit *>(firstField(sheet));
        const QString shown = typed->text();
        // Moves the cursor to the end and drops any selection, so the typed text is appended
        // instead of replacing the field. "Album" becomes "Album changed".
        typed->end(false);
        QTest::keyClicks(typed, QStringLiteral(" changed"));
        QCOMPARE(typed->text(), shown + QStringLiteral(" changed"));
        QWidget *pressed = part(button);
        QVERIFY(pressed);
        pressed->setFocus(Qt::TabFocusReason);
        QCOMPARE(QApplication::focusWidget(), pressed);
        // Attached before the key press, since the sheet may finish while the key is still being
        // handled.
        QSignalSpy finished(view.data(), &QDialog::finished);

        QTest::keyClick(pressed, Qt::Key_Return);
        auto *album = qobject_cast<AlbumTagEditorView *>(view);
        auto *track = qobject_cast<TagEditorView *>(view);
        if (outcome == QLatin1String("file dialog")) {
            QFileDialog *panel = view->findChild<QFileDialog *>();
            QVERIFY(panel);
            QTRY_VERIFY(panel->isVisible());
            panel->reject();
        } else if (outcome == QLatin1String("clipboard message")) {
            QCOMPARE(album->errorMessage().value_or(QString()),
                     QStringLiteral("The clipboard does not contain an image."));
        } else if (outcome == QLatin1String("cover search")) {
            // The search has to be running already when the key press returns; its end is then
            // caught by the spy made on the next line.
            QVERIFY(track->isSearchingCover());
            QSignalSpy searched(track, &TagEditorView::coverSearchFinished);
            QVERIFY(searched.wait(wait));
        } else {
            QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 1, wait);
            const bool saved = outcome == QLatin1String("saved");
            // Saving must end the dialog as accepted, Cancel and Close as rejected. The tags are
            // then read back from the first file, whose path is the track's id: "Title" turns into
            // "Title changed" after Save and stays "Title" after Close.
            QCOMPARE(finished.constFirst().constFirst().toInt(), int(saved ? QDialog::Accepted : QDialog::Rejected));
            const QList<Track> tracks = lib->state().playbackQueue();
            const QString field = sheet == Sheet::album ? QStringLiteral("album") : QStringLiteral("title");
            QCOMPARE(probe(tracks.constFirst().id()).value(field).toString(),
                     saved ? shown + QStringLiteral(" changed") : shown);
            // The sheet has ended here and may be deleted, so the checks below, which need it open
            // and unfinished, are for the other outcomes.
            return;
        }
        QVERIFY(finished.isEmpty());
        QVERIFY(view->isVisible());
    }

    // A field or button with the keyboard wears a solid ring two pixels
    // wide that stands 3:1 or more from its inside, in every theme.
    void focusRingInEveryTheme_data()
    {
        QTest::addColumn<Sheet>("sheet");
        QTest::addColumn<int>("theme");
        QTest::addColumn<QString>("name");
        // Gives ten rows for each theme, seven on the album sheet and three on the track sheet.
        // The theme travels as an int and is turned back into an AppTheme in the test.
        for (const AppTheme theme : AppTheme::allCases()) {
            for (const char *name : {"Album field", "Year field", "Find Cover", "Browse", "Paste", "Cancel", "Save"})
                QTest::newRow(qPrintable(QStringLiteral("album %1, %2").arg(name, theme.rawValue())))
                    << Sheet::album << int(AppTheme::Value(theme)) << QString::fromLatin1(name);
            for (const char *name : {"Title field", "Close", "Save"})
                QTest::newRow(qPrintable(QStringLiteral("track %1, %2").arg(name, theme.rawValue())))
                    << Sheet::track << int(AppTheme::Value(theme)) << QString::fromLatin1(name);
        }
    }
    void focusRingInEveryTheme()
    {
        QFETCH(Sheet, sheet);
        QFETCH(int, theme);
        QFETCH(QString, name);
        const AppTheme chosen{AppTheme::Value(theme)};
        // Following the system is switched off first so that the theme chosen next is the one in
        // force. Theme and palette are both set before the sheet is built.
        lib->state().setFollowOSTheme(false);
        lib->state().setSelectedTheme(chosen);
        QApplication::setPalette(OrvantisTheme::palette(chosen));
        open(sheet);
        QTRY_COMPARE_WITH_TIMEOUT(QApplication::focusWidget(), firstField(sheet), wait);
        // The keys are in use: Tab moves on from the first field.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QWidget *focused = part(name);
        QVERIFY(focused && focused->isVisible() && focused->isEnabled());
        focused->setFocus(Qt::TabFocusReason);
        QCOMPARE(QApplication::focusWidget(), focused);

        const QImage grab = view->grab().toImage();
        // The grab is in device pixels while widget geometry is in logical ones, so both corner
        // and size are scaled. At a ratio of 2, a field at (20, 40) sized 200 by 30 is looked for
        // at (40, 80) with 400 by 60 pixels.
        const QRect area(focused->mapTo(view, QPoint(0, 0)) * grab.devicePixelRatio(),
                         focused->size() * grab.devicePixelRatio());
        const QStringList problems = ViewFixtures::solidRingProblems(grab, area);
        const QString shot = QStringLiteral("editor-focus-%1-%2-%3")
                                 .arg(sheet == Sheet::album ? "album" : "track", name, chosen.rawValue())
                                 .remove(QLatin1Char(' '));
        // The picture is saved before the ring is judged, so a failing row leaves one to look at.
        // Spaces are taken out of its name: "Album field" becomes "Albumfield".
        QVERIFY(!ViewFixtures::saveScreenshot(view, shot).isEmpty());
        QVERIFY2(problems.isEmpty(), qPrintable(problems.join(QStringLiteral("; "))));
    }

    // A cover taken from the file dialog or the clipboard is read while its
    // button is disabled; then the keyboard is back on that button, not on
    // the one Qt passed it to meanwhile (Cancel, where Space would throw
    // the edits away).
    void keyboardComesBackToTheCoverButton_data()
    {
        QTest::addColumn<QString>("source");
        QTest::newRow("Browse") << "Browse";
        QTest::newRow("Paste") << "Paste";
    }
    // Both sources offer the same small green PNG, one as a file and one on the clipboard, so the
    // rows differ just in how the button gets it.
    void keyboardComesBackToTheCoverButton()
    {
        QFETCH(QString, source);
        auto *album = qobject_cast<AlbumTagEditorView *>(open(Sheet::album));
        QTRY_COMPARE_WITH_TIMEOUT(QApplication::focusWidget(), firstField(Sheet::album), wait);
        const QByteArray png = Fixtures::pngCover(12, 12, QColor(0, 200, 0));
        const QString chosen = lib->path(QStringLiteral("chosen.png"));
        QFile file(chosen);
        QVERIFY(file.open(QIODevice::WriteOnly) && file.write(png) == png.size());
        file.close();
        auto *mime = new QMimeData;
        mime->setData(QStringLiteral("image/png"), png);
        // The clipboard takes ownership of the mime data, so it is not deleted here.
        QGuiApplication::clipboard()->setMimeData(mime);

        QWidget *button = part(source);
        button->setFocus(Qt::TabFocusReason);
        QSignalSpy imported(album, &AlbumTagEditorView::importFinished);
        QTest::keyClick(button, Qt::Key_Space);
        if (source == QLatin1String("Browse")) {
            QFileDialog *panel = album->findChild<QFileDialog *>();
            QVERIFY(panel);
            QTRY_VERIFY(panel->isVisible());
            panel->selectFile(chosen);
            // accept() is protected in QFileDialog, so it is called by name through the
            // meta-object.
            QMetaObject::invokeMethod(panel, "accept");
        }
        // The import may have ended already, and wait() reports only a signal that comes after it
        // is called. Without the first half, a fast import would time out.
        QVERIFY(!imported.isEmpty() || imported.wait(wait));
        // Makes sure the cover really arrived; otherwise the focus check would pass judgement on
        // an import that did nothing.
        QVERIFY(album->draft().artworkWasChanged);
        // The file dialog may have taken activation with it, and QApplication::focusWidget()
        // answers for the active window, so the sheet is made active before the keyboard is looked
        // for.
        album->activateWindow();
        QTRY_COMPARE(QApplication::activeWindow(), album);
        QTRY_VERIFY2(QApplication::focusWidget() == button,
                     qPrintable("the keyboard is on " + describe(QApplication::focusWidget())));
    }

    void keyboardStartsOnTheFirstFieldAndTabReachesOnlyNamedControls_data()
    {
        QTest::addColumn<Sheet>("sheet");
        QTest::newRow("track") << Sheet::track;
        QTest::newRow("batch") << Sheet::batch;
        QTest::newRow("album") << Sheet::album;
        QTest::newRow("track read by the editor") << Sheet::unreadTrack;
        QTest::newRow("album read by the editor") << Sheet::unreadAlbum;
        QTest::newRow("read-only track") << Sheet::readOnlyTrack;
        QTest::newRow("nothing selected") << Sheet::emptyTrack;
    }
    void keyboardStartsOnTheFirstFieldAndTabReachesOnlyNamedControls()
    {
        QFETCH(Sheet, sheet);
        open(sheet);
        QWidget *first = firstField(sheet);
        // Waits instead of comparing at once, since a sheet that reads its own tags may be ready
        // for the keyboard later than one opened on known tags.
        QTRY_VERIFY2_WITH_TIMEOUT(QApplication::focusWidget() == first,
                                  qPrintable("the keyboard is on " + describe(QApplication::focusWidget())), wait);

        // No widget that can take the keyboard, by Tab or by a click, is unnamed.
        for (QWidget *widget : view->findChildren<QWidget *>()) {
            // Covers controls that accept focus by click alone, which the Tab walk below would not
            // meet. Hidden and disabled ones are passed over, as the keyboard cannot land on them.
            if (widget->isVisible() && widget->isEnabled() && widget->focusPolicy() != Qt::NoFocus)
                QVERIFY2(!accessibleName(widget).isEmpty(), qPrintable(describe(widget) + " has no name"));
        }
        // Tab goes round the named controls once and comes back.
        QList<QWidget *> stops{first};
        // Thirty is a cap, so a chain that never returns cannot hang the test; the comparison
        // after the loop then fails. A trap is found sooner: going first, A, B, A stops at the
        // second A because it is already in the list.
        for (int i = 0; i < 30; ++i) {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            QWidget *now = QApplication::focusWidget();
            QVERIFY(now);
            if (now == first)
                break;
            QVERIFY2(!stops.contains(now), qPrintable(describe(now) + " reached twice"));
            QVERIFY2(!accessibleName(now).isEmpty(), qPrintable(describe(now) + " has no name"));
            stops.append(now);
        }
        QCOMPARE(QApplication::focusWidget(), first);
    }

    void failedSaveIsAnnounced_data()
    {
        QTest::addColumn<Sheet>("sheet");
        QTest::addColumn<bool>("fromSaveButton"); // else Return in the first field
        QTest::addColumn<bool>("errorTakesTheKeyboard");
        QTest::newRow("track, Save button") << Sheet::track << true << true;
        QTest::newRow("batch, Save button") << Sheet::batch << true << true;
        QTest::newRow("album, Save button") << Sheet::album << true << true;
        // Return saves from a field; the keyboard stays where the user types.
        QTest::newRow("track, Return in the Title field") << Sheet::track << false << false;
    }
    // Removes the first file under an open sheet, saves by button or by Return, and checks where
    // the keyboard ends up. In the batch and album rows the second file is still there, so one
    // failure among two must be announced as well.
    void failedSaveIsAnnounced()
    {
        QFETCH(Sheet, sheet);
        QFETCH(bool, fromSaveButton);
        QFETCH(bool, errorTakesTheKeyboard);
        open(sheet);
        QWidget *first = firstField(sheet);
        QTRY_COMPARE_WITH_TIMEOUT(QApplication::focusWidget(), first, wait);
        auto *track = qobject_cast<TagEditorView *>(view);
        auto *album = qobject_cast<AlbumTagEditorView *>(view);
        QTest::keyClicks(first, QStringLiteral(" changed"));
        // The first file goes away while the sheet is open: its save fails.
        const QList<Track> tracks = track ? track->editingTracks() : album->tracks();
        QVERIFY(QFile::remove(tracks.constFirst().id()));

        QPushButton *save = view->findChild<EditorParts::FilledButton *>();
        if (fromSaveButton) {
            save->setFocus();
            QTRY_COMPARE(QApplication::focusWidget(), save);
            QTest::keyClick(save, Qt::Key_Space);
        } else {
            QTest::keyClick(first, Qt::Key_Return);
        }
        // A save whose one file is gone can end before the key returns.
        QPointer<TagSaveJob> job(track ? track->saveJob() : album->saveJob());
        // Both conditions are needed. The pointer is null from the start if the job ended during
        // the key press, so the sheet itself is also asked whether it is still saving.
        QVERIFY(QTest::qWaitFor([&] { return !job && !(track ? track->isSaving() : album->isSaving()); }, wait));

        QWidget *errorLine = track ? static_cast<QWidget *>(track->errorLine()) : album->errorLine();
        const std::optional<QString> message = track ? track->errorMessage() : album->errorMessage();
        QVERIFY(message);
        QVERIFY(errorLine->isVisible());
        // The message must be the accessible name of the line, since that is what a screen reader
        // speaks when the keyboard lands there.
        QCOMPARE(accessibleName(errorLine), *message);
        QWidget *keyboard = QApplication::focusWidget();
        QVERIFY2(keyboard == (errorTakesTheKeyboard ? errorLine : first),
                 qPrintable("the keyboard is on " + describe(keyboard)));
        // From the error text the keyboard goes on round the sheet's controls.
        if (errorTakesTheKeyboard) {
            // The error line must not hold the keyboard: one Tab has to leave it for another
            // control with a name.
            QTest::keyClick(errorLine, Qt::Key_Tab);
            QVERIFY(QApplication::focusWidget() != errorLine);
            QVERIFY(!accessibleName(QApplication::focusWidget()).isEmpty());
        }
    }
};

QTEST_MAIN(EditorKeyboardTest)
#include "tst_editorkeyboard.moc"
