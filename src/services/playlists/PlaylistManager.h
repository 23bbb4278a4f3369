#pragma once
// The user's playlists, kept in "Orvantis/playlists.json".
//
// Lives on the main thread. Every change replaces the whole list, emits
// playlistsChanged (also when the new list equals the old one) and then
// saves: the file is rewritten atomically off the main thread, one save at a
// time (StoreSaves), so observers always hear of a change before it is
// written. A save that fails keeps the change in memory, is told once
// (saveFailing) and is tried again until it works.
//
// Other processes may keep the same file (the self-test does). When another
// process wrote it since this manager last read or wrote it, the save merges
// playlist by playlist (what this manager changed wins, the rest is taken as
// the other wrote it) and the merged list is assigned, so neither process's
// playlists are lost.
//
// A Playlist argument is only a key: the stored playlist with the same id is
// the one changed.
//
// The window's manager reads its file on a worker (Loading::InBackground):
// a large file takes seconds to decode. Until loaded() it holds only what
// was changed meanwhile, at once as always; nothing is saved before the
// file's playlists arrive, and these then join the changes: the playlists
// made meanwhile follow the file's, a favourites playlist made meanwhile is
// folded into the file's own, and path moves are applied to the file's too.
//
// Additions and removals ask each playlist's members (PlaylistMembers), never
// its entries one by one. The members of the file's playlists are made while the file is
// read, and those of a playlist changed otherwise (moves, another process's
// changes) on a worker right after the change.

#include "models/Playlist.h"
#include "models/Track.h"
#include "platform/files/StoreFile.h"
#include "platform/files/StoreSaves.h"
#include "services/playlists/PlaylistMembers.h"
#include "services/relocation/RelocationStore.h"

#include <QFuture>
#include <QFutureWatcher>
#include <QHash>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>
#include <QUrl>

#include <optional>

class PlaylistManager : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QList<Playlist> playlists READ playlists NOTIFY playlistsChanged)

public:
    // The name that makes a playlist the favourites, compared exactly.
    static const QString favoritesName;

    // "Orvantis/playlists.json" in the user's data folder.
    static QUrl defaultStorageURL();

    enum class Loading {
        Now,
        InBackground
    };

    // Creates the file's folder and loads the file, now or on a worker; an
    // empty URL means the default file. A missing or undecodable file gives
    // no playlists (an undecodable one is kept aside before the first save
    // replaces it).
    explicit PlaylistManager(const QUrl &storageURL = QUrl(), QObject *parent = nullptr,
                             Loading loading = Loading::Now);
    // Makes the save still owed, waiting for it.
    ~PlaylistManager() override;

    const QList<Playlist> &playlists() const { return m_playlists; }

    // False until the file's playlists have arrived (then loaded() is
    // emitted, after playlistsChanged).
    bool isLoaded() const { return !m_saves.isLoading(); }
    // Takes the file's playlists now, waiting for the worker still reading them.
    void waitUntilLoaded() { m_saves.waitForLoad(); }

    // Why the file could not be loaded although it is there; absent when it
    // loaded, was missing or is still being read.
    const std::optional<QString> &loadProblem() const { return m_loadProblem; }

    // Past this the file is refused unread: a hundred thousand tracks in
    // playlists take a tenth of it.
    static constexpr qint64 sizeLimit = qint64(64) << 20;

    // Appends a new playlist with the tracks' URLs (duplicates kept).
    void createPlaylist(const QString &name, const QList<Track> &tracks);
    // Removes every playlist with that id; saves also when none was there.
    void deletePlaylist(const Playlist &playlist);
    // Renames to the text trimmed of white space; an empty result or an
    // unknown id changes nothing.
    void rename(const Playlist &playlist, const QString &to);
    // Appends the track's URL unless the playlist holds it already (then
    // nothing happens at all).
    void addTrack(const Track &track, const Playlist &to);
    // Appends each URL the playlist does not hold yet; assigns and saves
    // even when nothing was appended.
    void addTracks(const QList<Track> &tracks, const Playlist &to);
    // Removes every occurrence of the track's URL; assigns and saves even
    // when there was none.
    void removeTrack(const Track &track, const Playlist &from);

    // The first playlist named "Favorites", created (and saved) when missing.
    Playlist favoritesPlaylist();
    // Standardised paths of the favourites; empty when there is no
    // favourites playlist (none is created).
    QSet<QString> favoriteTrackPaths() const;

    // Rewrites every playlist's URLs through the moves, dropping repeats of
    // a path; assigns and saves only when something changed.
    void relocatePaths(const RelocationStore::Moves &moves);
    // The same rewrite as a pure function, for a worker: a URL the moves
    // leave alone is kept as it is (shared), and changed is set when a URL
    // was rewritten or a repeat dropped.
    static QList<Playlist> relocated(QList<Playlist> list, const RelocationStore::Moves &moves,
                                     bool *changed = nullptr);
    // Assigns and saves what relocated() made of playlists() on a worker.
    void installRelocated(QList<Playlist> playlists);

    // The tracks of the playlist's files that exist, in playlist order, with
    // their tags read one file after the other by the tag service. Touches
    // no state of the manager; runs off the calling thread. Cancelling the
    // future stops it between files.
    QFuture<QList<Track>> resolveTracks(const Playlist &playlist) const;

    // Writes "#EXTM3U" and one plain path per line, atomically. Throws
    // FileError when the file cannot be written.
    void exportToM3U(const Playlist &playlist, const QUrl &destinationURL) const;
    // Appends a playlist named after the file, holding its paths (relative
    // ones taken from the M3U file's own folder), and saves. Throws
    // FileError when the file cannot be read or is not UTF-8.
    Playlist importM3U(const QUrl &url);

    // Waits until every change made so far was saved, or failed to be.
    void finishSaves();

    // By playlist id: base as this side last read or wrote the file, ours as
    // it holds them now, theirs as the file holds them now.
    static QList<Playlist> merged(const QList<Playlist> &base, const QList<Playlist> &ours,
                                  const QList<Playlist> &theirs);

    // The file's JSON: one array of {"id", "name", "trackURLs"}.
    static QByteArray encode(const QList<Playlist> &playlists);
    // All or nothing: absent when any playlist lacks a member.
    static std::optional<QList<Playlist>> decode(const QByteArray &json);

Q_SIGNALS:
    void playlistsChanged(const QList<Playlist> &playlists);
    void loaded();
    // With a reason when saving starts to fail; without one when it works again.
    void saveFailing(const std::optional<QString> &reason);
    // The file was a link to target; a save made it a file of its own.
    void linkReplaced(const QString &target);

private:
    using Members = QHash<QUuid, PlaylistMembers>; // of the first playlist with each id
    struct Stored
    {
        QList<Playlist> playlists;
        Members members;
    };
    static Members membersOf(const QList<Playlist> &playlists);
    // The members of that playlist's entries, made now when no worker has.
    PlaylistMembers &members(const Playlist &playlist);
    // Drops the members of playlists that changed, and has a worker make them.
    void indexLater();
    void indexed(const Members &made);
    // Appends each URL the playlist does not hold yet, in order; how many.
    qsizetype append(const QList<QUrl> &urls, Playlist &to);

    void assign(QList<Playlist> playlists);
    void save();
    StoreSaves::Save prepareSave();
    void receive(Stored stored, std::optional<QString> problem);
    qsizetype indexOf(const QUuid &id) const;

    StoreFile m_file;
    QList<Playlist> m_playlists;
    QList<Playlist> m_onDisk; // as this manager last read or wrote the file
    std::optional<QString> m_loadProblem;
    QList<RelocationStore::Moves> m_movesWhileLoading;
    Members m_members;
    QFutureWatcher<Members> *m_indexing = nullptr;
    bool m_indexAgain = false;
    StoreSaves m_saves; // last: finished before the rest goes
};
