// The folder tree: which folders are expanded, listed or being listed, their
// cached listings, the folder whose tracks are shown, and the walk that opens
// the tree down to a folder.
#include "app/AppState.h"

#include "audio/engine/AudioEngineManager.h"
#include "platform/foundation/Paths.h"
#include "services/library/FolderScanner.h"

#include <QCoroFuture>
#include <QCoroTimer>

#include <chrono>

// Keeps a lazily listed folder tree in sets and hashes keyed by folder id, and ties it to the
// selected folder and its playback queue. A folder is listed either by loadDirectory, when it is
// opened, refreshed or needed by the tree, or by the walk in navigateToFolder, which goes down
// from a library root one level at a time. Both wait for a FolderScanner future in a coroutine and
// hand the result to storeListing. They share m_directoryListings, so the walk can go on with a
// listing already asked for. The coroutines hold a QPointer and check it again after each wait.
std::optional<FolderItem> AppState::containingRoot(const QString &path) const
{
    const FolderItem *start = nullptr;
    for (const FolderItem &root : m_rootFolders) {
        // Roots may lie inside one another, and the longest id wins: with roots /music and
        // /music/jazz, a path in /music/jazz/live gets /music/jazz, so the walk down is the
        // shortest.
        if (Paths::isInside(path, root.id()) && (!start || root.id().size() > start->id().size()))
            start = &root;
    }
    return start ? std::optional<FolderItem>(*start) : std::nullopt;
}

void AppState::openFolder(const FolderItem &folder)
{
    // Opening again the folder whose tags are being read (as revealing the
    // restored track does at start-up) goes on with that reading: starting
    // over would read what is in flight again and index the folder anew,
    // only to read the same files in the same order.
    // (Opening a playlist ends the reading and the folder's selection; a
    // forgotten listing is no longer loaded, and is listed anew.)
    const bool readingGoesOn = m_metadataLoadTask.isActive() && m_metadataLoadingFolderID == folder.id() &&
                               m_selectedFolder && m_selectedFolder->id() == folder.id() &&
                               m_loadedFolderIDs.contains(folder.id());
    if (!readingGoesOn)
        m_metadataLoadTask.cancel();
    setSelectedFolder(folder);
    setOpenPlaylist(std::nullopt);
    const auto cached = m_folderTracks.constFind(folder.id());
    // The cached listing goes before the tracks the item carries, even when it is empty: a folder
    // listed without tracks gives an empty queue.
    setPlaybackQueue(cached != m_folderTracks.cend() ? *cached : folder.tracks);
    setSelectedTrackIDs({});
    if (readingGoesOn)
        return;
    // A listed folder goes straight to reading tags. Otherwise runDirectoryLoad fills the queue
    // and starts the reading once the listing arrives, provided the folder is still selected.
    if (m_loadedFolderIDs.contains(folder.id()))
        startMetadataEnrichment(folder.id());
    else
        loadDirectory(folder);
}

QList<FolderItem> AppState::children(const FolderItem &folder) const
{
    // An entry that is there but empty means the folder was listed and has no subfolders, so the
    // item's own children are used only when there is no entry.
    if (const auto it = m_folderChildren.constFind(folder.id()); it != m_folderChildren.cend())
        return *it;
    return folder.children.value_or(QList<FolderItem>());
}

void AppState::toggleFolderExpanded(const FolderItem &folder)
{
    QSet<QString> expanded = m_expandedFolderIDs;
    // QSet::remove tells whether the id was there, so one call both tests and collapses.
    if (!expanded.remove(folder.id()))
        expanded.insert(folder.id());
    setExpandedFolderIDs(expanded);
}

void AppState::ensureFolderChildrenLoaded(const FolderItem &folder)
{
    // The loading set has to be asked too: a folder that the walk is listing has no entry in
    // m_directoryLoadTasks, so loadDirectory alone would not notice it.
    if (!m_loadedFolderIDs.contains(folder.id()) && !m_loadingFolderIDs.contains(folder.id()))
        loadDirectory(folder);
}

bool AppState::isFolderExpanded(const FolderItem &folder) const
{
    return m_expandedFolderIDs.contains(folder.id());
}

bool AppState::isFolderLoaded(const FolderItem &folder) const
{
    return m_loadedFolderIDs.contains(folder.id());
}

bool AppState::isFolderLoading(const FolderItem &folder) const
{
    return m_loadingFolderIDs.contains(folder.id());
}

void AppState::loadDirectory(const FolderItem &folder)
{
    // An entry here stands for a load started by this method and not yet finished, so a second
    // request simply joins it.
    if (m_directoryLoadTasks.count(folder.id()))
        return;
    QSet<QString> loading = m_loadingFolderIDs;
    loading.insert(folder.id());
    setLoadingFolderIDs(loading);
    const CancellationToken token = m_directoryLoadTasks[folder.id()].start();
    const QFuture<DirectorySnapshot> listing = FolderScanner::shared().listDirectory(folder.url());
    // Kept so that loadDirectoryForNavigation can wait for this same future instead of asking for
    // another listing.
    m_directoryListings.insert_or_assign(folder.id(), listing);
    // The coroutine runs at once up to its first wait, and further if the future is already
    // finished, so the task and the listing must be in their maps before this call.
    runDirectoryLoad(this, token, folder, listing);
}

// The arguments are taken by value because the coroutine outlives the call that started it.
QCoro::Task<void> AppState::runDirectoryLoad(QPointer<AppState> self, CancellationToken token, FolderItem folder,
                                             QFuture<DirectorySnapshot> listing)
{
    const DirectorySnapshot snapshot = co_await listing;
    // Whoever cancelled the load cleaned up after it.
    if (token.isCancelled() || !self)
        co_return;
    self->m_directoryListings.erase(folder.id());
    if (const auto it = self->m_directoryLoadTasks.find(folder.id()); it != self->m_directoryLoadTasks.end()) {
        it->second.release();
        // Without this the finished load would still count as running, and loadDirectory would
        // refuse to list the folder again after a refresh.
        self->m_directoryLoadTasks.erase(it);
    }
    self->storeListing(folder.id(), snapshot);
    // Another folder may have been opened during the wait. The listing is cached either way, but
    // only the selected folder may replace the queue.
    if (self->m_selectedFolder && self->m_selectedFolder->id() == folder.id()) {
        self->setPlaybackQueue(snapshot.tracks);
        // Searches the playback queue, so the queue has to be set first.
        self->restoreLastTrackSelectionIfNeeded();
        self->startMetadataEnrichment(folder.id());
    }
}

// The children and tracks are stored before the id counts as loaded, so whoever finds it loaded
// finds both lists as well. The signal comes last, when all four members agree.
void AppState::storeListing(const QString &id, const DirectorySnapshot &snapshot)
{
    QHash<QString, QList<FolderItem>> children = m_folderChildren;
    children.insert(id, snapshot.folders);
    setFolderChildren(children);
    QHash<QString, QList<Track>> tracks = m_folderTracks;
    tracks.insert(id, snapshot.tracks);
    setFolderTracks(tracks);
    QSet<QString> loaded = m_loadedFolderIDs;
    loaded.insert(id);
    setLoadedFolderIDs(loaded);
    QSet<QString> loading = m_loadingFolderIDs;
    loading.remove(id);
    setLoadingFolderIDs(loading);
    Q_EMIT folderListingStored(id);
}

QCoro::Task<void> AppState::loadDirectoryForNavigation(QPointer<AppState> self, CancellationToken token,
                                                       FolderItem folder)
{
    const QString id = folder.id();
    // A level already listed costs no wait, and the walk goes straight on to the next one.
    if (!self || self->m_loadedFolderIDs.contains(id))
        co_return;
    // The walk takes the folder over from a load already running, and the
    // listing that load asked for with it: a big folder is not listed twice.
    self->m_directoryLoadTasks.erase(id);
    QFuture<DirectorySnapshot> listing;
    if (const auto it = self->m_directoryListings.find(id); it != self->m_directoryListings.end()) {
        listing = it->second;
        self->m_directoryListings.erase(it);
    } else {
        listing = FolderScanner::shared().listDirectory(folder.url());
    }
    QSet<QString> loading = self->m_loadingFolderIDs;
    loading.insert(id);
    self->setLoadingFolderIDs(loading);
    const DirectorySnapshot snapshot = co_await listing;
    if (!self)
        co_return;
    if (token.isCancelled()) {
        // A cancelled walk drops its snapshot and takes back the loading mark, unless
        // loadDirectory has started on the same folder meanwhile: the mark then belongs to that
        // load, which clears it through storeListing.
        if (!self->m_directoryLoadTasks.count(id)) {
            QSet<QString> stillLoading = self->m_loadingFolderIDs;
            stillLoading.remove(id);
            self->setLoadingFolderIDs(stillLoading);
        }
        co_return;
    }
    // Only the cache is filled here. The queue and the selection wait until the walk reaches its
    // target and calls openFolder.
    self->storeListing(id, snapshot);
}

void AppState::forgetFolderListing(const QString &id)
{
    m_directoryLoadTasks.erase(id);
    m_directoryListings.erase(id);
    // Worked out before the removals below, which would make it false. A folder still being listed
    // counts as held through its loading mark.
    const bool held = m_loadedFolderIDs.contains(id) || m_loadingFolderIDs.contains(id) ||
                      m_folderChildren.contains(id) || m_folderTracks.contains(id);
    // Each setter is called only when the id is really there, as removeFolder calls this for many
    // folders in a row.
    if (m_loadedFolderIDs.contains(id)) {
        QSet<QString> loaded = m_loadedFolderIDs;
        loaded.remove(id);
        setLoadedFolderIDs(loaded);
    }
    if (m_loadingFolderIDs.contains(id)) {
        QSet<QString> loading = m_loadingFolderIDs;
        loading.remove(id);
        setLoadingFolderIDs(loading);
    }
    if (m_folderChildren.contains(id)) {
        QHash<QString, QList<FolderItem>> children = m_folderChildren;
        children.remove(id);
        setFolderChildren(children);
    }
    if (m_folderTracks.contains(id)) {
        QHash<QString, QList<Track>> tracks = m_folderTracks;
        tracks.remove(id);
        setFolderTracks(tracks);
    }
    if (held)
        Q_EMIT folderListingForgotten(id);
}

void AppState::refreshFolder(const FolderItem &folder)
{
    checkRelocations();
    // Must come before loadDirectory, which returns early while a load for this folder is still
    // entered. The expanded set is not touched here.
    forgetFolderListing(folder.id());
    // The folder stays selected, so runDirectoryLoad fills the queue again when the new listing
    // arrives.
    if (m_selectedFolder && m_selectedFolder->id() == folder.id())
        setPlaybackQueue({});
    loadDirectory(folder);
}

void AppState::restoreLastTrackSelectionIfNeeded()
{
    // A track that is already selected is never replaced by the remembered one.
    if (m_selectedTrack)
        return;
    const std::optional<QString> last = m_settings.stringValue(QStringLiteral("PlayerLastTrackPath"));
    if (!last)
        return;
    for (qsizetype i = 0; i < m_playbackQueue.size(); ++i) {
        if (Paths::path(m_playbackQueue.at(i).url()) == *last) {
            setSelectedTrack(m_playbackQueue.at(i));
            ensureWaveformLoaded();
            setCurrentIndex(i);
            return;
        }
    }
}

void AppState::revealFolderInTree(const FolderItem &folder)
{
    const QString path = Paths::standardize(Paths::path(folder.url()));
    const std::optional<FolderItem> start = containingRoot(path);
    // Outside the library roots there are no levels to open, so only the scroll is requested.
    if (!start) {
        setFolderScrollRequest(FolderScrollRequest(folder.id()));
        return;
    }
    const CancellationToken token = m_folderNavigationTask.start();
    navigateToFolder(this, token, folder.url(), *start);
}

void AppState::revealPlayingTrackFolder()
{
    const std::optional<Track> track = m_audioEngine->currentTrack();
    if (!track)
        return;
    const QString folderPath = Paths::deletingLastPathComponent(Paths::standardize(Paths::path(track->url())));
    const std::optional<FolderItem> start = containingRoot(folderPath);
    const CancellationToken token = m_folderNavigationTask.start();
    // Nothing here waits before the walk, so the filter is off at once.
    setShowMarkedFoldersOnly(false);
    // A folder outside the roots cannot be reached by the walk; it is opened directly and its
    // tracks still become the queue.
    if (start)
        navigateToFolder(this, token, Paths::fileURL(folderPath), *start);
    else
        openFolder(FolderItem(Paths::fileURL(folderPath), true));
}

QCoro::Task<void> AppState::navigateToFolder(QPointer<AppState> self, CancellationToken token, QUrl target,
                                             FolderItem root)
{
    const QStringList rootComponents =
        Paths::standardize(Paths::path(root.url())).split(QLatin1Char('/'), Qt::SkipEmptyParts);
    const QStringList targetComponents =
        Paths::standardize(Paths::path(target)).split(QLatin1Char('/'), Qt::SkipEmptyParts);
    // Whole components are compared, so /music2 is not taken to be inside /music. A target shorter
    // than the root also fails, since mid then returns fewer parts.
    if (!self || targetComponents.mid(0, rootComponents.size()) != rootComponents)
        co_return;

    // For root /music and target /music/jazz/live the index runs from 0 to 2: 0 handles the root
    // itself, 1 looks for /music/jazz among its children, 2 for /music/jazz/live. For the root /
    // there are no components, so the index starts at -1.
    FolderItem current = root;
    QString levelPath = Paths::standardize(Paths::path(root.url()));
    // The root first, then one level per further component of the target.
    for (qsizetype i = rootComponents.size() - 1; i < targetComponents.size(); ++i) {
        if (token.isCancelled() || !self)
            co_return;
        if (i >= rootComponents.size()) {
            // A path that already ends in a slash, as / does, must not get a second one, or no
            // child id would match.
            levelPath = levelPath.endsWith(QLatin1Char('/')) ? levelPath + targetComponents.at(i)
                                                             : levelPath + QLatin1Char('/') + targetComponents.at(i);
            const QList<FolderItem> siblings = self->children(current);
            const auto child = std::find_if(siblings.cbegin(), siblings.cend(),
                                            [&](const FolderItem &item) { return item.id() == levelPath; });
            // A level missing from the listing ends the walk: the levels opened so far stay
            // expanded, but nothing is selected or scrolled to.
            if (child == siblings.cend())
                co_return;
            current = *child;
        }
        QSet<QString> expanded = self->m_expandedFolderIDs;
        expanded.insert(current.id());
        self->setExpandedFolderIDs(expanded);
        // The next round looks for its child in this listing, so the walk has to wait for it here.
        co_await loadDirectoryForNavigation(self, token, current);
    }
    if (token.isCancelled() || !self)
        co_return;
    // The last level was listed by the walk, so openFolder normally finds it loaded and takes its
    // tracks from the cache.
    self->openFolder(current);
    // Let the tree show the opened levels before it scrolls.
    co_await QCoro::sleepFor(std::chrono::milliseconds(0));
    if (!self || token.isCancelled())
        co_return;
    self->setFolderScrollRequest(FolderScrollRequest(current.id()));
}
