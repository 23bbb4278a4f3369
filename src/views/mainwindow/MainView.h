#pragma once
// The content of every main window. Outside cover mode: the split of the
// sidebar and the track list (with the window's drag strip and the history
// panel over its right edge) above the player bar. In cover mode the cover
// view takes the whole window, and the window goes full screen with it;
// leaving full screen in any other way ends cover mode.
//
// It also opens what the state asks for: the "Playback Error" alert while
// the state holds a playback error message, and the settings sheet while
// the state says it is presented. While it is on screen, the window's keys
// act (MainWindowActions). It keeps only view state: the sidebar's
// requested share of the split and the dialogs it has open.
//
// At launch, and whenever the window gets the keyboard back (a sheet or
// dialog closed, cover mode left), the keyboard is where it was; where
// nothing held it, or what held it is gone, it goes to keyboardHome(); so
// it does when what holds it is hidden. Never to the first or next Tab stop
// (a toolbar button), which would take Space.

#include <QDialog>
#include <QMessageBox>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <optional>

class AppState;
class CoverCache;
class MainSplitArea;
class MainWindowActions;
class PlayerBarView;
class QStackedLayout;
class SidebarView;
class TrackListView;

class MainView : public QWidget
{
    Q_OBJECT

public:
    // Makes the full-window cover mode view; it exists only while shown.
    using CoverModeFactory = std::function<QWidget *(AppState *state, QWidget *parent)>;
    // Makes the settings sheet; it is opened window-modal and forgotten
    // when it closes.
    using SheetFactory = std::function<QDialog *(AppState *state, QWidget *parent)>;

    static constexpr const char *playbackErrorTitle = "Playback Error";

    explicit MainView(AppState *state, QWidget *parent = nullptr);
    ~MainView() override;

    void setCoverModeFactory(CoverModeFactory factory);
    void setSettingsSheetFactory(SheetFactory factory);

    SidebarView *sidebar() const { return m_sidebar; }
    TrackListView *trackList() const { return m_trackList; }
    PlayerBarView *playerBar() const { return m_playerBar; }
    MainSplitArea *splitArea() const { return m_split; }
    QWidget *standardLayout() const { return m_standard; }
    // The cover mode view while it is shown.
    QWidget *coverModeView() const { return m_coverMode; }
    QMessageBox *playbackErrorAlert() const { return m_alert; }
    QMessageBox *storageNoticeAlert() const { return m_storageAlert; }
    // Every action of the window's keys; their key monitor runs while the
    // view is on screen.
    MainWindowActions *actions() const { return m_actions; }
    QDialog *settingsSheet() const { return m_settingsSheet; }
    // Where the keyboard goes when nothing holds it: the cover view in cover
    // mode, else the folder tree, else the playlist list while one of them
    // shows, else the link that adds a first Location while it shows, else
    // the view itself (Space plays there, Tab reaches the first control).
    QWidget *keyboardHome();

protected:
    void paintEvent(QPaintEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;
    bool event(QEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void showCoverMode(bool presented);
    // On a later turn of the event loop, so the content has changed first.
    void setWindowFullScreen(bool fullScreen);
    void showPlaybackError(const std::optional<QString> &message);
    void showStorageNotices(const QStringList &notices);
    void showSettingsSheet(bool presented);
    // Gives the keyboard back where it was while the window had it, or to
    // keyboardHome() where nothing held it, what held it is hidden, or the
    // view itself held it while a better place shows.
    void placeKeyboard();
    void giveKeyboard(QWidget *widget, Qt::FocusReason reason);

    QPointer<AppState> m_state;
    QStackedLayout *m_stack;
    QWidget *m_standard;
    SidebarView *m_sidebar;
    TrackListView *m_trackList;
    MainSplitArea *m_split;
    PlayerBarView *m_playerBar;
    MainWindowActions *m_actions;
    // The history panel's covers, kept while the window lives.
    CoverCache *m_historyCovers;
    QPointer<QWidget> m_coverMode;
    // Where the keyboard was when cover mode took it.
    QPointer<QWidget> m_keyboardBeforeCoverMode;
    // Where the keyboard was last in this window while the window had it.
    QPointer<QWidget> m_keyboardPlace;
    // Counts the keyboard's moves within this window.
    quint64 m_keyboardMoves = 0;
    CoverModeFactory m_coverModeFactory;
    SheetFactory m_settingsSheetFactory;
    QPointer<QMessageBox> m_alert;
    QPointer<QMessageBox> m_storageAlert;
    QPointer<QDialog> m_settingsSheet;
    bool m_coverModeShown = false;
};
