#pragma once
// The player's relocation checks and the playlist rewrites that follow the
// moves they find, on the interface thread: when a check may run, its two
// stages on workers (RelocationCheck::look, then RelocationCheck::prepare),
// what is kept between checks so one with nothing new to look at does
// nothing, and the rewrite of the playlists' paths through applied moves.
//
// What it works on belongs to its owner: the records come from the store,
// everything else through the Host given at construction. Applying the moves
// a check finds, and what follows a finished check, stay with the owner.
//
// Main thread only.

#include "models/Playlist.h"
#include "services/relocation/RelocationStore.h"

#include <QCoroTask>
#include <QFuture>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QStringList>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>

class RelocationWatch;
namespace RelocationCheck {
struct Wanted;
}

class RelocationChecks : public QObject
{
    Q_OBJECT

public:
    // What the checks ask of their owner. Every member is called on the
    // interface thread, except relocatedPlaylists, which runs on a worker.
    struct Host
    {
        // A manual relocation runs: no check starts, and one finishing
        // meanwhile drops its result.
        std::function<bool()> relocating;
        // The library folders, standardized.
        std::function<QStringList()> libraryPaths;
        // The Locations as they were before the last check (standardized).
        std::function<QSet<QString>()> originalLocationPaths;
        std::function<QSet<QString>()> markedFolders;
        // Both stores were read and their owner has taken them in: no check
        // starts before.
        std::function<bool()> storesLoaded;
        // The playlists: whether their file was read, the list, the rewrite
        // made at once, the same rewrite as a pure function and the install
        // of what it made.
        std::function<bool()> playlistsLoaded;
        std::function<QList<Playlist>()> playlists;
        std::function<void(const RelocationStore::Moves &moves)> relocatePlaylistPaths;
        std::function<QList<Playlist>(QList<Playlist> list, const RelocationStore::Moves &moves, bool *changed)>
            relocatedPlaylists;
        std::function<void(QList<Playlist> playlists)> installPlaylists;
        // Folders looked at by every check, with or without a record (the
        // playing track's, remembered when it started).
        std::function<QList<RelocationStore::Record>()> alwaysLookedAt;
        // Follows moves a check found, everywhere paths are kept.
        std::function<void(const RelocationStore::Moves &moves, std::optional<RelocationStore::PreparedRemap> records)>
            applyMoves;
        // A check ended with its result taken or dropped; a check asked for
        // meanwhile starts after this returns.
        std::function<void()> checked;
    };

    RelocationChecks(RelocationStore &store, Host host, QObject *parent = nullptr);
    ~RelocationChecks() override;

    // Starts a check on a later turn, unless one cannot run now; asked while
    // one runs, another follows it.
    void check();
    // The player quits: a check's worker stops where it is, and none starts.
    void stop();

    // A file the player wanted is missing: the folders holding it that are
    // gone (remembered ones and those always looked at) are looked for on a
    // worker, and the moves their bookmarks reveal handed over as a check's
    // are. Runs after a check under way and once the playlists have followed
    // earlier moves; then `then` runs with what was followed (empty when
    // nothing was).
    using Followed = std::function<void(const RelocationStore::Moves &moves)>;
    void followMissingFile(const QString &file, Followed then);

    // The playlists' paths are rewritten on a worker; moves applied
    // meanwhile queue behind. A change made to the playlists meanwhile has
    // the rewrite made again from it; checks wait until the playlists have
    // followed.
    void relocatePlaylists(const RelocationStore::Moves &moves);
    // Quitting takes the rewrite the worker makes (waiting for it) and makes
    // at once only what it lacks.
    void finishPlaylistRelocation();

    // A check or a missing file's search runs / one more check is wanted
    // after it.
    bool isRunning() const { return m_running; }
    bool isRequested() const { return m_requested; }

    // The remembered folders the last check found missing among the
    // records and playlists.
    const QStringList &missingFolders() const { return m_missingFolders; }

    // What the checks and rewrites cost, for tests and diagnostics.
    struct Work
    {
        quint64 wantedBuilt = 0;    // wanted paths made from the playlists
        quint64 reconciled = 0;     // records walked and reconciled with them
        qsizetype lastLookedAt = 0; // records the last check looked at again
    };
    struct PlaylistWork
    {
        quint64 made = 0;                // rewrites installed
        Qt::HANDLE lastThread = nullptr; // where the last one was made
    };
    quint64 passesStarted() const { return m_passesStarted; }
    const Work &work() const { return m_work; }
    const PlaylistWork &playlistWork() const { return m_playlistWork; }

private:
    static QCoro::Task<void> run(QPointer<RelocationChecks> self, QList<RelocationStore::Record> records,
                                 QStringList libraryPaths, QSet<QString> knownPaths,
                                 QList<RelocationStore::Record> always);
    // What every look hands over: the moves found on a worker for the
    // library as it was then, followed unless the player quits, a
    // relocation runs or the library changed meanwhile; true when followed.
    bool handOver(RelocationStore::Moves &moves, std::optional<RelocationStore::PreparedRemap> &remap, bool stopped,
                  const QStringList &library);
    // The library as a look starts: its folders, and those known to it.
    QSet<QString> knownPaths(const QStringList &library) const;

    struct Search
    {
        QString file;
        Followed then;
    };
    // Starts the oldest search waiting, when nothing runs and the playlists
    // have followed; answers every one at once while a relocation runs or
    // the player quits.
    void startSearch();
    static QCoro::Task<void> runSearch(QPointer<RelocationChecks> self, Search search,
                                       QList<RelocationStore::Record> records, QStringList libraryPaths,
                                       QSet<QString> knownPaths, QList<RelocationStore::Record> always);
    // A check or search ended: what waits for it starts.
    void ended();
    // prepared: the records to install (absent: nothing changed), made from
    // `from`; lookedAt: the paths whose evidence they bring up to date, or
    // every record with lookedAtAll.
    void finish(const std::optional<QList<RelocationStore::Record>> &prepared,
                const QList<RelocationStore::Record> &from, const QSet<QString> &lookedAt, bool lookedAtAll);

    struct RelocatedPlaylists
    {
        QList<Playlist> from; // what the rewrite was made from
        qsizetype moves = 0;  // how many of the moves owed it applies
        QList<Playlist> playlists;
        bool changed = false;
        Qt::HANDLE madeOn = nullptr;
    };
    static QCoro::Task<void> runPlaylistRelocation(QPointer<RelocationChecks> self);
    // False when the playlists changed since, or quitting took it already.
    bool installRelocatedPlaylists(RelocatedPlaylists made);

    RelocationStore &m_store;
    Host m_host;

    bool m_running = false;
    bool m_requested = false;
    quint64 m_passesStarted = 0;
    // Kept between checks, so one with nothing new to look at does nothing:
    // the wanted paths, the folder stamps (used by one check at a time, on
    // its worker), the records as the last check left them, the paths
    // looked at by a check whose result was dropped, and the missing folders
    // it found among the records and playlists.
    std::shared_ptr<const RelocationCheck::Wanted> m_wanted;
    std::shared_ptr<RelocationWatch> m_watch;
    std::optional<QList<RelocationStore::Record>> m_reconciled; // absent: none yet
    QSet<QString> m_unsettled;
    bool m_unsettledAll = false;
    QStringList m_missingFolders;
    QList<Search> m_searches; // waiting, oldest first
    // Set when the player quits: a check's worker stops where it is.
    std::shared_ptr<std::atomic_bool> m_stop;
    Work m_work;

    // Moves still owed to the playlists, oldest first.
    QList<RelocationStore::Moves> m_playlistMoves;
    QFuture<RelocatedPlaylists> m_playlistRelocating; // the rewrite a worker makes
    quint64 m_playlistRelocationRound = 0;            // changes when quitting takes it over
    PlaylistWork m_playlistWork;
};
