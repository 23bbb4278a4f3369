#pragma once
// Bookmarks: opaque bytes that find a file or folder again after it was
// renamed or moved within its file system.
//
// The bytes hold the path and the item's identity: device, inode, kind, and
// its birth time where the file system keeps one, else (for files) size and
// modification time, so a reused inode is never taken for the moved item.
//
// Resolving costs one statx while the item is still where it was. Otherwise
// the identity is searched for, breadth first, below the nearest existing
// ancestor of the old path, widening one folder level up at a time. The
// search never follows symbolic links, never crosses into another file
// system, never mounts anything, never enters hidden or trash folders, and
// stops at a fixed budget of entries and time. Security scope has no meaning
// here: starting access always succeeds and nothing has to be stopped.
//
// Safe on any thread; nothing is shared.

#include <QByteArray>
#include <QString>

#include <chrono>
#include <optional>

namespace Bookmark {

struct Limits
{
    int levels = 4;          // ancestor levels above the nearest existing one
    qint64 entries = 100000; // directory entries read, all levels together
    std::chrono::milliseconds time{750};
};

// Bookmark bytes of the item at path (symbolic links followed); absent when
// nothing is there or it cannot be examined.
std::optional<QByteArray> create(const QString &path);

// The item's current standardised path; absent when the bytes are not a
// bookmark or the item was not found (deleted, moved to another file system,
// into a trash, or beyond the search budget).
std::optional<QString> resolve(const QByteArray &data, const Limits &limits = Limits());

// The path the bookmark was made for; absent when the bytes are not a bookmark.
std::optional<QString> recordedPath(const QByteArray &data);

// Security-scoped access: nothing to start on this platform.
inline bool startAccessingSecurityScopedResource(const QString &)
{
    return true;
}

} // namespace Bookmark
