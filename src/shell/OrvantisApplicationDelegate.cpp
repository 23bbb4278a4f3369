#include "shell/OrvantisApplicationDelegate.h"

#include "shell/MainWindowRoot.h"

bool OrvantisApplicationDelegate::applicationShouldTerminateAfterLastWindowClosed() const
{
    return !(hasStatusItem && hasStatusItem());
}

bool OrvantisApplicationDelegate::applicationShouldHandleReopen(bool hasVisibleWindows)
{
    Q_UNUSED(hasVisibleWindows);
    if (bringMainWindowForward())
        return true;
    if (openMainWindow)
        openMainWindow();
    return true;
}

MainWindowRoot *OrvantisApplicationDelegate::frontMainWindow()
{
    // Dialogs and menus never become the main window: only main windows are
    // looked at. A closed one is gone (it deletes itself).
    for (MainWindowRoot *window : MainWindowRoot::windows()) {
        if (window->isVisible())
            return window;
    }
    return nullptr;
}

MainWindowRoot *OrvantisApplicationDelegate::bringMainWindowForward()
{
    MainWindowRoot *window = frontMainWindow();
    if (!window)
        return nullptr;
    if (window->isMinimized())
        window->setWindowState(window->windowState() & ~Qt::WindowMinimized);
    window->show();
    window->raise();
    window->activateWindow();
    return window;
}
