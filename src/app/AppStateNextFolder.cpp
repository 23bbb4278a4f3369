// Next-folder continuation: while the repeat mode is nextFolder, the next
// folder that holds playable files is read ahead (listing plus the first
// track's tags) so that the last track of the playing folder can join its
// first track gaplessly; at the end of the queue the prepared folder becomes
// the selected and playing folder.
#include "app/AppState.h"

#include "app/TrackMatching.h"
#include "audio/engine/AudioEngineManager.h"
#include "platform/foundation/Paths.h"
#include "services/library/FolderScanner.h"
#include "services/tags/TagService.h"

#include <QCoroFuture>
#include <QCoroTimer>
#include <QScopeGuard>

#include <chrono>

std::optional<QUrl> AppState::playingSourceFolderURL() const
{
    if (m_playOrder.playingQueue.isEmpty())
        return std::nullopt;
    const QString folder = TrackMatching::folderPath(m_playOrder.playingQueue.constFirst());
    for (const Track &track : m_playOrder.playingQueue) {
        if (TrackMatching::folderPath(track) != folder)
            return std::nullopt;
    }
    for (const FolderItem &root : m_rootFolders) {
        if (Paths::isInside(folder, root.id()))
            return Paths::fileURL(folder);
    }
    return std::nullopt;
}

QList<QUrl> AppState::rootFolderURLs() const
{
    QList<QUrl> urls;
    urls.reserve(m_rootFolders.size());
    for (const FolderItem &root : m_rootFolders)
        urls.append(root.url());
    return urls;
}

void AppState::scheduleNextFolderPreparation()
{
    const std::optional<QUrl> source =
        m_playOrder.repeatMode == RepeatMode::nextFolder ? playingSourceFolderURL() : std::nullopt;
    if (!source) {
        m_nextFolderPreparationTask.cancel();
        m_preparedNextFolderTransition.reset();
        return;
    }
    const QString sourcePath = Paths::path(*source);
    if (m_preparedNextFolderTransition && m_preparedNextFolderTransition->sourceFolderPath == sourcePath)
        return;
    // A read-ahead still running for the same folder starts again.
    const CancellationToken token = m_nextFolderPreparationTask.start();
    m_preparedNextFolderTransition.reset();
    runNextFolderPreparation(this, token, *source, rootFolderURLs(), sourcePath, false);
}

void AppState::advanceToNextFolderWhenReady()
{
    const std::optional<QUrl> source =
        m_playOrder.repeatMode == RepeatMode::nextFolder ? playingSourceFolderURL() : std::nullopt;
    if (!source) {
        m_audioEngine->stop();
        return;
    }
    const QString sourcePath = Paths::path(*source);
    if (m_preparedNextFolderTransition && m_preparedNextFolderTransition->sourceFolderPath == sourcePath) {
        startPreparedNextFolder(*m_preparedNextFolderTransition);
        return;
    }
    // Wait on the last track, stopped, until the next folder is known.
    m_audioEngine->stop();
    const CancellationToken token = m_nextFolderPreparationTask.start();
    runNextFolderPreparation(this, token, *source, rootFolderURLs(), sourcePath, true);
}

QCoro::Task<std::optional<PreparedFolderTransition>> AppState::prepareNextFolderTransition(QUrl sourceFolder,
                                                                                           QList<QUrl> roots,
                                                                                           CancellationToken token)
{
    const std::optional<PlayableFolderSnapshot> snapshot =
        co_await FolderScanner::shared().nextPlayableFolder(sourceFolder, roots, token);
    if (!snapshot || token.isCancelled())
        co_return std::nullopt;
    QList<Track> tracks = snapshot->contents.tracks;
    if (!tracks.isEmpty())
        tracks[0] = co_await TagService::shared().readMetadata(tracks.constFirst().url());
    if (token.isCancelled() || tracks.isEmpty())
        co_return std::nullopt;
    co_return PreparedFolderTransition{Paths::path(Paths::standardizedFileURL(sourceFolder)), snapshot->folder,
                                       DirectorySnapshot{snapshot->contents.folders, tracks}};
}

QCoro::Task<void> AppState::runNextFolderPreparation(QPointer<AppState> self, CancellationToken token,
                                                     QUrl sourceFolder, QList<QUrl> roots, QString sourcePath,
                                                     bool startWhenReady)
{
    ++self->m_nextFolderPreparationsAlive;
    const auto returned = qScopeGuard([self] {
        if (self)
            --self->m_nextFolderPreparationsAlive;
    });
    // A task of its own, on a later turn: the caller returns first, and a
    // service that answers at once cannot make the read-ahead finish inside
    // the call that started it.
    co_await QCoro::sleepFor(std::chrono::milliseconds(0));
    if (!self || token.isCancelled())
        co_return;
    const std::optional<PreparedFolderTransition> prepared =
        co_await prepareNextFolderTransition(sourceFolder, roots, token);
    if (!self || !prepared || token.isCancelled() || self->m_playOrder.repeatMode != RepeatMode::nextFolder)
        co_return;
    const std::optional<QUrl> source = self->playingSourceFolderURL();
    if (!source || Paths::path(*source) != sourcePath)
        co_return;

    self->m_nextFolderPreparationTask.release();
    self->m_preparedNextFolderTransition = prepared;
    if (startWhenReady) {
        self->startPreparedNextFolder(*prepared);
        co_return;
    }
    // The last track may have started before the folder was ready: queue
    // the folder's first track behind it now.
    if (self->isAtEndOfPlayingQueue() && !prepared->contents.tracks.isEmpty())
        self->m_audioEngine->preloadNextTrackIfNeeded(prepared->contents.tracks.constFirst());
}

void AppState::startPreparedNextFolder(PreparedFolderTransition transition)
{
    if (transition.contents.tracks.isEmpty()) {
        m_audioEngine->stop();
        return;
    }
    const Track first = transition.contents.tracks.constFirst();
    activateNextFolder(transition, first);
    loadAndPlay(first);
}

void AppState::activateNextFolder(PreparedFolderTransition transition, Track transitionedTrack)
{
    m_preparedNextFolderTransition.reset();
    const QString id = transition.folder.id();
    const QList<Track> &tracks = transition.contents.tracks;

    storeListing(id, transition.contents);

    setSelectedFolder(transition.folder);
    setOpenPlaylist(std::nullopt);
    setPlaybackQueue(tracks);
    setPlayingQueue(tracks);
    setCurrentIndex(std::max<qsizetype>(0, TrackMatching::indexOfFile(tracks, transitionedTrack)));
    setSelectedTrackIDs({});
    if (m_playOrder.isShuffleEnabled)
        rebuildShuffleOrder(m_playOrder.currentIndex);
    startMetadataEnrichment(id);
    revealFolderInTree(transition.folder);
}
