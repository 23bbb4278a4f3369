#include "services/relocation/RelocationStore.h"

#include "platform/files/Bookmark.h"
#include "platform/foundation/FileSystem.h"
#include "platform/foundation/Paths.h"

#include <QHash>
#include <QStandardPaths>

QUrl RelocationStore::defaultStorageURL()
{
    return QUrl::fromLocalFile(QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) +
                               QStringLiteral("/Orvantis/relocation.json"));
}

RelocationStore::RelocationStore(const QUrl &storageURL)
    : m_file(Paths::path(storageURL.isEmpty() ? defaultStorageURL() : storageURL))
{
    if (auto decoded = m_file.load(decode))
        m_records = std::move(*decoded);
}

void RelocationStore::install(const QList<Record> &records)
{
    const QList<Record> base = m_records; // records may be m_records itself
    m_records = records;
    save(base);
}

void RelocationStore::synchronize(const QSet<QString> &files, const QSet<QString> &folders)
{
    install(prepared(m_records, files, folders));
}

void RelocationStore::remap(const Moves &moves)
{
    const QList<Record> base = m_records;
    for (Record &record : m_records) {
        const QString moved = remapped(record.path, moves);
        if (moved == record.path)
            continue;
        record.path = moved;
        record.bookmark = FileSystem::exists(moved) ? Bookmark::create(moved) : std::nullopt;
    }
    save(base);
}

void RelocationStore::save(const QList<Record> &base)
{
    const StoreFile::Lock held = m_file.lock();
    if (m_file.changedOnDisk()) {
        if (const auto theirs = m_file.load(decode))
            m_records = merged(base, m_records, *theirs);
        // Other content is there now, not what this store wrote last. (A
        // file that is gone is written again only with a change.)
        if (FileSystem::isPresent(m_file.path()))
            m_lastSavedData.reset();
    }
    const QByteArray bytes = encode(m_records);
    if (m_lastSavedData && *m_lastSavedData == bytes)
        return;
    // A failed write leaves lastSavedData as it was, so the next save retries.
    if (m_file.write(bytes))
        m_lastSavedData = bytes;
}

QList<RelocationStore::Record> RelocationStore::merged(const QList<Record> &base, const QList<Record> &ours,
                                                       const QList<Record> &theirs)
{
    // Records have no equality of their own; their stored form is compared.
    const auto same = [](const Record &a, const Record &b) { return encode({a}) == encode({b}); };
    QHash<QUuid, const Record *> before, now;
    for (const Record &r : base)
        before.insert(r.id, &r);
    for (const Record &r : theirs)
        now.insert(r.id, &r);

    QList<Record> result;
    QSet<QUuid> kept;
    for (const Record &r : ours) {
        kept.insert(r.id);
        const Record *was = before.value(r.id);
        if (!was || !same(r, *was)) {
            result.append(r); // added or changed here
        } else if (const Record *there = now.value(r.id)) {
            result.append(*there); // untouched here: as the other process has it
        }
        // else: removed there, untouched here
    }
    for (const Record &r : theirs) {
        if (!before.contains(r.id) && !kept.contains(r.id))
            result.append(r); // added there
    }
    return result;
}
