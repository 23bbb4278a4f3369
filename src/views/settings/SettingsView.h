#pragma once
// The settings sheet: a fixed 640 x 460 panel with the list of pages on the
// left and the chosen page, under its title and a close button, on the
// right. It opens on General every time; a page is built when it is chosen
// and discarded when another one is, so it keeps nothing across visits.
//
// The main window makes a new sheet each time AppState.isSettingsPresented
// turns true and opens it with open(). The sheet writes false back when it
// is closed, and closes itself when the property turns false by other means.

#include "views/settings/SettingsTab.h"

#include <QAbstractButton>
#include <QDialog>
#include <QList>
#include <QPointer>

class AppState;
class QScrollArea;
class QVBoxLayout;
class SettingsText;
class SymbolButton;

// One row of the page list: the page's symbol and name; checked while its
// page is shown (set by the sheet, not by clicks).
class SettingsPageRow : public QAbstractButton
{
    Q_OBJECT
public:
    SettingsPageRow(SettingsTab tab, QWidget *parent = nullptr);

    SettingsTab tab() const { return m_tab; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    void nextCheckState() override {}

private:
    SettingsTab m_tab;
};

class SettingsView : public QDialog
{
    Q_OBJECT
public:
    explicit SettingsView(AppState *state, QWidget *parent = nullptr);
    ~SettingsView() override;

    SettingsTab selectedTab() const { return m_selectedTab; }
    // Shows the page at once (nothing happens for the page already shown).
    void setSelectedTab(SettingsTab tab);

    // For tests and the window: the parts of the sheet.
    QList<SettingsPageRow *> pageRows() const { return m_rows; }
    SettingsPageRow *pageRow(SettingsTab tab) const;
    QWidget *currentPage() const { return m_page; }
    SettingsText *title() const { return m_title; }
    SymbolButton *closeButton() const { return m_closeButton; }
    QScrollArea *pageScrollArea() const { return m_scrollArea; }

    void done(int result) override;

Q_SIGNALS:
    void selectedTabChanged(SettingsTab tab);

private:
    QWidget *buildPageList();
    QWidget *buildPagePane();
    QWidget *makePage(SettingsTab tab);
    void showPage(SettingsTab tab);
    void applyColorScheme();

    QPointer<AppState> m_state;
    SettingsTab m_selectedTab = SettingsTab::general;
    QList<SettingsPageRow *> m_rows;
    SettingsText *m_title = nullptr;
    SymbolButton *m_closeButton = nullptr;
    QScrollArea *m_scrollArea = nullptr;
    QVBoxLayout *m_pageLayout = nullptr;
    QPointer<QWidget> m_page;
};
