// The settings sheet: its pages and their list, the title and close button,
// the colour scheme it follows, the keyboard's way round it, and the static
// pages (Hotkeys, Help, About) with the links they hand to the desktop.

#include "SettingsTestSupport.h"

#include "ViewFixtures.h"
#include "platform/desktop/Desktop.h"
#include "theme/OrvantisTheme.h"
#include "views/common/SymbolButton.h"
#include "views/settings/AboutSettingsTab.h"
#include "views/settings/GeneralSettingsTab.h"
#include "views/settings/HelpSettingsTab.h"
#include "views/settings/HotkeysSettingsTab.h"
#include "views/settings/LocationsSettingsTab.h"
#include "views/settings/ProductLinks.h"

#include <QDir>
#include <QFile>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

using namespace SettingsTest;

// Tests open a sheet over a fresh state, drive it with clicks, keys or accessibility toggles, and
// read back the page, the title, the pixels or the links. Links never reach the desktop: init()
// installs a URL opener that only records them in a list. That opener and the manual's search
// folders are set outside the fixture, so init() and cleanup() reset them around every test. The
// sheets are locals of the tests and so are gone before cleanup() destroys the state.
class SettingsSheetTest : public QObject
{
    Q_OBJECT

    std::unique_ptr<AppStateFixture> f;
    // Filled in the order the links are opened. Tests compare the whole list, so a repeated or
    // unexpected opening fails as well as a missing one.
    QList<QUrl> opened;

    AppState &state() { return f->state(); }

    // Gives null when the current page is of another class, so the cast doubles as a check of
    // which page is shown.
    template<typename Page>
    Page *page(SettingsView &sheet)
    {
        return qobject_cast<Page *>(sheet.currentPage());
    }

private Q_SLOTS:
    void init()
    {
        f = std::make_unique<AppStateFixture>();
        opened.clear();
        // Returning true reports the link as opened. The lambda holds a pointer to this test
        // object, which is why cleanup() replaces it with an empty function.
        Desktop::shared().setUrlOpener([this](const QUrl &url) {
            opened.append(url);
            return true;
        });
        UserManual::setSearchFolders({});
    }
    void cleanup()
    {
        Desktop::shared().setUrlOpener({});
        UserManual::setSearchFolders({});
        f.reset();
    }

    // The sheet opens with the keyboard on its first control, the General
    // row. On every page Tab goes round the sheet's controls and the page's,
    // each named, none twice, back to the start; every button it reaches
    // shows a ring that stands 3:1 at least from what it is drawn over, in
    // every theme.
    void keyboardGoesRound_data()
    {
        // The theme travels as an int and the tab as its raw string, types QFETCH handles without
        // further registration. The test turns both back into their own types.
        QTest::addColumn<int>("theme");
        QTest::addColumn<QString>("tab");
        // Every theme is combined with every tab. The names, such as "System Dark Help", allow a
        // single combination to be run alone.
        for (const AppTheme theme : AppTheme::allCases()) {
            for (const SettingsTab tab : SettingsTab::allCases())
                QTest::newRow(qPrintable(theme.rawValue() + QLatin1Char(' ') + tab.rawValue()))
                    << int(AppTheme::Value(theme)) << tab.rawValue();
        }
    }

    void keyboardGoesRound()
    {
        QFETCH(int, theme);
        QFETCH(QString, tab);
        // Following the system comes off first, since the system's theme would otherwise take the
        // place of the one chosen here.
        state().setFollowOSTheme(false);
        state().setSelectedTheme(AppTheme(AppTheme::Value(theme)));
        // A Location, so its page has a row with its buttons.
        QVERIFY(QDir().mkpath(f->libraryPath(QStringLiteral("Music"))));
        f->probe().setLibraryFolders({QUrl::fromLocalFile(f->libraryPath(QStringLiteral("Music")))});
        auto sheet = openSheet(state());
        QVERIFY(sheet);
        // No widget of the application holds the keyboard focus until a window is active, so the
        // first focus check has to wait for this.
        QVERIFY(QTest::qWaitForWindowActive(sheet.get()));
        QTRY_COMPARE(QApplication::focusWidget(), sheet->pageRow(SettingsTab::general));
        // The lookup returns an optional. It can be dereferenced because the data rows hold raw
        // values taken from the tabs themselves.
        const SettingsTab page = *SettingsTab::fromRawValue(tab);
        click(sheet->pageRow(page));
        QCOMPARE(sheet->selectedTab(), page);
        // Lets events queued by the page switch run, so that the focus has come to rest before it
        // is taken as the starting point.
        QCoreApplication::processEvents();

        // The round is measured from wherever the click left the focus, not from a fixed control,
        // and is complete when Tab comes back to it.
        QWidget *start = QApplication::focusWidget();
        QList<QWidget *> stops{start};
        // Collected instead of asserted inside the loop, so that one run names every stop that
        // breaks a rule.
        QStringList problems;
        // The limit of 80 steps ends a round that circles without passing its start again. The
        // loop also breaks when the focus is lost. The comparison after it tells the outcomes
        // apart, as only a complete round leaves the focus on the starting control.
        for (int i = 0; i < 80; ++i) {
            // Grabbed before the key is pressed, while the next stop is still without focus. Its
            // difference from the grab taken afterwards is what the focus drew.
            const QImage before = sheet->grab().toImage();
            QTest::keyClick(sheet->windowHandle(), Qt::Key_Tab);
            QWidget *stop = QApplication::focusWidget();
            if (!stop || stop == start)
                break;
            const QString name = accessibleName(stop);
            const QString what = QLatin1String(stop->metaObject()->className()) + QLatin1Char(' ') + name;
            if (name.isEmpty())
                problems << QStringLiteral("unnamed: ") + what;
            if (stops.contains(stop))
                problems << QStringLiteral("twice: ") + what;
            stops << stop;
            if (auto *button = qobject_cast<QAbstractButton *>(stop)) {
                // The pixels of the button that the focus changed, and by how much.
                const QImage after = sheet->grab().toImage();
                // The button's place in the sheet's coordinates, since the grabs show the whole
                // sheet. QRect's bottom() and right() are the last row and column inside it, hence
                // the <= in both loops.
                const QRect area(button->mapTo(sheet.get(), QPoint(0, 0)), button->size());
                // Counts pixels whose new colour contrasts at least 3:1 with their own old colour.
                // An unchanged pixel has a ratio of 1 and adds nothing. The limit of 40 below is
                // four sides of 10 pixels.
                int strong = 0;
                for (int y = area.top(); y <= area.bottom(); ++y) {
                    for (int x = area.left(); x <= area.right(); ++x) {
                        if (ViewFixtures::contrastRatio(after.pixelColor(x, y), before.pixelColor(x, y)) >= 3.0)
                            ++strong;
                    }
                }
                // A ring round a check box's box at least (a 10 x 10 square).
                if (strong < 40)
                    problems << QStringLiteral("no ring (%1 px at 3:1): ").arg(strong) + what;
            }
        }
        QCOMPARE(QApplication::focusWidget(), start);
        QVERIFY2(problems.isEmpty(), qPrintable(problems.join(QStringLiteral("; "))));
        // With five tabs the round needs at least seven stops. A Tab chain that held only the page
        // list and one more control would pass the checks above but fail here.
        QVERIFY(stops.size() > SettingsTab::allCases().size() + 1);
    }

    void tabsHaveTheirNamesSymbolsAndOrder()
    {
        QStringList names, symbols;
        for (const SettingsTab tab : SettingsTab::allCases()) {
            names << tab.rawValue();
            symbols << tab.iconName();
            QCOMPARE(tab.id(), tab.rawValue());
            // Compared as optionals, so a failed lookup is reported as a mismatch instead of being
            // dereferenced.
            QCOMPARE(SettingsTab::fromRawValue(tab.rawValue()), std::optional<SettingsTab>(tab));
        }
        QCOMPARE(names, QStringList({"General", "Locations", "Hotkeys", "Help", "About"}));
        QCOMPARE(symbols, QStringList({"slider.horizontal.3", "folder.badge.plus", "keyboard", "questionmark.circle",
                                       "info.circle"}));
        // The lookup is exact: another case, a trailing space, a shortened name and an empty
        // string all give no tab.
        for (const char *text : {"general", "General ", "", "Hotkey", "ABOUT"})
            QVERIFY2(!SettingsTab::fromRawValue(QString::fromUtf8(text)), text);
        // A tab hashes as its raw string does, in keeping with its being identified by that
        // string.
        QCOMPARE(qHash(SettingsTab(SettingsTab::help)), qHash(QStringLiteral("Help")));
    }

    void opensOnGeneralEveryTime()
    {
        auto sheet = openSheet(state());
        QVERIFY(sheet);
        QCOMPARE(sheet->size(), QSize(640, 460));
        QCOMPARE(sheet->selectedTab(), SettingsTab::general);
        QCOMPARE(sheet->title()->text(), "General");
        QVERIFY(page<GeneralSettingsTab>(*sheet));
        QVERIFY(sheet->pageRow(SettingsTab::general)->isChecked());

        // Moves away from General before closing. Both sheets share one state, so a remembered
        // choice would make the second sheet open on About.
        click(sheet->pageRow(SettingsTab::about));
        QCOMPARE(sheet->selectedTab(), SettingsTab::about);
        sheet->close();
        sheet.reset();

        sheet = openSheet(state());
        QVERIFY(sheet);
        QCOMPARE(sheet->selectedTab(), SettingsTab::general);
        QVERIFY(page<GeneralSettingsTab>(*sheet));
    }

    void rowsShowTheirPage_data()
    {
        QTest::addColumn<int>("tab");
        // A type cannot be a data column, so the expected page is given by class name and compared
        // with the name in the page's meta-object.
        QTest::addColumn<QString>("pageClass");
        QTest::newRow("General") << int(SettingsTab::general) << "GeneralSettingsTab";
        QTest::newRow("Locations") << int(SettingsTab::locations) << "LocationsSettingsTab";
        QTest::newRow("Hotkeys") << int(SettingsTab::hotkeys) << "HotkeysSettingsTab";
        QTest::newRow("Help") << int(SettingsTab::help) << "HelpSettingsTab";
        QTest::newRow("About") << int(SettingsTab::about) << "AboutSettingsTab";
    }
    void rowsShowTheirPage()
    {
        QFETCH(int, tab);
        QFETCH(QString, pageClass);
        const SettingsTab chosen(static_cast<SettingsTab::Value>(tab));
        auto sheet = openSheet(state());
        QVERIFY(sheet);
        // Start elsewhere, so every row really switches.
        const SettingsTab other = chosen == SettingsTab::help ? SettingsTab::about : SettingsTab::help;
        click(sheet->pageRow(other));
        // QPointer becomes null when its widget is destroyed, so the test can watch the old page
        // go without keeping it alive.
        QPointer<QWidget> previous = sheet->currentPage();

        click(sheet->pageRow(chosen));
        QCOMPARE(sheet->selectedTab(), chosen);
        QCOMPARE(sheet->title()->text(), chosen.rawValue());
        QCOMPARE(sheet->currentPage()->metaObject()->className(), pageClass.toLatin1());
        QVERIFY(sheet->currentPage()->isVisible());
        // Checks all rows, not just the one clicked: the chosen row must be checked and each of
        // the others unchecked, both in the widget and in what assistive technology is told.
        for (SettingsPageRow *row : sheet->pageRows()) {
            QCOMPARE(row->isChecked(), row->tab() == chosen);
            QCOMPARE(accessibleName(row), row->tab().rawValue());
            // The accessible state is a one-bit field, so it is converted to bool to give QCOMPARE
            // two values of the same type.
            QCOMPARE(bool(accessibleState(row).checked), row->tab() == chosen);
        }
        // The page shown before is gone, not hidden.
        QTRY_VERIFY(!previous);

        // Clicking the row of the page shown keeps that very page.
        QSignalSpy switched(sheet.get(), &SettingsView::selectedTabChanged);
        QPointer<QWidget> current = sheet->currentPage();
        click(sheet->pageRow(chosen));
        // Queued events run before the checks, so a switch made later than the click itself would
        // be noticed too.
        QCoreApplication::processEvents();
        QCOMPARE(switched.size(), 0);
        QVERIFY(current);
        QCOMPARE(sheet->currentPage(), current.data());

        // One screenshot of each page.
        QVERIFY(!ViewFixtures::saveScreenshot(sheet.get(), "settings-" + chosen.rawValue().toLower()).isEmpty());
    }

    // A screen reader's toggle on a row of the page list shows its page, as
    // a click does; toggling the row shown keeps it shown.
    void rowsAnswerAssistiveToggle()
    {
        auto sheet = openSheet(state());
        QVERIFY(sheet);
        for (SettingsPageRow *row : sheet->pageRows()) {
            QVERIFY(assistiveToggle(row));
            QCOMPARE(sheet->selectedTab(), row->tab());
            QCOMPARE(sheet->title()->text(), row->tab().rawValue());
            // Every row is read after each toggle, so a row that stayed checked after losing its
            // page would be found.
            for (SettingsPageRow *each : sheet->pageRows())
                QCOMPARE(bool(accessibleState(each).checked), each == row);
        }
        // The loop's last row is toggled once more. An ordinary checkable button could be switched
        // off this way, but here the row must stay checked and the page must remain the same
        // object.
        SettingsPageRow *shown = sheet->pageRow(sheet->selectedTab());
        QPointer<QWidget> current = sheet->currentPage();
        QVERIFY(assistiveToggle(shown));
        QVERIFY(shown->isChecked());
        QCOMPARE(sheet->currentPage(), current.data());
    }

    void closeButtonEndsTheSheet()
    {
        // Set before the sheet opens, so that the false value read at the end is the close
        // button's doing.
        state().setIsSettingsPresented(true);
        auto sheet = openSheet(state());
        QVERIFY(sheet);
        QCOMPARE(accessibleName(sheet->closeButton()), "Close");
        QCOMPARE(sheet->closeButton()->symbol(), "xmark.circle.fill");
        click(sheet->closeButton());
        QVERIFY(!sheet->isVisible());
        QVERIFY(!state().isSettingsPresented());
    }

    void sheetClosesWhenNoLongerPresented()
    {
        state().setIsSettingsPresented(true);
        auto sheet = openSheet(state());
        QVERIFY(sheet);
        // The reverse of the close button: the state changes first and the sheet follows. There is
        // no wait before the check, so the sheet has to be hidden by the time the setter returns.
        state().setIsSettingsPresented(false);
        QVERIFY(!sheet->isVisible());
    }

    void themeChangeRecoloursTheSheet()
    {
        state().setFollowOSTheme(false);
        state().setSelectedTheme(AppTheme::orvantisDark);
        auto sheet = openSheet(state());
        QVERIFY(sheet);
        // A point of the page list below its rows, and of the title bar.
        const QPoint listPoint(4, 440);
        // In a sheet of 640 by 460, the first point lies 20 pixels above the bottom edge and 4
        // from the left, and this one 6 pixels below the top edge. A change of layout may require
        // moving them.
        const QPoint panePoint(400, 6);
        // Grabs the sheet anew on each call, so every reading shows the colours of that moment.
        auto pixel = [&](QPoint at) { return sheet->grab().toImage().pixelColor(at); };
        // The expected colour is asked of the theme at the time of the comparison, so the same
        // expression serves for the dark and the light theme. Comparing rgb() leaves out the
        // colour model and finer precision that QColor's own equality includes.
        QCOMPARE(pixel(listPoint).rgb(), OrvantisTheme::sidebarBackground().rgb());
        QVERIFY(OrvantisTheme::isDark(state().selectedTheme()));
        // Lightness runs from 0 to 255, so 128 divides dark window colours from light ones.
        QVERIFY(sheet->palette().color(QPalette::Window).lightness() < 128);

        state().setSelectedTheme(AppTheme::systemLight);
        QCOMPARE(OrvantisTheme::activeTheme(), AppTheme::systemLight);
        QCOMPARE(pixel(listPoint).rgb(), OrvantisTheme::sidebarBackground().rgb());
        QCOMPARE(pixel(panePoint).rgb(), OrvantisTheme::inspectorBackground().rgb());
        QVERIFY(sheet->palette().color(QPalette::Window).lightness() > 128);

        // Following the system, the sheet takes the application's palette.
        state().setFollowOSTheme(true);
        QCOMPARE(sheet->palette().color(QPalette::Window), QApplication::palette().color(QPalette::Window));
    }

    void tallPagesScrollUnderTheTitle()
    {
        // Many Locations make the page taller than the pane.
        for (int i = 0; i < 12; ++i) {
            const QString path = f->libraryPath(QStringLiteral("Folder %1").arg(i));
            QVERIFY(QDir().mkpath(path));
            state().openDirectory(QUrl::fromLocalFile(path));
        }
        auto sheet = openSheet(state());
        QVERIFY(sheet);
        click(sheet->pageRow(SettingsTab::locations));
        QScrollBar *bar = sheet->pageScrollArea()->verticalScrollBar();
        // The scroll range is known only after the rows have been laid out, so it is waited for
        // before the bar is moved to its end.
        QTRY_VERIFY(bar->maximum() > 0);
        // Two positions are compared after scrolling. The title must be exactly where it was, and
        // the page's top edge must lie above it, at a smaller y, which shows that the page moved
        // and the title did not.
        const QPoint titleAt = sheet->title()->mapTo(sheet.get(), QPoint(0, 0));
        bar->setValue(bar->maximum());
        QCOMPARE(sheet->title()->mapTo(sheet.get(), QPoint(0, 0)), titleAt);
        QVERIFY(sheet->currentPage()->mapTo(sheet.get(), QPoint(0, 0)).y() < titleAt.y());
    }

    void hotkeysCardListsTheShortcuts()
    {
        auto sheet = openSheet(state());
        QVERIFY(sheet);
        click(sheet->pageRow(SettingsTab::hotkeys));
        auto *hotkeys = page<HotkeysSettingsTab>(*sheet);
        QVERIFY(hotkeys);
        // The heading comes first, then the name and the key of each shortcut in turn: 1 + 2 x 9 =
        // 19 texts. The comparison is in order, so a new shortcut has to be added here at its
        // place on the card.
        const QStringList expected = {"Keyboard Shortcuts",
                                      "Play / Pause",
                                      "Space",
                                      "Next Track",
                                      ".",
                                      "Previous Track",
                                      ",",
                                      "Mute / Unmute",
                                      "M",
                                      "History",
                                      "H",
                                      "Toggle Favorite",
                                      "L",
                                      "Go to Folder",
                                      "G",
                                      "Cover Mode",
                                      "C",
                                      "Open Settings",
                                      "Ctrl + ,"};
        QCOMPARE(shownTexts(hotkeys), expected);

        // Each page build makes rows with ids of their own.
        const auto first = HotkeysSettingsTab::makeHotkeys();
        const auto second = HotkeysSettingsTab::makeHotkeys();
        QCOMPARE(first.size(), 9);
        // Two builds of nine rows must give 18 different ids. One id shared within a build or
        // between the two would leave the set smaller.
        QSet<QUuid> ids;
        for (qsizetype i = 0; i < first.size(); ++i)
            ids << first.at(i).id << second.at(i).id;
        QCOMPARE(ids.size(), 18);
    }

    void helpOpensTheWebSiteAndTheManual()
    {
        QTemporaryDir manualFolder;
        QFile manual(manualFolder.filePath("OrvantisPlayerUserManual.pdf"));
        QVERIFY(manual.open(QIODevice::WriteOnly));
        // A bare header is enough, since the recording opener keeps the URL and does not read the
        // file. The file is closed before the sheet opens.
        manual.write("%PDF-1.4\n");
        manual.close();
        UserManual::setSearchFolders({manualFolder.path()});

        auto sheet = openSheet(state());
        QVERIFY(sheet);
        click(sheet->pageRow(SettingsTab::help));
        auto *help = page<HelpSettingsTab>(*sheet);
        QVERIFY(help);
        QCOMPARE(shownTexts(help).constFirst(), "Documentation & Manuals");
        QCOMPARE(accessibleName(help->quickGuideRow()), "View Quick Guide");
        QCOMPARE(accessibleName(help->manualRow()), "Open Full Manual (PDF)");

        click(help->quickGuideRow());
        click(help->manualRow());
        // The order is that of the two clicks. The manual is opened as a local file URL, the web
        // site by its https address.
        QCOMPARE(opened, QList<QUrl>({QUrl("https://orvantis.app"),
                                      QUrl::fromLocalFile(manualFolder.filePath("OrvantisPlayerUserManual.pdf"))}));

        // Without the manual, nothing is opened and nothing is said.
        opened.clear();
        QTemporaryDir empty;
        // Changed while the Help page is already open. The next click must respect it, so the
        // manual has to be looked up at the click and not once when the page is built.
        UserManual::setSearchFolders({empty.path()});
        const QStringList before = shownTexts(help);
        click(help->manualRow());
        QVERIFY(opened.isEmpty());
        QCOMPARE(shownTexts(help), before);
    }

    void aboutShowsTheVersionAndItsLinks()
    {
        auto sheet = openSheet(state());
        QVERIFY(sheet);
        click(sheet->pageRow(SettingsTab::about));
        auto *about = page<AboutSettingsTab>(*sheet);
        QVERIFY(about);
        // Compared in full, so this line has to change together with the version the page shows.
        QCOMPARE(about->versionText()->text(), "Version 1.0.0 (Linux Edition)");
        const QStringList texts = shownTexts(about);
        QVERIFY(texts.contains("Orvantis Audio Player"));
        QVERIFY(
            texts.contains("Advanced high-performance native audio player created for audiophiles and music lovers."));
        QVERIFY(texts.contains("Website:"));
        QVERIFY(texts.contains("Support:"));
        QCOMPARE(about->websiteLink()->text(), "orvantis.app");
        QCOMPARE(about->supportLink()->text(), "support@orvantis.app");
        QCOMPARE(accessibleName(about->websiteLink()), "orvantis.app");

        click(about->websiteLink());
        click(about->supportLink());
        // The links show a bare host and a bare address. The https and mailto schemes appear only
        // in the URLs that are opened.
        QCOMPARE(opened, QList<QUrl>({QUrl("https://orvantis.app"), QUrl("mailto:support@orvantis.app")}));

        // The description wraps and stays centred in a narrow pane.
        const QPoint centre = about->versionText()->geometry().center();
        // The tolerance of two pixels covers rounding, because QRect's centre and the halved width
        // are both whole numbers.
        QVERIFY(qAbs(centre.x() - about->width() / 2) <= 2);
    }

    void linksComeFromTheSettings_data()
    {
        QTest::addColumn<QString>("host");
        QTest::addColumn<QString>("mail");
        // The expected URLs in click order, web site first and then support. An empty list means
        // that neither click opened anything.
        QTest::addColumn<QStringList>("opened");
        QTest::newRow("stored") << "docs.example.org"
                                << "help@example.org"
                                << QStringList({"https://docs.example.org", "mailto:help@example.org"});
        QTest::newRow("empty keeps the built-in values")
            << ""
            << "" << QStringList({"https://orvantis.app", "mailto:support@orvantis.app"});
        // In a URL, a slash after the host begins a path and a question mark begins a query. In a
        // mailto link the query can carry further fields, here a second recipient. Neither value
        // is a plain host or address, so both links stay closed.
        QTest::newRow("a path or scheme opens nothing") << "evil.example/path?x=1"
                                                        << "a@b.example?cc=c@d.example" << QStringList();
        // An @ before a host separates user information from it, so the first value is more than a
        // host name. The second has two @ signs.
        QTest::newRow("credentials or a port open nothing") << "user@host.example"
                                                            << "two@@host.example" << QStringList();
        QTest::newRow("another scheme opens nothing") << "file:///etc"
                                                      << "a@b c.example" << QStringList();
    }
    void linksComeFromTheSettings()
    {
        QFETCH(QString, host);
        QFETCH(QString, mail);
        QFETCH(QStringList, opened);
        // Both values are stored before the sheet opens, so they are in place when the About page
        // is built.
        state().settings().setValue("ProductWebsiteHost", host);
        state().settings().setValue("ProductSupportEmail", mail);
        auto sheet = openSheet(state());
        QVERIFY(sheet);
        click(sheet->pageRow(SettingsTab::about));
        auto *about = page<AboutSettingsTab>(*sheet);
        click(about->websiteLink());
        click(about->supportLink());
        // Collected as strings, so that the expected column can hold plain text.
        QStringList shown;
        // QFETCH has declared a local list of the same name holding the expected links, so the
        // recorded ones are reached through this. std::as_const keeps the loop from detaching the
        // shared list.
        for (const QUrl &url : std::as_const(this->opened))
            shown << url.toString();
        QCOMPARE(shown, opened);
    }
};

// The test class is defined in a .cpp and not in a header, so the code moc generates for it is
// included after the class is complete.
QTEST_MAIN(SettingsSheetTest)
#include "tst_settingssheet.moc"
