/*
 * Keeps a copy of the state's history as its rows, so that each announced list can be compared
 * with what the view already shows and turned into the matching row signals. Texts come straight
 * from that copy, while a cover is looked up in the cache at every read. When the cache reports a
 * cover, the rows of that track announce their artwork roles and the view reads them again.
 */
#include "views/mainwindow/PlaybackHistoryModel.h"

#include "app/AppState.h"
#include "views/tracklist/CoverCache.h"

namespace {
const QSize artworkSquare(PlaybackHistoryModel::artworkPixels, PlaybackHistoryModel::artworkPixels);
} // namespace

PlaybackHistoryModel::PlaybackHistoryModel(AppState *state, CoverCache *covers, QObject *parent)
    : QAbstractListModel(parent),
      m_state(state),
      m_covers(covers)
{
    m_rows = state->playbackHistory();
    for (const Track &track : std::as_const(m_rows))
        requestArtwork(track);
    connect(state, &AppState::playbackHistoryChanged, this, &PlaybackHistoryModel::apply);
    connect(covers, &CoverCache::coverReady, this, &PlaybackHistoryModel::artworkReady);
}

int PlaybackHistoryModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(m_rows.size());
}

QVariant PlaybackHistoryModel::data(const QModelIndex &index, int role) const
{
    // An index out of range, from another model or with a parent gets an empty value, so the row
    // lookup below stays within the list.
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    const Track &track = m_rows.at(index.row());
    switch (role) {
    case Qt::DisplayRole:
    case TitleRole:
        return track.title;
    case ArtistRole:
        return track.artist;
    case DurationTextRole:
        return track.formattedDuration();
    case ArtworkRole:
    case ArtworkPendingRole: {
        // A lookup only; a cover dropped from the cache meanwhile is asked
        // for again.
        const CoverCache::Lookup cover = m_covers->filled(track, artworkSquare);
        if (role == ArtworkPendingRole)
            return cover.status == CoverCache::Status::decoding;
        return cover.image;
    }
    case TrackRole:
        return QVariant::fromValue(track);
    case Qt::AccessibleTextRole:
        return QStringLiteral("%1, %2, %3").arg(track.artist, track.title, track.formattedDuration());
    case Qt::ToolTipRole:
        return {};
    default:
        return {};
    }
}

void PlaybackHistoryModel::requestArtwork(const Track &track) const
{
    // The returned lookup is not used: the call only gets the decoding going, and artworkReady
    // later sends the view back to data() for the picture.
    if (track.artworkData)
        m_covers->filled(track, artworkSquare);
}

void PlaybackHistoryModel::artworkReady(const QString &trackID)
{
    // The loop runs on after a match: with the history A, B, A, a cover for A refreshes rows 0 and
    // 2.
    for (qsizetype i = 0; i < m_rows.size(); ++i) {
        if (m_rows.at(i).id() == trackID) {
            const QModelIndex changed = index(int(i));
            Q_EMIT dataChanged(changed, changed, {ArtworkRole, ArtworkPendingRole});
        }
    }
}

// The order of the tests counts: a full history that shifts keeps its length, so the shift has to
// be tried before the in-place case, which would rewrite row after row instead.
void PlaybackHistoryModel::apply(const QList<Track> &history)
{
    const qsizetype oldCount = m_rows.size();
    auto sameAt = [&](qsizetype row, const Track &track) { return m_rows.at(row) == track; };

    // Nothing changed: no row is touched.
    if (history.size() == oldCount) {
        bool same = true;
        for (qsizetype i = 0; same && i < oldCount; ++i)
            same = sameAt(i, history.at(i));
        if (same)
            return;
    }

    // The usual step: one track left, put at the top; the oldest may drop.
    if (!history.isEmpty() && history.size() >= oldCount && history.size() <= oldCount + 1) {
        bool shifted = true;
        for (qsizetype i = 1; shifted && i < history.size(); ++i)
            shifted = sameAt(i - 1, history.at(i));
        if (shifted) {
            // From A, B, C to D, A, B the lengths match, so row 2 goes first and D then enters at
            // row 0. From A, B to D, A, B nothing is removed.
            if (history.size() == oldCount) {
                beginRemoveRows({}, int(oldCount - 1), int(oldCount - 1));
                m_rows.removeLast();
                endRemoveRows();
            }
            beginInsertRows({}, 0, 0);
            m_rows.prepend(history.constFirst());
            endInsertRows();
            requestArtwork(history.constFirst());
            return;
        }
    }

    // Tracks replaced in place (tags edited, paths moved): those rows only.
    if (history.size() == oldCount) {
        for (qsizetype i = 0; i < oldCount; ++i) {
            if (sameAt(i, history.at(i)))
                continue;
            m_rows[i] = history.at(i);
            requestArtwork(history.at(i));
            const QModelIndex changed = index(int(i));
            Q_EMIT dataChanged(changed, changed);
        }
        return;
    }

    // What is left has another length and is no single step, such as a cleared history or two
    // tracks added at once. A reset also makes the view forget its current row.
    beginResetModel();
    m_rows = history;
    endResetModel();
    for (const Track &track : history)
        requestArtwork(track);
}
