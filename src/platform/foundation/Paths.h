#pragma once
// Path identity: files and folders are known by their absolute standardised
// path, and a path lies inside a root when it equals the root or continues it
// after a "/".

#include <QString>
#include <QUrl>

namespace Paths {

// Absolute path with "." and ".." removed and no trailing "/" (except "/").
// Symbolic links are not resolved.
QString standardize(const QString &path);

// A file URL of the standardised path.
QUrl standardizedFileURL(const QUrl &url);

// The file URL of a path, as given.
QUrl fileURL(const QString &path);

// The path of a file URL, without a trailing "/" (except "/").
QString path(const QUrl &url);

// True when path equals root or begins with root followed by "/".
bool isInside(const QString &path, const QString &root);

// The last path component ("" for "/").
QString lastPathComponent(const QString &path);

// The extension after the last "." of the last component ("" if none).
QString pathExtension(const QString &path);

// The last component without its extension.
QString deletingPathExtension(const QString &name);

// The parent folder's path ("/" for a top-level entry).
QString deletingLastPathComponent(const QString &path);

// The path with every symbolic link resolved; the path unchanged where it
// cannot be resolved (missing parts are kept as they are).
QString resolvingSymlinks(const QString &path);

} // namespace Paths
