// The main window's keys: which physical key is which, and what each does
// through the real view over a real state, with the focus in a text field
// or elsewhere, with and without modifiers.
#include "AppStateTestSupport.h"
#include "audio/engine/AudioEngineManager.h"
#include "platform/desktop/Desktop.h"
#include "views/mainwindow/MainView.h"
#include "views/mainwindow/MainWindowActions.h"
#include "views/sidebar/SidebarView.h"
#include "views/sidebar/ToolbarButton.h"
#include "views/tracklist/TrackListView.h"
#include "views/tracklist/TrackRowsView.h"

#include <QAction>
#include <QLineEdit>
#include <QTest>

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

        AppState &state = f->state();
        AppStateProbe probe = f->probe();
        const QList<Track> tracks = f->listedTracks(QStringLiteral("A"));
        probe.setPlaybackQueue(tracks);
        state.play(tracks.at(1));
        QVERIFY(f->settle());
        QVERIFY(state.audioEngine()->isPlaying());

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
    // closed; one monitor however often it comes on screen.
    void monitorFollowsTheView()
    {
        MainView *v = showView();
        QVERIFY(v);
        QVERIFY(v->actions()->isKeyMonitorInstalled());
        v->hide();
        QVERIFY(!v->actions()->isKeyMonitorInstalled());
        QWidget other;
        other.show();
        QTest::keyClick(&other, Qt::Key_H);
        QVERIFY(!f->state().isPlaybackQueuePresented());
        v->show();
        v->actions()->installKeyMonitor();
        QTest::keyClick(&other, Qt::Key_H);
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
