#pragma once
// The library's window onto the file system: one folder's listing, the
// folder-name search and the next folder that holds playable files.
//
// A serialised service: listDirectory(), scanDirectory() and
// nextPlayableFolder() run one at a time, each from start to end, on the
// scanner's own worker thread, so a listing asked for during a next-folder
// search waits for it. searchFolders() runs outside that order on a thread of
// the global pool; several searches may run at once.
//
// The ...Now() forms do the same work on the calling thread, outside the
// service's order (they share no state, so that is safe).

#include "models/FolderItem.h"
#include "models/Snapshots.h"
#include "platform/foundation/Async.h"
#include "services/library/DirectoryListing.h"

#include <QFuture>
#include <QList>
#include <QSet>
#include <QString>
#include <QUrl>

#include <optional>

class FolderScanner
{
public:
    // The one scanner, made on first use (safe against concurrent first
    // uses) and kept for the life of the process.
    static FolderScanner &shared();

    FolderScanner();
    FolderScanner(const FolderScanner &) = delete;
    FolderScanner &operator=(const FolderScanner &) = delete;

    // Folders below the roots (and the roots themselves) whose names contain
    // the trimmed query, sorted by name then path. Empty for a blank query and
    // when `token` is cancelled before the walk is over.
    QFuture<QList<FolderItem>> searchFolders(const QList<QUrl> &roots, const QString &query,
                                             CancellationToken token = CancellationToken::none()) const;

    // The folder's subfolders (children absent) and playable files
    // (placeholder tracks), each in display order. Never fails: a folder that
    // cannot be read gives an empty snapshot.
    QFuture<DirectorySnapshot> listDirectory(const QUrl &folder);

    // The next folder after `current` that directly holds playable files;
    // absent when there is none, when `current` lies under none of the roots,
    // or when `token` is cancelled.
    QFuture<std::optional<PlayableFolderSnapshot>> nextPlayableFolder(
        const QUrl &current, const QList<QUrl> &roots, CancellationToken token = CancellationToken::none());

    // A node for the folder with its listing as children and tracks.
    QFuture<FolderItem> scanDirectory(const QUrl &folder);

    QList<FolderItem> searchFoldersNow(const QList<QUrl> &roots, const QString &query,
                                       const CancellationToken &token = CancellationToken::none()) const;
    DirectorySnapshot listDirectoryNow(const QUrl &folder) const;
    std::optional<PlayableFolderSnapshot> nextPlayableFolderNow(
        const QUrl &current, const QList<QUrl> &roots,
        const CancellationToken &token = CancellationToken::none()) const;
    FolderItem scanDirectoryNow(const QUrl &folder) const;

private:
    QSet<QString> m_supportedExtensions;
    DirectoryListing m_listing;
    SerialExecutor m_executor;
};
