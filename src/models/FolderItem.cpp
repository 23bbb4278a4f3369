/*
 * Builds, compares and hashes nodes of the folder tree. Equality and hash both recurse through the
 * listed children, so either may walk the whole subtree. A field may join the hash only if
 * equality compares it too, or equal nodes could hash apart.
 */
#include "models/FolderItem.h"

#include "platform/foundation/Paths.h"
#include "platform/foundation/Text.h"

FolderItem::FolderItem(const QUrl &url, bool isDirectory, std::optional<QList<FolderItem>> children_,
                       QList<Track> tracks_)
    : children(std::move(children_)),
      tracks(std::move(tracks_)),
      m_id(Paths::path(url)),
      m_url(url),
      m_name(Paths::lastPathComponent(Paths::path(url))),
      m_isDirectory(isDirectory)
{
}

bool FolderItem::operator==(const FolderItem &o) const
{
    // Presence is compared before the lists are dereferenced: two unlisted folders match, while an
    // unlisted one differs from one listed as empty.
    return Text::canonicallyEqual(m_id, o.m_id) && m_url.toString() == o.m_url.toString() &&
           Text::canonicallyEqual(m_name, o.m_name) && m_isDirectory == o.m_isDirectory &&
           children.has_value() == o.children.has_value() && (!children || *children == *o.children) &&
           tracks == o.tracks;
}

size_t qHash(const FolderItem &f, size_t seed)
{
    seed = Text::canonicalHash(f.id(), seed);
    seed = qHash(f.url().toString(), seed);
    seed = Text::canonicalHash(f.name(), seed);
    seed = qHash(f.isDirectory(), seed);
    seed = qHash(f.children.has_value(), seed);
    if (f.children) {
        seed = qHash(f.children->size(), seed);
        for (const FolderItem &child : *f.children)
            seed = qHash(child, seed);
    }
    seed = qHash(f.tracks.size(), seed);
    for (const Track &t : f.tracks)
        seed = qHash(t, seed);
    return seed;
}
