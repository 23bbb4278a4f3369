// The folder list in use: the arrow keys, the click sequence of a row and its
// two buttons, the context menu, and scrolling to requested folders.

#include "SidebarTestSupport.h"

#include "platform/desktop/Desktop.h"
#include "services/playlists/PlaylistManager.h"
#include "theme/OrvantisTheme.h"
#include "views/sidebar/FolderRowDelegate.h"
#include "views/sidebar/FolderTreeModel.h"
#include "views/sidebar/FolderTreeView.h"

#include <QApplication>
#include <QMenu>
#include <QScrollBar>
#include <QtTest>

using namespace SidebarTest;

// Each test, and each data row, works on a fresh library on disk and a view over its state. The
// table-driven tests apply textual steps through Library::apply, send one key or click, and
// compare the selection as well as the difference between the expanded or marked folders before
// and after. All paths in the tables are relative to the library.
class FolderListTest : public QObject
{
    Q_OBJECT

    std::unique_ptr<Library> lib;
    // Built on the state inside lib, so it must be destroyed before lib. The declaration order
    // ensures that at destruction as well, since members are destroyed in reverse.
    std::unique_ptr<FolderTreeView> view;

    // Waits until the window is exposed, because row rectangles and mouse positions are meaningful
    // only once the view is laid out. A small height makes a long list overflow, as the scrolling
    // test needs.
    void showView(int height = 600)
    {
        view = std::make_unique<FolderTreeView>(&lib->state());
        view->resize(300, height);
        view->show();
        QVERIFY(QTest::qWaitForWindowExposed(view.get()));
    }
    // The model may give several indexes for one folder; the first with a rectangle in the view is
    // taken. The result is invalid when the folder has no visible row, so look the row up after
    // the steps that change the list, and do not keep it across them.
    QModelIndex shownRow(const QString &relative)
    {
        for (const QModelIndex &index : view->folderModel()->indexesOf(lib->id(relative))) {
            if (view->rowRect(index).isValid())
                return index;
        }
        return QModelIndex();
    }
    // Made relative so that the values can be compared with the table texts, and a set so that the
    // order in the state does not matter.
    QSet<QString> expanded()
    {
        QSet<QString> ids;
        for (const QString &id : lib->state().expandedFolderIDs())
            ids.insert(lib->relative(id));
        return ids;
    }
    // "+Music/B", "-Music/A" or "" for the change between two sets.
    static QString delta(const QSet<QString> &before, const QSet<QString> &after)
    {
        // The order of a QSet is not fixed, so the changes are sorted to give one stable text.
        // From {Music, Music/A} to {Music, Music/B} the result is "+Music/B -Music/A", as '+'
        // sorts before '-'.
        QStringList changes;
        for (const QString &id : after - before)
            changes << QLatin1Char('+') + id;
        for (const QString &id : before - after)
            changes << QLatin1Char('-') + id;
        changes.sort();
        return changes.join(QLatin1Char(' '));
    }
    // Has the same form as expanded(), so that delta() serves both.
    QSet<QString> marked()
    {
        QSet<QString> ids;
        for (const QString &id : lib->state().markedFolderIDs())
            ids.insert(lib->relative(id));
        return ids;
    }

private Q_SLOTS:
    // Leaves Music added, expanded, listed and selected, which is the starting point of every
    // table row. The view is not made here, because tests choose its height and the moment it
    // appears.
    void init()
    {
        lib = std::make_unique<Library>();
        QVERIFY(lib->f.isValid());
        QVERIFY(lib->makeStandardLibrary());
    }
    // The view goes before the state it shows. The revealer belongs to an object shared by the
    // whole process, and one test installs a function that refers to a local variable, so it must
    // be replaced before the next test.
    void cleanup()
    {
        view.reset();
        lib.reset();
        Desktop::shared().setRevealer({});
    }

    // The steps are in the language of Library::apply. The expected selection is a path, "result
    // N" for a search result, or empty for none; the expansion is a text as delta() makes it,
    // empty when nothing changes.
    void arrowKeys_data()
    {
        QTest::addColumn<QString>("steps");
        QTest::addColumn<int>("key");
        QTest::addColumn<QString>("selected");
        QTest::addColumn<QString>("expansion");

        // The visible rows at this point are Music, Music/A, Music/B and Music/C, so Up without a
        // selection enters from the bottom and Down from the top.
        QTest::newRow("up with nothing selected opens the last row") << "noselection" << int(Qt::Key_Up) << "Music/C"
                                                                     << "";
        QTest::newRow("down with nothing selected opens the first row") << "noselection" << int(Qt::Key_Down) << "Music"
                                                                        << "";
        QTest::newRow("down moves to the next row") << "open Music/A" << int(Qt::Key_Down) << "Music/B"
                                                    << "";
        // Expanding puts A1 and A2 between Music/A and Music/B, so Down from Music/A goes to A1,
        // and in the next row Down from A2 goes to Music/B.
        QTest::newRow("down enters an expanded folder")
            << "expand Music/A; open Music/A" << int(Qt::Key_Down) << "Music/A/A1"
            << "";
        QTest::newRow("down leaves a branch") << "expand Music/A; open Music/A/A2" << int(Qt::Key_Down) << "Music/B"
                                              << "";
        QTest::newRow("up on the first row stays there") << "open Music" << int(Qt::Key_Up) << "Music"
                                                         << "";
        QTest::newRow("down on the last row stays there") << "open Music/C" << int(Qt::Key_Down) << "Music/C"
                                                          << "";
        // The state still has Music/A/A1 selected, but it has no row any more. Down therefore
        // starts afresh at the first row instead of continuing near Music/A.
        QTest::newRow("a selection collapsed away counts as none")
            << "expand Music/A; open Music/A/A1; collapse Music/A" << int(Qt::Key_Down) << "Music"
            << "";
        // Music/B is unmarked and loses its row, so Up starts from the end of the filtered list,
        // where the marked Music/A/A1 is the last row.
        QTest::newRow("a selection hidden by the filter counts as none")
            << "expand Music/A; mark Music/A/A1; open Music/B; filter" << int(Qt::Key_Up) << "Music/A/A1"
            << "";
        QTest::newRow("left collapses an expanded folder")
            << "expand Music/A; open Music/A" << int(Qt::Key_Left) << "Music/A"
            << "-Music/A";
        // Music/A/A2 is not expanded, so there is nothing to collapse and the selection moves up
        // to Music/A, which itself stays expanded.
        QTest::newRow("left on a collapsed folder opens its parent")
            << "expand Music/A; open Music/A/A2" << int(Qt::Key_Left) << "Music/A"
            << "";
        QTest::newRow("left on a collapsed root does nothing")
            << "collapse Music; open Music" << int(Qt::Key_Left) << "Music"
            << "";
        // The first press only expands: the selection stays on Music/B, and entering the
        // subfolders takes a further press.
        QTest::newRow("right expands a collapsed folder") << "open Music/B" << int(Qt::Key_Right) << "Music/B"
                                                          << "+Music/B";
        // The key expands even a folder known to have no subfolders, whereas a click on such a row
        // only opens it, as the click table shows.
        QTest::newRow("right expands a listed folder without subfolders")
            << "list Music/C; open Music/C" << int(Qt::Key_Right) << "Music/C"
            << "+Music/C";
        QTest::newRow("right on an expanded folder opens its first subfolder")
            << "expand Music/A; open Music/A" << int(Qt::Key_Right) << "Music/A/A1"
            << "";
        QTest::newRow("right on an expanded folder without subfolders does nothing")
            << "expand Music/C; open Music/C" << int(Qt::Key_Right) << "Music/C"
            << "";
        // Music/A/A1 comes first on disk but is unmarked, so the first subfolder that has a row is
        // A2.
        QTest::newRow("right skips subfolders hidden by the filter")
            << "expand Music/A; mark Music/A/A2; filter; open Music/A" << int(Qt::Key_Right) << "Music/A/A2"
            << "";
        QTest::newRow("search: down walks the results") << "search B; open result 0" << int(Qt::Key_Down) << "result 1"
                                                        << "";
        QTest::newRow("search: right does nothing") << "search B; open result 0" << int(Qt::Key_Right) << "result 0"
                                                    << "";
        // Music/A is expanded beforehand to show that Left on a search result neither collapses a
        // folder nor moves to a parent.
        QTest::newRow("search: left does nothing")
            << "expand Music/A; search A; open result 1" << int(Qt::Key_Left) << "result 1"
            << "";
        QTest::newRow("left with nothing selected does nothing") << "noselection" << int(Qt::Key_Left) << ""
                                                                 << "";
    }

    // The view is shown before the steps run, so it has to follow each change of the state just as
    // it would in use.
    void arrowKeys()
    {
        QFETCH(QString, steps);
        QFETCH(int, key);
        QFETCH(QString, selected);
        QFETCH(QString, expansion);
        showView();
        QVERIFY(lib->apply(steps));
        view->setFocus();
        // Taken after the steps, so that the difference contains only what the key did.
        const QSet<QString> before = expanded();

        QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
        // A new key event counts as accepted. It is ignored first, so that the check below passes
        // only if the view accepts it on its own account.
        press.ignore();
        QApplication::sendEvent(view.get(), &press);
        // Consumed whatever it did.
        QVERIFY(press.isAccepted());

        // No selection becomes an empty text, which matches the empty column. "result 1" is
        // resolved only now, as the results exist only once the search step has run.
        QCOMPARE(lib->selected().value_or(QString()), lib->resolve(selected));
        QCOMPARE(delta(before, expanded()), expansion);
        // The listing runs in the background and is waited for; mid(1) drops the sign, so
        // "+Music/B" asks for Music/B.
        if (key == Qt::Key_Right && expansion.startsWith(QLatin1Char('+'))) {
            // Expanding lists the folder.
            QTRY_VERIFY_WITH_TIMEOUT(lib->state().loadedFolderIDs().contains(lib->id(expansion.mid(1))), wait);
        }
    }

    // The event starts out accepted here, so the check holds only if the view ignores it. A plain
    // QTreeView expands the whole branch of the current item on the asterisk key, hence the check
    // that Music is still the only expanded folder.
    void otherKeysPassOn()
    {
        showView();
        QKeyEvent press(QEvent::KeyPress, Qt::Key_Asterisk, Qt::NoModifier, QStringLiteral("*"));
        QApplication::sendEvent(view.get(), &press);
        QVERIFY(!press.isAccepted());
        QCOMPARE(expanded(), QSet<QString>{"Music"});
    }

    // The zone says which part of the row is clicked, and marks is the change of the marked
    // folders in the form of delta(). Without an "open" step the selection starts out as Music.
    void clickSequence_data()
    {
        QTest::addColumn<QString>("steps");
        QTest::addColumn<QString>("row");
        QTest::addColumn<QString>("zone");
        QTest::addColumn<QString>("selected");
        QTest::addColumn<QString>("expansion");
        QTest::addColumn<QString>("marks");

        // Until a folder is listed its subfolders are unknown, so the click expands it and thereby
        // has it listed, which the end of clickSequence() checks.
        QTest::newRow("a folder never listed expands and opens") << ""
                                                                 << "Music/B"
                                                                 << "row"
                                                                 << "Music/B"
                                                                 << "+Music/B"
                                                                 << "";
        QTest::newRow("a listed folder with subfolders expands and opens") << "list Music/A"
                                                                           << "Music/A"
                                                                           << "row"
                                                                           << "Music/A"
                                                                           << "+Music/A"
                                                                           << "";
        QTest::newRow("an expanded folder collapses and opens") << "expand Music/A"
                                                                << "Music/A"
                                                                << "row"
                                                                << "Music/A"
                                                                << "-Music/A"
                                                                << "";
        // The listing has shown that there is nothing to expand, so the click leaves the expansion
        // alone.
        QTest::newRow("a listed folder without subfolders only opens") << "list Music/C"
                                                                       << "Music/C"
                                                                       << "row"
                                                                       << "Music/C"
                                                                       << ""
                                                                       << "";
        // Music/B is marked but its only subfolder B1 is not. With the filter on, no subfolder
        // could be shown, so the folder is treated like one without any.
        QTest::newRow("subfolders all hidden by the filter: no expansion") << "list Music/B; mark Music/B; filter"
                                                                           << "Music/B"
                                                                           << "row"
                                                                           << "Music/B"
                                                                           << ""
                                                                           << "";
        // The same folder, already expanded: a click still collapses it although no subfolder is
        // visible.
        QTest::newRow("expanded, subfolders hidden by the filter: collapses") << "expand Music/B; mark Music/B; filter"
                                                                              << "Music/B"
                                                                              << "row"
                                                                              << "Music/B"
                                                                              << "-Music/B"
                                                                              << "";
        QTest::newRow("a search result only opens") << "search B"
                                                    << "result 0"
                                                    << "row"
                                                    << "result 0"
                                                    << ""
                                                    << "";
        QTest::newRow("a click on the indent is a row click") << "expand Music/A"
                                                              << "Music/A/A1"
                                                              << "indent"
                                                              << "Music/A/A1"
                                                              << "+Music/A/A1"
                                                              << "";
        // Music/C is opened first so that the selection would visibly move if the icon also acted
        // as a row click.
        QTest::newRow("the icon marks, neither opening nor expanding") << "open Music/C"
                                                                       << "Music/B"
                                                                       << "icon"
                                                                       << "Music/C"
                                                                       << ""
                                                                       << "+Music/B";
        QTest::newRow("the icon unmarks") << "mark Music/B; open Music/C"
                                          << "Music/B"
                                          << "icon"
                                          << "Music/C"
                                          << ""
                                          << "-Music/B";
        // B2 is made after the listing, so the state does not know it until the folder is read
        // from disk again.
        QTest::newRow("the refresh button lists the folder again") << "list Music/B; mkdir Music/B/B2; open Music/C"
                                                                   << "Music/B"
                                                                   << "refresh"
                                                                   << "Music/C"
                                                                   << ""
                                                                   << "";
    }

    // Works out a point inside the requested zone of the row, clicks there once and compares
    // selection, expansion and marks with their values before the click.
    void clickSequence()
    {
        QFETCH(QString, steps);
        QFETCH(QString, row);
        QFETCH(QString, zone);
        QFETCH(QString, selected);
        QFETCH(QString, expansion);
        QFETCH(QString, marks);
        showView();
        QVERIFY(lib->apply(steps));
        const QModelIndex index = shownRow(lib->resolve(row));
        QVERIFY(index.isValid());
        const QRect rect = view->rowRect(index);
        // The horizontal distance at which the row's own content starts; it grows with the
        // folder's depth, so the zones are measured from it.
        const int indent = index.data(FolderTreeModel::DepthRole).toInt() * FolderRowDelegate::indentPerLevel;
        // The default point lies 60 pixels into the row's content, away from both buttons. The
        // icon is hit near the start of the content and the refresh button near the right edge.
        // The "indent" zone lies 5 pixels before the content, so it needs a row below the top
        // level: at depth 0 the point would be outside the view.
        QPoint at(indent + 60, rect.center().y());
        if (zone == "icon")
            at.setX(indent + 14);
        else if (zone == "refresh")
            at.setX(rect.right() - 2 - 14);
        else if (zone == "indent")
            at.setX(indent - 5);
        const QSet<QString> expandedBefore = expanded();
        const QSet<QString> marksBefore = marked();

        // The pointer moves onto the row before the click, as a real one would, because the
        // refresh button is shown on the hovered row.
        QTest::mouseMove(view->viewport(), at);
        QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, at);

        // These effects must be there as soon as the click returns; the listings it started are
        // looked at only after settle().
        QCOMPARE(lib->selected().value_or(QString()), lib->resolve(selected));
        QCOMPARE(delta(expandedBefore, expanded()), expansion);
        QCOMPARE(delta(marksBefore, marked()), marks);
        QVERIFY(view->hasFocus());
        QVERIFY(lib->settle());
        if (zone == "refresh") {
            // B2 can appear in this list only through a new reading of the folder.
            QCOMPARE(lib->relative(lib->state().children(lib->folder("Music/B"))),
                     QStringList({"Music/B/B1", "Music/B/B2"}));
        }
        if (expansion.startsWith(QLatin1Char('+')))
            QVERIFY(lib->state().loadedFolderIDs().contains(lib->id(expansion.mid(1))));
    }

    void hoveredRowShowsItsRefreshButton()
    {
        OrvantisTheme::setActiveTheme(AppTheme::systemDark); // an opaque hover background
        showView();
        const QRect b = view->rowRect(shownRow("Music/B"));
        const QRect c = view->rowRect(shownRow("Music/C"));
        QTest::mouseMove(view->viewport(), b.center());
        // Hovering is taken over through events, so the picture is grabbed only once the view
        // reports the row.
        QTRY_COMPARE(view->hoveredIndex(), shownRow("Music/B"));
        const QImage image = view->viewport()->grab().toImage();
        const auto refreshArea = [](const QImage &from, const QRect &row) {
            return from.copy(FolderRowDelegate::refreshButtonRect(row));
        };
        // The hovered row has its background and the refresh symbol; the
        // row below has neither.
        QCOMPARE(image.pixelColor(b.right() - 1, b.top() + 1).rgb(), OrvantisTheme::itemHoverBackground().rgb());
        QVERIFY(image.pixelColor(c.right() - 1, c.top() + 1).rgb() != OrvantisTheme::itemHoverBackground().rgb());
        const QImage hovered = refreshArea(image, b);
        const QImage plain = refreshArea(image, c);
        QVERIFY(hovered != plain);

        // The pointer moves to the next row to show that the hover follows it and does not stay on
        // the first.
        QTest::mouseMove(view->viewport(), c.center());
        QTRY_COMPARE(view->hoveredIndex(), shownRow("Music/C"));
    }

    // The expected texts cover the whole menu in order. A separator would appear in texts() as an
    // empty string, so these lists also say that there is none.
    void menuOfAFolderAndOfALibraryFolder()
    {
        showView();
        std::unique_ptr<QMenu> menu(view->contextMenu(shownRow("Music/A")));
        const QStringList common{"Add to Playlist", "Show in File Manager", "Refresh",
                                 QStringLiteral("Choose New Location\u2026")};
        QCOMPARE(texts(menu.get()), common);
        QVERIFY(action(menu.get(), QStringLiteral("Choose New Location\u2026"))->isEnabled());

        std::unique_ptr<QMenu> rootMenu(view->contextMenu(shownRow("Music")));
        QCOMPARE(texts(rootMenu.get()), common + QStringList{"Remove Folder"});
        // Music is the only library folder, so removing it leaves the list of roots empty as soon
        // as trigger() returns.
        action(rootMenu.get(), "Remove Folder")->trigger();
        QVERIFY(lib->state().rootFolders().isEmpty());
    }

    void relocatingDisablesChooseNewLocation()
    {
        showView();
        // Sets only the flag, without relocating anything. Each menu is made after the flag has
        // changed, so the test says nothing about a menu that is already open.
        lib->f.probe().setIsRelocating(true);
        std::unique_ptr<QMenu> menu(view->contextMenu(shownRow("Music/B")));
        QVERIFY(!action(menu.get(), QStringLiteral("Choose New Location\u2026"))->isEnabled());
        lib->f.probe().setIsRelocating(false);
        std::unique_ptr<QMenu> after(view->contextMenu(shownRow("Music/B")));
        QVERIFY(action(after.get(), QStringLiteral("Choose New Location\u2026"))->isEnabled());
    }

    void addToPlaylistAddsTheListedFiles()
    {
        // The files are added after Music was listed and Music/C has not been listed itself, so
        // they are on disk but not yet known to the state.
        QVERIFY(lib->f.makeTracks({"Music/C/one.flac", "Music/C/two.flac"}));
        showView();
        PlaylistManager *playlists = lib->state().playlistManager();
        {
            // While no playlist exists the submenu is there but empty. The block ends this menu
            // before the playlists are made.
            std::unique_ptr<QMenu> menu(view->contextMenu(shownRow("Music/C")));
            QCOMPARE(texts(action(menu.get(), "Add to Playlist")->menu()), QStringList());
        }
        // Called for its effect: it brings the favourites playlist into being at index 0, which
        // puts "Mix & Match" at index 1.
        playlists->favoritesPlaylist();
        playlists->createPlaylist(QStringLiteral("Mix & Match"), {});

        // Never listed: nothing to add, the playlist is saved unchanged.
        std::unique_ptr<QMenu> unlisted(view->contextMenu(shownRow("Music/C")));
        QMenu *submenu = action(unlisted.get(), "Add to Playlist")->menu();
        // A single ampersand in a menu text marks a shortcut letter, so the one in the playlist's
        // name has to be doubled in the menu.
        QCOMPARE(texts(submenu), QStringList({"Favorites", "Mix && Match"}));
        action(submenu, "Mix && Match")->trigger();
        QVERIFY(playlists->playlists().at(1).trackURLs.isEmpty());

        QVERIFY(lib->list("Music/C"));
        std::unique_ptr<QMenu> listed(view->contextMenu(shownRow("Music/C")));
        action(action(listed.get(), "Add to Playlist")->menu(), "Mix && Match")->trigger();
        // Chosen a second time on purpose: the playlist must still hold the two files once each.
        action(action(listed.get(), "Add to Playlist")->menu(), "Mix && Match")->trigger();
        QCOMPARE(playlists->playlists().at(1).trackURLs,
                 QList<QUrl>({QUrl::fromLocalFile(lib->path("Music/C/one.flac")),
                              QUrl::fromLocalFile(lib->path("Music/C/two.flac"))}));
        QVERIFY(playlists->playlists().at(0).trackURLs.isEmpty());
    }

    void showInFileManagerRevealsTheFolder()
    {
        showView();
        QList<QUrl> revealed;
        // Records the request in a local variable, so that the test can compare it; cleanup()
        // takes this function out again.
        Desktop::shared().setRevealer([&](const QList<QUrl> &urls) { revealed = urls; });
        std::unique_ptr<QMenu> menu(view->contextMenu(shownRow("Music/B")));
        action(menu.get(), "Show in File Manager")->trigger();
        QCOMPARE(revealed, QList<QUrl>{lib->folder("Music/B").url()});
    }

    void scrollRequestsCentreTheRow()
    {
        QStringList many;
        // The number is padded to three digits, so the names run from F000 to F119 and their
        // alphabetical order is also the numerical one.
        for (int i = 0; i < 120; ++i)
            many << QStringLiteral("Many/F%1/Sub").arg(i, 3, 10, QLatin1Char('0'));
        QVERIFY(lib->makeFolders(many));
        QVERIFY(lib->addRoot("Many"));
        // A view of 200 pixels shows only a small part of the 120 folders, so the target cannot be
        // visible without scrolling.
        showView(200);
        lib->collapse("Music");

        // A walk to a folder deep in the list ends with a scroll request.
        lib->f.probe().revealFolderInTree(lib->folder("Many/F100/Sub"));
        QTRY_COMPARE_WITH_TIMEOUT(lib->selected().value_or(QString()), QStringLiteral("Many/F100/Sub"), wait);
        // The row counts as centred within one row height of the middle. Index and rectangle are
        // looked up on each try, because the list may still be growing or scrolling; a row that is
        // not there yet simply fails the try.
        const auto centred = [&] {
            const QModelIndex index = shownRow("Many/F100/Sub");
            const QRect rect = view->rowRect(index);
            return rect.isValid() && std::abs(rect.center().y() - view->viewport()->height() / 2) <= rect.height();
        };
        QTRY_VERIFY_WITH_TIMEOUT(centred(), wait);

        // The arrow keys bring the new row into view as well.
        view->setFocus();
        // The first press goes from Sub to its parent F100, the second to F099, which is collapsed
        // and so lies directly above.
        QTest::keyClick(view.get(), Qt::Key_Up);
        QTest::keyClick(view.get(), Qt::Key_Up);
        QCOMPARE(lib->selected().value_or(QString()), QStringLiteral("Many/F099"));
        QVERIFY(view->verticalScrollBar()->value() > 0);
        QTRY_VERIFY_WITH_TIMEOUT(view->viewport()->rect().contains(view->rowRect(shownRow("Many/F099"))), wait);

        // A request for a folder without a row scrolls nowhere.
        QTest::qWait(300); // the key's scroll has ended
        const int value = view->verticalScrollBar()->value();
        // This folder was not created or added, so no row can stand for it.
        lib->f.probe().revealFolderInTree(FolderItem(QUrl::fromLocalFile(lib->path("Elsewhere")), true));
        // That nothing scrolls cannot be waited for as an event, so a fixed time passes before the
        // position is compared.
        QTest::qWait(300);
        QCOMPARE(view->verticalScrollBar()->value(), value);
    }
};

// The view is a widget and needs a QApplication, made before the tests and destroyed after them.
// The number of failures becomes the exit status.
int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    FolderListTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_folderlist.moc"
