/*
 * Shows the folder rows and turns keys, clicks and menus into calls on the state. Expansion and
 * selection are not decided here: the state changes, the model announces it, and the handlers
 * connected in the constructor copy it into the tree through applyExpansion and
 * showSelectedFolder. The arrow keys walk the state's own lists with walkVisibleFolders instead of
 * the model's rows. Listings for rows in view are requested by fetchShownRows, which a timer runs
 * once after a burst of changes. Scrolling to a folder ends in animateScrollTo, where a new scroll
 * replaces the running one.
 */
#include "views/sidebar/FolderTreeView.h"

#include "app/AppState.h"
#include "platform/foundation/Paths.h"
#include "platform/foundation/Text.h"
#include "views/common/AccessibleRows.h"
#include "views/common/ControlKeys.h"
#include "views/sidebar/FolderRowDelegate.h"
#include "views/sidebar/FolderTreeModel.h"
#include "views/sidebar/SidebarMenus.h"

#include <QContextMenuEvent>
#include <QEasingCurve>
#include <QHeaderView>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPropertyAnimation>
#include <QScrollBar>
#include <QTimer>

#include <deque>

FolderTreeView::FolderTreeView(AppState *state, QWidget *parent)
    : QTreeView(parent),
      m_state(state),
      m_model(new FolderTreeModel(state, this)),
      m_delegate(new FolderRowDelegate(this)),
      m_fetchTimer(new QTimer(this)),
      m_scrollAnimation(new QPropertyAnimation(verticalScrollBar(), "value", this))
{
    setAccessibleName(QStringLiteral("Folders"));
    setHeaderHidden(true);
    setRootIsDecorated(false);
    setIndentation(0); // the delegate indents, so the background spans the indent
    setUniformRowHeights(true);
    // Keeps clicks and keys from selecting anything; showSelectedFolder still can, as it works on
    // the selection model directly.
    setSelectionMode(QAbstractItemView::NoSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setExpandsOnDoubleClick(false);
    setAnimated(false);
    // Also keeps the view from scrolling when showSelectedFolder changes the current index; moving
    // to a folder is left to scrollFolderIntoView.
    setAutoScroll(false);
    setDragEnabled(false);
    setAcceptDrops(false);
    setFocusPolicy(Qt::StrongFocus);
    setAttribute(Qt::WA_MacShowFocusRect, false);
    // Without tracking, move events come only while a button is held, and hovering would not be
    // noticed.
    setMouseTracking(true);
    setFrameShape(QFrame::NoFrame);
    setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setViewportMargins(leadingPadding, topPadding, 0, 0);
    viewport()->setAutoFillBackground(false);
    header()->setStretchLastSection(true);

    setItemDelegate(m_delegate);
    setModel(m_model);

    m_scrollAnimation->setEasingCurve(QEasingCurve::OutCubic);
    // Single shot with no delay, restarted by each scheduleFetch: many row changes in a row lead
    // to one fetch, once control is back in the event loop.
    m_fetchTimer->setSingleShot(true);
    m_fetchTimer->setInterval(0);
    connect(m_fetchTimer, &QTimer::timeout, this, &FolderTreeView::fetchShownRows);
    connect(verticalScrollBar(), &QScrollBar::valueChanged, this, &FolderTreeView::scheduleFetch);

    connect(m_model, &QAbstractItemModel::dataChanged, this,
            [this](const QModelIndex &topLeft, const QModelIndex &bottomRight, const QList<int> &roles) {
                // An empty role list means that anything may have changed, so it counts as both a
                // selection and an expansion change.
                if (roles.isEmpty() || roles.contains(FolderTreeModel::SelectedRole))
                    showSelectedFolder();
                if (!roles.isEmpty() && !roles.contains(FolderTreeModel::ExpandedRole))
                    return;
                for (int row = topLeft.row(); row <= bottomRight.row(); ++row)
                    applyExpansion(m_model->index(row, 0, topLeft.parent()));
                scheduleFetch();
            });
    connect(m_model, &QAbstractItemModel::rowsInserted, this, [this](const QModelIndex &parent, int first, int last) {
        // The state may have expanded the parent before it had any rows, so its expansion is
        // matched again now that some exist.
        if (parent.isValid())
            applyExpansion(parent);
        applyExpansionBelow(parent, first, last);
        showSelectedFolder();
        scheduleFetch();
    });
    connect(m_model, &QAbstractItemModel::modelReset, this, &FolderTreeView::showSelectedFolder);
    connect(m_model, &QAbstractItemModel::layoutChanged, this, &FolderTreeView::showSelectedFolder);
    // When rows go or move, others can come into view whose folders have not been listed yet.
    connect(m_model, &QAbstractItemModel::rowsRemoved, this, &FolderTreeView::scheduleFetch);
    connect(m_model, &QAbstractItemModel::rowsMoved, this, &FolderTreeView::scheduleFetch);

    // The model filled itself in its own constructor, before these connections existed, so its
    // first rows are handled by hand.
    applyExpansionBelow(QModelIndex(), 0, m_model->rowCount() - 1);
    showSelectedFolder();

    // A list off screen serves the request when it comes on screen.
    connect(state, &AppState::folderScrollRequestChanged, this, [this] {
        if (isVisible())
            scrollToRequestedFolder();
    });
}

bool FolderTreeView::isSearchMode() const
{
    // Read from the state like the lists of the key walk, so the two agree even before the model
    // has handled a changed query.
    return m_state && !Text::trimmed(m_state->searchQuery()).isEmpty();
}

// --- What the arrow keys walk ---

void FolderTreeView::walkVisibleFolders(const std::function<bool(const FolderItem &)> &visit) const
{
    if (!m_state)
        return;
    if (isSearchMode()) {
        for (const FolderItem &folder : m_state->folderSearchResults()) {
            if (m_state->shouldDisplayFolder(folder) && !visit(folder))
                return;
        }
        return;
    }
    // Depth first, a folder before its subfolders; a hidden folder hides its
    // branch. The lists are the state's own (shared, not copied), kept here
    // until the walk ends, so what `visit` saw stays valid meanwhile.
    const QSet<QString> &expanded = m_state->expandedFolderIDs();
    std::vector<QList<FolderItem>> lists{m_state->rootFolders()};
    // Each entry holds the number of a list in `lists` and the next position in it. With roots A
    // and B, where A is expanded and contains A1, the walk visits A, A1, B.
    std::vector<std::pair<size_t, qsizetype>> stack{{0, 0}};
    while (!stack.empty()) {
        auto &[list, position] = stack.back();
        if (position >= lists[list].size()) {
            stack.pop_back();
            continue;
        }
        // `position` refers into the stack, which emplace_back below may reallocate, so it is
        // advanced here and not used after that. at() reads without detaching the shared list, and
        // `folder` stays valid when `lists` grows, because moving a QList leaves its elements in
        // place.
        const FolderItem &folder = lists[list].at(position++);
        if (!m_state->shouldDisplayFolder(folder))
            continue;
        if (!visit(folder))
            return;
        if (expanded.contains(folder.id())) {
            lists.push_back(m_state->children(folder));
            stack.emplace_back(lists.size() - 1, 0);
        }
    }
}

QList<FolderItem> FolderTreeView::visibleFolders() const
{
    QList<FolderItem> result;
    walkVisibleFolders([&](const FolderItem &folder) {
        result.append(folder);
        return true;
    });
    return result;
}

void FolderTreeView::moveFolderSelection(int offset)
{
    if (!m_state)
        return;
    // One walk up to the selected row and the rows after it that the offset
    // reaches; the list of all rows is never built (thousands of rows on
    // every key otherwise).
    const auto &selected = m_state->selectedFolder();
    // The visitor below stops as early as the offset allows, so `last` is the true last row only
    // when the walk ran to its end. It is used just in that case: moving up with no selected row
    // on show.
    const FolderItem *first = nullptr;
    const FolderItem *last = nullptr;
    const FolderItem *current = nullptr;
    std::deque<const FolderItem *> behind; // up to -offset rows before the selected one
    std::vector<const FolderItem *> ahead; // up to offset rows after it
    walkVisibleFolders([&](const FolderItem &folder) {
        if (!first)
            first = &folder;
        last = &folder;
        if (current) {
            // With offset 1 the first row after the selected one is stored and ends the walk,
            // since 1 < 1 is false. Near the end of the list fewer rows are found and the last of
            // them is taken.
            ahead.push_back(&folder);
            return qsizetype(ahead.size()) < offset;
        }
        if (selected && folder.id() == selected->id()) {
            current = &folder;
            // Moving up needs nothing past the selected row, as `behind` already holds the rows
            // before it.
            return offset > 0;
        }
        if (!selected && offset >= 0)
            return false; // the first row is the answer
        // Keeps just the nearest rows, so the front is the one -offset rows up, or the first row
        // if there are fewer. With offset -1 that is the previous row; with offset 1 the limit is
        // -1 and each row is dropped again at once.
        behind.push_back(&folder);
        if (qsizetype(behind.size()) > -offset)
            behind.pop_front();
        return true;
    });
    if (!first)
        return;
    // Without a selected row on show, down goes to the first row and up to the last. On the first
    // row going up, or the last going down, the target remains the selected folder itself.
    const FolderItem *target = current;
    if (!current)
        target = offset < 0 ? last : first;
    else if (offset > 0 && !ahead.empty())
        target = ahead.back();
    else if (offset < 0 && !behind.empty())
        target = behind.front();
    // Copied: opening the folder changes the lists the walk went through.
    const FolderItem folder = *target;
    m_state->openFolder(folder);
    scrollFolderIntoView(folder.id());
}

// An expanded folder is collapsed and stays selected; otherwise the selection goes to the parent
// folder. If the parent has no visible row, as above a root that lies in no other listed folder,
// nothing happens.
void FolderTreeView::navigateFolderLeft()
{
    if (isSearchMode() || !m_state->selectedFolder())
        return;
    // Copied, because it is still needed after the toggle, which changes the state.
    const FolderItem selected = *m_state->selectedFolder();
    if (m_state->expandedFolderIDs().contains(selected.id())) {
        m_state->toggleFolderExpanded(selected);
        scrollFolderIntoView(selected);
        return;
    }
    // The match relies on folder ids being standardized paths: for a folder at /a/b the walk looks
    // for the id /a.
    const QString parentID = Paths::standardize(Paths::deletingLastPathComponent(Paths::path(selected.url())));
    std::optional<FolderItem> parent;
    walkVisibleFolders([&](const FolderItem &folder) {
        if (folder.id() == parentID)
            parent = folder;
        return !parent;
    });
    if (parent) {
        m_state->openFolder(*parent);
        scrollFolderIntoView(*parent);
    }
}

// Takes two steps: the first press expands the folder and asks for its listing, the next opens its
// first displayed subfolder. While there is none to display, that second press does nothing.
void FolderTreeView::navigateFolderRight()
{
    if (isSearchMode() || !m_state->selectedFolder())
        return;
    const FolderItem selected = *m_state->selectedFolder();
    if (!m_state->expandedFolderIDs().contains(selected.id())) {
        m_state->toggleFolderExpanded(selected);
        m_state->ensureFolderChildrenLoaded(selected);
        scrollFolderIntoView(selected);
        return;
    }
    for (const FolderItem &child : m_state->children(selected)) {
        if (m_state->shouldDisplayFolder(child)) {
            m_state->openFolder(child);
            scrollFolderIntoView(child);
            return;
        }
    }
}

void FolderTreeView::keyPressEvent(QKeyEvent *event)
{
    switch (event->key()) {
    case Qt::Key_Up:
        moveFolderSelection(-1);
        break;
    case Qt::Key_Down:
        moveFolderSelection(+1);
        break;
    case Qt::Key_Left:
        navigateFolderLeft();
        break;
    case Qt::Key_Right:
        navigateFolderRight();
        break;
    case Qt::Key_PageUp:
        verticalScrollBar()->triggerAction(QAbstractSlider::SliderPageStepSub);
        break;
    case Qt::Key_PageDown:
        verticalScrollBar()->triggerAction(QAbstractSlider::SliderPageStepAdd);
        break;
    case Qt::Key_Home:
        verticalScrollBar()->triggerAction(QAbstractSlider::SliderToMinimum);
        break;
    case Qt::Key_End:
        verticalScrollBar()->triggerAction(QAbstractSlider::SliderToMaximum);
        break;
    default:
        if (ControlKeys::opensMenu(event)) {
            const QModelIndex index = ringRow();
            showMenu(index, viewport()->mapToGlobal(rowRect(index).center()));
            event->accept();
            return;
        }
        // The tree's own keys (expanding branches, moving an item cursor)
        // would change what only the state decides.
        event->ignore();
        return;
    }
    event->accept();
    // Using a key brings back a focus ring that the pointer had hidden, which needs a repaint; if
    // it shows already, none is asked for.
    if (!m_focusVisibility.shown(this)) {
        m_focusVisibility.keysUsed();
        viewport()->update();
    }
}

bool FolderTreeView::event(QEvent *event)
{
    if (ControlKeys::claimsMenuShortcut(event))
        return true;
    return QTreeView::event(event);
}

void FolderTreeView::focusInEvent(QFocusEvent *event)
{
    m_focusVisibility.focusIn(event->reason());
    QTreeView::focusInEvent(event);
    viewport()->update();
    AccessibleRows::announceCurrent(this);
}

void FolderTreeView::focusOutEvent(QFocusEvent *event)
{
    QTreeView::focusOutEvent(event);
    viewport()->update();
}

// The row that carries the focus ring and the keyboard menu: the topmost row of the selected
// folder, or the first row if nothing is selected or its rows lie in a collapsed branch. The index
// is invalid when the list is empty, and showMenu then does nothing.
QModelIndex FolderTreeView::ringRow() const
{
    if (m_state && m_state->selectedFolder()) {
        const QModelIndex selected = shownIndexOf(m_state->selectedFolder()->id());
        if (selected.isValid())
            return selected;
    }
    return m_model->index(0, 0);
}

void FolderTreeView::keyboardSearch(const QString &)
{
    // No type-ahead: a letter is not a way to select a folder here.
}

// --- Clicks ---

void FolderTreeView::clickRow(const QModelIndex &index)
{
    if (!m_state || !index.isValid())
        return;
    // All that is needed from the row is read before the state changes, since toggling or opening
    // can alter the rows and leave `index` outdated.
    const FolderItem folder = m_model->folder(index);
    const bool allowsExpansion = m_model->allowsExpansion(index);
    const QString id = folder.id();
    bool anyShown = false;
    for (const FolderItem &child : m_state->children(folder)) {
        if (m_state->shouldDisplayFolder(child)) {
            anyShown = true;
            break;
        }
    }
    // A folder never listed may have subfolders.
    const bool hasChildren = allowsExpansion && (!m_state->loadedFolderIDs().contains(id) || anyShown);
    // A listed folder with no subfolder to show is not expanded by a click, but one that is
    // expanded already can still be collapsed.
    if (hasChildren || (allowsExpansion && m_state->expandedFolderIDs().contains(id)))
        m_state->toggleFolderExpanded(folder);
    m_state->openFolder(folder);
    // Asked again after the toggle, so a click that collapsed the folder requests no listing.
    if (allowsExpansion && m_state->expandedFolderIDs().contains(id))
        m_state->ensureFolderChildrenLoaded(folder);
}

void FolderTreeView::clickStateIcon(const QModelIndex &index)
{
    if (m_state && index.isValid())
        m_state->toggleFolderMarked(m_model->folder(index));
}

void FolderTreeView::clickRefresh(const QModelIndex &index)
{
    if (m_state && index.isValid())
        m_state->refreshFolder(m_model->folder(index));
}

// Copies the state's selected folder into the selection model. All its rows are selected, as a
// folder can have more than one; the first one found becomes the current index.
void FolderTreeView::showSelectedFolder()
{
    if (!m_state)
        return;
    QItemSelection selection;
    QModelIndex first;
    if (const auto &folder = m_state->selectedFolder()) {
        for (const QModelIndex &index : m_model->indexesOf(folder->id())) {
            selection.select(index, index);
            if (!first.isValid())
                first = index;
        }
    }
    QItemSelectionModel *model = selectionModel();
    // Compared as sets, because the order of the rows carries no meaning. An equal selection is
    // not set again, which spares the selection signals and repaints.
    const QModelIndexList wanted = selection.indexes();
    const QModelIndexList shown = model->selectedIndexes();
    if (QSet<QModelIndex>(wanted.cbegin(), wanted.cend()) != QSet<QModelIndex>(shown.cbegin(), shown.cend()))
        model->select(selection, QItemSelectionModel::ClearAndSelect);
    // NoUpdate moves the current index without touching the selection set just before.
    if (first.isValid() && model->currentIndex() != first)
        model->setCurrentIndex(first, QItemSelectionModel::NoUpdate);
}

// Widens the cell to the full viewport, so that hit tests, repaints and drawRow agree on the row's
// area. A row without a place in the layout, such as one in a collapsed branch, gives an empty
// rectangle.
QRect FolderTreeView::rowRect(const QModelIndex &index) const
{
    const QRect cell = visualRect(index);
    if (!cell.isValid())
        return QRect();
    return QRect(0, cell.top(), viewport()->width(), cell.height());
}

void FolderTreeView::mousePressEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton) {
        event->accept();
        return;
    }
    // A click anywhere in the list, empty space included, gives it the keys.
    setFocus(Qt::MouseFocusReason);
    if (m_focusVisibility.shown(this)) {
        m_focusVisibility.pointerUsed();
        viewport()->update();
    }
    const QPoint pos = event->position().toPoint();
    // Row and zone are only remembered here; the action waits for a release on the same row and in
    // the same zone.
    m_pressed = indexAt(pos);
    m_pressedZone = m_pressed.isValid()
                        ? int(FolderRowDelegate::hitTest(rowRect(m_pressed),
                                                         m_pressed.data(FolderTreeModel::DepthRole).toInt(), pos))
                        : 0;
    event->accept();
}

void FolderTreeView::mouseDoubleClickEvent(QMouseEvent *event)
{
    // No double-click action: the second click is one more click.
    mousePressEvent(event);
}

void FolderTreeView::mouseReleaseEvent(QMouseEvent *event)
{
    event->accept();
    if (event->button() != Qt::LeftButton || !m_pressed.isValid())
        return;
    const QPoint pos = event->position().toPoint();
    const QModelIndex index = indexAt(pos);
    const QPersistentModelIndex pressed = m_pressed;
    // Cleared before anything else is decided, so one press leads to at most one action.
    m_pressed = QPersistentModelIndex();
    if (index != pressed)
        return;
    // Worked out anew from the release point: pressing the state icon and letting go over the name
    // does nothing.
    const auto zone = FolderRowDelegate::hitTest(rowRect(index), index.data(FolderTreeModel::DepthRole).toInt(), pos);
    if (int(zone) != m_pressedZone)
        return;
    switch (zone) {
    case FolderRowDelegate::Zone::stateIcon:
        clickStateIcon(index);
        break;
    case FolderRowDelegate::Zone::refreshButton:
        clickRefresh(index);
        break;
    case FolderRowDelegate::Zone::row:
        clickRow(index);
        break;
    case FolderRowDelegate::Zone::none:
        break;
    }
}

void FolderTreeView::mouseMoveEvent(QMouseEvent *event)
{
    // Over empty space indexAt gives an invalid index, which ends the hover.
    setHovered(indexAt(event->position().toPoint()));
    event->accept();
}

bool FolderTreeView::viewportEvent(QEvent *event)
{
    // No move event follows once the pointer has left the viewport, so the last hovered row would
    // stay lit.
    if (event->type() == QEvent::Leave)
        setHovered(QModelIndex());
    return QTreeView::viewportEvent(event);
}

void FolderTreeView::setHovered(const QModelIndex &index)
{
    if (index == m_hovered)
        return;
    // Taken before m_hovered changes, so that the row being left is repainted as well as the new
    // one, and no others.
    const QRect old = m_hovered.isValid() ? rowRect(m_hovered) : QRect();
    m_hovered = index;
    if (old.isValid())
        viewport()->update(old);
    if (index.isValid())
        viewport()->update(rowRect(index));
}

void FolderTreeView::contextMenuEvent(QContextMenuEvent *event)
{
    // From the keyboard the menu belongs to the ringed row.
    if (event->reason() == QContextMenuEvent::Keyboard) {
        const QModelIndex index = ringRow();
        showMenu(index, viewport()->mapToGlobal(rowRect(index).center()));
        return;
    }
    showMenu(indexAt(event->pos()), event->globalPos());
}

void FolderTreeView::showMenu(const QModelIndex &index, const QPoint &globalPos)
{
    // Empty space below the rows gives an invalid index and opens no menu.
    if (index.isValid())
        SidebarMenus::popup(contextMenu(index), globalPos);
}

QMenu *FolderTreeView::contextMenu(const QModelIndex &index)
{
    return SidebarMenus::folderMenu(m_state, m_model->folder(index), this);
}

// --- Drawing ---

void FolderTreeView::paintEvent(QPaintEvent *event)
{
    // Worked out once per paint, so that drawRow only compares indexes and does not look up the
    // selected folder for each row.
    m_ringRow = showsFocusRing() ? ringRow() : QModelIndex();
    QTreeView::paintEvent(event);
}

void FolderTreeView::drawRow(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    // The delegate draws the whole row; the tree's own branches, indent and
    // style backgrounds stay out of it.
    QStyleOptionViewItem row = option;
    row.rect = QRect(0, option.rect.top(), viewport()->width(), option.rect.height());
    row.state.setFlag(QStyle::State_MouseOver, index == m_hovered);
    m_delegate->paint(painter, row, index);
    if (index == m_ringRow)
        FocusRing::paint(painter, row.rect, 0);
}

// --- Expansion from the state ---

void FolderTreeView::applyExpansion(const QModelIndex &index)
{
    // Compared first, so that the tree is told to expand or collapse only on a real difference.
    const bool wanted = index.data(FolderTreeModel::ExpandedRole).toBool();
    if (isExpanded(index) != wanted)
        setExpanded(index, wanted);
}

void FolderTreeView::applyExpansionBelow(const QModelIndex &parent, int first, int last)
{
    // Visits the given rows and everything below them, collapsed branches included, so that inner
    // rows are already right when a branch opens. The order does not matter, which lets a plain
    // list serve in place of recursion. An empty model passes `last` as -1 and the loop adds
    // nothing.
    QModelIndexList pending;
    for (int row = first; row <= last; ++row)
        pending.append(m_model->index(row, 0, parent));
    while (!pending.isEmpty()) {
        const QModelIndex index = pending.takeLast();
        applyExpansion(index);
        const int count = m_model->rowCount(index);
        for (int row = 0; row < count; ++row)
            pending.append(m_model->index(row, 0, index));
    }
}

// --- Rows coming into view ---

void FolderTreeView::scheduleFetch()
{
    m_fetchTimer->start();
}

void FolderTreeView::fetchShownRows()
{
    // Nothing is requested for a hidden list; showEvent schedules the fetch again.
    if (!isVisible())
        return;
    // Row changes are laid out later by default, and indexAt and visualRect need the final
    // positions.
    executeDelayedItemsLayout();
    const int bottom = viewport()->height();
    // Goes from the row at the top edge down through the rows the tree shows, until one starts
    // below the viewport, so folders further down are not listed before they are scrolled to.
    for (QModelIndex index = indexAt(QPoint(1, 0)); index.isValid(); index = indexBelow(index)) {
        if (visualRect(index).top() > bottom)
            break;
        if (m_model->canFetchMore(index))
            m_model->fetchMore(index);
    }
}

void FolderTreeView::showEvent(QShowEvent *event)
{
    QTreeView::showEvent(event);
    // The request present when the list comes on screen is served now.
    scrollToRequestedFolder();
    scheduleFetch();
}

void FolderTreeView::resizeEvent(QResizeEvent *event)
{
    QTreeView::resizeEvent(event);
    scheduleFetch();
}

// --- Scrolling ---

QModelIndex FolderTreeView::shownIndexOf(const QString &folderID) const
{
    // Picks the topmost of the folder's rows that has a place in the layout. Tops are relative to
    // the viewport and negative above it: of rows at 48 and -24, the one at -24 is taken.
    QModelIndex best;
    int bestTop = 0;
    for (const QModelIndex &index : m_model->indexesOf(folderID)) {
        const QRect rect = visualRect(index);
        if (rect.isValid() && (!best.isValid() || rect.top() < bestTop)) {
            best = index;
            bestTop = rect.top();
        }
    }
    return best;
}

void FolderTreeView::scrollFolderIntoView(const QString &folderID, int durationMs)
{
    // Rows that were just inserted or expanded have no position until the pending layout has run.
    executeDelayedItemsLayout();
    const QModelIndex index = shownIndexOf(folderID);
    if (!index.isValid())
        return;
    const QRect rect = visualRect(index);
    QScrollBar *bar = verticalScrollBar();
    // Brings the middle of the row to the middle of the viewport. The row's position is relative
    // to the viewport, so the scroll value is added: at value 100, with the row centred at 300 in
    // a viewport 200 high, the target is 100 + 300 - 100 = 300. Rows near either end cannot be
    // centred, hence the clamp.
    const int target = bar->value() + rect.center().y() - viewport()->height() / 2;
    animateScrollTo(std::clamp(target, bar->minimum(), bar->maximum()), durationMs);
}

void FolderTreeView::animateScrollTo(int value, int durationMs)
{
    // Stopped even when the bar is already at the target, as a running animation would carry it
    // away again.
    m_scrollAnimation->stop();
    if (value == verticalScrollBar()->value())
        return;
    m_scrollAnimation->setDuration(durationMs);
    // Starts from where the bar is now, so replacing an animation halfway causes no jump.
    m_scrollAnimation->setStartValue(verticalScrollBar()->value());
    m_scrollAnimation->setEndValue(value);
    m_scrollAnimation->start();
}

void FolderTreeView::scrollToRequestedFolder()
{
    if (!m_state || !m_state->folderScrollRequest())
        return;
    // Copied for the delayed call, by which time the state may hold another request. With `this`
    // as its context the timer drops the call if the view is gone by then.
    const QString folderID = m_state->folderScrollRequest()->folderID();
    // Each request scrolls once, after the tree has shown the levels opened
    // on the way; requests are never cancelled.
    QTimer::singleShot(40, this, [this, folderID] { scrollFolderIntoView(folderID, 180); });
}
