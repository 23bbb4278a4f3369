#pragma once
// The playlists section: one row per playlist. A click opens the playlist
// in the track list (also the one already open); the context menu renames
// (through the sidebar's prompt) or deletes it.
//
// Keys: a Tab stop. Up, Down, Home, End and the page keys move a current
// row (opening nothing); Return opens its playlist as a click does; the Menu
// key or Shift+F10 opens its menu. The current row starts at the open
// playlist (else the first) and is ringed while the keys hold the list.

#include "models/Playlist.h"
#include "views/common/FocusRing.h"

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

    // Whether the current row shows its ring now.
    bool showsFocusRing() const { return m_focusVisibility.shown(this); }

Q_SIGNALS:
    void renameRequested(const Playlist &playlist);

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;
    void contextMenuEvent(QContextMenuEvent *event) override;
    void keyboardSearch(const QString &search) override;
    void keyPressEvent(QKeyEvent *event) override;
    void focusInEvent(QFocusEvent *event) override;
    bool event(QEvent *event) override;

private:
    void showMenu(const QModelIndex &index, const QPoint &globalPos);

    QPointer<AppState> m_state;
    PlaylistsModel *m_model = nullptr;
    QPersistentModelIndex m_pressed;
    FocusRing::Visibility m_focusVisibility;
};
