#pragma once
// Relocation records: what the player remembers of files and folders so that
// it can follow them when they are moved or renamed outside it. Each record
// holds where the item was, a bookmark that finds it again, and evidence of
// its contents (a file's fingerprint; a folder's child names and a few
// fingerprinted audio files below it, the witnesses).
//
// The store instance lives on the main thread and keeps the records in
// "Orvantis/relocation.json". The static operations are pure functions of
// their arguments and the file system, meant for background threads.
//
// Saves are made off the main thread, one at a time (StoreSaves): a change
// is in records() at once and on disk shortly after. A save that fails is
// told once (setSaveFailureHandler) and tried again until it works.
//
// The window's store reads its file on a worker (Loading::InBackground):
// records() stays empty until the handler set by whenLoaded() runs, and
// nothing is saved before. Changes made meanwhile are joined to the file's
// records then: the records installed meanwhile are kept beside the file's,
// and moves are applied to the file's too.
//
// Another process may keep the same file. When it wrote the file since this
// store last read or wrote it, a save reads it again and merges record by
// record: what this store changed, added or removed wins; what the other
// process changed, added or removed of the rest is kept.

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QMap>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QUuid>

#include <atomic>
#include <functional>
#include <optional>
#include <vector>

#include "platform/files/StoreFile.h"
#include "platform/files/StoreSaves.h"
#include "platform/foundation/Paths.h"

class RelocationStore
{
public:
    // Old standardised path -> new standardised path.
    using Moves = QMap<QString, QString>;
    // Path relative to a folder -> fingerprint of that audio file.
    using Witnesses = QMap<QString, QString>;

    // One remembered file or folder. id and isDirectory never change.
    struct Record
    {
        Record() = default;
        // The optional fields start absent.
        Record(const QUuid &id, const QString &path, bool isDirectory) : id(id), path(path), isDirectory(isDirectory) {}

        QUuid id;
        QString path;
        bool isDirectory = false;
        std::optional<QByteArray> bookmark;
        std::optional<QString> fingerprint;  // files: "<size>:<sha256 hex>"
        std::optional<QStringList> children; // folders: non-hidden names, sorted
        std::optional<QDateTime> modified;   // files: content date; folders: when witnessed
        std::optional<Witnesses> witnesses;  // folders: up to three audio files
    };

    // The default file: "Orvantis/relocation.json" in the user's data folder.
    static QUrl defaultStorageURL();

    enum class Loading {
        Now,
        InBackground
    };

    // Loads the records, now or on a worker; creates no folder and writes
    // nothing. An empty URL means the default file.
    explicit RelocationStore(const QUrl &storageURL = QUrl(), Loading loading = Loading::Now);
    // Makes the save still owed, waiting for it.
    ~RelocationStore();

    const QList<Record> &records() const { return m_records; }

    bool isLoaded() const { return !m_saves.isLoading(); }
    // Runs once the file's records have arrived (at once when they have).
    void whenLoaded(std::function<void()> handler);
    // Takes the records now, waiting for the worker still reading them.
    void waitUntilLoaded() { m_saves.waitForLoad(); }

    // Why the file could not be loaded although it is there; absent when it
    // loaded, was missing or is still being read.
    const std::optional<QString> &loadProblem() const { return m_loadProblem; }

    // Past this the file is refused unread: the records of a hundred
    // thousand files and folders take a quarter of it.
    static constexpr qint64 sizeLimit = qint64(128) << 20;

    // Replaces all records, then saves.
    void install(const QList<Record> &records);
    // Replaces the records by prepared() of them, then saves.
    void synchronize(const QSet<QString> &files, const QSet<QString> &folders);
    // A remap made ahead on a worker: the list is shared with the file's last
    // state, so a remap made here copies every record on the calling thread.
    struct PreparedRemap
    {
        QList<Record> from; // the records it was made from
        Moves moves;
        QList<Record> records; // from, with the moves applied
        Qt::HANDLE madeOn = nullptr;
    };
    static PreparedRemap prepareRemap(const QList<Record> &from, const Moves &moves);
    // Moves the records' paths, remaking the bookmarks of moved ones, then
    // saves. A prepared remap of the same moves is taken while the records
    // are still those it was made from.
    void remap(const Moves &moves, std::optional<PreparedRemap> prepared = std::nullopt);
    // Remaps taken from a worker, and where the last one was made.
    struct RemapWork
    {
        quint64 prepared = 0;
        Qt::HANDLE lastThread = nullptr;
    };
    const RemapWork &remapWork() const { return m_remapWork; }

    // Waits until every change made so far was saved, or failed to be.
    void finishSaves();
    // Hears with a reason when saving starts to fail, without one when it
    // works again; called on the store's thread.
    void setSaveFailureHandler(StoreSaves::Failing handler);
    // Hears where the file's link led when a save made it a file of its own.
    void setLinkReplacedHandler(std::function<void(const QString &target)> handler);

    // --- Paths (texts compared by canonical equivalence; the path helpers') ---

    // path equals root or lies below it.
    static bool inside(const QString &path, const QString &root) { return Paths::isInsideEquivalent(path, root); }
    // path moved from under old to under new; unchanged when not inside old.
    static QString replacing(const QString &path, const QString &oldPath, const QString &newPath)
    {
        return Paths::replacingPrefix(path, oldPath, newPath);
    }
    // path through the moves, the longest matching old path winning.
    static QString remapped(const QString &path, const Moves &moves) { return Paths::remapped(path, moves); }

    // --- Evidence (helpers of the operations below) ---

    // Non-hidden entry names in canonical code-point order; absent when the
    // folder cannot be listed.
    static std::optional<QStringList> childrenAt(const QString &folderPath);
    // "<size>:<sha256>" over at most three 64 KiB windows; absent for
    // anything but a readable regular file.
    static std::optional<QString> fingerprint(const QString &filePath);
    // Where the fingerprint's windows of fingerprintWindowSize bytes start in
    // a file of this size: the head, the middle and the tail, without overlap
    // at the start.
    static constexpr qint64 fingerprintWindowSize = 65536;
    static std::vector<qint64> fingerprintWindows(qint64 size);
    // Up to three fingerprinted audio files among the first 256 entries below
    // the folder.
    static Witnesses witnesses(const QString &folderPath);

    // --- Matching ---

    // The records reconciled with the wanted paths, their evidence refreshed.
    static QList<Record> prepared(const QList<Record> &records, const QSet<QString> &files,
                                  const QSet<QString> &folders);
    // prepared() in two steps, for a check that looks again only at what
    // may have changed. reconciled(): the first record of each wanted path,
    // and a new record (with its evidence) for each wanted path without one,
    // marked in made. refresh(): the evidence of the records at the indices
    // brought up to date; true when a record changed.
    // With stop set, both end early; their result is then for dropping.
    static QList<Record> reconciled(const QList<Record> &records, const QSet<QString> &files,
                                    const QSet<QString> &folders, std::vector<bool> *made = nullptr,
                                    const std::atomic_bool *stop = nullptr);
    static bool refresh(QList<Record> &records, const QList<qsizetype> &which, const std::atomic_bool *stop = nullptr);
    // The moves the records' bookmarks reveal (moves into a trash excluded).
    static Moves resolvedMoves(const QList<Record> &records, const std::atomic_bool *stop = nullptr);
    // Whether the folder at newPath holds the remembered contents of oldPath.
    static bool validate(const QList<Record> &records, const QString &oldPath, const QString &newPath);

    // Three-way merge by record id: base is what this store held before its
    // change, ours what it holds after, theirs what the file holds now.
    static QList<Record> merged(const QList<Record> &base, const QList<Record> &ours, const QList<Record> &theirs);

    // --- The file's JSON ---

    static QByteArray encode(const QList<Record> &records);
    // All or nothing: absent when any element lacks a required member.
    static std::optional<QList<Record>> decode(const QByteArray &json);

private:
    // The current records as a save, merged with what another process wrote
    // meanwhile.
    StoreSaves::Save prepareSave();
    void receive(QList<Record> stored, std::optional<QString> problem);
    static void remapRecords(QList<Record> &records, const Moves &moves);

    StoreFile m_file;
    QList<Record> m_records;
    QList<Record> m_onDisk; // as this store last read or wrote the file
    std::optional<QString> m_loadProblem;
    // A digest of the bytes last written, not the bytes: those are as large
    // as the file, kept for as long as the player runs.
    std::optional<QByteArray> m_lastSavedDigest;
    StoreSaves::Failing m_saveFailing;
    std::function<void(const QString &)> m_linkReplaced;
    std::function<void()> m_loaded;
    QList<Moves> m_movesWhileLoading;
    RemapWork m_remapWork;
    StoreSaves m_saves; // last: finished before the rest goes
};

// Moved in memory as it is: a list of hundreds of thousands grows without
// moving each record by hand.
Q_DECLARE_TYPEINFO(RelocationStore::Record, Q_RELOCATABLE_TYPE);
