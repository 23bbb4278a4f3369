#include "views/tracklist/TrackListText.h"

#include <cmath>

namespace TrackListText {

const QSet<QString> &losslessFormats()
{
    static const QSet<QString> formats{QStringLiteral("FLAC"), QStringLiteral("AIFF"), QStringLiteral("WAV")};
    return formats;
}

QString rowFormatDescription(const Track &track)
{
    const QString &format = track.format;
    if (losslessFormats().contains(format.toUpper()))
        return format;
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
    if (openPlaylist)
        return openPlaylist->name;
    for (const Track &track : tracks) {
        const QString album = track.album.trimmed();
        if (!album.isEmpty() && album != QLatin1String("Unknown Album"))
            return album;
    }
    if (selectedFolder)
        return selectedFolder->name();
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
    std::optional<qint64> only;
    for (const Track &track : tracks) {
        if (!track.year || *track.year < 1)
            continue;
        if (only && *only != *track.year)
            return QStringLiteral("Multi");
        only = track.year;
    }
    return only ? QString::number(*only) : QString();
}

QString headerFormatDescription(const QList<Track> &tracks)
{
    QString only;
    for (const Track &track : tracks) {
        const QString format = track.format.trimmed().toUpper();
        if (format.isEmpty())
            continue;
        if (!only.isEmpty() && only != format)
            return QStringLiteral("Multi");
        only = format;
    }
    if (only.isEmpty() || losslessFormats().contains(only))
        return only;
    std::optional<qint64> bitrate;
    for (const Track &track : tracks) {
        if (!track.bitrate || *track.bitrate < 1)
            continue;
        if (bitrate && *bitrate != *track.bitrate)
            return only;
        bitrate = track.bitrate;
    }
    return bitrate ? only + QLatin1Char(' ') + QString::number(*bitrate) + QStringLiteral(" kbps") : only;
}

double totalDuration(const QList<Track> &tracks)
{
    double total = 0;
    for (const Track &track : tracks)
        total += track.duration;
    return total;
}

QString headerDuration(double seconds)
{
    if (!std::isfinite(seconds) || seconds <= 0)
        return QStringLiteral("0:00");
    // Beyond any real album; keeps the cut to whole seconds defined.
    const qint64 t = seconds < 9.0e15 ? qint64(seconds) : qint64(9.0e15);
    if (t < 3600)
        return QString::asprintf("%lld:%02lld", t / 60, t % 60);
    return QString::asprintf("%lld:%02lld:%02lld", t / 3600, (t % 3600) / 60, t % 60);
}

} // namespace TrackListText
