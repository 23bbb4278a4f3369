/*
 * Searches, compares and hashes playlists, taking URLs by their toString() text throughout so that
 * lookup, equality and hash agree on what the same entry is.
 */
#include "models/Playlist.h"

#include "platform/foundation/Text.h"

#include <QHashFunctions>

Playlist::Playlist(const QUuid &id, const QString &name_, const QList<QUrl> &trackURLs_)
    : name(name_),
      trackURLs(trackURLs_),
      m_id(id)
{
}

bool Playlist::contains(const QUrl &url) const
{
    const QString text = url.toString();
    for (const QUrl &u : trackURLs) {
        if (u.toString() == text)
            return true;
    }
    return false;
}

bool Playlist::operator==(const Playlist &o) const
{
    if (m_id != o.m_id || !Text::canonicallyEqual(name, o.name) || trackURLs.size() != o.trackURLs.size())
        return false;
    // The sizes match by now, so i is valid in both lists. Order counts: the same URLs rearranged
    // make a different playlist.
    for (qsizetype i = 0; i < trackURLs.size(); ++i) {
        if (trackURLs[i].toString() != o.trackURLs[i].toString())
            return false;
    }
    return true;
}

size_t qHash(const Playlist &p, size_t seed)
{
    seed = qHash(p.id(), seed);
    seed = Text::canonicalHash(p.name, seed);
    seed = qHash(p.trackURLs.size(), seed);
    for (const QUrl &url : p.trackURLs)
        seed = qHash(url.toString(), seed);
    return seed;
}
