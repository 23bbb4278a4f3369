// The folder rows: which folders the tree shows (filter, collapsed branches,
// search mode), the model's keyed updates, and what a change of nothing
// announces (nothing).

#include "SidebarTestSupport.h"

#include "platform/foundation/FileNames.h"
#include "views/sidebar/FolderTreeModel.h"
#include "views/sidebar/FolderTreeView.h"

#include <QAbstractItemModelTester>
#include <QApplication>
#include <QSignalSpy>
#include <QtTest>

#include <sys/stat.h>

using namespace SidebarTest;

// Each test changes the AppState owned by a Library fixture and then reads the result from a
// FolderTreeModel or FolderTreeView built on that state. Changes come as step strings run by the
// fixture or as direct calls on the state, and settle() or a QTRY wait stands between work that
// finishes later and the checks that depend on it. A ModelLog is attached only after the setup, so
// its entries cover just the change under test. Models and views are locals, so they are gone
// before cleanup() destroys the state they point to.
class FolderTreeTest : public QObject
{
    Q_OBJECT

    std::unique_ptr<Library> lib;

    // The rows the view shows, top to bottom.
    QStringList shownRows(FolderTreeView &view)
    {
        // Walks with indexBelow(), which skips the children of collapsed rows, so the list
        // reflects the view's expansion and not just the model's content. An empty model gives an
        // invalid first index and therefore an empty list.
        QStringList rows;
        for (QModelIndex index = view.model()->index(0, 0); index.isValid(); index = view.indexBelow(index))
            rows << lib->relative(index.data(FolderTreeModel::FolderIdRole).toString());
        return rows;
    }

private Q_SLOTS:
    void init()
    {
        // QtTest calls this before each test function and again before each data row, so
        // expansions, marks and queries from one row cannot reach the next.
        lib = std::make_unique<Library>();
        QVERIFY(lib->f.isValid());
    }
    void cleanup() { lib.reset(); }

    void visibleFolders_data()
    {
        QTest::addColumn<QString>("steps");
        QTest::addColumn<QStringList>("expected");

        QTest::newRow("listed root, children collapsed") << "" << QStringList{"Music", "Music/A", "Music/B", "Music/C"};
        QTest::newRow("expanded child shows its subfolders")
            << "expand Music/A" << QStringList{"Music", "Music/A", "Music/A/A1", "Music/A/A2", "Music/B", "Music/C"};
        // Music/A/A1 stays expanded in the state, but its collapsed parent hides the whole branch,
        // so the rows equal those of the untouched tree.
        QTest::newRow("collapsed branch keeps its expanded descendants hidden")
            << "expand Music/A; expand Music/A/A1; collapse Music/A"
            << QStringList{"Music", "Music/A", "Music/B", "Music/C"};
        QTest::newRow("collapsed root shows itself only") << "collapse Music" << QStringList{"Music"};
        QTest::newRow("marked only: marked folder and its ancestors")
            << "expand Music/A; mark Music/A/A2; filter" << QStringList{"Music", "Music/A", "Music/A/A2"};
        // Music/B is listed but not expanded. The filter keeps it as the parent of the marked B1
        // and drops A and C, while B1 itself stays hidden under the collapsed row.
        QTest::newRow("marked only: a collapsed ancestor hides the marked folder")
            << "list Music/B; mark Music/B/B1; filter" << QStringList{"Music", "Music/B"};
        // The root goes as well, since it has no marked folder below it to keep it.
        QTest::newRow("marked only with nothing marked shows nothing") << "filter" << QStringList{};
        // Music/B was neither expanded nor listed by the steps, yet its B1 is found. The parents
        // of a result get no rows of their own.
        QTest::newRow("search lists results flat")
            << "expand Music/A; search 1" << QStringList{"Music/A/A1", "Music/B/B1"};
        QTest::newRow("search results follow the filter")
            << "mark Music/A/A1; filter; search 1" << QStringList{"Music/A/A1"};
        QTest::newRow("a blank query keeps the tree")
            << "search" << QStringList{"Music", "Music/A", "Music/B", "Music/C"};
    }

    void visibleFolders()
    {
        QFETCH(QString, steps);
        QFETCH(QStringList, expected);
        QVERIFY(lib->makeStandardLibrary());
        // The view exists before the steps run, so it has to reach the expected rows through
        // updates and not by reading a finished state once.
        FolderTreeView view(&lib->state());
        view.resize(300, 600);
        view.show();
        QVERIFY(lib->apply(steps));

        // Only search results are sorted before comparing; in tree mode the order of the rows is
        // part of what is checked.
        QStringList walked = lib->relative(view.visibleFolders());
        // Search results come in the scanner's order; the rows keep it.
        if (view.folderModel()->isSearchMode())
            walked.sort();
        QCOMPARE(walked, expected);
        // What the view shows is what the keys walk.
        QStringList shown = shownRows(view);
        if (view.folderModel()->isSearchMode())
            shown.sort();
        QCOMPARE(shown, expected);
    }

    void modelPassesTheTesterThroughEveryChange()
    {
        QVERIFY(lib->makeStandardLibrary());
        FolderTreeModel model(&lib->state());
        // The tester checks the model's consistency on its signals and reports any breach as a
        // test failure, so the steps below need no checks of their own in between.
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
        QVERIFY(lib->apply("expand Music/A; expand Music/A/A1; mark Music/A/A2; filter; open Music/A/A2"));
        lib->state().setShowMarkedFoldersOnly(false);
        // Two searches in a row cover both changes: from tree to results, then from one result
        // list to another.
        QVERIFY(lib->apply("search 1"));
        QVERIFY(lib->apply("search A"));
        lib->state().setSearchQuery(QString());
        // The first refresh finds the disk as it was; the second, after A0 is created, finds one
        // more folder.
        lib->state().refreshFolder(lib->folder("Music/A"));
        QVERIFY(lib->settle());
        QVERIFY(lib->makeFolders({"Music/A/A0"}));
        lib->state().refreshFolder(lib->folder("Music/A"));
        QVERIFY(lib->settle());
        QVERIFY(lib->makeFolders({"Other/X"}));
        // The second root is added before Music is removed, so the model passes through two
        // top-level rows and ends with one.
        QVERIFY(lib->addRoot("Other"));
        lib->state().removeFolder(QUrl::fromLocalFile(lib->path("Music")));
        QVERIFY(lib->settle());
        QCOMPARE(model.rowCount(), 1);
        QCOMPARE(model.index(0, 0).data().toString(), QStringLiteral("Other"));
    }

    void listingInsertsOnlyBelowItsFolder()
    {
        QVERIFY(lib->makeStandardLibrary());
        FolderTreeModel model(&lib->state());
        // Expanding alone does not list the folder, so the log attached next records only the rows
        // that the listing brings.
        lib->state().toggleFolderExpanded(lib->folder("Music/A"));
        ModelLog log(&model, *lib);
        QVERIFY(lib->list("Music/A"));
        QCOMPARE(log.entries, QStringList{"inserted Music/A 0-1"});
        // value(0) on an empty list yields an invalid index, whose row count is that of the top
        // level, here 1, so a missing folder fails the comparison instead of crashing.
        QCOMPARE(model.rowCount(model.indexesOf(lib->id("Music/A")).value(0)), 2);
    }

    void refreshRemovesAndInsertsOnlyThatFolder()
    {
        QVERIFY(lib->makeStandardLibrary());
        QVERIFY(lib->expand("Music/A"));
        FolderTreeModel model(&lib->state());
        ModelLog log(&model, *lib);
        QVERIFY(lib->makeFolders({"Music/A/A0"}));
        lib->state().refreshFolder(lib->folder("Music/A"));
        QVERIFY(lib->settle());
        // The old rows A1 and A2 (0-1) go first, then A0, A1 and A2 come in as 0-2. No entry names
        // another parent.
        QCOMPARE(log.entries, QStringList({"removed Music/A 0-1", "inserted Music/A 0-2"}));
    }

    void noOpUpdatesAnnounceNothing()
    {
        QVERIFY(lib->makeStandardLibrary());
        QVERIFY(lib->apply("expand Music/A; mark Music/A/A1; open Music/A/A2"));
        FolderTreeView view(&lib->state());
        view.resize(300, 600);
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        FolderTreeModel *model = view.folderModel();
        ModelLog log(model, *lib);
        QSignalSpy changed(&lib->state(), &AppState::changed);

        // The periodic relocation check that finds nothing moved tells the
        // views only that something may have changed.
        AppStateProbe probe = lib->f.probe();
        probe.checkRelocations();
        // Shows that the check really started; without this the wait below could pass at once with
        // nothing having run.
        QVERIFY(probe.relocationRunning());
        QTRY_VERIFY_WITH_TIMEOUT(!probe.relocationRunning(), wait);
        // The state did announce a change, so an empty log means the model found nothing to
        // report, not that it was never told.
        QVERIFY(!changed.isEmpty());

        // Properties published again with the values they hold.
        AppState &state = lib->state();
        state.setShowMarkedFoldersOnly(false);
        state.setSearchQuery(QString());
        // A query of blanks counts as no search, so going to it and back must leave the rows
        // alone.
        state.setSearchQuery(QStringLiteral("  "));
        state.setSearchQuery(QString());
        state.openFolder(lib->folder("Music/A/A2"));
        QVERIFY(lib->settle());
        QCoreApplication::processEvents();
        QCOMPARE(log.entries, QStringList());
        // A model reset would make the view forget its expanded rows, so this row still being open
        // is a second sign that none happened.
        QVERIFY(view.isExpanded(model->indexesOf(lib->id("Music/A")).value(0)));
    }

    void selectionChangesTheTwoRowsOnly()
    {
        QVERIFY(lib->makeStandardLibrary());
        // B listed already, so opening it lists nothing meanwhile.
        QVERIFY(lib->apply("expand Music/A; list Music/B; open Music/A/A1"));
        FolderTreeModel model(&lib->state());
        ModelLog log(&model, *lib);
        lib->state().openFolder(lib->folder("Music/B"));
        // Compared without waiting: the model reports within the openFolder() call, first the row
        // that loses the selection, then the one that gains it.
        QCOMPARE(log.entries, QStringList({"changed Music/A/A1", "changed Music/B"}));
        QVERIFY(model.indexesOf(lib->id("Music/B")).value(0).data(FolderTreeModel::SelectedRole).toBool());
        QVERIFY(model.indexesOf(lib->id("Music/B")).value(0).data(FolderTreeModel::OpenRole).toBool());
        QVERIFY(!model.indexesOf(lib->id("Music/A/A1")).value(0).data(FolderTreeModel::SelectedRole).toBool());
    }

    void marksAndTheFilterChangeOnlyWhatTheyConcern()
    {
        QVERIFY(lib->makeStandardLibrary());
        QVERIFY(lib->apply("expand Music/A"));
        FolderTreeModel model(&lib->state());
        // A persistent index follows its row through removals and insertions; a plain one must not
        // be used after the rows move.
        const QPersistentModelIndex a2 = model.indexesOf(lib->id("Music/A/A2")).value(0);
        ModelLog log(&model, *lib);
        lib->state().toggleFolderMarked(lib->folder("Music/A/A2"));
        QVERIFY(lib->settle());
        QCOMPARE(log.entries, QStringList{"changed Music/A/A2"});
        QVERIFY(a2.data(FolderTreeModel::MarkedRole).toBool());

        log.entries.clear();
        lib->state().setShowMarkedFoldersOnly(true);
        // B and C go (one run), then A1 below A; the kept rows stay the
        // same rows.
        QCOMPARE(log.entries, QStringList({"removed Music 1-2", "removed Music/A 0-0"}));
        QVERIFY(a2.isValid());
        // A2 moves from row 1 to row 0 because A1 above it was removed.
        QCOMPARE(a2.row(), 0);

        log.entries.clear();
        lib->state().setShowMarkedFoldersOnly(false);
        QCOMPARE(log.entries, QStringList({"inserted Music 1-2", "inserted Music/A 0-0"}));
        QCOMPARE(a2.row(), 1);
    }

    void searchRowsNeverExpand()
    {
        QVERIFY(lib->makeStandardLibrary());
        QVERIFY(lib->apply("expand Music/A; search A"));
        FolderTreeModel model(&lib->state());
        QVERIFY(model.isSearchMode());
        // Keeps the loop below from passing simply because there were no results to look at.
        QVERIFY(model.rowCount() > 0);
        for (int row = 0; row < model.rowCount(); ++row) {
            const QModelIndex index = model.index(row, 0);
            QVERIFY(!model.hasChildren(index));
            QVERIFY(!model.canFetchMore(index));
            QVERIFY(!index.data(FolderTreeModel::ExpandedRole).toBool());
            QVERIFY(model.flags(index) & Qt::ItemNeverHasChildren);
        }
        // Leaving the search brings the tree back with its expanded rows.
        ModelLog log(&model, *lib);
        lib->state().setSearchQuery(QString());
        QVERIFY(lib->settle());
        QVERIFY(!model.isSearchMode());
        const QModelIndex a = model.indexesOf(lib->id("Music/A")).value(0);
        QVERIFY(a.isValid());
        // A1 and A2 are back from the earlier listing.
        QCOMPARE(model.rowCount(a), 2);
        QVERIFY(!log.entries.contains("reset"));
    }

    void expandedRowsAskForTheirListing()
    {
        QVERIFY(lib->makeStandardLibrary());
        FolderTreeModel model(&lib->state());
        const QModelIndex b = model.indexesOf(lib->id("Music/B")).value(0);
        // Never listed: it may have subfolders, but only an expanded row
        // fetches them.
        QVERIFY(model.hasChildren(b));
        QVERIFY(!model.canFetchMore(b));
        lib->state().toggleFolderExpanded(lib->folder("Music/B"));
        QVERIFY(model.canFetchMore(b));
        model.fetchMore(b);
        // Listing started (a quick one may have finished already).
        QVERIFY(lib->state().loadingFolderIDs().contains(lib->id("Music/B")) ||
                lib->state().loadedFolderIDs().contains(lib->id("Music/B")));
        // Once the listing has started the row no longer offers to fetch, so a view that asks
        // again does not start a second one.
        QVERIFY(!model.canFetchMore(b));
        QVERIFY(lib->settle());
        QCOMPARE(model.rowCount(b), 1);
        // Listed without subfolders: nothing more to show.
        QVERIFY(lib->expand("Music/C"));
        QVERIFY(!model.hasChildren(model.indexesOf(lib->id("Music/C")).value(0)));
    }

    void rowsComingIntoViewExpandedAreListed()
    {
        QVERIFY(lib->makeStandardLibrary());
        FolderTreeView view(&lib->state());
        view.resize(300, 600);
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        // Expanded by the program, not by a click: the row shows, so it is
        // listed, and its subfolder rows follow.
        lib->state().toggleFolderExpanded(lib->folder("Music/B"));
        QTRY_VERIFY_WITH_TIMEOUT(lib->state().loadedFolderIDs().contains(lib->id("Music/B")), wait);
        // The rows may follow the state's listing a little later, hence a second wait.
        QTRY_COMPARE_WITH_TIMEOUT(shownRows(view),
                                  QStringList({"Music", "Music/A", "Music/B", "Music/B/B1", "Music/C"}), wait);
        // An expanded folder inside a collapsed one is not shown, so it waits.
        lib->state().toggleFolderExpanded(lib->folder("Music/A/A1"));
        QVERIFY(lib->settle());
        // Gives the view its chance to ask for a listing; otherwise the check below could pass
        // just because no event had been handled.
        QCoreApplication::processEvents();
        QVERIFY(!lib->state().loadedFolderIDs().contains(lib->id("Music/A/A1")));
    }

    void viewExpansionFollowsTheState()
    {
        QVERIFY(lib->makeStandardLibrary());
        QVERIFY(lib->apply("expand Music/A"));
        FolderTreeView view(&lib->state());
        view.show();
        FolderTreeModel *model = view.folderModel();
        const QPersistentModelIndex a = model->indexesOf(lib->id("Music/A")).value(0);
        QVERIFY(view.isExpanded(a));
        // Attached after the setup, so it counts only the two toggles below; a write from the view
        // would add to that number.
        QSignalSpy expanded(&lib->state(), &AppState::expandedFolderIDsChanged);
        lib->state().toggleFolderExpanded(lib->folder("Music/A"));
        QVERIFY(!view.isExpanded(a));
        lib->state().toggleFolderExpanded(lib->folder("Music/A"));
        QVERIFY(view.isExpanded(a));
        // The view never wrote the expansion back.
        QCOMPARE(expanded.size(), 2);
    }

    // A folder named with bytes that are not UTF-8 shows a replacement
    // character for each; the row still leads to that very folder.
    void namesThatAreNotUTF8AreShownWithReplacementCharacters()
    {
        QVERIFY(lib->makeFolders({"Music/Plain"}));
        // The byte e9 is an accented e in Latin-1 but incomplete as UTF-8. The path is kept as raw
        // bytes and given to mkdir() directly, so no string conversion can alter it.
        const QByteArray latin = QFile::encodeName(lib->path("Music")) + "/Caf\xe9";
        QCOMPARE(::mkdir(latin.constData(), 0755), 0);
        QVERIFY(lib->addRoot("Music"));
        FolderTreeModel model(&lib->state());
        const QModelIndex music = model.index(0, 0);
        QCOMPARE(model.rowCount(music), 2);
        // Caf sorts before Plain, so it is row 0.
        const QModelIndex cafe = model.index(0, 0, music);
        QCOMPARE(cafe.data().toString(), QStringLiteral("Caf\uFFFD"));
        QCOMPARE(cafe.data(Qt::AccessibleTextRole).toString(), QStringLiteral("Caf\uFFFD"));
        // The shown text has lost the byte, but the id must still encode to the exact path on
        // disk.
        QCOMPARE(FileNames::encode(cafe.data(FolderTreeModel::FolderIdRole).toString()), latin);
        QCOMPARE(::rmdir(latin.constData()), 0);
    }
};

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    FolderTreeTest test;
    // qExec() returns the number of failed tests, so the process exits with 0 only when all pass.
    return QTest::qExec(&test, argc, argv);
}

#include "tst_foldertree.moc"
