/*
 * Turns paths and names into the facts relocation records are compared by: an order of names free
 * of locale, what stat finds at a path, and plain cuts at the last slash. Only the two stat
 * readers touch the disk, and a stat that fails for whatever reason comes back as absent.
 */
#include "services/relocation/RelocationSupport.h"
#include "platform/foundation/FileNames.h"

#include "platform/foundation/Paths.h"
#include "platform/foundation/Text.h"

#include <QFile>

#include <algorithm>
#include <string>
#include <sys/stat.h>
#include <utility>
#include <vector>

namespace RelocationSupport {

void sortByScalarOrder(QStringList &names)
{
    // The keys are UTF-32 because QString compares UTF-16 units, which would put U+1F600 (D83D
    // DE00) before U+FF01; by scalar value it comes after.
    std::vector<std::pair<std::u32string, QString>> keyed;
    keyed.reserve(names.size());
    for (const QString &name : names) {
        const QList<uint> ucs4 = Text::canonical(name).toUcs4();
        keyed.emplace_back(std::u32string(ucs4.cbegin(), ucs4.cend()), name);
    }
    // Names with equal canonical forms keep their given order.
    std::stable_sort(keyed.begin(), keyed.end(), [](const auto &a, const auto &b) { return a.first < b.first; });
    for (qsizetype i = 0; i < names.size(); ++i)
        names[i] = std::move(keyed[i].second);
}

std::optional<Kind> kindAt(const QString &path)
{
    struct stat st;
    if (path.isEmpty() || ::stat(FileNames::encode(path).constData(), &st) != 0)
        return std::nullopt;
    if (S_ISDIR(st.st_mode))
        return Kind::Folder;
    return S_ISREG(st.st_mode) ? Kind::File : Kind::Other;
}

std::optional<QDateTime> contentModificationDate(const QString &path)
{
    struct stat st;
    if (path.isEmpty() || ::stat(FileNames::encode(path).constData(), &st) != 0)
        return std::nullopt;
    // Whole milliseconds, the rest dropped: 12 s and 345678901 ns give 12345.
    const qint64 ms = qint64(st.st_mtim.tv_sec) * 1000 + st.st_mtim.tv_nsec / 1000000;
    return QDateTime::fromMSecsSinceEpoch(ms, Qt::UTC);
}

QString parentOf(const QString &path)
{
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    // "/a/b" gives "/a"; "/a" has its slash at 0 and gives "/" instead of an empty text.
    return slash <= 0 ? QStringLiteral("/") : path.left(slash);
}

bool isInFolder(const QString &path, const QString &folder)
{
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    return slash > 0 && !folder.isNull() && QStringView(path).first(slash) == folder;
}

bool isPlayableFileName(const QString &name)
{
    static const QStringList playable{QStringLiteral("mp3"), QStringLiteral("m4a"),  QStringLiteral("flac"),
                                      QStringLiteral("wav"), QStringLiteral("aiff"), QStringLiteral("aif"),
                                      QStringLiteral("aac"), QStringLiteral("ogg"),  QStringLiteral("alac")};
    return playable.contains(Paths::pathExtension(name).toLower());
}

} // namespace RelocationSupport
