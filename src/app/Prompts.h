#pragma once
// The questions the application state asks the user. The interface answers
// them with its dialogs (modally, on the main thread); tests answer them
// directly. The state itself never shows a window.

#include <QString>
#include <QUrl>

#include <optional>

class Prompts
{
public:
    virtual ~Prompts() = default;

    // One folder, files not selectable; absent when cancelled. An empty
    // message means the panel's own wording.
    virtual std::optional<QUrl> chooseFolder(const QString &message) = 0;

    // An alert with a message, an informative text and two buttons; true
    // when the first (confirming) button was chosen.
    virtual bool confirm(const QString &message, const QString &informativeText, const QString &confirmTitle,
                         const QString &cancelTitle) = 0;
};
