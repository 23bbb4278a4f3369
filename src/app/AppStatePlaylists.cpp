// Opening a playlist: the track list switches at once and fills when the
// playlist's files have been read.
#include "app/AppState.h"

#include "services/playlists/PlaylistManager.h"

#include <QCoroFuture>

namespace {

// The state is owned elsewhere and may be gone when the reading ends; the
// result is then dropped.
QCoro::Task<void> fillFromPlaylist(QPointer<AppState> state, QFuture<QList<Track>> reading, QUuid playlistID,
                                   std::function<void(AppState &, const QList<Track> &)> apply)
{
    const QList<Track> tracks = co_await reading;
    if (state && state->openPlaylist() && state->openPlaylist()->id() == playlistID)
        apply(*state, tracks);
}

} // namespace

void AppState::openPlaylist(const Playlist &playlist)
{
    m_metadataLoadTask.cancel();
    setMetadataLoadingFolderID(std::nullopt);
    setOpenPlaylist(playlist);
    setSelectedFolder(std::nullopt);
    setIsScanning(true);
    setPlaybackQueue({});
    setSelectedTrackIDs({});
    fillFromPlaylist(this, m_playlistManager->resolveTracks(playlist), playlist.id(),
                     [](AppState &state, const QList<Track> &tracks) {
                         state.setPlaybackQueue(tracks);
                         state.setIsScanning(false);
                     });
}
