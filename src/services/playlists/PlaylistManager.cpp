#include "services/playlists/PlaylistManager.h"

#include "platform/files/StoreMerge.h"
#include "platform/foundation/FileSystem.h"
#include "platform/foundation/Paths.h"
#include "platform/foundation/Text.h"

#include <QStandardPaths>

const QString PlaylistManager::favoritesName = QStringLiteral("Favorites");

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
    FileSystem::makePath(Paths::deletingLastPathComponent(m_file.path()));
    m_saves.load(
        loading == Loading::InBackground, decode,
        [this](const QList<Playlist> &stored, const std::optional<QString> &problem) { receive(stored, problem); });
}

void PlaylistManager::receive(QList<Playlist> stored, std::optional<QString> problem)
{
    m_onDisk = stored;
    m_loadProblem = std::move(problem);
    // Shared with the file's copy until something changes it: a large list
    // is neither copied nor compared here.
    const QList<Playlist> meanwhile = std::exchange(m_playlists, {});
    const bool changed = !meanwhile.isEmpty() || !m_movesWhileLoading.isEmpty();
    QList<Playlist> list = std::move(stored);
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
            for (const QUrl &url : p.trackURLs) {
                if (!list.at(favorites).contains(url))
                    list[favorites].trackURLs.append(url);
            }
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
}

void PlaylistManager::save()
{
    m_saves.request();
}

StoreSaves::Save PlaylistManager::prepareSave()
{
    return [this, ours = m_playlists, base = m_onDisk](StoreFile &file) {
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
        outcome.then = [this, ours, result, theirs, saved = outcome.saved, link = file.takeReplacedLink()] {
            if (link)
                Q_EMIT linkReplaced(*link);
            if (saved)
                m_onDisk = result;
            else if (theirs)
                m_onDisk = *theirs;
            // What another process wrote joins what this manager holds now.
            if (theirs) {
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
    QList<QUrl> urls;
    urls.reserve(tracks.size());
    for (const Track &t : tracks)
        urls.append(t.url());
    QList<Playlist> list = m_playlists;
    list.append(Playlist(QUuid::createUuid(), name, urls));
    assign(std::move(list));
    save();
}

// The mutators take what they need from their arguments first: a caller may
// pass an element of playlists(), which the change replaces.
void PlaylistManager::deletePlaylist(const Playlist &playlist)
{
    const QUuid id = playlist.id();
    QList<Playlist> list = m_playlists;
    list.removeIf([&](const Playlist &p) { return p.id() == id; });
    assign(std::move(list));
    save();
}

void PlaylistManager::rename(const Playlist &playlist, const QString &to)
{
    const QUuid id = playlist.id();
    const QString name = Text::trimmed(to);
    const qsizetype i = indexOf(id);
    if (i < 0 || name.isEmpty())
        return;
    QList<Playlist> list = m_playlists;
    list[i].name = name;
    assign(std::move(list));
    save();
}

void PlaylistManager::addTrack(const Track &track, const Playlist &to)
{
    const QUuid id = to.id();
    const qsizetype i = indexOf(id);
    if (i < 0 || m_playlists[i].contains(track.url()))
        return;
    QList<Playlist> list = m_playlists;
    list[i].trackURLs.append(track.url());
    assign(std::move(list));
    save();
}

void PlaylistManager::addTracks(const QList<Track> &tracks, const Playlist &to)
{
    const QUuid id = to.id();
    const qsizetype i = indexOf(id);
    if (i < 0)
        return;
    QList<Playlist> list = m_playlists;
    Playlist &target = list[i];
    for (const Track &t : tracks) {
        if (!target.contains(t.url()))
            target.trackURLs.append(t.url());
    }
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
    const QString text = track.url().toString();
    list[i].trackURLs.removeIf([&](const QUrl &u) { return u.toString() == text; });
    assign(std::move(list));
    save();
}

Playlist PlaylistManager::favoritesPlaylist()
{
    for (const Playlist &p : m_playlists) {
        if (p.name == favoritesName)
            return p;
    }
    Playlist favorites(QUuid::createUuid(), favoritesName, {});
    QList<Playlist> list = m_playlists;
    list.append(favorites);
    assign(std::move(list));
    save();
    return favorites;
}

QSet<QString> PlaylistManager::favoriteTrackPaths() const
{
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
    if (!isLoaded())
        m_movesWhileLoading.append(moves);
    QList<Playlist> list = relocated(m_playlists, moves);
    if (list == m_playlists)
        return;
    assign(std::move(list));
    save();
}

QList<Playlist> PlaylistManager::relocated(QList<Playlist> list, const RelocationStore::Moves &moves)
{
    for (Playlist &p : list) {
        QSet<QString> seen;
        QList<QUrl> urls;
        for (const QUrl &url : p.trackURLs) {
            const QString path = RelocationStore::remapped(Paths::standardize(Paths::path(url)), moves);
            const QString key = Text::canonical(path);
            if (seen.contains(key))
                continue;
            seen.insert(key);
            urls.append(QUrl::fromLocalFile(path));
        }
        p.trackURLs = urls;
    }
    return list;
}
