// Reconciling records with the wanted paths, finding moves through the
// bookmarks, and checking a folder the user points at.

#include "services/relocation/RelocationStore.h"
#include "services/relocation/RelocationSupport.h"

#include "platform/files/Bookmark.h"
#include "platform/files/Trash.h"
#include "platform/foundation/FileNames.h"
#include "platform/foundation/Logging.h"
#include "platform/foundation/Paths.h"
#include "platform/foundation/Text.h"

#include <QHash>

#include <sys/stat.h>

#include <algorithm>
#include <vector>

using RelocationSupport::Kind;

namespace {

using Record = RelocationStore::Record;

bool sameChildren(const std::optional<QStringList> &a, const std::optional<QStringList> &b)
{
    if (a.has_value() != b.has_value())
        return false;
    if (!a)
        return true;
    if (a->size() != b->size())
        return false;
    for (qsizetype i = 0; i < a->size(); ++i) {
        if (!Text::canonicallyEqual(a->at(i), b->at(i)))
            return false;
    }
    return true;
}

// A folder's witnesses are stale when one of them changed after they were
// taken or can no longer be read.
bool witnessesStale(const Record &r)
{
    if (!r.witnesses)
        return false;
    for (auto it = r.witnesses->cbegin(); it != r.witnesses->cend(); ++it) {
        const auto date = RelocationSupport::contentModificationDate(r.path + QLatin1Char('/') + it.key());
        if (!date || !r.modified || *date > *r.modified)
            return true;
    }
    return false;
}

// Each tells whether the record changed.
bool refreshFolder(Record &r)
{
    const auto current = RelocationStore::childrenAt(r.path);
    bool changed = current != r.children;
    if (!r.witnesses || witnessesStale(r) || !sameChildren(current, r.children)) {
        r.witnesses = RelocationStore::witnesses(r.path);
        r.modified = QDateTime::currentDateTimeUtc();
        changed = true;
    }
    r.children = current;
    return changed;
}

bool refreshFile(Record &r)
{
    const auto current = RelocationSupport::contentModificationDate(r.path);
    bool changed = false;
    if (current != r.modified) {
        r.fingerprint = RelocationStore::fingerprint(r.path);
        // A file rewritten by replacement (as the tag writers do) is a new
        // item on disk; a bookmark of the old one would be searched for in
        // vain at every pass.
        if (auto renewed = Bookmark::create(r.path))
            r.bookmark = std::move(renewed);
        changed = true;
    }
    const auto now = RelocationSupport::contentModificationDate(r.path);
    changed = changed || now != r.modified;
    r.modified = now;
    return changed;
}

Record newRecord(const QString &path, bool isDirectory)
{
    Record r{QUuid::createUuid(), path, isDirectory};
    if (RelocationSupport::kindAt(path))
        r.bookmark = Bookmark::create(r.path);
    if (isDirectory) {
        r.children = RelocationStore::childrenAt(path);
        r.modified = QDateTime::currentDateTimeUtc();
        r.witnesses = RelocationStore::witnesses(path);
    } else {
        r.fingerprint = RelocationStore::fingerprint(path);
        r.modified = RelocationSupport::contentModificationDate(path);
    }
    return r;
}

QSet<QString> canonicalSet(const QSet<QString> &paths)
{
    // Usually every path is its own canonical form: the set is then shared.
    if (std::all_of(paths.cbegin(), paths.cend(), [](const QString &p) { return QtPrivate::isAscii(p); }))
        return paths;
    QSet<QString> set;
    set.reserve(paths.size());
    for (const QString &p : paths)
        set.insert(Text::canonical(p));
    return set;
}

// Where a record's bookmark led.
struct FoundAt
{
    const Record *record;
    QString path;
};

bool sameItem(const QString &a, const QString &b)
{
    struct stat sa;
    struct stat sb;
    return ::stat(FileNames::encode(a).constData(), &sa) == 0 && ::stat(FileNames::encode(b).constData(), &sb) == 0 &&
           sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

QString nameOf(const QString &path)
{
    return Paths::lastPathComponent(path);
}

// A bookmark finds its item by identity, and the hard links of one file
// share it: the bookmark of one name may find another. A name is followed
// to the same name: where its folder went (told by folder records and by
// files that kept their names), else beside what the bookmark found, as long
// as that is still the same file. Two names never end as one: a record
// moved onto a path another one keeps or is moved to stays where it was,
// unless it alone keeps its name there.
void followNames(std::vector<FoundAt> &found)
{
    RelocationStore::Moves folders;
    for (const FoundAt &f : found) {
        const QString &from = f.record->path;
        if (Text::canonicallyEqual(f.path, from))
            continue;
        // A folder's own record tells where it went better than a file
        // found under its name, which may be a link elsewhere.
        if (f.record->isDirectory)
            folders.insert(from, f.path);
        else if (const QString parent = RelocationSupport::parentOf(from);
                 Text::canonicallyEqual(nameOf(f.path), nameOf(from)) && !folders.contains(parent))
            folders.insert(parent, RelocationSupport::parentOf(f.path));
    }
    for (FoundAt &f : found) {
        const QString &from = f.record->path;
        if (f.record->isDirectory || Text::canonicallyEqual(nameOf(f.path), nameOf(from)))
            continue;
        const QString folder = RelocationSupport::parentOf(f.path);
        const QString besideFound = (folder == QLatin1String("/") ? folder : folder + QLatin1Char('/')) + nameOf(from);
        for (const QString &candidate : {Paths::remapped(from, folders), besideFound}) {
            if (!Text::canonicallyEqual(candidate, from) && sameItem(candidate, f.path)) {
                f.path = candidate;
                break;
            }
        }
    }

    QHash<QString, QList<qsizetype>> ending;
    for (qsizetype i = 0; i < qsizetype(found.size()); ++i)
        ending[Text::canonical(found[size_t(i)].path)].append(i);
    std::vector<bool> stays(found.size(), false);
    for (auto it = ending.cbegin(); it != ending.cend(); ++it) {
        const QList<qsizetype> &at = it.value();
        if (at.size() < 2)
            continue;
        qsizetype keeper = -1;
        qsizetype named = 0;
        for (const qsizetype i : at) {
            const FoundAt &f = found[size_t(i)];
            if (Text::canonicallyEqual(f.path, f.record->path)) {
                keeper = i;
                named = 1;
                break;
            }
            if (Text::canonicallyEqual(nameOf(f.path), nameOf(f.record->path))) {
                keeper = i;
                ++named;
            }
        }
        for (const qsizetype i : at)
            stays[size_t(i)] = named != 1 || i != keeper;
    }
    for (size_t i = 0; i < found.size(); ++i) {
        if (stays[i])
            found[i].path = found[i].record->path;
    }
}
} // namespace

QList<Record> RelocationStore::prepared(const QList<Record> &records, const QSet<QString> &files,
                                        const QSet<QString> &folders)
{
    std::vector<bool> made;
    QList<Record> result = reconciled(records, files, folders, &made);
    QList<qsizetype> rest;
    for (qsizetype i = 0; i < result.size(); ++i) {
        if (!made[size_t(i)])
            rest.append(i);
    }
    refresh(result, rest);
    return result;
}

QList<Record> RelocationStore::reconciled(const QList<Record> &records, const QSet<QString> &files,
                                          const QSet<QString> &folders, std::vector<bool> *made,
                                          const std::atomic_bool *stop)
{
    const auto stopped = [stop] { return stop && stop->load(std::memory_order_relaxed); };
    const QSet<QString> wantedFolders = canonicalSet(folders);
    const QSet<QString> wantedFiles = canonicalSet(files);

    // Duplicates and unwanted paths go; the first record of a path stays.
    QSet<QString> kept;
    kept.reserve(records.size());
    std::vector<bool> keep(size_t(records.size()), false);
    for (qsizetype i = 0; i < records.size(); ++i) {
        const QString key = Text::canonical(records.at(i).path);
        if (!(wantedFiles.contains(key) || wantedFolders.contains(key)))
            continue;
        // A path seen before leaves the set as large as it was.
        const qsizetype before = kept.size();
        kept.insert(key);
        keep[size_t(i)] = kept.size() != before;
    }
    // Usually every record stays: the list is then shared, not copied.
    QList<Record> result;
    if (kept.size() == records.size()) {
        result = records;
    } else {
        result.reserve(kept.size());
        for (qsizetype i = 0; i < records.size(); ++i) {
            if (keep[size_t(i)])
                result.append(records.at(i));
        }
    }
    if (made)
        made->assign(size_t(result.size()), false);
    // Every wanted path has its record when as many were kept as are wanted
    // (what is kept is among them).
    if (kept.size() == wantedFiles.size() + wantedFolders.size())
        return result;

    // Wanted paths without a record, in ascending order. Where the caller's
    // sets hold two spellings of one path, the folder spelling is used.
    QStringList missing;
    QSet<QString> added;
    for (const QSet<QString> *set : {&folders, &files}) {
        for (const QString &p : *set) {
            const QString key = Text::canonical(p);
            if (!kept.contains(key) && !added.contains(key)) {
                added.insert(key);
                missing.append(p);
            }
        }
    }
    RelocationSupport::sortByScalarOrder(missing);
    // Evidence gathered here is not gathered again by refresh(): for a
    // folder of thousands of files that is another listing and sort.
    for (const QString &p : missing) {
        if (stopped())
            break;
        result.append(newRecord(p, wantedFolders.contains(Text::canonical(p))));
        if (made)
            made->push_back(true);
    }
    return result;
}

bool RelocationStore::refresh(QList<Record> &records, const QList<qsizetype> &which, const std::atomic_bool *stop)
{
    const auto stopped = [stop] { return stop && stop->load(std::memory_order_relaxed); };
    // One look at each item. Nothing is below a folder that is gone: one
    // look at the folder answers for all its records.
    QHash<QString, bool> folderThere;
    std::vector<std::optional<Kind>> kinds(size_t(which.size()));
    QString lastFolder;
    bool lastFolderThere = false;
    for (qsizetype n = 0; n < which.size() && !stopped(); ++n) {
        const QString &path = records.at(which.at(n)).path;
        if (!RelocationSupport::isInFolder(path, lastFolder)) {
            lastFolder = RelocationSupport::parentOf(path);
            auto there = folderThere.find(lastFolder);
            if (there == folderThere.end())
                there = folderThere.insert(lastFolder, RelocationSupport::kindAt(lastFolder) == Kind::Folder);
            lastFolderThere = *there;
        }
        if (lastFolderThere)
            kinds[size_t(n)] = RelocationSupport::kindAt(path);
    }
    if (stopped())
        return false;

    // The list is shared with the caller's: it is written only where a
    // record changes, so a look that finds nothing copies nothing.
    bool changed = false;
    // Records that had no bookmark get one, and fresh evidence, once their
    // item exists.
    std::vector<bool> fresh(size_t(which.size()), false);
    for (qsizetype n = 0; n < which.size() && !stopped(); ++n) {
        if (records.at(which.at(n)).bookmark || !kinds[size_t(n)])
            continue;
        Record &r = records[which.at(n)];
        fresh[size_t(n)] = true;
        changed = true;
        r.bookmark = Bookmark::create(r.path);
        if (r.isDirectory) {
            r.children = childrenAt(r.path);
            r.fingerprint.reset();
            // A folder that appeared after its record was made is witnessed
            // now; its unchanged child list would never trigger it later.
            r.witnesses = witnesses(r.path);
            r.modified = QDateTime::currentDateTimeUtc();
        } else {
            r.fingerprint = fingerprint(r.path);
            r.modified = RelocationSupport::contentModificationDate(r.path);
            r.children.reset();
        }
    }

    // Evidence of existing items is refreshed where dates or listings changed;
    // records of missing items keep theirs to be recognised elsewhere.
    for (qsizetype n = 0; n < which.size() && !stopped(); ++n) {
        if (fresh[size_t(n)] || !kinds[size_t(n)])
            continue;
        Record r = records.at(which.at(n));
        if (r.isDirectory ? refreshFolder(r) : refreshFile(r)) {
            records[which.at(n)] = std::move(r);
            changed = true;
        }
    }
    return changed;
}

RelocationStore::Moves RelocationStore::resolvedMoves(const QList<Record> &records, const std::atomic_bool *stop)
{
    std::vector<FoundAt> found;
    // A path is one name however many records hold it.
    QSet<QString> seen;
    for (const Record &r : records) {
        if (stop && stop->load(std::memory_order_relaxed))
            break;
        if (!r.bookmark || seen.contains(Text::canonical(r.path)))
            continue;
        seen.insert(Text::canonical(r.path));
        const auto resolved = Bookmark::resolve(*r.bookmark);
        if (!resolved) {
            // Checked every few seconds: debug only.
            qCDebug(lcFiles) << "A remembered item's bookmark did not resolve:" << r.path;
            continue;
        }
        if (Trash::contains(*resolved) || !RelocationSupport::kindAt(*resolved))
            continue;
        found.push_back({&r, Paths::standardize(*resolved)});
    }
    followNames(found);

    Moves moves;
    for (const FoundAt &f : found) {
        if (!Text::canonicallyEqual(f.path, f.record->path))
            moves.insert(f.record->path, f.path);
    }
    return moves;
}

bool RelocationStore::validate(const QList<Record> &records, const QString &oldPath, const QString &newPath)
{
    if (inside(newPath, oldPath) || inside(oldPath, newPath))
        return false;

    bool affected = false;
    bool evidence = false;
    for (const Record &r : records) {
        if (!inside(r.path, oldPath))
            continue;
        affected = true;
        const QString candidate = replacing(r.path, oldPath, newPath);
        const auto kind = RelocationSupport::kindAt(candidate);
        if (!kind || (*kind == Kind::Folder) != r.isDirectory)
            return false;

        if (!r.isDirectory) {
            const auto print = fingerprint(candidate);
            if (!r.fingerprint || !print || *print != *r.fingerprint)
                return false;
            evidence = true;
            continue;
        }
        if (r.children && !r.children->isEmpty()) {
            const auto current = childrenAt(candidate);
            if (!current)
                return false;
            QSet<QString> names;
            for (const QString &name : *current)
                names.insert(Text::canonical(name));
            for (const QString &name : *r.children) {
                if (!names.contains(Text::canonical(name)))
                    return false;
            }
        }
        if (r.witnesses && !r.witnesses->isEmpty()) {
            for (auto it = r.witnesses->cbegin(); it != r.witnesses->cend(); ++it) {
                if (fingerprint(candidate + QLatin1Char('/') + it.key()) != it.value())
                    return false;
            }
            evidence = true;
        }
    }
    return affected && evidence;
}
