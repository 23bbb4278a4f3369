#pragma once
// The next folder, after the one being left, that directly holds playable
// files: children first, then later siblings level by level up to the root
// that holds the folder, then the later roots; no wrap-around. Every folder is
// seen through the listing, so the walk sees what the folder tree shows, and a
// folder reached twice (links between roots, nested roots) is entered once.

#include "models/Snapshots.h"
#include "platform/foundation/Async.h"

#include <QList>
#include <QSet>
#include <QString>
#include <QUrl>

#include <functional>
#include <optional>

class PlayableFolderSearch
{
public:
    using Lister = std::function<DirectorySnapshot(const QUrl &folder)>;

    PlayableFolderSearch(Lister list, CancellationToken token);

    // Absent when nothing later holds playable files, when `current` lies
    // under none of the roots, or when cancelled.
    std::optional<PlayableFolderSnapshot> next(const QUrl &current, const QList<QUrl> &roots);

private:
    std::optional<PlayableFolderSnapshot> search(const QString &currentPath, const QStringList &rootPaths,
                                                 qsizetype rootIndex);
    // The first folder at or below `folder`, in display order, that directly
    // holds playable files.
    std::optional<PlayableFolderSnapshot> firstPlayable(const QUrl &folder);
    std::optional<PlayableFolderSnapshot> firstPlayableAmong(const QList<FolderItem> &folders, qsizetype from);

    Lister m_list;
    CancellationToken m_token;
    QSet<QString> m_visited; // paths with links resolved
};
