// Following library folders, marked folders and playlist files that were
// moved or renamed: the folded relocation check, the rewriting of every
// stored path through the moves found, the user's manual relocation of a
// missing folder and the list of folders offered for it.
#include "app/AppState.h"
#include "platform/foundation/FileNames.h"
#include "platform/foundation/FileSystem.h"

#include "app/TrackMatching.h"
#include "audio/engine/AudioEngineManager.h"
#include "platform/files/Bookmark.h"
#include "platform/foundation/Logging.h"
#include "platform/foundation/Paths.h"
#include "platform/foundation/Text.h"
#include "services/playlists/PlaylistManager.h"

#include <QCoroFuture>
#include <QCoroTimer>
#include <QPromise>
#include <QThreadPool>

#include <algorithm>
#include <chrono>

namespace {

// Background work at a low priority, handed only value copies.
template<typename F>
auto detachedUtility(F job) -> QFuture<std::invoke_result_t<F>>
{
    using R = std::invoke_result_t<F>;
    auto promise = std::make_shared<QPromise<R>>();
    QFuture<R> future = promise->future();
    promise->start();
    QThreadPool::globalInstance()->start([promise, job = std::move(job)]() mutable {
        promise->addResult(job());
        promise->finish();
    });
    return future;
}

bool insideAny(const QString &path, const QStringList &folders)
{
    return std::any_of(folders.cbegin(), folders.cend(),
                       [&](const QString &folder) { return Paths::isInside(path, folder); });
}

const QString checkingMessage =
    QStringLiteral("Library links are being checked. Please try relocation again in a moment.");

} // namespace

QStringList AppState::libraryPaths() const
{
    QStringList paths;
    for (const QUrl &folder : m_libraryFolders)
        paths.append(Paths::standardize(Paths::path(folder)));
    return paths;
}

void AppState::checkRelocations()
{
    // Run again once both stores are read: records made from a part would
    // forget the rest.
    if (m_isRelocating || !m_playlistManager->isLoaded() || !m_relocationStore->isLoaded())
        return;
    if (m_relocationTask) {
        m_relocationRequested = true;
        return;
    }
    const QStringList library = libraryPaths();
    QSet<QString> known = m_originalLocationPaths;
    for (const QString &path : library)
        known.insert(path);
    m_relocationTask = true;
    ++m_relocationPassesStarted;
    runRelocationCheck(this, m_relocationStore->records(), library, known);
}

QCoro::Task<void> AppState::runRelocationCheck(QPointer<AppState> self, QList<RelocationStore::Record> records,
                                               QStringList library, QSet<QString> known)
{
    // The check always runs as a task of its own, on a later turn: the
    // caller returns with the check marked as running.
    co_await QCoro::sleepFor(std::chrono::milliseconds(0));
    // Named futures: a temporary inside a co_await expression is not safe
    // with every compiler.
    const QFuture<RelocationStore::Moves> resolving = detachedUtility([records, library, known] {
        RelocationStore::Moves kept;
        const RelocationStore::Moves found = RelocationStore::resolvedMoves(records);
        for (auto it = found.cbegin(); it != found.cend(); ++it) {
            if (known.contains(it.key()) || insideAny(it.value(), library))
                kept.insert(it.key(), it.value());
        }
        return kept;
    });
    const RelocationStore::Moves moves = co_await resolving;
    // Nobody is left to use the check's result.
    if (!self)
        co_return;
    if (!moves.isEmpty())
        self->applyRelocations(moves);

    QSet<QString> files;
    for (const Playlist &playlist : self->m_playlistManager->playlists()) {
        for (const QUrl &url : playlist.trackURLs)
            files.insert(Paths::standardize(Paths::path(url)));
    }
    const QSet<QString> folders = self->relocationFolderPaths(files);
    const QList<RelocationStore::Record> current = self->m_relocationStore->records();
    const QFuture<QList<RelocationStore::Record>> preparing =
        detachedUtility([current, files, folders] { return RelocationStore::prepared(current, files, folders); });
    const QList<RelocationStore::Record> prepared = co_await preparing;
    if (!self)
        co_return;
    self->finishRelocationCheck(prepared);
}

void AppState::finishRelocationCheck(const std::optional<QList<RelocationStore::Record>> &prepared)
{
    // Records computed under a newer request are made again by the next check.
    if (prepared && !m_relocationRequested && !m_isRelocating)
        m_relocationStore->install(*prepared);

    QSet<QString> existing;
    QSet<QString> newlyAvailable;
    for (const QString &path : libraryPaths()) {
        if (!FileSystem::exists(path))
            continue;
        existing.insert(path);
        if (!m_availableLocationPaths.contains(path))
            newlyAvailable.insert(path);
    }
    m_availableLocationPaths = existing;
    const QList<FolderItem> roots = m_rootFolders;
    for (const FolderItem &root : roots) {
        if (newlyAvailable.contains(root.id()))
            refreshFolder(root);
    }
    if (m_selectedFolder && !newlyAvailable.contains(m_selectedFolder->id()) &&
        insideAny(m_selectedFolder->id(), QStringList(newlyAvailable.cbegin(), newlyAvailable.cend())))
        refreshFolder(*m_selectedFolder);

    // Only the general notification: lists derived from the records (the
    // missing folders) are recomputed; no property was assigned, so views
    // bound to a property have nothing to reload.
    Q_EMIT changed();

    const QStringList library = libraryPaths();
    m_originalLocationPaths = QSet<QString>(library.cbegin(), library.cend());
    m_relocationTask = false;
    if (m_relocationRequested) {
        m_relocationRequested = false;
        checkRelocations();
    }
}

QSet<QString> AppState::relocationFolderPaths(const QSet<QString> &files) const
{
    const QStringList library = libraryPaths();
    QSet<QString> result = m_markedFolderIDs;
    for (const QString &path : library)
        result.insert(path);
    for (const QString &file : files) {
        QString root;
        for (const QString &path : library) {
            if (Paths::isInside(file, path) && path.size() > root.size())
                root = path;
        }
        if (root.isEmpty())
            continue;
        QString folder = Paths::deletingLastPathComponent(file);
        while (Paths::isInside(folder, root)) {
            result.insert(folder);
            if (folder == root)
                break;
            folder = Paths::deletingLastPathComponent(folder);
        }
    }
    return result;
}

void AppState::applyRelocations(const QMap<QString, QString> &moves)
{
    qCInfo(lcApp) << "Following moved folders:" << moves;
    const auto remap = [&moves](const QString &path) { return RelocationStore::remapped(path, moves); };
    const auto remapTracks = [&](const QList<Track> &tracks) {
        QList<Track> rewritten;
        rewritten.reserve(tracks.size());
        for (const Track &track : tracks)
            rewritten.append(track.relocated(remap(Paths::standardize(Paths::path(track.url())))));
        return rewritten;
    };
    const auto remapSet = [&](const QSet<QString> &ids) {
        QSet<QString> rewritten;
        for (const QString &id : ids)
            rewritten.insert(remap(id));
        return rewritten;
    };

    // 1. Moves since launch, earlier ones carried on to their latest place.
    for (auto it = m_relocatedSessionPaths.begin(); it != m_relocatedSessionPaths.end(); ++it)
        it.value() = remap(it.value());
    for (auto it = moves.cbegin(); it != moves.cend(); ++it)
        m_relocatedSessionPaths.insert(it.key(), it.value());
    // 2-5. Queues, history, the engine's schedule and the store.
    setPlayingQueue(remapTracks(m_playOrder.playingQueue));
    setPlaybackHistory(remapTracks(m_playOrder.playbackHistory));
    m_audioEngine->relocatePaths(moves);
    m_relocationStore->remap(moves);
    // 6-9. Marks, expanded rows, playlists and favourites.
    setMarkedFolderIDs(remapSet(m_markedFolderIDs));
    setExpandedFolderIDs(remapSet(m_expandedFolderIDs));
    m_playlistManager->relocatePaths(moves);
    setFavoriteTrackPaths(m_playlistManager->favoriteTrackPaths());
    // 10-13. The library folders and the roots built from them.
    QMap<QString, QByteArray> bookmarks;
    for (auto it = m_libraryBookmarkData.cbegin(); it != m_libraryBookmarkData.cend(); ++it) {
        const QString key = remap(it.key());
        if (!bookmarks.contains(key))
            bookmarks.insert(key, it.value());
    }
    m_libraryBookmarkData = bookmarks;
    QList<QUrl> folders;
    QSet<QString> seen;
    for (const QUrl &folder : m_libraryFolders) {
        const QString path = remap(Paths::standardize(Paths::path(folder)));
        if (seen.contains(path))
            continue;
        seen.insert(path);
        folders.append(Paths::fileURL(path));
    }
    setLibraryFolders(folders);
    QList<FolderItem> roots;
    for (const QUrl &folder : folders)
        roots.append(rootItem(folder));
    sortRoots(roots);
    setRootFolders(roots);
    setRootFolder(roots.isEmpty() ? std::nullopt : std::optional<FolderItem>(roots.constFirst()));
    // 14-17. Everything listed or searched under the old paths goes.
    m_directoryLoadTasks.clear();
    m_directoryListings.clear();
    setFolderChildren({});
    setFolderTracks({});
    setLoadedFolderIDs({});
    setLoadingFolderIDs({});
    Q_EMIT folderListingsCleared();
    m_folderSearchTask.cancel();
    setFolderSearchResults({});
    m_preparedNextFolderTransition.reset();
    m_nextFolderPreparationTask.cancel();
    // 18. The selected folder opens again at its new place.
    if (m_selectedFolder)
        openFolder(FolderItem(Paths::fileURL(remap(m_selectedFolder->id())), true));
    // 19-21. The stored last track and the library follow.
    if (const std::optional<QString> last = m_settings.stringValue(QStringLiteral("PlayerLastTrackPath")))
        m_settings.setValue(QStringLiteral("PlayerLastTrackPath"), remap(*last));
    persistMarkedFolders();
    persistLibraryBookmarks();
    if (!m_audioEngine->currentTrack())
        restoreLastPlaybackSession();
    // 22. Expanded roots are listed again; deeper levels wait to be opened.
    for (const FolderItem &root : std::as_const(m_rootFolders)) {
        if (m_expandedFolderIDs.contains(root.id()) && !m_directoryLoadTasks.count(root.id()))
            loadDirectory(root);
    }
    // 23-25. Work that depends on paths starts again.
    m_audioEngine->setNextTrack(gaplessNextTrack());
    scheduleNextFolderPreparation();
    scheduleFolderSearch();
}

// --- The playing folder moved ---

void AppState::markPlayingFolder(const Track &track)
{
    // A track handed over from a folder already gone keeps the mark made
    // while it was there.
    const QString folder = TrackMatching::folderPath(track);
    if (m_playingFolderMark && m_playingFolderMark->path == folder)
        return;
    if (const std::optional<QByteArray> bookmark = Bookmark::create(folder))
        m_playingFolderMark = PlayingFolderMark{folder, *bookmark};
}

void AppState::followMovedFolder(const Track &missing, MovesFound then)
{
    // Only folders that are gone can have moved; a folder still there lost
    // the file itself.
    const QString file = TrackMatching::filePath(missing);
    QList<RelocationStore::Record> candidates;
    if (m_playingFolderMark && Paths::isInside(file, m_playingFolderMark->path) &&
        !FileSystem::exists(m_playingFolderMark->path)) {
        RelocationStore::Record mark(QUuid(), m_playingFolderMark->path, true);
        mark.bookmark = m_playingFolderMark->bookmark;
        candidates.append(mark);
    }
    for (const RelocationStore::Record &record : m_relocationStore->records()) {
        if (record.isDirectory && record.bookmark && Paths::isInside(file, record.path) &&
            !FileSystem::exists(record.path))
            candidates.append(record);
    }
    if (candidates.isEmpty() || m_isRelocating) {
        then(*this, {});
        return;
    }
    QSet<QString> known = m_originalLocationPaths;
    const QStringList library = libraryPaths();
    for (const QString &path : library)
        known.insert(path);
    runMovedFolderSearch(this, candidates, library, known, std::move(then));
}

QCoro::Task<void> AppState::runMovedFolderSearch(QPointer<AppState> self, QList<RelocationStore::Record> candidates,
                                                 QStringList library, QSet<QString> known, MovesFound then)
{
    const QFuture<RelocationStore::Moves> resolving = detachedUtility([candidates, library, known] {
        RelocationStore::Moves kept;
        const RelocationStore::Moves found = RelocationStore::resolvedMoves(candidates);
        for (auto it = found.cbegin(); it != found.cend(); ++it) {
            // What moved is the outermost folder whose name changed: a folder
            // found at the same name below a renamed one moved with it.
            QString from = it.key();
            QString to = it.value();
            while (from != to && Paths::lastPathComponent(from) == Paths::lastPathComponent(to) &&
                   Paths::deletingLastPathComponent(from) != from &&
                   !FileSystem::exists(Paths::deletingLastPathComponent(from))) {
                from = Paths::deletingLastPathComponent(from);
                to = Paths::deletingLastPathComponent(to);
            }
            if (from != to && (known.contains(from) || insideAny(to, library)))
                kept.insert(from, to);
        }
        return kept;
    });
    RelocationStore::Moves moves = co_await resolving;
    if (!self)
        co_return;
    if (self->m_isRelocating)
        moves.clear();
    if (!moves.isEmpty())
        self->applyRelocations(moves);
    then(*self, moves);
}

// --- Manual relocation ---

void AppState::relocateFolder(const QUrl &url)
{
    if (m_isRelocating)
        return;
    if (m_relocationTask) {
        setPlaybackErrorMessage(checkingMessage);
        return;
    }
    setIsRelocating(true);
    runManualRelocation(this, m_prompts, Paths::standardize(Paths::path(url)));
}

QCoro::Task<void> AppState::runManualRelocation(QPointer<AppState> self, Prompts *prompts, QString oldPath)
{
    // While this runs, isRelocating keeps every other relocation and every
    // check away; what else can change meanwhile is the library, and an
    // answer given for another library is dropped.
    std::optional<QUrl> chosen;
    if (prompts) {
        const QString message = QStringLiteral("Choose the new location of \u201C%1\u201D. Favorites, playlists and "
                                               "folder marks will be restored after checking its contents.")
                                    .arg(FileNames::display(Paths::lastPathComponent(oldPath)));
        QCoro::Task<std::optional<QUrl>> choosing = prompts->chooseFolder(message);
        chosen = co_await std::move(choosing);
    }
    if (!self)
        co_return;
    if (!chosen || chosen->isEmpty()) {
        self->endRelocation();
        co_return;
    }
    const QUrl chosenURL = Paths::enteredFileURL(*chosen);
    const QString newPath = Paths::standardize(Paths::path(chosenURL));
    if (oldPath == newPath) {
        self->endRelocation();
        co_return;
    }
    const QStringList library = self->libraryPaths();
    if (!library.contains(oldPath) && !insideAny(newPath, library)) {
        self->setPlaybackErrorMessage(
            QStringLiteral("Add the destination to Locations before relocating a subfolder there."));
        self->endRelocation();
        co_return;
    }

    const quint64 generation = self->m_libraryGeneration;
    const QList<RelocationStore::Record> records = self->m_relocationStore->records();
    const QFuture<bool> validating =
        detachedUtility([records, oldPath, newPath] { return RelocationStore::validate(records, oldPath, newPath); });
    const bool valid = co_await validating;
    if (!self)
        co_return;
    if (self->m_libraryGeneration != generation) {
        qCInfo(lcApp) << "A relocation checked for a library that changed meanwhile is dropped:" << oldPath;
        self->endRelocation();
        co_return;
    }
    if (!valid) {
        self->setPlaybackErrorMessage(QStringLiteral("The selected folder could not be verified. Its contents must "
                                                     "match the remembered files and folders. No links were changed."));
        self->endRelocation();
        co_return;
    }
    bool confirmed = false;
    if (prompts) {
        const QString message = QStringLiteral("Restore links to this folder?");
        const QString informative =
            oldPath + QStringLiteral("\n\u2192 ") + newPath +
            QStringLiteral("\n\nThe remembered contents match. Favorites, playlists and folder marks will use the "
                           "selected folder.");
        const QString confirmTitle = QStringLiteral("Restore Links");
        const QString cancelTitle = QStringLiteral("Cancel");
        QCoro::Task<bool> asking = prompts->confirm(message, informative, confirmTitle, cancelTitle);
        confirmed = co_await std::move(asking);
    }
    if (!self)
        co_return;
    if (confirmed && self->m_libraryGeneration != generation) {
        qCInfo(lcApp) << "A relocation confirmed after the library changed is not applied:" << oldPath;
    } else if (confirmed) {
        Bookmark::startAccessingSecurityScopedResource(Paths::path(chosenURL));
        self->applyRelocations({{oldPath, newPath}});
    }
    self->endRelocation();
}

void AppState::endRelocation()
{
    setIsRelocating(false);
    checkRelocations();
}

QList<QUrl> AppState::missingRelocationFolders() const
{
    const QStringList library = libraryPaths();
    QSet<QString> candidates = m_markedFolderIDs;
    for (const RelocationStore::Record &record : m_relocationStore->records()) {
        if (record.isDirectory)
            candidates.insert(record.path);
    }
    for (const Playlist &playlist : m_playlistManager->playlists()) {
        for (const QUrl &url : playlist.trackURLs)
            candidates.insert(Paths::deletingLastPathComponent(Paths::standardize(Paths::path(url))));
    }
    QStringList missing;
    for (const QString &candidate : std::as_const(candidates)) {
        if (FileSystem::exists(candidate))
            continue;
        const bool insideExisting = std::any_of(library.cbegin(), library.cend(), [&](const QString &path) {
            return path != candidate && Paths::isInside(candidate, path) && FileSystem::exists(path);
        });
        if (insideExisting)
            missing.append(candidate);
    }
    QStringList topmost;
    for (const QString &path : std::as_const(missing)) {
        const bool below = std::any_of(missing.cbegin(), missing.cend(), [&](const QString &other) {
            return other != path && Paths::isInside(path, other);
        });
        if (!below)
            topmost.append(path);
    }
    std::sort(topmost.begin(), topmost.end(), [](const QString &a, const QString &b) {
        return Text::canonical(a).toUcs4() < Text::canonical(b).toUcs4();
    });
    QList<QUrl> urls;
    for (const QString &path : std::as_const(topmost))
        urls.append(Paths::fileURL(path));
    return urls;
}
