#pragma once
// The questions the application state asks the user. The interface answers
// them with its dialogs, opened without blocking (open()), each task
// finishing when its dialog is answered; tests answer them directly or
// later. The state itself never shows a window, and a flow that awaits an
// answer checks afterwards that the state and its context are still there.

#include <QCoroTask>
#include <QString>
#include <QUrl>

#include <optional>

class Prompts
{
public:
    virtual ~Prompts() = default;

    // One folder, files not selectable; absent when cancelled. An empty
    // message means the panel's own wording. The URL is the dialog's, its
    // path as Qt decoded it (Paths::enteredFileURL makes it the listing's).
    virtual QCoro::Task<std::optional<QUrl>> chooseFolder(const QString &message) = 0;

    // An alert with a message, an informative text and two buttons; true
    // when the first (confirming) button was chosen.
    virtual QCoro::Task<bool> confirm(const QString &message, const QString &informativeText,
                                      const QString &confirmTitle, const QString &cancelTitle) = 0;
};
