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
//   it. Such a file is kept aside as "<name>.unreadable-<UTC time>" before
//   anything reads it, and the player starts from the built-in defaults.

#include <QByteArrayView>
#include <QString>

#include <memory>

class QSettings;

namespace SettingsFile {

QString defaultPath();

// Whether QSettings reads the text whole: UTF-8 without a byte-order mark
// or NULs, made of "[section]" lines, "key=value" lines (a trailing "\"
// continues one), ";" comments and blank lines.
bool isReadable(QByteArrayView text);

// Checks the file at path as above, creates it (owner only) when missing,
// and opens it in INI format.
std::unique_ptr<QSettings> open(const QString &path);

} // namespace SettingsFile
