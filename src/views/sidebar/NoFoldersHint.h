#pragma once
// Shown in the folders section while the library has no folder: how to add
// music, a link that opens the folder picker and a button that opens the
// settings, where music locations are managed. Accepts no drops.

#include <QPointer>
#include <QWidget>

class AppState;
class LinkButton;
class ToolbarButton;

class NoFoldersHint : public QWidget
{
    Q_OBJECT

public:
    explicit NoFoldersHint(AppState *state, QWidget *parent = nullptr);

    LinkButton *browseButton() const { return m_browse; }
    ToolbarButton *settingsButton() const { return m_settings; }

private:
    QPointer<AppState> m_state;
    LinkButton *m_browse = nullptr;
    ToolbarButton *m_settings = nullptr;
};
