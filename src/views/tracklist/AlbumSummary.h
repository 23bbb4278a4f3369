#pragma once
// What the album header says about a whole list of tracks: where its first
// real album is, its one year, its one format (with its one bit rate) and its
// total time. Kept up to date as tracks are replaced, so a batch of tag
// reading costs what the batch costs, not what the folder costs.
//
// The total is summed in steps of 2^-32 seconds: the same total whatever
// order the tracks were added and replaced in.

#include "models/Track.h"

#include <QHash>
#include <QList>
#include <QString>

#include <optional>
#include <set>

class AlbumSummary
{
public:
    AlbumSummary() = default;
    explicit AlbumSummary(const QList<Track> &tracks) { reset(tracks); }

    // Summarises a whole list (every track is looked at).
    void reset(const QList<Track> &tracks);
    // The track at a position of the list was replaced.
    void replace(qsizetype position, const Track &before, const Track &after);

    // Position of the first track whose album, trimmed, is neither empty nor
    // "Unknown Album"; absent when there is none.
    std::optional<qsizetype> firstRealAlbumPosition() const;
    // The one year of at least 1, "Multi" for several, empty for none.
    QString years() const;
    // The one format (with the one bit rate when lossy), "Multi" for several
    // formats, empty for none.
    QString formatDescription() const;
    double totalDuration() const;

    // Whether the album of a track counts for the title.
    static bool isRealAlbum(const QString &album);

private:
    void add(qsizetype position, const Track &track, int sign);

    std::set<qsizetype> m_realAlbums;
    QHash<qint64, qsizetype> m_years;
    QHash<QString, qsizetype> m_formats;
    QHash<qint64, qsizetype> m_bitrates;
    // Finite durations in 2^-32 s; the others counted apart.
    __int128 m_duration = 0;
    qsizetype m_notANumber = 0;
    qsizetype m_positiveInfinite = 0;
    qsizetype m_negativeInfinite = 0;
};
