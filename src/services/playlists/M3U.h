#pragma once
// The plain M3U playlist format: "#EXTM3U", then one path per line.

#include <QByteArray>
#include <QList>
#include <QString>
#include <QUrl>

namespace M3U {

// "#EXTM3U\n" and each URL's plain path followed by "\n", as UTF-8; a path
// that a line cannot give back (a line break or white space at its end in a
// name, a name that is not UTF-8) is written as its file URL instead.
QByteArray text(const QList<QUrl> &urls);

// File URLs of the paths (and "file://" URLs) in an M3U text; comment and
// blank lines skipped, relative paths taken from folder.
QList<QUrl> paths(const QString &text, const QString &folder);

} // namespace M3U
