#pragma once
// Which remembered items a relocation check has to look at again.
//
// An item can only be moved, renamed, replaced, removed or made where the
// entries of the folder holding it change, and every such change gives that
// folder a new change time; a missing folder can only come back when the
// nearest existing folder above it changes. So a look reads the stamps of
// those folders (one per album, not one per track; a single one for a whole
// tree that is gone) and returns the records below the ones that changed
// since the last look: none when nothing did. A folder record also counts
// its own folder, whose entries are part of its evidence.
//
// Not seen: a file rewritten in place, which changes neither folder. Its
// evidence is refreshed at the next look at its folder, and at every start
// (the first look sees everything).
//
// Handed to a worker and back: one look at a time, on any thread.

#include "services/relocation/RelocationStore.h"

#include <QHash>
#include <QList>
#include <QSet>
#include <QString>

#include <atomic>
#include <chrono>
#include <optional>

class RelocationWatch
{
public:
    // File system times come from a coarse clock: a folder changed twice
    // within one of its ticks keeps its stamp. A folder read within `settle`
    // of its last change is read again by the next look.
    explicit RelocationWatch(std::chrono::milliseconds settle = std::chrono::seconds(2)) : m_settle(settle) {}

    // The indices of the records to look at now, ascending. The stamps are
    // read before anything below them is examined, so a change made during
    // the examination is seen by the next look. Absent when stop was set
    // meanwhile (the watch then forgets what it knew).
    std::optional<QList<qsizetype>> changedRecords(const QList<RelocationStore::Record> &records,
                                                   const std::atomic_bool *stop = nullptr);

    // What the last look cost: the folders whose stamps were read, and
    // whether the records had to be mapped to their folders again (they
    // differed from the list of the look before).
    qsizetype foldersRead() const { return m_foldersRead; }
    bool mappedRecords() const { return m_mappedRecords; }

    struct Stamp
    {
        quint32 devMajor = 0;
        quint32 devMinor = 0;
        quint64 inode = 0;
        qint64 changedSeconds = 0;
        quint32 changedNanoseconds = 0;
        qint64 modifiedSeconds = 0;
        quint32 modifiedNanoseconds = 0;
        bool operator==(const Stamp &) const = default;
    };
    // A folder's stamp as read; a reading too close to its last change is
    // not settled and never equals a later one.
    struct Reading
    {
        std::optional<Stamp> stamp; // absent: nothing there
        bool settled = false;
        bool sameAs(const Reading &other) const { return settled && other.settled && stamp == other.stamp; }
    };

private:
    void map(const QList<RelocationStore::Record> &records);
    void anchor(const QString &place, QHash<QString, Reading> &read);
    void forget();
    Reading readingAt(const QString &path);

    std::chrono::milliseconds m_settle;
    QList<RelocationStore::Record> m_records;     // the list mapped below (shared, not copied)
    QHash<QString, QList<qsizetype>> m_recordsAt; // folder -> the records it holds or is
    QHash<QString, QString> m_anchorOf;           // folder -> itself, or the nearest existing one above it
    QHash<QString, QSet<QString>> m_placesAt;     // anchor -> the folders anchored there
    QHash<QString, Reading> m_readings;           // anchor -> its stamp at the last look
    QStringList m_unanchored;                     // folders not looked at yet
    qsizetype m_foldersRead = 0;
    bool m_mappedRecords = false;
};
