#pragma once
// The rows of the history panel: the state's playback history, most recent
// first. A row is a position in the history, not a track (the same track may
// stand there twice), so a track left while the panel is open is one row
// inserted at the top (and one dropped at the bottom when the history is
// full). An announcement that changes nothing touches no row.
//
// Covers are decoded and cropped off the interface thread, in a cache that
// outlives the panel (once per picture and size): a row asks for its cover
// when it arrives and shows it when it is ready, so opening the panel never
// waits for a picture.

#include "models/Track.h"

#include <QAbstractListModel>
#include <QImage>
#include <QPointer>

class AppState;
class CoverCache;

class PlaybackHistoryModel : public QAbstractListModel
{
    Q_OBJECT

public:
    enum Role {
        ArtistRole = Qt::UserRole + 1,
        TitleRole,
        DurationTextRole,
        // The cover filled into the artwork square, cropped to it; a null
        // image when there is none, it is no image, or it is not ready yet.
        ArtworkRole,
        // Whether the cover is still being decoded.
        ArtworkPendingRole,
        TrackRole,
    };

    static constexpr int artworkSize = 50;
    // Covers are kept at twice the square's size, sharp on high-density screens.
    static constexpr int artworkPixels = artworkSize * 2;

    PlaybackHistoryModel(AppState *state, CoverCache *covers, QObject *parent = nullptr);

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;

    Track track(int row) const { return m_rows.at(row); }

private:
    void apply(const QList<Track> &history);
    // Starts decoding the row's cover unless it is ready or on its way.
    void requestArtwork(const Track &track) const;
    void artworkReady(const QString &trackID);

    QPointer<AppState> m_state;
    CoverCache *m_covers;
    QList<Track> m_rows;
};
