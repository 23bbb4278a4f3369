// The whole sidebar: toolbar, sections, search field, marked-only filter,
// the no-folders hint, the playlists with their prompts and menus, and what
// assistive technology reads.

#include "SidebarTestSupport.h"

#include "Fixtures.h"
#include "ViewFixtures.h"
#include "services/playlists/PlaylistManager.h"
#include "theme/OrvantisTheme.h"
#include "views/sidebar/FolderTreeView.h"
#include "views/sidebar/NoFoldersHint.h"
#include "views/sidebar/PlaylistListView.h"
#include "views/sidebar/PlaylistNameDialog.h"
#include "views/sidebar/PlaylistsModel.h"
#include "views/sidebar/SidebarView.h"
#include "views/sidebar/ThemedLabel.h"
#include "views/sidebar/ToolbarButton.h"

#include <QAbstractItemModelTester>
#include <QAccessible>
#include <QApplication>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QSignalSpy>
#include <QtTest>

using namespace SidebarTest;

namespace {

QStringList names(const QList<Playlist> &playlists)
{
    QStringList result;
    for (const Playlist &playlist : playlists)
        result << playlist.name;
    return result;
}

} // namespace

class SidebarViewTest : public QObject
{
    Q_OBJECT

    std::unique_ptr<Library> lib;
    std::unique_ptr<ScriptedPrompts> prompts;
    std::unique_ptr<SidebarView> sidebar;

    void showSidebar()
    {
        sidebar = std::make_unique<SidebarView>(&lib->state(), nullptr);
        sidebar->resize(260, 500);
        sidebar->show();
        QVERIFY(QTest::qWaitForWindowExposed(sidebar.get()));
    }
    PlaylistManager *playlists() { return lib->state().playlistManager(); }
    void click(QAbstractButton *button) { QTest::mouseClick(button, Qt::LeftButton, {}, button->rect().center()); }

private Q_SLOTS:
    void init()
    {
        lib = std::make_unique<Library>();
        QVERIFY(lib->f.isValid());
        prompts = std::make_unique<ScriptedPrompts>();
        lib->f.environment.prompts = prompts.get();
        OrvantisTheme::setActiveTheme(AppTheme::orvantisDark);
    }
    void cleanup()
    {
        sidebar.reset();
        lib.reset();
        prompts.reset();
    }

    void emptyLibraryShowsTheHint()
    {
        showSidebar();
        QCOMPARE(sidebar->currentContent(), sidebar->noFoldersHint());
        // Search and the filter are dimmed and ignore clicks.
        for (ToolbarButton *button : {sidebar->searchButton(), sidebar->markedFoldersFilterButton()}) {
            QVERIFY(!button->isEnabled());
            QVERIFY(std::abs(button->currentColor().alphaF() - 0.4f) < 0.01f);
            QCOMPARE(button->currentColor().rgb(), OrvantisTheme::mainText().rgb());
            click(button);
        }
        QVERIFY(!sidebar->searchVisible());
        QVERIFY(!lib->state().showMarkedFoldersOnly());
        // The texts, as a screen reader reads them.
        QStringList labels;
        for (const QLabel *label : sidebar->noFoldersHint()->findChildren<ThemedLabel *>())
            labels << label->text();
        QCOMPARE(labels,
                 QStringList({"Drop music folder here", "Manage your music locations", "in Preferences menu (", ")"}));
        QVERIFY(!sidebar->noFoldersHint()->acceptDrops());
    }

    void hintSettingsButtonOpensTheSettings()
    {
        showSidebar();
        QSignalSpy presented(&lib->state(), &AppState::isSettingsPresentedChanged);
        click(sidebar->noFoldersHint()->settingsButton());
        QVERIFY(lib->state().isSettingsPresented());
        QCOMPARE(sidebar->currentContent(), sidebar->noFoldersHint());
    }

    void hintBrowseAddsTheChosenFolder()
    {
        QVERIFY(lib->makeFolders({"Music/A"}));
        showSidebar();
        // Cancelled: the hint stays.
        prompts->folders = {std::nullopt};
        click(sidebar->noFoldersHint()->browseButton());
        QTRY_COMPARE_WITH_TIMEOUT(prompts->folderMessages.size(), 1, wait);
        QCoreApplication::processEvents();
        QCOMPARE(sidebar->currentContent(), sidebar->noFoldersHint());

        prompts->folders = {QUrl::fromLocalFile(lib->path("Music"))};
        click(sidebar->noFoldersHint()->browseButton());
        QTRY_COMPARE_WITH_TIMEOUT(sidebar->currentContent(), sidebar->folderTree(), wait);
        QCOMPARE(lib->selected().value_or(QString()), QStringLiteral("Music"));
        QVERIFY(sidebar->searchButton()->isEnabled());
        QVERIFY(sidebar->markedFoldersFilterButton()->isEnabled());
    }

    void toolbarIsReadable()
    {
        QVERIFY(lib->makeStandardLibrary());
        showSidebar();
        const QList<ToolbarButton *> buttons = sidebar->toolbar()->findChildren<ToolbarButton *>();
        QCOMPARE(buttons.size(), 6);
        QStringList read;
        for (ToolbarButton *button : buttons) {
            QVERIFY2(!button->accessibleName().isEmpty(), qPrintable(button->symbol()));
            QVERIFY(!button->toolTip().isEmpty());
            QAccessibleInterface *accessible = QAccessible::queryAccessibleInterface(button);
            QVERIFY(accessible);
            read << accessible->text(QAccessible::Name);
        }
        QCOMPARE(read, QStringList({"Preferences", "Folders", "Playlists", "Search", "Show Checked Folders",
                                    "Add New Playlist"}));
        QCOMPARE(sidebar->settingsButton()->toolTip(), QStringLiteral("Preferences (F10)"));
        // The section shown reads as checked.
        QVERIFY(QAccessible::queryAccessibleInterface(sidebar->foldersButton())->state().checked);
        QVERIFY(!QAccessible::queryAccessibleInterface(sidebar->playlistsButton())->state().checked);
        // Rows are read by their names.
        QAccessibleInterface *tree = QAccessible::queryAccessibleInterface(sidebar->folderTree());
        QCOMPARE(tree->text(QAccessible::Name), QStringLiteral("Folders"));
        QCOMPARE(sidebar->folderTree()->model()->index(0, 0).data(Qt::AccessibleTextRole).toString(),
                 QStringLiteral("Music"));
        // The folder whose tracks are shown is the tree's selected item.
        QVERIFY(tree->tableInterface());
        QVERIFY(lib->state().selectedFolder());
        QTRY_COMPARE(tree->tableInterface()->selectedCellCount(), 1);
        QAccessibleInterface *shown = tree->tableInterface()->selectedCells().constFirst();
        QCOMPARE(shown->text(QAccessible::Name), lib->state().selectedFolder()->name());
        QVERIFY(shown->state().selected);
        QCOMPARE(sidebar->toolbar()->height(), 50);
    }

    void settingsButtonOpensTheSettings()
    {
        showSidebar();
        click(sidebar->settingsButton());
        QVERIFY(lib->state().isSettingsPresented());
    }

    void searchFieldWritesThroughAndClosingClears()
    {
        QVERIFY(lib->makeStandardLibrary());
        showSidebar();
        QVERIFY(!sidebar->searchField()->isVisible());
        click(sidebar->searchButton());
        QVERIFY(sidebar->searchVisible());
        QVERIFY(sidebar->searchField()->isVisible());
        QVERIFY(sidebar->searchButton()->isChecked());
        QCOMPARE(sidebar->searchField()->placeholderText(), QStringLiteral("Search"));

        QTest::keyClicks(sidebar->searchField(), QStringLiteral("B"));
        QCOMPARE(lib->state().searchQuery(), QStringLiteral("B"));
        QTRY_VERIFY_WITH_TIMEOUT(!lib->state().isFolderSearchInProgress(), wait);
        QVERIFY(sidebar->folderTree()->folderModel()->isSearchMode());

        // The field stays across sections.
        click(sidebar->playlistsButton());
        click(sidebar->foldersButton());
        QVERIFY(sidebar->searchField()->isVisible());
        QCOMPARE(sidebar->searchField()->text(), QStringLiteral("B"));

        click(sidebar->searchButton());
        QVERIFY(!sidebar->searchVisible());
        QCOMPARE(lib->state().searchQuery(), QString());
        QVERIFY(!sidebar->folderTree()->folderModel()->isSearchMode());
        click(sidebar->searchButton());
        QCOMPARE(sidebar->searchField()->text(), QString());
    }

    void searchStaysOpenWhenTheLastFolderGoes()
    {
        QVERIFY(lib->makeStandardLibrary());
        showSidebar();
        click(sidebar->searchButton());
        lib->state().removeFolder(QUrl::fromLocalFile(lib->path("Music")));
        QVERIFY(lib->settle());
        QVERIFY(sidebar->searchField()->isVisible());
        QVERIFY(!sidebar->searchButton()->isEnabled());
        QCOMPARE(sidebar->currentContent(), sidebar->noFoldersHint());
    }

    void markedOnlyFilterButton()
    {
        QVERIFY(lib->makeStandardLibrary());
        showSidebar();
        ToolbarButton *filter = sidebar->markedFoldersFilterButton();
        QCOMPARE(filter->currentColor(), OrvantisTheme::accent());
        click(filter);
        QVERIFY(lib->state().showMarkedFoldersOnly());
        QCOMPARE(lib->f.settingsValue(QStringLiteral("ShowMarkedFoldersOnly")).toBool(), true);
        QCOMPARE(filter->toolTip(), QStringLiteral("Show All Folders"));
        QCOMPARE(filter->currentColor(), OrvantisTheme::highlightText());
        QVERIFY(QAccessible::queryAccessibleInterface(filter)->state().checked);
        click(filter);
        QVERIFY(!lib->state().showMarkedFoldersOnly());
        QCOMPARE(filter->toolTip(), QStringLiteral("Show Checked Folders"));
    }

    void sectionsSwitchContentAndToolbar()
    {
        QVERIFY(lib->makeStandardLibrary());
        showSidebar();
        QCOMPARE(sidebar->currentContent(), sidebar->folderTree());
        QVERIFY(!sidebar->newPlaylistButton()->isVisible());
        click(sidebar->playlistsButton());
        QCOMPARE(sidebar->selectedSection(), SidebarView::SidebarSection::playlists);
        QCOMPARE(sidebar->currentContent(), sidebar->playlistList());
        QVERIFY(sidebar->newPlaylistButton()->isVisible());
        QVERIFY(!sidebar->searchButton()->isVisible());
        QVERIFY(sidebar->playlistsButton()->isChecked());
        QCOMPARE(sidebar->playlistsButton()->currentColor(), OrvantisTheme::buttonActive());
        QCOMPARE(sidebar->foldersButton()->currentColor(), OrvantisTheme::accent());
        // Clicking the shown section again keeps it.
        click(sidebar->playlistsButton());
        QVERIFY(sidebar->playlistsButton()->isChecked());
        click(sidebar->foldersButton());
        QCOMPARE(sidebar->currentContent(), sidebar->folderTree());
    }

    void scrollRequestBringsTheFoldersBack()
    {
        QVERIFY(lib->makeStandardLibrary());
        showSidebar();
        click(sidebar->playlistsButton());
        lib->f.probe().revealFolderInTree(lib->folder("Music/B/B1"));
        QTRY_COMPARE_WITH_TIMEOUT(sidebar->selectedSection(), SidebarView::SidebarSection::folders, wait);
        QCOMPARE(sidebar->currentContent(), sidebar->folderTree());
        QCOMPARE(lib->selected().value_or(QString()), QStringLiteral("Music/B/B1"));
    }

    void newPlaylistPrompt_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<bool>("confirm");
        QTest::addColumn<QStringList>("created");
        QTest::newRow("a name is stored trimmed") << " \tRoad Trip \n" << true << QStringList{"Road Trip"};
        QTest::newRow("blank creates nothing") << "  \n " << true << QStringList{};
        QTest::newRow("empty creates nothing") << "" << true << QStringList{};
        QTest::newRow("cancel creates nothing") << "Road Trip" << false << QStringList{};
        QTest::newRow("names need not be unique") << "P" << true << QStringList{"P"};
    }

    void newPlaylistPrompt()
    {
        QFETCH(QString, typed);
        QFETCH(bool, confirm);
        QFETCH(QStringList, created);
        playlists()->createPlaylist(QStringLiteral("P"), {});
        showSidebar();
        click(sidebar->playlistsButton());
        click(sidebar->newPlaylistButton());
        QVERIFY(sidebar->isCreatingPlaylist());
        PlaylistNameDialog *prompt = sidebar->findChild<PlaylistNameDialog *>();
        QVERIFY(prompt);
        QCOMPARE(prompt->windowTitle(), QStringLiteral("New Playlist"));
        QCOMPARE(prompt->field()->placeholderText(), QStringLiteral("Playlist name"));
        QCOMPARE(prompt->field()->text(), QString());
        QCOMPARE(prompt->confirmButton()->text(), QStringLiteral("Create"));
        QCOMPARE(prompt->cancelButton()->text(), QStringLiteral("Cancel"));
        prompt->field()->setText(typed);
        click(confirm ? prompt->confirmButton() : prompt->cancelButton());
        QTRY_VERIFY(!sidebar->isCreatingPlaylist());
        QCOMPARE(names(playlists()->playlists()), QStringList{"P"} + created);
        // Shown as a row at once.
        QCOMPARE(sidebar->playlistList()->model()->rowCount(), 1 + created.size());
    }

    void renamePrompt_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<bool>("confirm");
        QTest::addColumn<QString>("name");
        QTest::newRow("renamed, trimmed") << "  Evening  " << true << "Evening";
        QTest::newRow("blank keeps the name") << "   " << true << "Morning";
        QTest::newRow("cancel keeps the name") << "Evening" << false << "Morning";
    }

    void renamePrompt()
    {
        QFETCH(QString, typed);
        QFETCH(bool, confirm);
        QFETCH(QString, name);
        playlists()->createPlaylist(QStringLiteral("Morning"), {});
        showSidebar();
        click(sidebar->playlistsButton());
        PlaylistListView *list = sidebar->playlistList();
        std::unique_ptr<QMenu> menu(list->contextMenu(list->model()->index(0, 0)));
        menu->actions().at(0)->trigger();
        QVERIFY(sidebar->renamingPlaylist());
        PlaylistNameDialog *prompt = sidebar->findChild<PlaylistNameDialog *>();
        QVERIFY(prompt);
        QCOMPARE(prompt->windowTitle(), QStringLiteral("Rename Playlist"));
        QCOMPARE(prompt->field()->text(), QStringLiteral("Morning"));
        QCOMPARE(prompt->confirmButton()->text(), QStringLiteral("Rename"));
        prompt->field()->setText(typed);
        click(confirm ? prompt->confirmButton() : prompt->cancelButton());
        QVERIFY(!sidebar->renamingPlaylist());
        QCOMPARE(names(playlists()->playlists()), QStringList{name});
        QCOMPARE(list->model()->index(0, 0).data().toString(), name);
    }

    void playlistRows()
    {
        playlists()->createPlaylist(QStringLiteral("Mix"), {});
        playlists()->favoritesPlaylist();
        showSidebar();
        click(sidebar->playlistsButton());
        PlaylistListView *list = sidebar->playlistList();
        PlaylistsModel *model = list->playlistsModel();
        QAbstractItemModelTester tester(model, QAbstractItemModelTester::FailureReportingMode::QtTest);
        QCOMPARE(model->rowCount(), 2);
        const QPersistentModelIndex mix = model->index(0, 0);
        const QPersistentModelIndex favorites = model->index(1, 0);
        QVERIFY(favorites.data(PlaylistsModel::FavoritesRole).toBool());
        QVERIFY(!mix.data(PlaylistsModel::FavoritesRole).toBool());
        QCOMPARE(favorites.data(Qt::AccessibleTextRole).toString(), QStringLiteral("Favorites"));

        // Menus: the favourites cannot be deleted from theirs.
        std::unique_ptr<QMenu> favoritesMenu(list->contextMenu(favorites));
        QCOMPARE(texts(favoritesMenu.get()), QStringList{QStringLiteral("Rename\u2026")});
        std::unique_ptr<QMenu> mixMenu(list->contextMenu(mix));
        QCOMPARE(texts(mixMenu.get()), QStringList({QStringLiteral("Rename\u2026"), QStringLiteral("Delete")}));

        // A click opens the playlist; the row shows it open.
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualRect(mix).center());
        QVERIFY(lib->state().openPlaylist());
        QCOMPARE(lib->state().openPlaylist()->name, QStringLiteral("Mix"));
        QVERIFY(mix.data(PlaylistsModel::OpenRole).toBool());
        QVERIFY(!favorites.data(PlaylistsModel::OpenRole).toBool());

        // Renaming to exactly "Favorites" gives the heart; the test is exact.
        ModelLog log(model, *lib);
        playlists()->rename(playlists()->playlists().at(0), QStringLiteral("favorites"));
        QVERIFY(!mix.data(PlaylistsModel::FavoritesRole).toBool());
        playlists()->rename(playlists()->playlists().at(0), QStringLiteral("Favorites"));
        QVERIFY(mix.data(PlaylistsModel::FavoritesRole).toBool());
        QCOMPARE(log.entries, QStringList({"changed favorites", "changed Favorites"}));
        std::unique_ptr<QMenu> renamedMenu(list->contextMenu(mix));
        QCOMPARE(texts(renamedMenu.get()), QStringList{QStringLiteral("Rename\u2026")});
        playlists()->rename(playlists()->playlists().at(0), QStringLiteral("Mix"));

        // A list published again unchanged announces nothing.
        log.entries.clear();
        playlists()->addTracks({}, playlists()->playlists().at(1));
        QCOMPARE(log.entries, QStringList());

        // Deleting the open playlist leaves none open; its row goes alone.
        std::unique_ptr<QMenu> menu(list->contextMenu(mix));
        QCOMPARE(menu->actions().size(), 2);
        menu->actions().at(1)->trigger();
        QVERIFY(!lib->state().openPlaylist());
        QCOMPARE(log.entries, QStringList{"removed <top> 0-0"});
        QCOMPARE(favorites.row(), 0);
    }

    void hoveredPlaylistRowIsHighlighted()
    {
        playlists()->createPlaylist(QStringLiteral("Mix"), {});
        playlists()->createPlaylist(QStringLiteral("Other"), {});
        lib->state().setFollowOSTheme(false);
        lib->state().setSelectedTheme(AppTheme::systemDark); // an opaque hover background
        showSidebar();
        click(sidebar->playlistsButton());
        PlaylistListView *list = sidebar->playlistList();
        const QRect mix = list->visualRect(list->model()->index(0, 0));
        const QRect other = list->visualRect(list->model()->index(1, 0));
        QCOMPARE(mix.height(), 26);
        QTest::mouseMove(list->viewport(), mix.center());
        QTRY_COMPARE(list->viewport()->grab().toImage().pixelColor(mix.right() - 1, mix.top() + 1).rgb(),
                     OrvantisTheme::itemHoverBackground().rgb());
        const QImage image = list->viewport()->grab().toImage();
        QVERIFY(image.pixelColor(other.right() - 1, other.top() + 1).rgb() !=
                OrvantisTheme::itemHoverBackground().rgb());
    }

    void themeChangesRepaint()
    {
        QVERIFY(lib->makeStandardLibrary());
        showSidebar();
        const QPoint inToolbar(sidebar->width() - 3, 3);
        QCOMPARE(sidebar->grab().toImage().pixelColor(inToolbar).rgb(), OrvantisTheme::toolbarBackground().rgb());
        lib->state().setSelectedTheme(AppTheme::systemLight);
        QCOMPARE(sidebar->grab().toImage().pixelColor(inToolbar).rgb(), OrvantisTheme::toolbarBackground().rgb());
        QCOMPARE(OrvantisTheme::toolbarBackground().rgb(), QColor::fromRgbF(0.898f, 0.898f, 0.898f).rgb());
    }

    void screenshot()
    {
        QVERIFY(lib->makeStandardLibrary());
        QVERIFY(lib->apply("expand Music/A; mark Music/A/A2; open Music/A/A1"));
        playlists()->favoritesPlaylist();
        // The player's own look.
        lib->state().setFollowOSTheme(false);
        lib->state().setSelectedTheme(AppTheme::orvantisDark);
        showSidebar();
        sidebar->resize(260, 360);
        QVERIFY(!ViewFixtures::saveScreenshot(sidebar.get(), QStringLiteral("sidebar")).isEmpty());
    }
};

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    SidebarViewTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_sidebarview.moc"
