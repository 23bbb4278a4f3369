#pragma once
// The status item and its menu: play or pause the current track, like it,
// mute, show the main window, quit. The texts, symbols and enabled states are
// computed from the state and its engine when the menu opens and whenever
// either announces a change.

#include <QObject>
#include <QPointer>

#include <functional>

class AppState;
class QAction;
class QMenu;
class QSystemTrayIcon;

class StatusMenuView : public QObject
{
    Q_OBJECT
public:
    // The entries' object names, top to bottom (the divider has none).
    static const QString playPauseEntry; // "Pause" / "Play"
    static const QString favoriteEntry;  // "Unlike" / "Like"
    static const QString muteEntry;      // "Unmute" / "Mute"
    static const QString showEntry;      // "Show"
    static const QString quitEntry;      // "Quit"
    // The symbol name each entry shows, as a property of its action.
    static const char *const symbolProperty;

    // `openWindow` opens a new main window, for "Show" when none is open.
    StatusMenuView(AppState &state, std::function<void()> openWindow, QObject *parent = nullptr);
    ~StatusMenuView() override;

    // The menu with its six entries in order, computed for the state now;
    // the actions act on the state. Owned by the caller (or `parent`).
    static QMenu *buildMenu(AppState &state, std::function<void()> showMainWindow, std::function<void()> quit,
                            QWidget *parent = nullptr);
    // Computes texts, symbols and enabled states again for the state now.
    static void refresh(QMenu *menu, AppState &state);

    // The menu the status item shows.
    QMenu *menu() const { return m_menu; }
    QSystemTrayIcon *trayIcon() const { return m_tray; }

    // Brings the first open main window forward, else opens a new one.
    void showMainWindow();

private:
    void refresh();

    QPointer<AppState> m_state;
    std::function<void()> m_openWindow;
    QMenu *m_menu = nullptr;
    QSystemTrayIcon *m_tray = nullptr;
};
