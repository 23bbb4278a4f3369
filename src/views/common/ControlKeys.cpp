/*
 * Decides what keys mean for buttons and lists, leaving the caller to move the row or open the
 * menu. Only pressOnReturn acts by itself, by clicking the button.
 */
#include "views/common/ControlKeys.h"

#include <QAbstractButton>
#include <QKeyEvent>

#include <algorithm>

namespace ControlKeys {

bool presses(const QKeyEvent *event)
{
    // The keypad's Enter carries KeypadModifier, so that one is masked out before the test.
    return (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) &&
           (event->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier;
}

bool pressOnReturn(QAbstractButton *button, QKeyEvent *event)
{
    if (!presses(event))
        return false;
    if (button->isEnabled())
        button->click();
    // Taken even when the button is disabled, so the key does not travel on to a parent.
    event->accept();
    return true;
}

std::optional<int> moveTarget(int key, int from, int rows, int pageRows)
{
    const bool none = from < 0;
    int target = 0;
    switch (key) {
    case Qt::Key_Up:
        target = none ? rows - 1 : from - 1;
        break;
    case Qt::Key_Down:
        target = none ? 0 : from + 1;
        break;
    case Qt::Key_PageUp:
        target = none ? 0 : from - pageRows;
        break;
    case Qt::Key_PageDown:
        target = none ? 0 : from + pageRows;
        break;
    case Qt::Key_Home:
        target = 0;
        break;
    case Qt::Key_End:
        target = rows - 1;
        break;
    default:
        return std::nullopt;
    }
    // Row 3 of 8 with pages of 10 aims at 13 and lands on 7. An empty list is sorted out first, as
    // clamp needs an upper bound no lower than 0.
    return rows > 0 ? std::clamp(target, 0, rows - 1) : -1;
}

bool opensMenu(const QKeyEvent *event)
{
    return event->key() == Qt::Key_F10 && event->modifiers() == Qt::ShiftModifier;
}

bool claimsMenuShortcut(QEvent *event)
{
    if (event->type() != QEvent::ShortcutOverride || !opensMenu(static_cast<QKeyEvent *>(event)))
        return false;
    event->accept();
    return true;
}

} // namespace ControlKeys
