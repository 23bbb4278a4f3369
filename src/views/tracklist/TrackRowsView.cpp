/*
 * Turns clicks and keys on the track rows into calls on AppState, and mirrors the state's selected
 * ids back into the view's selection model. The round trip runs through select(), the state's
 * change signal and applySelection(), which looks up the rows of the ids. The current row is kept
 * apart from the selection: keyRow() decides which row the keys act on, and m_anchor is the fixed
 * end of a Shift range. Scrolling, partial updates and painting rely on rows of one fixed height,
 * TrackRowDelegate::rowHeight.
 */
#include "views/tracklist/TrackRowsView.h"

#include "app/AppState.h"
#include "views/common/AccessibleRows.h"
#include "views/common/ControlKeys.h"
#include "views/tracklist/TrackListMenus.h"
#include "views/tracklist/TrackListModel.h"
#include "views/tracklist/TrackRowDelegate.h"

#include <QAccessible>
#include <QContextMenuEvent>
#include <QCursor>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QScopedValueRollback>
#include <QScrollBar>

#include <algorithm>

TrackRowsView::TrackRowsView(AppState *state, TrackListModel *model, QWidget *parent)
    : QListView(parent),
      m_state(state),
      m_model(model)
{
    // Shift and Ctrl select several rows, by the view's own keys.
    AccessibleRows::markMultiSelectable(this);
    // Has to come before applySelection() below, as setting a model gives the view a new selection
    // model.
    setModel(model);
    setItemDelegate(new TrackRowDelegate(this));
    setUniformItemSizes(true);
    setSpacing(0);
    setFrameShape(QFrame::NoFrame);
    // Turns off only the selecting that the view does on user input; applySelection() still
    // selects through the selection model.
    setSelectionMode(QAbstractItemView::NoSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    setMouseTracking(true);
    viewport()->setAttribute(Qt::WA_Hover);
    // The pane's surface shows through.
    setAutoFillBackground(false);
    viewport()->setAutoFillBackground(false);
    setFocusPolicy(Qt::StrongFocus);
    setAccessibleName(QStringLiteral("Tracks"));

    if (state) {
        // A change that did not start in select() drops the claim of the current row, so keyRow()
        // can follow the new selection.
        connect(state, &AppState::selectedTrackIDsChanged, this, [this](const QSet<QString> &ids) {
            if (!m_selecting)
                m_currentIsKeyRow = false;
            applySelection(ids);
        });
        // After a new list the same ids may sit on other rows, or on rows that did not exist
        // before, so they are looked up again.
        connect(model, &TrackListModel::rowsApplied, this, [this] {
            if (m_state)
                applySelection(m_state->selectedTrackIDs());
        });
        applySelection(state->selectedTrackIDs());
    }
}

QSet<QString> TrackRowsView::selectionAfterClick(const QSet<QString> &selected, const QString &id,
                                                 Qt::KeyboardModifiers modifiers)
{
    if (modifiers.testFlag(Qt::ControlModifier)) {
        QSet<QString> result = selected;
        // remove() reports whether the id was there: from {a, b}, Ctrl on b leaves {a}, and Ctrl
        // on c gives {a, b, c}.
        if (!result.remove(id))
            result.insert(id);
        return result;
    }
    return {id};
}

void TrackRowsView::applySelection(const QSet<QString> &ids)
{
    std::vector<int> rows;
    for (const QString &id : ids) {
        const std::vector<int> found = m_model->rowsOf(id);
        rows.insert(rows.end(), found.cbegin(), found.cend());
    }
    // The set has no order, and two canonically equivalent ids can lead to the same row. Both the
    // comparison and the grouping into runs below need ascending rows without repeats.
    std::sort(rows.begin(), rows.end());
    rows.erase(std::unique(rows.begin(), rows.end()), rows.end());

    std::vector<int> shown;
    const QModelIndexList selected = selectionModel()->selectedIndexes();
    shown.reserve(size_t(selected.size()));
    for (const QModelIndex &index : selected)
        shown.push_back(index.row());
    std::sort(shown.begin(), shown.end());
    if (shown == rows)
        return;

    // Neighbouring rows go in as one range: 2, 3, 4 and 7 become 2 to 4 and 7. Selecting
    // everything is then a single range.
    QItemSelection selection;
    for (size_t i = 0; i < rows.size();) {
        size_t j = i;
        while (j + 1 < rows.size() && rows[j + 1] == rows[j] + 1)
            ++j;
        selection.select(m_model->index(rows[i]), m_model->index(rows[j]));
        i = j + 1;
    }
    selectionModel()->select(selection, QItemSelectionModel::ClearAndSelect);
}

void TrackRowsView::select(const QSet<QString> &ids)
{
    if (!m_state)
        return;
    // Tells the handler of the state's signal that the change is the view's own. It holds only
    // during this call and is reset on leaving, so it covers signals delivered within the call.
    const QScopedValueRollback selecting(m_selecting, true);
    m_state->setSelectedTrackIDs(ids);
}

// Selects the rows between the anchor and `row`, whichever comes first: anchor 3 gives 3 to 6 for
// row 6 and 1 to 3 for row 1. The anchor stays put, so repeated Shift moves grow and shrink the
// same range. With Ctrl the range is added to what is selected.
void TrackRowsView::selectFromAnchor(int row, Qt::KeyboardModifiers modifiers)
{
    if (!m_state)
        return;
    if (!m_anchor.isValid()) {
        const QModelIndex from = keyRow();
        m_anchor = from.isValid() ? from : m_model->index(row);
    }
    QSet<QString> ids = modifiers.testFlag(Qt::ControlModifier) ? m_state->selectedTrackIDs() : QSet<QString>();
    const int anchor = m_anchor.row();
    // Ids are collected, not rows, so a track listed twice is also marked at its place outside the
    // range.
    for (int i = std::min(anchor, row); i <= std::max(anchor, row); ++i)
        ids.insert(m_model->trackAt(i).id());
    select(ids);
}

void TrackRowsView::setKeyRow(const QModelIndex &index)
{
    // Lets keyRow() return the row even when its track is not selected, as after Ctrl with an
    // arrow key. NoUpdate moves the current row and leaves the selection alone.
    m_currentIsKeyRow = true;
    selectionModel()->setCurrentIndex(index, QItemSelectionModel::NoUpdate);
}

void TrackRowsView::mousePressEvent(QMouseEvent *event)
{
    // Clicks neither move a current row nor scroll: they are taps on rows.
    m_focusVisibility.pointerUsed();
    m_pressed = event->button() == Qt::LeftButton ? indexAt(event->position().toPoint()) : QModelIndex();
    event->accept();
}

void TrackRowsView::mouseMoveEvent(QMouseEvent *event)
{
    // No drag selection and no auto-scroll; hover comes from hover events.
    event->accept();
}

void TrackRowsView::mouseReleaseEvent(QMouseEvent *event)
{
    const QPoint pos = event->position().toPoint();
    const QModelIndex index = indexAt(pos);
    // Press and release must meet on the same row; which part of the row was meant is decided by
    // the release point.
    const bool tap = event->button() == Qt::LeftButton && index.isValid() && index == m_pressed;
    m_pressed = QModelIndex();
    event->accept();
    if (!tap || !m_state)
        return;
    // A copy, because the calls into the state may change the list the reference would point into.
    const Track track = m_model->trackAt(index.row());
    switch (TrackRowDelegate::hitTest(visualRect(index), pos)) {
    case TrackRowDelegate::Zone::favorite:
        // The heart leaves selection, anchor and key row as they are.
        m_state->toggleFavorite(track);
        break;
    case TrackRowDelegate::Zone::row:
        if (event->modifiers().testFlag(Qt::ShiftModifier)) {
            selectFromAnchor(index.row(), event->modifiers());
        } else {
            m_anchor = index;
            select(selectionAfterClick(m_state->selectedTrackIDs(), track.id(), event->modifiers()));
        }
        // The keys go on from the row clicked last.
        setKeyRow(index);
        break;
    case TrackRowDelegate::Zone::none:
        break;
    }
}

// Qt sends this event in place of the second press, so the pressed row has to be noted here for
// the release that follows. Two quick clicks on the heart therefore toggle it twice, while on the
// rest of the row the track is played.
void TrackRowsView::mouseDoubleClickEvent(QMouseEvent *event)
{
    const QPoint pos = event->position().toPoint();
    const QModelIndex index = indexAt(pos);
    // The second click of the pair is also a tap.
    m_pressed = event->button() == Qt::LeftButton ? QPersistentModelIndex(index) : QPersistentModelIndex();
    event->accept();
    if (event->button() != Qt::LeftButton || !index.isValid() || !m_state)
        return;
    if (TrackRowDelegate::hitTest(visualRect(index), pos) == TrackRowDelegate::Zone::row)
        m_state->play(m_model->trackAt(index.row()));
}

void TrackRowsView::contextMenuEvent(QContextMenuEvent *event)
{
    // From the keyboard the menu belongs to the current row, wherever the
    // pointer is.
    if (event->reason() == QContextMenuEvent::Keyboard) {
        const QModelIndex index = keyRow();
        if (index.isValid())
            showRowMenu(index, viewport()->mapToGlobal(visualRect(index).center()));
        return;
    }
    // A point below the last row gives an invalid index, for which showRowMenu() opens nothing.
    showRowMenu(indexAt(event->pos()), event->globalPos());
}

void TrackRowsView::showRowMenu(const QModelIndex &index, const QPoint &globalPos)
{
    if (!index.isValid() || !m_state)
        return;
    const Track track = m_model->trackAt(index.row());
    // The usual desktop rule: a secondary click inside a selection of several
    // keeps it, anywhere else it selects that row alone.
    const QSet<QString> selection = TrackListMenus::selectionForMenu(m_state->selectedTrackIDs(), track.id());
    // Goes to the state directly and not through select(), so a change signal clears
    // m_currentIsKeyRow and the keys go on from the selection.
    if (selection != m_state->selectedTrackIDs())
        m_state->setSelectedTrackIDs(selection);
    const QPointer<TrackRowsView> self(this);
    QMenu *menu = TrackListMenus::trackRowMenu(
        m_state, track,
        [self] {
            if (self)
                Q_EMIT self->tagInformationRequested();
        },
        this);
    menu->setAttribute(Qt::WA_DeleteOnClose);
    // popup() returns at once, so the menu outlives this call and deletes itself on closing.
    menu->popup(globalPos);
}

// The current row counts if it was set as key row or its track is selected; otherwise the topmost
// selected row does, and with nothing selected the current row again, which may be invalid. If the
// keys left row 5 current and a change from elsewhere selects rows 8 and 12, the answer is 8.
QModelIndex TrackRowsView::keyRow() const
{
    const QModelIndex current = currentIndex();
    if (current.isValid() && m_state &&
        (m_currentIsKeyRow || m_state->selectedTrackIDs().contains(m_model->trackAt(current.row()).id())))
        return current;
    QModelIndexList selected = selectionModel()->selectedIndexes();
    if (selected.isEmpty())
        return current;
    return *std::min_element(selected.cbegin(), selected.cend(),
                             [](const QModelIndex &a, const QModelIndex &b) { return a.row() < b.row(); });
}

bool TrackRowsView::event(QEvent *event)
{
    // Shift+F10 opens the row's menu here, before the window's F10 opens
    // the settings.
    if (ControlKeys::claimsMenuShortcut(event))
        return true;
    return QListView::event(event);
}

QModelIndex TrackRowsView::ringRow() const
{
    const QModelIndex row = keyRow();
    if (row.isValid())
        return row;
    // The first row in sight: ringing it scrolls nothing.
    const QModelIndex shown = indexAt(QPoint(1, 1));
    // The fallback to row 0 is itself invalid when the list is empty.
    return shown.isValid() ? shown : m_model->index(0, 0);
}

// The current row is set here without m_currentIsKeyRow. While nothing is selected keyRow()
// returns it all the same, and a later selection from elsewhere takes over.
void TrackRowsView::focusInEvent(QFocusEvent *event)
{
    m_focusVisibility.focusIn(event->reason());
    // From the keyboard the ringed row becomes the current one, where the
    // keys go on from (a click sets its own).
    if (event->reason() != Qt::MouseFocusReason && !keyRow().isValid() && m_model->rowCount() > 0)
        selectionModel()->setCurrentIndex(ringRow(), QItemSelectionModel::NoUpdate);
    QListView::focusInEvent(event);
    viewport()->update();
    AccessibleRows::announceCurrent(this);
}

void TrackRowsView::focusOutEvent(QFocusEvent *event)
{
    QListView::focusOutEvent(event);
    viewport()->update();
}

void TrackRowsView::keyPressEvent(QKeyEvent *event)
{
    const int rows = m_model->rowCount();
    const QModelIndex from = keyRow();
    // One row less than fit, so a page step keeps a row in sight: a viewport 500 high moves by 19.
    // A very low viewport still moves by 1.
    const int pageRows = std::max(1, viewport()->height() / TrackRowDelegate::rowHeight - 1);
    const Qt::KeyboardModifiers modifiers = event->modifiers() & ~Qt::KeypadModifier;
    // No value means the key is not a movement and may be one of the commands below; a negative
    // target is a movement with nowhere to go, which is accepted and ignored.
    const std::optional<int> target =
        ControlKeys::moveTarget(event->key(), from.isValid() ? from.row() : -1, rows, pageRows);
    if (!target) {
        if (event->matches(QKeySequence::SelectAll)) {
            QSet<QString> ids;
            for (int row = 0; row < rows; ++row)
                ids.insert(m_model->trackAt(row).id());
            select(ids);
            event->accept();
        } else if (event->key() == Qt::Key_Space && modifiers == Qt::ControlModifier) {
            if (from.isValid() && m_state) {
                // The row is made key row before it is toggled, so the keys stay on it even when
                // this deselects it.
                m_anchor = from;
                setKeyRow(from);
                select(selectionAfterClick(m_state->selectedTrackIDs(), m_model->trackAt(from.row()).id(),
                                           Qt::ControlModifier));
            }
            event->accept();
        } else if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
            if (from.isValid() && m_state)
                m_state->play(m_model->trackAt(from.row()));
            event->accept();
        } else if (ControlKeys::opensMenu(event)) {
            // The event is given the keyboard as its reason, which makes contextMenuEvent() use
            // the key row and disregard the pointer's position.
            QContextMenuEvent menu(QContextMenuEvent::Keyboard, QPoint(), QCursor::pos(), event->modifiers());
            contextMenuEvent(&menu);
            event->accept();
        } else {
            // No type-ahead and no item-view keys that would select on their own.
            event->ignore();
        }
        return;
    }
    event->accept();
    if (!m_focusVisibility.shown(this)) {
        m_focusVisibility.keysUsed();
        viewport()->update();
    }
    if (*target < 0 || !m_state)
        return;
    const QModelIndex index = m_model->index(*target);
    // Must precede setKeyRow(): selectFromAnchor() would otherwise take the anchor from keyRow(),
    // by then the target. Shift+Down from row 4 so selects rows 4 and 5, not just 5.
    if (!m_anchor.isValid() && from.isValid())
        m_anchor = from;
    setKeyRow(index);
    scrollTo(index);
    // Shift extends from the anchor, a plain move selects the target alone and restarts the anchor
    // there, and Ctrl by itself moves only the key row.
    if (modifiers.testFlag(Qt::ShiftModifier)) {
        selectFromAnchor(*target, modifiers);
    } else if (!modifiers.testFlag(Qt::ControlModifier)) {
        m_anchor = index;
        select({m_model->trackAt(index.row()).id()});
    }
}

void TrackRowsView::updateGeometries()
{
    QListView::updateGeometries();
    // Room under the last row: the range reaches 25 past the rows' end.
    const int rows = contentsSize().height();
    // Replaces the range the base class has just set, so it has to follow that call. With 100 rows
    // (2500) in a viewport 500 high it ends at 2025 instead of 2000.
    verticalScrollBar()->setRange(0, std::max(0, rows + bottomPadding - viewport()->height()));
}

void TrackRowsView::dataChanged(const QModelIndex &topLeft, const QModelIndex &bottomRight, const QList<int> &roles)
{
    // A row keeps its size whatever its data, so only the changed rows on
    // screen are repainted (QListView would repaint the whole viewport).
    Q_UNUSED(roles);
    if (!topLeft.isValid() || !bottomRight.isValid())
        return;
    const QModelIndex firstShown = indexAt(QPoint(0, 0));
    const int top = std::max(topLeft.row(), firstShown.isValid() ? firstShown.row() : 0);
    // Limits the work to about one screen however many rows changed: 500 high gives 20 rows, and
    // one more for rows cut at the edges.
    const int bottom = std::min(bottomRight.row(), top + viewport()->height() / TrackRowDelegate::rowHeight + 1);
    QRect area;
    for (int row = top; row <= bottom; ++row)
        area |= visualRect(model()->index(row, 0));
    // Changed rows below the viewport have rectangles outside it, which the intersection drops.
    if (!area.isEmpty())
        viewport()->update(area.intersected(viewport()->rect()));
#if QT_CONFIG(accessibility)
    // The base class handler is not called, so assistive technology is told of the change here,
    // with the full range and not just the rows on screen.
    if (QAccessible::isActive()) {
        QAccessibleTableModelChangeEvent event(this, QAccessibleTableModelChangeEvent::DataChanged);
        event.setFirstRow(topLeft.row());
        event.setFirstColumn(topLeft.column());
        event.setLastRow(bottomRight.row());
        event.setLastColumn(bottomRight.column());
        QAccessible::updateAccessibility(&event);
    }
#endif
}

void TrackRowsView::paintEvent(QPaintEvent *event)
{
    // Worked out once per paint event, before any row is drawn, so all bands go by the same ringed
    // row.
    m_ringRow = showsKeyRow() ? ringRow() : QModelIndex();
    // QListView paints every row in the bounding rectangle of what needs
    // painting: two changed rows far apart would repaint all rows between.
    // Bands of whole rows, painted one by one, spare them (each row once).
    const QRegion region = event->region();
    if (region.rectCount() <= 1) {
        QListView::paintEvent(event);
        return;
    }
    const int height = TrackRowDelegate::rowHeight;
    const int offset = verticalOffset();
    std::vector<std::pair<int, int>> bands;
    for (const QRect &rect : region) {
        // Widens the rectangle to whole rows in content coordinates, then shifts back. With offset
        // 10, a rectangle from 20 to 39 becomes the band from 15 up to, not including, 40, which
        // is exactly one row.
        const int top = (rect.top() + offset) / height * height - offset;
        const int bottom = (rect.bottom() + 1 + offset + height - 1) / height * height - offset;
        bands.emplace_back(top, bottom);
    }
    std::sort(bands.begin(), bands.end());
    std::vector<std::pair<int, int>> merged;
    for (const auto &band : bands) {
        // Sorted bands need comparing only with the last one merged. Touching bands join too: 15
        // to 40 and 40 to 65 become 15 to 65.
        if (!merged.empty() && band.first <= merged.back().second)
            merged.back().second = std::max(merged.back().second, band.second);
        else
            merged.push_back(band);
    }
    for (const auto &[top, bottom] : merged) {
        // The base class takes the rows to draw from the event's rectangle, so each band gets an
        // event of its own.
        QPaintEvent part(QRect(0, top, viewport()->width(), bottom - top));
        QListView::paintEvent(&part);
    }
}
