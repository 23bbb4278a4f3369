#include "services/relocation/RelocationStore.h"

#include "platform/files/Bookmark.h"
#include "platform/files/StoreMerge.h"
#include "platform/foundation/Detached.h"
#include "platform/foundation/FileSystem.h"
#include "platform/foundation/Lists.h"
#include "platform/foundation/PathTexts.h"
#include "platform/foundation/Paths.h"
#include "platform/foundation/Text.h"

#include <QCryptographicHash>
#include <QHash>
#include <QStandardPaths>
#include <QThread>

QUrl RelocationStore::defaultStorageURL()
{
    return QUrl::fromLocalFile(QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) +
                               QStringLiteral("/Orvantis/relocation.json"));
}

RelocationStore::RelocationStore(const QUrl &storageURL, Loading loading)
    : m_file(Paths::path(storageURL.isEmpty() ? defaultStorageURL() : storageURL), sizeLimit),
      m_saves(
          m_file, [this] { return prepareSave(); },
          [this](const std::optional<QString> &reason) {
              if (m_saveFailing)
                  m_saveFailing(reason);
          })
{
    m_saves.load(
        loading == Loading::InBackground, decode,
        [this](const QList<Record> &stored, const std::optional<QString> &problem) { receive(stored, problem); });
}

RelocationStore::~RelocationStore()
{
    // What is still read or owed is handled while the store is whole.
    m_saves.finish();
}

void RelocationStore::receive(QList<Record> stored, std::optional<QString> problem)
{
    m_onDisk = stored;
    m_loadProblem = std::move(problem);
    QList<Record> records = std::move(stored);
    for (const Moves &moves : std::exchange(m_movesWhileLoading, {}))
        remapRecords(records, moves);
    // Installed meanwhile: none of the file's ids, so both are kept.
    if (!m_records.isEmpty())
        records.append(m_records);
    // A change made meanwhile asked for its save, which starts now.
    m_records = std::move(records);
    if (m_loaded)
        std::exchange(m_loaded, nullptr)();
}

void RelocationStore::whenLoaded(std::function<void()> handler)
{
    if (isLoaded())
        handler();
    else
        m_loaded = std::move(handler);
}

void RelocationStore::install(const QList<Record> &records)
{
    // The records replaced may be the last of their kind: as many blocks as
    // records, let go on a worker. (The argument may be records() itself:
    // copied before it is replaced.)
    Detached::release(std::exchange(m_records, QList<Record>(records)));
    m_saves.request();
}

void RelocationStore::synchronize(const QSet<QString> &files, const QSet<QString> &folders)
{
    install(prepared(m_records, files, folders));
}

void RelocationStore::remap(const Moves &moves, std::optional<PreparedRemap> prepared)
{
    if (!isLoaded())
        m_movesWhileLoading.append(moves);
    if (prepared && isLoaded() && prepared->moves == moves && Lists::same(prepared->from, m_records)) {
        ++m_remapWork.prepared;
        m_remapWork.lastThread = prepared->madeOn;
        Detached::release(std::exchange(m_records, std::move(prepared->records)));
    } else {
        remapRecords(m_records, moves);
    }
    if (prepared)
        Detached::release(std::move(*prepared));
    m_saves.request();
}

RelocationStore::PreparedRemap RelocationStore::prepareRemap(const QList<Record> &from, const Moves &moves)
{
    PreparedRemap prepared{from, moves, from, QThread::currentThreadId()};
    remapRecords(prepared.records, moves);
    return prepared;
}

void RelocationStore::remapRecords(QList<Record> &records, const Moves &moves)
{
    // Hundreds of thousands of records, few of them moved: the moved ones
    // are found without a copy of the list, and a
    // path's canonical form is made only when it is not plain ASCII (where
    // it is the path itself). The same test as remapped().
    QList<QString> canonicalOld;
    for (auto it = moves.cbegin(); it != moves.cend(); ++it)
        canonicalOld.append(Text::canonical(it.key()));
    const auto touched = [&](const QString &path) {
        std::optional<QString> canonical;
        qsizetype i = 0;
        for (auto it = moves.cbegin(); it != moves.cend(); ++it, ++i) {
            if (Paths::isInside(path, it.key()))
                return true;
            if (!canonical)
                canonical = QtPrivate::isAscii(path) ? path : Text::canonical(path);
            if (Paths::isInside(*canonical, canonicalOld.at(i)))
                return true;
        }
        return false;
    };
    QList<qsizetype> moved;
    for (qsizetype i = 0; i < records.size(); ++i) {
        if (touched(records.at(i).path))
            moved.append(i);
    }
    for (const qsizetype i : std::as_const(moved)) {
        Record &record = records[i];
        const QString path = remapped(record.path, moves);
        if (path == record.path)
            continue;
        record.path = PathTexts::shared(path);
        record.bookmark = FileSystem::exists(path) ? Bookmark::create(path) : std::nullopt;
    }
}

void RelocationStore::setSaveFailureHandler(StoreSaves::Failing handler)
{
    m_saveFailing = std::move(handler);
}

void RelocationStore::setLinkReplacedHandler(std::function<void(const QString &)> handler)
{
    m_linkReplaced = std::move(handler);
}

StoreSaves::Save RelocationStore::prepareSave()
{
    return [this, ours = m_records, base = m_onDisk, last = m_lastSavedDigest,
            failing = m_saves.isFailing()](StoreFile &file) {
        const StoreFile::Lock held = file.lock();
        QList<Record> result = ours;
        std::optional<QList<Record>> theirs;
        // Other content is there now, not what this store wrote last. (A
        // file that is gone is written again only with a change.)
        bool otherContent = false;
        if (file.changedOnDisk()) {
            theirs = file.load(decode);
            if (theirs)
                result = merged(base, ours, *theirs);
            otherContent = FileSystem::isPresent(file.path());
        }
        const QByteArray bytes = encode(result);
        const QByteArray digest = QCryptographicHash::hash(bytes, QCryptographicHash::Sha256);
        StoreSaves::Outcome outcome;
        // While saves fail the same bytes are written all the same: only a
        // write that works ends the failing, and it is told once.
        outcome.saved = (!otherContent && !failing && last && *last == digest) || file.write(bytes, &outcome.reason);
        outcome.then = [this, ours, result, theirs, digest, otherContent, saved = outcome.saved,
                        link = file.takeReplacedLink()] {
            if (link && m_linkReplaced)
                m_linkReplaced(*link);
            // A failed write leaves the digest as it was, so the next save
            // writes again.
            if (saved) {
                Detached::release(std::exchange(m_onDisk, result));
                m_lastSavedDigest = digest;
            } else if (otherContent) {
                m_lastSavedDigest.reset();
                if (theirs)
                    m_onDisk = *theirs;
            }
            // What another process wrote joins what this store holds now.
            if (theirs)
                m_records = merged(ours, m_records, result);
        };
        return outcome;
    };
}

void RelocationStore::finishSaves()
{
    m_saves.finish();
}

QList<RelocationStore::Record> RelocationStore::merged(const QList<Record> &base, const QList<Record> &ours,
                                                       const QList<Record> &theirs)
{
    // Records have no equality of their own; their stored form is compared.
    return Stores::merged(
        base, ours, theirs, [](const Record &r) { return r.id; },
        [](const Record &a, const Record &b) { return encode({a}) == encode({b}); });
}
