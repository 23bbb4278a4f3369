#pragma once
// The scrolling column of track rows. Rows are 25 high and painted by
// TrackRowDelegate; only the visible ones are ever painted.
//
// The selection belongs to the application state: a click sends the new set
// of ids to the state (Ctrl toggles the row, Shift selects the rows from the
// anchor, the row last clicked or moved to, a plain click selects it alone),
// and the view's selection model follows the state's set, applied only when
// it differs. A double click plays the row's track; the heart
// in the leading gutter toggles the favourite; a secondary click opens the
// row's menu (selecting the row alone unless it is part of a selection of
// several).
//
// Keys: the list takes the focus on a click and in the Tab order. Up, Down,
// Home, End and the page keys move a current row and select it alone; with
// Shift they select from the anchor to it, with Ctrl they move only the
// current row; Ctrl+Space adds or takes away the current row, Ctrl+A selects
// every row. Return plays the current row as a double click does; the Menu
// key or Shift+F10 opens its menu. When the list takes the keys, a screen
// reader is told its current row.

#include "views/common/FocusRing.h"

#include <QListView>
#include <QPointer>
#include <QSet>
#include <QString>

class AppState;
class TrackListModel;

class TrackRowsView : public QListView
{
    Q_OBJECT

public:
    // Empty space under the last row.
    static constexpr int bottomPadding = 25;

    TrackRowsView(AppState *state, TrackListModel *model, QWidget *parent = nullptr);

    // The selection after a click on the row with `id`, without Shift: with
    // Ctrl the row is added or taken away, otherwise it is the only one.
    static QSet<QString> selectionAfterClick(const QSet<QString> &selected, const QString &id,
                                             Qt::KeyboardModifiers modifiers);

    // Makes the selection model show exactly these ids' rows (no change
    // when it already does).
    void applySelection(const QSet<QString> &ids);

    // The row the keys act on: the one last clicked or moved to, else the
    // first selected one (after the selection changed elsewhere); invalid
    // when neither is listed.
    QModelIndex keyRow() const;
    // The row ringed while the list shows its focus: the key row, else the
    // first row (where Down starts).
    QModelIndex ringRow() const;
    // Whether the ring shows: while the list has the focus and the keys
    // brought it or were used on it since.
    bool showsKeyRow() const { return m_focusVisibility.shown(this); }
    // The ring is on this row now.
    bool isRinged(const QModelIndex &index) const { return showsKeyRow() && index == m_ringRow; }
    // Opens the row's menu at `globalPos` (selecting as a secondary click does).
    void showRowMenu(const QModelIndex &index, const QPoint &globalPos);

Q_SIGNALS:
    // A row's "Tag Information…" ran (the selection is the menu's).
    void tagInformationRequested();

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void contextMenuEvent(QContextMenuEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void focusInEvent(QFocusEvent *event) override;
    void focusOutEvent(QFocusEvent *event) override;
    bool event(QEvent *event) override;
    void updateGeometries() override;
    void paintEvent(QPaintEvent *event) override;
    void dataChanged(const QModelIndex &topLeft, const QModelIndex &bottomRight,
                     const QList<int> &roles = QList<int>()) override;

private:
    // Sends the user's selection to the state.
    void select(const QSet<QString> &ids);
    // Shift: the rows from the anchor to `row`; with Ctrl added to the
    // selection, else in its place.
    void selectFromAnchor(int row, Qt::KeyboardModifiers modifiers);
    void setKeyRow(const QModelIndex &index);

    QPointer<AppState> m_state;
    TrackListModel *m_model;
    QPersistentModelIndex m_pressed;
    // Where Shift selects from.
    QPersistentModelIndex m_anchor;
    // The current row is the key row, selected or not (Ctrl moved it, or
    // Ctrl+click took it away), until the selection changes elsewhere.
    bool m_currentIsKeyRow = false;
    bool m_selecting = false;
    FocusRing::Visibility m_focusVisibility;
    // The ring row, found once per paint.
    QPersistentModelIndex m_ringRow;
};
