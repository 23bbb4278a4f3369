#pragma once
// Where the user's settings live when nothing else is said: one INI file,
// $XDG_CONFIG_HOME/Orvantis/Orvantis.conf (or ~/.config/... without it).
// Every part of the player that keeps a setting opens that file through
// open(), so that one file holds them all and is handled the same way:
//
// - It may hold a secret (the Discogs token), so it is readable and writable
//   by its owner only, from its creation on; QSettings keeps an existing
//   file's permissions when it rewrites it.
// - QSettings rewrites a file it could not parse with only what it made of
//   it. Such a file (QSettings reports a format error, or it holds NUL
//   bytes) is kept aside as "<name>.unreadable-<UTC time>" before anything
//   reads it, and the player starts from the built-in defaults. So is
//   anything that is not a regular file (a FIFO would block the reading for
//   ever, a device would never end) and a file past sizeLimit.
// - QSettings writes through a symbolic link, to where it points. A link is
//   therefore replaced by a file of its own with the content it led to (or
//   kept aside when it leads to nothing usable): what it pointed at is never
//   written.

#include <QByteArrayView>
#include <QString>

#include <memory>

class QSettings;

namespace SettingsFile {

QString defaultPath();

// Settings take a few kilobytes; this is far past any real file, and still
// read at once.
constexpr qint64 sizeLimit = qint64(4) << 20;

// Checks the file at path as above, creates it (owner only) when missing,
// and opens it in INI format. When the file had to be kept aside, keptAside
// (when given) receives the copy's path; when a link was replaced by a file
// of its own, replacedLink (when given) receives where the link led.
std::unique_ptr<QSettings> open(const QString &path, QString *keptAside = nullptr, QString *replacedLink = nullptr);

} // namespace SettingsFile
