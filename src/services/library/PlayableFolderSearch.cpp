#include "services/library/PlayableFolderSearch.h"

#include "platform/foundation/Paths.h"
#include "platform/foundation/Text.h"

#include <utility>

PlayableFolderSearch::PlayableFolderSearch(Lister list, CancellationToken token)
    : m_list(std::move(list)),
      m_token(std::move(token))
{
}

std::optional<PlayableFolderSnapshot> PlayableFolderSearch::next(const QUrl &current, const QList<QUrl> &roots)
{
    m_visited.clear();
    if (m_token.isCancelled())
        return std::nullopt;
    const QString currentPath = Paths::standardize(Paths::path(current));
    QStringList rootPaths;
    for (const QUrl &root : roots)
        rootPaths.append(Paths::standardize(Paths::path(root)));

    // The first containing root wins, not the longest.
    qsizetype rootIndex = -1;
    for (qsizetype i = 0; i < rootPaths.size() && rootIndex < 0; ++i) {
        if (!rootPaths[i].isEmpty() && !currentPath.isEmpty() && Paths::isInside(currentPath, rootPaths[i]))
            rootIndex = i;
    }
    if (rootIndex < 0)
        return std::nullopt;
    m_visited.insert(Paths::resolvingSymlinks(currentPath));
    auto found = search(currentPath, rootPaths, rootIndex);
    // A result found just as the caller gave up is dropped too: cancelled
    // means absent.
    if (m_token.isCancelled())
        return std::nullopt;
    return found;
}

std::optional<PlayableFolderSnapshot> PlayableFolderSearch::search(const QString &currentPath,
                                                                   const QStringList &rootPaths, qsizetype rootIndex)
{
    // Children first.
    if (auto found = firstPlayableAmong(m_list(QUrl::fromLocalFile(currentPath)).folders, 0))
        return found;
    if (m_token.isCancelled())
        return std::nullopt;

    // Then the later siblings, level by level up to the root.
    QString node = currentPath;
    while (node != rootPaths[rootIndex]) {
        if (m_token.isCancelled())
            return std::nullopt;
        const QString parent = Paths::deletingLastPathComponent(node);
        if (parent == node)
            break;
        const QList<FolderItem> siblings = m_list(QUrl::fromLocalFile(parent)).folders;
        // A node the parent does not list (hidden, a link, gone) has no
        // later siblings on this level.
        for (qsizetype i = 0; i < siblings.size(); ++i) {
            if (Text::canonicallyEqual(siblings[i].id(), node)) {
                if (auto found = firstPlayableAmong(siblings, i + 1))
                    return found;
                break;
            }
        }
        if (m_token.isCancelled())
            return std::nullopt;
        node = parent;
    }

    // Then the later roots, each its own first candidate.
    for (qsizetype i = rootIndex + 1; i < rootPaths.size(); ++i) {
        if (m_token.isCancelled())
            return std::nullopt;
        if (rootPaths[i].isEmpty())
            continue;
        if (auto found = firstPlayable(QUrl::fromLocalFile(rootPaths[i])))
            return found;
    }
    return std::nullopt;
}

std::optional<PlayableFolderSnapshot> PlayableFolderSearch::firstPlayableAmong(const QList<FolderItem> &folders,
                                                                               qsizetype from)
{
    for (qsizetype i = from; i < folders.size(); ++i) {
        if (m_token.isCancelled())
            return std::nullopt;
        if (auto found = firstPlayable(folders[i].url()))
            return found;
    }
    return std::nullopt;
}

std::optional<PlayableFolderSnapshot> PlayableFolderSearch::firstPlayable(const QUrl &folder)
{
    // Depth first, in display order, with an explicit stack so a deep tree
    // cannot exhaust the thread's stack.
    QList<QUrl> pending{folder};
    while (!pending.isEmpty()) {
        if (m_token.isCancelled())
            return std::nullopt;
        const QUrl url = Paths::standardizedFileURL(pending.takeLast());
        const QString path = Paths::path(url);
        const QString key = Paths::resolvingSymlinks(path);
        if (m_visited.contains(key))
            continue;
        m_visited.insert(key);
        DirectorySnapshot listing = m_list(url);
        if (!listing.tracks.isEmpty())
            return PlayableFolderSnapshot{FolderItem(url, true), std::move(listing)};
        for (qsizetype i = listing.folders.size() - 1; i >= 0; --i)
            pending.append(listing.folders[i].url());
    }
    return std::nullopt;
}
