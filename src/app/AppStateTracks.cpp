// Edited tracks, favourites, the playing track's waveform and the desktop's
// now-playing information.
#include "app/AppState.h"

#include "app/TrackMatching.h"
#include "audio/engine/AudioEngineManager.h"
#include "platform/foundation/Detached.h"
#include "platform/foundation/Lists.h"
#include "platform/foundation/PathTexts.h"
#include "platform/foundation/Paths.h"
#include "services/nowplaying/NowPlayingService.h"
#include "services/playlists/PlaylistManager.h"
#include "services/relocation/RelocationStore.h"

#include <QCoroFuture>
#include <QThread>

namespace {
constexpr int waveformPeakCount = 160;

struct FavoritePaths
{
    QSet<QString> paths;
    Qt::HANDLE madeOn = nullptr;
    bool stopped = false;
};
} // namespace

void AppState::applyMetadataUpdates(const QList<Track> &tracks)
{
    using namespace TrackMatching;
    const QHash<QString, Track> edited = byID(tracks);
    setPlaybackQueue(replacingByID(m_playbackQueue, edited));
    setPlayingQueue(replacingByID(m_playOrder.playingQueue, edited));
    if (m_selectedFolder && m_folderTracks.contains(m_selectedFolder->id())) {
        QHash<QString, QList<Track>> folderTracks = m_folderTracks;
        folderTracks[m_selectedFolder->id()] = replacingByID(folderTracks.value(m_selectedFolder->id()), edited);
        setFolderTracks(folderTracks);
    }
    if (m_selectedTrack) {
        if (const Track *replacement = replacementFor(*m_selectedTrack, edited))
            setSelectedTrack(*replacement);
    }
    QStringList ids;
    for (const Track &track : tracks) {
        if (!ids.contains(track.id()))
            ids.append(track.id());
    }
    Q_EMIT trackTagsApplied(ids);
}

// The track's path now, after the folder moves applied since launch.
QString AppState::sessionPath(const Track &track) const
{
    return RelocationStore::remapped(TrackMatching::filePath(track), m_relocatedSessionPaths);
}

bool AppState::isFavorite(const Track &track) const
{
    // Asked for every row of a listing: no path is worked out for nothing.
    if (m_favoriteTrackPaths.isEmpty())
        return false;
    return m_favoriteTrackPaths.contains(sessionPath(track));
}

void AppState::toggleFavorite(const Track &track)
{
    const Track current = track.relocated(sessionPath(track));
    const Playlist favorites = m_playlistManager->favoritesPlaylist();
    // favoriteTrackPaths follows the playlists on a later turn, so two
    // toggles in one turn make the same choice.
    if (m_favoriteTrackPaths.contains(TrackMatching::filePath(current)))
        m_playlistManager->removeTrack(current, favorites);
    else
        m_playlistManager->addTrack(current, favorites);
}

void AppState::deriveFavoriteTrackPaths(const QList<Playlist> &playlists)
{
    QList<QUrl> urls;
    for (const Playlist &playlist : playlists) {
        if (playlist.name == PlaylistManager::favoritesName) {
            urls = playlist.trackURLs;
            break;
        }
    }
    // Another playlist changed: the favourites' list is the very one the
    // paths are made from (a change replaces or detaches it).
    if (m_favoritesSource && Lists::same(*m_favoritesSource, urls))
        return;
    m_favoritesSource = urls;
    const quint64 generation = m_favoritesGeneration->fetch_add(1) + 1;
    runFavoritesDerivation(this, std::move(urls), generation);
}

QCoro::Task<void> AppState::runFavoritesDerivation(QPointer<AppState> self, QList<QUrl> urls, quint64 generation)
{
    // A walk over every favourite: on a worker, which a newer one stops.
    const std::shared_ptr<std::atomic<quint64>> latest = self->m_favoritesGeneration;
    const QFuture<FavoritePaths> deriving = Detached::run([urls = std::move(urls), generation, latest] {
        FavoritePaths made;
        made.madeOn = QThread::currentThreadId();
        made.paths.reserve(urls.size());
        for (qsizetype i = 0; i < urls.size(); ++i) {
            if (i % 4096 == 0 && latest->load(std::memory_order_relaxed) != generation) {
                made.stopped = true;
                break;
            }
            // Kept for as long as the favourite is: one text with the
            // playlist entry's.
            made.paths.insert(PathTexts::shared(Paths::standardize(Paths::path(urls.at(i)))));
        }
        return made;
    });
    FavoritePaths made = co_await deriving;
    if (!self || made.stopped || self->m_favoritesGeneration->load() != generation) {
        Detached::release(std::move(made.paths));
        co_return;
    }
    ++self->m_favoritesWork.derived;
    self->m_favoritesWork.lastThread = made.madeOn;
    // The set it replaces is as large: let go on a worker too.
    Detached::release(std::exchange(self->m_favoriteTrackPaths, {}));
    self->setFavoriteTrackPaths(made.paths);
    Detached::release(std::move(made.paths));
}

void AppState::loadWaveform(const Track &track)
{
    setWaveformPeaks({});
    runWaveformLoad(this, m_extractPeaks(track.url(), waveformPeakCount), track.id());
}

QCoro::Task<void> AppState::runWaveformLoad(QPointer<AppState> self, QFuture<QList<float>> peaks, QString trackID)
{
    // Waited for without taking the result: an extraction that ended without
    // peaks (it failed, or was dropped) leaves the bar as it is.
    co_await QFuture<void>(peaks);
    if (!self || peaks.isCanceled() || peaks.resultCount() == 0)
        co_return;
    const QList<float> result = peaks.result();
    // Peaks of a track that is no longer playing are dropped.
    const std::optional<Track> current = self->m_audioEngine->currentTrack();
    if (current && current->id() == trackID)
        self->setWaveformPeaks(result);
}

void AppState::ensureWaveformLoaded()
{
    if (!m_showWaveform || !m_waveformPeaks.isEmpty())
        return;
    if (const std::optional<Track> current = m_audioEngine->currentTrack())
        loadWaveform(*current);
}

void AppState::updateNowPlaying(const Track &track)
{
    NowPlayingService::shared().updateNowPlaying(track, m_audioEngine->currentTime(), m_audioEngine->duration(),
                                                 m_audioEngine->isPlaying());
}
