#pragma once
// The playlists section's rows: one per stored playlist, in stored order,
// keyed by the playlist's id. Follows the playlist manager's list and the
// state's open playlist with keyed diffs: a renamed playlist changes its
// row, a created or deleted one inserts or removes it, and a list published
// unchanged announces nothing.

#include "models/Playlist.h"

#include <QAbstractListModel>
#include <QPointer>
#include <QUuid>

#include <optional>
#include <vector>

class AppState;

class PlaylistsModel : public QAbstractListModel
{
    Q_OBJECT

public:
    enum Role {
        PlaylistIdRole = Qt::UserRole + 1, // QUuid
        OpenRole,                          // the playlist shown in the track list
        FavoritesRole,                     // named exactly "Favorites"
    };

    explicit PlaylistsModel(AppState *state, QObject *parent = nullptr);

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex &index) const override;

    Playlist playlist(const QModelIndex &index) const;
    QModelIndex indexOf(const QUuid &id) const;

private:
    template<typename>
    friend class ModelRowHooks;
    void sync();
    void onOpenPlaylistChanged();

    QPointer<AppState> m_state;
    std::vector<Playlist> m_rows;
    std::optional<QUuid> m_openID;
};
