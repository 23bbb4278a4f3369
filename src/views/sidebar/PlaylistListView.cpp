/*
 * Lists the playlists and handles clicks and keys itself instead of leaving them to QListView. The
 * selection model's current index is the row the keys act from; it moves without selecting
 * anything. A left click or Enter ends in openRow, which hands the playlist to AppState, while a
 * rename is only signalled to whoever listens.
 */
#include "views/sidebar/PlaylistListView.h"

#include "app/AppState.h"
#include "services/playlists/PlaylistManager.h"
#include "views/common/AccessibleRows.h"
#include "views/common/ControlKeys.h"
#include "views/sidebar/PlaylistRowDelegate.h"
#include "views/sidebar/PlaylistsModel.h"
#include "views/sidebar/SidebarMenus.h"

#include <QContextMenuEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>

PlaylistListView::PlaylistListView(AppState *state, QWidget *parent)
    : QListView(parent),
      m_state(state),
      m_model(new PlaylistsModel(state, this))
{
    setAccessibleName(QStringLiteral("Playlists"));
    setModel(m_model);
    setItemDelegate(new PlaylistRowDelegate(this));
    // The view takes one row's size for all of them, so the delegate must keep every row equally
    // high.
    setUniformItemSizes(true);
    setSelectionMode(QAbstractItemView::NoSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setFocusPolicy(Qt::StrongFocus);
    setMouseTracking(true);
    // Item views follow the row under the pointer through the viewport's hover events.
    viewport()->setAttribute(Qt::WA_Hover);
    setFrameShape(QFrame::NoFrame);
    setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The margin lies outside the viewport, so it stays in place while the rows scroll.
    setViewportMargins(0, topPadding, 0, 0);
    viewport()->setAutoFillBackground(false);
}

void PlaylistListView::openRow(const QModelIndex &index)
{
    if (m_state && index.isValid())
        m_state->openPlaylist(m_model->playlist(index));
}

void PlaylistListView::deletePlaylist(const Playlist &playlist)
{
    if (!m_state)
        return;
    // The id is read again after the deletion, so the reference must outlive it; the menu passes
    // its own copy. Another open playlist stays open.
    m_state->playlistManager()->deletePlaylist(playlist);
    if (m_state->openPlaylist() && m_state->openPlaylist()->id() == playlist.id())
        m_state->setOpenPlaylist(std::nullopt);
}

// The index must be valid, which showMenu checks. The actions capture a copy of the playlist, so
// they still mean the same one if rows shift while the menu is open.
QMenu *PlaylistListView::contextMenu(const QModelIndex &index)
{
    const Playlist playlist = m_model->playlist(index);
    return SidebarMenus::playlistMenu(
        playlist, [this, playlist] { Q_EMIT renameRequested(playlist); },
        [this, playlist] { deletePlaylist(playlist); }, this);
}

void PlaylistListView::mousePressEvent(QMouseEvent *event)
{
    event->accept();
    setFocus(Qt::MouseFocusReason);
    // Needed besides the focus reason, because setFocus sends no focusInEvent when the list
    // already has focus.
    m_focusVisibility.pointerUsed();
    // A persistent index follows its row if the model changes before the release, and turns
    // invalid if the row is removed.
    m_pressed = event->button() == Qt::LeftButton ? QPersistentModelIndex(indexAt(event->position().toPoint()))
                                                  : QPersistentModelIndex();
}

void PlaylistListView::mouseDoubleClickEvent(QMouseEvent *event)
{
    // Qt delivers the second press of a quick pair as a double click; taken as a press, it lets
    // the second release count too.
    mousePressEvent(event);
}

void PlaylistListView::mouseReleaseEvent(QMouseEvent *event)
{
    event->accept();
    const QPersistentModelIndex pressed = m_pressed;
    m_pressed = QPersistentModelIndex();
    // Pressing row 2 and releasing over row 3 opens nothing. The validity check matters below the
    // last row, where two invalid indexes would compare equal.
    if (event->button() == Qt::LeftButton && pressed.isValid() && indexAt(event->position().toPoint()) == pressed) {
        // The keys go on from the row clicked last.
        selectionModel()->setCurrentIndex(pressed, QItemSelectionModel::NoUpdate);
        openRow(pressed);
    }
}

void PlaylistListView::contextMenuEvent(QContextMenuEvent *event)
{
    // From the keyboard the menu belongs to the current row.
    if (event->reason() == QContextMenuEvent::Keyboard) {
        const QModelIndex index = currentIndex();
        showMenu(index, viewport()->mapToGlobal(visualRect(index).center()));
        return;
    }
    showMenu(indexAt(event->pos()), event->globalPos());
}

void PlaylistListView::showMenu(const QModelIndex &index, const QPoint &globalPos)
{
    if (index.isValid())
        SidebarMenus::popup(contextMenu(index), globalPos);
}

void PlaylistListView::focusInEvent(QFocusEvent *event)
{
    m_focusVisibility.focusIn(event->reason());
    // Runs before the base class, which may pick a current row itself when there is none. The open
    // playlist's row is preferred, then the first row; an existing current row is kept.
    if (!currentIndex().isValid() && m_model->rowCount() > 0) {
        const auto &open = m_state ? m_state->openPlaylist() : std::nullopt;
        const QModelIndex row = open ? m_model->indexOf(open->id()) : QModelIndex();
        selectionModel()->setCurrentIndex(row.isValid() ? row : m_model->index(0, 0), QItemSelectionModel::NoUpdate);
    }
    QListView::focusInEvent(event);
    viewport()->update();
    AccessibleRows::announceCurrent(this);
}

bool PlaylistListView::event(QEvent *event)
{
    if (ControlKeys::claimsMenuShortcut(event))
        return true;
    return QListView::event(event);
}

void PlaylistListView::keyPressEvent(QKeyEvent *event)
{
    const QModelIndex from = currentIndex();
    // A page is one row less than fits, so a row stays in sight: 300 high with rows of 28 gives 10
    // - 1 = 9. A very low viewport still moves by 1.
    const int pageRows = std::max(1, viewport()->height() / PlaylistRowDelegate::rowHeight - 1);
    const std::optional<int> target =
        ControlKeys::moveTarget(event->key(), from.isValid() ? from.row() : -1, m_model->rowCount(), pageRows);
    // No target means the key is not a movement key; a negative one, tested further down, means it
    // is, but there is no row to go to.
    if (!target) {
        if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
            openRow(from);
            event->accept();
        } else if (ControlKeys::opensMenu(event)) {
            showMenu(from, viewport()->mapToGlobal(visualRect(from).center()));
            event->accept();
        } else {
            // No type-ahead and no item-view keys.
            event->ignore();
        }
        return;
    }
    // Movement keys are consumed even when nothing moves, so they do not travel on to the parent
    // widget.
    event->accept();
    m_focusVisibility.keysUsed();
    viewport()->update();
    if (*target < 0)
        return;
    const QModelIndex index = m_model->index(*target);
    selectionModel()->setCurrentIndex(index, QItemSelectionModel::NoUpdate);
    scrollTo(index);
}

// Left empty because the base version would move the current row to a matching name.
void PlaylistListView::keyboardSearch(const QString &)
{
}
