#pragma once
// File-system readings and text order shared by the relocation operations.

#include <QDateTime>
#include <QString>
#include <QStringList>

#include <optional>

namespace RelocationSupport {

// Sorts names ascending by Unicode scalar values of their canonical form.
void sortByScalarOrder(QStringList &names);

// The kind of the item at path (links followed); absent when nothing is there.
enum class Kind {
    File,
    Folder,
    Other
};
std::optional<Kind> kindAt(const QString &path);

// The content modification date (links followed); absent when unreadable.
std::optional<QDateTime> contentModificationDate(const QString &path);

// The folder holding a standardised path (no trailing "/" but on the
// root), without standardising it again; "/" for the root and its children.
QString parentOf(const QString &path);
// Whether parentOf(path) is folder, without making it: an album's paths
// follow each other in the lists, and their folder is made once for them.
bool isInFolder(const QString &path, const QString &folder);

// The extension is one of the nine playable ones, in any letter case.
bool isPlayableFileName(const QString &name);

} // namespace RelocationSupport
