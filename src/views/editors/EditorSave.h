#pragma once
// The Save of a tag editor and its one error line, one behaviour for both
// editors: Save clears the line and starts writing; while the files are
// written the sheet stays usable and shows the count; at the end the sheet
// closes, or stays open and tells which files were not written.

#include "models/Track.h"
#include "views/editors/FileIdentities.h"
#include "views/editors/TagSaveJob.h"

#include <QObject>
#include <QPointer>

#include <functional>
#include <memory>
#include <optional>

class AppState;
class QDialog;
class QProgressBar;

namespace EditorParts {
class ErrorLine;
}

class EditorSave : public QObject
{
    Q_OBJECT

public:
    // `refresh` redraws the sheet's state (buttons enabled or busy, the
    // progress shown); run after every change of the save's state.
    EditorSave(QDialog *sheet, EditorParts::ErrorLine *errorLine, QProgressBar *progress,
               std::function<void()> refresh);

    bool isSaving() const { return m_isSaving; }
    // The running save, until it has finished.
    TagSaveJob *job() const { return m_job; }
    // Whether the sheet shows the count of files written.
    bool showsProgress() const;

    const std::optional<QString> &errorMessage() const { return m_errorMessage; }
    void setErrorMessage(const std::optional<QString> &message);

    // Runs the sheet's refresh where it may disable the control with the
    // keyboard (work that starts), so the keyboard comes back to it.
    void refreshNotingKeyboard();

    // Writes the tracks, each edited by `build` when its turn comes.
    void start(AppState *state, const QList<Track> &tracks, TagSaveJob::EditBuilder build,
               std::shared_ptr<FileIdentities> identities);

    // An edit builder reading the sheet's draft afresh for each track, so
    // text typed during a save reaches the files after it; once the sheet
    // is gone, the draft as it left it.
    template<typename Draft>
    static TagSaveJob::EditBuilder fromDraft(QObject *sheet, const Draft *draft,
                                             std::function<TagDrafts::TagEdit(const Draft &, const Track &)> edit)
    {
        auto last = std::make_shared<Draft>(*draft);
        return [alive = QPointer<QObject>(sheet), draft, last, edit = std::move(edit)](const Track &track) {
            if (alive)
                *last = *draft;
            return edit(*last, track);
        };
    }

Q_SIGNALS:
    void errorMessageChanged();

private:
    void ended(const QString &failureMessage);

    QDialog *m_sheet;
    EditorParts::ErrorLine *m_errorLine;
    QProgressBar *m_progress;
    std::function<void()> m_refresh;
    bool m_isSaving = false;
    QPointer<TagSaveJob> m_job;
    std::optional<QString> m_errorMessage;
};
