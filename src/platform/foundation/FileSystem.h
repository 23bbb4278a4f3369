#pragma once
// The few file operations the player needs on paths that may hold escaped
// bytes (FileNames): each hands the system the path's own bytes, so a name
// that is not UTF-8 is reached, never a different file. QFile, QFileInfo and
// QDir would encode such a path as UTF-8 and miss it (or create another one).

#include <QString>

#include <optional>

class QFile;

namespace FileSystem {

// Something is at path (links followed), like QFileInfo::exists().
bool exists(const QString &path);

// Something is at path, a broken link included.
bool isPresent(const QString &path);

// The size of the regular file at path (links followed); absent for anything else.
std::optional<qint64> regularFileSize(const QString &path);

// Opens the existing file at path for reading and hands it to file, which
// closes it. False (file untouched) when it cannot be opened.
bool openForReading(QFile &file, const QString &path);

// Creates the folder and its missing parents; true when a folder is there
// afterwards (links followed), like QDir::mkpath().
bool makePath(const QString &path);

// Whether the opened file lies on a file system the kernel makes up as it is
// read (/proc, /sys and their kind): its files look regular, but reading
// one may read the memory of a process or never end.
bool isKernelFile(int fd);

// A symbolic link at link pointing to target; false when it cannot be made.
bool makeSymbolicLink(const QString &target, const QString &link);

// Where the symbolic link at path leads, as an absolute path; absent when
// path is not a symbolic link.
std::optional<QString> linkTarget(const QString &path);

// Moves what is at path aside to "<path>.unreadable-<UTC time>" (with a
// number added where that name is taken) and gives the new name; absent
// when it cannot be moved.
std::optional<QString> keepAside(const QString &path);

// The path with every link, "." and ".." resolved; absent when some part of
// it is missing or cannot be examined.
std::optional<QString> canonicalPath(const QString &path);

} // namespace FileSystem
