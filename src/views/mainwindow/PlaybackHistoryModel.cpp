#include "views/mainwindow/PlaybackHistoryModel.h"

#include "app/AppState.h"

namespace {
// Covers are kept at twice the square's size, sharp on high-density screens.
constexpr int artworkPixels = PlaybackHistoryModel::artworkSize * 2;
} // namespace

PlaybackHistoryModel::PlaybackHistoryModel(AppState *state, QObject *parent)
    : QAbstractListModel(parent), m_state(state)
{
    for (const Track &track : state->playbackHistory())
        m_rows.append(makeRow(track));
    connect(state, &AppState::playbackHistoryChanged, this, &PlaybackHistoryModel::apply);
}

int PlaybackHistoryModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(m_rows.size());
}

QVariant PlaybackHistoryModel::data(const QModelIndex &index, int role) const
{
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    const Row &row = m_rows.at(index.row());
    switch (role) {
    case Qt::DisplayRole:
    case TitleRole:
        return row.track.title;
    case ArtistRole:
        return row.track.artist;
    case DurationTextRole:
        return row.track.formattedDuration();
    case ArtworkRole:
        return row.artwork;
    case TrackRole:
        return QVariant::fromValue(row.track);
    case Qt::AccessibleTextRole:
        return QStringLiteral("%1, %2, %3").arg(row.track.artist, row.track.title, row.track.formattedDuration());
    case Qt::ToolTipRole:
        return {};
    default:
        return {};
    }
}

QImage PlaybackHistoryModel::croppedArtwork(const QByteArray &bytes, int side)
{
    QImage image = QImage::fromData(bytes);
    if (image.isNull() || side <= 0)
        return {};
    const QImage filled = image.scaled(side, side, Qt::KeepAspectRatioByExpanding, Qt::SmoothTransformation);
    return filled.copy((filled.width() - side) / 2, (filled.height() - side) / 2, side, side);
}

PlaybackHistoryModel::Row PlaybackHistoryModel::makeRow(const Track &track)
{
    Row row{track, {}};
    if (track.artworkData)
        row.artwork = croppedArtwork(*track.artworkData, artworkPixels);
    return row;
}

void PlaybackHistoryModel::apply(const QList<Track> &history)
{
    const qsizetype oldCount = m_rows.size();
    auto sameAt = [&](qsizetype row, const Track &track) { return m_rows.at(row).track == track; };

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
            if (history.size() == oldCount) {
                beginRemoveRows({}, int(oldCount - 1), int(oldCount - 1));
                m_rows.removeLast();
                endRemoveRows();
            }
            beginInsertRows({}, 0, 0);
            m_rows.prepend(makeRow(history.constFirst()));
            endInsertRows();
            return;
        }
    }

    // Tracks replaced in place (tags edited, paths moved): those rows only.
    if (history.size() == oldCount) {
        for (qsizetype i = 0; i < oldCount; ++i) {
            if (sameAt(i, history.at(i)))
                continue;
            m_rows[i] = makeRow(history.at(i));
            const QModelIndex changed = index(int(i));
            Q_EMIT dataChanged(changed, changed);
        }
        return;
    }

    beginResetModel();
    m_rows.clear();
    for (const Track &track : history)
        m_rows.append(makeRow(track));
    endResetModel();
}
