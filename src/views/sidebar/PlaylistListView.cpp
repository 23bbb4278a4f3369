#include "views/sidebar/PlaylistListView.h"

#include "app/AppState.h"
#include "services/playlists/PlaylistManager.h"
#include "views/sidebar/PlaylistRowDelegate.h"
#include "views/sidebar/PlaylistsModel.h"
#include "views/sidebar/SidebarMenus.h"

#include <QContextMenuEvent>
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
    setUniformItemSizes(true);
    setSelectionMode(QAbstractItemView::NoSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setFocusPolicy(Qt::NoFocus);
    setMouseTracking(true);
    viewport()->setAttribute(Qt::WA_Hover);
    setFrameShape(QFrame::NoFrame);
    setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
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
    m_state->playlistManager()->deletePlaylist(playlist);
    if (m_state->openPlaylist() && m_state->openPlaylist()->id() == playlist.id())
        m_state->setOpenPlaylist(std::nullopt);
}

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
    m_pressed = event->button() == Qt::LeftButton ? QPersistentModelIndex(indexAt(event->position().toPoint()))
                                                  : QPersistentModelIndex();
}

void PlaylistListView::mouseDoubleClickEvent(QMouseEvent *event)
{
    mousePressEvent(event);
}

void PlaylistListView::mouseReleaseEvent(QMouseEvent *event)
{
    event->accept();
    const QPersistentModelIndex pressed = m_pressed;
    m_pressed = QPersistentModelIndex();
    if (event->button() == Qt::LeftButton && pressed.isValid() && indexAt(event->position().toPoint()) == pressed)
        openRow(pressed);
}

void PlaylistListView::contextMenuEvent(QContextMenuEvent *event)
{
    const QModelIndex index = indexAt(event->pos());
    if (!index.isValid())
        return;
    SidebarMenus::popup(contextMenu(index), event->globalPos());
}

void PlaylistListView::keyboardSearch(const QString &)
{
}
