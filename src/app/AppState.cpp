/*
 * Builds the player's state around an Environment: restores what was stored, wires the engine, the
 * playlists, the relocation store and the settings to it, and finishes their saves when it ends.
 * The order of construction matters, from settings and engine through the background-read stores
 * and the subscriptions to the library folders and the last session. Track, position, volume and
 * playlist news arrives by queued calls, so its handlers run on later turns of the event loop,
 * after the constructor. Handlers and callers change members through the setters, which hand the
 * member, the new value and its signal to publish.
 */
#include "app/AppState.h"

#include "app/LatestThrottle.h"
#include "app/TrackMatching.h"
#include "audio/engine/AudioEngineManager.h"
#include "audio/waveform/WaveformExtractor.h"
#include "platform/foundation/FileNames.h"
#include "platform/foundation/Logging.h"
#include "platform/foundation/Paths.h"
#include "services/discogs/DiscogsService.h"
#include "services/nowplaying/NowPlayingService.h"
#include "services/playlists/PlaylistManager.h"
#include "services/relocation/RelocationStore.h"
#include "services/tags/TagService.h"
#include "theme/OrvantisTheme.h"

#include <QCoreApplication>
#include <QMetaObject>

#include <chrono>

namespace {

// The fallback for an Environment without makeEngine. It is given the path of the state's own
// settings file, so an environment that brings another settings file points the engine at that one
// too.
AudioEngineManager *makeDefaultEngine(QObject *parent, const QString &settingsFilePath)
{
    return new AudioEngineManager(nullptr, parent, settingsFilePath);
}

// The fallback for extractPeaks. The shared extractor is looked up at each call, not when the
// state is built.
QFuture<QList<float>> extractSharedPeaks(const QUrl &url, int count)
{
    return WaveformExtractor::shared().extractPeaks(url, count);
}

// The fallback for readMetadata. The token is passed on, so a caller's cancellation reaches the
// shared tag service.
QFuture<Track> readSharedMetadata(const QList<QUrl> &urls, const CancellationToken &token)
{
    return TagService::shared().readMetadata(urls, token);
}

} // namespace

AppState::AppState() : AppState(Environment())
{
}

AppState::AppState(const Environment &environment, QObject *parent)
    : QObject(parent),
      m_settings(environment.settingsFilePath),
      m_appearance(environment.appearance ? environment.appearance : &SystemAppearance::shared()),
      m_extractPeaks(environment.extractPeaks ? environment.extractPeaks : extractSharedPeaks),
      m_readMetadata(environment.readMetadata ? environment.readMetadata : readSharedMetadata)
{
    // Needed before the subscriptions and callbacks below, which use m_audioEngine without testing
    // it. A makeEngine that is given must therefore return an engine.
    m_audioEngine =
        environment.makeEngine ? environment.makeEngine(this) : makeDefaultEngine(this, m_settings.filePath());
    // A factory may ignore the parent it is handed. Set here, the engine is in any case owned by
    // the state and deleted with it.
    m_audioEngine->setParent(this);
    // Read on workers: a large store would hold the window for seconds.
    m_playlistManager = new PlaylistManager(environment.playlistsURL, this, PlaylistManager::Loading::InBackground);
    m_relocationStore =
        std::make_unique<RelocationStore>(environment.relocationURL, RelocationStore::Loading::InBackground);
    // Built on *m_relocationStore, so the store has to exist first.
    m_relocationChecks = std::make_unique<RelocationChecks>(*m_relocationStore, relocationHost());
    noticeUnreadableStores();
    m_prompts = environment.prompts;
    m_libraryBookmarkData = storedLibraryBookmarks(m_settings);
    const QStringList storedPaths = m_settings.stringListValue(QStringLiteral("LibraryFolderPaths"));
    // Taken before restoreLibraryFolders runs, so it holds the paths as they were stored at
    // launch, with duplicates merged.
    m_originalLocationPaths = QSet<QString>(storedPaths.cbegin(), storedPaths.cend());

    applyStoredAppearance();
    DiscogsService::setConfiguration(m_settings.discogsConfiguration());
    subscribeToPlaylists();
    subscribeToEngine();
    setupMediaKeys();
    restorePlayerState();
    // A share that does not answer holds none of these for long.
    m_looks =
        new PathLooks([this](const QString &key, const PathLooks::Answer &answer) { lookAnswered(key, answer); }, this);
    // The three steps below share this one set of answers, so they judge the same paths by the
    // same look at the disk.
    const PathLooks::Answers answers = lookAtStartup();
    restoreLibraryFolders(answers);
    recordAvailableLocations(answers);
    restoreLastPlaybackSession(answers);
    // The first check starts once both stores are read
    // (noticeUnreadableStores).
    subscribeToRelocationTriggers();

    // The system's light or dark choice, followed while the view is away too.
    if (m_appearance)
        connect(m_appearance, &SystemAppearance::colorSchemeChanged, this, &AppState::applySystemColorScheme);
    // A queued call would never run once the event loop has ended.
    if (QCoreApplication *app = QCoreApplication::instance()) {
        connect(app, &QCoreApplication::aboutToQuit, this, &AppState::quitting);
    }
    // Comes last, so none of these callbacks is in place while the steps above restore the state.
    installEngineCallbacks();
}

// Runs while the application still exists. The player state goes into the settings before sync, so
// that the sync carries it. finishPlaylistRelocation comes before the two finishSaves calls, so
// whatever it still changes in the stores is among what they save.
void AppState::quitting()
{
    // The application waits for its workers before it ends: a favourites set
    // still being made stops too.
    m_relocationChecks->stop();
    // Moves the shared generation on, say from 4 to 5, so that work begun under 4 can tell it is
    // out of date.
    m_favoritesGeneration->fetch_add(1);
    persistPlayerState();
    m_settings.sync();
    m_relocationChecks->finishPlaylistRelocation();
    m_playlistManager->finishSaves();
    m_relocationStore->finishSaves();
}

AppState::~AppState()
{
    // The stop and the stores' saves are repeated here for a state that ends without aboutToQuit,
    // such as one built with no application object.
    m_relocationChecks->stop();
    m_favoritesGeneration->fetch_add(1);
    // Their last saves may still tell of the stores' changes: heard while
    // the state is whole.
    m_relocationChecks->finishPlaylistRelocation();
    m_playlistManager->finishSaves();
    m_relocationStore->finishSaves();
    // What the store's own end still saves is heard by nobody.
    m_relocationStore->setSaveFailureHandler(nullptr);
    // Like the failure handler, this one captures the state, and the store is destroyed among the
    // members, when others may already be gone. The playlist manager's connections can stay:
    // QObject's destructor cuts them before it deletes its children.
    m_relocationStore->setLinkReplacedHandler(nullptr);
}

// --- Start-up ---

void AppState::applyStoredAppearance()
{
    // The contains test keeps the member's default when the setting was never stored, instead of
    // taking whatever boolValue gives for a missing key.
    if (m_settings.contains(QStringLiteral("PlayerShowWaveform")))
        setShowWaveform(m_settings.boolValue(QStringLiteral("PlayerShowWaveform")));
    if (m_settings.contains(QStringLiteral("PlayerUseVadedaRedudWaveform")))
        setUseVadedaRedudWaveform(m_settings.boolValue(QStringLiteral("PlayerUseVadedaRedudWaveform")));
    // A missing value and a text that fromRawValue does not know both leave the theme as it is.
    if (const auto stored = m_settings.stringValue(QStringLiteral("SelectedTheme"))) {
        if (const auto theme = AppTheme::fromRawValue(*stored))
            setSelectedTheme(*theme);
    }
    // Read after the stored theme because following the desktop wins: when it is on, the system's
    // theme replaces the one just restored.
    if (m_settings.contains(QStringLiteral("FollowOSTheme")))
        setFollowOSTheme(m_settings.boolValue(QStringLiteral("FollowOSTheme")));
    // A first launch follows the desktop too: assigned without comparing.
    if (m_followOSTheme && m_appearance)
        setSelectedTheme(systemTheme(m_appearance->colorScheme()));
    // Handed on once the steps above have settled it, and also when no theme was stored at all.
    OrvantisTheme::setActiveTheme(m_selectedTheme);

    const QStringList marked = m_settings.stringListValue(QStringLiteral("MarkedFolderPaths"));
    setMarkedFolderIDs(QSet<QString>(marked.cbegin(), marked.cend()));
    setShowMarkedFoldersOnly(m_settings.boolValue(QStringLiteral("ShowMarkedFoldersOnly")));
}

void AppState::subscribeToPlaylists()
{
    connect(m_playlistManager, &PlaylistManager::playlistsChanged, this, &AppState::onPlaylistsChanged,
            Qt::QueuedConnection);
    // The signal tells only of later changes, so the list as it is now is queued by hand. It may
    // still be empty while the store is being read. A change made after this point queues behind
    // it, so the newest list is handled last.
    QMetaObject::invokeMethod(
        this, [this, playlists = m_playlistManager->playlists()] { onPlaylistsChanged(playlists); },
        Qt::QueuedConnection);
}

void AppState::subscribeToEngine()
{
    connect(m_audioEngine, &AudioEngineManager::currentTrackChanged, this, &AppState::onCurrentTrackChanged,
            Qt::QueuedConnection);
    // The same pattern as for the playlists: connect, then queue the present value. With no track
    // loaded yet, this first call clears the selection, and a track restored later in the
    // constructor is signalled behind it.
    QMetaObject::invokeMethod(
        this, [this, track = m_audioEngine->currentTrack()] { onCurrentTrackChanged(track); }, Qt::QueuedConnection);

    // onPositionChanged writes to the settings, so the one-second interval keeps the engine's time
    // changes from each becoming a write. The lambdas below use the throttle unchecked, so it must
    // exist before their queued calls run.
    m_positionThrottle = std::make_unique<LatestThrottle<double>>(std::chrono::seconds(1),
                                                                  [this](const double &t) { onPositionChanged(t); });
    connect(
        m_audioEngine, &AudioEngineManager::currentTimeChanged, this,
        [this](double seconds) { m_positionThrottle->push(seconds); }, Qt::QueuedConnection);
    QMetaObject::invokeMethod(
        this, [this, t = m_audioEngine->currentTime()] { m_positionThrottle->push(t); }, Qt::QueuedConnection);

    const auto storeVolume = [this](float volume) {
        m_settings.setValue(QStringLiteral("PlayerVolume"), double(volume));
    };
    const auto storeMuted = [this](bool muted) { m_settings.setValue(QStringLiteral("PlayerIsMuted"), muted); };
    connect(m_audioEngine, &AudioEngineManager::volumeChanged, this, storeVolume, Qt::QueuedConnection);
    // restorePlayerState runs after this, so a volume it changes is signalled behind the value
    // captured here and is the one that stays stored.
    QMetaObject::invokeMethod(
        this, [storeVolume, v = m_audioEngine->volume()] { storeVolume(v); }, Qt::QueuedConnection);
    connect(m_audioEngine, &AudioEngineManager::isMutedChanged, this, storeMuted, Qt::QueuedConnection);
    QMetaObject::invokeMethod(
        this, [storeMuted, m = m_audioEngine->isMuted()] { storeMuted(m); }, Qt::QueuedConnection);

    // The desktop's now-playing display follows play, pause and stop, and
    // seeks (a seek, like every new schedule, publishes the duration again),
    // not only new tracks; and it shows the player's volume.
    const auto republishNowPlaying = [this] {
        // The track is read when the queued call runs, not when the signal was sent. With none
        // loaded, nothing is published from here.
        if (const std::optional<Track> track = m_audioEngine->currentTrack())
            updateNowPlaying(*track);
    };
    connect(m_audioEngine, &AudioEngineManager::isPlayingChanged, this, republishNowPlaying, Qt::QueuedConnection);
    connect(m_audioEngine, &AudioEngineManager::durationChanged, this, republishNowPlaying, Qt::QueuedConnection);
    const auto publishVolume = [this] {
        // Mute is published as a volume of zero: at 0.8, muting sends 0.0 and unmuting sends 0.8
        // again.
        NowPlayingService::shared().updateVolume(m_audioEngine->isMuted() ? 0.0 : m_audioEngine->volume());
    };
    // Both signals lead to the same lambda because the published figure depends on both values. A
    // volume change while muted still sends 0.0.
    connect(m_audioEngine, &AudioEngineManager::volumeChanged, this, publishVolume, Qt::QueuedConnection);
    connect(m_audioEngine, &AudioEngineManager::isMutedChanged, this, publishVolume, Qt::QueuedConnection);
    QMetaObject::invokeMethod(this, publishVolume, Qt::QueuedConnection);
}

void AppState::installEngineCallbacks()
{
    // Each callback acts on a later turn of the main thread, if the state
    // still exists then.
    const QPointer<AppState> self(this);
    // The state is tested twice: before queueing, since invokeMethod needs a living receiver, and
    // again when the action runs, since the state may have gone in between. Actions get the state
    // as a parameter, so they need not capture it.
    const auto later = [self](std::function<void(AppState &)> action) {
        if (self)
            QMetaObject::invokeMethod(
                self.data(),
                [self, action] {
                    if (self)
                        action(*self);
                },
                Qt::QueuedConnection);
    };
    m_audioEngine->onPlaybackEnded = [later] {
        later([](AppState &state) {
            // Has to come before playNext, after which currentTrack() may already be another
            // track.
            state.addToPlaybackHistory(state.m_audioEngine->currentTrack());
            state.playNext();
        });
    };
    // The track is copied into the queued action, as the reference need not outlive this call.
    m_audioEngine->onGaplessTransition = [later](const Track &track) {
        later([track](AppState &state) { state.handleGaplessTransition(track); });
    };
    // The function handed to followMovedFolder does nothing, so unlike a failed load, a missing
    // next track raises no error message from here.
    m_audioEngine->onNextTrackMissing = [later](const Track &track) {
        // Found again, the queue's paths are rewritten and the track queued anew.
        later([track](AppState &state) { state.followMovedFolder(track, [](AppState &, const auto &) {}); });
    };
    m_audioEngine->onLoadFailed = [self, later](const Track &track, const QString &error) {
        // Decided at once, not in the queued action, because m_quietFailurePath may have changed
        // by then. Only a failure at exactly that path is logged and passed over; with no such
        // path, or another one, the message is shown.
        if (self && self->m_quietFailurePath && *self->m_quietFailurePath == TrackMatching::filePath(track)) {
            qCInfo(lcApp) << "Passed over a track that cannot be played:" << track.title << error;
            return;
        }
        later([title = track.title, error](AppState &state) {
            // Both values go into one arg call, which fills the places in a single pass. With two
            // chained calls, a title that itself contains "%2" would have the error text put into
            // it.
            state.setPlaybackErrorMessage(QStringLiteral("Could not play \"%1\": %2").arg(title, error));
        });
    };
}

void AppState::onPlaylistsChanged(const QList<Playlist> &playlists)
{
    checkRelocations();
    // Works from the list this call carries, not from the manager's list of the moment.
    deriveFavoriteTrackPaths(playlists);
}

// Tells a new track from a refreshed one by comparing ids with m_currentTrackID. A refresh stops
// early, so it does not mark the folder, store the path or load the waveform again.
void AppState::onCurrentTrackChanged(const std::optional<Track> &track)
{
    // The same file with its tags read afresh: it shows them, and the
    // selection stays where the user has put it since.
    if (track && track->id() == m_currentTrackID) {
        // If track A plays while the user has selected B, fresh tags for A leave B selected.
        if (m_selectedTrack && m_selectedTrack->id() == track->id())
            setSelectedTrack(track);
        updateNowPlaying(*track);
        return;
    }
    // Set first, so that a later call with the same id takes the short way above. With no track,
    // the id and the selection are cleared, but PlayerLastTrackPath keeps the last track's path.
    m_currentTrackID = track ? track->id() : QString();
    setSelectedTrack(track);
    if (!track)
        return;
    markPlayingFolder(*track);
    m_settings.setValue(QStringLiteral("PlayerLastTrackPath"), Paths::standardize(Paths::path(track->url())));
    if (m_showWaveform)
        loadWaveform(*track);
    updateNowPlaying(*track);
}

void AppState::onPositionChanged(double seconds)
{
    // Without a track the time means nothing for the next session. At launch, the first time
    // pushed was captured before the session was restored, and could otherwise replace the stored
    // position.
    if (m_audioEngine->currentTrack())
        m_settings.setValue(QStringLiteral("PlayerLastPosition"), seconds);
}

// --- Published properties ---

void AppState::setRootFolder(const std::optional<FolderItem> &folder)
{
    // The plain setters below share this shape, so how a change is stored and announced is decided
    // in one place, publish.
    publish(m_rootFolder, folder, &AppState::rootFolderChanged);
}

void AppState::setRootFolders(const QList<FolderItem> &folders)
{
    publish(m_rootFolders, folders, &AppState::rootFoldersChanged);
}

void AppState::setSelectedFolder(const std::optional<FolderItem> &folder)
{
    publish(m_selectedFolder, folder, &AppState::selectedFolderChanged);
}

void AppState::setSelectedTrack(const std::optional<Track> &track)
{
    publish(m_selectedTrack, track, &AppState::selectedTrackChanged);
}

void AppState::setPlaybackQueue(const QList<Track> &tracks)
{
    publish(m_playbackQueue, tracks, &AppState::playbackQueueChanged);
}

void AppState::setPlayingQueue(const QList<Track> &tracks)
{
    // Held in m_playOrder with the history, the index and the shuffle flag. It is a separate list
    // from m_playbackQueue, which this setter does not touch.
    publish(m_playOrder.playingQueue, tracks, &AppState::playingQueueChanged);
}

void AppState::setPlaybackHistory(const QList<Track> &tracks)
{
    publish(m_playOrder.playbackHistory, tracks, &AppState::playbackHistoryChanged);
}

void AppState::setCurrentIndex(qint64 index)
{
    publish(m_playOrder.currentIndex, index, &AppState::currentIndexChanged);
}

void AppState::setWaveformPeaks(const QList<float> &peaks)
{
    publish(m_waveformPeaks, peaks, &AppState::waveformPeaksChanged);
}

void AppState::setIsScanning(bool scanning)
{
    publish(m_isScanning, scanning, &AppState::isScanningChanged);
}

void AppState::setSearchQuery(const QString &query)
{
    publish(m_searchQuery, query, &AppState::searchQueryChanged);
    // Called after the query is published, so the new text is already in m_searchQuery, and called
    // even when the text is the same as before.
    scheduleFolderSearch();
}

void AppState::setFolderSearchResults(const QList<FolderItem> &folders)
{
    publish(m_folderSearchResults, folders, &AppState::folderSearchResultsChanged);
}

void AppState::setIsFolderSearchInProgress(bool inProgress)
{
    publish(m_isFolderSearchInProgress, inProgress, &AppState::isFolderSearchInProgressChanged);
}

void AppState::setIsShuffleEnabled(bool enabled)
{
    publish(m_playOrder.isShuffleEnabled, enabled, &AppState::isShuffleEnabledChanged);
}

void AppState::setIsSettingsPresented(bool presented)
{
    publish(m_isSettingsPresented, presented, &AppState::isSettingsPresentedChanged);
}

void AppState::setLibraryFolders(const QList<QUrl> &folders)
{
    // Raised before publishing, so listeners to the signal already see the new number. It rises on
    // each call, even for an equal list, so work begun under an earlier number can be recognised
    // as old.
    ++m_libraryGeneration;
    publish(m_libraryFolders, folders, &AppState::libraryFoldersChanged);
}

void AppState::setPlaybackErrorMessage(const std::optional<QString> &message)
{
    publish(m_playbackErrorMessage, message, &AppState::playbackErrorMessageChanged);
}

void AppState::addStorageNotice(const QString &notice)
{
    // Notices add up, so several problems at start-up are kept together until they are cleared.
    // The list is changed in place, hence the two signals sent by hand, the specific one first.
    m_storageNotices.append(notice);
    Q_EMIT storageNoticesChanged(m_storageNotices);
    Q_EMIT changed();
}

void AppState::clearStorageNotices()
{
    // Clearing an empty list sends no signals, as nothing would change.
    if (m_storageNotices.isEmpty())
        return;
    m_storageNotices.clear();
    Q_EMIT storageNoticesChanged(m_storageNotices);
    Q_EMIT changed();
}

// Gathers the storage problems into notices: the settings' at once, since they are already open,
// and the stores' when their background reading ends. What is added during construction goes out
// before outside code can have connected, so a view must also read the kept list.
void AppState::noticeUnreadableStores()
{
    if (!m_settings.keptAsideAs().isEmpty())
        addStorageNotice(QStringLiteral("Settings could not be read, so the player starts from its defaults. "
                                        "The old file was kept as \"%1\".")
                             .arg(FileNames::display(m_settings.keptAsideAs())));
    // A link in a file's place is replaced, never written through: said
    // once, when it happens (the settings' when they are opened).
    const auto linkReplaced = [this](const QString &what) {
        // The outer call fixes the name and the inner function takes the target, so one text
        // serves three stores. For "Playlists" it begins "Playlists were kept through a link to",
        // and the target fills both places marked %2.
        return [this, what](const QString &target) {
            addStorageNotice(QStringLiteral("%1 were kept through a link to \"%2\"; they are now kept in a file of "
                                            "their own, and \"%2\" is left as it was.")
                                 .arg(what, FileNames::display(target)));
        };
    };
    // The settings were opened in the member list, before a handler could be set, so their
    // replaced link is asked for here.
    if (!m_settings.replacedLink().isEmpty())
        linkReplaced(QStringLiteral("Settings"))(m_settings.replacedLink());
    const auto unreadable = [this](const QString &what, const std::optional<QString> &problem) {
        if (problem)
            addStorageNotice(QStringLiteral("%1 could not be read: %2. The file is kept aside, not overwritten.")
                                 .arg(what, *problem));
    };
    // Told once each store has been read; the relocation check needs both.
    // Both announcements come the same way, queued to a turn of their own:
    // the playlists' arrival, announced as their change just before, has
    // been taken in by then, and the start-up check starts once, whichever
    // store comes last.
    const auto playlistsLoaded = [this, unreadable] {
        unreadable(QStringLiteral("Playlists"), m_playlistManager->loadProblem());
        storeLoadHeard(m_playlistsLoadHeard);
    };
    // Only one branch is taken, so playlistsLoaded runs once. If the store has already been read,
    // its signal may have passed, and the call is queued by hand; otherwise the single-shot
    // connection removes itself after the first signal.
    if (m_playlistManager->isLoaded())
        QMetaObject::invokeMethod(this, playlistsLoaded, Qt::QueuedConnection);
    else
        connect(m_playlistManager, &PlaylistManager::loaded, this, playlistsLoaded,
                Qt::ConnectionType(Qt::QueuedConnection | Qt::SingleShotConnection));
    // The outer function does nothing but queue, so no notice is added and no check begun inside
    // the store's own call, whenever that comes.
    m_relocationStore->whenLoaded([this, unreadable] {
        QMetaObject::invokeMethod(
            this,
            [this, unreadable] {
                unreadable(QStringLiteral("The records of moved folders"), m_relocationStore->loadProblem());
                storeLoadHeard(m_relocationLoadHeard);
            },
            Qt::QueuedConnection);
    });

    // Said once per store while its saves fail; the changes stay in memory
    // and are saved when writing works again.
    const auto failing = [this](const QString &what) {
        // A call without a reason adds no notice.
        return [this, what](const std::optional<QString> &reason) {
            if (reason)
                addStorageNotice(QStringLiteral("%1 could not be saved: %2").arg(what, *reason));
        };
    };
    connect(m_playlistManager, &PlaylistManager::saveFailing, this, failing(QStringLiteral("Playlists")));
    m_relocationStore->setSaveFailureHandler(failing(QStringLiteral("The records of moved folders")));
    m_settings.setSaveFailureHandler(failing(QStringLiteral("Settings")));
    connect(m_playlistManager, &PlaylistManager::linkReplaced, this, linkReplaced(QStringLiteral("Playlists")));
    m_relocationStore->setLinkReplacedHandler(linkReplaced(QStringLiteral("The records of moved folders")));
}

// The caller passes its store's own flag by reference. It is set before storesLoaded() is asked,
// so the store that comes last can complete the pair and start the check.
void AppState::storeLoadHeard(bool &heard)
{
    heard = true;
    if (storesLoaded())
        checkRelocations();
}

void AppState::setSelectedTrackIDs(const QSet<QString> &ids)
{
    publish(m_selectedTrackIDs, ids, &AppState::selectedTrackIDsChanged);
}

void AppState::setIsPlaybackQueuePresented(bool presented)
{
    publish(m_isPlaybackQueuePresented, presented, &AppState::isPlaybackQueuePresentedChanged);
}

void AppState::setIsCoverModePresented(bool presented)
{
    publish(m_isCoverModePresented, presented, &AppState::isCoverModePresentedChanged);
}

void AppState::setFolderChildren(const QHash<QString, QList<FolderItem>> &children)
{
    // The map is replaced as a whole. To change one folder, a caller must pass the other folders'
    // entries along, or they are lost; the same holds for the tracks and the id sets below.
    publish(m_folderChildren, children, &AppState::folderChildrenChanged);
}

void AppState::setFolderTracks(const QHash<QString, QList<Track>> &tracks)
{
    publish(m_folderTracks, tracks, &AppState::folderTracksChanged);
}

void AppState::setLoadedFolderIDs(const QSet<QString> &ids)
{
    publish(m_loadedFolderIDs, ids, &AppState::loadedFolderIDsChanged);
}

void AppState::setLoadingFolderIDs(const QSet<QString> &ids)
{
    publish(m_loadingFolderIDs, ids, &AppState::loadingFolderIDsChanged);
}

void AppState::setExpandedFolderIDs(const QSet<QString> &ids)
{
    publish(m_expandedFolderIDs, ids, &AppState::expandedFolderIDsChanged);
}

void AppState::setFolderScrollRequest(const std::optional<FolderScrollRequest> &request)
{
    publish(m_folderScrollRequest, request, &AppState::folderScrollRequestChanged);
}

void AppState::setMetadataLoadingFolderID(const std::optional<QString> &id)
{
    // Names at most one folder, unlike the set in m_loadingFolderIDs; an empty optional names
    // none.
    publish(m_metadataLoadingFolderID, id, &AppState::metadataLoadingFolderIDChanged);
}

void AppState::setMarkedFolderIDs(const QSet<QString> &ids)
{
    publish(m_markedFolderIDs, ids, &AppState::markedFolderIDsChanged);
}

void AppState::setFavoriteTrackPaths(const QSet<QString> &paths)
{
    publish(m_favoriteTrackPaths, paths, &AppState::favoriteTrackPathsChanged);
}

void AppState::setIsRelocating(bool relocating)
{
    publish(m_isRelocating, relocating, &AppState::isRelocatingChanged);
}

void AppState::setOpenPlaylist(const std::optional<Playlist> &playlist)
{
    publish(m_openPlaylist, playlist, &AppState::openPlaylistChanged);
}
