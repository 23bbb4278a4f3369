#include "theme/OrvantisTheme.h"

namespace {
// Main thread only, like everything that draws.
AppTheme g_activeTheme = AppTheme::orvantisDark;
} // namespace

AppTheme OrvantisTheme::activeTheme()
{
    return g_activeTheme;
}

void OrvantisTheme::setActiveTheme(AppTheme theme)
{
    g_activeTheme = theme;
}
