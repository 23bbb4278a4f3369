#pragma once
// The one observable state of the player: the library tree and its caches,
// the shown and the playing queues, the history, the settings the interface
// changes, the view flags of the main window and the handles of background
// work. It owns the playback engine, the playlists, the relocation store and
// the relocation checks.
//
// Main thread only. Every published property has its own change signal,
// emitted on every assignment (also of an equal value), after the value is
// stored; `changed()` is emitted with each of them. A few assignments do
// more (observers): searchQuery, repeatMode, showWaveform,
// useVadedaRedudWaveform, selectedTheme, followOSTheme, showMarkedFoldersOnly.
//
// Besides them, a few signals say precisely what changed, so an item model
// can update just the rows concerned instead of comparing whole lists (see
// "Precise change signals" below).
//
// Background work (listing, tag reading, searching, waveform peaks) runs in
// the shared services; flows that await them hold the state through a
// QPointer and drop results whose task was cancelled or whose context
// (selected folder, current track, search text, repeat mode) changed. The
// same holds for the questions asked through Prompts: the folder picker and
// the manual relocation await their answers without blocking, and drop an
// answer that arrives after the state is gone or the library changed.
//
// The operations are grouped by concern, one source file each:
//   AppState.cpp            construction, subscriptions, published properties
//   AppStateSettings.cpp    settings, persisted player state, theme following
//   AppStatePlayOrder.cpp   play order, shuffle, repeat, history, gapless hand-over
//                           (the rules themselves are PlayOrder's)
//   AppStateNextFolder.cpp  next-folder read-ahead and continuation
//   AppStateFolderTree.cpp  the folder tree: revealing a folder
//   AppStateTracks.cpp      tag updates, favourites, waveform, now playing
//   AppStateSearch.cpp      folder-name search requests
//   AppStateEnrichment.cpp  tag reading of the selected folder's tracks
//   AppStateStartup.cpp     start-up checks and the restore of the last track
//   AppStateLibrary.cpp     library folders, their bookmarks, folder marks
//   AppStatePlaylists.cpp   opening a playlist
//   AppStateRelocation.cpp  applying moves, following a moved playing folder,
//                           manual relocation, the missing folders offered
//                           for it (the checks themselves are RelocationChecks')

#include "app/FolderScrollRequest.h"
#include "app/PathLooks.h"
#include "app/PlayOrder.h"
#include "app/PreparedFolderTransition.h"
#include "app/Prompts.h"
#include "app/RepeatMode.h"
#include "app/Settings.h"
#include "app/TrackMatching.h"
#include "audio/engine/AudioEngineManager.h"
#include "models/FolderItem.h"
#include "models/Playlist.h"
#include "models/Snapshots.h"
#include "models/Track.h"
#include "platform/foundation/Async.h"
#include "services/relocation/RelocationChecks.h"
#include "services/relocation/RelocationStore.h"
#include "theme/AppTheme.h"
#include "theme/SystemAppearance.h"

#include <QCoroTask>
#include <QFuture>
#include <QHash>
#include <QList>
#include <QMap>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QUrl>

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <optional>

class PlaylistManager;
class QTimer;
template<typename T>
class LatestThrottle;

class AppState : public QObject
{
    Q_OBJECT

public:
    // What the state is built on. Every member left empty means the
    // player's own: the default settings file, playlists and relocation
    // files, the desktop's appearance, the default engine and the shared
    // waveform extractor. Tests point these at temporary files and stand-ins.
    struct Environment
    {
        QString settingsFilePath;
        QUrl playlistsURL;
        QUrl relocationURL;
        SystemAppearance *appearance = nullptr;
        std::function<AudioEngineManager *(QObject *parent)> makeEngine;
        std::function<QFuture<QList<float>>(const QUrl &url, int count)> extractPeaks;
        // Tag reading of a folder's files for enrichment: the track of
        // urls[i] at result index i as soon as it is read (see
        // TagService::readMetadata); indexes stay empty only once the token is
        // cancelled.
        std::function<QFuture<Track>(const QList<QUrl> &urls, const CancellationToken &token)> readMetadata;
        // Folder choices and confirmations, answered asynchronously; none
        // means every question is answered with a cancel.
        Prompts *prompts = nullptr;
    };

    // The whole start-up: builds the engine, the playlists and the relocation
    // store, applies the stored settings, subscribes to the engine and the
    // playlists, installs the engine callbacks and the media keys, and
    // restores the player state.
    AppState();
    explicit AppState(const Environment &environment, QObject *parent = nullptr);
    ~AppState() override;

    // --- Owned parts ---

    AudioEngineManager *audioEngine() const { return m_audioEngine; }
    PlaylistManager *playlistManager() const { return m_playlistManager; }
    Settings &settings() { return m_settings; }

    // --- Published properties: library tree ---

    const std::optional<FolderItem> &rootFolder() const { return m_rootFolder; }
    const QList<FolderItem> &rootFolders() const { return m_rootFolders; }
    const std::optional<FolderItem> &selectedFolder() const { return m_selectedFolder; }
    const QList<QUrl> &libraryFolders() const { return m_libraryFolders; }
    const QHash<QString, QList<FolderItem>> &folderChildren() const { return m_folderChildren; }
    const QHash<QString, QList<Track>> &folderTracks() const { return m_folderTracks; }
    const QSet<QString> &loadedFolderIDs() const { return m_loadedFolderIDs; }
    const QSet<QString> &loadingFolderIDs() const { return m_loadingFolderIDs; }
    const QSet<QString> &expandedFolderIDs() const { return m_expandedFolderIDs; }
    const std::optional<FolderScrollRequest> &folderScrollRequest() const { return m_folderScrollRequest; }
    const std::optional<QString> &metadataLoadingFolderID() const { return m_metadataLoadingFolderID; }
    const QSet<QString> &markedFolderIDs() const { return m_markedFolderIDs; }
    bool showMarkedFoldersOnly() const { return m_showMarkedFoldersOnly; }
    bool isScanning() const { return m_isScanning; }
    bool isRelocating() const { return m_isRelocating; }

    // --- Published properties: tracks and queues ---

    const std::optional<Track> &selectedTrack() const { return m_selectedTrack; }
    const QSet<QString> &selectedTrackIDs() const { return m_selectedTrackIDs; }
    const QList<Track> &playbackQueue() const { return m_playbackQueue; }
    const QList<Track> &playingQueue() const { return m_playOrder.playingQueue; }
    const QList<Track> &playbackHistory() const { return m_playOrder.playbackHistory; }
    qint64 currentIndex() const { return m_playOrder.currentIndex; }
    const QList<float> &waveformPeaks() const { return m_waveformPeaks; }
    const std::optional<Playlist> &openPlaylist() const { return m_openPlaylist; }
    const QSet<QString> &favoriteTrackPaths() const { return m_favoriteTrackPaths; }

    // --- Published properties: search ---

    const QString &searchQuery() const { return m_searchQuery; }
    const QList<FolderItem> &folderSearchResults() const { return m_folderSearchResults; }
    bool isFolderSearchInProgress() const { return m_isFolderSearchInProgress; }

    // --- Published properties: player settings and view flags ---

    bool isShuffleEnabled() const { return m_playOrder.isShuffleEnabled; }
    RepeatMode repeatMode() const { return m_playOrder.repeatMode; }
    bool showWaveform() const { return m_showWaveform; }
    bool useVadedaRedudWaveform() const { return m_useVadedaRedudWaveform; }
    AppTheme selectedTheme() const { return m_selectedTheme; }
    bool followOSTheme() const { return m_followOSTheme; }
    const std::optional<QString> &playbackErrorMessage() const { return m_playbackErrorMessage; }
    // What the user must hear of the player's own files: a store or the
    // settings that could not be read (and were kept aside), a save that
    // failed. Oldest first; each is said once.
    const QStringList &storageNotices() const { return m_storageNotices; }
    bool isSettingsPresented() const { return m_isSettingsPresented; }
    bool isPlaybackQueuePresented() const { return m_isPlaybackQueuePresented; }
    bool isCoverModePresented() const { return m_isCoverModePresented; }

    // --- Properties the interface writes ---

    // Every assignment schedules a folder-name search.
    void setSearchQuery(const QString &query);
    // Every assignment writes "PlayerRepeatMode", hands the engine a new
    // next track while it is not playing and starts or drops the next-folder
    // read-ahead.
    void setRepeatMode(RepeatMode mode);
    // Writes "PlayerShowWaveform"; turning it on loads missing peaks.
    void setShowWaveform(bool show);
    // Writes "PlayerUseVadedaRedudWaveform".
    void setUseVadedaRedudWaveform(bool use);
    // Makes the theme the active one and writes "SelectedTheme".
    void setSelectedTheme(AppTheme theme);
    // Writes "FollowOSTheme"; turning it on applies the system's theme.
    void setFollowOSTheme(bool follow);
    // Writes "ShowMarkedFoldersOnly".
    void setShowMarkedFoldersOnly(bool show);
    // Stores the Discogs personal access token and hands it to the cover
    // search; false, changing nothing, for a token that cannot be sent.
    bool setDiscogsPersonalAccessToken(const QString &token);
    void setIsSettingsPresented(bool presented);
    void setIsPlaybackQueuePresented(bool presented);
    void setIsCoverModePresented(bool presented);
    void setPlaybackErrorMessage(const std::optional<QString> &message);
    // The notices were shown.
    void clearStorageNotices();
    void setSelectedTrackIDs(const QSet<QString> &ids);
    void setSelectedTrack(const std::optional<Track> &track);
    void setOpenPlaylist(const std::optional<Playlist> &playlist);

    // --- Play order ---

    // Plays a chosen track: the shown list becomes the playing queue when it
    // holds the track, else its place in the playing queue is used, else it
    // plays alone.
    void play(const Track &track);
    void playNext();
    void playPrevious();
    void toggleShuffle();
    // off -> all -> nextFolder -> off.
    void cycleRepeatMode();

    // --- Tracks, favourites, theme ---

    // Replaces edited tracks (by id) in the shown and playing lists, the
    // selected folder's listing and the selection. The engine, the history and
    // the now-playing information keep their copies.
    void applyMetadataUpdates(const QList<Track> &tracks);
    bool isFavorite(const Track &track) const;
    // Adds to or removes from "Favorites" (created when missing);
    // favoriteTrackPaths follows on a later turn of the main queue.
    void toggleFavorite(const Track &track);
    // The main view's colour scheme; acts only while following the system.
    void applySystemColorScheme(ColorScheme scheme);
    static AppTheme systemTheme(ColorScheme scheme);

    // The interface's answers to folder choices and confirmations.
    void setPrompts(Prompts *prompts) { m_prompts = prompts; }

    // --- Library folders (AppStateLibrary.cpp) ---

    // Asks for a folder and, once answered, adds it to the library, opened.
    // Returns at once; an answer arriving after the library changed (a
    // folder added or removed, a move applied) is dropped.
    void openFolderPicker();
    // Adds a folder exactly as a chosen one is added.
    void openDirectory(const QUrl &url);
    // Drops a library folder with its cached listings, marks and expanded rows.
    void removeFolder(const QUrl &url);

    // --- Folder marks ---

    void toggleFolderMarked(const FolderItem &folder);
    // The marked-only filter: marked folders and the folders above them.
    bool shouldDisplayFolder(const FolderItem &folder) const;
    bool isRootFolder(const FolderItem &folder) const;
    bool isFolderMarked(const FolderItem &folder) const;

    // --- Folder tree (AppStateFolderTree.cpp) ---

    // Shows the folder's tracks, listing it first when needed.
    void openFolder(const FolderItem &folder);
    QList<FolderItem> children(const FolderItem &folder) const;
    void toggleFolderExpanded(const FolderItem &folder);
    void ensureFolderChildrenLoaded(const FolderItem &folder);
    void refreshFolder(const FolderItem &folder);
    bool isFolderExpanded(const FolderItem &folder) const;
    bool isFolderLoaded(const FolderItem &folder) const;
    bool isFolderLoading(const FolderItem &folder) const;
    // Walks the tree down to the playing track's folder and opens it.
    void revealPlayingTrackFolder();

    // --- Playlists (AppStatePlaylists.cpp) ---

    // Shows the playlist's tracks once they are read; what plays goes on.
    void openPlaylist(const Playlist &playlist);

    // --- Relocation (AppStateRelocation.cpp) ---

    // Points a missing remembered folder at its new place, asked through
    // the prompts and verified against the remembered contents. Returns
    // with isRelocating set; it is cleared when the flow ends in any way.
    // A move confirmed after the library changed is not applied.
    void relocateFolder(const QUrl &url);
    // Remembered folders missing inside library folders that exist; the
    // topmost only, sorted. The marks are asked of the file system on every
    // call; the folders of the stores' records and playlists as the last
    // relocation check found them (a walk over them is no work for this
    // thread), asked again here. Only inside Locations whose disks answer.
    QList<QUrl> missingRelocationFolders();
    // The Locations (standardized paths) that are there. Asked off this
    // thread: a disk that does not answer holds it a moment once, and its
    // Location counts as absent until it answers.
    QSet<QString> presentLocations();

Q_SIGNALS:
    // Any published property was assigned.
    void changed();

    void rootFolderChanged(const std::optional<FolderItem> &rootFolder);
    void rootFoldersChanged(const QList<FolderItem> &rootFolders);
    void selectedFolderChanged(const std::optional<FolderItem> &selectedFolder);
    void selectedTrackChanged(const std::optional<Track> &selectedTrack);
    void playbackQueueChanged(const QList<Track> &playbackQueue);
    void playingQueueChanged(const QList<Track> &playingQueue);
    void playbackHistoryChanged(const QList<Track> &playbackHistory);
    void currentIndexChanged(qint64 currentIndex);
    void waveformPeaksChanged(const QList<float> &waveformPeaks);
    void isScanningChanged(bool isScanning);
    void searchQueryChanged(const QString &searchQuery);
    void folderSearchResultsChanged(const QList<FolderItem> &folderSearchResults);
    void isFolderSearchInProgressChanged(bool isFolderSearchInProgress);
    void isShuffleEnabledChanged(bool isShuffleEnabled);
    void repeatModeChanged(RepeatMode repeatMode);
    void isSettingsPresentedChanged(bool isSettingsPresented);
    void showWaveformChanged(bool showWaveform);
    void useVadedaRedudWaveformChanged(bool useVadedaRedudWaveform);
    void libraryFoldersChanged(const QList<QUrl> &libraryFolders);
    void selectedThemeChanged(AppTheme selectedTheme);
    void followOSThemeChanged(bool followOSTheme);
    void playbackErrorMessageChanged(const std::optional<QString> &playbackErrorMessage);
    void storageNoticesChanged(const QStringList &storageNotices);
    void selectedTrackIDsChanged(const QSet<QString> &selectedTrackIDs);
    void isPlaybackQueuePresentedChanged(bool isPlaybackQueuePresented);
    void isCoverModePresentedChanged(bool isCoverModePresented);
    void folderChildrenChanged(const QHash<QString, QList<FolderItem>> &folderChildren);
    void folderTracksChanged(const QHash<QString, QList<Track>> &folderTracks);
    void loadedFolderIDsChanged(const QSet<QString> &loadedFolderIDs);
    void loadingFolderIDsChanged(const QSet<QString> &loadingFolderIDs);
    void expandedFolderIDsChanged(const QSet<QString> &expandedFolderIDs);
    void folderScrollRequestChanged(const std::optional<FolderScrollRequest> &folderScrollRequest);
    void metadataLoadingFolderIDChanged(const std::optional<QString> &metadataLoadingFolderID);
    void markedFolderIDsChanged(const QSet<QString> &markedFolderIDs);
    void showMarkedFoldersOnlyChanged(bool showMarkedFoldersOnly);
    void favoriteTrackPathsChanged(const QSet<QString> &favoriteTrackPaths);
    void isRelocatingChanged(bool isRelocating);
    void openPlaylistChanged(const std::optional<Playlist> &openPlaylist);

    // --- Precise change signals ---
    // Each comes after the property signals of the same step (which are
    // emitted as always) and emits no changed() of its own. A model keyed
    // by folder or track id can apply these instead of diffing the lists.

    // One folder's listing was stored: its entries in folderChildren and
    // folderTracks, its id in loadedFolderIDs and out of loadingFolderIDs.
    void folderListingStored(const QString &folderID);
    // One folder's listing was dropped (refreshed, or its library folder
    // removed): no entries, neither loaded nor loading.
    void folderListingForgotten(const QString &folderID);
    // Every listing was dropped at once (moves were applied).
    void folderListingsCleared();
    // The tracks with these ids were replaced by copies with newly read
    // (tag reading of the selected folder, one batch) or edited
    // (applyMetadataUpdates) tags, wherever folderTracks, playbackQueue,
    // playingQueue and selectedTrack hold them. A batch of tag reading
    // replaces the shown list as a whole: rows that changed otherwise are
    // told by playbackQueueChanged alone.
    void trackTagsApplied(const QStringList &trackIDs);
    // Sent just before playbackQueueChanged when a batch of tag reading
    // replaces the tracks at these positions of the shown list, and nothing
    // else: the same ids in the same order. A view holding the list it was
    // last given updates those rows alone instead of comparing every row.
    void playbackQueueTracksReplaced(const QList<Track> &playbackQueue, const QList<qsizetype> &positions);

private:
    friend class AppStateProbe; // tests look at the private play order

    // --- Published properties the state alone writes ---

    void addStorageNotice(const QString &notice);
    // What could not be read at start-up, said once; and every store's
    // failing saves, said once per failure.
    void noticeUnreadableStores();
    // Both stores have been heard: the start-up check starts.
    void storeLoadHeard(bool &heard);
    bool storesLoaded() const { return m_playlistsLoadHeard && m_relocationLoadHeard; }

    void setRootFolder(const std::optional<FolderItem> &folder);
    void setRootFolders(const QList<FolderItem> &folders);
    void setSelectedFolder(const std::optional<FolderItem> &folder);
    void setPlaybackQueue(const QList<Track> &tracks);
    void setPlayingQueue(const QList<Track> &tracks);
    void setPlaybackHistory(const QList<Track> &tracks);
    void setCurrentIndex(qint64 index);
    void setWaveformPeaks(const QList<float> &peaks);
    void setIsScanning(bool scanning);
    void setFolderSearchResults(const QList<FolderItem> &folders);
    void setIsFolderSearchInProgress(bool inProgress);
    void setIsShuffleEnabled(bool enabled);
    void setLibraryFolders(const QList<QUrl> &folders);
    void setFolderChildren(const QHash<QString, QList<FolderItem>> &children);
    void setFolderTracks(const QHash<QString, QList<Track>> &tracks);
    void setLoadedFolderIDs(const QSet<QString> &ids);
    void setLoadingFolderIDs(const QSet<QString> &ids);
    void setExpandedFolderIDs(const QSet<QString> &ids);
    void setFolderScrollRequest(const std::optional<FolderScrollRequest> &request);
    void setMetadataLoadingFolderID(const std::optional<QString> &id);
    void setMarkedFolderIDs(const QSet<QString> &ids);
    void setFavoriteTrackPaths(const QSet<QString> &paths);
    void setIsRelocating(bool relocating);

    template<typename T, typename Signal>
    void publish(T &field, const T &value, Signal signal);

    // --- Start-up (AppState.cpp) ---

    void applyStoredAppearance();
    void subscribeToPlaylists();
    void subscribeToEngine();
    void installEngineCallbacks();
    void onPlaylistsChanged(const QList<Playlist> &playlists);
    void onCurrentTrackChanged(const std::optional<Track> &track);
    void onPositionChanged(double seconds);
    // The application quits: what is owed is written now, once, and the
    // workers stop.
    void quitting();

    // --- Settings (AppStateSettings.cpp) ---

    void restorePlayerState();
    void persistPlayerState();
    void applyCurrentSystemTheme();

    // --- Play order (AppStatePlayOrder.cpp) ---

    // How a track to be played was reached. A load that fails passes on to
    // the next entry of the queue (the one before, going back) until one
    // plays or the queue ends, at most once round it; only the first
    // failure of such a run is shown, as it names the track asked for.
    struct LoadAttempt
    {
        bool backward = false;
        qint64 failures = 0;
        bool folderLookedFor = false; // a missing file's folder was looked for once
    };
    void loadAndPlay(const Track &track);
    void loadAndPlay(const Track &track, LoadAttempt attempt);
    void trackLoadSettled(const Track &track, const AudioEngineManager::LoadResult &result, LoadAttempt attempt);
    void passOnAfterFailure(const Track &failed, LoadAttempt attempt);
    void missingFileLookedFor(const Track &track, const RelocationStore::Moves &moves, LoadAttempt attempt);
    void addToPlaybackHistory(const std::optional<Track> &track);
    void rebuildShuffleOrder(std::optional<qint64> pinning);
    std::optional<Track> gaplessNextTrack();
    void refreshGaplessQueue();
    void handleGaplessTransition(const Track &track);
    void setupMediaKeys();
    bool isAtEndOfPlayingQueue() const;
    // Keeps a step's shuffle order (not published), publishes currentIndex
    // when the step assigned it and plays or ends as it says.
    void takeStep(const PlayOrder::Step &step, bool backward = false);
    void keepShuffleOrder(const PlayOrder &order);
    // Plays the entry at currentIndex; an index outside the queue stops the
    // engine instead.
    void playCurrentIndex(LoadAttempt attempt);
    void endOfPlayingQueue();

    // --- Next-folder continuation (AppStateNextFolder.cpp) ---

    std::optional<QUrl> playingSourceFolderURL() const;
    void scheduleNextFolderPreparation();
    void advanceToNextFolderWhenReady();
    // Both take copies: they clear the prepared transition they may be given.
    void startPreparedNextFolder(PreparedFolderTransition transition);
    void activateNextFolder(PreparedFolderTransition transition, Track transitionedTrack);
    QList<QUrl> rootFolderURLs() const;
    static QCoro::Task<std::optional<PreparedFolderTransition>> prepareNextFolderTransition(QUrl sourceFolder,
                                                                                            QList<QUrl> roots,
                                                                                            CancellationToken token);
    static QCoro::Task<void> runNextFolderPreparation(QPointer<AppState> self, CancellationToken token,
                                                      QUrl sourceFolder, QList<QUrl> roots, QString sourcePath,
                                                      bool startWhenReady);

    // --- Folder tree (AppStateFolderTree.cpp) ---

    // Turns the sidebar to a folder: the innermost library folder holding it
    // is walked down to it, else only a scroll request is made.
    void revealFolderInTree(const FolderItem &folder);
    static QCoro::Task<void> navigateToFolder(QPointer<AppState> self, CancellationToken token, QUrl target,
                                              FolderItem root);

    void loadDirectory(const FolderItem &folder);
    static QCoro::Task<void> runDirectoryLoad(QPointer<AppState> self, CancellationToken token, FolderItem folder,
                                              QFuture<DirectorySnapshot> listing);
    static QCoro::Task<void> loadDirectoryForNavigation(QPointer<AppState> self, CancellationToken token,
                                                        FolderItem folder);
    void storeListing(const QString &id, const DirectorySnapshot &snapshot);
    void restoreLastTrackSelectionIfNeeded();
    void forgetFolderListing(const QString &id);
    // The innermost root holding the path (the earliest of equal lengths).
    std::optional<FolderItem> containingRoot(const QString &path) const;

    // --- Start-up (AppStateStartup.cpp) ---

    // What start-up asks of the disks (where the library's bookmarks lead,
    // whether its folders and the last track are there), looked at together.
    PathLooks::Answers lookAtStartup() const;
    static QString presenceKey(const QString &path);
    static QString bookmarkKey(const QString &recordedPath);
    void recordAvailableLocations(const PathLooks::Answers &answers);
    // Which of paths are there, as far as their disks answer in time (known
    // answers are taken as they are); a later answer comes to lookAnswered().
    QSet<QString> presentAmong(const QStringList &paths, const PathLooks::Answers &known = {});
    void lookAnswered(const QString &key, const PathLooks::Answer &answer);
    void subscribeToRelocationTriggers();
    void restoreLastPlaybackSession(const PathLooks::Answers &answers = {});
    void startPlaybackRestore(const QString &path);
    static QCoro::Task<void> runPlaybackRestore(QPointer<AppState> self, CancellationToken token, QUrl url,
                                                double position);
    static QCoro::Task<void> followRestoredTags(QPointer<AppState> self, CancellationToken token,
                                                QFuture<Track> reading);

    // --- Library folders (AppStateLibrary.cpp) ---

    static QMap<QString, QByteArray> storedLibraryBookmarks(const Settings &settings);
    QList<QByteArray> restoredLibraryBookmarks() const;
    QStringList storedLibraryPaths() const;
    void restoreLibraryFolders(const PathLooks::Answers &answers);
    void registerLibraryFolder(const QUrl &url, bool persist, bool select);
    void persistLibraryBookmarks();
    void persistMarkedFolders();
    static QCoro::Task<void> runFolderPicker(QPointer<AppState> self, Prompts *prompts, quint64 generation);
    static FolderItem rootItem(const QUrl &standardizedURL);
    void sortRoots(QList<FolderItem> &roots) const;

    // --- Relocation (AppStateRelocation.cpp) ---

    // The checks themselves are RelocationChecks'; these hand them on.
    RelocationChecks::Host relocationHost();
    void checkRelocations();
    // A check ended: Locations whose disks answer again are listed anew,
    // and views hear that the missing folders may have changed.
    void relocationsChecked();
    // records: the store's rewrite for the moves, made on a worker.
    void applyRelocations(const QMap<QString, QString> &moves,
                          std::optional<RelocationStore::PreparedRemap> records = std::nullopt);
    void relocatePlaylists(const RelocationStore::Moves &moves);
    QStringList libraryPaths() const;
    void endRelocation();
    // The folder of the track in the engine and its bookmark, made while it
    // is there, so a rename of the playing folder can be followed at once.
    void markPlayingFolder(const Track &track);
    // A file of the playing queue is missing: the folders holding it that
    // are gone too (the playing folder's, the remembered ones) are looked
    // for by the checks and the moves found applied; then `then` runs with
    // them (empty when none was found).
    using MovesFound = std::function<void(AppState &state, const RelocationStore::Moves &moves)>;
    void followMovedFolder(const Track &missing, MovesFound then);
    // Choose, verify, confirm, apply; each answer is checked against the
    // state and the library it was asked for.
    static QCoro::Task<void> runManualRelocation(QPointer<AppState> self, Prompts *prompts, QString oldPath);

    // --- Tracks and waveform (AppStateTracks.cpp) ---

    void loadWaveform(const Track &track);
    void ensureWaveformLoaded();
    void updateNowPlaying(const Track &track);
    QString sessionPath(const Track &track) const;
    // favoriteTrackPaths made again from the favourites playlist's URLs on a
    // worker, when they are not those it was last made from; only the
    // latest one made is published.
    void deriveFavoriteTrackPaths(const QList<Playlist> &playlists);
    static QCoro::Task<void> runFavoritesDerivation(QPointer<AppState> self, QList<QUrl> urls, quint64 generation);
    static QCoro::Task<void> runWaveformLoad(QPointer<AppState> self, QFuture<QList<float>> peaks, QString trackID);

    // --- Folder-name search (AppStateSearch.cpp) ---

    void scheduleFolderSearch();
    static QCoro::Task<void> runFolderSearch(QPointer<AppState> self, CancellationToken token, QList<QUrl> roots,
                                             QString text);

    // --- Tag enrichment (AppStateEnrichment.cpp) ---

    struct EnrichmentRun;
    void startMetadataEnrichment(const QString &folderID);
    static QCoro::Task<void> runMetadataEnrichment(QPointer<AppState> self, CancellationToken token,
                                                   QList<Track> tracks, QList<qsizetype> positions, QString folderID);
    // One batch: the tracks read at these positions of the run's list.
    void publishEnrichedTracks(EnrichmentRun &run, const QList<qsizetype> &positions, const QList<Track> &read);

    // --- Published fields ---

    std::optional<FolderItem> m_rootFolder;
    QList<FolderItem> m_rootFolders;
    std::optional<FolderItem> m_selectedFolder;
    std::optional<Track> m_selectedTrack;
    // The id of the engine's current track as last told.
    QString m_currentTrackID;
    QList<Track> m_playbackQueue;
    QList<float> m_waveformPeaks;
    bool m_isScanning = false;
    QString m_searchQuery;
    QList<FolderItem> m_folderSearchResults;
    bool m_isFolderSearchInProgress = false;
    bool m_isSettingsPresented = false;
    bool m_showWaveform = true;
    bool m_useVadedaRedudWaveform = false;
    QList<QUrl> m_libraryFolders;
    AppTheme m_selectedTheme = AppTheme::orvantisDark;
    bool m_followOSTheme = true;
    std::optional<QString> m_playbackErrorMessage;
    QStringList m_storageNotices;
    QSet<QString> m_selectedTrackIDs;
    bool m_isPlaybackQueuePresented = false;
    bool m_isCoverModePresented = false;
    QHash<QString, QList<FolderItem>> m_folderChildren;
    QHash<QString, QList<Track>> m_folderTracks;
    QSet<QString> m_loadedFolderIDs;
    QSet<QString> m_loadingFolderIDs;
    QSet<QString> m_expandedFolderIDs;
    std::optional<FolderScrollRequest> m_folderScrollRequest;
    std::optional<QString> m_metadataLoadingFolderID;
    QSet<QString> m_markedFolderIDs;
    bool m_showMarkedFoldersOnly = false;
    QSet<QString> m_favoriteTrackPaths;
    // What favoriteTrackPaths is being made from, and which derivation is the
    // latest (an older one still running stops early).
    std::optional<QList<QUrl>> m_favoritesSource;
    std::shared_ptr<std::atomic<quint64>> m_favoritesGeneration = std::make_shared<std::atomic<quint64>>(0);
    struct FavoritesWork
    {
        quint64 derived = 0;             // sets made and published
        Qt::HANDLE lastThread = nullptr; // where the last one was made
    };
    FavoritesWork m_favoritesWork; // for tests and diagnostics
    bool m_isRelocating = false;
    std::optional<Playlist> m_openPlaylist;

    // --- Private state ---

    // The playing queue, currentIndex, the shuffle switch, repeatMode and
    // the history are published from here; the shuffle order is not.
    PlayOrder m_playOrder;
    Settings m_settings;
    QPointer<SystemAppearance> m_appearance;
    std::function<QFuture<QList<float>>(const QUrl &, int)> m_extractPeaks;
    std::function<QFuture<Track>(const QList<QUrl> &, const CancellationToken &)> m_readMetadata;
    AudioEngineManager *m_audioEngine = nullptr;
    PlaylistManager *m_playlistManager = nullptr;
    std::unique_ptr<RelocationStore> m_relocationStore;
    QMap<QString, QString> m_relocatedSessionPaths;
    std::unique_ptr<LatestThrottle<double>> m_positionThrottle;

    TaskHandle m_metadataLoadTask;
    TaskHandle m_folderNavigationTask;
    TaskHandle m_folderSearchTask;
    TaskHandle m_nextFolderPreparationTask;
    std::optional<PreparedFolderTransition> m_preparedNextFolderTransition;
    // Read-aheads whose coroutine has not returned yet, cancelled or not.
    int m_nextFolderPreparationsAlive = 0;

    Prompts *m_prompts = nullptr;
    // Counts the assignments of libraryFolders, so an answer to a prompt can
    // tell whether the library it was asked for is still the same.
    quint64 m_libraryGeneration = 0;
    QMap<QString, QByteArray> m_libraryBookmarkData;
    QSet<QString> m_originalLocationPaths;
    QSet<QString> m_availableLocationPaths;
    PathLooks *m_looks = nullptr;
    // The last track, restored once its disk answers that it is there.
    std::optional<QString> m_restoreWhenPresent;
    std::map<QString, TaskHandle> m_directoryLoadTasks;
    // The listing each of those loads waits for, which a walk to the same
    // folder takes over.
    std::map<QString, QFuture<DirectorySnapshot>> m_directoryListings;
    TaskHandle m_playbackRestoreTask;
    // The file of a load passed on to after a failure: its own failure is
    // logged, not shown over the first one.
    std::optional<QString> m_quietFailurePath;
    // The relocation checks and the playlist rewrites of applied moves.
    std::unique_ptr<RelocationChecks> m_relocationChecks;
    struct PlayingFolderMark
    {
        QString path;
        QByteArray bookmark;
    };
    std::optional<PlayingFolderMark> m_playingFolderMark;
    QTimer *m_relocationTimer = nullptr;
    // Each store's announcement that it has loaded, taken in on a turn of
    // its own; the checks start once both are.
    bool m_playlistsLoadHeard = false;
    bool m_relocationLoadHeard = false;
};

template<typename T, typename Signal>
void AppState::publish(T &field, const T &value, Signal signal)
{
    field = value;
    // Slots get their own copy, so one that assigns again cannot pull the
    // value away under the slots after it.
    const T published = field;
    Q_EMIT(this->*signal)(published);
    Q_EMIT changed();
}
