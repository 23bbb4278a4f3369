/*
 * Makes a window opaque, hands it the theme's palette and queues a repaint; a null window is
 * ignored.
 */
#include "views/WindowChrome.h"

#include "theme/OrvantisTheme.h"

#include <QWidget>

namespace WindowChrome {

void configureWindow(QWidget *window, AppTheme theme)
{
    if (!window)
        return;
    window->setAttribute(Qt::WA_TranslucentBackground, false);
    window->setPalette(OrvantisTheme::palette(theme));
    window->update();
}

} // namespace WindowChrome
