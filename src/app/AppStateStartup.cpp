// The parts of start-up that reach beyond the settings: which library folders
// exist, the checks that follow the library when it moves, and the restore of
// the track that was current when the player was last used.
#include "app/AppState.h"
#include "platform/files/Bookmark.h"
#include "platform/foundation/FileNames.h"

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

QString AppState::presenceKey(const QString &path)
{
    // The prefix keeps presence looks apart from bookmark looks, which share one PathLooks and its
    // set of waiting keys. "/music" becomes "there:/music"; an empty path gives the bare prefix,
    // which lookAnswered uses to recognise and strip it.
    return QStringLiteral("there:") + path;
}

QString AppState::bookmarkKey(const QString &recordedPath)
{
    return QStringLiteral("bookmark:") + recordedPath;
}

PathLooks::Answers AppState::lookAtStartup() const
{
    // Everything start-up needs to know goes into one batch, so all looks share a single wait of
    // at most PathLooks::patience. Three hung shares cost one second, not three.
    QList<std::pair<QString, PathLooks::Look>> looks;
    for (const QByteArray &bookmark : restoredLibraryBookmarks()) {
        // Keyed by the path recorded in the bookmark, which can be read before resolving it. The
        // bytes are captured by value because a hung look can outlive this call. A bookmark
        // without a recorded path is left out.
        if (const std::optional<QString> recorded = Bookmark::recordedPath(bookmark))
            looks.append({bookmarkKey(*recorded), [bookmark] { return Bookmark::resolve(bookmark); }});
    }
    for (const QString &stored : storedLibraryPaths()) {
        const QString path = Paths::standardize(stored);
        looks.append({presenceKey(path), PathLooks::presence(path)});
    }
    // The last track may repeat a path already in the batch; look runs a repeated key once.
    if (const std::optional<QString> last = m_settings.stringValue(QStringLiteral("PlayerLastTrackPath"));
        last && !last->isEmpty()) {
        const QString path = Paths::standardize(*last);
        looks.append({presenceKey(path), PathLooks::presence(path)});
    }
    return m_looks->look(looks);
}

QSet<QString> AppState::presentAmong(const QStringList &paths, const PathLooks::Answers &known)
{
    QSet<QString> present;
    QList<std::pair<QString, PathLooks::Look>> looks;
    for (const QString &path : paths) {
        // A key that is in known has been answered, and an empty answer there means the path is
        // absent. Only keys missing from known are looked at again.
        if (const auto answer = known.constFind(presenceKey(path)); answer != known.cend()) {
            if (*answer)
                present.insert(path);
        } else {
            looks.append({presenceKey(path), PathLooks::presence(path)});
        }
    }
    // A path whose look is still waiting is skipped by look and so counts as absent here. For a
    // library folder, lookAnswered adds it once the disk answers.
    const PathLooks::Answers answers = m_looks->look(looks);
    for (auto it = answers.cbegin(); it != answers.cend(); ++it) {
        if (*it)
            present.insert(**it);
    }
    return present;
}

void AppState::recordAvailableLocations(const PathLooks::Answers &answers)
{
    m_availableLocationPaths = presentAmong(libraryPaths(), answers);
}

void AppState::lookAnswered(const QString &key, const PathLooks::Answer &answer)
{
    // Handles answers that came after look stopped waiting. Only a positive presence answer
    // matters here: a late bookmark answer has the other prefix and is dropped, as is a path found
    // to be absent.
    const QString path = key.mid(presenceKey(QString()).size());
    if (!answer || !key.startsWith(presenceKey(QString())))
        return;
    // The last track's file was too slow at start-up and is there now. The wait is cleared first,
    // so one answer starts one restore.
    if (m_restoreWhenPresent == path) {
        m_restoreWhenPresent.reset();
        startPlaybackRestore(path);
    }
    // A Location whose disk answers again is listed anew.
    if (!libraryPaths().contains(path) || m_availableLocationPaths.contains(path))
        return;
    qCInfo(lcApp) << "A library folder answers again:" << path;
    m_availableLocationPaths.insert(path);
    // Walked over a copy, so the loop stays valid if refreshFolder changes m_rootFolders.
    const QList<FolderItem> roots = m_rootFolders;
    for (const FolderItem &root : roots) {
        if (root.id() == path)
            refreshFolder(root);
    }
    // The open folder lies below the root and needs its own refresh: with "/mnt/a" back and
    // "/mnt/a/x" open, both are listed. If the root itself is open, the loop above has already
    // done it.
    if (m_selectedFolder && m_selectedFolder->id() != path && Paths::isInside(m_selectedFolder->id(), path))
        refreshFolder(*m_selectedFolder);
}

void AppState::subscribeToRelocationTriggers()
{
    m_relocationTimer = new QTimer(this);
    m_relocationTimer->setInterval(relocationCheckInterval);
    connect(m_relocationTimer, &QTimer::timeout, this, &AppState::checkRelocations);
    m_relocationTimer->start();
    // Acted on while the change is announced, not on a later turn.
    if (auto *app = qobject_cast<QGuiApplication *>(QCoreApplication::instance())) {
        // Folders are often moved in another application, so coming back to this one checks at
        // once instead of waiting for the timer. Without a QGuiApplication only the timer checks.
        connect(
            app, &QGuiApplication::applicationStateChanged, this,
            [this](Qt::ApplicationState state) {
                if (state == Qt::ApplicationActive)
                    checkRelocations();
            },
            Qt::DirectConnection);
    }
}

void AppState::restoreLastPlaybackSession(const PathLooks::Answers &answers)
{
    // Forgets an earlier wait, so a late answer for an older path can't start a second restore.
    m_restoreWhenPresent.reset();
    const std::optional<QString> stored = m_settings.stringValue(QStringLiteral("PlayerLastTrackPath"));
    if (!stored || stored->isEmpty())
        return;
    const QString path = Paths::standardize(*stored);
    const QString key = presenceKey(path);
    PathLooks::Answers known = answers;
    // The key is missing if start-up never looked at this path or its look timed out. In the
    // second case the key is still waiting, so look skips it and returns without another wait.
    if (!known.contains(key))
        known.insert(m_looks->look({{key, PathLooks::presence(path)}}));
    const auto answer = known.constFind(key);
    // No answer yet, as opposed to absent: the path is remembered and lookAnswered starts the
    // restore when the disk responds.
    if (answer == known.cend()) {
        m_restoreWhenPresent = path;
        return;
    }
    // Kept as it is: a later relocation may find the file again.
    if (*answer)
        startPlaybackRestore(path);
}

void AppState::startPlaybackRestore(const QString &path)
{
    double position = m_settings.doubleValue(QStringLiteral("PlayerLastPosition"));
    // Written as a negation so that NaN, for which every comparison is false, also becomes 0.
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
    // Shared between this function and the engine's callback. The done flag lets the callback and
    // the destructor both call finish while the promise gets exactly one result.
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
        // Runs when the engine drops the callback without calling it. Waiters then get a default
        // Result, not a cancelled future that holds none.
        ~Settlement() { finish(Result{}); }
    };
    auto settlement = std::make_shared<Settlement>();
    // Started before load is called, so a callback made from within load finds a running promise.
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
    // The load and the tag reading both start before the folder is listed. Until the tags arrive
    // the track carries a title made from its file name, and it alone forms the playing queue.
    const QFuture<AudioEngineManager::LoadResult> loaded = pausedLoad(*self->m_audioEngine, track, position);
    const QFuture<Track> reading = TagService::shared().readMetadata(url);
    self->setPlayingQueue({track});
    self->followRestoredTags(self, token, reading);

    const QString folderPath = Paths::deletingLastPathComponent(path);
    const std::optional<FolderItem> root = self->containingRoot(folderPath);
    // Outside every library folder there is no listing to build a queue from, so the track stands
    // alone at index 0.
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
    // The load's result isn't consulted: what counts is the track the engine now holds. If the
    // load failed or the user picked another track meanwhile, the queue is left alone.
    const std::optional<Track> current = self->m_audioEngine->currentTrack();
    if (!current || Paths::standardize(Paths::path(current->url())) != path)
        co_return;
    self->m_playbackRestoreTask.release();
    self->setPlayingQueue(self->m_playbackQueue);
    // Compared by standardised path, since path came from the standardised stored one. If the
    // listing lacks the file, the current index stays as it was.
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
    // Runs beside runPlaybackRestore, which doesn't wait for it, so the tags may arrive before or
    // after the folder's listing. Replacing by ID in both queues covers either order. The shared
    // token means that cancelling the restore drops the tags too.
    const Track tagged = co_await reading;
    if (token.isCancelled() || !self)
        co_return;
    // The restored entry takes its tags wherever it stands still.
    self->m_audioEngine->refreshTrackData(tagged);
    const QHash<QString, Track> replacement = TrackMatching::byID({tagged});
    self->setPlayingQueue(TrackMatching::replacingByID(self->m_playOrder.playingQueue, replacement));
    self->setPlaybackQueue(TrackMatching::replacingByID(self->m_playbackQueue, replacement));
}
