/*
 * Hands a left press to the window system as a move of the enclosing window, and swallows every
 * other button's press.
 */
#include "views/WindowDragArea.h"

#include <QMouseEvent>
#include <QWindow>

WindowDragArea::WindowDragArea(QWidget *parent) : QWidget(parent)
{
    setAttribute(Qt::WA_NoSystemBackground);
    setAccessibleName(QStringLiteral("Window drag area"));
}

void WindowDragArea::mousePressEvent(QMouseEvent *event)
{
    event->accept();
    if (event->button() != Qt::LeftButton)
        return;
    // Null until the top-level window has a native one; nothing moves then.
    if (QWindow *handle = window()->windowHandle())
        handle->startSystemMove();
}
