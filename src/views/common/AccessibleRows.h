#pragma once
// When a list or tree takes the keyboard, a screen reader is told its
// current row, not only the list's name: Qt announces the focus of the view
// itself, and moves within it; this follows the view's announcement with
// one for the row that has the keys.

class QAbstractItemView;

namespace AccessibleRows {

// Call from the view's focusInEvent, after it has its current row.
void announceCurrent(QAbstractItemView *view);

} // namespace AccessibleRows
