// The folder tree as the play order uses it: revealing the folder playback
// moved into.
#include "app/AppState.h"

#include "platform/foundation/Paths.h"

#include <QCoroTimer>

#include <chrono>

void AppState::revealFolderInTree(const FolderItem &folder)
{
    const QString path = Paths::standardize(Paths::path(folder.url()));
    const FolderItem *start = nullptr;
    for (const FolderItem &root : m_rootFolders) {
        if (Paths::isInside(path, root.id()) && (!start || root.id().size() > start->id().size()))
            start = &root;
    }
    if (!start) {
        setFolderScrollRequest(FolderScrollRequest(folder.id()));
        return;
    }
    const CancellationToken token = m_folderNavigationTask.start();
    navigateToFolder(this, token, folder.url(), *start);
}

QCoro::Task<void> AppState::navigateToFolder(QPointer<AppState> self, CancellationToken token, QUrl target,
                                             FolderItem root)
{
    const QString targetPath = Paths::standardize(Paths::path(target));
    const QString rootPath = root.id();
    if (!self || !Paths::isInside(targetPath, rootPath))
        co_return;
    // Every level from the library folder down to the folder's parent opens.
    QSet<QString> expanded = self->m_expandedFolderIDs;
    QString level = rootPath;
    const QString rest = targetPath.mid(rootPath.size());
    for (const QString &component : rest.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
        expanded.insert(level);
        level = level.endsWith(QLatin1Char('/')) ? level + component : level + QLatin1Char('/') + component;
    }
    self->setExpandedFolderIDs(expanded);
    // Let the tree show the opened levels before it scrolls.
    co_await QCoro::sleepFor(std::chrono::milliseconds(0));
    if (!self || token.isCancelled())
        co_return;
    self->m_folderNavigationTask.release();
    self->setFolderScrollRequest(FolderScrollRequest(targetPath));
}
