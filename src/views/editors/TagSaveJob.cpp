#include "views/editors/TagSaveJob.h"

#include "app/AppState.h"
#include "platform/foundation/Paths.h"
#include "services/tags/TagService.h"

#include <QCoroFuture>
#include <QProgressBar>

TagSaveJob::TagSaveJob(AppState *state, const QList<Track> &tracks, EditBuilder build)
    : m_state(state), m_tracks(TagDrafts::uniqueByID(tracks)), m_build(std::move(build))
{
}

TagSaveJob *TagSaveJob::forEditor(QWidget *editor, AppState *state, const QList<Track> &tracks, EditBuilder build,
                                  QProgressBar *progress, std::function<void(const QStringList &)> ended)
{
    auto *job = new TagSaveJob(state, tracks, std::move(build));
    progress->setRange(0, int(job->total()));
    progress->setValue(0);
    connect(job, &TagSaveJob::progressed, editor, [progress](qsizetype done, qsizetype total) {
        progress->setRange(0, int(total));
        progress->setValue(int(done));
    });
    connect(job, &TagSaveJob::finished, editor, std::move(ended));
    return job;
}

void TagSaveJob::start()
{
    run();
}

namespace {

QCoro::Task<bool> written(QFuture<void> write)
{
    try {
        co_await write;
        write.waitForFinished(); // rethrows the writer's error
        co_return true;
    } catch (...) {
        co_return false;
    }
}

} // namespace

QCoro::Task<void> TagSaveJob::run()
{
    QList<Track> copies;
    QStringList failed;
    TagService &tags = TagService::shared();
    for (qsizetype i = 0; i < m_tracks.size(); ++i) {
        const Track &track = m_tracks.at(i);
        const QString fileName = Paths::lastPathComponent(Paths::path(track.url()));
        if (!tags.supportsTagWriting(track.url())) {
            failed.append(fileName);
        } else {
            const TagDrafts::TagEdit edit = m_build(track);
            if (co_await written(tags.writeMetadata(edit.writtenTrack())))
                copies.append(edit.copy);
            else
                failed.append(fileName);
        }
        Q_EMIT progressed(i + 1, m_tracks.size());
    }
    if (m_state)
        m_state->applyMetadataUpdates(copies);
    Q_EMIT finished(failed);
    deleteLater();
}
