#pragma once
// Assistive technology acts on a button the way a click does.
//
// Qt's own button interface answers a screen reader's "Toggle" by flipping
// the checked state alone: the tick changes while nothing the button stands
// for does (the page, the setting, the theme). A button given this interface
// offers one action, "Toggle" when it is checkable and "Press" otherwise, and
// runs it as a click, so the same code path acts and the owner shows the
// state it ends in. Its name is its accessible name, else its text.

class QAbstractButton;

namespace AccessibleClick {

// Call in the button's constructor or right after making it.
void install(QAbstractButton *button);

} // namespace AccessibleClick
