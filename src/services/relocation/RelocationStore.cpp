#include "services/relocation/RelocationStore.h"

#include "platform/files/Bookmark.h"
#include "platform/foundation/FileSystem.h"
#include "platform/foundation/Paths.h"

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
    m_records = records;
    save();
}

void RelocationStore::synchronize(const QSet<QString> &files, const QSet<QString> &folders)
{
    install(prepared(m_records, files, folders));
}

void RelocationStore::remap(const Moves &moves)
{
    for (Record &record : m_records) {
        const QString moved = remapped(record.path, moves);
        if (moved == record.path)
            continue;
        record.path = moved;
        record.bookmark = FileSystem::exists(moved) ? Bookmark::create(moved) : std::nullopt;
    }
    save();
}

void RelocationStore::save()
{
    const QByteArray bytes = encode(m_records);
    if (m_lastSavedData && *m_lastSavedData == bytes)
        return;
    // A failed write leaves lastSavedData as it was, so the next save retries.
    if (m_file.write(bytes))
        m_lastSavedData = bytes;
}
