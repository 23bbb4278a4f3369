// The application with a real state: its main window (size, background per
// theme, drag strip), the palette of stock widgets, bringing a window
// forward, closing the last window with and without a status item, the
// state's questions answered with dialogs (the folder panel opening in the
// music folder), every checkable control answering a screen reader's toggle,
// and the outlines of stock controls in every theme.
#include "AppStateTestSupport.h"
#include "ViewFixtures.h"
#include "shell/DialogPrompts.h"
#include "shell/MainWindowRoot.h"
#include "shell/OrvantisApp.h"
#include "shell/StatusMenuView.h"
#include "theme/OrvantisTheme.h"
#include "views/WindowDragArea.h"
#include "views/covermode/CoverModeView.h"
#include "views/mainwindow/MainView.h"
#include "views/settings/GeneralSettingsTab.h"
#include "views/settings/SettingsParts.h"
#include "views/settings/SettingsView.h"
#include "views/sidebar/PlaylistNameDialog.h"
#include "views/sidebar/SidebarView.h"

#include <QAccessible>
#include <QApplication>
#include <QComboBox>
#include <QCoroTask>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QProxyStyle>
#include <QPushButton>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QStyle>
#include <QStyleOptionButton>
#include <QSvgRenderer>
#include <QTest>

namespace {

QColor rgb(double r, double g, double b)
{
    return QColor::fromRgbF(float(r), float(g), float(b));
}

// Counts the requests to end the event loop's application.
class QuitWatcher : public QObject
{
public:
    QuitWatcher() { qApp->installEventFilter(this); }
    ~QuitWatcher() override { qApp->removeEventFilter(this); }
    int quits = 0;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (watched == qApp && event->type() == QEvent::Quit)
            ++quits;
        return false;
    }
};

// Keeps a task's result where the test can wait for it without an event
// loop of its own.
template<typename T>
QCoro::Task<> store(QCoro::Task<T> task, std::optional<T> *result)
{
    *result = co_await std::move(task);
}

// Runs the event loop until `step` has run and everything it queued has
// been delivered; returns the loop's exit code.
int runLoopAround(const std::function<void()> &step)
{
    QMetaObject::invokeMethod(
        qApp,
        [step] {
            step();
            QMetaObject::invokeMethod(
                qApp, [] { QCoreApplication::exit(42); }, Qt::QueuedConnection);
        },
        Qt::QueuedConnection);
    return QCoreApplication::exec();
}

// The checkable buttons below a widget that a person can use now.
QList<QPointer<QAbstractButton>> checkableControls(QWidget *root)
{
    QList<QPointer<QAbstractButton>> found;
    for (QAbstractButton *button : root->findChildren<QAbstractButton *>()) {
        if (button->isCheckable() && button->isVisible() && button->isEnabled())
            found.append(button);
    }
    return found;
}

// The settings sheet the main window opened.
SettingsView *settingsSheet(QWidget *main)
{
    for (SettingsView *sheet : main->findChildren<SettingsView *>()) {
        if (sheet->isVisible())
            return sheet;
    }
    return nullptr;
}

} // namespace

class MainWindowTest : public QObject
{
    Q_OBJECT

    std::unique_ptr<AppStateFixture> f;
    std::unique_ptr<OrvantisApp> app;
    bool statusItem = false;
    QPalette desktopPalette;

    // The application on the fixture's state; its questions go to dialogs.
    void startApp(bool withStatusItem = false)
    {
        statusItem = withStatusItem;
        OrvantisApp::Options options;
        options.environment = f->environment;
        options.statusItemAvailable = [this] { return statusItem; };
        options.arguments = {QStringLiteral("orvantis")};
        app = std::make_unique<OrvantisApp>(options);
        app->start();
        QCoreApplication::processEvents();
    }

    MainWindowRoot *window() const
    {
        const QList<MainWindowRoot *> windows = MainWindowRoot::windows();
        return windows.isEmpty() ? nullptr : windows.constFirst();
    }

private Q_SLOTS:
    void initTestCase() { desktopPalette = QApplication::palette(); }

    void init()
    {
        f = std::make_unique<AppStateFixture>();
        QVERIFY(f->isValid());
    }

    void cleanup()
    {
        app.reset();
        QCoreApplication::processEvents();
        QVERIFY(MainWindowRoot::windows().isEmpty());
        f.reset();
        // Each test starts on the desktop's palette.
        QApplication::setPalette(desktopPalette);
    }

    void opensTheMainWindow()
    {
        startApp();
        QCOMPARE(MainWindowRoot::windows().size(), 1);
        MainWindowRoot *main = window();
        QVERIFY(QTest::qWaitForWindowExposed(main));
        QCOMPARE(main->size(), QSize(1100, 700));
        QCOMPARE(main->minimumSize(), QSize(920, 620));
        main->resize(600, 400);
        QCOMPARE(main->size(), QSize(920, 620));
        QCOMPARE(main->windowTitle(), QStringLiteral("Orvantis"));
        QVERIFY(main->content());
        // Fusion, with outlines that stand out in every theme.
        auto *style = qobject_cast<QProxyStyle *>(QApplication::style());
        QVERIFY(style);
        QCOMPARE(style->baseStyle()->name(), QStringLiteral("fusion"));
        // The state is the one the application owns.
        QCOMPARE(&main->appState(), app->appState());
        QAccessibleInterface *accessible = QAccessible::queryAccessibleInterface(main);
        QVERIFY(accessible);
        QCOMPARE(accessible->text(QAccessible::Name), QStringLiteral("Orvantis"));
    }

    // The window shows the project's own drawing: without an installed icon
    // theme entry, the one built into the program, at any size, from just
    // after its first frame.
    void windowIconIsTheApplicationDrawing()
    {
        startApp();
        MainWindowRoot *main = window();
        QVERIFY(QTest::qWaitForWindowExposed(main));
        // Set once the first frame is out.
        QTRY_VERIFY(!main->windowIcon().isNull());
        QSvgRenderer drawing(QStringLiteral(APPLICATION_ICON_FILE));
        QVERIFY(drawing.isValid());
        for (const int side : {16, 48, 128}) {
            QImage expected(side, side, QImage::Format_ARGB32_Premultiplied);
            expected.fill(Qt::transparent);
            QPainter painter(&expected);
            drawing.render(&painter);
            painter.end();
            for (const QIcon &icon : {QApplication::windowIcon(), main->windowIcon()}) {
                QVERIFY(!icon.isNull());
                const QImage shown = icon.pixmap(side).toImage().convertToFormat(expected.format());
                QCOMPARE(shown.size(), expected.size());
                int differing = 0;
                for (int y = 0; y < side; ++y)
                    for (int x = 0; x < side; ++x)
                        differing += shown.pixel(x, y) != expected.pixel(x, y);
                QCOMPARE(differing, 0);
            }
        }
        // Outside the rounded face the icon is transparent, inside opaque.
        const QImage large = main->windowIcon().pixmap(128).toImage();
        QCOMPARE(qAlpha(large.pixel(1, 1)), 0);
        QCOMPARE(qAlpha(large.pixel(64, 12)), 255);
    }

    // Cover mode in the real window is the cover view, and leaving it gives
    // the standard content back.
    void coverModeShowsTheCoverView()
    {
        startApp();
        MainWindowRoot *main = window();
        QVERIFY(QTest::qWaitForWindowExposed(main));
        app->appState()->setIsCoverModePresented(true);
        QTRY_VERIFY(main->findChild<CoverModeView *>());
        QVERIFY(main->findChild<CoverModeView *>()->isVisible());
        app->appState()->setIsCoverModePresented(false);
        QTRY_VERIFY(!main->findChild<CoverModeView *>());
    }

    // One window through the three themes: each time the grab shows the
    // theme's background, the stock widgets get the theme's palette, and
    // nothing is reopened.
    void backgroundFollowsTheTheme()
    {
        startApp();
        MainWindowRoot *main = window();
        QVERIFY(QTest::qWaitForWindowExposed(main));
        AppState &state = *app->appState();
        const QList<std::pair<AppTheme, QColor>> themes = {
            {AppTheme::systemLight, rgb(0.929, 0.929, 0.933)},
            {AppTheme::orvantisDark, rgb(0.055, 0.063, 0.067)},
            {AppTheme::systemDark, rgb(0.149, 0.157, 0.165)},
            {AppTheme::systemLight, rgb(0.929, 0.929, 0.933)},
        };
        for (const auto &[theme, background] : themes) {
            state.setSelectedTheme(theme);
            QCOMPARE(MainWindowRoot::windows(), QList<MainWindowRoot *>{main});
            const QImage grab = main->grab().toImage();
            // The player bar's surface is the main background in every theme.
            for (const QPoint probe : {QPoint(5, 625), QPoint(5, 695), QPoint(1095, 695)})
                QCOMPARE(grab.pixelColor(probe).rgb(), background.rgb());
            QCOMPARE(main->palette().color(QPalette::Window).rgb(), background.rgb());
            QCOMPARE(QApplication::palette().color(QPalette::Window).rgb(), background.rgb());
            const bool dark = theme != AppTheme::systemLight;
            QCOMPARE(QApplication::palette().color(QPalette::WindowText).lightness() > 128, dark);
            ViewFixtures::saveScreenshot(main,
                                         QStringLiteral("main-window-") +
                                             theme.rawValue().toLower().replace(QLatin1Char(' '), QLatin1Char('-')));
        }
    }

    // The player's own dark palette is not taken for the desktop's: turning
    // "follow the system" on keeps reading the desktop (light here, with no
    // desktop preference to ask).
    void followingTheSystemIgnoresThePlayersPalette()
    {
        startApp();
        AppState &state = *app->appState();
        state.setFollowOSTheme(false);
        state.setSelectedTheme(AppTheme::orvantisDark);
        QVERIFY(QApplication::palette().color(QPalette::Window).lightness() < 128);
        QCOMPARE(f->environment.appearance->colorScheme(), ColorScheme::light);
        state.setFollowOSTheme(true);
        QCOMPARE(AppTheme::Value(state.selectedTheme()), AppTheme::systemLight);
    }

    // A strip along the top of the track list moves the window; a press in
    // it goes no further.
    void dragStrip()
    {
        startApp();
        MainWindowRoot *main = window();
        QVERIFY(QTest::qWaitForWindowExposed(main));
        const QList<WindowDragArea *> strips = main->findChildren<WindowDragArea *>();
        QCOMPARE(strips.size(), 1);
        WindowDragArea *strip = strips.constFirst();
        QCOMPARE(strip->height(), 18);
        QCOMPARE(strip->width(), 669);
        QCOMPARE(strip->mapTo(main, QPoint(0, 0)), QPoint(381, 0));
        QVERIFY(!strip->accessibleName().isEmpty());
        QMouseEvent press(QEvent::MouseButtonPress, QPointF(20, 9), strip->mapToGlobal(QPointF(20, 9)), Qt::LeftButton,
                          Qt::LeftButton, Qt::NoModifier);
        press.setAccepted(false);
        QApplication::sendEvent(strip, &press);
        QVERIFY(press.isAccepted());
    }

    void reopenRestoresAMinimisedWindow()
    {
        startApp();
        MainWindowRoot *main = window();
        QVERIFY(QTest::qWaitForWindowExposed(main));
        main->setWindowState(Qt::WindowMinimized);
        QVERIFY(main->isMinimized());
        QVERIFY(app->delegate().applicationShouldHandleReopen(false));
        QVERIFY(!main->isMinimized());
        QVERIFY(main->isVisible());
        QCOMPARE(MainWindowRoot::windows(), QList<MainWindowRoot *>{main});
    }

    // Closed windows are gone; dialogs are skipped; the opener registered by
    // the window that came on screen last opens a new one.
    void reopenOpensANewWindow()
    {
        startApp();
        MainWindowRoot *first = window();
        QVERIFY(QTest::qWaitForWindowExposed(first));
        QVERIFY(app->delegate().openMainWindow);
        first->close();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QVERIFY(MainWindowRoot::windows().isEmpty());

        QDialog panel;
        panel.show();
        QVERIFY(app->delegate().applicationShouldHandleReopen(true));
        QCOMPARE(MainWindowRoot::windows().size(), 1);
        QVERIFY(window()->isVisible());
        QVERIFY(panel.isVisible());
    }

    void reopenWithoutOpenerOnlyAnswers()
    {
        OrvantisApplicationDelegate delegate;
        QVERIFY(delegate.applicationShouldHandleReopen(false));
        QVERIFY(MainWindowRoot::windows().isEmpty());
    }

    // "Show" restores the window, or opens one when it was closed.
    void statusMenuShow()
    {
        startApp();
        MainWindowRoot *main = window();
        QVERIFY(QTest::qWaitForWindowExposed(main));
        // The status item comes once start-up is done.
        QTRY_VERIFY(app->statusMenu());
        main->setWindowState(Qt::WindowMinimized);
        app->statusMenu()->showMainWindow();
        QVERIFY(!main->isMinimized());
        QCOMPARE(MainWindowRoot::windows().size(), 1);

        main->close();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QVERIFY(MainWindowRoot::windows().isEmpty());
        app->statusMenu()->showMainWindow();
        QCOMPARE(MainWindowRoot::windows().size(), 1);
        QVERIFY(window()->isVisible());
    }

    // Closing the last window: with a status item the player goes on (and a
    // window comes back through "Show"), without one the application quits.
    void closingTheLastWindow_data()
    {
        QTest::addColumn<bool>("withStatusItem");
        QTest::newRow("with a status item") << true;
        QTest::newRow("without a status item") << false;
    }

    void closingTheLastWindow()
    {
        QFETCH(bool, withStatusItem);
        startApp(withStatusItem);
        MainWindowRoot *main = window();
        QVERIFY(QTest::qWaitForWindowExposed(main));

        QuitWatcher watcher;
        const int code = runLoopAround([main] { main->close(); });
        QVERIFY(MainWindowRoot::windows().isEmpty());
        if (withStatusItem) {
            QCOMPARE(watcher.quits, 0);
            QCOMPARE(code, 42);
            QVERIFY(app->appState());
            QTRY_VERIFY(app->statusMenu());
            app->statusMenu()->showMainWindow();
            QCOMPARE(MainWindowRoot::windows().size(), 1);
        } else {
            QVERIFY(watcher.quits >= 1);
        }
    }

    // Every checkable control of the window, the settings sheet (each page)
    // and cover mode answers a screen reader's "Toggle" as a click: the very
    // click its owner acts on, not a bare flip of its tick.
    void everyCheckableControlTogglesAsAClick()
    {
        startApp();
        MainWindowRoot *main = window();
        QVERIFY(QTest::qWaitForWindowExposed(main));
        AppState &state = *app->appState();
        state.setFollowOSTheme(false);
        QStringList checked;

        const auto toggleAll = [&checked](const QList<QPointer<QAbstractButton>> &buttons) {
            for (const QPointer<QAbstractButton> &button : buttons) {
                // An earlier toggle may have hidden or removed it.
                if (!button || !button->isVisible() || !button->isEnabled())
                    continue;
                const QString name = QAccessible::queryAccessibleInterface(button)->text(QAccessible::Name);
                QVERIFY2(!name.isEmpty(), button->metaObject()->className());
                QSignalSpy clicked(button.data(), &QAbstractButton::clicked);
                QVERIFY2(ViewFixtures::assistiveToggle(button), qPrintable(name));
                QVERIFY2(clicked.size() == 1, qPrintable(name + QStringLiteral(": no click")));
                checked << name;
            }
        };

        toggleAll(checkableControls(main));
        QVERIFY(checked.contains(QStringLiteral("Playlists")));

        state.setIsSettingsPresented(true);
        QTRY_VERIFY(settingsSheet(main));
        SettingsView *sheet = settingsSheet(main);
        for (const SettingsTab tab : SettingsTab::allCases()) {
            sheet->setSelectedTab(tab);
            toggleAll(checkableControls(sheet->currentPage()));
        }
        QList<QPointer<QAbstractButton>> rows;
        for (SettingsPageRow *row : sheet->pageRows())
            rows << row;
        toggleAll(rows);
        for (const char *name : {"General", "About", "Follow OS Theme", "Enable Waveform", "System Light"})
            QVERIFY2(checked.contains(QString::fromUtf8(name)), name);
        state.setIsSettingsPresented(false);
        QTRY_VERIFY(!settingsSheet(main));

        state.setIsCoverModePresented(true);
        QTRY_VERIFY(main->findChild<CoverModeView *>());
        toggleAll(checkableControls(main->findChild<CoverModeView *>()));
        QVERIFY(checked.contains(QStringLiteral("Mute")));
    }

    // Every control's outline stands out from what is behind it by 3:1 at
    // least, in every theme (WCAG's contrast of relative luminances): the
    // settings sheet's check boxes (unticked), menu and buttons, and a text
    // field and the buttons of a dialog.
    void controlOutlinesStandOut_data()
    {
        QTest::addColumn<int>("theme");
        for (const AppTheme theme : AppTheme::allCases())
            QTest::newRow(qPrintable(theme.rawValue())) << int(AppTheme::Value(theme));
    }

    void controlOutlinesStandOut()
    {
        QFETCH(int, theme);
        startApp();
        MainWindowRoot *main = window();
        QVERIFY(QTest::qWaitForWindowExposed(main));
        AppState &state = *app->appState();
        state.setFollowOSTheme(false);
        state.setSelectedTheme(AppTheme(AppTheme::Value(theme)));
        state.setUseVadedaRedudWaveform(false);

        struct Probe
        {
            QString what;
            QWidget *window;
            QRect outline; // in the window
            QPoint behind; // a point of the background next to it
        };
        QList<Probe> probes;
        const auto frame = [](QWidget *w, const QString &what) {
            const QRect r(w->mapTo(w->window(), QPoint(0, 0)), w->size());
            return Probe{what, w->window(), r, QPoint(r.center().x(), r.top() - 3)};
        };

        state.setIsSettingsPresented(true);
        QTRY_VERIFY(settingsSheet(main));
        SettingsView *sheet = settingsSheet(main);
        QVERIFY(QTest::qWaitForWindowExposed(sheet));
        auto *general = qobject_cast<GeneralSettingsTab *>(sheet->currentPage());
        QVERIFY(general);
        for (DescribedCheckBox *box : {general->followOSTheme(), general->liquidTitan()}) {
            SettingsCheckBox *check = box->checkBox();
            QVERIFY(!check->isChecked());
            QStyleOptionButton option;
            option.initFrom(check);
            const QRect indicator = check->style()->subElementRect(QStyle::SE_CheckBoxIndicator, &option, check);
            const QRect r(check->mapTo(sheet, indicator.topLeft()), indicator.size());
            probes << Probe{check->text(), sheet, r, QPoint(r.left() - 3, r.center().y())};
        }
        Probe menu = frame(general->deviceMenu(), QStringLiteral("device menu"));
        menu.behind = QPoint(menu.outline.left() - 3, menu.outline.center().y());
        probes << menu;
        for (QAbstractButton *segment : general->themeSegments())
            probes << frame(segment, segment->text());

        PlaylistNameDialog *prompt = main->findChild<MainView *>()->sidebar()->presentNewPlaylistPrompt();
        QVERIFY(QTest::qWaitForWindowExposed(prompt));
        for (QWidget *w : prompt->findChildren<QWidget *>()) {
            if (qobject_cast<QLineEdit *>(w) || qobject_cast<QPushButton *>(w))
                probes << frame(w, w->metaObject()->className() + QStringLiteral(" ") + w->accessibleName());
        }
        QVERIFY(probes.size() >= 8);

        QHash<QWidget *, QImage> grabs;
        for (const Probe &probe : probes) {
            if (!grabs.contains(probe.window))
                grabs.insert(probe.window, probe.window->grab().toImage());
            const QImage &shown = grabs.value(probe.window);
            const QColor behind = shown.pixelColor(probe.behind);
            // The outline is the control's outermost pixels: its ring.
            QColor drawn = behind;
            const QRect r = probe.outline;
            for (const QRect &edge :
                 {QRect(r.left(), r.top(), r.width(), 1), QRect(r.left(), r.bottom(), r.width(), 1),
                  QRect(r.left(), r.top(), 1, r.height()), QRect(r.right(), r.top(), 1, r.height())}) {
                const QColor strongest = ViewFixtures::strongestAgainst(shown, edge, behind);
                if (ViewFixtures::contrastRatio(strongest, behind) > ViewFixtures::contrastRatio(drawn, behind))
                    drawn = strongest;
            }
            const double ratio = ViewFixtures::contrastRatio(drawn, behind);
            QVERIFY2(ratio >= 3.0, qPrintable(QStringLiteral("%1: outline %2 on %3 is %4:1")
                                                  .arg(probe.what, drawn.name(), behind.name())
                                                  .arg(ratio, 0, 'f', 2)));
        }
        // The chosen theme's button is the one drawn as chosen (tinted with
        // the accent), the others not: no default button stands out instead.
        const QImage &sheetShown = grabs.value(sheet);
        for (QAbstractButton *segment : general->themeSegments()) {
            const QColor fill = sheetShown.pixelColor(segment->mapTo(sheet, QPoint(4, segment->height() / 2)));
            const int tint = fill.blue() - fill.red();
            const bool chosen = segment->text() == AppTheme(AppTheme::Value(theme)).rawValue();
            QVERIFY2(chosen ? tint >= 25 : tint < 15,
                     qPrintable(QStringLiteral("%1 filled %2").arg(segment->text(), fill.name())));
        }
        prompt->reject();
        const QString name =
            AppTheme(AppTheme::Value(theme)).rawValue().toLower().replace(QLatin1Char(' '), QLatin1Char('-'));
        ViewFixtures::saveScreenshot(sheet, QStringLiteral("settings-general-") + name);
    }

    // The folder panel opens over the main window without blocking; the
    // chosen folder joins the library.
    void folderPickerIsADialog_data()
    {
        QTest::addColumn<bool>("accept");
        QTest::newRow("chosen") << true;
        QTest::newRow("cancelled") << false;
    }

    void folderPickerIsADialog()
    {
        QFETCH(bool, accept);
        startApp();
        MainWindowRoot *main = window();
        QVERIFY(QTest::qWaitForWindowExposed(main));
        AppState &state = *app->appState();

        state.openFolderPicker(); // returns with the panel open
        QFileDialog *panel = main->findChild<QFileDialog *>();
        QVERIFY(panel);
        QVERIFY(panel->isVisible());
        QCOMPARE(panel->windowModality(), Qt::WindowModal);
        QCOMPARE(panel->fileMode(), QFileDialog::Directory);
        QVERIFY(state.libraryFolders().isEmpty());

        const QString folder = f->libraryPath();
        panel->setDirectory(QFileInfo(folder).absolutePath());
        panel->selectFile(folder);
        // As the panel's own Open and Cancel buttons do.
        QDialog *asDialog = panel;
        accept ? asDialog->accept() : asDialog->reject();
        if (accept) {
            QTRY_COMPARE(state.libraryFolders().size(), 1);
            QCOMPARE(state.libraryFolders().constFirst().toLocalFile(), folder);
        } else {
            QCoreApplication::processEvents();
            QVERIFY(state.libraryFolders().isEmpty());
        }
        QTRY_VERIFY(!main->findChild<QFileDialog *>());
    }

    // The folder panel opens in the user's music folder as the desktop names
    // it (XDG), else ~/Music, else home: never in the process's working folder.
    void folderPanelOpensInTheMusicFolder_data()
    {
        QTest::addColumn<QString>("named");   // XDG_MUSIC_DIR below home, or none
        QTest::addColumn<QString>("made");    // a folder made below home first
        QTest::addColumn<QString>("opensIn"); // below home; empty: home itself
        QTest::newRow("no music folder") << QString() << QString() << QString();
        QTest::newRow("Music in home") << QString() << QStringLiteral("Music") << QStringLiteral("Music");
        QTest::newRow("named by the desktop")
            << QStringLiteral("Tunes") << QStringLiteral("Tunes") << QStringLiteral("Tunes");
        QTest::newRow("named but missing") << QStringLiteral("Gone") << QString() << QString();
    }

    void folderPanelOpensInTheMusicFolder()
    {
        QFETCH(QString, named);
        QFETCH(QString, made);
        QFETCH(QString, opensIn);
        const QDir home = QDir::home();
        const QString userDirs =
            QStandardPaths::writableLocation(QStandardPaths::ConfigLocation) + QStringLiteral("/user-dirs.dirs");
        QFile::remove(userDirs);
        for (const char *folder : {"Music", "Tunes", "Gone"})
            QDir(home.filePath(QString::fromLatin1(folder))).removeRecursively();
        if (!named.isEmpty()) {
            QFile file(userDirs);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write("XDG_MUSIC_DIR=\"$HOME/" + named.toUtf8() + "\"\n");
        }
        if (!made.isEmpty())
            QVERIFY(home.mkpath(made));
        QVERIFY(QDir::currentPath() != home.absolutePath());

        QWidget parent;
        parent.show();
        QVERIFY(QTest::qWaitForWindowExposed(&parent));
        DialogPrompts prompts([&parent] { return &parent; });
        QCoro::Task<std::optional<QUrl>> task = prompts.chooseFolder(QString());
        auto *panel = parent.findChild<QFileDialog *>();
        QVERIFY(panel);
        const QString expected = opensIn.isEmpty() ? home.absolutePath() : home.absoluteFilePath(opensIn);
        QCOMPARE(QDir(panel->directory()).absolutePath(), expected);
        std::optional<std::optional<QUrl>> result;
        QCoro::Task<> keeper = store(std::move(task), &result);
        panel->reject();
        QTRY_VERIFY(result.has_value());
        QFile::remove(userDirs);
    }

    // The alert: the texts as given (never markup), the two buttons, the answer.
    void confirmIsAnAlert_data()
    {
        QTest::addColumn<QString>("answer");
        QTest::addColumn<bool>("confirmed");
        QTest::newRow("confirm button") << QStringLiteral("confirm") << true;
        QTest::newRow("cancel button") << QStringLiteral("cancel") << false;
        QTest::newRow("escape") << QStringLiteral("escape") << false;
        QTest::newRow("window closed under it") << QStringLiteral("close window") << false;
    }

    void confirmIsAnAlert()
    {
        QFETCH(QString, answer);
        QFETCH(bool, confirmed);
        QWidget parent;
        parent.show();
        QVERIFY(QTest::qWaitForWindowExposed(&parent));
        DialogPrompts prompts([&parent] { return &parent; });
        const QString informative = QStringLiteral("<b>/music/Old</b> & /music/New");
        QCoro::Task<bool> task = prompts.confirm(QStringLiteral("Relocate <i>Old</i>?"), informative,
                                                 QStringLiteral("Relocate"), QStringLiteral("Cancel"));
        QMessageBox *box = parent.findChild<QMessageBox *>();
        QVERIFY(box);
        QVERIFY(box->isVisible());
        QCOMPARE(box->windowModality(), Qt::WindowModal);
        QCOMPARE(box->textFormat(), Qt::PlainText);
        QCOMPARE(box->text(), QStringLiteral("Relocate <i>Old</i>?"));
        auto *informativeLabel = box->findChild<QLabel *>(QStringLiteral("qt_msgbox_informativelabel"));
        QVERIFY(informativeLabel);
        QCOMPARE(informativeLabel->textFormat(), Qt::PlainText);
        QCOMPARE(informativeLabel->text(), informative);
        const QList<QAbstractButton *> buttons = box->buttons();
        QCOMPARE(buttons.size(), 2);
        QAbstractButton *confirmButton = nullptr;
        QAbstractButton *cancelButton = nullptr;
        for (QAbstractButton *b : buttons)
            (b->text() == QLatin1String("Relocate") ? confirmButton : cancelButton) = b;
        QVERIFY(confirmButton && cancelButton);
        QCOMPARE(cancelButton->text(), QStringLiteral("Cancel"));

        std::optional<bool> result;
        QCoro::Task<> keeper = store(std::move(task), &result);
        if (answer == QLatin1String("confirm"))
            QTest::mouseClick(confirmButton, Qt::LeftButton);
        else if (answer == QLatin1String("cancel"))
            QTest::mouseClick(cancelButton, Qt::LeftButton);
        else if (answer == QLatin1String("escape"))
            QTest::keyClick(box, Qt::Key_Escape);
        else
            delete box; // as when its window is destroyed
        QTRY_VERIFY(result.has_value());
        QCOMPARE(*result, confirmed);
    }
};

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    MainWindowTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_mainwindow.moc"
