/*
 * Holds the playlists in memory, announces their changes and stores them in a JSON file that
 * another process may write too. A change is made on a copy of the list, installed by assign(),
 * which also refreshes the member tables used to find duplicates, and followed by save(). m_onDisk
 * is the list last known to be in the file, the base for merging when the file has changed.
 * Results of background work come back through receive(), indexed() and the closing step of a
 * save.
 */
#include "services/playlists/PlaylistManager.h"

#include "platform/files/StoreMerge.h"
#include "platform/foundation/Detached.h"
#include "platform/foundation/FileSystem.h"
#include "platform/foundation/Logging.h"
#include "platform/foundation/PathTexts.h"
#include "platform/foundation/Paths.h"
#include "platform/foundation/Text.h"

#include <QStandardPaths>
#include <QtConcurrent>

const QString PlaylistManager::favoritesName = QStringLiteral("Favorites");

namespace {

QList<QUrl> urlsOf(const QList<Track> &tracks)
{
    QList<QUrl> urls;
    urls.reserve(tracks.size());
    for (const Track &t : tracks)
        urls.append(t.url());
    return urls;
}

} // namespace

QUrl PlaylistManager::defaultStorageURL()
{
    return QUrl::fromLocalFile(QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) +
                               QStringLiteral("/Orvantis/playlists.json"));
}

PlaylistManager::PlaylistManager(const QUrl &storageURL, QObject *parent, Loading loading)
    : QObject(parent),
      m_file(Paths::path(storageURL.isEmpty() ? defaultStorageURL() : storageURL), sizeLimit),
      m_saves(
          m_file, [this] { return prepareSave(); },
          [this](const std::optional<QString> &reason) { Q_EMIT saveFailing(reason); })
{
    m_indexing = new QFutureWatcher<Members>(this);
    // Set up before the load starts, because receive() leads to indexLater(), which uses this
    // watcher.
    connect(m_indexing, &QFutureWatcherBase::finished, this, [this] { indexed(m_indexing->result()); });
    FileSystem::makePath(Paths::deletingLastPathComponent(m_file.path()));
    // The members are made with the decoding, on the same thread.
    const auto read = [](const QByteArray &json) -> std::optional<Stored> {
        std::optional<QList<Playlist>> playlists = decode(json);
        if (!playlists)
            return std::nullopt;
        Members members = membersOf(*playlists);
        return Stored{std::move(*playlists), std::move(members)};
    };
    m_saves.load(loading == Loading::InBackground, read,
                 [this](const Stored &stored, const std::optional<QString> &problem) { receive(stored, problem); });
}

void PlaylistManager::receive(Stored stored, std::optional<QString> problem)
{
    // Copied before the list is moved from below: later saves need the file's own content as their
    // base, without the changes joined here.
    m_onDisk = stored.playlists;
    m_loadProblem = std::move(problem);
    // Put in place before assign(), so that indexLater() finds tables for the playlists just read
    // and leaves only altered ones to the worker.
    m_members.insert(stored.members);
    // Shared with the file's copy until something changes it: a large list
    // is neither copied nor compared here.
    const QList<Playlist> meanwhile = std::exchange(m_playlists, {});
    const bool changed = !meanwhile.isEmpty() || !m_movesWhileLoading.isEmpty();
    QList<Playlist> list = std::move(stored.playlists);
    // Moves that came before the file did are applied to its playlists in the order they came.
    // Playlists made meanwhile were already changed by relocatePaths().
    for (const RelocationStore::Moves &moves : std::exchange(m_movesWhileLoading, {}))
        list = relocated(std::move(list), moves);
    // The first one is the favourites.
    qsizetype favorites = 0;
    while (favorites < list.size() && list.at(favorites).name != favoritesName)
        ++favorites;
    for (const Playlist &p : meanwhile) {
        // Only a favourites playlist is looked for by name: one made before
        // the file's arrived would hide the user's own.
        if (p.name == favoritesName && favorites < list.size()) {
            // The file's entries stay first and only new ones follow: [a, b] in the file and [b,
            // c] made meanwhile give [a, b, c], under the id from the file.
            append(p.trackURLs, list[favorites]);
        } else {
            list.append(p);
        }
    }
    assign(std::move(list));
    if (changed)
        save();
    Q_EMIT loaded();
}

PlaylistManager::~PlaylistManager()
{
    // What is still read or owed is handled while the manager is whole.
    m_saves.finish();
}

void PlaylistManager::assign(QList<Playlist> playlists)
{
    m_playlists = std::move(playlists);
    Q_EMIT playlistsChanged(m_playlists);
    indexLater();
}

PlaylistManager::Members PlaylistManager::membersOf(const QList<Playlist> &playlists)
{
    // Reads nothing but its argument, so it can run on a worker. When an id occurs twice the first
    // playlist counts, as in indexOf().
    Members members;
    for (const Playlist &p : playlists) {
        if (!members.contains(p.id()))
            members.insert(p.id(), PlaylistMembers(p.trackURLs));
    }
    return members;
}

PlaylistMembers &PlaylistManager::members(const Playlist &playlist)
{
    auto it = m_members.find(playlist.id());
    if (it == m_members.end() || !it->describes(playlist.trackURLs)) {
        // Changed a moment ago, before the worker was done.
        if (!playlist.trackURLs.isEmpty())
            qCInfo(lcPlaylists) << "A playlist's entries are read on the interface thread to change it:"
                                << playlist.trackURLs.size();
        it = m_members.insert(playlist.id(), PlaylistMembers(playlist.trackURLs));
    }
    // The reference points into m_members, which assign() rebuilds through indexLater(). Callers
    // take what they need from it before they call assign().
    return *it;
}

void PlaylistManager::indexLater()
{
    QSet<QUuid> ids;
    Members known;
    QList<Playlist> unknown;
    // Sorts the playlists into those whose table still fits and those that need a new one. A worn
    // table goes both ways: it is kept for use and a fresh one is ordered.
    for (const Playlist &p : m_playlists) {
        if (ids.contains(p.id()))
            continue;
        ids.insert(p.id());
        const auto it = m_members.constFind(p.id());
        const bool describes = it != m_members.cend() && it->describes(p.trackURLs);
        if (describes)
            known.insert(p.id(), *it);
        // Worn members serve until the worker's arrive.
        if (!describes || it->isWorn())
            unknown.append(p);
    }
    // Members that describe no playlist would only hold on to old entries.
    m_members = std::move(known);
    if (unknown.isEmpty())
        return;
    if (m_indexing->isRunning()) {
        // One worker runs at a time. However many changes come during its run, the flag leads to a
        // single further pass, over the playlists as they are by then.
        m_indexAgain = true;
        return;
    }
    m_indexing->setFuture(QtConcurrent::run([unknown] { return membersOf(unknown); }));
}

void PlaylistManager::indexed(const Members &made)
{
    for (auto it = made.cbegin(); it != made.cend(); ++it) {
        const qsizetype i = indexOf(it.key());
        // Made meanwhile by an addition, or for entries changed since: kept out.
        const auto known = m_members.constFind(it.key());
        // A result is taken only if its playlist still exists, no unworn table has taken its
        // place, and the entries are still the ones it was made from.
        if (i >= 0 && (known == m_members.cend() || known->isWorn()) && it->describes(m_playlists[i].trackURLs))
            m_members.insert(it.key(), *it);
    }
    if (std::exchange(m_indexAgain, false))
        indexLater();
}

// Adds the entries not yet there and returns how many: [b, c, c] added to [a, b] appends one c and
// returns 1. The stored table changes at once, before the caller installs the playlist.
qsizetype PlaylistManager::append(const QList<QUrl> &urls, Playlist &to)
{
    PlaylistMembers &m = members(to);
    qsizetype added = 0;
    for (const QUrl &url : urls) {
        const QString text = url.toString();
        if (!m.contains(text)) {
            m.append(url, text);
            ++added;
        }
    }
    to.trackURLs = m.urls();
    return added;
}

void PlaylistManager::save()
{
    m_saves.request();
}

StoreSaves::Save PlaylistManager::prepareSave()
{
    // The lists are captured as they are now, so changes made while the file is written do not
    // disturb it. The manager's own lists are touched only in outcome.then.
    return [this, ours = m_playlists, base = m_onDisk](StoreFile &file) {
        // Held until this function returns, so that checking, reading, merging and writing form
        // one step for every process that takes the same lock.
        const StoreFile::Lock held = file.lock();
        QList<Playlist> result = ours;
        std::optional<QList<Playlist>> theirs;
        // A file that is now missing or undecodable is written over (an
        // undecodable one kept aside first).
        if (file.changedOnDisk()) {
            theirs = file.load(decode);
            if (theirs)
                result = merged(base, ours, *theirs);
        }
        StoreSaves::Outcome outcome;
        outcome.saved = file.write(encode(result), &outcome.reason);
        // The base must follow what the file now holds: the written list after a success, the
        // other process's list if that was read but the write failed, and otherwise the old base.
        outcome.then = [this, ours, result, theirs, saved = outcome.saved, link = file.takeReplacedLink()] {
            if (link)
                Q_EMIT linkReplaced(*link);
            // The list replaced may be the last of its kind: let go on a worker.
            if (saved)
                Detached::release(std::exchange(m_onDisk, result));
            else if (theirs)
                m_onDisk = *theirs;
            // What another process wrote joins what this manager holds now.
            if (theirs) {
                // Here the list captured for the save is the base, so changes made to m_playlists
                // since then survive beside the other process's. They asked for their own save, so
                // none is requested here.
                QList<Playlist> now = merged(ours, m_playlists, result);
                if (now != m_playlists)
                    assign(std::move(now));
            }
        };
        return outcome;
    };
}

QList<Playlist> PlaylistManager::merged(const QList<Playlist> &base, const QList<Playlist> &ours,
                                        const QList<Playlist> &theirs)
{
    return Stores::merged(
        base, ours, theirs, [](const Playlist &p) { return p.id(); },
        [](const Playlist &a, const Playlist &b) { return a == b; });
}

void PlaylistManager::finishSaves()
{
    m_saves.finish();
}

qsizetype PlaylistManager::indexOf(const QUuid &id) const
{
    for (qsizetype i = 0; i < m_playlists.size(); ++i) {
        if (m_playlists[i].id() == id)
            return i;
    }
    return -1;
}

void PlaylistManager::createPlaylist(const QString &name, const QList<Track> &tracks)
{
    const QList<QUrl> urls = urlsOf(tracks);
    const QUuid id = QUuid::createUuid();
    // With the table stored under the new id beforehand, assign() need not send these entries to
    // the worker.
    m_members.insert(id, PlaylistMembers(urls));
    QList<Playlist> list = m_playlists;
    list.append(Playlist(id, name, urls));
    assign(std::move(list));
    save();
}

// The mutators take what they need from their arguments first: a caller may
// pass an element of playlists(), which the change replaces.
void PlaylistManager::deletePlaylist(const Playlist &playlist)
{
    const QUuid id = playlist.id();
    QList<Playlist> list = m_playlists;
    // The playlist's member table goes too, when assign() rebuilds the tables from the playlists
    // left.
    list.removeIf([&](const Playlist &p) { return p.id() == id; });
    assign(std::move(list));
    save();
}

void PlaylistManager::rename(const Playlist &playlist, const QString &to)
{
    const QUuid id = playlist.id();
    const QString name = Text::trimmed(to);
    const qsizetype i = indexOf(id);
    // A name of white space only is empty once trimmed and leaves the old name in place.
    if (i < 0 || name.isEmpty())
        return;
    QList<Playlist> list = m_playlists;
    list[i].name = name;
    assign(std::move(list));
    save();
}

void PlaylistManager::addTrack(const Track &track, const Playlist &to)
{
    const qsizetype i = indexOf(to.id());
    if (i < 0)
        return;
    Playlist target = m_playlists[i];
    // Tried on a copy first: a track already in the playlist adds 0, and neither a signal nor a
    // save follows.
    if (append({track.url()}, target) == 0)
        return;
    QList<Playlist> list = m_playlists;
    list[i] = target;
    assign(std::move(list));
    save();
}

void PlaylistManager::addTracks(const QList<Track> &tracks, const Playlist &to)
{
    const qsizetype i = indexOf(to.id());
    if (i < 0)
        return;
    QList<Playlist> list = m_playlists;
    // The tracks go in together, so listeners are told and a save is requested once for the whole
    // batch.
    append(urlsOf(tracks), list[i]);
    assign(std::move(list));
    save();
}

void PlaylistManager::removeTrack(const Track &track, const Playlist &from)
{
    const QUuid id = from.id();
    const qsizetype i = indexOf(id);
    if (i < 0)
        return;
    QList<Playlist> list = m_playlists;
    PlaylistMembers &m = members(list[i]);
    // Entries are matched by the same URL text that append() compares.
    m.remove(track.url().toString());
    list[i].trackURLs = m.urls();
    assign(std::move(list));
    save();
}

Playlist PlaylistManager::favoritesPlaylist()
{
    for (const Playlist &p : m_playlists) {
        if (p.name == favoritesName)
            return p;
    }
    // Reached when no playlist has the name, so asking for the favourites can itself change the
    // list and request a save. If the file is still loading, receive() joins this playlist to the
    // file's favourites.
    Playlist favorites(QUuid::createUuid(), favoritesName, {});
    QList<Playlist> list = m_playlists;
    list.append(favorites);
    assign(std::move(list));
    save();
    return favorites;
}

QSet<QString> PlaylistManager::favoriteTrackPaths() const
{
    // Looks only at the first playlist with the name and, unlike favoritesPlaylist(), makes none
    // when it is missing. The paths are standardized, so a lookup needs a path in that form.
    for (const Playlist &p : m_playlists) {
        if (p.name != favoritesName)
            continue;
        QSet<QString> paths;
        for (const QUrl &url : p.trackURLs)
            paths.insert(Paths::standardize(Paths::path(url)));
        return paths;
    }
    return {};
}

void PlaylistManager::relocatePaths(const RelocationStore::Moves &moves)
{
    // The file's playlists are not here yet: the moves are remembered for receive() and applied
    // below to what is already in memory.
    if (!isLoaded())
        m_movesWhileLoading.append(moves);
    bool changed = false;
    QList<Playlist> list = relocated(m_playlists, moves, &changed);
    if (changed)
        installRelocated(std::move(list));
}

void PlaylistManager::installRelocated(QList<Playlist> playlists)
{
    assign(std::move(playlists));
    save();
}

QList<Playlist> PlaylistManager::relocated(QList<Playlist> list, const RelocationStore::Moves &moves, bool *changed)
{
    for (Playlist &p : list) {
        QSet<QString> seen;
        seen.reserve(p.trackURLs.size());
        QList<QUrl> urls;
        urls.reserve(p.trackURLs.size());
        bool rewritten = false;
        // Iterating as const keeps the list from detaching, so an untouched playlist goes on
        // sharing its entries.
        for (const QUrl &url : std::as_const(p.trackURLs)) {
            const QString from = Paths::standardize(Paths::path(url));
            const QString path = RelocationStore::remapped(from, moves);
            const qsizetype before = seen.size();
            // By exact spelling, as additions check: a composed and a
            // decomposed name are two files here.
            seen.insert(path);
            // A set that did not grow already held the path. If a move turns /a/x into /b/x, a
            // playlist of /a/x and /b/x keeps only the first, now /b/x.
            if (seen.size() == before) {
                rewritten = true;
                continue;
            }
            if (path == from) {
                // An entry that did not move keeps its URL as it was, even where standardizing
                // would spell it differently.
                urls.append(url);
            } else {
                urls.append(QUrl::fromLocalFile(PathTexts::shared(path)));
                rewritten = true;
            }
        }
        // Untouched, the playlist keeps its own list.
        if (rewritten) {
            p.trackURLs = std::move(urls);
            // Only ever set to true, so the caller must start it at false; receive() passes no
            // flag.
            if (changed)
                *changed = true;
        }
    }
    return list;
}
