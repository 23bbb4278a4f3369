#pragma once
// The left column of the main window: a 50-point toolbar over one of three
// contents: the folder list (tree or search results), the hint shown while
// the library has no folder, or the playlists. Everything it shows or
// changes lives in AppState and its playlist manager; the sidebar keeps only
// its own view state (the section shown, whether the search field shows,
// the open name prompts). A new folder scroll request of the state brings
// the folder list back, also from the playlists.
//
// Built from the state alone; works standalone.

#include "app/FolderScrollRequest.h"
#include "models/Playlist.h"

#include <QPointer>
#include <QWidget>

#include <optional>

class AppState;
class FolderTreeView;
class NoFoldersHint;
class PlaylistListView;
class PlaylistNameDialog;
class QLineEdit;
class QStackedWidget;
class ToolbarButton;

class SidebarView : public QWidget
{
    Q_OBJECT

public:
    enum class SidebarSection {
        folders,
        playlists
    };

    static constexpr int toolbarHorizontalInset = 20;

    explicit SidebarView(AppState *state, QWidget *parent = nullptr);
    ~SidebarView() override;

    // --- View state ---

    SidebarSection selectedSection() const { return m_section; }
    void setSelectedSection(SidebarSection section);
    bool searchVisible() const { return m_searchVisible; }
    // The search button: shows or hides the field; hiding it clears the
    // state's search text (so the tree returns at once).
    void toggleSearch();
    // The marked-only filter button.
    void toggleMarkedFoldersOnly();

    // --- Playlist name prompts ---

    // "New Playlist": "Create" makes a playlist of the trimmed name, unless
    // it is empty.
    PlaylistNameDialog *presentNewPlaylistPrompt();
    // "Rename Playlist", filled with the current name: "Rename" hands the
    // text as typed to the playlist manager (which trims it and ignores a
    // blank name).
    PlaylistNameDialog *presentRenamePrompt(const Playlist &playlist);
    bool isCreatingPlaylist() const { return !m_newPlaylistPrompt.isNull(); }
    const std::optional<Playlist> &renamingPlaylist() const { return m_renamingPlaylist; }

    // --- Parts ---

    FolderTreeView *folderTree() const { return m_folderTree; }
    NoFoldersHint *noFoldersHint() const { return m_hint; }
    PlaylistListView *playlistList() const { return m_playlists; }
    // The content shown now: one of the three above.
    QWidget *currentContent() const;
    QWidget *toolbar() const { return m_toolbar; }
    QLineEdit *searchField() const { return m_searchField; }
    ToolbarButton *settingsButton() const { return m_settingsButton; }
    ToolbarButton *foldersButton() const { return m_foldersButton; }
    ToolbarButton *playlistsButton() const { return m_playlistsButton; }
    ToolbarButton *searchButton() const { return m_searchButton; }
    ToolbarButton *markedFoldersFilterButton() const { return m_filterButton; }
    ToolbarButton *newPlaylistButton() const { return m_newPlaylistButton; }

protected:
    void paintEvent(QPaintEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QWidget *buildToolbar();
    void updateContent();
    void updateToolbar();
    void applyTheme();
    void onScrollRequestChanged(const std::optional<FolderScrollRequest> &request);
    void createPlaylist(const QString &typed);

    QPointer<AppState> m_state;
    SidebarSection m_section = SidebarSection::folders;
    bool m_searchVisible = false;
    QPointer<PlaylistNameDialog> m_newPlaylistPrompt;
    std::optional<Playlist> m_renamingPlaylist;
    std::optional<FolderScrollRequest> m_lastScrollRequest;

    QWidget *m_toolbar = nullptr;
    ToolbarButton *m_settingsButton = nullptr;
    ToolbarButton *m_foldersButton = nullptr;
    ToolbarButton *m_playlistsButton = nullptr;
    QWidget *m_folderItems = nullptr;
    ToolbarButton *m_searchButton = nullptr;
    QLineEdit *m_searchField = nullptr;
    QWidget *m_searchFieldBox = nullptr;
    ToolbarButton *m_filterButton = nullptr;
    QWidget *m_playlistItems = nullptr;
    ToolbarButton *m_newPlaylistButton = nullptr;

    QStackedWidget *m_content = nullptr;
    FolderTreeView *m_folderTree = nullptr;
    NoFoldersHint *m_hint = nullptr;
    PlaylistListView *m_playlists = nullptr;
};
