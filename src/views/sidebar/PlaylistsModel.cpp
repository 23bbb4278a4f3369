/*
 * Keeps its own copy of the playlists and the open playlist's id, so rows change only together
 * with the model's signals. The manager's playlistsChanged leads to sync(), which merges the new
 * list into the copy by id. The state's openPlaylistChanged leads to onOpenPlaylistChanged(),
 * which touches at most two rows.
 */
#include "views/sidebar/PlaylistsModel.h"

#include "app/AppState.h"
#include "services/playlists/PlaylistManager.h"
#include "views/sidebar/KeyedDiff.h"

PlaylistsModel::PlaylistsModel(AppState *state, QObject *parent) : QAbstractListModel(parent), m_state(state)
{
    const QList<Playlist> &playlists = state->playlistManager()->playlists();
    m_rows.assign(playlists.cbegin(), playlists.cend());
    if (state->openPlaylist())
        m_openID = state->openPlaylist()->id();
    connect(state->playlistManager(), &PlaylistManager::playlistsChanged, this, &PlaylistsModel::sync);
    connect(state, &AppState::openPlaylistChanged, this, &PlaylistsModel::onOpenPlaylistChanged);
}

int PlaylistsModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(m_rows.size());
}

Qt::ItemFlags PlaylistsModel::flags(const QModelIndex &index) const
{
    // Rows are enabled but not selectable, so the highlight of the open playlist comes from
    // OpenRole and not from a view selection.
    return index.isValid() ? Qt::ItemIsEnabled | Qt::ItemNeverHasChildren : Qt::NoItemFlags;
}

QVariant PlaylistsModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || size_t(index.row()) >= m_rows.size())
        return QVariant();
    const Playlist &playlist = m_rows[size_t(index.row())];
    switch (role) {
    case Qt::DisplayRole:
    case Qt::AccessibleTextRole:
        return playlist.name;
    case PlaylistIdRole:
        return playlist.id();
    case OpenRole:
        return m_openID && *m_openID == playlist.id();
    case FavoritesRole:
        return playlist.name == PlaylistManager::favoritesName;
    default:
        return QVariant();
    }
}

Playlist PlaylistsModel::playlist(const QModelIndex &index) const
{
    // An index outside the rows gives a default-built Playlist, so callers check the index first
    // when that matters.
    if (!index.isValid() || size_t(index.row()) >= m_rows.size())
        return Playlist();
    return m_rows[size_t(index.row())];
}

QModelIndex PlaylistsModel::indexOf(const QUuid &id) const
{
    for (size_t row = 0; row < m_rows.size(); ++row) {
        if (m_rows[row].id() == id)
            return index(int(row));
    }
    return QModelIndex();
}

void PlaylistsModel::sync()
{
    if (!m_state)
        return;
    ModelRowHooks<PlaylistsModel> hooks(this, QModelIndex());
    applyKeyedDiff(
        m_rows, m_state->playlistManager()->playlists(), [](const Playlist &p) { return p.id(); },
        [](const Playlist &p) { return p.id(); }, [](const Playlist &p) { return p; },
        [this](Playlist &row, const Playlist &wanted, int index) {
            // Compared before the assignment below, which would make both names equal. The whole
            // playlist is stored even when the name is the same, so playlist() returns current
            // contents.
            const bool renamed = row.name != wanted.name;
            row = wanted;
            if (renamed) {
                const QModelIndex changed = this->index(index);
                // FavoritesRole is derived from the name, so a rename can change the symbol too.
                Q_EMIT dataChanged(changed, changed, {Qt::DisplayRole, Qt::AccessibleTextRole, FavoritesRole});
            }
        },
        [](Playlist &) {}, [](Playlist &, int) {}, hooks);
}

void PlaylistsModel::onOpenPlaylistChanged()
{
    const auto &open = m_state->openPlaylist();
    const std::optional<QUuid> now = open ? std::optional<QUuid>(open->id()) : std::nullopt;
    if (now == m_openID)
        return;
    const std::optional<QUuid> before = m_openID;
    // Set before the signals, because views read OpenRole again in response to them.
    m_openID = now;
    // Going from playlist A to B refreshes both rows, A to lose its highlight and B to gain it.
    // Opening the first one or closing the last skips the empty side, and an id no longer among
    // the rows is passed over.
    for (const auto &id : {before, now}) {
        if (!id)
            continue;
        const QModelIndex row = indexOf(*id);
        if (row.isValid())
            Q_EMIT dataChanged(row, row, {OpenRole});
    }
}
