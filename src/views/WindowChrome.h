#pragma once
// How a main window looks under a theme. The window manager draws the frame
// and the title bar; the window fills its content with the theme's main
// background, read when it paints.

#include "theme/AppTheme.h"

class QWidget;

namespace WindowChrome {

// Applies the theme's look to the window: opaque under every theme (there is
// no material behind the window to show through), the theme's palette for the
// stock widgets in it (light for "System Light", dark for the two others,
// whatever the desktop uses) and a repaint with the new colours.
void configureWindow(QWidget *window, AppTheme theme);

} // namespace WindowChrome
