#pragma once
// The application: owns the one AppState for the life of the process, its
// main windows and its status item, and starts the built-in self-test when
// the command line asks for it.
//
// Start-up, in order: prepareProcess() before the QApplication exists, then
// handOverToRunningInstance(), then start().

#include "app/AppState.h"
#include "shell/DialogPrompts.h"
#include "shell/OrvantisApplicationDelegate.h"

#include <QCoroTask>
#include <QDBusConnection>
#include <QIcon>
#include <QObject>
#include <QProcessEnvironment>
#include <QStringList>

#include <memory>
#include <optional>

class MainWindowRoot;
class SingleInstance;
class StatusMenuView;

class OrvantisApp : public QObject
{
    Q_OBJECT
public:
    struct Options
    {
        // What the state is built on; empty members mean the player's own
        // (the questions are answered with dialogs).
        AppState::Environment environment;
        // The bus on which one player per session is kept.
        QDBusConnection bus = QDBusConnection::sessionBus();
        // Whether the desktop shows status items; none means asking Qt.
        std::function<bool()> statusItemAvailable;
        // The command line; empty means the process's own.
        QStringList arguments;
    };

    // "--test" as one whole argument, anywhere (the program path included).
    static bool wantsSelfTest(const QStringList &arguments);
    // The self-test needs no window: with "--test" and neither a display nor
    // a chosen platform, the offscreen platform is used.
    static bool needsOffscreenPlatform(const QStringList &arguments, const QProcessEnvironment &environment);
    // Sets up what must precede the QApplication.
    static void prepareProcess(int argc, char **argv);
    // The drawing built into the program: every window's icon until start-up
    // is done, and after it where the icon theme has no "orvantis".
    static QIcon builtInIcon();
    // How long after start() the status item is made (ms).
    static constexpr int finishStartupDelay = 1000;

    OrvantisApp();
    explicit OrvantisApp(Options options, QObject *parent = nullptr);
    ~OrvantisApp() override;

    // When another player runs in this session, asks it to bring its window
    // forward and returns the status this process ends with. The self-test
    // always runs in its own process.
    std::optional<int> handOverToRunningInstance();

    // Builds the state, applies its theme, opens the main window, starts
    // loading the media libraries and, with "--test", starts the self-test.
    // The status item follows finishStartupDelay later.
    void start();

    AppState *appState() const { return m_state.get(); }
    OrvantisApplicationDelegate &delegate() { return m_delegate; }
    // Null until start-up is done.
    StatusMenuView *statusMenu() const { return m_statusMenu; }

    // Opens a new main window (of the group "main") and activates it.
    MainWindowRoot *openMainWindow();

    // Once the event loop has ended and the saves are written: gives up the
    // session bus's names (the instance's and the media player's), so a new
    // launch, the media keys and the desktop's now-playing display no longer
    // reach a player that is ending.
    void leaveSession();

private:
    void applyTheme(AppTheme theme);
    void onLastWindowClosed();
    bool statusItemAvailable() const;
    // The status item and the theme's window icon.
    void finishStartup();
    // The built-in drawing as the windows' icon, unless an icon was set.
    void setBuiltInWindowIcon();
    // Runs the self-test, then ends the process: status 1 when a check failed.
    static QCoro::Task<> runSelfTestThenExit();

    Options m_options;
    OrvantisApplicationDelegate m_delegate;
    DialogPrompts m_prompts;
    SingleInstance *m_singleInstance = nullptr;
    std::unique_ptr<AppState> m_state;
    StatusMenuView *m_statusMenu = nullptr;
    // Kept until the process ends: the run refers to its task.
    QCoro::Task<> m_selfTest;
};
