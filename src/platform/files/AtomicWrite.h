#pragma once
// Replacing a file so that a reader sees either the old or the new content,
// never a truncated one: the bytes go to a fresh file beside the target, are
// flushed to disk, and that file is renamed over the target.

#include <QByteArray>
#include <QString>

namespace Files {

// Writes bytes to path atomically, creating the missing folders. An existing
// file keeps its permissions; a new one gets the usual 0666 less the umask.
// On failure the target is untouched, no temporary file is left behind, and
// error (when given) says why.
bool writeAtomically(const QString &path, const QByteArray &bytes, QString *error = nullptr);

} // namespace Files
