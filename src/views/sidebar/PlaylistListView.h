#pragma once
// The playlists section: one row per playlist. A click opens the playlist
// in the track list (also the one already open); the context menu renames
// (through the sidebar's prompt) or deletes it.

#include "models/Playlist.h"

#include <QListView>
#include <QPersistentModelIndex>
#include <QPointer>

class AppState;
class PlaylistsModel;
class QMenu;

class PlaylistListView : public QListView
{
    Q_OBJECT

public:
    static constexpr int topPadding = 4; // below the toolbar's 50 points

    explicit PlaylistListView(AppState *state, QWidget *parent = nullptr);

    PlaylistsModel *playlistsModel() const { return m_model; }

    // The row's click, and its menu ("Rename…", "Delete").
    void openRow(const QModelIndex &index);
    QMenu *contextMenu(const QModelIndex &index);
    // Deletes the playlist; when it is the open one, none stays open.
    void deletePlaylist(const Playlist &playlist);

Q_SIGNALS:
    void renameRequested(const Playlist &playlist);

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;
    void contextMenuEvent(QContextMenuEvent *event) override;
    void keyboardSearch(const QString &search) override;

private:
    QPointer<AppState> m_state;
    PlaylistsModel *m_model = nullptr;
    QPersistentModelIndex m_pressed;
};
