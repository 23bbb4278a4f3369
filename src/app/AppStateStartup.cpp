// The parts of start-up that reach beyond the settings: which library folders
// exist, the checks that follow the library when it moves, and the restore of
// the track that was current when the player was last used.
#include "app/AppState.h"
#include "platform/foundation/FileNames.h"
#include "platform/foundation/FileSystem.h"

#include "app/TrackMatching.h"
#include "audio/engine/AudioEngineManager.h"
#include "platform/foundation/Logging.h"
#include "platform/foundation/Paths.h"
#include "services/tags/TagService.h"

#include <QCoroFuture>
#include <QGuiApplication>
#include <QPromise>
#include <QTimer>

#include <cmath>

namespace {
constexpr int relocationCheckInterval = 15000; // ms
}

void AppState::recordAvailableLocations()
{
    QSet<QString> available;
    for (const QUrl &folder : m_libraryFolders) {
        const QString path = Paths::standardize(Paths::path(folder));
        if (FileSystem::exists(path))
            available.insert(path);
    }
    m_availableLocationPaths = available;
}

void AppState::subscribeToRelocationTriggers()
{
    m_relocationTimer = new QTimer(this);
    m_relocationTimer->setInterval(relocationCheckInterval);
    connect(m_relocationTimer, &QTimer::timeout, this, &AppState::checkRelocations);
    m_relocationTimer->start();
    // Acted on while the change is announced, not on a later turn.
    if (auto *app = qobject_cast<QGuiApplication *>(QCoreApplication::instance())) {
        connect(
            app, &QGuiApplication::applicationStateChanged, this,
            [this](Qt::ApplicationState state) {
                if (state == Qt::ApplicationActive)
                    checkRelocations();
            },
            Qt::DirectConnection);
    }
}

void AppState::restoreLastPlaybackSession()
{
    const std::optional<QString> stored = m_settings.stringValue(QStringLiteral("PlayerLastTrackPath"));
    if (!stored || stored->isEmpty())
        return;
    const QString path = Paths::standardize(*stored);
    // Kept as it is: a later relocation may find the file again.
    if (!FileSystem::exists(path))
        return;
    double position = m_settings.doubleValue(QStringLiteral("PlayerLastPosition"));
    if (!(position >= 0))
        position = 0;
    const CancellationToken token = m_playbackRestoreTask.start();
    runPlaybackRestore(this, token, Paths::fileURL(path), position);
}

namespace {

// The engine's load of the restored track, paused at position, as a future
// that always finishes (a dropped load when the engine lets it go unsettled).
QFuture<AudioEngineManager::LoadResult> pausedLoad(AudioEngineManager &engine, const Track &track, double position)
{
    using Result = AudioEngineManager::LoadResult;
    struct Settlement
    {
        QPromise<Result> promise;
        bool done = false;
        void finish(const Result &result)
        {
            if (done)
                return;
            done = true;
            promise.addResult(result);
            promise.finish();
        }
        ~Settlement() { finish(Result{}); }
    };
    auto settlement = std::make_shared<Settlement>();
    settlement->promise.start();
    QFuture<Result> future = settlement->promise.future();
    engine.load(track, position, false, [settlement](const Result &result) { settlement->finish(result); });
    return future;
}

} // namespace

QCoro::Task<void> AppState::runPlaybackRestore(QPointer<AppState> self, CancellationToken token, QUrl url,
                                               double position)
{
    // The file is opened at once, beside the window's first paint; its tags
    // follow. A Play that comes meanwhile plays it once it is open.
    // A track the user started already wins, also one still being opened.
    if (token.isCancelled() || !self || self->m_audioEngine->currentTrack() || self->m_audioEngine->loadingTrack())
        co_return;
    const QString path = Paths::path(url);
    QString name = Paths::lastPathComponent(path);
    const QString extension = Paths::pathExtension(name);
    name = Paths::deletingPathExtension(name);
    const Track track(
        Track::Fields{.url = url, .title = FileNames::display(name), .format = extension.toUpper(), .path = path});
    const QFuture<AudioEngineManager::LoadResult> loaded = pausedLoad(*self->m_audioEngine, track, position);
    const QFuture<Track> reading = TagService::shared().readMetadata(url);
    self->setPlayingQueue({track});
    self->followRestoredTags(self, token, reading);

    const QString folderPath = Paths::deletingLastPathComponent(path);
    const std::optional<FolderItem> root = self->containingRoot(folderPath);
    if (!root) {
        self->setPlaybackQueue({track});
        self->setCurrentIndex(0);
        co_return;
    }
    co_await navigateToFolder(self, token, Paths::fileURL(folderPath), *root);
    if (token.isCancelled() || !self)
        co_return;
    // The engine opens the file meanwhile; the queue follows the track once it is there.
    co_await loaded;
    if (token.isCancelled() || !self)
        co_return;
    const std::optional<Track> current = self->m_audioEngine->currentTrack();
    if (!current || Paths::standardize(Paths::path(current->url())) != path)
        co_return;
    self->m_playbackRestoreTask.release();
    self->setPlayingQueue(self->m_playbackQueue);
    for (qsizetype i = 0; i < self->m_playbackQueue.size(); ++i) {
        if (Paths::standardize(Paths::path(self->m_playbackQueue.at(i).url())) == path) {
            self->setCurrentIndex(i);
            break;
        }
    }
    self->refreshGaplessQueue();
    self->scheduleNextFolderPreparation();
    qCDebug(lcApp) << "Last session restored:" << path;
}

QCoro::Task<void> AppState::followRestoredTags(QPointer<AppState> self, CancellationToken token, QFuture<Track> reading)
{
    const Track tagged = co_await reading;
    if (token.isCancelled() || !self)
        co_return;
    // The restored entry takes its tags wherever it stands still.
    self->m_audioEngine->refreshTrackData(tagged);
    const QHash<QString, Track> replacement = TrackMatching::byID({tagged});
    self->setPlayingQueue(TrackMatching::replacingByID(self->m_playOrder.playingQueue, replacement));
    self->setPlaybackQueue(TrackMatching::replacingByID(self->m_playbackQueue, replacement));
}
