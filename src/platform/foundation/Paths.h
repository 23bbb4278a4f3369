#pragma once
// Path identity: files and folders are known by their absolute standardised
// path, and a path lies inside a root when it equals the root or continues it
// after a "/".

#include <QMap>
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

// The fully encoded text of a URL, as other programs read it: a file URL's
// path is the name's own bytes percent-encoded, also where they are not
// UTF-8 (QUrl would encode the escapes of FileNames as characters).
QString urlText(const QUrl &url);

// The URL of such a text (strict parsing): a file URL's percent-encoded
// bytes that are not UTF-8 come back as the escapes of FileNames, so the URL
// equals the one made from the listed path.
QUrl url(const QString &text);
// The same for a URL already parsed strictly from such a text.
QUrl parsedURL(QUrl url);

// A file URL that came from outside the listing (a file dialog, a drop, the
// command line) with its path in the listing's lossless text
// (FileNames::fromQtPath); any other URL as it is.
QUrl enteredFileURL(const QUrl &url);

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

// isInside(), also when the two match only through canonical equivalence
// (composed and decomposed accents).
bool isInsideEquivalent(const QString &path, const QString &root);

// path moved from under oldPath to under newPath; unchanged when not inside
// oldPath (equivalently). What lies below oldPath keeps its own spelling.
QString replacingPrefix(const QString &path, const QString &oldPath, const QString &newPath);

// path through a map of moves (old path -> new path), the longest old path
// holding it winning; unchanged when no old path holds it.
QString remapped(const QString &path, const QMap<QString, QString> &moves);

// The path with every symbolic link resolved; the path unchanged where it
// cannot be resolved (missing parts are kept as they are).
QString resolvingSymlinks(const QString &path);

} // namespace Paths
