/*
 * Mirrors the playback queue as a flat list model and turns a new list into row removals, a
 * reordering, insertions and data changes instead of a reset, so persistent indexes survive.
 * Tracks, keys and favourite flags are parallel lists in which one position means one row, and
 * m_rows finds the row of a key; code that adds, drops or moves rows must keep them in step. Keys
 * are canonical ids made unique per occurrence, so a track queued twice has two distinct rows. The
 * playing track is held as a key and matched when a row is asked about.
 */
#include "views/tracklist/TrackListModel.h"

#include "app/AppState.h"
#include "app/TrackMatching.h"
#include "audio/engine/AudioEngineManager.h"
#include "models/TrackWalks.h"
#include "platform/foundation/Lists.h"
#include "views/tracklist/TrackListText.h"

#include <QSet>

#include <algorithm>

namespace {

// Same text; implicitly shared copies are recognised without a comparison.
bool sameText(const QString &a, const QString &b)
{
    // The sizes are compared too, because strings that start at the same address may differ in
    // length.
    return (a.constData() == b.constData() && a.size() == b.size()) || a == b;
}

// Whether the row would show or do anything differently. Exact texts: a
// row shows what it is given.
bool identical(const Track &a, const Track &b)
{
    // NaN is unequal to itself, so without the second duration test a track with such a duration
    // would count as changed in every pass.
    return sameText(a.id(), b.id()) && a.url() == b.url() && sameText(a.title, b.title) &&
           sameText(a.artist, b.artist) && sameText(a.album, b.album) && sameText(a.albumArtist, b.albumArtist) &&
           a.year == b.year && a.genre == b.genre && a.trackNumber == b.trackNumber &&
           (a.duration == b.duration || (a.duration != a.duration && b.duration != b.duration)) &&
           a.bitrate == b.bitrate && a.sampleRate == b.sampleRate && sameText(a.format, b.format) &&
           a.fileSize == b.fileSize && a.artworkData == b.artworkData;
}

// A repeated id gets its occurrence after a character no path holds.
const QChar occurrenceMark(0);

} // namespace

TrackListModel::TrackListModel(AppState *state, QObject *parent) : QAbstractListModel(parent), m_state(state)
{
    // Without a state the model stays empty until setTracks is called, and favoriteOf answers
    // false.
    if (!state)
        return;
    connect(state, &AppState::playbackQueueTracksReplaced, this, &TrackListModel::replaceTracks);
    connect(state, &AppState::playbackQueueChanged, this, &TrackListModel::setTracks);
    connect(state, &AppState::favoriteTrackPathsChanged, this, &TrackListModel::refreshFavorites);
    connect(state->audioEngine(), &AudioEngineManager::currentTrackChanged, this,
            [this](const std::optional<Track> &track) {
                setPlayingTrackID(track ? std::optional<QString>(track->id()) : std::nullopt);
            });
    // The signals report only later changes, so the present state is fetched once. The playing id
    // goes first: there are no rows yet to report, and those setTracks inserts can already tell
    // whether they play.
    const std::optional<Track> &current = state->audioEngine()->currentTrack();
    setPlayingTrackID(current ? std::optional<QString>(current->id()) : std::nullopt);
    setTracks(state->playbackQueue());
}

int TrackListModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(m_tracks.size());
}

QVariant TrackListModel::data(const QModelIndex &index, int role) const
{
    // Also rejects rows out of range and indexes of another model, so the access to m_tracks below
    // stays within bounds.
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    const int row = index.row();
    const Track &track = m_tracks.at(row);
    switch (role) {
    case Qt::DisplayRole:
        return track.title;
    case Qt::AccessibleTextRole:
        return TrackListText::rowAccessibleText(track, row + 1, isFavorite(row));
    case TrackRole:
        return QVariant::fromValue(track);
    case TrackIDRole:
        return track.id();
    case NumberRole:
        return TrackListText::rowNumber(track, row + 1);
    case IsPlayingRole:
        return isPlaying(row);
    case IsFavoriteRole:
        return isFavorite(row);
    case FormatDescriptionRole:
        return TrackListText::rowFormatDescription(track);
    case DurationTextRole:
        return track.formattedDuration();
    case ArtistRole:
        return track.artist;
    default:
        return {};
    }
}

Qt::ItemFlags TrackListModel::flags(const QModelIndex &index) const
{
    if (!index.isValid())
        return Qt::NoItemFlags;
    return Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemNeverHasChildren;
}

QHash<int, QByteArray> TrackListModel::roleNames() const
{
    QHash<int, QByteArray> names = QAbstractListModel::roleNames();
    names.insert(TrackRole, "track");
    names.insert(TrackIDRole, "trackID");
    names.insert(NumberRole, "number");
    names.insert(IsPlayingRole, "isPlaying");
    names.insert(IsFavoriteRole, "isFavorite");
    names.insert(FormatDescriptionRole, "formatDescription");
    names.insert(DurationTextRole, "durationText");
    names.insert(ArtistRole, "artist");
    return names;
}

int TrackListModel::rowOf(const QString &id) const
{
    // The plain key belongs to the first occurrence, so a repeated track gives its topmost row; an
    // unknown id gives -1.
    return m_rows.value(TrackMatching::idKey(id), -1);
}

std::vector<int> TrackListModel::rowsOf(const QString &id) const
{
    return rowsOfKey(TrackMatching::idKey(id));
}

std::vector<int> TrackListModel::rowsOfKey(const QString &canonicalID) const
{
    std::vector<int> rows;
    if (canonicalID.isEmpty())
        return rows;
    // Tries the plain key, then the marked ones from 1 upwards. keysOf numbers occurrences without
    // gaps from the top, so the first miss ends the search and the rows come out ascending.
    for (int n = 0;; ++n) {
        const int row = m_rows.value(n == 0 ? canonicalID : canonicalID + occurrenceMark + QString::number(n), -1);
        if (row < 0)
            break;
        rows.push_back(row);
    }
    return rows;
}

bool TrackListModel::isPlaying(int row) const
{
    // Needed because every string starts with the empty one: without it all rows would count as
    // playing.
    if (m_playingKey.isEmpty())
        return false;
    const QString &key = m_keys.at(row);
    // A shared beginning is not enough: with "/a/b" playing, "/a/bc" has a "c" where only the end
    // or the occurrence mark may follow. Each occurrence of a repeated track counts as playing.
    return key.startsWith(m_playingKey) &&
           (key.size() == m_playingKey.size() || key.at(m_playingKey.size()) == occurrenceMark);
}

QList<TrackListModel::Key> TrackListModel::keysOf(const QList<Track> &tracks)
{
    QList<Key> keys;
    keys.reserve(tracks.size());
    QHash<QString, int> seen;
    seen.reserve(tracks.size());
    for (const Track &track : tracks) {
        const QString id = TrackMatching::idKey(track.id());
        // Ids A, B, A give the keys A, B and A with the mark and "1". The keys must be unique,
        // since setTracks compares them as sets and m_rows holds one row for each.
        int &count = seen[id];
        keys.append(count == 0 ? id : id + occurrenceMark + QString::number(count));
        ++count;
    }
    return keys;
}

void TrackListModel::rebuildIndex()
{
    m_rows.clear();
    m_rows.reserve(m_keys.size());
    for (int row = 0; row < m_keys.size(); ++row)
        m_rows.insert(m_keys.at(row), row);
}

bool TrackListModel::favoriteOf(const Track &track) const
{
    return m_state && m_state->isFavorite(track);
}

void TrackListModel::emitChangedRows(const std::vector<int> &rows)
{
    // Expects ascending rows and joins neighbours: 2, 3, 4, 7 gives one signal for 2 to 4 and one
    // for 7. No roles are named, so views take everything in those rows as changed.
    for (size_t i = 0; i < rows.size();) {
        size_t j = i;
        while (j + 1 < rows.size() && rows[j + 1] == rows[j] + 1)
            ++j;
        Q_EMIT dataChanged(index(rows[i]), index(rows[j]));
        i = j + 1;
    }
}

// Takes over a list of the same tracks in which only the given positions differ. The caller has to
// name every changed position: a change elsewhere would be stored without a signal.
void TrackListModel::replaceTracks(const QList<Track> &tracks, const QList<qsizetype> &positions)
{
    // Only from the list the state shows now, which must be the one held here.
    if (!m_state || tracks.size() != m_tracks.size() || m_tracks.isEmpty() ||
        !Lists::same(m_state->playbackQueue(), m_tracks))
        return;
    // All positions are checked before anything is altered. Unchanged ids mean that m_keys and
    // m_rows stay valid and need no rebuild.
    for (const qsizetype position : positions) {
        if (position < 0 || position >= tracks.size() ||
            !sameText(tracks.at(position).id(), m_tracks.at(position).id()))
            return;
    }
    TrackWalks::add(positions.size());
    std::vector<int> changed;
    changed.reserve(size_t(positions.size()));
    for (const qsizetype position : positions) {
        if (!identical(tracks.at(position), m_tracks.at(position)))
            changed.push_back(int(position));
    }
    // Positions may come unordered or repeated, while emitChangedRows needs them ascending and
    // single: 5, 2, 5, 3 becomes 2, 3, 5, signalled as 2 to 3 and 5.
    std::sort(changed.begin(), changed.end());
    changed.erase(std::unique(changed.begin(), changed.end()), changed.end());
    // Holding the new list makes the list change that follows a no-op.
    m_tracks = tracks;
    for (int row : changed)
        m_favorite[size_t(row)] = favoriteOf(m_tracks.at(row));
    emitChangedRows(changed);
}

void TrackListModel::setTracks(const QList<Track> &tracks)
{
    // The very list already shown.
    if (Lists::same(tracks, m_tracks))
        return;

    TrackWalks::add(tracks.size() + m_tracks.size());
    // Tag reading and edits: the same tracks in the same order.
    bool sameIDs = tracks.size() == m_tracks.size();
    for (qsizetype i = 0; sameIDs && i < tracks.size(); ++i)
        sameIDs = sameText(tracks.at(i).id(), m_tracks.at(i).id());
    // With the ids in place, keys and index stay as they are and only data changes go out. This
    // path returns without rowsApplied, which is emitted at the end of the longer one.
    if (sameIDs) {
        std::vector<int> changed;
        for (qsizetype i = 0; i < tracks.size(); ++i) {
            if (!identical(tracks.at(i), m_tracks.at(i)))
                changed.push_back(int(i));
        }
        m_tracks = tracks;
        for (int row : changed)
            m_favorite[size_t(row)] = favoriteOf(m_tracks.at(row));
        emitChangedRows(changed);
        return;
    }

    // From here rows are compared by key. Going from A B C D to D B E, step 1 removes C and then
    // A, step 2 turns B D into D B, and step 3 inserts E at row 2.
    const QList<Key> newKeys = keysOf(tracks);
    // Only rows there are can go away.
    const QSet<Key> newSet = m_keys.isEmpty() ? QSet<Key>() : QSet<Key>(newKeys.cbegin(), newKeys.cend());

    // 1. Rows whose track went away, as runs from the bottom up.
    for (qsizetype i = m_keys.size() - 1; i >= 0;) {
        if (newSet.contains(m_keys.at(i))) {
            --i;
            continue;
        }
        const qsizetype last = i;
        while (i > 0 && !newSet.contains(m_keys.at(i - 1)))
            --i;
        // All three parallel lists shrink between begin and end, so a view that reads after
        // endRemoveRows finds them in step. Both row numbers are inclusive here, whereas the erase
        // below needs one past the last.
        beginRemoveRows(QModelIndex(), int(i), int(last));
        m_tracks.remove(i, last - i + 1);
        m_keys.remove(i, last - i + 1);
        m_favorite.erase(m_favorite.begin() + i, m_favorite.begin() + last + 1);
        endRemoveRows();
        --i;
    }

    // 2. Rows that stay but changed order: one layout change.
    const QSet<Key> kept(m_keys.cbegin(), m_keys.cend());
    QList<Key> keptOrder;
    keptOrder.reserve(kept.size());
    for (const Key &key : newKeys) {
        if (kept.contains(key))
            keptOrder.append(key);
    }
    // Both lists hold the same keys, so a difference can only be one of order, and every lookup in
    // position below finds its key.
    if (keptOrder != m_keys) {
        Q_EMIT layoutAboutToBeChanged({}, QAbstractItemModel::VerticalSortHint);
        QHash<Key, int> position;
        for (int row = 0; row < keptOrder.size(); ++row)
            position.insert(keptOrder.at(row), row);
        QList<Track> reordered(m_tracks.size());
        std::vector<bool> favorites(m_favorite.size());
        for (qsizetype row = 0; row < m_keys.size(); ++row) {
            const int to = position.value(m_keys.at(row));
            reordered[to] = m_tracks.at(row);
            favorites[size_t(to)] = m_favorite[size_t(row)];
        }
        // Read after layoutAboutToBeChanged, when views have had the chance to save their
        // persistent indexes, and before m_keys is replaced, because the mapping needs the key of
        // each old row.
        const QModelIndexList from = persistentIndexList();
        QModelIndexList to;
        to.reserve(from.size());
        for (const QModelIndex &index : from)
            to.append(this->index(position.value(m_keys.at(index.row())), index.column()));
        changePersistentIndexList(from, to);
        m_tracks = reordered;
        m_favorite = std::move(favorites);
        m_keys = keptOrder;
        Q_EMIT layoutChanged({}, QAbstractItemModel::VerticalSortHint);
    }

    // 3. New tracks, as runs from the top down.
    for (qsizetype j = 0; j < newKeys.size();) {
        // Rows above j already match the new list. The kept rows are in their final order, so a
        // mismatch means that the key at j is new and the run below holds at least one row. From D
        // B to D X Y B it covers rows 1 and 2.
        if (j < m_keys.size() && m_keys.at(j) == newKeys.at(j)) {
            ++j;
            continue;
        }
        qsizetype end = j;
        while (end < newKeys.size() && !kept.contains(newKeys.at(end)))
            ++end;
        const qsizetype count = end - j;
        beginInsertRows(QModelIndex(), int(j), int(end - 1));
        if (m_tracks.isEmpty()) {
            m_tracks = tracks.mid(j, count);
            m_keys = newKeys.mid(j, count);
        } else {
            // Only the new rows take their tracks from the new list; the kept ones hold their old
            // tracks until step 4 has compared them.
            m_tracks = m_tracks.mid(0, j) + tracks.mid(j, count) + m_tracks.mid(j);
            m_keys = m_keys.mid(0, j) + newKeys.mid(j, count) + m_keys.mid(j);
        }
        std::vector<bool> favorites;
        favorites.reserve(size_t(count));
        // Worked out before endInsertRows, so the flags are there when a view first reads the new
        // rows.
        for (qsizetype k = j; k < end; ++k)
            favorites.push_back(favoriteOf(tracks.at(k)));
        m_favorite.insert(m_favorite.begin() + j, favorites.cbegin(), favorites.cend());
        endInsertRows();
        j = end;
    }

    // 4. Rows that stayed and whose track changed.
    std::vector<int> changed;
    // After step 3 both lists line up row by row. Inserted rows are skipped because their
    // insertion has already been announced.
    for (qsizetype row = 0; row < tracks.size(); ++row) {
        if (kept.contains(newKeys.at(row)) && !identical(tracks.at(row), m_tracks.at(row)))
            changed.push_back(int(row));
    }
    m_tracks = tracks;
    m_keys = newKeys;
    // Must follow the final m_keys and come before the signals below, so that a receiver looking
    // up an id gets the new row.
    rebuildIndex();
    for (int row : changed)
        m_favorite[size_t(row)] = favoriteOf(m_tracks.at(row));
    emitChangedRows(changed);
    Q_EMIT rowsApplied();
}

void TrackListModel::setPlayingTrackID(const std::optional<QString> &id)
{
    const QString key = id ? TrackMatching::idKey(*id) : QString();
    if (key == m_playingKey)
        return;
    // The old rows are looked up before the key changes, and the key changes before the signal, so
    // views that read in response see the new state. A step from row 6 to row 7 goes out as one
    // range. With no track the key is empty and has no rows.
    std::vector<int> rows = rowsOfKey(m_playingKey);
    m_playingKey = key;
    const std::vector<int> now = rowsOfKey(key);
    rows.insert(rows.end(), now.cbegin(), now.cend());
    std::sort(rows.begin(), rows.end());
    emitChangedRows(rows);
}

void TrackListModel::refreshFavorites()
{
    TrackWalks::add(m_tracks.size());
    std::vector<int> flipped;
    for (qsizetype row = 0; row < m_tracks.size(); ++row) {
        const bool favorite = favoriteOf(m_tracks.at(row));
        // The stored flags serve as the previous state, so only rows whose favourite mark flipped
        // are signalled.
        if (favorite != m_favorite[size_t(row)]) {
            m_favorite[size_t(row)] = favorite;
            flipped.push_back(int(row));
        }
    }
    emitChangedRows(flipped);
}
