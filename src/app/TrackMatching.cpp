/*
 * Finds tracks by id or by file and swaps in replacement copies. Ids compare by canonical text: a
 * one-off search compares directly, while the hashes go through idKey(), so a lookup must build
 * its key the same way. Files compare by standardised path. replacingByID() relies on
 * replacementFor(), which expects a map keyed as byID() keys it.
 */
#include "app/TrackMatching.h"

#include "models/TrackWalks.h"
#include "platform/foundation/Paths.h"
#include "platform/foundation/Text.h"

namespace TrackMatching {

QString filePath(const Track &track)
{
    return Paths::standardize(Paths::path(track.url()));
}

QString folderPath(const Track &track)
{
    return Paths::standardize(Paths::deletingLastPathComponent(Paths::path(track.url())));
}

qsizetype indexOfID(const QList<Track> &tracks, const QString &id)
{
    for (qsizetype i = 0; i < tracks.size(); ++i) {
        if (Text::canonicallyEqual(tracks.at(i).id(), id))
            return i;
    }
    return -1;
}

qsizetype indexOfFile(const QList<Track> &tracks, const Track &track)
{
    const QString path = filePath(track);
    for (qsizetype i = 0; i < tracks.size(); ++i) {
        if (filePath(tracks.at(i)) == path)
            return i;
    }
    return -1;
}

QString idKey(const QString &id)
{
    // Plain ASCII is its own canonical form; most paths are, and they are
    // looked up often.
    for (const QChar c : id) {
        if (c.unicode() >= 0x80)
            return Text::canonical(id);
    }
    return id;
}

Index::Index(const QList<Track> &tracks)
{
    TrackWalks::add(tracks.size());
    m_positions.reserve(tracks.size());
    for (qsizetype i = 0; i < tracks.size(); ++i) {
        const QString key = idKey(tracks.at(i).id());
        // Keeps the first position of a repeated id, as indexOfID() does: ids a, b, a give a at 0
        // and b at 1.
        if (!m_positions.contains(key))
            m_positions.insert(key, i);
    }
}

QHash<QString, Track> byID(const QList<Track> &tracks)
{
    QHash<QString, Track> map;
    map.reserve(tracks.size());
    // insert() overwrites, so of several tracks with one id the last is kept, the reverse of
    // Index.
    for (const Track &track : tracks)
        map.insert(idKey(track.id()), track);
    return map;
}

const Track *replacementFor(const Track &track, const QHash<QString, Track> &replacements)
{
    const auto found = replacements.constFind(idKey(track.id()));
    // Points into the caller's hash, so it holds only while that hash lives and is not changed.
    return found == replacements.cend() ? nullptr : &*found;
}

QList<Track> replacingByID(QList<Track> list, const QHash<QString, Track> &replacements)
{
    for (Track &track : list) {
        if (const Track *replacement = replacementFor(track, replacements))
            track = *replacement;
    }
    return list;
}

} // namespace TrackMatching
