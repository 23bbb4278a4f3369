#pragma once
// Where deleted items wait: a move into a trash folder is a deletion, never
// a relocation.

#include <QString>

namespace Trash {

// True for a folder name used as a trash: ".Trash", ".Trashes" and the
// per-user ".Trash-<uid>" of a mounted volume.
bool isTrashName(const QString &name);

// True when a component of the path is a trash name or the path lies in the
// user's home trash (the "Trash" folder of the data location).
bool contains(const QString &path);

} // namespace Trash
