#pragma once
// The file browser's display order for listings and search results: names as
// they are shown (FileNames::display), by the localized standard comparison,
// stable, so names the comparison finds the same keep the order they came in.

#include "models/FolderItem.h"

#include <QList>
#include <QString>

#include <vector>

namespace DisplayOrder {

// Positions of `names` taken in display order.
std::vector<qsizetype> order(const QList<QString> &names);

// Folder-name search results: by name, then by path.
void sortByNameThenPath(QList<FolderItem> &folders);

} // namespace DisplayOrder
