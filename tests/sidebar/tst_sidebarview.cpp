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
#include <QVBoxLayout>
#include <QtTest>

using namespace SidebarTest;

namespace {

// Keeps the order and any duplicates, so a comparison with the result checks the playlists' order
// and number too.
QStringList names(const QList<Playlist> &playlists)
{
    QStringList result;
    for (const Playlist &playlist : playlists)
        result << playlist.name;
    return result;
}

} // namespace

// Each test starts with a new library and no sidebar. It first fills the library as it needs, then
// calls showSidebar() for mouse tests or showSidebarInWindow() for focus and Tab tests. The
// helpers below work on whatever the chosen call has built.
class SidebarViewTest : public QObject
{
    Q_OBJECT

    std::unique_ptr<Library> lib;
    // The library's environment holds a bare pointer to this object, so it must outlive the
    // library.
    std::unique_ptr<ScriptedPrompts> prompts;
    // Holds the sidebar and a button after it for the keyboard's tests; the
    // sidebar is let go before it.
    std::unique_ptr<QWidget> window;
    // Owned by the window and set only by showSidebarInWindow(), so it may be used only in tests
    // that call that, and only until cleanup().
    QPushButton *after = nullptr;
    // Has two possible owners when it sits in the window: this pointer and its parent widget.
    // Deleting the sidebar first takes it out of the parent's children; the other way round it
    // would be deleted twice.
    std::unique_ptr<SidebarView> sidebar;

    // Shows the sidebar as a window of its own, with no parent. That is enough for clicks sent
    // straight to a widget, but `window` stays null, so key() cannot be used after it.
    void showSidebar()
    {
        sidebar = std::make_unique<SidebarView>(&lib->state(), nullptr);
        sidebar->resize(260, 500);
        sidebar->show();
        QVERIFY(QTest::qWaitForWindowExposed(sidebar.get()));
    }
    // The sidebar with a button after it in one window, so that Tab goes
    // round: the button, then the sidebar's stops.
    void showSidebarInWindow()
    {
        window = std::make_unique<QWidget>();
        auto *layout = new QHBoxLayout(window.get());
        sidebar.reset(new SidebarView(&lib->state(), window.get()));
        // The fixed width keeps the layout from stretching the sidebar; the rest of the window's
        // 400 goes to the button.
        sidebar->setFixedWidth(260);
        layout->addWidget(sidebar.get());
        after = new QPushButton(QStringLiteral("After"), window.get());
        layout->addWidget(after);
        window->resize(400, 500);
        window->show();
        // Focus and Tab work only in the active window, so the helper asks for activation and
        // waits until it has come.
        window->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(window.get()));
    }
    // Sends the key to the window, not to a chosen widget, so that Qt itself finds the receiver by
    // focus, and Tab moves the focus as it does for a user. Needs showSidebarInWindow() first.
    void key(Qt::Key key, Qt::KeyboardModifiers modifiers = {})
    {
        QTest::keyClick(window->windowHandle(), key, modifiers);
    }
    // The sidebar drawn over the window's own background, as the main window
    // shows it (a theme's surfaces may be see-through).
    QImage drawnSidebar() { return ViewFixtures::drawnOver(sidebar.get(), OrvantisTheme::mainBackground()); }
    // A widget as a screen reader names it, with its kind.
    static QString described(QWidget *widget)
    {
        // Tab may leave no widget focused; "none" then shows up in the compared list instead of a
        // crash.
        if (!widget)
            return QStringLiteral("none");
        QAccessibleInterface *accessible = QAccessible::queryAccessibleInterface(widget);
        // The class name keeps apart widgets read by the same name, such as the button 'Search'
        // and the field 'Search'.
        return QStringLiteral("%1 '%2'").arg(widget->metaObject()->className(),
                                             accessible ? accessible->text(QAccessible::Name) : QString());
    }
    // Borrowed from the state, so it is valid only as long as `lib`.
    PlaylistManager *playlists() { return lib->state().playlistManager(); }
    // Goes to the button directly and returns once it has been handled, so what a button changes
    // at once can be checked on the next line. A disabled button gets the click too and ignores
    // it.
    void click(QAbstractButton *button) { QTest::mouseClick(button, Qt::LeftButton, {}, button->rect().center()); }

private Q_SLOTS:
    void init()
    {
        // Every test gets its own library, so folders, playlists and settings from one do not
        // reach the next.
        lib = std::make_unique<Library>();
        QVERIFY(lib->f.isValid());
        prompts = std::make_unique<ScriptedPrompts>();
        // Set before any sidebar exists, so that a request for a folder gets a scripted answer and
        // no dialog waits for a user.
        lib->f.environment.prompts = prompts.get();
        OrvantisTheme::setActiveTheme(AppTheme::orvantisDark);
    }
    void cleanup()
    {
        // The order matters: the sidebar uses the library's state and lies in the window, and the
        // library's environment points to the prompts. So each one goes before what it depends on.
        // This also runs after a failed test.
        sidebar.reset();
        window.reset();
        lib.reset();
        prompts.reset();
    }

    void emptyLibraryShowsTheHint()
    {
        showSidebar();
        // Compares widget pointers: the content shown must be the hint itself.
        QCOMPARE(sidebar->currentContent(), sidebar->noFoldersHint());
        // Search and the filter are dimmed and ignore clicks.
        for (ToolbarButton *button : {sidebar->searchButton(), sidebar->markedFoldersFilterButton()}) {
            QVERIFY(!button->isEnabled());
            // Dimming is the normal text colour at 0.4 opacity. The alpha is stored as an integer
            // and does not come back as exactly 0.4, hence the tolerance; the next check compares
            // the colour without its alpha.
            QVERIFY(std::abs(button->currentColor().alphaF() - 0.4f) < 0.01f);
            QCOMPARE(button->currentColor().rgb(), OrvantisTheme::mainText().rgb());
            click(button);
        }
        QVERIFY(!sidebar->searchVisible());
        QVERIFY(!lib->state().showMarkedFoldersOnly());
        // The texts, as a screen reader reads them.
        QStringList labels;
        // The labels come in the order in which they were made. The last sentence is cut in two
        // because the settings button stands between the brackets.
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
        // Opening the settings must leave the sidebar's own content as it was.
        QCOMPARE(sidebar->currentContent(), sidebar->noFoldersHint());
    }

    void hintBrowseAddsTheChosenFolder()
    {
        // The folders must be on disk before the prompt's answer names them.
        QVERIFY(lib->makeFolders({"Music/A"}));
        showSidebar();
        // Cancelled: the hint stays.
        prompts->folders = {std::nullopt};
        click(sidebar->noFoldersHint()->browseButton());
        // Waiting for the message proves that the prompt was really asked. Without it, the check
        // that the hint stays would pass before anything had happened.
        QTRY_COMPARE_WITH_TIMEOUT(prompts->folderMessages.size(), 1, wait);
        // Gives whatever the cancelled prompt may have queued a chance to run before the content
        // is checked.
        QCoreApplication::processEvents();
        QCOMPARE(sidebar->currentContent(), sidebar->noFoldersHint());

        prompts->folders = {QUrl::fromLocalFile(lib->path("Music"))};
        click(sidebar->noFoldersHint()->browseButton());
        // Adding a folder ends some time after the click, so the tree is waited for. The checks
        // below rely on that wait: the new folder is selected, and the two buttons are enabled.
        QTRY_COMPARE_WITH_TIMEOUT(sidebar->currentContent(), sidebar->folderTree(), wait);
        QCOMPARE(lib->selected().value_or(QString()), QStringLiteral("Music"));
        QVERIFY(sidebar->searchButton()->isEnabled());
        QVERIFY(sidebar->markedFoldersFilterButton()->isEnabled());
    }

    void toolbarIsReadable()
    {
        QVERIFY(lib->makeStandardLibrary());
        showSidebar();
        // findChildren() also returns hidden buttons, so "Add New Playlist" is among the six
        // although the folders section is shown.
        const QList<ToolbarButton *> buttons = sidebar->toolbar()->findChildren<ToolbarButton *>();
        QCOMPARE(buttons.size(), 6);
        QStringList read;
        for (ToolbarButton *button : buttons) {
            // A button without a name is reported by its symbol, the one thing left to tell it by.
            QVERIFY2(!button->accessibleName().isEmpty(), qPrintable(button->symbol()));
            QVERIFY(!button->toolTip().isEmpty());
            QAccessibleInterface *accessible = QAccessible::queryAccessibleInterface(button);
            QVERIFY(accessible);
            read << accessible->text(QAccessible::Name);
        }
        // The order is part of the check: it is the order in which the buttons were made.
        QCOMPARE(read, QStringList({"Preferences", "Folders", "Playlists", "Search", "Show Checked Folders",
                                    "Add New Playlist"}));
        // Here the help text carries the key as well, so it differs from the name read out,
        // "Preferences".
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
        // Waited for, as the selection may reach the tree after the state already has its folder.
        // Exactly one cell may be selected.
        QTRY_COMPARE(tree->tableInterface()->selectedCellCount(), 1);
        QAccessibleInterface *shown = tree->tableInterface()->selectedCells().constFirst();
        // Compared with the state's own folder rather than a fixed name, so the test holds
        // whichever folder is selected at the start.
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
        // The field exists from the start but is hidden, so it can be asked for before the search
        // is opened.
        QVERIFY(!sidebar->searchField()->isVisible());
        click(sidebar->searchButton());
        QVERIFY(sidebar->searchVisible());
        QVERIFY(sidebar->searchField()->isVisible());
        QVERIFY(sidebar->searchButton()->isChecked());
        QCOMPARE(sidebar->searchField()->placeholderText(), QStringLiteral("Search"));

        QTest::keyClicks(sidebar->searchField(), QStringLiteral("B"));
        // Checked without waiting: the query follows the typed text at once. Only the search that
        // it starts takes time, hence the wait below.
        QCOMPARE(lib->state().searchQuery(), QStringLiteral("B"));
        QTRY_VERIFY_WITH_TIMEOUT(!lib->state().isFolderSearchInProgress(), wait);
        // Search mode shows that the tree has switched from the folder hierarchy to a list of
        // results.
        QVERIFY(sidebar->folderTree()->folderModel()->isSearchMode());

        // The field stays across sections.
        click(sidebar->playlistsButton());
        // Goes to the playlists and back, with the search still open and "B" still typed.
        click(sidebar->foldersButton());
        QVERIFY(sidebar->searchField()->isVisible());
        QCOMPARE(sidebar->searchField()->text(), QStringLiteral("B"));

        // The same button closes the search. Query, search mode and typed text must all be gone; a
        // query left behind would go on filtering the tree with no field to show why.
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
        // The search has to be opened first: once the last folder is gone its button is disabled
        // and a click would do nothing.
        click(sidebar->searchButton());
        lib->state().removeFolder(QUrl::fromLocalFile(lib->path("Music")));
        // Removal goes on after the call returns, so the library must come to rest before the
        // sidebar is checked.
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
        // The colour tells the filter's state: accent while all folders are shown, highlight text
        // while only the marked ones are.
        QCOMPARE(filter->currentColor(), OrvantisTheme::accent());
        click(filter);
        QVERIFY(lib->state().showMarkedFoldersOnly());
        // The choice is also written to the settings, not just kept in the state.
        QCOMPARE(lib->f.settingsValue(QStringLiteral("ShowMarkedFoldersOnly")).toBool(), true);
        // The help text names what the next click will do, not the present state, so it changes
        // with each click.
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
        // The buttons of the other section are hidden, unlike Search and the filter in an empty
        // library, which stay visible but disabled.
        QVERIFY(!sidebar->newPlaylistButton()->isVisible());
        click(sidebar->playlistsButton());
        QCOMPARE(sidebar->selectedSection(), SidebarView::SidebarSection::playlists);
        QCOMPARE(sidebar->currentContent(), sidebar->playlistList());
        QVERIFY(sidebar->newPlaylistButton()->isVisible());
        QVERIFY(!sidebar->searchButton()->isVisible());
        QVERIFY(sidebar->playlistsButton()->isChecked());
        // The shown section's button has the active colour and the other one the accent.
        QCOMPARE(sidebar->playlistsButton()->currentColor(), OrvantisTheme::buttonActive());
        QCOMPARE(sidebar->foldersButton()->currentColor(), OrvantisTheme::accent());
        // Clicking the shown section again keeps it.
        click(sidebar->playlistsButton());
        // An ordinary checkable button would be unchecked by a second click, leaving no section
        // marked as shown.
        QVERIFY(sidebar->playlistsButton()->isChecked());
        click(sidebar->foldersButton());
        QCOMPARE(sidebar->currentContent(), sidebar->folderTree());
    }

    void scrollRequestBringsTheFoldersBack()
    {
        QVERIFY(lib->makeStandardLibrary());
        showSidebar();
        // Starts from the playlists, so that only the request to reveal a folder can bring the
        // tree back.
        click(sidebar->playlistsButton());
        lib->f.probe().revealFolderInTree(lib->folder("Music/B/B1"));
        // The request takes effect later, so the section is waited for. The content and the
        // selected folder are then checked directly.
        QTRY_COMPARE_WITH_TIMEOUT(sidebar->selectedSection(), SidebarView::SidebarSection::folders, wait);
        QCOMPARE(sidebar->currentContent(), sidebar->folderTree());
        QCOMPARE(lib->selected().value_or(QString()), QStringLiteral("Music/B/B1"));
    }

    void newPlaylistPrompt_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<bool>("confirm");
        QTest::addColumn<QStringList>("created");
        // Blanks, tabs and line ends are cut from both ends, while the space inside "Road Trip"
        // stays.
        QTest::newRow("a name is stored trimmed") << " \tRoad Trip \n" << true << QStringList{"Road Trip"};
        // Confirmed, but nothing is left after trimming, so this must end like a cancel.
        QTest::newRow("blank creates nothing") << "  \n " << true << QStringList{};
        QTest::newRow("empty creates nothing") << "" << true << QStringList{};
        QTest::newRow("cancel creates nothing") << "Road Trip" << false << QStringList{};
        // The test has already made a "P", so the expected list is "P", "P".
        QTest::newRow("names need not be unique") << "P" << true << QStringList{"P"};
    }

    void newPlaylistPrompt()
    {
        QFETCH(QString, typed);
        QFETCH(bool, confirm);
        QFETCH(QStringList, created);
        // One playlist exists beforehand, which shows that a new one goes after it and that
        // nothing else is changed.
        playlists()->createPlaylist(QStringLiteral("P"), {});
        showSidebar();
        click(sidebar->playlistsButton());
        click(sidebar->newPlaylistButton());
        // The click returns while the prompt is still open, so the test can look at it and fill it
        // in like a user.
        QVERIFY(sidebar->isCreatingPlaylist());
        // The prompt is a descendant of the sidebar, so it can be found here and goes with the
        // sidebar.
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
        // One comparison covers every case: when nothing is created, `created` is empty and the
        // list must be just "P".
        QCOMPARE(names(playlists()->playlists()), QStringList{"P"} + created);
        // Shown as a row at once.
        QCOMPARE(sidebar->playlistList()->model()->rowCount(), 1 + created.size());
    }

    void renamePrompt_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<bool>("confirm");
        QTest::addColumn<QString>("name");
        // "  Evening  " must be stored as "Evening"; the two other rows end with the old name,
        // once by a blank text and once by the cancel button.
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
        // contextMenu() builds the menu without showing it and leaves it to the caller, so the
        // smart pointer deletes it. The index must be valid for a row to be acted on.
        std::unique_ptr<QMenu> menu(list->contextMenu(list->model()->index(0, 0)));
        // The first action is "Rename…"; playlistRows() checks that order.
        menu->actions().at(0)->trigger();
        QVERIFY(sidebar->renamingPlaylist());
        PlaylistNameDialog *prompt = sidebar->findChild<PlaylistNameDialog *>();
        QVERIFY(prompt);
        QCOMPARE(prompt->windowTitle(), QStringLiteral("Rename Playlist"));
        // Unlike the prompt for a new playlist, this one starts with the present name, which
        // setText() below replaces whole.
        QCOMPARE(prompt->field()->text(), QStringLiteral("Morning"));
        QCOMPARE(prompt->confirmButton()->text(), QStringLiteral("Rename"));
        prompt->field()->setText(typed);
        click(confirm ? prompt->confirmButton() : prompt->cancelButton());
        QVERIFY(!sidebar->renamingPlaylist());
        QCOMPARE(names(playlists()->playlists()), QStringList{name});
        // The model's row must follow the stored name, not only the manager's list.
        QCOMPARE(list->model()->index(0, 0).data().toString(), name);
    }

    void playlistRows()
    {
        // "Mix" is made first so that it is row 0; asking for the favourites then adds them as row
        // 1.
        playlists()->createPlaylist(QStringLiteral("Mix"), {});
        playlists()->favoritesPlaylist();
        showSidebar();
        click(sidebar->playlistsButton());
        PlaylistListView *list = sidebar->playlistList();
        PlaylistsModel *model = list->playlistsModel();
        // Watches the model for the rest of the test and fails it if a signal or an index breaks
        // the rules of Qt's item models.
        QAbstractItemModelTester tester(model, QAbstractItemModelTester::FailureReportingMode::QtTest);
        QCOMPARE(model->rowCount(), 2);
        // Persistent indexes follow their rows when others are removed. The last check needs this:
        // after "Mix" is deleted, `favorites` must have moved from row 1 to row 0.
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
        // A single click is enough to open a playlist, and the open mark must be on that row
        // alone.
        QVERIFY(lib->state().openPlaylist());
        QCOMPARE(lib->state().openPlaylist()->name, QStringLiteral("Mix"));
        QVERIFY(mix.data(PlaylistsModel::OpenRole).toBool());
        QVERIFY(!favorites.data(PlaylistsModel::OpenRole).toBool());

        // Renaming to exactly "Favorites" gives the heart; the test is exact.
        ModelLog log(model, *lib);
        // In lower case the name does not count as the favourites. The log was started after the
        // click above, so it holds only the two changes made by these renames.
        playlists()->rename(playlists()->playlists().at(0), QStringLiteral("favorites"));
        QVERIFY(!mix.data(PlaylistsModel::FavoritesRole).toBool());
        playlists()->rename(playlists()->playlists().at(0), QStringLiteral("Favorites"));
        QVERIFY(mix.data(PlaylistsModel::FavoritesRole).toBool());
        QCOMPARE(log.entries, QStringList({"changed favorites", "changed Favorites"}));
        // "Delete" depends on the name: a playlist renamed to "Favorites" loses it, like the real
        // favourites.
        std::unique_ptr<QMenu> renamedMenu(list->contextMenu(mix));
        QCOMPARE(texts(renamedMenu.get()), QStringList{QStringLiteral("Rename\u2026")});
        // Takes the name back, because the deletion below needs the "Delete" action that
        // "Favorites" has not got.
        playlists()->rename(playlists()->playlists().at(0), QStringLiteral("Mix"));

        // A list published again unchanged announces nothing.
        log.entries.clear();
        // Adding no tracks changes nothing in the list, so the model must compare the rows and
        // stay silent rather than reset or report them all.
        playlists()->addTracks({}, playlists()->playlists().at(1));
        QCOMPARE(log.entries, QStringList());

        // Deleting the open playlist leaves none open; its row goes alone.
        std::unique_ptr<QMenu> menu(list->contextMenu(mix));
        QCOMPARE(menu->actions().size(), 2);
        // The second action is "Delete". It acts at once, with no prompt to answer.
        menu->actions().at(1)->trigger();
        QVERIFY(!lib->state().openPlaylist());
        // Exactly one entry: row 0 is removed on its own, and the model is not rebuilt.
        QCOMPARE(log.entries, QStringList{"removed <top> 0-0"});
        QCOMPARE(favorites.row(), 0);
    }

    void hoveredPlaylistRowIsHighlighted()
    {
        playlists()->createPlaylist(QStringLiteral("Mix"), {});
        playlists()->createPlaylist(QStringLiteral("Other"), {});
        // Turned off before the theme is chosen, so that the system's light or dark setting does
        // not decide the colours.
        lib->state().setFollowOSTheme(false);
        lib->state().setSelectedTheme(AppTheme::systemDark); // an opaque hover background
        showSidebar();
        click(sidebar->playlistsButton());
        PlaylistListView *list = sidebar->playlistList();
        const QRect mix = list->visualRect(list->model()->index(0, 0));
        const QRect other = list->visualRect(list->model()->index(1, 0));
        // The row's height, fixed here, leaves room above the name for the corner pixels sampled
        // below.
        QCOMPARE(mix.height(), 26);
        QTest::mouseMove(list->viewport(), mix.center());
        // Looks one pixel inside the row's top right corner, away from the name. The view is
        // grabbed again on each try, since the hover is drawn only after the mouse move has been
        // handled.
        QTRY_COMPARE(list->viewport()->grab().toImage().pixelColor(mix.right() - 1, mix.top() + 1).rgb(),
                     OrvantisTheme::itemHoverBackground().rgb());
        const QImage image = list->viewport()->grab().toImage();
        // The same corner of the row without the mouse must not have the hover colour, so the
        // highlight is the row's and not the whole list's.
        QVERIFY(image.pixelColor(other.right() - 1, other.top() + 1).rgb() !=
                OrvantisTheme::itemHoverBackground().rgb());
    }

    // --- From the keyboard ---

    // Tab walks the toolbar before the list: Preferences, the two section
    // buttons, then the section's own items (disabled ones left out) and
    // its content, and on out of the sidebar.
    void tabWalksTheToolbarThenTheList_data()
    {
        // A short key that the test turns into a setup, while "stops" lists what must have the
        // focus after each Tab.
        QTest::addColumn<QString>("layout");
        QTest::addColumn<QStringList>("stops");
        // These three buttons come first in every layout, so each row adds only what follows them.
        const QStringList start{"ToolbarButton 'Preferences'", "ToolbarButton 'Folders'", "ToolbarButton 'Playlists'"};
        QTest::newRow("folders") << "folders"
                                 << start + QStringList{"ToolbarButton 'Search'",
                                                        "ToolbarButton 'Show Checked Folders'",
                                                        "FolderTreeView 'Folders'", "QPushButton 'After'"};
        // The open field comes right after the button that opens it and before the filter.
        QTest::newRow("search open") << "search"
                                     << start + QStringList{"ToolbarButton 'Search'", "QLineEdit 'Search'",
                                                            "ToolbarButton 'Show Checked Folders'",
                                                            "FolderTreeView 'Folders'", "QPushButton 'After'"};
        QTest::newRow("playlists") << "playlists"
                                   << start + QStringList{"ToolbarButton 'Add New Playlist'",
                                                          "PlaylistListView 'Playlists'", "QPushButton 'After'"};
        // Search and the filter are disabled here and so left out. "Preferences" comes twice: the
        // toolbar's button first, and later the hint's own, after the browse link.
        QTest::newRow("no folders") << "empty"
                                    << start + QStringList{"LinkButton 'or click here to browse'",
                                                           "ToolbarButton 'Preferences'", "QPushButton 'After'"};
    }

    void tabWalksTheToolbarThenTheList()
    {
        QFETCH(QString, layout);
        QFETCH(QStringList, stops);
        if (layout != QLatin1String("empty"))
            QVERIFY(lib->makeStandardLibrary());
        // Comes after the library is filled, so the sidebar starts with the tree or, in the empty
        // layout, with the hint.
        showSidebarInWindow();
        if (layout == QLatin1String("search"))
            sidebar->toggleSearch();
        if (layout == QLatin1String("playlists"))
            sidebar->setSelectedSection(SidebarView::SidebarSection::playlists);
        // Starts at the button behind the sidebar, so the first Tab goes round to the sidebar's
        // first stop.
        after->setFocus(Qt::OtherFocusReason);
        QTRY_COMPARE(QApplication::focusWidget(), after);
        QStringList walked;
        // One Tab for each expected stop. The last one is "After" again, so the walk is a full
        // round: 7 Tabs for the plain folders layout, 8 with the search open.
        for (qsizetype i = 0; i < stops.size(); ++i) {
            key(Qt::Key_Tab);
            walked << described(QApplication::focusWidget());
        }
        // Compared as a whole list, so a failure shows at which stop the walk went another way.
        QCOMPARE(walked, stops);
        // Each button's name is its help text (Preferences names its key).
        for (ToolbarButton *button : sidebar->findChildren<ToolbarButton *>()) {
            // Hidden buttons are left out. So are the toolbar's settings button, whose help text
            // adds the key, and the hint's settings button.
            if (button->isVisible() && button != sidebar->settingsButton() &&
                button != sidebar->noFoldersHint()->settingsButton())
                QCOMPARE(button->accessibleName(), button->toolTip());
        }
    }

    // Space and Return press each toolbar button as a click does.
    void toolbarButtonsFromTheKeys_data()
    {
        QTest::addColumn<QString>("button");
        QTest::addColumn<Qt::Key>("key");
        // "Folders" is missing because its section is already shown; the test covers it on the way
        // back from "Playlists". Five names with two keys give ten rows.
        for (const char *button : {"Playlists", "Search", "Show Checked Folders", "Add New Playlist", "Preferences"}) {
            QTest::newRow(qPrintable(QStringLiteral("%1, Space").arg(button)))
                << QString::fromUtf8(button) << Qt::Key_Space;
            QTest::newRow(qPrintable(QStringLiteral("%1, Return").arg(button)))
                << QString::fromUtf8(button) << Qt::Key_Return;
        }
    }

    void toolbarButtonsFromTheKeys()
    {
        QFETCH(QString, button);
        QFETCH(Qt::Key, key);
        QVERIFY(lib->makeStandardLibrary());
        showSidebarInWindow();
        AppState &state = lib->state();
        // This button is visible only in the playlists section, and the loop below passes over
        // hidden ones.
        if (button == QLatin1String("Add New Playlist"))
            sidebar->setSelectedSection(SidebarView::SidebarSection::playlists);
        ToolbarButton *pressed = nullptr;
        // Searches the toolbar only, because the hint has a button that is also called
        // "Preferences". The names are those before any key is pressed; the filter's name changes
        // later.
        for (ToolbarButton *candidate : sidebar->toolbar()->findChildren<ToolbarButton *>()) {
            if (candidate->isVisible() && candidate->accessibleName() == button)
                pressed = candidate;
        }
        QVERIFY(pressed);
        pressed->setFocus(Qt::TabFocusReason);
        // The key goes to whatever has the focus, so the test first makes sure that it is the
        // button meant.
        QCOMPARE(QApplication::focusWidget(), pressed);
        // `this->` is needed because the fetched `key` hides the method of the same name.
        this->key(key);
        if (button == QLatin1String("Playlists")) {
            QCOMPARE(sidebar->currentContent(), sidebar->playlistList());
            // From the playlists back to the folders with the same key, which tests the "Folders"
            // button as well.
            sidebar->foldersButton()->setFocus(Qt::TabFocusReason);
            this->key(key);
            QCOMPARE(sidebar->currentContent(), sidebar->folderTree());
        } else if (button == QLatin1String("Search")) {
            QVERIFY(sidebar->searchVisible());
            // What is typed next goes into the field.
            QTRY_COMPARE(QApplication::focusWidget(), sidebar->searchField());
            // Opening the search has moved the focus into the field, where the key would be typed,
            // so the button must get it back before it can close the search.
            pressed->setFocus(Qt::TabFocusReason);
            this->key(key);
            QVERIFY(!sidebar->searchVisible());
        } else if (button == QLatin1String("Show Checked Folders")) {
            QVERIFY(state.showMarkedFoldersOnly());
            // The same button now reads differently, which is why it is kept by pointer and not
            // looked up again by name.
            QCOMPARE(QAccessible::queryAccessibleInterface(pressed)->text(QAccessible::Name),
                     QStringLiteral("Show All Folders"));
            this->key(key);
            QVERIFY(!state.showMarkedFoldersOnly());
        } else if (button == QLatin1String("Add New Playlist")) {
            // The prompt is left open; it belongs to the sidebar and goes with it in cleanup().
            QVERIFY(sidebar->isCreatingPlaylist());
        } else {
            QVERIFY(state.isSettingsPresented());
        }
    }

    // The playlists from the keyboard: the open one is where the keys
    // start; arrows move without opening; Return opens; Shift+F10 and the
    // Menu key open the row's menu.
    void playlistListFromTheKeys()
    {
        // Three rows, so that the open one in the middle has a neighbour on each side for the
        // arrows.
        for (const char *name : {"Alpha", "Beta", "Gamma"})
            playlists()->createPlaylist(QString::fromUtf8(name), {});
        // "Beta", row 1, is opened before the sidebar exists, so the list has to take its starting
        // row from the state.
        lib->state().openPlaylist(playlists()->playlists().at(1));
        showSidebarInWindow();
        sidebar->setSelectedSection(SidebarView::SidebarSection::playlists);
        PlaylistListView *list = sidebar->playlistList();
        sidebar->newPlaylistButton()->setFocus(Qt::TabFocusReason);
        // Tab from the last toolbar button enters the list. Coming in by key is what makes the
        // ring show.
        key(Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), list);
        QCOMPARE(list->currentIndex().row(), 1);
        QVERIFY(list->showsFocusRing());

        // Gives the open playlist's name, or an empty one when none is open, so it can be asked at
        // any time.
        const auto open = [&] { return lib->state().openPlaylist().value_or(Playlist()).name; };
        key(Qt::Key_Down);
        // Row 2 is current, yet "Beta" is still open: the arrows only move the ring.
        QCOMPARE(list->currentIndex().row(), 2);
        QCOMPARE(open(), QStringLiteral("Beta"));
        key(Qt::Key_Down);
        // The second Down stays on the last row and does not go round to the first.
        QCOMPARE(list->currentIndex().row(), 2);
        key(Qt::Key_Return);
        QTRY_COMPARE(open(), QStringLiteral("Gamma"));
        key(Qt::Key_Home);
        QCOMPARE(list->currentIndex().row(), 0);
        // End goes to row 2 and Up to row 1, so the menu below is opened on "Beta" while "Gamma"
        // is the open playlist.
        key(Qt::Key_End);
        key(Qt::Key_Up);
        QCOMPARE(list->currentIndex().row(), 1);

        key(Qt::Key_F10, Qt::ShiftModifier);
        QMenu *menu = nullptr;
        // The assignment inside the check is repeated on every try, until a popup is active and is
        // a menu.
        QTRY_VERIFY((menu = qobject_cast<QMenu *>(QApplication::activePopupWidget())));
        QCOMPARE(texts(menu), QStringList({QStringLiteral("Rename\u2026"), QStringLiteral("Delete")}));
        // "Rename…" from the keys asks for Beta's new name.
        QTest::keyClick(menu, Qt::Key_Down);
        // Down goes to the menu's first entry and Return triggers it.
        QTest::keyClick(menu, Qt::Key_Return);
        QTRY_VERIFY(sidebar->renamingPlaylist());
        // The menu must act on the current row, "Beta", and not on the open playlist, "Gamma".
        QCOMPARE(sidebar->renamingPlaylist()->name, QStringLiteral("Beta"));
        // Closing the prompt's window counts as a cancel, so the renaming has to end with it.
        QApplication::activeModalWidget()->close();
        QTRY_VERIFY(!sidebar->renamingPlaylist());

        list->setFocus(Qt::OtherFocusReason);
        // Stands for the Menu key: Qt delivers it as a context menu event with the keyboard as its
        // reason. The point (1, 1) is only where the event claims to be.
        QContextMenuEvent menuKey(QContextMenuEvent::Keyboard, QPoint(1, 1), list->mapToGlobal(QPoint(1, 1)));
        QApplication::sendEvent(list, &menuKey);
        // Assigned anew here, because `menu` still points to the first popup.
        QTRY_VERIFY((menu = qobject_cast<QMenu *>(QApplication::activePopupWidget())));
        QCOMPARE(texts(menu).size(), 2);
        // A popup takes the keys and the mouse, so it must not stay open into the next test.
        menu->close();
    }

    // The focus is seen in every theme: a focused toolbar button is ringed,
    // and so is the row the keys act on in the tree, the search results and
    // the playlists (selected or not), each ring 3:1 or more from what lies
    // behind it. A click gives the tree the keys without a ring.
    void focusIsSeen_data()
    {
        // The theme goes through the table as the int of its value, and the test turns it back.
        // Each theme gives a row under its own name.
        QTest::addColumn<int>("theme");
        for (const AppTheme theme : AppTheme::allCases())
            QTest::newRow(qPrintable(theme.rawValue())) << int(AppTheme::Value(theme));
    }

    void focusIsSeen()
    {
        QFETCH(int, theme);
        QVERIFY(lib->makeStandardLibrary());
        playlists()->createPlaylist(QStringLiteral("Mix"), {});
        // Without this the system's setting could replace the theme that this row is meant to
        // measure.
        lib->state().setFollowOSTheme(false);
        lib->state().setSelectedTheme(AppTheme(AppTheme::Value(theme)));
        // The name without its spaces becomes the end of the screenshot's name, so each theme
        // saves its own pictures.
        const QString themeName = AppTheme(AppTheme::Value(theme)).rawValue().remove(QLatin1Char(' '));
        showSidebarInWindow();
        FolderTreeView *tree = sidebar->folderTree();
        // Draws the sidebar as it is now and compares the ring's pixels with the one at
        // `behindAt`. It returns the figures and does not check them itself, because QVERIFY2
        // leaves by a plain return, which a lambda with a result cannot have. The text is printed
        // when a check fails.
        const auto measure = [&](const QRect &ring, const QPoint &behindAt, const QString &what) {
            const ViewFixtures::RingContrast measured =
                ViewFixtures::ringContrast(drawnSidebar(), ring, behindAt, what);
            qInfo("%s", qPrintable(measured.figures));
            return std::make_pair(measured.ratio, measured.figures);
        };
        // Gives the ring of a whole row in the sidebar's coordinates, those of the drawn image.
        // Only top and height come from the view's rectangle for the index; left and width are the
        // viewport's, as the ring goes round the full row.
        const auto rowRing = [&](QAbstractItemView *view, const QModelIndex &index) {
            const QRect cell = view->visualRect(index);
            return QRect(view->viewport()->mapTo(sidebar.get(), QPoint(0, cell.top())),
                         QSize(view->viewport()->width(), cell.height()));
        };
        // A point 8 left of the row's right end and half way down, so for a row 24 high it is 12
        // below the top. It lies inside the ring, to the right of where the name starts.
        const auto behindRow = [](const QRect &ring) { return ring.topRight() + QPoint(-8, ring.height() / 2); };

        // A toolbar button.
        ToolbarButton *search = sidebar->searchButton();
        // Drawn before the button gets the focus; the wait below ends only when the picture
        // differs from this one.
        const QImage plain = drawnSidebar();
        search->setFocus(Qt::TabFocusReason);
        QTRY_VERIFY(drawnSidebar() != plain);
        const QRect searchRing(search->mapTo(sidebar.get(), QPoint(0, 0)), search->size());
        // Three pixels in from the corner, so the point is within the ring but near the button's
        // edge, away from its symbol.
        auto [ratio, figures] = measure(searchRing, searchRing.topLeft() + QPoint(3, 3), QStringLiteral("button"));
        QVERIFY2(ratio >= 3.0, qPrintable(figures));
        QVERIFY(
            !ViewFixtures::saveScreenshot(window.get(), QStringLiteral("sidebar-focus-button-") + themeName).isEmpty());

        // The tree: the selected folder's row.
        key(Qt::Key_Tab);
        // The first Tab goes to the filter and this one to the tree, since the search field is
        // closed.
        key(Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), tree);
        const QModelIndex music = tree->folderModel()->index(0, 0);
        // The ring is measured on a selected row here, where the selection background lies behind
        // it and not the plain surface.
        QVERIFY(music.data(FolderTreeModel::SelectedRole).toBool());
        std::tie(ratio, figures) =
            measure(rowRing(tree, music), behindRow(rowRing(tree, music)), QStringLiteral("selected folder"));
        QVERIFY2(ratio >= 3.0, qPrintable(figures));
        QVERIFY(
            !ViewFixtures::saveScreenshot(window.get(), QStringLiteral("sidebar-focus-tree-") + themeName).isEmpty());

        // A click takes the keys without a ring.
        QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, tree->visualRect(music).center());
        // The tree keeps the focus after the click; only the ring goes.
        QTRY_VERIFY(!tree->showsFocusRing());
        std::tie(ratio, figures) =
            measure(rowRing(tree, music), behindRow(rowRing(tree, music)), QStringLiteral("clicked folder"));
        // With no ring, the pixels where it was are nearly the colour behind them, and equal
        // colours give 1:1. The limit of 1.5 leaves a little room above that.
        QVERIFY2(ratio < 1.5, qPrintable(figures));

        // The search results, none of them the selected folder: the first.
        QVERIFY(lib->apply("search B"));
        QTRY_VERIFY(tree->folderModel()->rowCount() > 0);
        // The focus has to leave the tree and come back by Tab, because after the click above the
        // tree shows no ring.
        sidebar->markedFoldersFilterButton()->setFocus(Qt::TabFocusReason);
        key(Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), tree);
        const QModelIndex first = tree->folderModel()->index(0, 0);
        // An unselected row is the other case to measure: the ring is then drawn on the plain
        // background.
        QVERIFY(!first.data(FolderTreeModel::SelectedRole).toBool());
        // With the selected folder not on this row, the keys start at the first result, and the
        // ring must be there too.
        QCOMPARE(tree->ringRow(), first);
        std::tie(ratio, figures) =
            measure(rowRing(tree, first), behindRow(rowRing(tree, first)), QStringLiteral("first result"));
        QVERIFY2(ratio >= 3.0, qPrintable(figures));
        QVERIFY(!ViewFixtures::saveScreenshot(window.get(), QStringLiteral("sidebar-focus-results-") + themeName)
                     .isEmpty());

        // The playlists: the current row, not open.
        sidebar->setSelectedSection(SidebarView::SidebarSection::playlists);
        PlaylistListView *list = sidebar->playlistList();
        // The last toolbar button of this section, so a single Tab reaches the list by key and its
        // ring is shown.
        sidebar->newPlaylistButton()->setFocus(Qt::TabFocusReason);
        key(Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), list);
        // The only playlist, never opened in this test, so its row has no open background behind
        // the ring.
        const QModelIndex mix = list->model()->index(0, 0);
        std::tie(ratio, figures) =
            measure(rowRing(list, mix), behindRow(rowRing(list, mix)), QStringLiteral("playlist"));
        QVERIFY2(ratio >= 3.0, qPrintable(figures));
    }

    void themeChangesRepaint()
    {
        QVERIFY(lib->makeStandardLibrary());
        showSidebar();
        // Near the toolbar's top right corner, where the plain background is expected and no
        // button.
        const QPoint inToolbar(sidebar->width() - 3, 3);
        QCOMPARE(sidebar->grab().toImage().pixelColor(inToolbar).rgb(), OrvantisTheme::toolbarBackground().rgb());
        lib->state().setSelectedTheme(AppTheme::systemLight);
        // Grabbed again after the change, so the sidebar must have taken the new colour without
        // being built anew.
        QCOMPARE(sidebar->grab().toImage().pixelColor(inToolbar).rgb(), OrvantisTheme::toolbarBackground().rgb());
        // Fixes the light colour itself, about 229 in each channel. The two checks above compare
        // with the theme's present colour and would both pass if the theme had never changed.
        QCOMPARE(OrvantisTheme::toolbarBackground().rgb(), QColor::fromRgbF(0.898f, 0.898f, 0.898f).rgb());
    }

    void screenshot()
    {
        QVERIFY(lib->makeStandardLibrary());
        // One expanded folder, one marked and one open, so that the picture shows the different
        // row states together.
        QVERIFY(lib->apply("expand Music/A; mark Music/A/A2; open Music/A/A1"));
        playlists()->favoritesPlaylist();
        // The player's own look.
        lib->state().setFollowOSTheme(false);
        lib->state().setSelectedTheme(AppTheme::orvantisDark);
        showSidebar();
        sidebar->resize(260, 360);
        // An empty result means that no picture was saved, which fails the test.
        QVERIFY(!ViewFixtures::saveScreenshot(sidebar.get(), QStringLiteral("sidebar")).isEmpty());
    }
};

int main(int argc, char **argv)
{
    // Made before the test object and kept until qExec() returns, since the widgets of every test
    // depend on it.
    QApplication app(argc, argv);
    SidebarViewTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_sidebarview.moc"
