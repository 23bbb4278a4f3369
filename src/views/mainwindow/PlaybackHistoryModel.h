#pragma once
// The rows of the history panel: the state's playback history, most recent
// first. A row is a position in the history, not a track (the same track may
// stand there twice), so a track left while the panel is open is one row
// inserted at the top (and one dropped at the bottom when the history is
// full). An announcement that changes nothing touches no row.
//
// Each row's cover is decoded and cropped once, when the row arrives, not on
// every paint.

#include "models/Track.h"

#include <QAbstractListModel>
#include <QImage>
#include <QPointer>

class AppState;

class PlaybackHistoryModel : public QAbstractListModel
{
    Q_OBJECT

public:
    enum Role {
        ArtistRole = Qt::UserRole + 1,
        TitleRole,
        DurationTextRole,
        // The cover filled into the artwork square, cropped to it; a null
        // image when there is no cover or its bytes are no image.
        ArtworkRole,
        TrackRole,
    };

    static constexpr int artworkSize = 50;

    explicit PlaybackHistoryModel(AppState *state, QObject *parent = nullptr);

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;

    Track track(int row) const { return m_rows.at(row).track; }

    // The cover bytes scaled to fill a square of `side` pixels, aspect kept,
    // centred and cropped; null when they are no image.
    static QImage croppedArtwork(const QByteArray &bytes, int side);

private:
    struct Row
    {
        Track track;
        QImage artwork;
    };
    static Row makeRow(const Track &track);
    void apply(const QList<Track> &history);

    QPointer<AppState> m_state;
    QList<Row> m_rows;
};
