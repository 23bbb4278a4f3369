// Tag enrichment: the selected folder's placeholder tracks get their real
// tags, read several files at once, published in list order every 8 files
// and after the last. A file still being read holds back the files read
// after it for a moment at most: they go out without it, and it follows as
// soon as it is read.
//
// A publication costs what its batch costs, not what the folder costs: the
// published lists are never copied whole (see TurnTakingList), and the
// playing queue is followed by the positions the folder's tracks hold in it.
#include "app/AppState.h"

#include "app/TrackMatching.h"
#include "models/TrackWalks.h"
#include "platform/foundation/Lists.h"
#include "platform/foundation/Logging.h"
#include "platform/foundation/Memory.h"

#include <QCoroFuture>
#include <QCoroTimer>
#include <QElapsedTimer>
#include <QFutureWatcher>
#include <QMultiHash>
#include <QPromise>
#include <QTimer>
#include <QtConcurrentRun>

#include <algorithm>
#include <chrono>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace {

constexpr qsizetype batchSize = 8;
// Batches asked for ahead of the one being applied, so the readers go from
// file to file without waiting for this thread (a cancelled run drops them).
constexpr qsizetype batchesAhead = 4;
// The longest the interface waits while batches that are ready are published.
constexpr qint64 eventsEveryMs = 4;
// Smaller runs free too little to be worth handing back.
constexpr qsizetype releaseAfterTracks = 256;
// The longest files already read wait for one before them that is still
// being read (a disk spinning up, a hung mount, a file slow to parse).
constexpr std::chrono::milliseconds heldAtMost{250};

// Tells the run when one of its reads gives a track or ends: next() is a
// future that finishes at the next such moment (or once the time given has
// passed). Everything here lives and is told on the run's thread.
class ReadsDoorbell
{
public:
    ReadsDoorbell()
    {
        m_timer.setSingleShot(true);
        QObject::connect(&m_timer, &QTimer::timeout, &m_context, [this] { ring(); });
    }
    void watch(const QFuture<Track> &future)
    {
        auto *watcher = new QFutureWatcher<Track>(&m_context);
        QObject::connect(watcher, &QFutureWatcherBase::resultsReadyAt, &m_context, [this] { ring(); });
        QObject::connect(watcher, &QFutureWatcherBase::finished, &m_context, [this, watcher] {
            watcher->deleteLater();
            ring();
        });
        watcher->setFuture(future);
    }
    QFuture<void> next(std::optional<std::chrono::milliseconds> timeout)
    {
        m_waiting.emplace();
        m_waiting->start();
        if (timeout)
            m_timer.start(*timeout);
        return m_waiting->future();
    }

private:
    void ring()
    {
        m_timer.stop();
        if (m_waiting) {
            m_waiting->finish();
            m_waiting.reset();
        }
    }

    QObject m_context;
    QTimer m_timer;
    std::optional<QPromise<void>> m_waiting;
};

// One call of the reader: the files of positions [first, first + size) of
// the run, their tracks at the future's result indexes 0 to size - 1.
struct AskedReads
{
    qsizetype first = 0;
    qsizetype size = 0;
    QFuture<Track> future;
    std::vector<bool> taken = std::vector<bool>(size_t(size));
    qsizetype left = size;
};

bool sharesStorage(const QList<Track> &a, const QList<Track> &b)
{
    return !a.isEmpty() && Lists::same(a, b);
}

// A list published again and again with a few elements changed each time.
// Two copies take turns: the one handed out last is never written to, so
// whoever holds it keeps that value; the other catches up with the changes
// it missed, takes the new ones and is handed out next. Each turn thus
// writes only the changed elements (the first turn copies the list once),
// as long as nobody else still holds the older copy.
class TurnTakingList
{
public:
    explicit TurnTakingList(QList<Track> list) : m_current(list), m_previous(std::move(list)) {}

    // Gives the second copy storage of its own now (a whole copy of the
    // list), so that the first turn writes in place.
    void separate() { m_previous.detach(); }

    // The list handed out last, and the one before it.
    const QList<Track> &current() const { return m_current; }
    const QList<Track> &previous() const { return m_previous; }

    // The current list with the elements at the positions replaced.
    const QList<Track> &replaced(const QList<qsizetype> &positions, const QList<Track> &tracks)
    {
        TrackWalks::add(m_behind.size() + positions.size());
        // Writing to a copy someone else still holds copies it whole first.
        if (!m_previous.isDetached())
            TrackWalks::add(m_previous.size());
        for (const qsizetype position : std::as_const(m_behind))
            m_previous[position] = m_current.at(position);
        for (qsizetype i = 0; i < positions.size(); ++i)
            m_previous[positions.at(i)] = tracks.at(i);
        m_behind = positions;
        std::swap(m_current, m_previous);
        return m_current;
    }

private:
    QList<Track> m_current;
    QList<Track> m_previous;
    QList<qsizetype> m_behind; // positions where m_previous lags m_current
};

// How late a 10 ms timer on this thread ever was while a run read its
// folder: the longest the interface waited to handle an event. Runs only
// while the application's debug messages are on (benchmarks turn them on).
class StallWatch
{
public:
    StallWatch()
    {
        m_timer.setTimerType(Qt::PreciseTimer);
        m_timer.setInterval(tick);
        QObject::connect(&m_timer, &QTimer::timeout,
                         [this] { m_longest = std::max(m_longest, m_sinceTick.restart() - tick); });
        m_sinceTick.start();
        m_sinceStart.start();
        m_timer.start();
    }
    qint64 longestStall() const { return std::max<qint64>(0, std::max(m_longest, m_sinceTick.elapsed() - tick)); }
    qint64 elapsed() const { return m_sinceStart.elapsed(); }

private:
    static constexpr qint64 tick = 10;
    QTimer m_timer;
    QElapsedTimer m_sinceTick;
    QElapsedTimer m_sinceStart;
    qint64 m_longest = 0;
};

// The playing queue as a run last published it, and where the folder's
// tracks sit in it (folder position -> queue positions).
struct FollowedQueue
{
    TurnTakingList queue;
    QMultiHash<qsizetype, qsizetype> positions;
};

} // namespace

struct AppState::EnrichmentRun
{
    EnrichmentRun(QString id, QList<Track> list) : folderID(std::move(id)), index(list), folder(std::move(list))
    {
        // Canonically equal ids in one folder all match the first of them.
        const QList<Track> &tracks = folder.current();
        idsUnique = true;
        for (qsizetype i = 0; i < tracks.size() && idsUnique; ++i)
            idsUnique = index.positionOf(tracks.at(i).id()) == i;
    }

    // The queue with every track of the folder replaced by the folder's
    // current one; `changed` are the folder positions read since the last
    // publication.
    QList<Track> followed(const QList<Track> &playing, const QList<qsizetype> &changed);

    QString folderID;
    // Ids do not change when tags are read: one index serves every publication.
    TrackMatching::Index index;
    bool idsUnique = true;
    TurnTakingList folder;
    std::optional<FollowedQueue> playing;
};

QList<Track> AppState::EnrichmentRun::followed(const QList<Track> &queue, const QList<qsizetype> &changed)
{
    const QList<Track> &tracks = folder.current();
    if (queue.isEmpty()) {
        playing.reset();
        return queue;
    }
    // The shown list plays: replacing each of its tracks gives the new list.
    if (idsUnique && (sharesStorage(queue, folder.previous()) || sharesStorage(queue, tracks))) {
        playing.reset();
        return tracks;
    }
    // The queue this run left: only the tracks just read change in it.
    if (playing && sharesStorage(queue, playing->queue.current())) {
        TrackWalks::add(changed.size());
        QList<qsizetype> at;
        QList<Track> replacements;
        for (const qsizetype position : changed) {
            for (auto it = playing->positions.constFind(position);
                 it != playing->positions.cend() && it.key() == position; ++it) {
                at.append(it.value());
                replacements.append(tracks.at(position));
            }
        }
        if (at.isEmpty())
            return playing->queue.current();
        return playing->queue.replaced(at, replacements);
    }
    // A queue not seen before: look at every element once.
    TrackWalks::add(queue.size());
    QList<Track> result = queue;
    QMultiHash<qsizetype, qsizetype> positions;
    for (qsizetype i = 0; i < result.size(); ++i) {
        if (const qsizetype position = index.positionOf(result.at(i).id()); position >= 0) {
            positions.insert(position, i);
            result[i] = tracks.at(position);
        }
    }
    playing = FollowedQueue{TurnTakingList(result), positions};
    return result;
}

void AppState::startMetadataEnrichment(const QString &folderID)
{
    if (!m_selectedFolder || m_selectedFolder->id() != folderID)
        return;
    const QList<Track> tracks = m_folderTracks.value(folderID);
    // Placeholders carry no duration; a NaN duration was read and stays.
    QList<qsizetype> positions;
    for (qsizetype i = 0; i < tracks.size(); ++i) {
        if (tracks.at(i).duration <= 0)
            positions.append(i);
    }
    if (positions.isEmpty()) {
        setMetadataLoadingFolderID(std::nullopt);
        return;
    }
    const CancellationToken token = m_metadataLoadTask.start();
    setMetadataLoadingFolderID(folderID);
    runMetadataEnrichment(this, token, tracks, positions, folderID);
}

QCoro::Task<void> AppState::runMetadataEnrichment(QPointer<AppState> self, CancellationToken token, QList<Track> tracks,
                                                  QList<qsizetype> positions, QString folderID)
{
    // The task begins on a later turn of the main thread, never inside the
    // call that started it; the state may be gone by then.
    co_await QCoro::sleepFor(std::chrono::milliseconds(0));
    if (!self || token.isCancelled() || !self->m_folderTracks.contains(folderID))
        co_return;
    // The run's list is the only copy it keeps (another would be copied on
    // every change). Its index and its second copy take tens of milliseconds
    // for tens of thousands of tracks: they are made on a worker while the
    // interface goes on (the list is shared; a writer here copies it first).
    // The future is a variable of its own: awaited as a temporary, the run
    // was freed while in use (GCC 12).
    QFuture<std::shared_ptr<EnrichmentRun>> making =
        QtConcurrent::run([folderID, tracks = std::move(tracks)]() mutable {
            auto made = std::make_shared<EnrichmentRun>(folderID, std::move(tracks));
            made->folder.separate();
            return made;
        });
    const std::shared_ptr<EnrichmentRun> made = co_await making;
    if (!self || token.isCancelled() || !self->m_folderTracks.contains(folderID))
        co_return;
    EnrichmentRun &run = *made;
    const std::unique_ptr<StallWatch> watch = lcApp().isDebugEnabled() ? std::make_unique<StallWatch>() : nullptr;
    const auto read = self->m_readMetadata;
    const qsizetype count = positions.size();

    // Files are asked for ahead of those being published, so the readers go
    // from file to file without waiting for this thread, and whatever order
    // they end in, each track is kept until its turn. Once cancelled, no read
    // is handed out any more and what arrives is dropped.
    ReadsDoorbell doorbell;
    std::deque<AskedReads> out;
    std::map<qsizetype, Track> arrived; // by index into positions, until published
    qsizetype asked = 0;
    qsizetype published = 0;
    const auto askAhead = [&] {
        while (asked < count && asked - published < batchSize * batchesAhead) {
            const qsizetype size = std::min(batchSize, count - asked);
            QList<QUrl> urls;
            urls.reserve(size);
            for (qsizetype k = asked; k < asked + size; ++k)
                urls.append(run.folder.current().at(positions.at(k)).url());
            const QFuture<Track> future = read(urls, token);
            doorbell.watch(future);
            out.push_back(AskedReads{.first = asked, .size = size, .future = future});
            asked += size;
        }
    };
    // Takes the tracks read since the last look; false when a reader ended
    // without giving them all (it was cancelled).
    const auto takeArrived = [&] {
        for (auto it = out.begin(); it != out.end();) {
            const bool ended = it->future.isFinished();
            for (qsizetype i = 0; i < it->size && it->left > 0; ++i) {
                if (!it->taken[size_t(i)] && it->future.isResultReadyAt(int(i))) {
                    arrived.emplace(it->first + i, it->future.resultAt(int(i)));
                    it->taken[size_t(i)] = true;
                    --it->left;
                }
            }
            if (it->left == 0)
                it = out.erase(it);
            else if (ended)
                return false;
            else
                ++it;
        }
        return true;
    };
    askAhead();
    // Files are published in list order, 8 at a time: `next` is the first
    // not yet published. Those before it still missing were set aside: they
    // go out as soon as they arrive.
    qsizetype next = 0;
    QElapsedTimer held;
    // The interface draws and takes input while this run waits for reads.
    // When batches are ready one after another it is let in every few
    // milliseconds: a round of the event loop costs more than publishing one.
    QElapsedTimer sinceEvents;
    sinceEvents.start();
    while (published < count) {
        if (!takeArrived())
            co_return; // cut short: the reader was cancelled
        const qsizetype end = std::min(next + batchSize, count);
        qsizetype ready = next;
        while (ready < end && arrived.contains(ready))
            ++ready;
        const bool aheadArrived = arrived.lower_bound(next) != arrived.end();
        if (ready < end && aheadArrived && !held.isValid())
            held.start();
        // The batch goes out when all of it was read, or without the files
        // still being read once the others have waited long enough for them.
        qsizetype upTo = next;
        if (ready == end || (held.isValid() && held.elapsed() >= heldAtMost.count()))
            upTo = end;
        QList<qsizetype> batch;
        QList<Track> readTracks;
        for (auto it = arrived.begin(); it != arrived.end() && it->first < upTo;) {
            batch.append(positions.at(it->first));
            readTracks.append(std::move(it->second));
            it = arrived.erase(it);
        }
        const bool advanced = upTo > next;
        if (advanced) {
            next = upTo;
            held.invalidate();
        }
        if (batch.isEmpty() && advanced)
            continue; // all of that batch is still being read: the next may be ready
        if (batch.isEmpty()) {
            // Nothing to publish: wait for a read, or until the files read
            // have waited long enough for the one before them.
            std::optional<std::chrono::milliseconds> timeout;
            if (held.isValid())
                timeout = std::chrono::milliseconds(std::max<qint64>(1, heldAtMost.count() - held.elapsed()));
            // A variable of its own: awaited as a temporary, a future was
            // freed while in use (GCC 12).
            const QFuture<void> wake = doorbell.next(timeout);
            co_await wake;
            sinceEvents.restart();
        } else {
            // What was read since the last publication is dropped when
            // cancelled, and when the folder's listing was forgotten (a
            // refresh): publishing would bring the old listing back before
            // the new one arrives.
            if (token.isCancelled() || !self || !self->m_folderTracks.contains(folderID))
                co_return;
            published += batch.size();
            self->publishEnrichedTracks(run, batch, readTracks);
            askAhead();
            if (sinceEvents.elapsed() >= eventsEveryMs) {
                co_await QCoro::sleepFor(std::chrono::milliseconds(0));
                sinceEvents.restart();
            }
        }
        if (token.isCancelled() || !self || !self->m_folderTracks.contains(folderID))
            co_return;
    }
    // A newer reading of the same folder owns the flag now.
    if (!self || token.isCancelled())
        co_return;
    self->m_metadataLoadTask.release();
    if (self->m_metadataLoadingFolderID == folderID)
        self->setMetadataLoadingFolderID(std::nullopt);
    if (watch) {
        qCDebug(lcApp).nospace() << "Tags read: " << count << " files in " << watch->elapsed()
                                 << " ms, the interface's longest wait " << watch->longestStall() << " ms";
    }
    // The readers' buffers and the run's old copies are freed by now or as
    // the run ends; a big folder leaves megabytes of them behind otherwise.
    if (count >= releaseAfterTracks)
        QTimer::singleShot(0, &Memory::releaseFreedMemory);
}

void AppState::publishEnrichedTracks(EnrichmentRun &run, const QList<qsizetype> &positions, const QList<Track> &read)
{
    const QList<Track> &tracks = run.folder.replaced(positions, read);
    QStringList readIDs;
    readIDs.reserve(read.size());
    const std::optional<Track> current = m_audioEngine->currentTrack();
    const std::optional<Track> opening = m_audioEngine->loadingTrack();
    for (const Track &track : read) {
        readIDs.append(track.id());
        // A track started before its tags were read takes them where it
        // plays or is being opened: the player bar and the desktop show them.
        if ((current && current->id() == track.id()) || (opening && opening->id() == track.id()))
            m_audioEngine->refreshTrackData(track);
    }

    // In place: the other listings stay where they are.
    m_folderTracks.insert(run.folderID, tracks);
    setFolderTracks(m_folderTracks);
    if (!m_selectedFolder || m_selectedFolder->id() != run.folderID) {
        Q_EMIT trackTagsApplied(readIDs);
        return;
    }

    // The shown list is the run's last one: the new one differs from it at
    // these positions alone.
    if (sharesStorage(m_playbackQueue, run.folder.previous()))
        Q_EMIT playbackQueueTracksReplaced(tracks, positions);
    setPlaybackQueue(tracks);
    setPlayingQueue(run.followed(m_playOrder.playingQueue, positions));
    if (m_selectedTrack) {
        if (const qsizetype position = run.index.positionOf(m_selectedTrack->id()); position >= 0)
            setSelectedTrack(tracks.at(position));
    }
    refreshGaplessQueue();
    Q_EMIT trackTagsApplied(readIDs);
}
