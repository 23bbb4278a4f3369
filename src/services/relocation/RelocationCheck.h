#pragma once
// The relocation check's work away from the interface thread, in its two
// stages: the look at the records below folders that changed (the moves
// their bookmarks reveal), then the records reconciled with what the
// playlists, the library and the marks want remembered and their evidence
// brought up to date. Pure functions of their arguments and the file system,
// for workers; the check's state, and applying what it finds, stay with the
// caller on the interface thread.

#include "models/Playlist.h"
#include "services/relocation/RelocationStore.h"

#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

#include <atomic>
#include <memory>
#include <optional>

class RelocationWatch;

namespace RelocationCheck {

// What the check wants remembered, made from the playlists, library folders
// and marks it was made for, and kept until one of them changes.
struct Wanted
{
    QList<Playlist> playlists; // shared with the manager's list, compared by identity
    QStringList library;
    QSet<QString> marked;
    QSet<QString> files;
    QSet<QString> folders;
    QSet<QString> playlistFolders; // the folders holding the playlists' files
};

// With stop set, it ends early; its result is then for dropping.
Wanted wanted(const QList<Playlist> &playlists, const QStringList &library, const QSet<QString> &marked,
              const std::atomic_bool *stop = nullptr);
// The marks, the library folders and every folder between a library folder
// and a folder holding playlist files.
QSet<QString> folderPaths(const QSet<QString> &fileFolders, const QStringList &library, const QSet<QString> &marked);
// The topmost of the folders that are missing inside one of the library
// folders that exist (not the library folder itself). Which library folders
// exist is the caller's to find: their disks may not answer.
QStringList missingFoldersInside(const QSet<QString> &candidates, const QStringList &existingLibrary);
// The library folders that are there.
QStringList existingAmong(const QStringList &library);
// path lies inside one of the folders.
bool insideAny(const QString &path, const QStringList &folders);

// The first stage: the records below folders the watch saw change (all of
// them on the first look), and the moves their bookmarks reveal that
// concern the library (a path the library knew, or a place inside it).
struct Look
{
    RelocationStore::Moves moves;
    QSet<QString> lookedAt; // the records' paths
    bool all = false;       // every record: the first look (no set of them all)
    bool stopped = false;
    std::optional<RelocationStore::PreparedRemap> remap; // the records with the moves applied
};
// always: records looked at in every check, whatever changed (the playing
// track's folder, which may have no record of its own).
Look look(const QList<RelocationStore::Record> &records, const QStringList &library, const QSet<QString> &known,
          RelocationWatch &watch, const std::atomic_bool *stop, const QList<RelocationStore::Record> &always = {});

// The second stage's inputs: the records now, what they are reconciled
// with, and which of them to look at again.
struct Request
{
    QList<RelocationStore::Record> records;
    QList<Playlist> playlists;
    QStringList library;
    QSet<QString> marked;
    std::shared_ptr<const Wanted> wanted; // absent: made from the three above
    bool reconcile = false;
    bool lookAll = false;
    QSet<QString> lookedAt;
    QSet<QString> unsettled;
};
struct Preparation
{
    std::shared_ptr<const Wanted> wanted;
    std::optional<QList<RelocationStore::Record>> records; // absent: unchanged
    QStringList missingFolders;
    bool stopped = false;
};
Preparation prepare(const Request &request, const std::atomic_bool *stop);

// The moves that the bookmarks of folders gone from under a missing file
// reveal, each taken up to the outermost folder whose name changed (a
// folder found at the same name below a renamed one moved with it); only
// those that concern the library.
RelocationStore::Moves movedFolders(const QList<RelocationStore::Record> &candidates, const QStringList &library,
                                    const QSet<QString> &known);
// movedFolders() of the folder records and the folders always looked at
// that hold the missing file and are gone themselves. With stop set, it
// ends early; its result is then for dropping.
RelocationStore::Moves movedAround(const QString &missingFile, const QList<RelocationStore::Record> &records,
                                   const QList<RelocationStore::Record> &always, const QStringList &library,
                                   const QSet<QString> &known, const std::atomic_bool *stop);

} // namespace RelocationCheck
