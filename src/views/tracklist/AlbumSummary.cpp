/*
 * Keeps running tallies of a track list, so that its years, format and total time can be read
 * without walking it. Filling and correcting share one signed add: reset puts every track in,
 * replace takes the old one out and the new one in. This works only if the old track is passed
 * exactly as it was added. Durations are summed as integers, since adding and subtracting doubles
 * would leave rounding residue behind.
 */
#include "views/tracklist/AlbumSummary.h"

#include "models/TrackWalks.h"
#include "views/tracklist/TrackListText.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

constexpr double durationScale = 4294967296.0; // 2^32 steps per second
// Beyond any real length; keeps every step count within 92 bits.
constexpr double longestDuration = 1152921504606846976.0; // 2^60 s

// A finite duration in whole steps: its whole seconds exactly, its
// fraction rounded to the nearest step.
__int128 durationSteps(double seconds)
{
    const double d = std::clamp(seconds, -longestDuration, longestDuration);
    const double whole = std::trunc(d);
    return __int128(qint64(whole)) * (__int128(1) << 32) + std::llround((d - whole) * durationScale);
}

template<typename Key>
void count(QHash<Key, qsizetype> &counts, const Key &key, int sign)
{
    qsizetype &n = counts[key];
    n += sign;
    // Keys at zero are removed so that the size of the table is the number of distinct values,
    // which years and formatDescription test.
    if (n <= 0)
        counts.remove(key);
}

} // namespace

bool AlbumSummary::isRealAlbum(const QString &album)
{
    const QString trimmed = album.trimmed();
    return !trimmed.isEmpty() && trimmed != QLatin1String("Unknown Album");
}

void AlbumSummary::reset(const QList<Track> &tracks)
{
    *this = AlbumSummary();
    TrackWalks::add(tracks.size());
    for (qsizetype i = 0; i < tracks.size(); ++i)
        add(i, tracks.at(i), 1);
}

void AlbumSummary::replace(qsizetype position, const Track &before, const Track &after)
{
    TrackWalks::add(1);
    add(position, before, -1);
    add(position, after, 1);
}

void AlbumSummary::add(qsizetype position, const Track &track, int sign)
{
    if (isRealAlbum(track.album)) {
        if (sign > 0)
            m_realAlbums.insert(m_realAlbums.end(), position);
        else
            m_realAlbums.erase(position);
    }
    if (track.year && *track.year >= 1)
        count(m_years, *track.year, sign);
    if (const QString format = track.format.trimmed().toUpper(); !format.isEmpty())
        count(m_formats, format, sign);
    if (track.bitrate && *track.bitrate >= 1)
        count(m_bitrates, *track.bitrate, sign);

    const double d = track.duration;
    // NaN and infinities are counted apart, because once in a sum they could not be subtracted out
    // again.
    if (std::isnan(d))
        m_notANumber += sign;
    else if (std::isinf(d))
        (d > 0 ? m_positiveInfinite : m_negativeInfinite) += sign;
    else
        m_duration += sign * durationSteps(d);
}

std::optional<qsizetype> AlbumSummary::firstRealAlbumPosition() const
{
    if (m_realAlbums.empty())
        return std::nullopt;
    return *m_realAlbums.begin();
}

QString AlbumSummary::years() const
{
    if (m_years.isEmpty())
        return {};
    if (m_years.size() > 1)
        return QStringLiteral("Multi");
    return QString::number(m_years.constBegin().key());
}

QString AlbumSummary::formatDescription() const
{
    if (m_formats.isEmpty())
        return {};
    if (m_formats.size() > 1)
        return QStringLiteral("Multi");
    const QString &only = m_formats.constBegin().key();
    // The bitrate is added when the tracks that have one agree: a lossy format with 320 throughout
    // ends in "320 kbps", 320 and 256 mixed leave the bare format.
    if (TrackListText::losslessFormats().contains(only) || m_bitrates.size() != 1)
        return only;
    return only + QLatin1Char(' ') + QString::number(m_bitrates.constBegin().key()) + QStringLiteral(" kbps");
}

double AlbumSummary::totalDuration() const
{
    // These cases follow floating-point addition, where opposite infinities give NaN and a single
    // kind outweighs any finite sum.
    if (m_notANumber > 0 || (m_positiveInfinite > 0 && m_negativeInfinite > 0))
        return std::numeric_limits<double>::quiet_NaN();
    if (m_positiveInfinite > 0)
        return std::numeric_limits<double>::infinity();
    if (m_negativeInfinite > 0)
        return -std::numeric_limits<double>::infinity();
    return double(m_duration) / durationScale;
}
