/*
 * Fills in a track's missing texts, moves it to another path, formats its duration and size, and
 * compares and hashes it. The constructor settles the defaults once, so later code finds title,
 * artist, album and album artist already filled, and a moved copy keeps them. Equality and hash
 * treat text alike: by canonical equivalence, except the URL, which goes by its string. A field
 * may join the hash only if equality compares it too, or equal tracks could hash apart.
 */
#include "models/Track.h"

#include "platform/foundation/FileNames.h"
#include "platform/foundation/Paths.h"
#include "platform/foundation/Text.h"

#include <QHashFunctions>
#include <QLocale>

#include <cmath>
#include <cstdio>

Track::Track(const Fields &f)
    : year(f.year),
      genre(f.genre),
      trackNumber(f.trackNumber),
      duration(f.duration),
      bitrate(f.bitrate),
      sampleRate(f.sampleRate),
      format(f.format.toUpper()),
      fileSize(f.fileSize),
      artworkData(f.artworkData),
      m_id(f.path.isEmpty() ? Paths::path(f.url) : f.path),
      m_url(f.url)
{
    // A path given along with the URL is taken as the id as it stands, so it must equal the one
    // derived from the URL; only builds with asserts enabled check this.
    Q_ASSERT(f.path.isEmpty() || f.path == Paths::path(f.url));
    // The title is shown, never used to reach the file.
    title = f.title ? *f.title : FileNames::display(Paths::deletingPathExtension(Paths::lastPathComponent(m_id)));
    artist = f.artist ? *f.artist : QStringLiteral("Unknown Artist");
    album = f.album ? *f.album : QStringLiteral("Unknown Album");
    // Uses the artist settled above, so a track with neither tag gets "Unknown Artist" for both.
    albumArtist = f.albumArtist ? *f.albumArtist : artist;
}

Track Track::relocated(const QString &path) const
{
    // Every text is present, so no default applies again; only the place
    // (and the format's spelling) is made anew.
    Track moved = *this;
    moved.m_url = Paths::fileURL(path);
    // Derived from the new URL, as the constructor does, rather than copied from the argument. The
    // artwork below needs this new id, so it comes after.
    moved.m_id = Paths::path(moved.m_url);
    moved.format = format.toUpper();
    moved.artworkData = artworkData.relocated(moved.m_id);
    return moved;
}

QString formatDuration(double d)
{
    // NaN, infinities, zero and negative values all end here, which keeps them out of the integer
    // cast below.
    if (!std::isfinite(d) || !(d > 0))
        return QStringLiteral("0:00");
    // Beyond what whole minutes in 64 bits can hold, show the largest value.
    const double capped = std::min(std::trunc(d), 9.2e18);
    const long long s = static_cast<long long>(capped);
    // Minutes are not split into hours: 225.9 seconds show as 3:45 and 3725 as 62:05.
    const long long minutes = s / 60;
    const long long seconds = s - minutes * 60;
    char buffer[48];
    std::snprintf(buffer, sizeof buffer, "%lld:%02lld", minutes, seconds);
    return QString::fromLatin1(buffer);
}

QString formatFileSize(qint64 bytes)
{
    const QLocale locale;
    if (bytes == 0)
        return QStringLiteral("Zero KB");
    const double value = static_cast<double>(bytes);
    const double kb = value / 1000.0;
    // The rounded value is tested, so "1000 KB" never appears: 999,499 bytes show as 999 KB, while
    // 999,500 already go on to megabytes as 1.0.
    if (std::llround(kb) < 1000) {
        // A small file that rounds to 0, such as one of 400 bytes, still shows as 1 KB.
        const long long whole = std::max<long long>(1, std::llround(kb));
        return locale.toString(whole) + QStringLiteral(" KB");
    }
    const double mb = value / 1e6;
    if (mb < 100)
        return locale.toString(mb, 'f', 1) + QStringLiteral(" MB");
    return locale.toString(static_cast<qlonglong>(std::llround(mb))) + QStringLiteral(" MB");
}

QString Track::formattedDuration() const
{
    return formatDuration(duration);
}

QString Track::formattedFileSize() const
{
    return formatFileSize(fileSize);
}

std::optional<QImage> Track::nsImageArtwork() const
{
    if (!artworkData)
        return std::nullopt;
    QImage image;
    // Decoded anew on each call; data that is no readable image gives no artwork.
    if (!image.loadFromData(artworkData.readBytes()) || image.isNull())
        return std::nullopt;
    return image;
}

namespace {
template<typename T>
bool optionalEqual(const std::optional<T> &a, const std::optional<T> &b)
{
    // Once presence matches, a value in a means one in b, so both can be dereferenced; two absent
    // values are equal.
    return a.has_value() == b.has_value() && (!a || *a == *b);
}

bool optionalTextEqual(const std::optional<QString> &a, const std::optional<QString> &b)
{
    return a.has_value() == b.has_value() && (!a || Text::canonicallyEqual(*a, *b));
}
} // namespace

bool Track::operator==(const Track &o) const
{
    return Text::canonicallyEqual(m_id, o.m_id) && m_url.toString() == o.m_url.toString() &&
           Text::canonicallyEqual(title, o.title) && Text::canonicallyEqual(artist, o.artist) &&
           Text::canonicallyEqual(album, o.album) && Text::canonicallyEqual(albumArtist, o.albumArtist) &&
           optionalEqual(year, o.year) && optionalTextEqual(genre, o.genre) &&
           optionalEqual(trackNumber, o.trackNumber) && duration == o.duration && optionalEqual(bitrate, o.bitrate) &&
           optionalEqual(sampleRate, o.sampleRate) && Text::canonicallyEqual(format, o.format) &&
           fileSize == o.fileSize && artworkData == o.artworkData;
}

namespace {
template<typename T>
size_t hashOptional(const std::optional<T> &v, size_t seed)
{
    // Presence goes in first, so that an absent value and a present zero feed the hash
    // differently.
    seed = qHash(v.has_value(), seed);
    return v ? qHash(*v, seed) : seed;
}
} // namespace

size_t qHash(const Track &t, size_t seed)
{
    seed = Text::canonicalHash(t.id(), seed);
    seed = qHash(t.url().toString(), seed);
    seed = Text::canonicalHash(t.title, seed);
    seed = Text::canonicalHash(t.artist, seed);
    seed = Text::canonicalHash(t.album, seed);
    seed = Text::canonicalHash(t.albumArtist, seed);
    seed = hashOptional(t.year, seed);
    seed = qHash(t.genre.has_value(), seed);
    if (t.genre)
        seed = Text::canonicalHash(*t.genre, seed);
    seed = hashOptional(t.trackNumber, seed);
    // +0 and -0 are equal, so they must hash alike; NaN never equals itself.
    seed = qHash(t.duration == 0 ? 0.0 : t.duration, seed);
    seed = hashOptional(t.bitrate, seed);
    seed = hashOptional(t.sampleRate, seed);
    seed = Text::canonicalHash(t.format, seed);
    seed = qHash(t.fileSize, seed);
    seed = qHash(t.artworkData, seed);
    return seed;
}
