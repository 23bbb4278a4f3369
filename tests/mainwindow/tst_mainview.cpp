// The main view on a real application state: the split at its default size
// and under divider drags and resizes, the history panel sliding in and its
// rows, cover mode with full screen, the playback error alert and the
// settings sheet.
#include "AppStateTestSupport.h"
#include "ViewFixtures.h"
#include "audio/engine/AudioEngineManager.h"
#include "theme/OrvantisTheme.h"
#include "views/WindowDragArea.h"
#include "views/covermode/CoverModeView.h"
#include "views/editors/AlbumTagEditorView.h"
#include "views/editors/TagEditorView.h"
#include "views/editors/TagSaveJob.h" // the editors hold their save jobs by QPointer
#include "views/mainwindow/MainSplitArea.h"
#include "views/mainwindow/MainView.h"
#include "views/mainwindow/PlaybackHistoryModel.h"
#include "views/mainwindow/PlaybackHistoryPanel.h"
#include "views/playerbar/PlayerBarView.h"
#include "views/sidebar/SidebarView.h"
#include "views/tracklist/AlbumHeaderView.h"
#include "views/tracklist/CoverCache.h"
#include "views/tracklist/TrackListView.h"
#include "views/tracklist/TrackRowsView.h"

#include <QAbstractItemModelTester>
#include <QApplication>
#include <QBuffer>
#include <QLabel>
#include <QListView>
#include <QPainter>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

class MainViewTest : public QObject
{
    Q_OBJECT

    std::unique_ptr<AppStateFixture> f;
    std::unique_ptr<MainView> view;

    MainView *showView()
    {
        view = std::make_unique<MainView>(&f->state());
        view->resize(1100, 700);
        view->show();
        if (!QTest::qWaitForWindowExposed(view.get()))
            return nullptr;
        return view.get();
    }

    QList<Track> historyOf(const QStringList &names)
    {
        QList<Track> tracks;
        const QList<Track> listed = f->listedTracks(QStringLiteral("A"));
        for (const QString &name : names) {
            for (const Track &track : listed)
                if (track.url().fileName() == name)
                    tracks.append(track);
        }
        return tracks;
    }

    static QImage halves(const QSize &size, const QColor &outer, const QColor &middle)
    {
        QImage image(size, QImage::Format_RGB32);
        image.fill(outer);
        QPainter painter(&image);
        if (size.width() > size.height())
            painter.fillRect(QRect((size.width() - size.height()) / 2, 0, size.height(), size.height()), middle);
        else
            painter.fillRect(QRect(0, (size.height() - size.width()) / 2, size.width(), size.width()), middle);
        return image;
    }

private Q_SLOTS:
    void init()
    {
        f = std::make_unique<AppStateFixture>();
        QVERIFY(f->isValid());
        QVERIFY(f->makeTracks({QStringLiteral("A/01.flac"), QStringLiteral("A/02.flac"), QStringLiteral("A/03.flac")}));
    }

    void cleanup()
    {
        view.reset();
        f.reset();
        OrvantisTheme::setActiveTheme(AppTheme::orvantisDark);
    }

    // At 1100 x 700: a sidebar of about 330 px, the 1-px divider, the track
    // list, the player bar under them; the drag strip over the list's top.
    void defaultLayout()
    {
        MainView *v = showView();
        QVERIFY(v);
        QCOMPARE(v->sidebar()->geometry(), QRect(0, 0, 330, 620));
        QCOMPARE(v->trackList()->geometry(), QRect(331, 0, 769, 620));
        QCOMPARE(v->playerBar()->geometry(), QRect(0, 620, 1100, 80));
        QCOMPARE(v->splitArea()->dragStrip()->geometry(), QRect(381, 0, 669, 18));
        QCOMPARE(v->splitArea()->dividerHandle()->geometry(), QRect(321, 0, 20, 620));
        // The hit strip lies over both columns' near edges.
        QCOMPARE(v->childAt(325, 300), v->splitArea()->dividerHandle());
        QCOMPARE(v->childAt(338, 300), v->splitArea()->dividerHandle());
        QCOMPARE(v->childAt(600, 9), v->splitArea()->dragStrip());
        QCOMPARE(v->splitArea()->dividerHandle()->cursor().shape(), Qt::SplitHCursor);
        QVERIFY(!v->splitArea()->dividerHandle()->accessibleName().isEmpty());

        const QImage grab = v->grab().toImage();
        QCOMPARE(grab.pixelColor(330, 300).rgb(), OrvantisTheme::dividerColor().rgb());
    }

    // A drag stores the pointer's share within the bounds; resizing only
    // applies the bounds, so widening again brings the sidebar back.
    void dividerDragAndResize()
    {
        MainView *v = showView();
        QVERIFY(v);
        // The window's minimum width holds the whole content.
        QVERIFY(v->minimumSizeHint().width() <= 920);
        QWidget *handle = v->splitArea()->dividerHandle();
        QTest::mousePress(handle, Qt::LeftButton, {}, QPoint(10, 300));
        QTest::mouseMove(handle, QPoint(10 + 400, 300));
        QTest::mouseRelease(handle, Qt::LeftButton, {}, QPoint(10 + 400, 300));
        // The pointer went to x = 330 - 9 + 410 = 731, past 0.6 of 1099.
        QCOMPARE(v->splitArea()->requestedFraction(), 0.6);
        QCOMPARE(v->sidebar()->width(), 659);

        v->resize(920, 700);
        QTRY_COMPARE(v->sidebar()->width(), qRound(919 * (1 - 400.0 / 920)));
        QCOMPARE(v->splitArea()->requestedFraction(), 0.6);
        v->resize(1100, 700);
        QTRY_COMPARE(v->sidebar()->width(), 659);

        handle = v->splitArea()->dividerHandle();
        QTest::mousePress(handle, Qt::LeftButton, {}, QPoint(10, 300));
        QTest::mouseMove(handle, QPoint(-700, 300));
        QTest::mouseRelease(handle, Qt::LeftButton, {}, QPoint(-700, 300));
        QCOMPARE(v->splitArea()->requestedFraction(), 0.3);
        QCOMPARE(v->sidebar()->width(), 330);
    }

    // H or the player bar: the panel slides in over the list's right edge,
    // 320 px wide, and is gone once it has slid out.
    void historyPanelSlides()
    {
        MainView *v = showView();
        QVERIFY(v);
        AppState &state = f->state();
        QVERIFY(!v->splitArea()->historyPanel());
        state.setIsPlaybackQueuePresented(true);
        QPointer<QWidget> panel = v->splitArea()->historyPanel();
        QVERIFY(panel);
        QTRY_VERIFY(!v->splitArea()->isHistorySliding());
        QCOMPARE(panel->geometry(), QRect(1100 - 320, 0, 320, 620));
        QCOMPARE(v->childAt(900, 300)->window(), v);
        QVERIFY(panel->isAncestorOf(v->childAt(900, 300)) || v->childAt(900, 300) == panel);
        // Every announcement of an equal value is no new slide.
        state.setIsPlaybackQueuePresented(true);
        QVERIFY(!v->splitArea()->isHistorySliding());

        state.setIsPlaybackQueuePresented(false);
        QVERIFY(v->splitArea()->isHistorySliding());
        QTRY_VERIFY(!panel);
    }

    void historyPanelEmpty()
    {
        f->state().setIsPlaybackQueuePresented(true);
        MainView *v = showView();
        QVERIFY(v);
        auto *panel = qobject_cast<PlaybackHistoryPanel *>(v->splitArea()->historyPanel());
        QVERIFY(panel);
        QCOMPARE(panel->header()->text(), QStringLiteral("History"));
        QCOMPARE(panel->header()->height(), 58);
        QVERIFY(panel->emptyText()->isVisible());
        QCOMPARE(panel->emptyText()->text(), QStringLiteral("No playback history"));
        QCOMPARE(panel->emptyText()->mapTo(panel, QPoint(0, 0)).y(), 58);
        QCOMPARE(panel->emptyText()->contentsMargins().top(), 28);
        QVERIFY(!panel->list()->isVisible());
        // The left border line.
        QCOMPARE(panel->grab().toImage().pixelColor(0, 300).rgb(), OrvantisTheme::selectionBackground().rgb());
    }

    // A, B, A: three rows, most recent first; clicking the third plays A.
    void historyRowsPlayAgain()
    {
        AppState &state = f->state();
        AppStateProbe probe = f->probe();
        const QList<Track> tracks = historyOf({QStringLiteral("01.flac"), QStringLiteral("02.flac")});
        QCOMPARE(tracks.size(), 2);
        state.setIsPlaybackQueuePresented(true);
        MainView *v = showView();
        QVERIFY(v);
        auto *panel = qobject_cast<PlaybackHistoryPanel *>(v->splitArea()->historyPanel());
        QVERIFY(panel);
        QAbstractItemModelTester tester(panel->model(), QAbstractItemModelTester::FailureReportingMode::QtTest);
        QSignalSpy resets(panel->model(), &QAbstractItemModel::modelReset);
        QSignalSpy inserts(panel->model(), &QAbstractItemModel::rowsInserted);

        probe.addToPlaybackHistory(tracks.at(0));
        probe.addToPlaybackHistory(tracks.at(1));
        probe.addToPlaybackHistory(tracks.at(0));
        QCOMPARE(panel->model()->rowCount(), 3);
        QCOMPARE(inserts.size(), 3);
        QCOMPARE(resets.size(), 0);
        QVERIFY(!panel->emptyText()->isVisible());
        QVERIFY(panel->list()->isVisible());
        QCOMPARE(panel->model()->index(0).data(PlaybackHistoryModel::TitleRole).toString(), tracks.at(0).title);
        QCOMPARE(panel->model()->index(1).data(PlaybackHistoryModel::TitleRole).toString(), tracks.at(1).title);
        QVERIFY(panel->model()->index(0).data(Qt::AccessibleTextRole).toString().contains(tracks.at(0).title));

        QListView *list = panel->list();
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualRect(panel->model()->index(2)).center());
        QVERIFY(f->settle());
        QVERIFY(state.audioEngine()->currentTrack());
        QCOMPARE(state.audioEngine()->currentTrack()->url(), tracks.at(0).url());

        // Hover background on the row under the pointer.
        const QRect second = list->visualRect(panel->model()->index(1));
        QTest::mouseMove(list->viewport(), second.center());
        const QPoint spot = list->viewport()->mapTo(panel, QPoint(second.right() - 60, second.center().y()));
        QTRY_COMPARE(panel->grab().toImage().pixelColor(spot).rgb(), [&] {
            QImage base(1, 1, QImage::Format_RGB32);
            base.fill(OrvantisTheme::sidebarBackground());
            QPainter p(&base);
            p.fillRect(0, 0, 1, 1, OrvantisTheme::itemHoverBackground());
            p.end();
            return base.pixelColor(0, 0).rgb();
        }());
        ViewFixtures::saveScreenshot(v, QStringLiteral("main-window-history"));
    }

    // The history list takes the keyboard: Tab comes to it after the player
    // bar's controls; the arrows move along the rows, the current one
    // ringed; Return plays it again, as a click does.
    void historyFromTheKeyboard()
    {
        AppState &state = f->state();
        AppStateProbe probe = f->probe();
        const QList<Track> tracks = historyOf({QStringLiteral("01.flac"), QStringLiteral("02.flac")});
        probe.addToPlaybackHistory(tracks.at(0));
        probe.addToPlaybackHistory(tracks.at(1));
        state.setIsPlaybackQueuePresented(true);
        MainView *v = showView();
        QVERIFY(v);
        QVERIFY(QTest::qWaitForWindowActive(v));
        auto *panel = qobject_cast<PlaybackHistoryPanel *>(v->splitArea()->historyPanel());
        QVERIFY(panel);
        QListView *list = panel->list();
        QVERIFY(list->focusPolicy() & Qt::TabFocus);

        // Nothing plays: the bar's History button is its last control.
        QWidget *last = v->playerBar()->findChild<QWidget *>(QStringLiteral("history"));
        last->setFocus(Qt::TabFocusReason);
        QTRY_COMPARE(QApplication::focusWidget(), last);
        QTest::keyClick(v->windowHandle(), Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), list);
        QCOMPARE(list->currentIndex().row(), 0);
        QTest::keyClick(v->windowHandle(), Qt::Key_Down);
        QCOMPARE(list->currentIndex().row(), 1);

        // The current row is ringed, 3:1 at least against the panel.
        const QRect row = list->visualRect(list->currentIndex());
        const QImage shown = panel->grab().toImage();
        const QColor behind = OrvantisTheme::sidebarBackground();
        const QPoint top = list->viewport()->mapTo(panel, row.topLeft());
        const QColor ring = ViewFixtures::strongestAgainst(shown, QRect(top.x() + 60, top.y(), 150, 3), behind);
        QVERIFY2(ViewFixtures::contrastRatio(ring, behind) >= 3.0, qPrintable(ring.name()));

        // History: 02 (row 0), 01 (row 1).
        QTest::keyClick(v->windowHandle(), Qt::Key_Return);
        QVERIFY(f->settle());
        QVERIFY(state.audioEngine()->currentTrack());
        QCOMPARE(state.audioEngine()->currentTrack()->url(), tracks.at(0).url());
        ViewFixtures::saveScreenshot(v, QStringLiteral("main-window-history-keyboard"));
    }

    // The same history announced again changes no row.
    void unchangedHistoryTouchesNoRow()
    {
        AppStateProbe probe = f->probe();
        const QList<Track> tracks = historyOf({QStringLiteral("01.flac"), QStringLiteral("02.flac")});
        probe.addToPlaybackHistory(tracks.at(0));
        probe.addToPlaybackHistory(tracks.at(1));
        CoverCache covers;
        PlaybackHistoryModel model(&f->state(), &covers);
        QCOMPARE(model.rowCount(), 2);
        QSignalSpy changes(&model, &QAbstractItemModel::dataChanged);
        QSignalSpy resets(&model, &QAbstractItemModel::modelReset);
        QSignalSpy inserts(&model, &QAbstractItemModel::rowsInserted);
        QSignalSpy removals(&model, &QAbstractItemModel::rowsRemoved);
        Q_EMIT f->state().playbackHistoryChanged(f->state().playbackHistory());
        QCOMPARE(changes.size() + resets.size() + inserts.size() + removals.size(), 0);
    }

    // A cover fills the square with its middle, decoded off the interface
    // thread: the row shows a plain square until it arrives. Bytes that are
    // no image give the placeholder.
    void artworkCrop_data()
    {
        QTest::addColumn<QSize>("size");
        QTest::newRow("2:1") << QSize(200, 100);
        QTest::newRow("1:2") << QSize(60, 120);
        QTest::newRow("square") << QSize(300, 300);
    }

    void artworkCrop()
    {
        QFETCH(QSize, size);
        QByteArray bytes;
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        QVERIFY(halves(size, Qt::red, Qt::green).save(&buffer, "PNG"));
        QList<Track> tracks = historyOf({QStringLiteral("01.flac"), QStringLiteral("02.flac")});
        tracks[0].artworkData = bytes;
        // Bytes of their own: the decoded covers are shared by the whole process, and
        // bytes an earlier case decoded would be known at once, never pending.
        tracks[1].artworkData = QByteArray("not an image: ") + QTest::currentDataTag();
        AppStateProbe probe = f->probe();
        probe.addToPlaybackHistory(tracks.at(1));
        probe.addToPlaybackHistory(tracks.at(0));

        CoverCache covers;
        PlaybackHistoryModel model(&f->state(), &covers);
        QSignalSpy arrived(&model, &QAbstractItemModel::dataChanged);
        const QModelIndex pictured = model.index(0);
        const QModelIndex broken = model.index(1);
        // The decoding runs on a worker from the model's start: on a loaded
        // machine it may be done before the first look, so the look may find
        // the cover already; either way the rows are told when it arrives.
        const bool pendingAtFirst = pictured.data(PlaybackHistoryModel::ArtworkPendingRole).toBool();
        QVERIFY(pendingAtFirst || !pictured.data(PlaybackHistoryModel::ArtworkRole).value<QImage>().isNull());
        QTRY_VERIFY(!pictured.data(PlaybackHistoryModel::ArtworkPendingRole).toBool());
        QTRY_VERIFY(!broken.data(PlaybackHistoryModel::ArtworkPendingRole).toBool());
        // The cover may be in the cache a moment before its rows are told.
        QTRY_VERIFY(arrived.size() >= 2);
        const QImage cropped = pictured.data(PlaybackHistoryModel::ArtworkRole).value<QImage>();
        const int side = PlaybackHistoryModel::artworkPixels;
        QCOMPARE(cropped.size(), QSize(side, side));
        for (const QPoint probe : {QPoint(1, 1), QPoint(side - 2, side - 2), QPoint(side / 2, side / 2),
                                   QPoint(1, side - 2), QPoint(side - 2, 1)})
            QCOMPARE(cropped.pixelColor(probe).rgb(), QColor(Qt::green).rgb());
        QVERIFY(broken.data(PlaybackHistoryModel::ArtworkRole).value<QImage>().isNull());
    }

    // The panel exists only while shown; its covers are decoded once, not at
    // every opening.
    void historyCoversDecodedOnce()
    {
        QList<Track> tracks = historyOf({QStringLiteral("01.flac")});
        QByteArray bytes;
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        QVERIFY(halves(QSize(400, 400), Qt::red, Qt::green).save(&buffer, "PNG"));
        tracks[0].artworkData = bytes;
        f->probe().addToPlaybackHistory(tracks.at(0));
        MainView *v = showView();
        QVERIFY(v);
        AppState &state = f->state();
        state.setIsPlaybackQueuePresented(true);
        auto panel = [v] { return qobject_cast<PlaybackHistoryPanel *>(v->splitArea()->historyPanel()); };
        QVERIFY(panel());
        QTRY_VERIFY(!panel()->model()->index(0).data(PlaybackHistoryModel::ArtworkPendingRole).toBool());
        state.setIsPlaybackQueuePresented(false);
        QTRY_VERIFY(!panel());
        state.setIsPlaybackQueuePresented(true);
        QVERIFY(panel());
        // Ready at once the second time.
        QVERIFY(!panel()->model()->index(0).data(PlaybackHistoryModel::ArtworkRole).value<QImage>().isNull());
    }

    // Cover mode takes the whole window, which goes full screen; the window
    // leaving full screen by other means ends cover mode; entering it by
    // other means leaves cover mode off.
    void coverModeAndFullScreen()
    {
        MainView *v = showView();
        QVERIFY(v);
        AppState &state = f->state();
        state.setIsCoverModePresented(true);
        QVERIFY(v->coverModeView());
        QVERIFY(!v->standardLayout()->isVisible());
        QTRY_VERIFY(v->isFullScreen());
        QCOMPARE(v->grab().toImage().pixelColor(5, 5).rgb(), QColor(Qt::black).rgb());

        v->setWindowState(v->windowState() & ~Qt::WindowFullScreen);
        QVERIFY(!state.isCoverModePresented());
        QVERIFY(!v->coverModeView());
        QVERIFY(v->standardLayout()->isVisible());
        QTest::qWait(50);
        QVERIFY(!v->isFullScreen());

        v->setWindowState(v->windowState() | Qt::WindowFullScreen);
        QVERIFY(!state.isCoverModePresented());
        v->setWindowState(v->windowState() & ~Qt::WindowFullScreen);

        // Turning cover mode off takes the window out of full screen.
        state.setIsCoverModePresented(true);
        QTRY_VERIFY(v->isFullScreen());
        state.setIsCoverModePresented(false);
        QTRY_VERIFY(!v->isFullScreen());
        QVERIFY(v->standardLayout()->isVisible());
    }

    // Cover mode takes the keyboard on the view itself (Space plays on, Tab
    // reaches its controls) and gives it back where it was when it ends.
    void coverModeTakesTheKeyboard()
    {
        f->probe().setPlaybackQueue(f->listedTracks(QStringLiteral("A")));
        MainView *v = showView();
        QVERIFY(v);
        QVERIFY(QTest::qWaitForWindowActive(v));
        v->setCoverModeFactory([](AppState *s, QWidget *parent) -> QWidget * { return new CoverModeView(s, parent); });
        QWidget *rows = v->trackList()->rowsView();
        rows->setFocus(Qt::TabFocusReason);
        QTRY_COMPARE(QApplication::focusWidget(), rows);

        f->state().setIsCoverModePresented(true);
        QWidget *cover = v->coverModeView();
        QVERIFY(cover);
        QTRY_COMPARE(QApplication::focusWidget(), cover);
        QTest::keyClick(v->windowHandle(), Qt::Key_Tab);
        QVERIFY(QApplication::focusWidget());
        QCOMPARE(QApplication::focusWidget()->accessibleName(), QStringLiteral("Exit Cover Mode"));

        f->state().setIsCoverModePresented(false);
        // The window's keyboard (it may be between activations as it leaves full screen).
        QTRY_COMPARE(v->focusWidget(), rows);
    }

    void coverModeViewIsPlugged()
    {
        MainView *v = showView();
        QVERIFY(v);
        QPointer<QWidget> made;
        v->setCoverModeFactory([&made](AppState *, QWidget *parent) {
            made = new QLabel(QStringLiteral("cover"), parent);
            return made.data();
        });
        f->state().setIsCoverModePresented(true);
        QVERIFY(made);
        QCOMPARE(v->coverModeView(), made.data());
        QVERIFY(made->isVisible());
        f->state().setIsCoverModePresented(false);
        QTRY_VERIFY(!made);
    }

    // The alert shows the state's message as plain text; "OK" clears it.
    // A message cleared while the alert is up takes the alert down.
    void playbackErrorAlert()
    {
        MainView *v = showView();
        QVERIFY(v);
        AppState &state = f->state();
        const QString message = QStringLiteral("<b>01.flac</b> could not be played.");
        state.setPlaybackErrorMessage(message);
        QMessageBox *alert = v->playbackErrorAlert();
        QVERIFY(alert);
        QVERIFY(alert->isVisible());
        QCOMPARE(alert->windowTitle(), QStringLiteral("Playback Error"));
        QCOMPARE(alert->text(), QStringLiteral("Playback Error"));
        QCOMPARE(alert->informativeText(), message);
        QCOMPARE(alert->textFormat(), Qt::PlainText);
        auto *informative = alert->findChild<QLabel *>(QStringLiteral("qt_msgbox_informativelabel"));
        QVERIFY(informative);
        QCOMPARE(informative->textFormat(), Qt::PlainText);
        QCOMPARE(alert->buttons().size(), 1);
        QPushButton *ok = qobject_cast<QPushButton *>(alert->buttons().constFirst());
        QCOMPARE(ok->text(), QStringLiteral("OK"));
        QCOMPARE(alert->buttonRole(ok), QMessageBox::RejectRole);
        ok->click();
        QVERIFY(!state.playbackErrorMessage());
        QTRY_VERIFY(!v->playbackErrorAlert());

        state.setPlaybackErrorMessage(QStringLiteral("gone"));
        QPointer<QMessageBox> second = v->playbackErrorAlert();
        QVERIFY(second && second->isVisible());
        state.setPlaybackErrorMessage(std::nullopt);
        QVERIFY(!v->playbackErrorAlert());
        QTRY_VERIFY(!second);
    }

    // The sheet follows the state's flag both ways.
    void settingsSheet()
    {
        MainView *v = showView();
        QVERIFY(v);
        AppState &state = f->state();
        int made = 0;
        v->setSettingsSheetFactory([&made](AppState *, QWidget *parent) {
            ++made;
            return new QDialog(parent);
        });
        state.setIsSettingsPresented(true);
        QPointer<QDialog> sheet = v->settingsSheet();
        QVERIFY(sheet && sheet->isVisible());
        QCOMPARE(sheet->windowModality(), Qt::WindowModal);
        state.setIsSettingsPresented(true);
        QCOMPARE(made, 1);
        sheet->reject();
        QVERIFY(!state.isSettingsPresented());
        QTRY_VERIFY(!sheet);

        state.setIsSettingsPresented(true);
        sheet = v->settingsSheet();
        QVERIFY(sheet);
        state.setIsSettingsPresented(false);
        QTRY_VERIFY(!sheet);
        QCOMPARE(made, 2);
    }

    // The track list's editors are the player's own.
    void tagEditorsArePlugged()
    {
        MainView *v = showView();
        QVERIFY(v);
        f->probe().setPlaybackQueue(f->listedTracks(QStringLiteral("A")));
        v->trackList()->showTagEditor();
        QTRY_VERIFY(v->trackList()->isTagEditorPresented());
        auto *editor = v->window()->findChild<TagEditorView *>();
        QVERIFY(editor);
        QVERIFY(editor->isVisible());
        editor->reject();
        QTRY_VERIFY(!v->trackList()->isTagEditorPresented());

        v->trackList()->albumHeader()->presentAlbumTagEditor();
        QVERIFY(v->trackList()->albumHeader()->isAlbumTagEditorPresented());
        auto *album = v->window()->findChild<AlbumTagEditorView *>();
        QVERIFY(album);
        QCOMPARE(album->tracks().size(), 3);
        album->reject();
        QTRY_VERIFY(!v->trackList()->albumHeader()->isAlbumTagEditorPresented());
    }

    // One picture of the whole window per theme, for a person to look at.
    void screenshots()
    {
        MainView *v = showView();
        QVERIFY(v);
        for (AppTheme theme : {AppTheme::orvantisDark, AppTheme::systemDark, AppTheme::systemLight}) {
            f->state().setSelectedTheme(theme);
            QCoreApplication::processEvents();
            const QImage grab = v->grab().toImage();
            QCOMPARE(grab.pixelColor(330, 300).rgb(), OrvantisTheme::dividerColor().rgb());
            ViewFixtures::saveScreenshot(v,
                                         QStringLiteral("main-view-") + theme.rawValue().toLower().replace(' ', '-'));
        }
        // At the window's minimum size everything still has its place.
        v->resize(920, 620);
        QTRY_COMPARE(v->playerBar()->width(), 920);
        ViewFixtures::saveScreenshot(v, QStringLiteral("main-view-minimum-size"));
    }
};

QTEST_MAIN(MainViewTest)
#include "tst_mainview.moc"
