/*
 * Finds the records whose folders changed by comparing folder stamps between looks.
 * changedRecords() remaps when the list differs, rereads every anchor, queues the folders of those
 * that differ together with the folders never looked at, then anchors the queued ones afresh and
 * returns their records. m_anchorOf and m_placesAt are inverses of each other, and m_readings has
 * one entry per anchor, so the three must be changed together.
 */
#include "services/relocation/RelocationWatch.h"

#include "platform/foundation/FileNames.h"
#include "platform/foundation/Lists.h"
#include "services/relocation/RelocationSupport.h"

#include <algorithm>
#include <ctime>
#include <fcntl.h>
#include <sys/stat.h>

namespace {

using Reading = RelocationWatch::Reading;

using RelocationSupport::parentOf;

} // namespace

Reading RelocationWatch::readingAt(const QString &path)
{
    Reading reading;
    struct statx sx;
    const unsigned mask = STATX_TYPE | STATX_INO | STATX_MTIME | STATX_CTIME;
    ++m_foldersRead;
    if (::statx(AT_FDCWD, FileNames::encode(path).constData(), AT_NO_AUTOMOUNT, mask, &sx) != 0) {
        // Nothing there stays so until the folder above changes.
        reading.settled = true;
        return reading;
    }
    RelocationWatch::Stamp stamp;
    stamp.devMajor = sx.stx_dev_major;
    stamp.devMinor = sx.stx_dev_minor;
    stamp.inode = sx.stx_ino;
    stamp.changedSeconds = sx.stx_ctime.tv_sec;
    stamp.changedNanoseconds = sx.stx_ctime.tv_nsec;
    stamp.modifiedSeconds = sx.stx_mtime.tv_sec;
    stamp.modifiedNanoseconds = sx.stx_mtime.tv_nsec;
    reading.stamp = stamp;
    struct timespec now;
    ::clock_gettime(CLOCK_REALTIME, &now);
    // Measured from the change time, which programs cannot set as they can the modification time.
    // With a settle of 2 s, a folder changed 1.5 s ago is unsettled, so the next look reports it
    // again even if its stamp is equal. A change time ahead of the clock gives a negative age,
    // unsettled too.
    const qint64 sinceChange = (qint64(now.tv_sec) - stamp.changedSeconds) * 1000000000 +
                               (qint64(now.tv_nsec) - qint64(stamp.changedNanoseconds));
    reading.settled = sinceChange > std::chrono::nanoseconds(m_settle).count();
    return reading;
}

std::optional<QList<qsizetype>> RelocationWatch::changedRecords(const QList<RelocationStore::Record> &records,
                                                                const std::atomic_bool *stop)
{
    const auto stopped = [stop] { return stop && stop->load(std::memory_order_relaxed); };
    m_foldersRead = 0;
    m_mappedRecords = !Lists::same(records, m_records);
    if (m_mappedRecords)
        map(records);

    // Shared with anchor(), so that a path is read at most once per look.
    QHash<QString, Reading> read;
    QStringList changed = std::exchange(m_unanchored, {});
    for (auto it = m_placesAt.cbegin(); it != m_placesAt.cend(); ++it) {
        if (stopped()) {
            // The unanchored folders were already taken out of the member; keeping the rest would
            // leave them unreported. Forgetting makes the next look start from nothing.
            forget();
            return std::nullopt;
        }
        const Reading now = readingAt(it.key());
        read.insert(it.key(), now);
        if (!now.sameAs(m_readings.value(it.key())))
            changed.append(QStringList(it.value().cbegin(), it.value().cend()));
    }
    // A loop of its own, since anchor() inserts into and erases from m_placesAt, which the loop
    // above iterates.
    for (const QString &place : std::as_const(changed)) {
        if (stopped()) {
            forget();
            return std::nullopt;
        }
        anchor(place, read);
    }

    QList<qsizetype> result;
    for (const QString &place : std::as_const(changed))
        result.append(m_recordsAt.value(place));
    // The hash gives no order, and a folder record is listed under its parent and under itself:
    // when both changed, its index came twice.
    std::sort(result.begin(), result.end());
    result.erase(std::unique(result.begin(), result.end()), result.end());
    return result;
}

void RelocationWatch::map(const QList<RelocationStore::Record> &records)
{
    m_records = records;
    QHash<QString, QList<qsizetype>> at;
    QString lastFolder;
    QList<qsizetype> *inLastFolder = nullptr;
    for (qsizetype i = 0; i < records.size(); ++i) {
        const RelocationStore::Record &r = records.at(i);
        if (!inLastFolder || !RelocationSupport::isInFolder(r.path, lastFolder)) {
            lastFolder = parentOf(r.path);
            inLastFolder = &at[lastFolder];
        }
        inLastFolder->append(i);
        if (r.isDirectory) {
            at[r.path].append(i);
            // An insertion may have moved the lists.
            inLastFolder = &at[lastFolder];
        }
    }
    m_recordsAt = std::move(at);
    // Folders that hold no record any more are forgotten; new ones wait for
    // their first look.
    for (auto it = m_anchorOf.begin(); it != m_anchorOf.end();) {
        if (m_recordsAt.contains(it.key())) {
            ++it;
            continue;
        }
        auto places = m_placesAt.find(it.value());
        if (places != m_placesAt.end()) {
            places->remove(it.key());
            // An anchor goes with its last folder, and its reading with it.
            if (places->isEmpty()) {
                m_readings.remove(it.value());
                m_placesAt.erase(places);
            }
        }
        it = m_anchorOf.erase(it);
    }
    m_unanchored.clear();
    for (auto it = m_recordsAt.cbegin(); it != m_recordsAt.cend(); ++it) {
        if (!m_anchorOf.contains(it.key()))
            m_unanchored.append(it.key());
    }
}

void RelocationWatch::anchor(const QString &place, QHash<QString, Reading> &read)
{
    // The folder itself when it is there, else the nearest existing one above.
    QString at = place;
    // With "/m/a/b" and "/m/a" gone but "/m" there, this ends at "/m". It stops at "/" even when
    // that cannot be read, as parentOf("/") is "/" again.
    for (;;) {
        auto known = read.find(at);
        if (known == read.end()) {
            known = read.insert(at, readingAt(at));
        }
        if (known->stamp || at == QLatin1String("/"))
            break;
        at = parentOf(at);
    }
    const QString before = m_anchorOf.value(place);
    if (!before.isNull() && before != at) {
        auto places = m_placesAt.find(before);
        if (places != m_placesAt.end()) {
            places->remove(place);
            if (places->isEmpty()) {
                m_readings.remove(before);
                m_placesAt.erase(places);
            }
        }
    }
    m_anchorOf.insert(place, at);
    m_placesAt[at].insert(place);
    // Overwriting loses no change: if the anchor was in use before, this look has compared it
    // already and queued its folders.
    m_readings.insert(at, read.value(at));
}

void RelocationWatch::forget()
{
    m_records = {};
    m_recordsAt.clear();
    m_anchorOf.clear();
    m_placesAt.clear();
    m_readings.clear();
    m_unanchored.clear();
}
