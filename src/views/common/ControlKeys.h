#pragma once
// The keys of the window's lists and buttons, one rule for each.

#include <optional>

class QAbstractButton;
class QEvent;
class QKeyEvent;

namespace ControlKeys {

// Return or Enter with no modifier: a focused button presses (as Space does).
bool presses(const QKeyEvent *event);
// In a button's keyPressEvent(): presses it (when enabled) on such a key and
// takes the key; false for any other key.
bool pressOnReturn(QAbstractButton *button, QKeyEvent *event);

// The row that Up, Down, Home, End, Page Up or Page Down moves to from row
// `from` (-1: none; then Up goes to the last row, the others to the first)
// in a list of `rows` rows showing `pageRows` at a time, held within the
// list (-1 when it is empty); nothing for any other key.
std::optional<int> moveTarget(int key, int from, int rows, int pageRows);

// Shift+F10 opens the focused list's context menu, as the Menu key does
// (which reaches the list as a keyboard context menu event).
// In the list's event(): claims Shift+F10 as a shortcut override, so the
// window's F10 (the settings) leaves it to the list.
bool claimsMenuShortcut(QEvent *event);
// In the list's keyPressEvent(): the key is Shift+F10.
bool opensMenu(const QKeyEvent *event);

} // namespace ControlKeys
