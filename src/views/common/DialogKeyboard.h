#pragma once
// The keyboard after one of the player's dialogs or sheets closes, accepted
// or cancelled: the window it was opened over (else the front main window)
// is the active one again, for the window system and for the widgets both.
// A window manager gives the keyboard back on its own, but not always so
// that the widgets hear of it: a menu or completion list of the closing
// dialog still open at that moment swallows the activation, and the window
// stays inactive (no focus ring, nothing for a screen reader on Tab).
// Without a window manager nobody gives it back at all. So the closing
// dialog's own popups close with it, and on the next turn the window behind
// it is activated where it is not. Only a window of the player that had the
// keyboard as it closed counts: another application's window keeps it, and
// so does another dialog of the player that took it meanwhile.

class QWidget;

namespace DialogKeyboard {

// Watches every window of the application from now on; once is enough.
void install();

// The window a closed one was opened over: the window of its parent, else
// the main window (the first visible top-level window that is no dialog).
QWidget *ownerOf(const QWidget *closed);

} // namespace DialogKeyboard
