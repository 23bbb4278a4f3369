// The tag editors from the keyboard, as a screen reader follows them: each
// sheet opens with the keyboard on its first field, Tab reaches only named
// controls and comes back round, and after a failed save the keyboard is on
// the error text, named by it, unless the user is typing in a field.
#include "EditorTestSupport.h"

#include "theme/OrvantisTheme.h"
#include "views/editors/AlbumTagEditorView.h"
#include "views/editors/EditorParts.h"
#include "views/editors/TagEditorView.h"
#include "views/editors/TagSaveJob.h"

#include <QAccessible>
#include <QApplication>

using namespace EditorTest;
using EditorParts::EditorField;

namespace {

enum class Sheet {
    track,
    batch,
    album,
    unreadTrack,
    unreadAlbum,
    readOnlyTrack,
    emptyTrack
};

QString accessibleName(QWidget *widget)
{
    QAccessibleInterface *face = QAccessible::queryAccessibleInterface(widget);
    return face ? face->text(QAccessible::Name) : QString();
}

QString describe(QWidget *widget)
{
    return widget ? QStringLiteral("%1 '%2'").arg(QString::fromLatin1(widget->metaObject()->className()),
                                                  accessibleName(widget))
                  : QStringLiteral("nothing");
}

} // namespace

Q_DECLARE_METATYPE(Sheet)

class EditorKeyboardTest : public QObject
{
    Q_OBJECT

    std::unique_ptr<Library> lib;
    QPointer<QDialog> view;

    AppState &state() { return lib->state(); }

    // Opens the sheet on files made for it; `unread` lists them before
    // their tags are read, as a folder is listed.
    QDialog *open(Sheet sheet)
    {
        QList<Track> tracks;
        const int count = sheet == Sheet::batch || sheet == Sheet::album || sheet == Sheet::unreadAlbum ? 2 : 1;
        for (int i = 0; i < count && sheet != Sheet::emptyTrack; ++i) {
            const QString name = QStringLiteral("%1.%2").arg(i).arg(sheet == Sheet::readOnlyTrack ? "m4a" : "mp3");
            if (sheet == Sheet::readOnlyTrack) {
                tracks.append(listedTrack(lib->path(name), "Artist", "Album"));
                continue;
            }
            const Track made = lib->make({name, "Title", "Artist", "Album", "", {}, {}});
            tracks.append(sheet == Sheet::unreadTrack || sheet == Sheet::unreadAlbum
                              ? Track(Track::Fields{.url = made.url(), .album = QStringLiteral("Album")})
                              : made);
        }
        if (sheet == Sheet::album || sheet == Sheet::unreadAlbum) {
            lib->show(tracks);
            view = AlbumTagEditorView::present(&state(), tracks, nullptr);
        } else {
            QList<int> all;
            for (int i = 0; i < tracks.size(); ++i)
                all.append(i);
            lib->show(tracks, all);
            view = TagEditorView::present(&state(), nullptr);
        }
        if (!QTest::qWaitForWindowActive(view))
            qWarning() << "editor not active";
        return view;
    }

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

private Q_SLOTS:
    void init()
    {
        OrvantisTheme::setActiveTheme(AppTheme::orvantisDark);
        lib = std::make_unique<Library>();
        QVERIFY(lib->f.isValid());
    }
    void cleanup()
    {
        delete view;
        lib.reset();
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
        QTRY_VERIFY2_WITH_TIMEOUT(QApplication::focusWidget() == first,
                                  qPrintable("the keyboard is on " + describe(QApplication::focusWidget())), wait);

        // No widget that can take the keyboard, by Tab or by a click, is unnamed.
        for (QWidget *widget : view->findChildren<QWidget *>()) {
            if (widget->isVisible() && widget->isEnabled() && widget->focusPolicy() != Qt::NoFocus)
                QVERIFY2(!accessibleName(widget).isEmpty(), qPrintable(describe(widget) + " has no name"));
        }
        // Tab goes round the named controls once and comes back.
        QList<QWidget *> stops{first};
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
        QPointer<TagSaveJob> job(track ? track->saveJob() : album->saveJob());
        QVERIFY(job);
        QVERIFY(QTest::qWaitFor([&] { return !job; }, wait));

        QWidget *errorLine = track ? static_cast<QWidget *>(track->errorLine()) : album->errorLine();
        const std::optional<QString> message = track ? track->errorMessage() : album->errorMessage();
        QVERIFY(message);
        QVERIFY(errorLine->isVisible());
        QCOMPARE(accessibleName(errorLine), *message);
        QWidget *keyboard = QApplication::focusWidget();
        QVERIFY2(keyboard == (errorTakesTheKeyboard ? errorLine : first),
                 qPrintable("the keyboard is on " + describe(keyboard)));
        // From the error text the keyboard goes on round the sheet's controls.
        if (errorTakesTheKeyboard) {
            QTest::keyClick(errorLine, Qt::Key_Tab);
            QVERIFY(QApplication::focusWidget() != errorLine);
            QVERIFY(!accessibleName(QApplication::focusWidget()).isEmpty());
        }
    }
};

QTEST_MAIN(EditorKeyboardTest)
#include "tst_editorkeyboard.moc"
