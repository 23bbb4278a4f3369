#pragma once
// Shown in the folders section while the library has no folder: how to add
// music, a link that opens the folder picker and a button that opens the
// settings, where music locations are managed. Accepts no drops.

#include <QPointer>
#include <QWidget>

class AppState;
class LinkButton;
class SymbolButton;

class NoFoldersHint : public QWidget
{
    Q_OBJECT

public:
    explicit NoFoldersHint(AppState *state, QWidget *parent = nullptr);

    LinkButton *browseButton() const { return m_browse; }
    SymbolButton *settingsButton() const { return m_settings; }

private:
    QPointer<AppState> m_state;
    LinkButton *m_browse = nullptr;
    SymbolButton *m_settings = nullptr;
};
