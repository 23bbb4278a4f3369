#pragma once
// What the main window's keys do, one QAction each with its shortcut: Space
// plays or pauses, "." and "," step through the playing queue, M mutes, L
// likes the playing track, H shows or hides the history, G shows the playing
// file in the file manager, C switches cover mode, F10 opens the settings
// and Ctrl+, opens or closes them.
//
// The single keys are caught by a key monitor (an application event filter)
// before the focused widget sees them, in the main window only (cover mode
// included): they act and are swallowed, also when they find nothing to act
// on, unless a text field has the focus or Ctrl, Alt or Meta is held (Shift
// does not count). In any other window of the player (the settings, an
// editor, a dialog, a menu) keys go to the control focused there. F10 and
// Ctrl+, act whatever the modifiers, F10 not while typing; Ctrl+, also in
// the settings sheet, which it closes. Keys are taken by their position on
// the keyboard where the platform tells it, so another layout uses the same
// physical keys.

#include <QObject>
#include <QPointer>

class AppState;
class QAction;
class QKeyEvent;
class QWidget;

class MainWindowActions : public QObject
{
    Q_OBJECT

public:
    enum class Key {
        none,
        settings, // F10
        playPause,
        next,
        previous,
        mute,
        like,
        history,
        reveal,
        coverMode,
    };

    // `view` is the main window's content: the keys act in its window. It
    // also owns the actions.
    explicit MainWindowActions(AppState *state, QWidget *view = nullptr);
    ~MainWindowActions() override;

    QAction *togglePlayPause() const { return m_playPause; }
    QAction *playNext() const { return m_next; }
    QAction *playPrevious() const { return m_previous; }
    QAction *toggleMute() const { return m_mute; }
    QAction *toggleFavorite() const { return m_like; }
    QAction *toggleHistory() const { return m_history; }
    QAction *revealInFileManager() const { return m_reveal; }
    QAction *toggleCoverMode() const { return m_coverMode; }
    QAction *openSettings() const { return m_openSettings; }
    QAction *toggleSettings() const { return m_toggleSettings; }
    QList<QAction *> actions() const;

    // The key monitor: installed at most once, removed when asked or when
    // this object goes.
    void installKeyMonitor();
    void removeKeyMonitor();
    bool isKeyMonitorInstalled() const { return m_monitorInstalled; }

    // The key at a position: `nativeScanCode` is an XKB key code where
    // `scanCodesAreKeyPositions`, else the key is taken from `qtKey`.
    static Key keyAt(int qtKey, quint32 nativeScanCode, bool scanCodesAreKeyPositions);
    // Whether a widget with the focus takes typed text.
    static bool isTextField(const QWidget *widget);
    // Whether the widget with the focus uses this key itself, so the window
    // gives way: a text field any key, a button, check box or menu button
    // Space, any widget a key it claims through ShortcutOverride.
    static bool focusTakesKey(QWidget *focus, const QKeyEvent *event);
    // The settings sheet while it is open: Ctrl+, closes it from there.
    void setSettingsSheet(QWidget *sheet) { m_settingsSheet = sheet; }
    // Acts on one key press that came in `window`; returns whether it is
    // swallowed.
    bool handleKeyPress(const QKeyEvent *event, const QWidget *window);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QAction *makeAction(const QString &text, const QKeySequence &shortcut, void (MainWindowActions::*slot)());
    void actPlayPause();
    void actNext();
    void actPrevious();
    void actMute();
    void actLike();
    void actHistory();
    void actReveal();
    void actCoverMode();
    void actOpenSettings();
    void actToggleSettings();

    QPointer<AppState> m_state;
    QPointer<QWidget> m_view;
    QPointer<QWidget> m_settingsSheet;
    bool m_monitorInstalled = false;
    bool m_scanCodesAreKeyPositions = false;
    QAction *m_playPause;
    QAction *m_next;
    QAction *m_previous;
    QAction *m_mute;
    QAction *m_like;
    QAction *m_history;
    QAction *m_reveal;
    QAction *m_coverMode;
    QAction *m_openSettings;
    QAction *m_toggleSettings;
};
