// The Locations page over a real state: adding through the folder picker,
// removing, folders that cannot be reached, remembered folders gone missing
// and the relocation that points one at its new place.

#include "SettingsTestSupport.h"

#include "ViewFixtures.h"
#include "theme/OrvantisTheme.h"
#include "views/common/SymbolButton.h"
#include "views/settings/LocationsSettingsTab.h"

#include <QDir>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QtTest>

using namespace SettingsTest;

// Each test arranges folders on disk and in the state, then calls show() to open the sheet on the
// page it inspects. Tests that drive the folder picker put a prompts object into the fixture's
// environment before that. Loading and relocation end some time after the call that starts them,
// so settle() or a timed QTRY check stands between such an action and the assertions that depend
// on it. The state must outlive the sheet opened over it, so cleanup() ends the sheet first.
class LocationsSettingsTest : public QObject
{
    Q_OBJECT

    std::unique_ptr<AppStateFixture> f;
    // Declared after the fixture, so that implicit destruction, which runs in reverse order, also
    // ends the sheet before its state.
    std::unique_ptr<SettingsView> sheet;

    AppState &state() { return f->state(); }
    // Null while another page is current. show() checks the cast once, and the tests then use the
    // result directly.
    LocationsSettingsTab *page() { return qobject_cast<LocationsSettingsTab *>(sheet->currentPage()); }
    QString lib(const QString &relative) { return f->libraryPath(relative); }
    // openDirectory() and the picker's answers take file URLs, while the rows' texts and QDir use
    // the plain path from lib().
    QUrl url(const QString &relative) { return QUrl::fromLocalFile(lib(relative)); }

    void show()
    {
        sheet = openSheet(state());
        QVERIFY(sheet);
        // A new sheet opens on General, so the row has to be clicked before page() can find the
        // Locations page.
        click(sheet->pageRow(SettingsTab::locations));
        QVERIFY(page());
    }
    // Runs the event loop until no relocation is running and no folder is still loading, and
    // returns false if that takes longer than the shared limit. Call it after openDirectory() or a
    // folder mark and before deleting folders, so that the state has taken in what the test is
    // about to remove.
    bool settle()
    {
        AppStateProbe probe = f->probe();
        return QTest::qWaitFor([&] { return !probe.relocationRunning() && state().loadingFolderIDs().isEmpty(); },
                               wait);
    }
    // Turns each row into one string, the bare path or "path | line" when the row has an
    // unavailable line, so that one comparison covers the number of rows, their order and that
    // line. The pointer to the line is null for a folder that can be reached.
    QStringList rowPaths()
    {
        QStringList paths;
        for (const auto &row : page()->locationRows())
            paths << row.path->text() + (row.unavailable ? " | " + row.unavailable->text() : QString());
        return paths;
    }

private Q_SLOTS:
    void init() { f = std::make_unique<AppStateFixture>(); }
    void cleanup()
    {
        sheet.reset();
        f.reset();
    }

    void withoutLocationsThePlaceholderShows()
    {
        show();
        LocationsSettingsTab *locations = page();
        QCOMPARE(locations->scannedHeading()->text(), "Scanned Folders (0)");
        QVERIFY(locations->placeholder()->isVisible());
        QCOMPARE(locations->placeholder()->text(),
                 "No media folders added yet. Click 'Add Location' to pick a folder.");
        QVERIFY(!locations->unavailableSection()->isVisible());
        QVERIFY(!locations->unavailableList()->isVisible());
        QVERIFY(!locations->progressLine()->isVisible());
        // Only the opening sentence is compared, so the rest of the note can be reworded without
        // touching this test.
        QVERIFY(locations->note()->text().startsWith("Favorites and folder marks follow moves within your Locations."));
        QCOMPARE(accessibleName(locations->addButton()), "Add Location");
    }

    void addLocationGoesThroughTheFolderPicker()
    {
        ScriptedPrompts prompts;
        f->environment.prompts = &prompts;
        QVERIFY(QDir().mkpath(lib("Music")));
        show();
        // One answer for each of the three clicks below: a folder, a cancelled dialog, and the
        // same folder again. An answer leaves the list when it is used, so the list's size tells
        // how many requests have been served.
        prompts.folders = {url("Music"), std::nullopt, url("Music")};

        click(page()->addButton());
        QTRY_COMPARE_WITH_TIMEOUT(rowPaths(), QStringList({lib("Music")}), wait);
        QCOMPARE(page()->scannedHeading()->text(), "Scanned Folders (1)");
        QVERIFY(!page()->placeholder()->isVisible());

        // Cancelled, then the same folder again: still one row.
        click(page()->addButton());
        // The size goes from 3 to 2 with the first click and to 1 once the cancelled request is
        // served. Waiting for that keeps the third click from being made while the second request
        // is still open.
        QTRY_COMPARE_WITH_TIMEOUT(prompts.folders.size(), 1, wait);
        click(page()->addButton());
        QTRY_VERIFY_WITH_TIMEOUT(prompts.folders.isEmpty(), wait);
        // An empty list of answers proves only that the picker was asked. A second row could still
        // appear while the folder loads or queued events wait, so both are finished before the
        // rows are compared.
        QVERIFY(settle());
        QCoreApplication::processEvents();
        QCOMPARE(rowPaths(), QStringList({lib("Music")}));
        QCOMPARE(prompts.folderMessages.size(), 3);
    }

    void aDeletedLocationIsShownUnavailable()
    {
        QVERIFY(QDir().mkpath(lib("Music")));
        QVERIFY(QDir().mkpath(lib("Gone")));
        state().openDirectory(url("Music"));
        state().openDirectory(url("Gone"));
        QVERIFY(settle());
        // Deleted after the state has loaded the folder and before the sheet opens, so the page
        // meets a known Location whose folder is missing.
        QVERIFY(QDir(lib("Gone")).removeRecursively());
        show();
        QCOMPARE(page()->scannedHeading()->text(), "Scanned Folders (2)");
        QStringList expected = {lib("Music"), lib("Gone") + " | Unavailable — links retained"};
        QStringList shown = rowPaths();
        // Both lists are sorted, so the test does not depend on the order in which the page lists
        // its Locations.
        shown.sort();
        expected.sort();
        QCOMPARE(shown, expected);
        // This runs over the reachable and the missing folder alike: both can be relocated, and
        // the path keeps the same colour in both.
        for (const auto &row : page()->locationRows()) {
            QVERIFY(row.relocate->isEnabled());
            QCOMPARE(row.relocate->toolTip(), "Choose New Location…");
            QCOMPARE(accessibleName(row.relocate), "Choose New Location…");
            QCOMPARE(accessibleName(row.remove), "Remove Location");
            QCOMPARE(row.path->textColor(), OrvantisTheme::highlightText());
        }

        // Back in place, the line goes at the next change the state announces.
        QVERIFY(QDir().mkpath(lib("Gone")));
        // Called for the announcement it causes. The filter's value plays no part in what is
        // checked next.
        state().setShowMarkedFoldersOnly(false);
        QTRY_VERIFY(std::none_of(page()->locationRows().cbegin(), page()->locationRows().cend(),
                                 [](const auto &row) { return row.unavailable; }));
        QVERIFY(!ViewFixtures::saveScreenshot(sheet.get(), "settings-locations-rows").isEmpty());
    }

    void removeDropsTheRowAtOnce()
    {
        ScriptedPrompts prompts;
        f->environment.prompts = &prompts;
        QVERIFY(QDir().mkpath(lib("A")));
        QVERIFY(QDir().mkpath(lib("B")));
        state().openDirectory(url("A"));
        state().openDirectory(url("B"));
        QVERIFY(settle());
        show();
        QCOMPARE(page()->locationRows().size(), 2);
        // Copied before the click, since the row it is read from goes away with the Location.
        // Whichever folder is listed first is the one removed, so no order is assumed.
        const QUrl removed = page()->locationRows().at(0).url;
        click(page()->locationRows().at(0).remove);
        // The state has dropped the folder by the time the click returns, while the page's rows
        // may need the event loop to catch up, hence the waiting check after this one.
        QVERIFY(!state().libraryFolders().contains(removed));
        QTRY_COMPARE(page()->locationRows().size(), 1);
        QCOMPARE(page()->scannedHeading()->text(), "Scanned Folders (1)");
        QVERIFY(prompts.confirmMessages.isEmpty());
    }

    void relocationDisablesTheRelocateControls()
    {
        // Leaves the folder question open until answerFolder() is called, which holds the
        // relocation in progress while the controls are inspected.
        PendingPrompts prompts;
        f->environment.prompts = &prompts;
        QVERIFY(f->makeTracks({"Music/Album/a.flac"}));
        state().openDirectory(url("Music"));
        QVERIFY(settle());
        // The mark is what makes the album a remembered folder. Only the album is deleted
        // afterwards, so Music stays a reachable Location and the album alone becomes a missing
        // row.
        state().toggleFolderMarked(f->folder("Music/Album"));
        QVERIFY(settle());
        QVERIFY(QDir(lib("Music/Album")).removeRecursively());
        show();

        LocationsSettingsTab *locations = page();
        QVERIFY(locations->unavailableSection()->isVisible());
        QVERIFY(locations->unavailableList()->isVisible());
        QVERIFY(locations->unavailableList()->height() <= 100);
        QCOMPARE(locations->missingRows().size(), 1);
        QCOMPARE(locations->missingRows().at(0).path->text(), lib("Music/Album"));
        QCOMPARE(locations->missingRows().at(0).relocate->text(), "Relocate…");

        click(locations->missingRows().at(0).relocate);
        // The state counts as relocating as soon as the button is clicked, before the picker has
        // asked anything. The question and the progress line are waited for.
        QVERIFY(state().isRelocating());
        QTRY_COMPARE_WITH_TIMEOUT(prompts.unansweredFolders(), 1, wait);
        QTRY_VERIFY(locations->progressLine()->isVisible());
        QVERIFY(!locations->missingRows().at(0).relocate->isEnabled());
        // A running relocation blocks only the start of another one: removing a Location and
        // adding one stay possible.
        for (const auto &row : locations->locationRows()) {
            QVERIFY(!row.relocate->isEnabled());
            QVERIFY(row.remove->isEnabled());
        }
        QVERIFY(locations->addButton()->isEnabled());
        QVERIFY(!ViewFixtures::saveScreenshot(sheet.get(), "settings-locations-relocating").isEmpty());

        // Cancelling ends the relocation without moving anything, so the album is still listed as
        // missing and its button must be usable again.
        prompts.answerFolder(std::nullopt);
        QTRY_VERIFY_WITH_TIMEOUT(!state().isRelocating(), wait);
        QTRY_VERIFY(!locations->progressLine()->isVisible());
        QVERIFY(locations->missingRows().at(0).relocate->isEnabled());
        for (const auto &row : locations->locationRows())
            QVERIFY(row.relocate->isEnabled());
    }

    void manyMissingFoldersScrollInTheirList()
    {
        QStringList albums;
        for (int i = 0; i < 8; ++i)
            albums << QStringLiteral("Music/Album %1").arg(i);
        // Creating, marking and deleting are separate passes: all eight albums exist when Music is
        // opened, and all marks have settled before the first folder goes.
        for (const QString &album : albums)
            QVERIFY(f->makeTracks({album + "/a.flac"}));
        state().openDirectory(url("Music"));
        QVERIFY(settle());
        for (const QString &album : albums)
            state().toggleFolderMarked(f->folder(album));
        QVERIFY(settle());
        for (const QString &album : albums)
            QVERIFY(QDir(lib(album)).removeRecursively());
        show();
        QCOMPARE(page()->missingRows().size(), 8);
        // Eight rows need more than the list's height limit of 100, so it stands exactly at the
        // limit and its scroll bar has a range.
        QCOMPARE(page()->unavailableList()->height(), 100);
        QVERIFY(page()->unavailableList()->verticalScrollBar()->maximum() > 0);
        // Every path is cut to its one line.
        for (const auto &row : page()->missingRows())
            QVERIFY(row.path->height() < 2 * row.path->fontMetrics().height());
    }

    void rowRelocateButtonAsksForTheLocation()
    {
        PendingPrompts prompts;
        f->environment.prompts = &prompts;
        QVERIFY(QDir().mkpath(lib("Music")));
        state().openDirectory(url("Music"));
        QVERIFY(settle());
        show();
        // The folder still exists here, so relocation is open to a reachable Location too.
        click(page()->locationRows().at(0).relocate);
        QTRY_COMPARE_WITH_TIMEOUT(prompts.unansweredFolders(), 1, wait);
        QVERIFY(prompts.folderQuestions().constFirst().contains("Music"));
        // The question is answered before the test returns, so no relocation is left running when
        // cleanup() destroys the state.
        prompts.answerFolder(std::nullopt);
        QTRY_VERIFY_WITH_TIMEOUT(!state().isRelocating(), wait);
    }
};

// Creates the QApplication that widgets need and runs the test slots in the order they are
// declared, with init() and cleanup() around each data row.
QTEST_MAIN(LocationsSettingsTest)
#include "tst_locationssettings.moc"
