#pragma once
// When a list or tree takes the keyboard, a screen reader is told its
// current row, not only the list's name: Qt announces the focus of the view
// itself, and moves within it; this follows the view's announcement with
// one for the row that has the keys.

class QAbstractItemView;

namespace AccessibleRows {

// Call from the view's focusInEvent, after it has its current row.
void announceCurrent(QAbstractItemView *view);

// For a view that selects several rows by its own keys and clicks (its
// selection mode says none): a screen reader is told the list is
// multi-selectable. Call from the view's constructor, before anything
// asks for its accessible interface.
void markMultiSelectable(QAbstractItemView *view);

} // namespace AccessibleRows
