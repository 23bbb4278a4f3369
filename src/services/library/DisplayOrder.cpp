#include "services/library/DisplayOrder.h"

#include "platform/foundation/Text.h"

#include <algorithm>
#include <numeric>

namespace DisplayOrder {

std::vector<qsizetype> order(const QList<QString> &names)
{
    // One collation key per name, then byte comparisons: a folder of
    // thousands of files sorts without thousands of full collations each.
    const std::vector<QCollatorSortKey> keys = Text::localizedStandardSortKeys(names);
    std::vector<qsizetype> positions(static_cast<size_t>(names.size()));
    std::iota(positions.begin(), positions.end(), qsizetype(0));
    std::stable_sort(positions.begin(), positions.end(), [&keys](qsizetype a, qsizetype b) {
        return keys[static_cast<size_t>(a)].compare(keys[static_cast<size_t>(b)]) < 0;
    });
    return positions;
}

void sortByNameThenPath(QList<FolderItem> &folders)
{
    std::stable_sort(folders.begin(), folders.end(), [](const FolderItem &a, const FolderItem &b) {
        const int byName = Text::localizedStandardCompare(a.name(), b.name());
        if (byName != 0)
            return byName < 0;
        return Text::localizedStandardCompare(a.id(), b.id()) < 0;
    });
}

} // namespace DisplayOrder
