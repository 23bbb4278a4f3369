#pragma once
// What the application-state tests share: a real AppState over temporary
// settings, playlists and relocation files, its engine on a silent output
// driven by a test clock, a library of generated audio, and a probe into the
// state's private play order.

#include "app/AppState.h"
#include "models/FolderItem.h"
#include "models/Track.h"

#include <QPromise>
#include <QStringList>
#include <QTemporaryDir>

#include <memory>
#include <optional>

class NullOutput;

// Looks at and sets what the state keeps to itself.
class AppStateProbe
{
public:
    explicit AppStateProbe(AppState &state) : s(state) {}

    QList<qint64> shuffleOrder() const { return s.m_playOrder.shuffleOrder; }
    qint64 shufflePosition() const { return s.m_playOrder.shufflePosition; }
    void setShuffleOrder(const QList<qint64> &order, qint64 position)
    {
        s.m_playOrder.shuffleOrder = order;
        s.m_playOrder.shufflePosition = position;
    }
    std::optional<PreparedFolderTransition> prepared() const { return s.m_preparedNextFolderTransition; }
    void setPrepared(const std::optional<PreparedFolderTransition> &prepared)
    {
        s.m_preparedNextFolderTransition = prepared;
    }
    bool preparationRunning() const { return s.m_nextFolderPreparationTask.isActive(); }
    // Read-aheads not returned yet, cancelled ones included: at 0 nothing
    // they could still do is pending.
    int preparationsAlive() const { return s.m_nextFolderPreparationsAlive; }
    bool enrichmentRunning() const { return s.m_metadataLoadTask.isActive(); }

    void setPlayingQueue(const QList<Track> &tracks) { s.setPlayingQueue(tracks); }
    void setPlaybackQueue(const QList<Track> &tracks) { s.setPlaybackQueue(tracks); }
    void setCurrentIndex(qint64 index) { s.setCurrentIndex(index); }
    void setIsShuffleEnabled(bool on) { s.setIsShuffleEnabled(on); }
    void setRootFolders(const QList<FolderItem> &roots)
    {
        s.setRootFolders(roots);
        s.setRootFolder(roots.isEmpty() ? std::nullopt : std::optional<FolderItem>(roots.constFirst()));
    }
    void setLibraryFolders(const QList<QUrl> &folders) { s.setLibraryFolders(folders); }
    void setSelectedFolder(const std::optional<FolderItem> &folder) { s.setSelectedFolder(folder); }
    void setFolderTracks(const QString &id, const QList<Track> &tracks)
    {
        auto all = s.m_folderTracks;
        all.insert(id, tracks);
        s.setFolderTracks(all);
    }
    void setRelocatedSessionPaths(const QMap<QString, QString> &moves) { s.m_relocatedSessionPaths = moves; }

    std::optional<Track> gaplessNextTrack() { return s.gaplessNextTrack(); }
    bool isAtEndOfPlayingQueue() const { return s.isAtEndOfPlayingQueue(); }
    std::optional<QUrl> playingSourceFolderURL() const { return s.playingSourceFolderURL(); }
    void rebuildShuffleOrder(std::optional<qint64> pin) { s.rebuildShuffleOrder(pin); }
    void addToPlaybackHistory(const std::optional<Track> &track) { s.addToPlaybackHistory(track); }
    void handleGaplessTransition(const Track &track) { s.handleGaplessTransition(track); }
    void startMetadataEnrichment(const QString &folderID) { s.startMetadataEnrichment(folderID); }
    void persistPlayerState() { s.persistPlayerState(); }
    void loadWaveform(const Track &track) { s.loadWaveform(track); }

    // Both stores' loads were taken in (the start-up check has started).
    bool storesLoaded() const { return s.storesLoaded(); }
    // The playing folder's mark, made as its track started.
    QString playingFolderMark() const { return s.m_playingFolderMark ? s.m_playingFolderMark->path : QString(); }
    void checkRelocations() { s.checkRelocations(); }
    void followMovedFolder(const Track &missing, AppState::MovesFound then) { s.followMovedFolder(missing, then); }
    void revealFolderInTree(const FolderItem &folder) { s.revealFolderInTree(folder); }
    bool relocationRunning() const { return s.m_relocationChecks->isRunning(); }
    bool relocationRequested() const { return s.m_relocationChecks->isRequested(); }
    quint64 relocationPassesStarted() const { return s.m_relocationChecks->passesStarted(); }
    // Made from the playlists / records walked and reconciled / records the
    // last check looked at again.
    quint64 relocationWantedBuilt() const { return s.m_relocationChecks->work().wantedBuilt; }
    quint64 favoritesDerived() const { return s.m_favoritesWork.derived; }
    Qt::HANDLE favoritesDerivedOn() const { return s.m_favoritesWork.lastThread; }
    quint64 playlistsRelocated() const { return s.m_relocationChecks->playlistWork().made; }
    Qt::HANDLE playlistsRelocatedOn() const { return s.m_relocationChecks->playlistWork().lastThread; }
    quint64 recordsRemapsPrepared() const { return s.m_relocationStore->remapWork().prepared; }
    Qt::HANDLE recordsRemappedOn() const { return s.m_relocationStore->remapWork().lastThread; }
    quint64 relocationsReconciled() const { return s.m_relocationChecks->work().reconciled; }
    qsizetype relocationLastLookedAt() const { return s.m_relocationChecks->work().lastLookedAt; }
    void setIsRelocating(bool on) { s.setIsRelocating(on); }
    QMap<QString, QByteArray> libraryBookmarkData() const { return s.m_libraryBookmarkData; }
    RelocationStore &relocationStore() { return *s.m_relocationStore; }
    void applyRelocations(const QMap<QString, QString> &moves) { s.applyRelocations(moves); }
    // What the application's aboutToQuit runs.
    void quit() { s.quitting(); }
    QMap<QString, QString> relocatedSessionPaths() const { return s.m_relocatedSessionPaths; }

private:
    AppState &s;
};

// A temporary home for one AppState: its settings file, data files and the
// library folder with generated audio.
class AppStateFixture
{
public:
    AppStateFixture();
    ~AppStateFixture();

    bool isValid() const { return m_dir.isValid(); }
    QString settingsPath() const;
    // The library folder and paths below it.
    QString libraryPath(const QString &relative = QString()) const;

    // Short tagged FLAC files at the given paths below the library (made
    // from one cached fixture; `seconds` long).
    bool makeTracks(const QStringList &relativePaths, double seconds = 0.2);
    // Placeholder tracks of a folder below the library, as the scanner lists them.
    QList<Track> listedTracks(const QString &relativeFolder) const;
    // A track read from its file (tags and duration).
    static Track readTrack(const QString &path);
    // A folder node for a path below the library.
    FolderItem folder(const QString &relative = QString()) const;

    // The state, built on first use with the environment below.
    AppState &state();
    AppStateProbe probe() { return AppStateProbe(state()); }
    // What the state's settings store holds now.
    QVariant settingsValue(const QString &key) { return state().settings().value(key); }
    NullOutput &output() { return *m_output; }
    // Makes the state: every member of the environment may be changed first.
    AppState::Environment environment;
    // The stores read on workers, taken in this order as the state is made,
    // before any event is delivered: the order their loads reach it. Empty:
    // as they come. ORVANTIS_TEST_LOAD_FIRST ("playlists" or "relocation")
    // sets it for every test.
    enum class Store {
        Playlists,
        Relocation
    };
    QList<Store> loadAtOnce;
    void build();
    void destroyState();

    // Waits until the engine has no file being opened: what play, next,
    // previous and the gapless queue asked of it has taken effect.
    bool settle();
    // Runs the silent output's clock until the predicate holds (or fails).
    // The engine's files are opened before each step, as in real time a
    // file opens long before the one playing ends.
    bool playUntil(const std::function<bool()> &predicate, double maxSeconds = 10);
    // Plays `seconds` on the silent output and publishes the engine's position
    // in steps of a tenth, as its progress timer does, letting paints happen.
    void advancePlayback(double seconds);
    // A peak extractor answering at once with a wavy, never flat envelope.
    static std::function<QFuture<QList<float>>(const QUrl &, int)> wavyPeaks();

private:
    QTemporaryDir m_dir;
    std::unique_ptr<SystemAppearance> m_appearance;
    std::unique_ptr<AppState> m_state;
    NullOutput *m_output = nullptr;
};

// Answers the state's questions from lists the test fills, each on a later
// turn of the event loop, as a dialog would; counts them.
class ScriptedPrompts : public Prompts
{
public:
    QList<std::optional<QUrl>> folders;
    QList<bool> confirmations;
    QStringList folderMessages;
    QStringList confirmMessages;

    QCoro::Task<std::optional<QUrl>> chooseFolder(const QString &message) override;
    QCoro::Task<bool> confirm(const QString &message, const QString &informativeText, const QString &,
                              const QString &) override;
};

// Keeps every question open until the test answers it, in any order and
// after any other work.
class PendingPrompts : public Prompts
{
public:
    PendingPrompts() = default;
    PendingPrompts(const PendingPrompts &) = delete;
    PendingPrompts &operator=(const PendingPrompts &) = delete;
    ~PendingPrompts() override;

    QCoro::Task<std::optional<QUrl>> chooseFolder(const QString &message) override;
    QCoro::Task<bool> confirm(const QString &message, const QString &informativeText, const QString &confirmTitle,
                              const QString &cancelTitle) override;

    // Questions asked so far, answered or not ("message" for a folder,
    // "message|informative|confirm|cancel" for a confirmation).
    QStringList folderQuestions() const;
    QStringList confirmQuestions() const;
    qsizetype unansweredFolders() const;
    qsizetype unansweredConfirmations() const;
    // Answers the oldest unanswered question of its kind.
    void answerFolder(const std::optional<QUrl> &folder);
    void answerConfirm(bool confirmed);

private:
    template<typename T>
    struct Question
    {
        QString text;
        std::shared_ptr<QPromise<T>> answer;
    };
    QList<Question<std::optional<QUrl>>> m_folders;
    QList<Question<bool>> m_confirmations;
};

// Waveform requests that the test answers, in any order.
class PeakRequests
{
public:
    std::function<QFuture<QList<float>>(const QUrl &, int)> extractor();
    qsizetype size() const { return m_requests.size(); }
    QString fileName(qsizetype index) const { return m_requests.at(index).url.fileName(); }
    int count(qsizetype index) const { return m_requests.at(index).count; }
    // Delivers `count` peaks of the given height for the request.
    void answer(qsizetype index, float height);

private:
    struct Request
    {
        QUrl url;
        int count;
        std::shared_ptr<QPromise<QList<float>>> promise;
    };
    QList<Request> m_requests;
};

// "folder/01.flac" up to "folder/<count>.flac", numbered with two digits.
QStringList numbered(const QString &folder, int count);
// Copies a folder with everything below it.
bool copyTree(const QString &from, const QString &to);

// Texts for comparing tracks: "folder/file" of each.
QStringList fileNames(const QList<Track> &tracks);
QString fileName(const std::optional<Track> &track);
