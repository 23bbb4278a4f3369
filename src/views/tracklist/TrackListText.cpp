/*
 * Derives the texts of the track rows and the album header from track values. The two
 * headerTitle() overloads work as a pair: the one given a list looks for the first real album, the
 * other holds the order of precedence. Years, format and total time each build an AlbumSummary of
 * their own, so asking for all three summarises the list three times.
 */
#include "views/tracklist/TrackListText.h"
#include "platform/foundation/FileNames.h"

#include "models/TrackWalks.h"
#include "views/tracklist/AlbumSummary.h"

#include <cmath>

namespace TrackListText {

const QSet<QString> &losslessFormats()
{
    // Built on the first call and kept until the program ends, so the returned reference stays
    // valid.
    static const QSet<QString> formats{QStringLiteral("FLAC"), QStringLiteral("AIFF"), QStringLiteral("WAV")};
    return formats;
}

QString rowFormatDescription(const Track &track)
{
    const QString &format = track.format;
    // Upper-cased for the lookup alone: "flac" is found and comes back as "flac".
    if (losslessFormats().contains(format.toUpper()))
        return format;
    // A missing bit rate or one below 1 leaves the bare format; "MP3" with 320 gives "MP3 / 320
    // kbps".
    if (track.bitrate && *track.bitrate >= 1)
        return format + QStringLiteral(" / ") + QString::number(*track.bitrate) + QStringLiteral(" kbps");
    return format;
}

qint64 rowNumber(const Track &track, qint64 order)
{
    return track.trackNumber ? *track.trackNumber : order;
}

QString rowAccessibleText(const Track &track, qint64 order, bool favorite)
{
    QStringList parts{QString::number(rowNumber(track, order))};
    if (!track.artist.isEmpty())
        parts << track.artist;
    parts << track.title << track.formattedDuration();
    if (favorite)
        parts << QStringLiteral("Favorite");
    return parts.join(QStringLiteral(", "));
}

QString headerTitle(const std::optional<Playlist> &openPlaylist, const QList<Track> &tracks,
                    const std::optional<FolderItem> &selectedFolder, const std::optional<Track> &firstTrack)
{
    // A playlist's name wins whatever the tracks are, so the walk over them is spared.
    if (openPlaylist)
        return headerTitle(openPlaylist, std::nullopt, selectedFolder, firstTrack);
    TrackWalks::add(tracks.size());
    for (const Track &track : tracks) {
        if (AlbumSummary::isRealAlbum(track.album))
            return headerTitle(openPlaylist, track, selectedFolder, firstTrack);
    }
    return headerTitle(openPlaylist, std::nullopt, selectedFolder, firstTrack);
}

QString headerTitle(const std::optional<Playlist> &openPlaylist, const std::optional<Track> &firstRealAlbumTrack,
                    const std::optional<FolderItem> &selectedFolder, const std::optional<Track> &firstTrack)
{
    if (openPlaylist)
        return openPlaylist->name;
    if (firstRealAlbumTrack)
        return firstRealAlbumTrack->album.trimmed();
    if (selectedFolder)
        return FileNames::display(selectedFolder->name());
    if (firstTrack)
        return firstTrack->album;
    return {};
}

QString headerArtist(const std::optional<Track> &firstTrack)
{
    if (!firstTrack)
        return {};
    return firstTrack->albumArtist.isEmpty() ? firstTrack->artist : firstTrack->albumArtist;
}

QString headerYears(const QList<Track> &tracks)
{
    return AlbumSummary(tracks).years();
}

QString headerFormatDescription(const QList<Track> &tracks)
{
    return AlbumSummary(tracks).formatDescription();
}

double totalDuration(const QList<Track> &tracks)
{
    return AlbumSummary(tracks).totalDuration();
}

QString headerDuration(double seconds)
{
    // A NaN would slip past the comparison with 0, since comparing it is false; the finite test
    // stops it before the cast.
    if (!std::isfinite(seconds) || seconds <= 0)
        return QStringLiteral("0:00");
    // Beyond any real album; keeps the cut to whole seconds defined.
    const qint64 t = seconds < 9.0e15 ? qint64(seconds) : qint64(9.0e15);
    // Fractions are cut, not rounded: 3599.9 gives "59:59", 3600 gives "1:00:00".
    if (t < 3600)
        return QString::asprintf("%lld:%02lld", t / 60, t % 60);
    return QString::asprintf("%lld:%02lld:%02lld", t / 3600, (t % 3600) / 60, t % 60);
}

} // namespace TrackListText
