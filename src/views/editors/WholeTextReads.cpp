/*
 * Tracks that may hold cut text are checked against the finished and running reads; allWhole()
 * starts what is wanted, and whole() merges the results after readEnded().
 */
#include "views/editors/WholeTextReads.h"

#include "services/tags/TagService.h"

#include <QCoroFuture>

bool WholeTextReads::allWhole(const QList<Track> &tracks)
{
    bool whole = true;
    for (const Track &track : tracks) {
        if (!TagDrafts::mayHoldCutText(track) || m_reads.contains(track.id()))
            continue;
        whole = false;
        if (!m_reading.contains(track.id())) {
            // Marked before run() starts, so that run() cannot clear the mark before it is set,
            // and a repeated call starts no second read.
            m_reading.insert(track.id());
            run(this, track.id(), track.url());
        }
    }
    return whole;
}

QList<Track> WholeTextReads::whole(const QList<Track> &tracks, TagDrafts::TextFields *tooLong) const
{
    QList<Track> whole;
    for (const Track &track : tracks) {
        const auto read = m_reads.constFind(track.id());
        whole.append(read == m_reads.cend() ? track : TagDrafts::withWholeTexts(track, *read, tooLong));
    }
    return whole;
}

QCoro::Task<void> WholeTextReads::run(QPointer<WholeTextReads> reads, QString id, QUrl url)
{
    const TagReading::EditingRead read = co_await TagService::shared().readForEditing(url);
    // The object may have been destroyed during the read.
    if (!reads)
        co_return;
    reads->m_reading.remove(id);
    reads->m_reads.insert(id, read);
    Q_EMIT reads->readEnded();
}
