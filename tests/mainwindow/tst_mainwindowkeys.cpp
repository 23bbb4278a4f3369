// The main window's keys: which physical key is which, and what each does
// through the real view over a real state, with the focus in a text field
// or elsewhere, with and without modifiers.
#include "AppStateTestSupport.h"
#include "audio/engine/AudioEngineManager.h"
#include "platform/desktop/Desktop.h"
#include "views/mainwindow/MainSplitArea.h"
#include "views/mainwindow/MainView.h"
#include "views/mainwindow/MainWindowActions.h"
#include "views/playerbar/PlayerBarView.h"
#include "views/settings/GeneralSettingsTab.h"
#include "views/settings/SettingsParts.h"
#include "views/settings/SettingsView.h"
#include "views/sidebar/FolderTreeView.h"
#include "views/sidebar/NoFoldersHint.h"
#include "views/sidebar/SidebarView.h"
#include "views/sidebar/ThemedLabel.h"
#include "views/sidebar/ToolbarButton.h"
#include "views/tracklist/AlbumHeaderView.h"
#include "views/tracklist/HeaderWidgets.h"
#include "views/tracklist/TrackListModel.h"
#include "views/tracklist/TrackListView.h"
#include "views/tracklist/TrackRowsView.h"

#include <QAccessible>
#include <QAction>
#include <QCompleter>
#include <QContextMenuEvent>
#include <QDialog>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QVBoxLayout>

namespace {

// Notes the keys whose presses reach a widget (modifier keys included).
class KeyRecorder : public QObject
{
public:
    QList<int> presses;

protected:
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::KeyPress)
            presses.append(static_cast<QKeyEvent *>(event)->key());
        return false;
    }
};

} // namespace

using Key = MainWindowActions::Key;
Q_DECLARE_METATYPE(MainWindowActions::Key)

class MainWindowKeysTest : public QObject
{
    Q_OBJECT

    std::unique_ptr<AppStateFixture> f;
    std::unique_ptr<MainView> view;
    QList<QList<QUrl>> reveals;

    struct Seen
    {
        bool playing, muted, favourite, history, cover, settings;
        qint64 index;
        qsizetype reveals;
    };

    Seen seen()
    {
        AppState &state = f->state();
        const auto track = state.audioEngine()->currentTrack();
        return {state.audioEngine()->isPlaying(),
                state.audioEngine()->isMuted(),
                track && state.isFavorite(*track),
                state.isPlaybackQueuePresented(),
                state.isCoverModePresented(),
                state.isSettingsPresented(),
                state.currentIndex(),
                reveals.size()};
    }

    static QStringList changes(const Seen &a, const Seen &b)
    {
        QStringList changed;
        if (a.playing != b.playing)
            changed << "playing";
        if (a.muted != b.muted)
            changed << "muted";
        if (a.favourite != b.favourite)
            changed << "favourite";
        if (a.history != b.history)
            changed << "history";
        if (a.cover != b.cover)
            changed << "cover";
        if (a.settings != b.settings)
            changed << "settings";
        if (a.index != b.index)
            changed << "index";
        if (a.reveals != b.reveals)
            changed << "reveal";
        return changed;
    }

    static void useRealSettings(MainView *v)
    {
        v->setSettingsSheetFactory(
            [](AppState *s, QWidget *parent) -> QDialog * { return new SettingsView(s, parent); });
    }

    // Folder A listed, its first track played and paused, and the window
    // shown with the real settings; nullptr when any of it fails.
    MainView *pausedViewWithSettings()
    {
        f->probe().setRootFolders({f->folder()});
        if (!playFromA(0))
            return nullptr;
        f->state().audioEngine()->togglePlayPause();
        MainView *v = showView();
        if (v)
            useRealSettings(v);
        return v;
    }

    MainView *showView()
    {
        view = std::make_unique<MainView>(&f->state());
        view->resize(1100, 700);
        view->show();
        view->activateWindow();
        if (!QTest::qWaitForWindowActive(view.get()))
            return nullptr;
        return view.get();
    }

    // Lists folder A and plays its track at `row`; true once it plays.
    bool playFromA(int row)
    {
        const QList<Track> tracks = f->listedTracks(QStringLiteral("A"));
        f->probe().setPlaybackQueue(tracks);
        f->state().play(tracks.at(row));
        return f->settle() && f->state().audioEngine()->isPlaying();
    }

private Q_SLOTS:
    void init()
    {
        f = std::make_unique<AppStateFixture>();
        QVERIFY(f->isValid());
        QVERIFY(
            f->makeTracks({QStringLiteral("A/01.flac"), QStringLiteral("A/02.flac"), QStringLiteral("A/03.flac")}, 5));
        reveals.clear();
        Desktop::shared().setRevealer([this](const QList<QUrl> &urls) { reveals.append(urls); });
    }

    void cleanup()
    {
        view.reset();
        f.reset();
        Desktop::shared().setRevealer({});
    }

    void keyAt_data()
    {
        QTest::addColumn<int>("qtKey");
        QTest::addColumn<uint>("scanCode");
        QTest::addColumn<bool>("positions");
        QTest::addColumn<Key>("key");

        QTest::newRow("space by key") << int(Qt::Key_Space) << 0u << false << Key::playPause;
        QTest::newRow("shifted period by key") << int(Qt::Key_Greater) << 0u << false << Key::next;
        QTest::newRow("shifted comma by key") << int(Qt::Key_Less) << 0u << false << Key::previous;
        QTest::newRow("F10 by key") << int(Qt::Key_F10) << 0u << false << Key::settings;
        QTest::newRow("other key") << int(Qt::Key_X) << 0u << false << Key::none;
        QTest::newRow("scan codes not positions") << int(Qt::Key_M) << 47u << false << Key::mute;
        QTest::newRow("no scan code: by key") << int(Qt::Key_H) << 0u << true << Key::history;
        // AZERTY: the key in M's place types ",", the key in comma's place "; ".
        QTest::newRow("comma typed in M's place") << int(Qt::Key_Comma) << 58u << true << Key::mute;
        QTest::newRow("semicolon typed in comma's place") << int(Qt::Key_Semicolon) << 59u << true << Key::previous;
        QTest::newRow("Q typed in A's place") << int(Qt::Key_Q) << 38u << true << Key::none;
        QTest::newRow("space") << int(Qt::Key_Space) << 65u << true << Key::playPause;
        QTest::newRow("period") << int(Qt::Key_Period) << 60u << true << Key::next;
        QTest::newRow("L") << int(Qt::Key_L) << 46u << true << Key::like;
        QTest::newRow("G") << int(Qt::Key_G) << 42u << true << Key::reveal;
        QTest::newRow("C") << int(Qt::Key_C) << 54u << true << Key::coverMode;
        QTest::newRow("F10") << int(Qt::Key_F10) << 76u << true << Key::settings;
    }

    void keyAt()
    {
        QFETCH(int, qtKey);
        QFETCH(uint, scanCode);
        QFETCH(bool, positions);
        QFETCH(Key, key);
        QCOMPARE(MainWindowActions::keyAt(qtKey, scanCode, positions), key);
    }

    void keys_data()
    {
        QTest::addColumn<int>("key");
        QTest::addColumn<Qt::KeyboardModifiers>("modifiers");
        QTest::addColumn<bool>("typing");
        QTest::addColumn<QStringList>("changed");
        QTest::addColumn<bool>("swallowed");

        const Qt::KeyboardModifiers none;
        QTest::newRow("Space") << int(Qt::Key_Space) << none << false << QStringList{"playing"} << true;
        QTest::newRow("Shift+Space") << int(Qt::Key_Space) << Qt::KeyboardModifiers(Qt::ShiftModifier) << false
                                     << QStringList{"playing"} << true;
        QTest::newRow("Ctrl+Space") << int(Qt::Key_Space) << Qt::KeyboardModifiers(Qt::ControlModifier) << false
                                    << QStringList{} << false;
        QTest::newRow(".") << int(Qt::Key_Period) << none << false << QStringList{"index"} << true;
        QTest::newRow(",") << int(Qt::Key_Comma) << none << false << QStringList{"index"} << true;
        QTest::newRow("M") << int(Qt::Key_M) << none << false << QStringList{"muted"} << true;
        QTest::newRow("Alt+M") << int(Qt::Key_M) << Qt::KeyboardModifiers(Qt::AltModifier) << false << QStringList{}
                               << false;
        QTest::newRow("L") << int(Qt::Key_L) << none << false << QStringList{"favourite"} << true;
        QTest::newRow("H") << int(Qt::Key_H) << none << false << QStringList{"history"} << true;
        QTest::newRow("Ctrl+H") << int(Qt::Key_H) << Qt::KeyboardModifiers(Qt::ControlModifier) << false
                                << QStringList{} << false;
        QTest::newRow("Meta+H") << int(Qt::Key_H) << Qt::KeyboardModifiers(Qt::MetaModifier) << false << QStringList{}
                                << false;
        QTest::newRow("G") << int(Qt::Key_G) << none << false << QStringList{"reveal"} << true;
        QTest::newRow("C") << int(Qt::Key_C) << none << false << QStringList{"cover"} << true;
        QTest::newRow("F10") << int(Qt::Key_F10) << none << false << QStringList{"settings"} << true;
        QTest::newRow("Ctrl+F10") << int(Qt::Key_F10) << Qt::KeyboardModifiers(Qt::ControlModifier) << false
                                  << QStringList{"settings"} << true;
        QTest::newRow("Ctrl+,") << int(Qt::Key_Comma) << Qt::KeyboardModifiers(Qt::ControlModifier) << false
                                << QStringList{"settings"} << true;
        QTest::newRow("X") << int(Qt::Key_X) << none << false << QStringList{} << false;

        QTest::newRow("Space while typing") << int(Qt::Key_Space) << none << true << QStringList{} << false;
        QTest::newRow(". while typing") << int(Qt::Key_Period) << none << true << QStringList{} << false;
        QTest::newRow("C while typing") << int(Qt::Key_C) << none << true << QStringList{} << false;
        QTest::newRow("F10 while typing") << int(Qt::Key_F10) << none << true << QStringList{} << false;
        QTest::newRow("Ctrl+, while typing") << int(Qt::Key_Comma) << Qt::KeyboardModifiers(Qt::ControlModifier) << true
                                             << QStringList{"settings"} << true;
    }

    void keys()
    {
        QFETCH(int, key);
        QFETCH(Qt::KeyboardModifiers, modifiers);
        QFETCH(bool, typing);
        QFETCH(QStringList, changed);
        QFETCH(bool, swallowed);

        const QList<Track> tracks = f->listedTracks(QStringLiteral("A"));
        QVERIFY(playFromA(1));

        MainView *v = showView();
        QVERIFY(v);
        QWidget *target = nullptr;
        if (typing) {
            v->sidebar()->toggleSearch();
            target = v->sidebar()->searchField();
        } else {
            target = v->trackList()->rowsView();
        }
        target->setFocus();
        QTRY_COMPARE(QApplication::focusWidget(), target);

        KeyRecorder recorder;
        target->installEventFilter(&recorder);
        const Seen before = seen();
        QTest::keyClick(target, Qt::Key(key), modifiers);
        QCoreApplication::processEvents();
        // The favourite list follows on a later turn.
        if (changed.contains("favourite"))
            QTRY_VERIFY(seen().favourite != before.favourite);
        QCOMPARE(changes(before, seen()), changed);
        QCOMPARE(!recorder.presses.contains(key), swallowed);
        if (typing && !swallowed && key == Qt::Key_Space)
            QCOMPARE(v->sidebar()->searchField()->text(), QStringLiteral(" "));
        if (changed.contains("reveal"))
            QCOMPARE(reveals.constLast(), QList<QUrl>{tracks.at(1).url()});
        target->removeEventFilter(&recorder);
    }

    // A click on the magnifier, then typing through the window system as a
    // person does: every letter reaches the search field, none acts as a key
    // of the window (C, Space and H would switch cover mode, play, show the
    // history). Closing the search hands the keys back.
    void typingIntoTheOpenedSearch()
    {
        AppState &state = f->state();
        AppStateProbe probe = f->probe();
        probe.setRootFolders({f->folder()});
        const QList<Track> tracks = f->listedTracks(QStringLiteral("A"));
        probe.setPlaybackQueue(tracks);
        state.play(tracks.at(0));
        state.audioEngine()->togglePlayPause();
        MainView *v = showView();
        QVERIFY(v);
        v->trackList()->rowsView()->setFocus();
        SidebarView *sidebar = v->sidebar();
        QVERIFY(sidebar->searchButton()->isEnabled());

        QTest::mouseClick(sidebar->searchButton(), Qt::LeftButton);
        QVERIFY(sidebar->searchVisible());
        QTRY_COMPARE(QApplication::focusWidget(), sidebar->searchField());
        const Seen before = seen();
        for (const char typed : QByteArrayLiteral("cafe h"))
            QTest::keyClick(v->windowHandle(), typed);
        QCOMPARE(sidebar->searchField()->text(), QStringLiteral("cafe h"));
        QCOMPARE(state.searchQuery(), QStringLiteral("cafe h"));
        QCOMPARE(changes(before, seen()), QStringList{});

        QTest::mouseClick(sidebar->searchButton(), Qt::LeftButton);
        QVERIFY(!sidebar->searchVisible());
        QVERIFY(QApplication::focusWidget() != sidebar->searchField());
        QTest::keyClick(v->windowHandle(), Qt::Key_H);
        QVERIFY(state.isPlaybackQueuePresented());
    }

    // The window's keyboard order: the folder list, the album header (its
    // menu, then the folder mark while a folder is shown), the track rows,
    // the player bar's controls with its sliders among them, the history
    // while it shows, then round to the sidebar's toolbar (the search field
    // while it shows) and the folder list again. A shown folder without
    // tracks of its own passes Tab on to the player bar.
    void tabOrder_data()
    {
        QTest::addColumn<bool>("searching");
        QTest::addColumn<bool>("history");
        QTest::addColumn<bool>("tracks");
        QTest::newRow("search closed") << false << false << true;
        QTest::newRow("search open") << true << false << true;
        QTest::newRow("history shown") << false << true << true;
        QTest::newRow("folder without tracks") << false << false << false;
    }

    void tabOrder()
    {
        QFETCH(bool, searching);
        QFETCH(bool, history);
        QFETCH(bool, tracks);
        AppStateProbe probe = f->probe();
        probe.setRootFolders({f->folder()});
        probe.setSelectedFolder(f->folder(tracks ? QStringLiteral("A") : QString()));
        probe.setPlaybackQueue(tracks ? f->listedTracks(QStringLiteral("A")) : QList<Track>{});
        if (history) {
            probe.addToPlaybackHistory(f->listedTracks(QStringLiteral("A")).at(0));
            f->state().setIsPlaybackQueuePresented(true);
        }
        MainView *v = showView();
        QVERIFY(v);
        SidebarView *sidebar = v->sidebar();
        if (searching)
            sidebar->toggleSearch();
        sidebar->folderTree()->setFocus(Qt::MouseFocusReason);
        QTRY_COMPARE(QApplication::focusWidget(), sidebar->folderTree());

        QList<QWidget *> expected{sidebar->folderTree()};
        if (tracks) {
            AlbumHeaderView *header = v->trackList()->albumHeader();
            expected << header->coverButton() << header->markButton() << v->trackList()->rowsView();
        }
        // Nothing plays: no heart, title or actions to reach.
        for (const char *name : {"artwork", "previous", "playPause", "next", "waveform", "shuffle", "repeat", "mute",
                                 "volume", "coverMode", "history"})
            expected << v->playerBar()->findChild<QWidget *>(QLatin1String(name));
        if (history)
            expected << v->splitArea()->historyPanel()->findChild<QWidget *>(QStringLiteral("historyList"));
        expected << sidebar->settingsButton() << sidebar->foldersButton() << sidebar->playlistsButton()
                 << sidebar->searchButton();
        if (searching)
            expected << sidebar->searchField();
        expected << sidebar->markedFoldersFilterButton() << sidebar->folderTree();
        QList<QWidget *> stops{QApplication::focusWidget()};
        for (int i = 1; i < expected.size(); ++i) {
            QTest::keyClick(v->windowHandle(), Qt::Key_Tab);
            stops << QApplication::focusWidget();
        }
        const auto names = [](const QList<QWidget *> &widgets) {
            QStringList list;
            for (QWidget *w : widgets)
                list << (w ? w->metaObject()->className() + QStringLiteral(" ") + w->accessibleName() : "none");
            return list;
        };
        QCOMPARE(names(stops), names(expected));
    }

    // A slider with the keyboard takes its arrows and page keys; the
    // window's keys it does not use (Space, M) act as everywhere.
    void keysOnASlider()
    {
        AppState &state = f->state();
        QVERIFY(playFromA(0));
        MainView *v = showView();
        QVERIFY(v);
        QWidget *volume = v->playerBar()->findChild<QWidget *>(QStringLiteral("volume"));
        volume->setFocus(Qt::TabFocusReason);
        QTRY_COMPARE(QApplication::focusWidget(), volume);
        QTest::keyClick(v->windowHandle(), Qt::Key_Left);
        QVERIFY(qAbs(state.audioEngine()->volume() - 0.95f) < 1e-6);
        const Seen before = seen();
        QTest::keyClick(v->windowHandle(), Qt::Key_Space);
        QCOMPARE(changes(before, seen()), QStringList{"playing"});
        QTest::keyClick(v->windowHandle(), Qt::Key_M);
        QCOMPARE(changes(before, seen()), (QStringList{"playing", "muted"}));
        QCOMPARE(QApplication::focusWidget(), volume);
    }

    // The rows from the keyboard: a click gives them the keys; arrows, Home,
    // End and the page keys select one row; Return plays it as a double
    // click does; Shift+F10 and the Menu key open its menu, not the settings.
    void trackRowKeys()
    {
        AppState &state = f->state();
        AppStateProbe probe = f->probe();
        const QList<Track> tracks = f->listedTracks(QStringLiteral("A"));
        probe.setPlaybackQueue(tracks);
        MainView *v = showView();
        QVERIFY(v);
        TrackRowsView *rows = v->trackList()->rowsView();
        QTRY_VERIFY(rows->isVisible());
        QTest::mouseClick(rows->viewport(), Qt::LeftButton, {}, rows->visualRect(rows->model()->index(1, 0)).center());
        QTRY_COMPARE(QApplication::focusWidget(), rows);
        QCOMPARE(state.selectedTrackIDs(), QSet<QString>{tracks.at(1).id()});

        const auto press = [&](Qt::Key key, Qt::KeyboardModifiers modifiers = {}) {
            QTest::keyClick(v->windowHandle(), key, modifiers);
            const QSet<QString> ids = state.selectedTrackIDs();
            return ids.size() == 1 ? int(std::find_if(tracks.cbegin(), tracks.cend(),
                                                      [&](const Track &t) { return t.id() == *ids.cbegin(); }) -
                                         tracks.cbegin())
                                   : -1;
        };
        struct Step
        {
            Qt::Key key;
            int row;
        };
        for (const Step &step :
             {Step{Qt::Key_Down, 2}, Step{Qt::Key_Down, 2}, Step{Qt::Key_Home, 0}, Step{Qt::Key_Up, 0},
              Step{Qt::Key_End, 2}, Step{Qt::Key_Up, 1}, Step{Qt::Key_PageUp, 0}, Step{Qt::Key_PageDown, 2}})
            QCOMPARE(press(step.key), step.row);
        QVERIFY(!state.audioEngine()->isPlaying());

        press(Qt::Key_Return);
        QVERIFY(f->settle());
        QCOMPARE(state.currentIndex(), 2);
        QVERIFY(state.audioEngine()->isPlaying());
        QCOMPARE(QApplication::focusWidget(), rows);

        press(Qt::Key_Up);
        QTest::keyClick(v->windowHandle(), Qt::Key_F10, Qt::ShiftModifier);
        QMenu *menu = nullptr;
        QTRY_VERIFY((menu = qobject_cast<QMenu *>(QApplication::activePopupWidget())));
        QVERIFY(!state.isSettingsPresented());
        QCOMPARE(state.selectedTrackIDs(), QSet<QString>{tracks.at(1).id()});
        menu->close();
        QTRY_VERIFY(!QApplication::activePopupWidget());

        // The Menu key reaches the rows as a keyboard context menu event.
        QContextMenuEvent menuKey(QContextMenuEvent::Keyboard, QPoint(1, 1), rows->mapToGlobal(QPoint(1, 1)));
        QApplication::sendEvent(rows, &menuKey);
        QTRY_VERIFY((menu = qobject_cast<QMenu *>(QApplication::activePopupWidget())));
        QCOMPARE(state.selectedTrackIDs(), QSet<QString>{tracks.at(1).id()});
        menu->close();
    }

    // After typing into the folder search, each way out gives the keys back:
    // Escape, Tab, a click on a row, a click on the album header. C then
    // switches cover mode instead of typing a letter.
    void leavingTheSearch_data()
    {
        QTest::addColumn<QString>("way");
        for (const char *way : {"Escape", "Tab", "row click", "header click"})
            QTest::newRow(way) << QString::fromUtf8(way);
    }

    void leavingTheSearch()
    {
        QFETCH(QString, way);
        AppState &state = f->state();
        AppStateProbe probe = f->probe();
        probe.setRootFolders({f->folder()});
        probe.setPlaybackQueue(f->listedTracks(QStringLiteral("A")));
        MainView *v = showView();
        QVERIFY(v);
        SidebarView *sidebar = v->sidebar();
        QTest::mouseClick(sidebar->searchButton(), Qt::LeftButton);
        QTRY_COMPARE(QApplication::focusWidget(), sidebar->searchField());
        for (const char typed : QByteArrayLiteral("zz"))
            QTest::keyClick(v->windowHandle(), typed);
        QCOMPARE(state.searchQuery(), QStringLiteral("zz"));

        TrackRowsView *rows = v->trackList()->rowsView();
        if (way == QLatin1String("Escape")) {
            QTest::keyClick(v->windowHandle(), Qt::Key_Escape);
        } else if (way == QLatin1String("Tab")) {
            QTest::keyClick(v->windowHandle(), Qt::Key_Tab);
        } else if (way == QLatin1String("row click")) {
            QTest::mouseClick(rows->viewport(), Qt::LeftButton, {},
                              rows->visualRect(rows->model()->index(0, 0)).center());
        } else {
            AlbumHeaderView *header = v->trackList()->albumHeader();
            QTest::mouseClick(header, Qt::LeftButton, {}, QPoint(header->width() / 2, 20));
        }
        QTRY_VERIFY(QApplication::focusWidget() != sidebar->searchField());
        QVERIFY(!MainWindowActions::isTextField(QApplication::focusWidget()));
        QTest::keyClick(v->windowHandle(), Qt::Key_C);
        QVERIFY(state.isCoverModePresented());
        QCOMPARE(sidebar->searchField()->text(), QStringLiteral("zz"));
    }

    // At launch, and each time the window gets the keyboard back, it is
    // where it was, or in the folder tree where nothing held it or what held
    // it is gone: never on the first toolbar button, so Space plays at once.
    // Without a Location it starts on the link that adds one, which a screen
    // reader names and Space presses: never on a nameless filler.
    void keyboardAtLaunchAndBack_data()
    {
        QTest::addColumn<QString>("way");
        for (const char *way : {"launch", "settings closed", "search closed behind a dialog",
                                "cover mode at launch left", "no folders yet, then added behind a dialog"})
            QTest::newRow(way) << QString::fromUtf8(way);
    }

    void keyboardAtLaunchAndBack()
    {
        QFETCH(QString, way);
        AppState &state = f->state();
        AppStateProbe probe = f->probe();
        ScriptedPrompts prompts; // outlives the question it answers
        const bool noFolders = way.startsWith(QLatin1String("no folders"));
        if (!noFolders)
            probe.setRootFolders({f->folder()});
        QVERIFY(playFromA(0));
        state.audioEngine()->togglePlayPause();
        QVERIFY(!state.audioEngine()->isPlaying());
        if (way == QLatin1String("cover mode at launch left"))
            state.setIsCoverModePresented(true);

        MainView *v = showView();
        QVERIFY(v);
        useRealSettings(v);
        SidebarView *sidebar = v->sidebar();
        QWidget *tree = sidebar->folderTree();
        const auto otherDialog = [v] {
            auto *dialog = new QDialog(v->window());
            dialog->setAttribute(Qt::WA_DeleteOnClose);
            dialog->setWindowModality(Qt::WindowModal);
            (new QVBoxLayout(dialog))->addWidget(new QPushButton(QStringLiteral("Choose"), dialog));
            dialog->open();
            return dialog;
        };

        if (way == QLatin1String("settings closed")) {
            QTRY_COMPARE(QApplication::focusWidget(), tree);
            state.setIsSettingsPresented(true);
            QVERIFY(QTest::qWaitForWindowActive(v->settingsSheet()));
            state.setIsSettingsPresented(false);
        } else if (way == QLatin1String("search closed behind a dialog")) {
            QTest::mouseClick(sidebar->searchButton(), Qt::LeftButton);
            QTRY_COMPARE(QApplication::focusWidget(), sidebar->searchField());
            QDialog *dialog = otherDialog();
            QVERIFY(QTest::qWaitForWindowActive(dialog));
            sidebar->toggleSearch();
            QVERIFY(!sidebar->searchField()->isVisible());
            dialog->close();
        } else if (way == QLatin1String("cover mode at launch left")) {
            QTRY_COMPARE(QApplication::focusWidget(), v->coverModeView());
            state.setIsCoverModePresented(false);
        } else if (noFolders) {
            QVERIFY(!tree->isVisible());
            QWidget *browse = sidebar->noFoldersHint()->browseButton();
            QTRY_COMPARE(QApplication::focusWidget(), browse);
            QAccessibleInterface *told = QAccessible::queryAccessibleInterface(QApplication::focusWidget());
            QVERIFY(told);
            QCOMPARE(told->text(QAccessible::Name), QStringLiteral("or click here to browse"));
            prompts.folders = {std::nullopt};
            state.setPrompts(&prompts);
            QTest::keyClick(v->windowHandle(), Qt::Key_Space);
            QCOMPARE(prompts.folderMessages.size(), 1);
            QVERIFY(!state.audioEngine()->isPlaying());
            state.setPrompts(nullptr);
            QDialog *dialog = otherDialog();
            QVERIFY(QTest::qWaitForWindowActive(dialog));
            probe.setRootFolders({f->folder()});
            dialog->close();
        }
        // The window gets the keyboard back, as the window manager gives it.
        QTRY_VERIFY(QApplication::activeWindow() != v->settingsSheet() || !v->settingsSheet());
        v->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(v));
        QTRY_COMPARE(QApplication::focusWidget(), tree);

        QTest::keyClick(v->windowHandle(), Qt::Key_Space);
        QVERIFY(state.audioEngine()->isPlaying());
        QVERIFY(!state.isSettingsPresented());
    }

    // Without a window manager nobody gives the keyboard back when one of
    // the player's windows closes: the window it was opened over takes it
    // back itself, but only from a window of the player that had it.
    void keyboardBackWithoutWindowManager_data()
    {
        QTest::addColumn<QString>("way");
        for (const char *way : {"settings closed", "picker over the settings closed", "settings closed elsewhere"})
            QTest::newRow(way) << QString::fromUtf8(way);
    }

    // A window-modal picker over `owner` with a field whose completions are
    // open, as a file dialog's are while a path is typed.
    static QDialog *pickerWithCompletionsOpen(QWidget *owner)
    {
        auto *picker = new QDialog(owner);
        picker->setAttribute(Qt::WA_DeleteOnClose);
        picker->setWindowModality(Qt::WindowModal);
        auto *field = new QLineEdit(picker);
        field->setCompleter(new QCompleter(QStringList{QStringLiteral("Music"), QStringLiteral("Musicals")}, field));
        (new QVBoxLayout(picker))->addWidget(field);
        picker->open();
        if (!QTest::qWaitFor([picker] { return QGuiApplication::focusWindow() == picker->windowHandle(); }))
            return nullptr;
        field->setFocus(Qt::OtherFocusReason);
        QTest::keyClicks(field, QStringLiteral("Mu"));
        QPointer<QWidget> popup = field->completer()->popup();
        if (!QTest::qWaitFor([popup] { return popup && popup->isVisible(); }))
            return nullptr;
        return picker;
    }

    void keyboardBackWithoutWindowManager()
    {
        QFETCH(QString, way);
        AppState &state = f->state();
        MainView *v = pausedViewWithSettings();
        QVERIFY(v);
        QWidget *tree = v->sidebar()->folderTree();
        QTRY_COMPARE(QApplication::focusWidget(), tree);
        state.setIsSettingsPresented(true);
        QPointer<QDialog> sheet = v->settingsSheet();
        QVERIFY(sheet);
        // The window system's focus, not only the widgets' idea of it.
        QTRY_COMPARE(QGuiApplication::focusWindow(), sheet->windowHandle());

        if (way == QLatin1String("picker over the settings closed")) {
            auto *picker = new QDialog(sheet);
            picker->setAttribute(Qt::WA_DeleteOnClose);
            picker->setWindowModality(Qt::WindowModal);
            picker->open();
            QTRY_COMPARE(QGuiApplication::focusWindow(), picker->windowHandle());
            picker->close();
            QTRY_COMPARE(QGuiApplication::focusWindow(), sheet->windowHandle());
            return;
        }
        QWidget elsewhere; // stands for another application's window
        if (way == QLatin1String("settings closed elsewhere")) {
            elsewhere.show();
            elsewhere.activateWindow();
            QTRY_COMPARE(QGuiApplication::focusWindow(), elsewhere.windowHandle());
        }
        state.setIsSettingsPresented(false);
        QTRY_VERIFY(!sheet);
        if (way == QLatin1String("settings closed elsewhere")) {
            QCoreApplication::processEvents();
            QCOMPARE(QGuiApplication::focusWindow(), elsewhere.windowHandle());
            return;
        }
        QTRY_COMPARE(QGuiApplication::focusWindow(), v->windowHandle());
        QTRY_COMPARE(QApplication::focusWidget(), tree);
        QTest::keyClick(v->windowHandle(), Qt::Key_Space);
        QVERIFY(state.audioEngine()->isPlaying());
    }

    // A dialog that closes, accepted or cancelled, with the list of
    // completions of its field open (a path typed, then its button pressed):
    // the window it was opened over is active again for the window system
    // and for the widgets, with the keyboard where it was. The open list
    // must not swallow the activation, which left the window without focus
    // ring, and Tab and the screen reader nowhere.
    void keyboardBackPastCompletions_data()
    {
        QTest::addColumn<bool>("overSettings");
        QTest::addColumn<bool>("accepted");
        QTest::newRow("over the window, accepted") << false << true;
        QTest::newRow("over the window, cancelled") << false << false;
        QTest::newRow("over the settings, accepted") << true << true;
        QTest::newRow("over the settings, cancelled") << true << false;
    }

    void keyboardBackPastCompletions()
    {
        QFETCH(bool, overSettings);
        QFETCH(bool, accepted);
        AppState &state = f->state();
        MainView *v = pausedViewWithSettings();
        QVERIFY(v);
        QTRY_COMPARE(QApplication::focusWidget(), v->sidebar()->folderTree());
        QWidget *owner = v;
        if (overSettings) {
            state.setIsSettingsPresented(true);
            owner = v->settingsSheet();
            QVERIFY(owner);
            QTRY_COMPARE(QGuiApplication::focusWindow(), owner->windowHandle());
        }
        QTRY_VERIFY(QApplication::focusWidget() && QApplication::focusWidget()->window() == owner);
        QPointer<QWidget> before = QApplication::focusWidget();

        QPointer<QDialog> picker = pickerWithCompletionsOpen(owner);
        QVERIFY(picker);
        if (accepted)
            picker->accept();
        else
            picker->reject();
        QTRY_VERIFY(!picker);
        QTRY_COMPARE(QGuiApplication::focusWindow(), owner->windowHandle());
        QTRY_COMPARE(QApplication::activeWindow(), owner);
        QTRY_COMPARE(QApplication::focusWidget(), before.data());
        if (overSettings)
            return;
        QTest::keyClick(v->windowHandle(), Qt::Key_Space);
        QVERIFY(state.audioEngine()->isPlaying());
    }

    // Keys typed in another window of the player (the settings, an editor,
    // a folder picker) go to the control focused there: none of the main
    // window's keys act, not even on a control that takes no letters.
    // Ctrl+, still closes the settings from the settings; in any other
    // window it is left to that window.
    void keysInOtherWindows_data()
    {
        QTest::addColumn<QString>("window");
        for (const char *window : {"settings page row", "dialog button", "dialog list"})
            QTest::newRow(window) << QString::fromUtf8(window);
    }

    void keysInOtherWindows()
    {
        QFETCH(QString, window);
        AppState &state = f->state();
        QVERIFY(playFromA(0));
        MainView *v = showView();
        QVERIFY(v);
        QWidget *control = nullptr;
        QPointer<QDialog> dialog;
        QListWidget *list = nullptr;
        if (window.startsWith(QLatin1String("settings"))) {
            useRealSettings(v);
            state.setIsSettingsPresented(true);
            dialog = v->settingsSheet();
            QVERIFY(dialog);
            control = static_cast<SettingsView *>(dialog.data())->pageRows().constLast();
        } else {
            dialog = new QDialog(v);
            dialog->setAttribute(Qt::WA_DeleteOnClose);
            dialog->setWindowModality(Qt::WindowModal);
            auto *layout = new QVBoxLayout(dialog);
            auto *button = new QPushButton(QStringLiteral("Cancel"), dialog);
            button->setAutoDefault(false);
            list = new QListWidget(dialog);
            list->addItems({QStringLiteral("album"), QStringLiteral("cello"), QStringLiteral("drums")});
            list->setCurrentRow(0);
            layout->addWidget(list);
            layout->addWidget(button);
            control = window == QLatin1String("dialog list") ? static_cast<QWidget *>(list) : button;
            dialog->open();
        }
        QVERIFY(QTest::qWaitForWindowActive(dialog));
        control->setFocus(Qt::TabFocusReason);
        QTRY_COMPARE(QApplication::focusWidget(), control);

        KeyRecorder recorder;
        control->installEventFilter(&recorder);
        const Seen before = seen();
        // C first: in a list it jumps to the first row starting with "c".
        const QList<int> keys{Qt::Key_C, Qt::Key_L,      Qt::Key_M,     Qt::Key_G,
                              Qt::Key_H, Qt::Key_Period, Qt::Key_Comma, Qt::Key_F10};
        for (int key : keys)
            QTest::keyClick(dialog->windowHandle(), Qt::Key(key));
        QCoreApplication::processEvents();
        QCOMPARE(changes(before, seen()), QStringList{});
        QCOMPARE(recorder.presses, keys);
        if (control == list)
            QCOMPARE(list->currentItem()->text(), QStringLiteral("cello"));
        control->removeEventFilter(&recorder);

        QTest::keyClick(dialog->windowHandle(), Qt::Key_Comma, Qt::ControlModifier);
        if (window.startsWith(QLatin1String("settings"))) {
            QVERIFY(!state.isSettingsPresented());
            QTRY_VERIFY(!dialog);
        } else {
            QVERIFY(!state.isSettingsPresented());
            QVERIFY(dialog && dialog->isVisible());
            dialog->close();
        }
    }

    // In the settings sheet Space acts on the focused check box or button,
    // and playing goes on as it was.
    void spaceOnASettingsControl_data()
    {
        QTest::addColumn<QString>("control");
        for (const char *control : {"Follow OS Theme", "Orvantis Dark", "Refresh Audio Devices"})
            QTest::newRow(control) << QString::fromUtf8(control);
    }

    void spaceOnASettingsControl()
    {
        QFETCH(QString, control);
        AppState &state = f->state();
        QVERIFY(playFromA(0));
        state.setFollowOSTheme(false);
        state.setSelectedTheme(AppTheme(AppTheme::systemLight));
        MainView *v = showView();
        QVERIFY(v);
        useRealSettings(v);
        state.setIsSettingsPresented(true);
        QTRY_VERIFY(v->settingsSheet() && v->settingsSheet()->isVisible());
        QVERIFY(QTest::qWaitForWindowActive(v->settingsSheet()));
        auto *general = v->settingsSheet()->findChild<GeneralSettingsTab *>();
        QVERIFY(general);
        QAbstractButton *button = nullptr;
        if (control == QLatin1String("Follow OS Theme"))
            button = general->followOSTheme()->checkBox();
        else if (control == QLatin1String("Refresh Audio Devices"))
            button = general->refreshButton();
        else
            button = general->themeSegments().constFirst();
        QSignalSpy clicked(button, &QAbstractButton::clicked);
        button->setFocus(Qt::TabFocusReason);
        QTRY_COMPARE(QApplication::focusWidget(), button);

        QTest::keyClick(v->settingsSheet()->windowHandle(), Qt::Key_Space);
        QCOMPARE(clicked.size(), 1);
        QVERIFY(state.audioEngine()->isPlaying());
        if (control == QLatin1String("Follow OS Theme"))
            QVERIFY(state.followOSTheme());
        if (control == QLatin1String("Orvantis Dark"))
            QCOMPARE(AppTheme::Value(state.selectedTheme()), AppTheme::orvantisDark);
    }

    // With nothing loaded, L and G find nothing to act on and are still
    // swallowed.
    void nothingLoaded()
    {
        MainView *v = showView();
        QVERIFY(v);
        QWidget *target = v->trackList()->rowsView();
        target->setFocus();
        KeyRecorder recorder;
        target->installEventFilter(&recorder);
        for (Qt::Key key : {Qt::Key_L, Qt::Key_G}) {
            const Seen before = seen();
            QTest::keyClick(target, key);
            QCoreApplication::processEvents();
            QCOMPARE(changes(before, seen()), QStringList{});
        }
        QCOMPARE(recorder.presses, QList<int>{});
        QCOMPARE(reveals.size(), 0);
        target->removeEventFilter(&recorder);
    }

    // Held keys repeat like fresh presses; Ctrl+, closes what it opened.
    void repeatsAndToggles()
    {
        AppState &state = f->state();
        AppStateProbe probe = f->probe();
        const QList<Track> tracks = f->listedTracks(QStringLiteral("A"));
        probe.setPlaybackQueue(tracks);
        state.play(tracks.at(0));
        QVERIFY(f->settle());
        MainView *v = showView();
        QVERIFY(v);
        QWidget *target = v->trackList()->rowsView();
        for (int i = 0; i < 2; ++i) {
            QKeyEvent press(QEvent::KeyPress, Qt::Key_Period, Qt::NoModifier, QStringLiteral("."), i > 0);
            QApplication::sendEvent(target, &press);
        }
        QCOMPARE(state.currentIndex(), 2);
        QTest::keyClick(target, Qt::Key_Comma, Qt::ControlModifier);
        QVERIFY(state.isSettingsPresented());
        QTest::keyClick(target, Qt::Key_Comma, Qt::ControlModifier);
        QVERIFY(!state.isSettingsPresented());
        QTest::keyClick(target, Qt::Key_F10);
        QTest::keyClick(target, Qt::Key_F10);
        QVERIFY(state.isSettingsPresented());

        // Through the window system, as a real key press comes.
        QTest::keyClick(v->windowHandle(), Qt::Key_H);
        QVERIFY(state.isPlaybackQueuePresented());
        QTest::keyClick(v->windowHandle(), Qt::Key_H);
        QVERIFY(!state.isPlaybackQueuePresented());
    }

    // The keys act while the view is on screen, and no longer once it is
    // closed; one monitor however often it comes on screen. They act in the
    // view's window only: never in another window of the application.
    void monitorFollowsTheView()
    {
        MainView *v = showView();
        QVERIFY(v);
        QVERIFY(v->actions()->isKeyMonitorInstalled());
        v->hide();
        QVERIFY(!v->actions()->isKeyMonitorInstalled());
        QTest::keyClick(v->trackList()->rowsView(), Qt::Key_H);
        QVERIFY(!f->state().isPlaybackQueuePresented());
        v->show();
        v->actions()->installKeyMonitor();
        QWidget other;
        other.show();
        QTest::keyClick(&other, Qt::Key_H);
        QVERIFY(!f->state().isPlaybackQueuePresented());
        QTest::keyClick(v->trackList()->rowsView(), Qt::Key_H);
        QVERIFY(f->state().isPlaybackQueuePresented());
    }

    // One action per key, each with its shortcut shown.
    void actionsCarryTheirShortcuts()
    {
        MainWindowActions actions(&f->state());
        QCOMPARE(actions.actions().size(), 10);
        QCOMPARE(actions.togglePlayPause()->shortcut(), QKeySequence(Qt::Key_Space));
        QCOMPARE(actions.toggleSettings()->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_Comma));
        QCOMPARE(actions.openSettings()->shortcut(), QKeySequence(Qt::Key_F10));
        QCOMPARE(actions.revealInFileManager()->text(), QStringLiteral("Show in File Manager"));
    }
};

QTEST_MAIN(MainWindowKeysTest)
#include "tst_mainwindowkeys.moc"
