#pragma once
// The state's questions answered with dialogs: a folder panel and an alert,
// each opened without blocking over the main window that is in front, and
// each task finishing when its dialog is answered. A dialog that goes away
// unanswered (its window closed under it) counts as cancelled.

#include "app/Prompts.h"

#include <functional>

class QWidget;

class DialogPrompts : public Prompts
{
public:
    // `parentWindow` gives the window a dialog opens over (none: its own window).
    explicit DialogPrompts(std::function<QWidget *()> parentWindow = {});

    QCoro::Task<std::optional<QUrl>> chooseFolder(const QString &message) override;
    QCoro::Task<bool> confirm(const QString &message, const QString &informativeText, const QString &confirmTitle,
                              const QString &cancelTitle) override;

    // Where the folder panel opens: the user's music folder (XDG), else home.
    static QString startFolder();

private:
    QWidget *parentWindow() const;

    std::function<QWidget *()> m_parentWindow;
};
