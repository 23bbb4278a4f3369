#include "services/relocation/RelocationChecks.h"

#include "platform/foundation/Detached.h"
#include "platform/foundation/Lists.h"
#include "platform/foundation/Memory.h"
#include "services/relocation/RelocationCheck.h"
#include "services/relocation/RelocationWatch.h"

#include <QCoroFuture>
#include <QMetaObject>
#include <QThread>

#include <utility>

// Clang 14 cannot build the prologue that UndefinedBehaviorSanitizer's
// function-type check puts before a coroutine's parts ("Cannot represent a
// difference across sections"); coroutines are only ever called directly.
#ifdef __clang__
#define ORVANTIS_COROUTINE __attribute__((no_sanitize("function")))
#else
#define ORVANTIS_COROUTINE
#endif

RelocationChecks::RelocationChecks(RelocationStore &store, Host host, QObject *parent)
    : QObject(parent),
      m_store(store),
      m_host(std::move(host)),
      m_watch(std::make_shared<RelocationWatch>()),
      m_stop(std::make_shared<std::atomic_bool>(false))
{
}

RelocationChecks::~RelocationChecks() = default;

void RelocationChecks::check()
{
    // Run again once both stores are read: records made from a part would
    // forget the rest.
    if (m_host.relocating() || !m_host.storesLoaded() || m_stop->load())
        return;
    // A missing file's search goes first: the player waits for it.
    startSearch();
    if (m_running) {
        m_requested = true;
        return;
    }
    // Records made for the playlists' old paths would forget the moved
    // ones: the check runs once the playlists have followed.
    if (!m_playlistMoves.isEmpty())
        return;
    const QStringList library = m_host.libraryPaths();
    const QSet<QString> known = knownPaths(library);
    m_running = true;
    ++m_passesStarted;
    // The check runs on a later turn: the caller returns with it marked as
    // running. A call still queued when the player ends goes with it; a
    // suspended check would be left behind.
    QList<RelocationStore::Record> always =
        m_host.alwaysLookedAt ? m_host.alwaysLookedAt() : QList<RelocationStore::Record>();
    QMetaObject::invokeMethod(
        this,
        [this, records = m_store.records(), library, known, always] { run(this, records, library, known, always); },
        Qt::QueuedConnection);
}

void RelocationChecks::stop()
{
    m_stop->store(true);
}

QSet<QString> RelocationChecks::knownPaths(const QStringList &library) const
{
    QSet<QString> known = m_host.originalLocationPaths();
    for (const QString &path : library)
        known.insert(path);
    return known;
}

bool RelocationChecks::handOver(RelocationStore::Moves &moves, std::optional<RelocationStore::PreparedRemap> &remap,
                                bool stopped, const QStringList &library)
{
    const bool follow = !moves.isEmpty() && !stopped && !m_stop->load() && !m_host.relocating();
    if (follow && m_host.libraryPaths() == library) {
        m_host.applyMoves(moves, std::exchange(remap, std::nullopt));
        return true;
    }
    if (remap)
        Detached::release(std::exchange(remap, std::nullopt));
    // Found for another library: the folders they were found in are looked
    // at again by the next check, which the library's change asked for.
    if (follow) {
        m_watch = std::make_shared<RelocationWatch>();
        m_requested = true;
    }
    return false;
}

void RelocationChecks::followMissingFile(const QString &file, Followed then)
{
    if (m_host.relocating() || m_stop->load()) {
        then({});
        return;
    }
    m_searches.append({file, std::move(then)});
    startSearch();
}

void RelocationChecks::startSearch()
{
    if (m_searches.isEmpty())
        return;
    if (m_host.relocating() || m_stop->load()) {
        for (const Search &search : std::exchange(m_searches, {}))
            search.then({});
        return;
    }
    // The records it looks at are read once both stores are, and the
    // playlists have followed what was found before.
    if (m_running || !m_host.storesLoaded() || !m_playlistMoves.isEmpty())
        return;
    m_running = true;
    // As a check: what it looks at is taken now, the look starts on a later
    // turn.
    const QStringList library = m_host.libraryPaths();
    QMetaObject::invokeMethod(
        this,
        [this, search = m_searches.takeFirst(), records = m_store.records(), library, known = knownPaths(library),
         always = m_host.alwaysLookedAt ? m_host.alwaysLookedAt() : QList<RelocationStore::Record>()] {
            runSearch(this, search, records, library, known, always);
        },
        Qt::QueuedConnection);
}

ORVANTIS_COROUTINE QCoro::Task<void> RelocationChecks::runSearch(QPointer<RelocationChecks> self, Search search,
                                                                 QList<RelocationStore::Record> records,
                                                                 QStringList library, QSet<QString> known,
                                                                 QList<RelocationStore::Record> always)
{
    struct Found
    {
        RelocationStore::Moves moves;
        std::optional<RelocationStore::PreparedRemap> remap;
        bool stopped = false;
    };
    const std::shared_ptr<std::atomic_bool> stop = self->m_stop;
    // Every record is walked and the folders asked of the disk (a share may
    // not answer): on a worker, which makes the records' rewrite too.
    const QFuture<Found> searching = Detached::run([file = search.file, records, always, library, known, stop] {
        Found found;
        found.moves = RelocationCheck::movedAround(file, records, always, library, known, stop.get());
        if (!found.moves.isEmpty() && !stop->load())
            found.remap = RelocationStore::prepareRemap(records, found.moves);
        found.stopped = stop->load();
        return found;
    });
    Found found = co_await searching;
    if (!self)
        co_return;
    if (!self->handOver(found.moves, found.remap, found.stopped, library))
        found.moves.clear();
    search.then(found.moves);
    if (self)
        self->ended();
}

void RelocationChecks::ended()
{
    m_running = false;
    startSearch();
    if (!m_running && m_requested) {
        m_requested = false;
        check();
    }
}

ORVANTIS_COROUTINE QCoro::Task<void> RelocationChecks::run(QPointer<RelocationChecks> self,
                                                           QList<RelocationStore::Record> records, QStringList library,
                                                           QSet<QString> known, QList<RelocationStore::Record> always)
{
    // Only the records below folders that changed since the last check are
    // looked at; none when nothing did.
    const std::shared_ptr<RelocationWatch> watch = self->m_watch;
    const std::shared_ptr<std::atomic_bool> stop = self->m_stop;
    // Named futures: a temporary inside a co_await expression is not safe
    // with every compiler.
    const QFuture<RelocationCheck::Look> looking = Detached::run([records, library, known, watch, stop, always] {
        RelocationCheck::Look look = RelocationCheck::look(records, library, known, *watch, stop.get(), always);
        // The records' rewrite for what it found is made here too.
        if (!look.moves.isEmpty() && !look.stopped)
            look.remap = RelocationStore::prepareRemap(records, look.moves);
        return look;
    });
    RelocationCheck::Look look = co_await looking;
    // Nobody is left to use the check's result.
    if (!self)
        co_return;
    if (look.stopped) {
        self->m_running = false;
        co_return;
    }
    self->handOver(look.moves, look.remap, look.stopped, library);
    // The playlists are still following moves: the paths they want are the
    // old ones, and records made now for files that went meanwhile would
    // hold nothing that finds them again. The check that their rewrite
    // starts reconciles, and looks again at what this one looked at.
    if (!self->m_playlistMoves.isEmpty()) {
        self->m_reconciled.reset();
        self->m_unsettledAll = self->m_unsettledAll || look.all;
        self->m_unsettled.unite(look.lookedAt);
        self->m_host.checked();
        self->ended();
        co_return;
    }

    // The wanted paths are made again only when the playlists, the library
    // or the marks changed; the records are reconciled with them only when
    // either changed.
    QList<Playlist> playlists = self->m_host.playlists();
    const QStringList currentLibrary = self->m_host.libraryPaths();
    const QSet<QString> marked = self->m_host.markedFolders();
    std::shared_ptr<const RelocationCheck::Wanted> wanted = self->m_wanted;
    if (wanted &&
        !(Lists::same(wanted->playlists, playlists) && wanted->library == currentLibrary && wanted->marked == marked))
        wanted.reset();
    QList<RelocationStore::Record> current = self->m_store.records();
    const bool reconcile = !wanted || !self->m_reconciled || !Lists::same(current, *self->m_reconciled);
    // What a check whose result was dropped looked at is looked at again.
    const QSet<QString> lookedAt = look.lookedAt;
    const QSet<QString> unsettled = std::exchange(self->m_unsettled, {});
    const bool lookAll = std::exchange(self->m_unsettledAll, false) || look.all;
    self->m_work.lastLookedAt = lookAll ? current.size() : lookedAt.size() + unsettled.size();
    if (!reconcile && !lookAll && lookedAt.isEmpty() && unsettled.isEmpty()) {
        self->finish(std::nullopt, current, {}, false);
        co_return;
    }
    if (!wanted)
        ++self->m_work.wantedBuilt;
    if (reconcile)
        ++self->m_work.reconciled;

    RelocationCheck::Request request{current,   playlists, currentLibrary, marked,   wanted,
                                     reconcile, lookAll,   look.lookedAt,  unsettled};
    const QFuture<RelocationCheck::Preparation> preparing =
        Detached::run([request = std::move(request), stop] { return RelocationCheck::prepare(request, stop.get()); });
    const RelocationCheck::Preparation prepared = co_await preparing;
    if (!self)
        co_return;
    if (prepared.stopped) {
        self->m_running = false;
        co_return;
    }
    // The paths wanted before a playlist change are many in a large store:
    // they are let go on a worker, not on the interface thread.
    if (std::shared_ptr<const RelocationCheck::Wanted> replaced = std::exchange(self->m_wanted, prepared.wanted);
        replaced && replaced != self->m_wanted)
        Detached::release(std::move(replaced));
    self->m_missingFolders = prepared.missingFolders;
    self->finish(prepared.records, current,
                 lookAll              ? QSet<QString>()
                 : lookedAt.isEmpty() ? unsettled
                                      : lookedAt | unsettled,
                 lookAll);
    // What the check started from may now be the last of its kind: the
    // records and lists it replaced go on a worker, and so do the pages
    // that held them.
    Detached::release(std::move(records));
    Detached::release(std::move(current));
    Detached::release(std::move(playlists));
    if (prepared.records)
        Memory::releaseFreedMemory();
}

void RelocationChecks::finish(const std::optional<QList<RelocationStore::Record>> &prepared,
                              const QList<RelocationStore::Record> &from, const QSet<QString> &lookedAt,
                              bool lookedAtAll)
{
    // What the check made still holds when the records are those it started
    // from: a request made meanwhile (the timer, a playlist change) is taken
    // in by the next check. Records changed under it (a move followed) or a
    // relocation running drop it, and the next check looks again at what
    // this one looked at.
    if (!m_host.relocating() && Lists::same(m_store.records(), from)) {
        if (prepared)
            m_store.install(*prepared);
        m_reconciled = prepared ? m_store.records() : from;
    } else {
        m_reconciled.reset();
        if (lookedAtAll)
            m_unsettledAll = true;
        else if (m_unsettled.isEmpty())
            m_unsettled = lookedAt;
        else
            m_unsettled.unite(lookedAt);
    }

    m_host.checked();
    ended();
}

void RelocationChecks::relocatePlaylists(const RelocationStore::Moves &moves)
{
    // Until the file's playlists arrive the manager holds little, and keeps
    // the moves for them.
    if (!m_host.playlistsLoaded() && m_playlistMoves.isEmpty()) {
        m_host.relocatePlaylistPaths(moves);
        return;
    }
    m_playlistMoves.append(moves);
    if (m_playlistMoves.size() == 1)
        runPlaylistRelocation(this);
}

ORVANTIS_COROUTINE QCoro::Task<void> RelocationChecks::runPlaylistRelocation(QPointer<RelocationChecks> self)
{
    while (self && !self->m_playlistMoves.isEmpty()) {
        const QList<Playlist> from = self->m_host.playlists();
        const QList<RelocationStore::Moves> moves = self->m_playlistMoves;
        const QFuture<RelocatedPlaylists> relocating =
            Detached::run([from, moves, relocated = self->m_host.relocatedPlaylists] {
                RelocatedPlaylists made{from, moves.size(), from, false, QThread::currentThreadId()};
                for (const RelocationStore::Moves &each : moves)
                    made.playlists = relocated(std::move(made.playlists), each, &made.changed);
                return made;
            });
        self->m_playlistRelocating = relocating;
        const quint64 round = ++self->m_playlistRelocationRound;
        RelocatedPlaylists made = co_await relocating;
        // Quitting took this rewrite over.
        if (!self || self->m_playlistRelocationRound != round) {
            Detached::release(std::move(made.playlists));
            co_return;
        }
        self->m_playlistRelocating = {};
        self->installRelocatedPlaylists(std::move(made));
    }
    // The checks held back meanwhile.
    if (self)
        self->check();
}

bool RelocationChecks::installRelocatedPlaylists(RelocatedPlaylists made)
{
    // Taken at quit already, or the playlists changed: made again from what
    // they hold now.
    if (m_playlistMoves.size() < made.moves || !Lists::same(m_host.playlists(), made.from)) {
        Detached::release(std::move(made.playlists));
        return false;
    }
    m_playlistMoves.remove(0, made.moves);
    ++m_playlistWork.made;
    m_playlistWork.lastThread = made.madeOn;
    if (made.changed) {
        m_host.installPlaylists(std::move(made.playlists));
        // What the playlists held is let go on a worker.
        Detached::release(std::move(made.from));
    }
    return true;
}

void RelocationChecks::finishPlaylistRelocation()
{
    // Quitting: the rewrite under way is waited for, not made again here
    // beside it (it reads memory only, so the wait is as long as the rewrite
    // itself). Only what it lacks, moves found since or playlists changed
    // since, is made here, so the saves write them.
    if (QFuture<RelocatedPlaylists> running = std::exchange(m_playlistRelocating, {}); running.isValid()) {
        ++m_playlistRelocationRound;
        running.waitForFinished();
        if (running.resultCount() > 0)
            installRelocatedPlaylists(running.result());
    }
    for (const RelocationStore::Moves &moves : std::exchange(m_playlistMoves, {}))
        m_host.relocatePlaylistPaths(moves);
}
