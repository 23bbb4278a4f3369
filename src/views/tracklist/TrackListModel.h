#pragma once
// The shown list (AppState::playbackQueue) as an item model, one row per
// track, keyed by track id. A new list is applied as a keyed diff: rows of
// tracks that went away are removed, new ones inserted, reordered ones moved
// in one layout change, and only rows whose track changed get dataChanged.
// A list equal to the shown one changes nothing, so selection, current row
// and scroll position of the views survive tag reading and no-op updates.
//
// The model also marks the row of the engine's current track (a change of
// that track touches at most two rows) and the favourites.

#include "models/Track.h"

#include <QAbstractListModel>
#include <QHash>
#include <QList>
#include <QPointer>
#include <QString>

#include <optional>
#include <vector>

class AppState;

class TrackListModel : public QAbstractListModel
{
    Q_OBJECT

public:
    enum Role {
        TrackRole = Qt::UserRole + 1, // Track
        TrackIDRole,                  // QString
        NumberRole,                   // qint64: track number, else the 1-based row
        IsPlayingRole,                // bool
        IsFavoriteRole,               // bool
        FormatDescriptionRole,        // QString: the hover text
        DurationTextRole,             // QString
        ArtistRole,                   // QString
    };

    // Follows the state's shown list, the engine's current track and the
    // favourites. Without a state the model shows what setTracks() gives it.
    explicit TrackListModel(AppState *state, QObject *parent = nullptr);

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex &index) const override;
    QHash<int, QByteArray> roleNames() const override;

    const QList<Track> &tracks() const { return m_tracks; }
    const Track &trackAt(int row) const { return m_tracks.at(row); }
    // The row of the first track with the id (canonically equivalent ids
    // match), or -1. Not meant for use while setTracks() runs.
    int rowOf(const QString &id) const;
    // Every row of a track with the id (a list may hold a file twice), in order.
    std::vector<int> rowsOf(const QString &id) const;
    bool isPlaying(int row) const;
    bool isFavorite(int row) const { return m_favorite.at(size_t(row)); }

    // Applies a new list as a keyed diff (see above).
    void setTracks(const QList<Track> &tracks);
    // The list shown with the tracks at these positions replaced: only those
    // rows are compared. Anything else (another list shown, other ids) is
    // left to setTracks().
    void replaceTracks(const QList<Track> &tracks, const QList<qsizetype> &positions);
    // Marks the row of this track as playing (none: no row).
    void setPlayingTrackID(const std::optional<QString> &id);
    // Reads every row's favourite flag again; rows whose flag flipped change.
    void refreshFavorites();

Q_SIGNALS:
    // setTracks() inserted, removed or moved rows; rowOf() answers for the
    // new rows from here on.
    void rowsApplied();

private:
    // Row identity: the canonical id, and for a repeated id its occurrence.
    using Key = QString;
    static QList<Key> keysOf(const QList<Track> &tracks);
    std::vector<int> rowsOfKey(const QString &canonicalID) const;
    void rebuildIndex();
    bool favoriteOf(const Track &track) const;
    void emitChangedRows(const std::vector<int> &rows);

    QPointer<AppState> m_state;
    QList<Track> m_tracks;
    QList<Key> m_keys;
    QHash<Key, int> m_rows;
    std::vector<bool> m_favorite;
    QString m_playingKey;
};
