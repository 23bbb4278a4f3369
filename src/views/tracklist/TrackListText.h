#pragma once
// The texts the track list derives from its tracks: the row's hover text and
// number, the album header's title, artist, years, format badge and total
// time. Pure functions, so each rule can be checked on its own.

#include "models/FolderItem.h"
#include "models/Playlist.h"
#include "models/Track.h"

#include <QList>
#include <QSet>
#include <QString>

#include <optional>

namespace TrackListText {

// Formats shown without a bit rate, by their upper-cased name.
const QSet<QString> &losslessFormats();

// --- Track row ---

// The format as stored, with " / <n> kbps" for lossy formats with a bit rate.
QString rowFormatDescription(const Track &track);
// The track number when the track has one (0 included), else its 1-based place.
qint64 rowNumber(const Track &track, qint64 order);
// What assistive technology reads for a row: number, artist (when there is
// one), title and duration.
QString rowAccessibleText(const Track &track, qint64 order, bool favorite);

// --- Album header ---

// The playlist's name; else the first real album of the list, trimmed; else
// the folder's name; else the first track's album as stored.
QString headerTitle(const std::optional<Playlist> &openPlaylist, const QList<Track> &tracks,
                    const std::optional<FolderItem> &selectedFolder, const std::optional<Track> &firstTrack);
// The same, given the list's first track with a real album (see AlbumSummary).
QString headerTitle(const std::optional<Playlist> &openPlaylist, const std::optional<Track> &firstRealAlbumTrack,
                    const std::optional<FolderItem> &selectedFolder, const std::optional<Track> &firstTrack);
// The first track's album artist, else its artist.
QString headerArtist(const std::optional<Track> &firstTrack);
// The one year of the list, "Multi" for several, empty for none.
QString headerYears(const QList<Track> &tracks);
// The one format of the list (with its one bit rate when lossy), "Multi" for
// several, empty for none.
QString headerFormatDescription(const QList<Track> &tracks);
// The sum of the tracks' durations (in steps of 2^-32 s, see AlbumSummary).
double totalDuration(const QList<Track> &tracks);
// "m:ss" under an hour, "h:mm:ss" from an hour on; "0:00" for nothing, a
// negative number or a non-number.
QString headerDuration(double seconds);

} // namespace TrackListText
