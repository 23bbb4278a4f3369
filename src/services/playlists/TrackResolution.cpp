// Reading a playlist's tracks: one file after the other through the tag
// service, each read finished before the next starts, without blocking a
// thread while the service works.

#include "services/playlists/PlaylistManager.h"

#include "platform/foundation/FileSystem.h"
#include "platform/foundation/Logging.h"
#include "platform/foundation/Paths.h"
#include "services/tags/TagService.h"

#include <QPromise>

#include <memory>

namespace {

class TrackResolution : public std::enable_shared_from_this<TrackResolution>
{
public:
    explicit TrackResolution(QList<QUrl> urls) : m_urls(std::move(urls)) { m_promise.start(); }

    QFuture<QList<Track>> future() { return m_promise.future(); }

    // Reads the next existing file, or delivers the list when none is left.
    void next()
    {
        while (m_next < m_urls.size() && !m_promise.isCanceled()) {
            const QUrl url = m_urls[m_next++];
            if (!FileSystem::exists(Paths::path(url))) {
                // Missing files are skipped, not reported to the user.
                qCInfo(lcPlaylists) << "A playlist entry whose file is missing is left out:" << Paths::path(url);
                continue;
            }
            auto self = shared_from_this();
            TagService::shared()
                .readMetadata(url)
                .then(QtFuture::Launch::Sync,
                      [self](const Track &track) {
                          self->m_tracks.append(track);
                          self->next();
                      })
                .onCanceled([self] { self->next(); });
            return;
        }
        m_promise.addResult(m_tracks);
        m_promise.finish();
    }

private:
    QList<QUrl> m_urls;
    qsizetype m_next = 0;
    QList<Track> m_tracks;
    QPromise<QList<Track>> m_promise;
};

} // namespace

QFuture<QList<Track>> PlaylistManager::resolveTracks(const Playlist &playlist) const
{
    auto resolution = std::make_shared<TrackResolution>(playlist.trackURLs);
    QFuture<QList<Track>> future = resolution->future();
    resolution->next();
    return future;
}
