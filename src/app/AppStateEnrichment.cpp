// Tag enrichment: the selected folder's placeholder tracks get their real
// tags, one file at a time, published every 8 files and after the last.
#include "app/AppState.h"

#include "app/TrackMatching.h"
#include "services/tags/TagService.h"

#include <QCoroFuture>
#include <QCoroTimer>

#include <chrono>

namespace {
constexpr qsizetype batchSize = 8;
// Reads handed to the tag service ahead of the one being awaited.
constexpr qsizetype readAhead = 2;
} // namespace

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
    // Ids do not change when tags are read: one index serves every publication.
    const TrackMatching::Index index(tracks);
    // The next files are asked for before this one is applied, so the tag
    // service goes from file to file without waiting for this thread. (A
    // cancelled run may thus read a file or two more; their results are
    // dropped.)
    TagService &tags = TagService::shared();
    QList<QFuture<Track>> ahead;
    qsizetype asked = 0;
    const auto askAhead = [&] {
        while (asked < positions.size() && ahead.size() < readAhead)
            ahead.append(tags.readMetadata(tracks.at(positions.at(asked++)).url()));
    };
    askAhead();
    qsizetype unpublished = 0; // the first position read since the last publication
    for (qsizetype k = 0; k < positions.size(); ++k) {
        if (token.isCancelled() || !self)
            co_return;
        const QFuture<Track> reading = ahead.takeFirst();
        askAhead();
        tracks[positions.at(k)] = co_await reading;
        if ((k + 1) % batchSize != 0 && k + 1 != positions.size())
            continue;
        // What was read since the last publication is dropped when cancelled.
        if (token.isCancelled() || !self)
            co_return;
        QStringList readIDs;
        for (qsizetype i = unpublished; i <= k; ++i)
            readIDs.append(tracks.at(positions.at(i)).id());
        unpublished = k + 1;
        self->publishEnrichedTracks(folderID, tracks, index, readIDs);
        // Let the interface draw and take input between batches.
        co_await QCoro::sleepFor(std::chrono::milliseconds(0));
    }
    // A newer reading of the same folder owns the flag now.
    if (!self || token.isCancelled())
        co_return;
    self->m_metadataLoadTask.release();
    if (self->m_metadataLoadingFolderID == folderID)
        self->setMetadataLoadingFolderID(std::nullopt);
}

void AppState::publishEnrichedTracks(const QString &folderID, const QList<Track> &tracks,
                                     const TrackMatching::Index &index, const QStringList &readIDs)
{
    QHash<QString, QList<Track>> folderTracks = m_folderTracks;
    folderTracks.insert(folderID, tracks);
    setFolderTracks(folderTracks);
    if (!m_selectedFolder || m_selectedFolder->id() != folderID) {
        Q_EMIT trackTagsApplied(readIDs);
        return;
    }

    setPlaybackQueue(tracks);
    QList<Track> playing = m_playOrder.playingQueue;
    for (Track &track : playing) {
        if (const qsizetype position = index.positionOf(track.id()); position >= 0)
            track = tracks.at(position);
    }
    setPlayingQueue(playing);
    if (m_selectedTrack) {
        if (const qsizetype position = index.positionOf(m_selectedTrack->id()); position >= 0)
            setSelectedTrack(tracks.at(position));
    }
    refreshGaplessQueue();
    Q_EMIT trackTagsApplied(readIDs);
}
