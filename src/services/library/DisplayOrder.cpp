#include "services/library/DisplayOrder.h"

#include "platform/foundation/FileNames.h"
#include "platform/foundation/Text.h"
#include "services/library/Chunks.h"

#include <algorithm>
#include <numeric>
#include <optional>

namespace DisplayOrder {

namespace {
// Below this many names per chunk, threads cost more than they save.
constexpr qsizetype ParallelChunk = 1024;
} // namespace

std::vector<qsizetype> order(const QList<QString> &names)
{
    // One collation key per name, then byte comparisons: a folder of
    // thousands of files sorts without thousands of full collations each.
    // Making the keys is most of the cost; a long list makes them side by side.
    std::vector<std::optional<QCollatorSortKey>> keys(static_cast<size_t>(names.size()));
    Chunks::forEach(names.size(), ParallelChunk, [&](qsizetype begin, qsizetype end) {
        QList<QString> shown;
        shown.reserve(end - begin);
        for (qsizetype i = begin; i < end; ++i)
            shown.append(FileNames::display(names[i]));
        std::vector<QCollatorSortKey> part = Text::localizedStandardSortKeys(shown);
        for (size_t i = 0; i < part.size(); ++i)
            keys[static_cast<size_t>(begin) + i].emplace(std::move(part[i]));
    });
    std::vector<qsizetype> positions(static_cast<size_t>(names.size()));
    std::iota(positions.begin(), positions.end(), qsizetype(0));
    std::stable_sort(positions.begin(), positions.end(), [&keys](qsizetype a, qsizetype b) {
        return keys[static_cast<size_t>(a)]->compare(*keys[static_cast<size_t>(b)]) < 0;
    });
    return positions;
}

void sortByNameThenPath(QList<FolderItem> &folders)
{
    std::stable_sort(folders.begin(), folders.end(), [](const FolderItem &a, const FolderItem &b) {
        const int byName = Text::localizedStandardCompare(FileNames::display(a.name()), FileNames::display(b.name()));
        if (byName != 0)
            return byName < 0;
        return Text::localizedStandardCompare(a.id(), b.id()) < 0;
    });
}

} // namespace DisplayOrder
