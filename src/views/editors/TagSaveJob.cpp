/*
 * Walks the tracks one at a time as a coroutine: builds a track's edit, awaits the identity
 * recorded for its file, awaits the write and files the outcome as an edited copy or a failure.
 * forEditor() wires a job to an editor's progress bar and end callback, and start() sets it going.
 * The copies reach the application state in one call after the last track, before finished() is
 * emitted, and then the job deletes itself.
 */
#include "views/editors/TagSaveJob.h"

#include "app/AppState.h"
#include "platform/foundation/FileNames.h"
#include "platform/foundation/Paths.h"
#include "services/tags/TagService.h"
#include "services/tagwriting/ID3WriterError.h"

#include <QCoroFuture>
#include <QProgressBar>

TagSaveJob::TagSaveJob(AppState *state, const QList<Track> &tracks, EditBuilder build,
                       std::shared_ptr<FileIdentities> identities)
    : m_state(state),
      m_tracks(TagDrafts::uniqueByID(tracks)),
      m_build(std::move(build)),
      m_identities(std::move(identities))
{
}

TagSaveJob *TagSaveJob::forEditor(QWidget *editor, AppState *state, const QList<Track> &tracks, EditBuilder build,
                                  std::shared_ptr<FileIdentities> identities, QProgressBar *progress,
                                  std::function<void(const QString &)> ended)
{
    // The caller has to call start() itself, because the job frees itself only at the end of
    // run().
    auto *job = new TagSaveJob(state, tracks, std::move(build), std::move(identities));
    progress->setRange(0, int(job->total()));
    progress->setValue(0);
    // The editor is the context object of both connections, so Qt drops them when it is destroyed.
    // The captured bar must therefore live as long as the editor.
    connect(job, &TagSaveJob::progressed, editor, [progress](qsizetype done, qsizetype total) {
        progress->setRange(0, int(total));
        progress->setValue(int(done));
    });
    connect(job, &TagSaveJob::finished, editor,
            [ended = std::move(ended)](const QStringList &failed, const QStringList &notes) {
                // An empty string tells the editor that no file failed.
                ended(failed.isEmpty() ? QString() : TagDrafts::failureMessage(failed, notes));
            });
    return job;
}

void TagSaveJob::start()
{
    // The coroutine runs inside this call up to its first suspension. If no track needs a write,
    // finished() is emitted before start() returns, so a later connection would miss it.
    run();
}

namespace {

struct Written
{
    std::optional<TagFile::FileIdentity> identity;
    QString note; // why not, where worth saying
};

QCoro::Task<Written> written(QFuture<TagFile::FileIdentity> write, QString fileName)
{
    try {
        co_await write;
        co_return Written{write.result(), QString()}; // rethrows the writer's error
    } catch (const ID3WriterError &error) {
        // A changed file's message names it already.
        if (error.isChangedOnDisk())
            co_return Written{std::nullopt, error.message()};
        co_return Written{std::nullopt, fileName + QStringLiteral(": ") + error.description() + QLatin1Char('.')};
    } catch (const std::exception &error) {
        co_return Written{std::nullopt,
                          fileName + QStringLiteral(": ") + QString::fromLocal8Bit(error.what()) + QLatin1Char('.')};
    } catch (...) {
        co_return Written{std::nullopt, fileName + QStringLiteral(": Unknown error.")};
    }
}

} // namespace

QCoro::Task<void> TagSaveJob::run()
{
    QList<Track> copies;
    QStringList failed, notes;
    TagService &tags = TagService::shared();
    const std::shared_ptr<TagFile::Batch> batch = TagService::newBatch();
    for (qsizetype i = 0; i < m_tracks.size(); ++i) {
        // The reference stays valid across the awaits below because m_tracks is not changed after
        // construction.
        const Track &track = m_tracks.at(i);
        const QString fileName = FileNames::display(Paths::lastPathComponent(Paths::path(track.url())));
        if (!tags.supportsTagWriting(track.url())) {
            failed.append(fileName);
            // The count already includes this file: the third failure still gets a note, the
            // fourth is only listed by name.
            if (failed.size() <= 3)
                notes.append(fileName + QStringLiteral(": ") + ID3WriterError::notAnMP3().description());
        } else {
            const TagDrafts::TagEdit edit = m_build(track);
            if (edit.writesNothing()) {
                copies.append(edit.copy);
            } else {
                QFuture<TagFile::FileIdentity> expected = m_identities->identity(track);
                const TagFile::FileIdentity identity = co_await expected;
                const Written outcome =
                    co_await written(tags.writeTags(track.url(), edit.fields, identity, batch), fileName);
                if (outcome.identity) {
                    m_identities->update(track.id(), *outcome.identity);
                    copies.append(edit.copy);
                } else {
                    failed.append(fileName);
                    if (!outcome.note.isEmpty() && failed.size() <= 3)
                        notes.append(outcome.note);
                }
            }
        }
        Q_EMIT progressed(i + 1, m_tracks.size());
    }
    // The state may have been destroyed while files were being written, which clears the QPointer.
    if (m_state)
        m_state->applyMetadataUpdates(copies);
    Q_EMIT finished(failed, notes);
    deleteLater();
}
