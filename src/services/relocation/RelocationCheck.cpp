/*
 * Works out which paths the playlists and library depend on, which folders among them are gone,
 * and which moves of files or folders are worth following. A check gathers the wanted paths,
 * brings the records in line with them and lists the missing folders; a look resolves changed
 * records into moves and keeps those that concern the library. The functions keep no state between
 * calls: they work on the values passed in, the file system and the watch. A raised stop flag ends
 * the long walks early with a partial or empty result, so callers must check for it before using
 * one.
 */
#include "services/relocation/RelocationCheck.h"

#include "platform/foundation/FileSystem.h"
#include "platform/foundation/PathTexts.h"
#include "platform/foundation/Paths.h"
#include "services/relocation/RelocationSupport.h"
#include "services/relocation/RelocationWatch.h"

#include <algorithm>
#include <vector>

namespace RelocationCheck {

using RelocationSupport::parentOf;
using Record = RelocationStore::Record;

bool insideAny(const QString &path, const QStringList &folders)
{
    return std::any_of(folders.cbegin(), folders.cend(),
                       [&](const QString &folder) { return Paths::isInside(path, folder); });
}

// Gathers each playlist entry's standardised path and the folder holding it, then derives the
// folders to follow. When stopped it returns what was gathered so far with folders still empty,
// which must not be taken for a complete answer.
Wanted wanted(const QList<Playlist> &playlists, const QStringList &library, const QSet<QString> &marked,
              const std::atomic_bool *stop)
{
    Wanted result{playlists, library, marked, {}, {}, {}};
    qsizetype walked = 0;
    QString lastFolder;
    for (const Playlist &playlist : playlists) {
        for (const QUrl &url : playlist.trackURLs) {
            // One playlist may hold most of the store: asked every few
            // thousand entries, not once per playlist.
            if (++walked % 4096 == 0 && stop && stop->load(std::memory_order_relaxed))
                return result;
            // One text per path, however many sets hold it: the player keeps
            // these for as long as it runs.
            const QString file = PathTexts::shared(Paths::standardize(Paths::path(url)));
            result.files.insert(file);
            // Neighbouring entries often share a folder, so a run of tracks from one album costs
            // one parentOf() and one insertion. Coming back to an earlier folder merely inserts it
            // again into the set.
            if (!RelocationSupport::isInFolder(file, lastFolder)) {
                lastFolder = parentOf(file);
                result.playlistFolders.insert(lastFolder);
            }
        }
    }
    result.folders = folderPaths(result.playlistFolders, library, marked);
    return result;
}

QSet<QString> folderPaths(const QSet<QString> &fileFolders, const QStringList &library, const QSet<QString> &marked)
{
    QSet<QString> result = marked;
    for (const QString &path : library)
        result.insert(path);
    // Each file folder is climbed up to the deepest library folder around it. With /m and /m/rock
    // in the library, /m/rock/a/b adds itself and /m/rock/a, and stops at /m/rock. A folder
    // outside the library adds nothing.
    for (const QString &start : fileFolders) {
        QString root;
        for (const QString &path : library) {
            if (Paths::isInside(start, path) && path.size() > root.size())
                root = path;
        }
        if (root.isEmpty())
            continue;
        QString folder = start;
        while (Paths::isInside(folder, root)) {
            result.insert(folder);
            if (folder == root)
                break;
            folder = Paths::deletingLastPathComponent(folder);
        }
    }
    return result;
}

QStringList existingAmong(const QStringList &library)
{
    QStringList existing;
    for (const QString &path : library) {
        if (FileSystem::exists(path))
            existing.append(path);
    }
    return existing;
}

// Reports a candidate only when a different library folder that exists contains it. Were a whole
// library folder gone, as with an unmounted drive, the folders beneath it would not be listed one
// after the other.
QStringList missingFoldersInside(const QSet<QString> &candidates, const QStringList &existingLibrary)
{
    QSet<QString> missing;
    for (const QString &candidate : candidates) {
        const bool insideExisting =
            std::any_of(existingLibrary.cbegin(), existingLibrary.cend(),
                        [&](const QString &path) { return path != candidate && Paths::isInside(candidate, path); });
        if (insideExisting && !FileSystem::exists(candidate))
            missing.insert(candidate);
    }
    QStringList topmost;
    for (const QString &path : std::as_const(missing)) {
        bool below = false;
        // Keeps only the top of each missing tree: with /m/a and /m/a/b both gone, /m/a alone is
        // returned. The climb ends at a missing ancestor or at "/", so the paths must be absolute.
        for (QString up = parentOf(path); !below; up = parentOf(up)) {
            below = missing.contains(up);
            if (up == QLatin1String("/"))
                break;
        }
        if (!below)
            topmost.append(path);
    }
    return topmost;
}

Look look(const QList<Record> &records, const QStringList &library, const QSet<QString> &known, RelocationWatch &watch,
          const std::atomic_bool *stop, const QList<Record> &always)
{
    Look result;
    const std::optional<QList<qsizetype>> changed = watch.changedRecords(records, stop);
    if (!changed) {
        result.stopped = true;
        return result;
    }
    // The indices are ascending and distinct: as many as records are all.
    result.all = changed->size() == records.size();
    // When every record changed, lookedAt stays empty and result.all alone says so; otherwise
    // lookedAt names the paths resolved here. An empty record list also counts as all.
    QList<Record> candidates;
    if (result.all) {
        candidates = records;
    } else {
        candidates.reserve(changed->size());
        for (const qsizetype i : *changed) {
            candidates.append(records.at(i));
            result.lookedAt.insert(records.at(i).path);
        }
    }
    RelocationStore::Moves found = RelocationStore::resolvedMoves(candidates, stop);
    // Resolved apart: added to all the records they would copy them.
    found.insert(RelocationStore::resolvedMoves(always, stop));
    // A library folder moved in this look takes in what moved inside it at
    // its new place: a file renamed after its library folder was is
    // followed with it, not left for a later look that no longer knows it.
    QStringList places = library;
    RelocationStore::Moves libraryMoves;
    for (auto it = found.cbegin(); it != found.cend(); ++it) {
        if (known.contains(it.key()))
            libraryMoves.insert(it.key(), it.value());
    }
    for (const QString &path : library) {
        if (const QString now = RelocationStore::remapped(path, libraryMoves); now != path)
            places.append(now);
    }
    // A move is kept when its old path is known or its new one lies in a library folder, old place
    // or new. If known /m became /n, a file now at /n/b.mp3 passes although the library still says
    // /m.
    for (auto it = found.cbegin(); it != found.cend(); ++it) {
        if (known.contains(it.key()) || insideAny(it.value(), places))
            result.moves.insert(it.key(), it.value());
    }
    result.stopped = stop && stop->load();
    return result;
}

Preparation prepare(const Request &request, const std::atomic_bool *stop)
{
    const auto stopped = [stop] { return stop && stop->load(); };
    Preparation p;
    p.wanted = request.wanted
                   ? request.wanted
                   : std::make_shared<const Wanted>(wanted(request.playlists, request.library, request.marked, stop));
    if (stopped()) {
        p.stopped = true;
        return p;
    }
    const QList<Record> &current = request.records;
    QList<Record> records = current;
    // Marks the records reconciled() makes afresh, index for index with the list it returns. They
    // are left out of the refresh below; without reconciling none is marked and any record may be
    // refreshed.
    std::vector<bool> made(size_t(records.size()), false);
    bool changed = false;
    if (request.reconcile) {
        records = RelocationStore::reconciled(current, p.wanted->files, p.wanted->folders, &made, stop);
        // The size alone would miss one record dropped and another made, which leaves the count as
        // it was; the marks catch that case.
        changed = records.size() != current.size() || std::find(made.cbegin(), made.cend(), true) != made.cend();
    }
    QList<qsizetype> which;
    // lookAll takes precedence over the two path sets. Without it, only records named in lookedAt
    // or unsettled are refreshed.
    if (request.lookAll) {
        for (qsizetype i = 0; i < records.size(); ++i) {
            if (!made[size_t(i)])
                which.append(i);
        }
    } else if (!request.lookedAt.isEmpty() || !request.unsettled.isEmpty()) {
        for (qsizetype i = 0; i < records.size(); ++i) {
            const QString &path = records.at(i).path;
            if (!made[size_t(i)] && (request.lookedAt.contains(path) || request.unsettled.contains(path)))
                which.append(i);
        }
    }
    if (RelocationStore::refresh(records, which, stop))
        changed = true;
    QSet<QString> candidates = p.wanted->playlistFolders;
    for (const Record &record : std::as_const(records)) {
        if (record.isDirectory)
            candidates.insert(record.path);
    }
    p.missingFolders = missingFoldersInside(candidates, existingAmong(request.library));
    p.stopped = stopped();
    // Records are handed over only when reconciling or refreshing altered them, so that a caller
    // can tell an unchanged list from a new one.
    if (changed)
        p.records = std::move(records);
    return p;
}

// Widens each move to the highest folder that explains it. If /m/Old/CD1 is now /m/New/CD1 and
// /m/Old is gone, both sides climb to /m/Old and /m/New, where the names differ and the climb
// stops. A parent that still exists also stops it, since that folder did not move. The known and
// library test applies to the widened paths.
RelocationStore::Moves movedFolders(const QList<Record> &candidates, const QStringList &library,
                                    const QSet<QString> &known)
{
    RelocationStore::Moves kept;
    const RelocationStore::Moves found = RelocationStore::resolvedMoves(candidates);
    for (auto it = found.cbegin(); it != found.cend(); ++it) {
        QString from = it.key();
        QString to = it.value();
        while (from != to && Paths::lastPathComponent(from) == Paths::lastPathComponent(to) &&
               Paths::deletingLastPathComponent(from) != from &&
               !FileSystem::exists(Paths::deletingLastPathComponent(from))) {
            from = Paths::deletingLastPathComponent(from);
            to = Paths::deletingLastPathComponent(to);
        }
        if (from != to && (known.contains(from) || insideAny(to, library)))
            kept.insert(from, to);
    }
    return kept;
}

// Seeks the move that took a missing file along, among bookmarked folders that contained it and
// are gone themselves. An empty result means either that nothing was found or that the walk was
// stopped; the flag is not asked again once resolving begins.
RelocationStore::Moves movedAround(const QString &missingFile, const QList<Record> &records,
                                   const QList<Record> &always, const QStringList &library, const QSet<QString> &known,
                                   const std::atomic_bool *stop)
{
    QList<Record> candidates;
    qsizetype walked = 0;
    for (const QList<Record> *list : {&always, &records}) {
        for (const Record &record : *list) {
            if (++walked % 4096 == 0 && stop && stop->load(std::memory_order_relaxed))
                return {};
            // Only folders that are gone can have moved; one still there
            // lost the file itself.
            if (record.isDirectory && record.bookmark && Paths::isInside(missingFile, record.path) &&
                !FileSystem::exists(record.path))
                candidates.append(record);
        }
    }
    if (candidates.isEmpty())
        return {};
    return movedFolders(candidates, library, known);
}

} // namespace RelocationCheck
