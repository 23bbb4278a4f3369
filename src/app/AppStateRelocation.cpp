// Following library folders, marked folders and playlist files that were
// moved or renamed: the rewriting of every stored path through the moves
// found (the checks finding them are RelocationChecks'), the user's manual
// relocation of a missing folder and the list of folders offered for it.
#include "app/AppState.h"
#include "platform/foundation/Detached.h"
#include "platform/foundation/FileNames.h"

#include "app/TrackMatching.h"
#include "audio/engine/AudioEngineManager.h"
#include "platform/files/Bookmark.h"
#include "platform/foundation/Logging.h"
#include "platform/foundation/Paths.h"
#include "platform/foundation/Text.h"
#include "services/playlists/PlaylistManager.h"
#include "services/relocation/RelocationCheck.h"

#include <QCoroFuture>

#include <algorithm>

namespace {

using RelocationCheck::insideAny;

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

RelocationChecks::Host AppState::relocationHost()
{
    RelocationChecks::Host host;
    host.relocating = [this] { return m_isRelocating; };
    host.libraryPaths = [this] { return libraryPaths(); };
    host.originalLocationPaths = [this] { return m_originalLocationPaths; };
    host.markedFolders = [this] { return m_markedFolderIDs; };
    host.storesLoaded = [this] { return storesLoaded(); };
    host.playlistsLoaded = [this] { return m_playlistManager->isLoaded(); };
    host.playlists = [this] { return m_playlistManager->playlists(); };
    host.relocatePlaylistPaths = [this](const RelocationStore::Moves &moves) {
        m_playlistManager->relocatePaths(moves);
    };
    host.relocatedPlaylists = &PlaylistManager::relocated;
    host.installPlaylists = [this](QList<Playlist> playlists) {
        m_playlistManager->installRelocated(std::move(playlists));
    };
    // A folder renamed while one of its tracks plays is followed even when
    // nothing remembers it (or its record was made again just after the
    // rename): the mark made as the track started finds it.
    host.alwaysLookedAt = [this] {
        QList<RelocationStore::Record> marks;
        if (m_playingFolderMark) {
            RelocationStore::Record mark(QUuid(), m_playingFolderMark->path, true);
            mark.bookmark = m_playingFolderMark->bookmark;
            marks.append(mark);
        }
        return marks;
    };
    host.applyMoves = [this](const RelocationStore::Moves &moves,
                             std::optional<RelocationStore::PreparedRemap> records) {
        applyRelocations(moves, std::move(records));
    };
    host.checked = [this] { relocationsChecked(); };
    return host;
}

void AppState::checkRelocations()
{
    m_relocationChecks->check();
}

void AppState::relocationsChecked()
{
    QSet<QString> existing;
    QSet<QString> newlyAvailable;
    const QStringList locations = libraryPaths();
    // A Location whose disk does not answer is taken in once it does.
    const QSet<QString> present = presentAmong(locations);
    for (const QString &path : locations) {
        if (!present.contains(path))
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
}

void AppState::applyRelocations(const QMap<QString, QString> &moves,
                                std::optional<RelocationStore::PreparedRemap> records)
{
    // A renamed tree moves every folder below it too: the line tells the
    // outermost move and how many there are, not each of them.
    if (!moves.isEmpty())
        qCInfo(lcApp).noquote() << "Following a moved folder:" << moves.firstKey() << "->" << moves.first()
                                << QStringLiteral("(%1 moved paths in all)").arg(moves.size());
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
    // The playing folder's mark is looked at by every check: at its old
    // place it would find the same move again.
    if (m_playingFolderMark)
        m_playingFolderMark->path = remap(m_playingFolderMark->path);
    // 2-5. Queues, history, the engine's schedule and the store.
    setPlayingQueue(remapTracks(m_playOrder.playingQueue));
    setPlaybackHistory(remapTracks(m_playOrder.playbackHistory));
    m_audioEngine->relocatePaths(moves);
    m_relocationStore->remap(moves, std::move(records));
    // 6-9. Marks, expanded rows, playlists and favourites.
    setMarkedFolderIDs(remapSet(m_markedFolderIDs));
    setExpandedFolderIDs(remapSet(m_expandedFolderIDs));
    // The favourites follow the playlists' change, made again on a worker.
    relocatePlaylists(moves);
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

void AppState::relocatePlaylists(const RelocationStore::Moves &moves)
{
    m_relocationChecks->relocatePlaylists(moves);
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
    m_relocationChecks->followMissingFile(
        TrackMatching::filePath(missing),
        [self = QPointer<AppState>(this), then = std::move(then)](const RelocationStore::Moves &moves) {
            if (self)
                then(*self, moves);
        });
}

// --- Manual relocation ---

void AppState::relocateFolder(const QUrl &url)
{
    if (m_isRelocating)
        return;
    if (m_relocationChecks->isRunning()) {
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
        Detached::run([records, oldPath, newPath] { return RelocationStore::validate(records, oldPath, newPath); });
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

QSet<QString> AppState::presentLocations()
{
    return presentAmong(libraryPaths());
}

QList<QUrl> AppState::missingRelocationFolders()
{
    QSet<QString> candidates = m_markedFolderIDs;
    for (const QString &path : m_relocationChecks->missingFolders())
        candidates.insert(path);
    const QSet<QString> present = presentLocations();
    QStringList existing = libraryPaths();
    existing.removeIf([&](const QString &path) { return !present.contains(path); });
    QStringList topmost = RelocationCheck::missingFoldersInside(candidates, existing);
    std::sort(topmost.begin(), topmost.end(), [](const QString &a, const QString &b) {
        return Text::canonical(a).toUcs4() < Text::canonical(b).toUcs4();
    });
    QList<QUrl> urls;
    for (const QString &path : std::as_const(topmost))
        urls.append(Paths::fileURL(path));
    return urls;
}
