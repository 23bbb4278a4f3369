/*
 * Offers each library operation in two forms: a ...Now() method that works on the calling thread,
 * and one that returns a future. Listing, scanning and the next-folder search queue their ...Now()
 * form on m_executor, while the name search goes to the global thread pool. Listings all come from
 * m_listing, including those the next-folder search asks for.
 */
#include "services/library/FolderScanner.h"

#include "services/library/FolderNameSearch.h"
#include "services/library/PlayableFolderSearch.h"

#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>

namespace {
// The tag reader keeps its own copy of this list.
QSet<QString> playableExtensions()
{
    // Lower case and without dots, as DirectoryListing expects them.
    return {QStringLiteral("mp3"), QStringLiteral("m4a"),  QStringLiteral("flac"),
            QStringLiteral("wav"), QStringLiteral("aiff"), QStringLiteral("aif"),
            QStringLiteral("aac"), QStringLiteral("ogg"),  QStringLiteral("alac")};
}
} // namespace

FolderScanner &FolderScanner::shared()
{
    static FolderScanner scanner;
    return scanner;
}

// m_listing is built from m_supportedExtensions, so that member must stay declared before it.
FolderScanner::FolderScanner() : m_supportedExtensions(playableExtensions()), m_listing(m_supportedExtensions)
{
}

QFuture<QList<FolderItem>> FolderScanner::searchFolders(const QList<QUrl> &roots, const QString &query,
                                                        CancellationToken token) const
{
    // Captures copies and not this, so the search uses nothing of the scanner while it runs.
    return QtConcurrent::run(QThreadPool::globalInstance(),
                             [roots, query, token] { return FolderNameSearch::run(roots, query, token); });
}

QFuture<DirectorySnapshot> FolderScanner::listDirectory(const QUrl &folder)
{
    return m_executor.run([this, folder] { return listDirectoryNow(folder); });
}

QFuture<std::optional<PlayableFolderSnapshot>> FolderScanner::nextPlayableFolder(const QUrl &current,
                                                                                 const QList<QUrl> &roots,
                                                                                 CancellationToken token)
{
    return m_executor.run([this, current, roots, token] { return nextPlayableFolderNow(current, roots, token); });
}

QFuture<FolderItem> FolderScanner::scanDirectory(const QUrl &folder)
{
    return m_executor.run([this, folder] { return scanDirectoryNow(folder); });
}

QList<FolderItem> FolderScanner::searchFoldersNow(const QList<QUrl> &roots, const QString &query,
                                                  const CancellationToken &token) const
{
    return FolderNameSearch::run(roots, query, token);
}

DirectorySnapshot FolderScanner::listDirectoryNow(const QUrl &folder) const
{
    return m_listing.list(folder);
}

std::optional<PlayableFolderSnapshot> FolderScanner::nextPlayableFolderNow(const QUrl &current,
                                                                           const QList<QUrl> &roots,
                                                                           const CancellationToken &token) const
{
    // Lists directly, not through listDirectory(): this may already be running on the executor,
    // where waiting for a queued listing would never end. The search object is made per call, so
    // its visited folders are not shared between calls.
    PlayableFolderSearch search([this](const QUrl &folder) { return listDirectoryNow(folder); }, token);
    return search.next(current, roots);
}

FolderItem FolderScanner::scanDirectoryNow(const QUrl &folder) const
{
    // Not const, so that both lists can be moved into the node.
    DirectorySnapshot snapshot = listDirectoryNow(folder);
    return FolderItem(folder, true, std::move(snapshot.folders), std::move(snapshot.tracks));
}
