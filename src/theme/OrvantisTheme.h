#pragma once
// The palette every view reads at paint time. Only the application state
// writes the active theme (at start-up and when the selected theme changes).

#include "theme/AppTheme.h"

class OrvantisTheme
{
public:
    // The process-wide theme; starts as Orvantis Dark.
    static AppTheme activeTheme();
    static void setActiveTheme(AppTheme theme);

    // Fixed metrics, in logical pixels.
    static constexpr int titleBarHeight = 35;
    static constexpr int explorerToolbarHeight = 50;
    static constexpr int albumHeaderHeight = 200;
    static constexpr int playbarHeight = 80;
};
