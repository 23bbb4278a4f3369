#pragma once
// Keeps the player alive without windows where the desktop shows its status
// item, and answers reopen requests (a second launch, the media player's
// Raise) by bringing a main window forward.

#include <functional>

class MainWindowRoot;

class OrvantisApplicationDelegate
{
public:
    // Opens a new main window. Set, and replaced, by each main window whose
    // content comes on screen; never cleared.
    std::function<void()> openMainWindow;
    // Whether the desktop shows the status item now; without it a player
    // with no window could not be reached any more.
    std::function<bool()> hasStatusItem;

    // False while the status item is shown: closing the last main window
    // leaves playback, the media keys and the status menu running.
    bool applicationShouldTerminateAfterLastWindowClosed() const;

    // Brings the first main window forward, else opens one through
    // openMainWindow (when set). Always true; whether windows are visible
    // does not matter.
    bool applicationShouldHandleReopen(bool hasVisibleWindows);

    // Steps shared with the status menu's "Show": the first main window that
    // is open, in opening order, is restored when minimised, raised and
    // activated. Returns it, or none when no main window is open.
    static MainWindowRoot *bringMainWindowForward();
    // The main window that would be brought forward, left as it is.
    static MainWindowRoot *frontMainWindow();
};
