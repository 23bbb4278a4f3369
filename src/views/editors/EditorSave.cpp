/*
 * Runs a sheet's save through one job at a time. start() clears the error, marks the save as
 * running and gives the job a callback to ended(), which resets that state, refreshes, and then
 * accepts the sheet or shows the failure.
 */
#include "views/editors/EditorSave.h"

#include "views/editors/EditorParts.h"

#include <QDialog>

EditorSave::EditorSave(QDialog *sheet, EditorParts::ErrorLine *errorLine, QProgressBar *progress,
                       std::function<void()> refresh)
    : QObject(sheet),
      m_sheet(sheet),
      m_errorLine(errorLine),
      m_progress(progress),
      m_refresh(std::move(refresh))
{
}

bool EditorSave::showsProgress() const
{
    return m_isSaving && m_job && m_job->total() > 1;
}

void EditorSave::setErrorMessage(const std::optional<QString> &message)
{
    m_errorMessage = message;
    m_errorLine->setMessage(message);
    Q_EMIT errorMessageChanged();
}

void EditorSave::refreshNotingKeyboard()
{
    m_errorLine->updateNotingKeyboard(m_refresh);
}

void EditorSave::start(AppState *state, const QList<Track> &tracks, TagSaveJob::EditBuilder build,
                       std::shared_ptr<FileIdentities> identities)
{
    setErrorMessage(std::nullopt);
    m_isSaving = true;
    m_job = TagSaveJob::forEditor(m_sheet, state, tracks, std::move(build), std::move(identities), m_progress,
                                  [this](const QString &failure) { ended(failure); });
    // Comes after m_isSaving and m_job are set, so the refresh already shows the save as running.
    refreshNotingKeyboard();
    m_job->start();
}

void EditorSave::ended(const QString &failureMessage)
{
    m_isSaving = false;
    m_job = nullptr;
    // The refresh reads isSaving() and showsProgress(), so both members are reset before it.
    m_refresh();
    if (failureMessage.isEmpty())
        m_sheet->accept();
    else
        setErrorMessage(failureMessage);
}
