/*
 * Joins a toolbar and a stack of three pages, and keeps both in step with the application state.
 * Clicks either change the section or search flag held here, or write to the state, whose change
 * signals come back to refresh the view. updateContent() picks the page and updateToolbar()
 * derives the buttons' look, both from current values, so they can be called at any time after
 * construction. Name prompts open without blocking and report through their signals.
 */
#include "views/sidebar/SidebarView.h"

#include "app/AppState.h"
#include "platform/foundation/Text.h"
#include "services/playlists/PlaylistManager.h"
#include "theme/OrvantisTheme.h"
#include "views/sidebar/FolderTreeView.h"
#include "views/sidebar/NoFoldersHint.h"
#include "views/sidebar/PlaylistListView.h"
#include "views/sidebar/PlaylistNameDialog.h"
#include "views/sidebar/ToolbarButton.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPainter>
#include <QStackedWidget>
#include <QVBoxLayout>

namespace {

constexpr int toolbarButtonFrame = 32;

// The toolbar's backdrop: the theme's opaque toolbar colour.
class SidebarToolbar : public QWidget
{
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.fillRect(rect(), OrvantisTheme::toolbarBackground());
    }
};

// A 1 x 8 grey bar followed by 12 of space; the same in every theme.
class ToolbarDivider : public QWidget
{
public:
    // The width includes the empty space after the bar, because the toolbar rows have no spacing
    // of their own.
    explicit ToolbarDivider(QWidget *parent) : QWidget(parent) { setFixedSize(1 + 12, 8); }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.fillRect(QRect(0, 0, 1, 8), QColor::fromRgbF(0.251f, 0.251f, 0.251f));
    }
};

ToolbarButton *toolbarButton(const QString &symbol, const QString &name, const QString &help, QWidget *parent)
{
    auto *button = new ToolbarButton(symbol, 13, toolbarButtonFrame, parent);
    button->setAccessibleName(name);
    button->setToolTip(help);
    return button;
}

// With margins and spacing at zero, gaps come only from button frames, dividers and margins set
// explicitly by the caller.
QHBoxLayout *row(QWidget *owner)
{
    auto *layout = new QHBoxLayout(owner);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    return layout;
}

} // namespace

SidebarView::SidebarView(AppState *state, QWidget *parent) : QWidget(parent), m_state(state)
{
    setAcceptDrops(false);
    // Comes first because applyTheme() and updateToolbar() use the widgets it creates. It also
    // reads m_state, which the initialiser list has set by then.
    m_toolbar = buildToolbar();

    m_content = new QStackedWidget(this);
    m_folderTree = new FolderTreeView(state, m_content);
    m_hint = new NoFoldersHint(state, m_content);
    m_playlists = new PlaylistListView(state, m_content);
    m_content->addWidget(m_folderTree);
    m_content->addWidget(m_hint);
    m_content->addWidget(m_playlists);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(m_toolbar);
    // The stretch gives the pages all height left over by the fixed-height toolbar.
    layout->addWidget(m_content, 1);

    connect(m_playlists, &PlaylistListView::renameRequested, this,
            [this](const Playlist &playlist) { presentRenamePrompt(playlist); });

    // Whether any root folder exists decides both the page (tree or hint) and whether the search
    // and filter buttons are enabled, so both are refreshed.
    connect(state, &AppState::rootFoldersChanged, this, [this] {
        updateContent();
        updateToolbar();
    });
    connect(state, &AppState::showMarkedFoldersOnlyChanged, this, &SidebarView::updateToolbar);
    connect(state, &AppState::searchQueryChanged, this, [this](const QString &query) {
        // Only a text that differs goes back into the field, so typing is
        // never disturbed.
        if (m_searchField->text() != query)
            m_searchField->setText(query);
    });
    connect(state, &AppState::folderScrollRequestChanged, this, &SidebarView::onScrollRequestChanged);
    connect(state, &AppState::selectedThemeChanged, this, &SidebarView::applyTheme);
    // Records the request already present, so that only a different one counts as new.
    m_lastScrollRequest = state->folderScrollRequest();

    // The signals above report later changes only; these calls set up the first look, and need the
    // toolbar and all pages to exist.
    applyTheme();
    updateContent();
    updateToolbar();
}

SidebarView::~SidebarView() = default;

QWidget *SidebarView::buildToolbar()
{
    auto *bar = new SidebarToolbar(this);
    bar->setFixedHeight(OrvantisTheme::explorerToolbarHeight);
    bar->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    auto *layout = row(bar);
    layout->setContentsMargins(toolbarHorizontalInset, 0, 5, 0);

    m_settingsButton = toolbarButton(QStringLiteral("slider.horizontal.3"), QStringLiteral("Preferences"),
                                     QStringLiteral("Preferences (F10)"), bar);
    connect(m_settingsButton, &QAbstractButton::clicked, this, [this] {
        if (m_state)
            m_state->setIsSettingsPresented(true);
    });
    m_foldersButton =
        toolbarButton(QStringLiteral("folder.fill"), QStringLiteral("Folders"), QStringLiteral("Folders"), bar);
    m_foldersButton->setCheckable(true);
    connect(m_foldersButton, &QAbstractButton::clicked, this, [this] { setSelectedSection(SidebarSection::folders); });
    m_playlistsButton = toolbarButton(QStringLiteral("list.bullet.rectangle"), QStringLiteral("Playlists"),
                                      QStringLiteral("Playlists"), bar);
    m_playlistsButton->setCheckable(true);
    connect(m_playlistsButton, &QAbstractButton::clicked, this,
            [this] { setSelectedSection(SidebarSection::playlists); });

    layout->addWidget(m_settingsButton);
    layout->addWidget(new ToolbarDivider(bar));
    layout->addWidget(m_foldersButton);
    layout->addWidget(m_playlistsButton);
    layout->addWidget(new ToolbarDivider(bar));

    // The Folders section's items.
    m_folderItems = new QWidget(bar);
    auto *folderRow = row(m_folderItems);
    m_searchButton = toolbarButton(QStringLiteral("magnifyingglass"), QStringLiteral("Search"),
                                   QStringLiteral("Search"), m_folderItems);
    m_searchButton->setCheckable(true);
    connect(m_searchButton, &QAbstractButton::clicked, this, &SidebarView::toggleSearch);

    // The box carries the gap to the right of the field, so hiding it removes field and gap
    // together.
    m_searchFieldBox = new QWidget(m_folderItems);
    auto *fieldRow = row(m_searchFieldBox);
    fieldRow->setContentsMargins(0, 0, 10, 0);
    m_searchField = new QLineEdit(m_searchFieldBox);
    m_searchField->setPlaceholderText(QStringLiteral("Search"));
    m_searchField->setAccessibleName(QStringLiteral("Search"));
    m_searchField->setFrame(false);
    m_searchField->setFixedHeight(25);
    m_searchField->setFont(OrvantisTheme::font(12, OrvantisTheme::Weight::light));
    m_searchField->setText(m_state->searchQuery());
    // Every edit is written through at once.
    connect(m_searchField, &QLineEdit::textEdited, this, [this](const QString &text) {
        // textEdited follows the user's edits and not setText(), so a query put into the field by
        // the state is not sent back to it.
        if (m_state)
            m_state->setSearchQuery(text);
    });
    // Escape hands the keys to the folder list, so the window's keys act again.
    m_searchField->installEventFilter(this);
    fieldRow->addWidget(m_searchField);
    m_searchFieldBox->setVisible(false);

    m_filterButton = new ToolbarButton(QStringLiteral("checkmark.circle"), 14, toolbarButtonFrame, m_folderItems);
    m_filterButton->setCheckable(true);
    m_filterButton->setActiveColorRole(&OrvantisTheme::highlightText);
    connect(m_filterButton, &QAbstractButton::clicked, this, &SidebarView::toggleMarkedFoldersOnly);

    folderRow->addWidget(m_searchButton);
    // While shown, the field takes the spare width. When it is hidden, the stretch at the end
    // takes it instead and keeps the buttons at the left.
    folderRow->addWidget(m_searchFieldBox, 1);
    folderRow->addWidget(m_filterButton);
    folderRow->addStretch(0);
    layout->addWidget(m_folderItems, 1);

    // The Playlists section's items.
    m_playlistItems = new QWidget(bar);
    auto *playlistRow = row(m_playlistItems);
    m_newPlaylistButton = toolbarButton(QStringLiteral("plus.circle"), QStringLiteral("Add New Playlist"),
                                        QStringLiteral("Add New Playlist"), m_playlistItems);
    connect(m_newPlaylistButton, &QAbstractButton::clicked, this, [this] { presentNewPlaylistPrompt(); });
    playlistRow->addWidget(m_newPlaylistButton);
    playlistRow->addStretch(1);
    // Both item groups have the same stretch, and updateToolbar() shows one of them at a time, so
    // the visible group fills the rest of the bar.
    layout->addWidget(m_playlistItems, 1);
    return bar;
}

// --- View state ---

void SidebarView::setSelectedSection(SidebarSection section)
{
    if (section == m_section)
        return;
    // Stored before the two updates, which both read it.
    m_section = section;
    updateContent();
    updateToolbar();
}

void SidebarView::toggleSearch()
{
    // Without root folders there is nothing to search, and the visibility flag stays as it is. The
    // same condition disables the button in updateToolbar().
    if (!m_state || m_state->rootFolders().isEmpty())
        return;
    m_searchVisible = !m_searchVisible;
    // Only the state is cleared here; the searchQueryChanged handler brings the field into line.
    if (!m_searchVisible)
        m_state->setSearchQuery(QString());
    // Shows the box before focus is requested below, since a hidden field cannot take focus right
    // away.
    updateToolbar();
    // What is typed next goes into the field, never to the window's keys.
    if (m_searchVisible)
        m_searchField->setFocus(Qt::OtherFocusReason);
}

void SidebarView::toggleMarkedFoldersOnly()
{
    if (!m_state || m_state->rootFolders().isEmpty())
        return;
    // The button is not touched here: the state's showMarkedFoldersOnlyChanged signal leads to
    // updateToolbar(), which sets its check mark and tooltip.
    m_state->setShowMarkedFoldersOnly(!m_state->showMarkedFoldersOnly());
}

void SidebarView::onScrollRequestChanged(const std::optional<FolderScrollRequest> &request)
{
    if (request == m_lastScrollRequest)
        return;
    // Remembered before the section changes, so the same request arriving again does not pull the
    // user away from the playlists.
    m_lastScrollRequest = request;
    setSelectedSection(SidebarSection::folders);
}

QWidget *SidebarView::currentContent() const
{
    return m_content->currentWidget();
}

void SidebarView::updateContent()
{
    QWidget *wanted = m_playlists;
    // A state that is gone counts as having no folders and shows the hint. The cast gives both
    // branches of the conditional one pointer type.
    if (m_section == SidebarSection::folders)
        wanted = m_state && !m_state->rootFolders().isEmpty() ? static_cast<QWidget *>(m_folderTree) : m_hint;
    if (m_content->currentWidget() != wanted)
        m_content->setCurrentWidget(wanted);
}

void SidebarView::updateToolbar()
{
    const bool folders = m_section == SidebarSection::folders;
    const bool hasRoots = m_state && !m_state->rootFolders().isEmpty();
    // setChecked() emits toggled but not clicked, so updating the buttons does not run their click
    // handlers.
    m_foldersButton->setChecked(folders);
    m_playlistsButton->setChecked(!folders);
    m_folderItems->setVisible(folders);
    m_playlistItems->setVisible(!folders);

    m_searchButton->setEnabled(hasRoots);
    m_searchButton->setChecked(m_searchVisible);
    m_searchFieldBox->setVisible(m_searchVisible);

    const bool markedOnly = m_state && m_state->showMarkedFoldersOnly();
    m_filterButton->setEnabled(hasRoots);
    m_filterButton->setChecked(markedOnly);
    // The text names what the next click does: while only marked folders show, it offers all of
    // them.
    const QString help = markedOnly ? QStringLiteral("Show All Folders") : QStringLiteral("Show Checked Folders");
    m_filterButton->setToolTip(help);
    m_filterButton->setAccessibleName(help);
    m_toolbar->update();
}

// --- Prompts ---

PlaylistNameDialog *SidebarView::presentNewPlaylistPrompt()
{
    auto *prompt = new PlaylistNameDialog(QStringLiteral("New Playlist"), QStringLiteral("Create"), QString(), this);
    // A QPointer turns null when the prompt deletes itself, so isCreatingPlaylist() becomes false
    // without any reset.
    m_newPlaylistPrompt = prompt;
    // The raw pointer is usable here because accepted is emitted before the closed dialog is
    // deleted.
    connect(prompt, &QDialog::accepted, this, [this, prompt] { createPlaylist(prompt->text()); });
    prompt->open();
    return prompt;
}

void SidebarView::createPlaylist(const QString &typed)
{
    // "  Mix " creates "Mix", while a text of spaces alone trims to nothing and creates no
    // playlist.
    const QString name = Text::trimmed(typed);
    if (m_state && !name.isEmpty())
        m_state->playlistManager()->createPlaylist(name, {});
}

PlaylistNameDialog *SidebarView::presentRenamePrompt(const Playlist &playlist)
{
    // Holds a copy for renamingPlaylist() until the prompt finishes.
    m_renamingPlaylist = playlist;
    auto *prompt =
        new PlaylistNameDialog(QStringLiteral("Rename Playlist"), QStringLiteral("Rename"), playlist.name, this);
    // Captures the playlist by value, so the rename still refers to the one the prompt was opened
    // for, even if m_renamingPlaylist has since been replaced.
    connect(prompt, &QDialog::accepted, this, [this, prompt, playlist] {
        if (m_state)
            m_state->playlistManager()->rename(playlist, prompt->text());
    });
    // Both buttons and a dismissal end the renaming.
    connect(prompt, &QDialog::finished, this, [this, playlist] {
        // If a prompt for playlist B opened after one for A, finishing A finds B's id here and
        // leaves the newer entry in place.
        if (m_renamingPlaylist && m_renamingPlaylist->id() == playlist.id())
            m_renamingPlaylist.reset();
    });
    prompt->open();
    return prompt;
}

// --- Look ---

void SidebarView::applyTheme()
{
    QPalette palette = m_searchField->palette();
    palette.setColor(QPalette::Text, OrvantisTheme::mainText());
    // Lets the toolbar's colour show through the field.
    palette.setColor(QPalette::Base, Qt::transparent);
    QColor placeholder = OrvantisTheme::mainText();
    // The placeholder uses the normal text colour at 60 percent opacity, so it follows the theme
    // yet looks fainter than typed text.
    placeholder.setAlphaF(0.6f);
    palette.setColor(QPalette::PlaceholderText, placeholder);
    m_searchField->setPalette(palette);
    update();
    // findChildren() descends through all levels, so nested buttons and pages are repainted too.
    // Parts such as the toolbar's backdrop read their colour while painting and need only this.
    for (QWidget *child : findChildren<QWidget *>())
        child->update();
}

bool SidebarView::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_searchField && event->type() == QEvent::KeyPress &&
        static_cast<QKeyEvent *>(event)->key() == Qt::Key_Escape) {
        // The tree is hidden while the hint or the playlists show; the field then just gives up
        // focus.
        if (m_folderTree->isVisible())
            m_folderTree->setFocus(Qt::OtherFocusReason);
        else
            m_searchField->clearFocus();
        // Consumes the key, so the field does not handle this Escape as well. The text and the
        // search stay as they are.
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

void SidebarView::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.fillRect(rect(), OrvantisTheme::windowSidebarSurface());
}
