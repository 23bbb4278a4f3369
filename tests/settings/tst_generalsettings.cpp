// The General page over a real state whose engine lists the test sound
// server's sinks: the device menu both ways, the error line, the theme
// control and the switches.

#include "SettingsTestSupport.h"

#include "ViewFixtures.h"
#include "audio/engine/AudioEngineManager.h"
#include "theme/OrvantisTheme.h"
#include "views/common/OrvantisStyle.h"
#include "views/common/SymbolButton.h"
#include "views/settings/GeneralSettingsTab.h"

#include <QAccessible>
#include <QComboBox>
#include <QProcess>
#include <QPushButton>
#include <QSettings>
#include <QSignalSpy>
#include <QtTest>

using namespace SettingsTest;

namespace {

const QString deviceKey = QStringLiteral("PlayerAudioOutputDeviceUID");

QString pactl(const QStringList &args)
{
    QProcess process;
    process.start(QStringLiteral("pactl"), args);
    process.waitForFinished(10000);
    return QString::fromUtf8(process.readAllStandardOutput()).trimmed();
}

QStringList entries(const QComboBox *menu)
{
    QStringList result;
    for (int i = 0; i < menu->count(); ++i)
        result << menu->itemText(i) + " = " + menu->itemData(i).toString();
    return result;
}

} // namespace

class GeneralSettingsTest : public QObject
{
    Q_OBJECT

    std::unique_ptr<AppStateFixture> f;
    std::unique_ptr<SettingsView> sheet;

    AppState &state() { return f->state(); }
    AudioEngineManager &engine() { return *state().audioEngine(); }
    // The device choice is kept in the state's one settings file.
    QSettings userDefaults() { return QSettings(f->settingsPath(), QSettings::IniFormat); }
    GeneralSettingsTab *page() { return qobject_cast<GeneralSettingsTab *>(sheet->currentPage()); }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY2(!qEnvironmentVariableIsEmpty("PULSE_SERVER"), "run under scripts/test-services.sh");
        // As the player runs.
        QApplication::setStyle(new OrvantisStyle);
    }
    void init()
    {
        f = std::make_unique<AppStateFixture>();
        // The devices are listed once the sound server first answers.
        QTRY_VERIFY_WITH_TIMEOUT(!engine().outputDevices().isEmpty(), wait);
        sheet = openSheet(state());
        QVERIFY(sheet);
        QVERIFY(page());
    }
    void cleanup()
    {
        sheet.reset();
        f.reset();
    }

    void deviceMenuListsTheServersSinks()
    {
        QComboBox *menu = page()->deviceMenu();
        QCOMPARE(entries(menu),
                 QStringList({"Default - OrvantisA = ", "OrvantisA = orvantis_a", "OrvantisB = orvantis_b"}));
        QCOMPARE(menu->currentIndex(), 0);
        // The menu is named; assistive technology reads it by its chosen entry.
        QCOMPARE(menu->accessibleName(), "Audio Output");
        QCOMPARE(accessibleName(menu), "Default - OrvantisA");
        QCOMPARE(QAccessible::queryAccessibleInterface(menu)->text(QAccessible::Description), "Audio Output");
        QCOMPARE(accessibleName(page()->refreshButton()), "Refresh Audio Devices");
        QCOMPARE(page()->refreshButton()->toolTip(), "Refresh Audio Devices");
        QVERIFY(!page()->errorLine()->isVisible());
        QVERIFY(!ViewFixtures::saveScreenshot(sheet.get(), "settings-general-devices").isEmpty());
    }

    void choosingAnEntrySwitchesTheDevice()
    {
        QComboBox *menu = page()->deviceMenu();
        menu->setFocus();
        // Down twice: OrvantisA, then OrvantisB, each chosen as the user would.
        QTest::keyClick(menu, Qt::Key_Down);
        QCOMPARE(engine().selectedOutputDeviceUID(), "orvantis_a");
        QTest::keyClick(menu, Qt::Key_Down);
        QCOMPARE(engine().selectedOutputDeviceUID(), "orvantis_b");
        QCOMPARE(userDefaults().value(deviceKey).toString(), "orvantis_b");
        QCOMPARE(menu->currentText(), "OrvantisB");

        // The same entry again switches nothing.
        QSignalSpy switched(&engine(), &AudioEngineManager::selectedOutputDeviceUIDChanged);
        Q_EMIT menu->activated(menu->currentIndex());
        QCOMPARE(switched.size(), 0);
        QCOMPARE(engine().selectedOutputDeviceUID(), "orvantis_b");

        // The default entry sends the empty UID and forgets the choice.
        QTest::keyClick(menu, Qt::Key_Home);
        QCOMPARE(engine().selectedOutputDeviceUID(), QString());
        QVERIFY(!userDefaults().contains(deviceKey));
        QCOMPARE(menu->currentIndex(), 0);
    }

    void menuFollowsTheEngine()
    {
        QComboBox *menu = page()->deviceMenu();
        engine().selectOutputDevice("orvantis_b");
        QCOMPARE(menu->currentText(), "OrvantisB");

        // A failed switch leaves the previous entry and shows the error
        // until a later switch succeeds; a refresh alone keeps it.
        engine().selectOutputDevice("no_such_sink");
        QCOMPARE(menu->currentText(), "OrvantisB");
        QVERIFY(page()->errorLine()->isVisible());
        QCOMPARE(page()->errorLine()->text(), "Audio output device is unavailable: no_such_sink");
        QCOMPARE(page()->errorLine()->textColor(), SettingsStyle::orange());
        click(page()->refreshButton());
        QVERIFY(page()->errorLine()->isVisible());
        engine().selectOutputDevice(QString());
        QVERIFY(!page()->errorLine()->isVisible());
        QCOMPARE(menu->currentIndex(), 0);
    }

    void devicesAreRelistedOnEveryVisitAndOnRefresh()
    {
        QSignalSpy relisted(&engine(), &AudioEngineManager::outputDevicesChanged);
        click(page()->refreshButton());
        QCOMPARE(relisted.size(), 1);
        click(sheet->pageRow(SettingsTab::about));
        QCOMPARE(relisted.size(), 1);
        click(sheet->pageRow(SettingsTab::general));
        QCOMPARE(relisted.size(), 2);
    }

    void aNewSinkAppearsInTheMenu()
    {
        const QString module = pactl({"load-module", "module-null-sink", "sink_name=orvantis_settings_c",
                                      "sink_properties=device.description=OrvantisC"});
        QVERIFY(!module.isEmpty());
        QComboBox *menu = page()->deviceMenu();
        QTRY_VERIFY_WITH_TIMEOUT(entries(menu).contains("OrvantisC = orvantis_settings_c"), wait);
        pactl({"unload-module", module});
        QTRY_VERIFY_WITH_TIMEOUT(!entries(menu).contains("OrvantisC = orvantis_settings_c"), wait);
        QCOMPARE(menu->count(), 3);
    }

    void themeControlIsDisabledWhileFollowingTheSystem()
    {
        GeneralSettingsTab *general = page();
        SettingsCheckBox *follow = general->followOSTheme()->checkBox();
        QVERIFY(state().followOSTheme());
        QVERIFY(follow->isChecked());
        QVERIFY(!general->themeControl()->isEnabled());
        // The adopted theme is the one shown (the test desktop is light).
        QCOMPARE(state().selectedTheme(), AppTheme::systemLight);
        QStringList segments;
        for (QAbstractButton *segment : general->themeSegments())
            segments << segment->text() + (segment->isChecked() ? "*" : "");
        QCOMPARE(segments, QStringList({"Orvantis Dark", "System Dark", "System Light*"}));
        QCOMPARE(accessibleName(follow), "Follow OS Theme");
        QVERIFY(accessibleState(follow).checked);

        // Off: the control is enabled, the theme unchanged.
        click(follow);
        QVERIFY(!state().followOSTheme());
        QCOMPARE(f->settingsValue("FollowOSTheme").toBool(), false);
        QVERIFY(general->themeControl()->isEnabled());
        QCOMPARE(state().selectedTheme(), AppTheme::systemLight);

        click(general->themeSegments().at(0));
        QCOMPARE(state().selectedTheme(), AppTheme::orvantisDark);
        QCOMPARE(f->settingsValue("SelectedTheme").toString(), "Orvantis Dark");
        QVERIFY(general->themeSegments().at(0)->isChecked());
        QVERIFY(!ViewFixtures::saveScreenshot(sheet.get(), "settings-general-dark").isEmpty());

        // A change made elsewhere shows too.
        state().setSelectedTheme(AppTheme::systemDark);
        QVERIFY(general->themeSegments().at(1)->isChecked());

        // On again: the system's theme comes back and the control is disabled.
        click(follow);
        QVERIFY(state().followOSTheme());
        QCOMPARE(state().selectedTheme(), AppTheme::systemLight);
        QVERIFY(general->themeSegments().at(2)->isChecked());
        QVERIFY(!general->themeControl()->isEnabled());
    }

    // Each theme button is read by its label, not by the "Theme" label
    // beside them.
    void themeButtonsReadTheirLabels()
    {
        QStringList read;
        for (QAbstractButton *segment : page()->themeSegments())
            read << QAccessible::queryAccessibleInterface(segment)->text(QAccessible::Name);
        QCOMPARE(read, QStringList({"Orvantis Dark", "System Dark", "System Light"}));
    }

    // A screen reader's toggle acts as a click: on each switch and on the
    // theme buttons, the state changes and the page shows what it became.
    void assistiveToggleActsAsAClick()
    {
        GeneralSettingsTab *general = page();
        SettingsCheckBox *follow = general->followOSTheme()->checkBox();
        QVERIFY(state().followOSTheme());

        QVERIFY(assistiveToggle(follow));
        QVERIFY(!state().followOSTheme());
        QCOMPARE(f->settingsValue("FollowOSTheme").toBool(), false);
        QVERIFY(!follow->isChecked());
        QVERIFY(!accessibleState(follow).checked);
        QVERIFY(general->themeControl()->isEnabled());

        QAbstractButton *systemDark = general->themeSegments().at(1);
        QCOMPARE(QAccessible::queryAccessibleInterface(systemDark)->role(), QAccessible::RadioButton);
        QVERIFY(assistiveToggle(systemDark));
        QCOMPARE(state().selectedTheme(), AppTheme::systemDark);
        QCOMPARE(f->settingsValue("SelectedTheme").toString(), "System Dark");
        QVERIFY(accessibleState(systemDark).checked);
        // Toggling the chosen theme again leaves it chosen.
        QVERIFY(assistiveToggle(systemDark));
        QCOMPARE(state().selectedTheme(), AppTheme::systemDark);
        QVERIFY(systemDark->isChecked());

        SettingsCheckBox *waveform = general->enableWaveform()->checkBox();
        SettingsCheckBox *liquid = general->liquidTitan()->checkBox();
        QVERIFY(assistiveToggle(liquid));
        QVERIFY(state().useVadedaRedudWaveform());
        QVERIFY(assistiveToggle(waveform));
        QVERIFY(!state().showWaveform());
        QCOMPARE(f->settingsValue("PlayerShowWaveform").toBool(), false);
        QVERIFY(!general->liquidTitan()->isEnabled());
        // Disabled, the finish ignores a toggle as it ignores a click.
        assistiveToggle(liquid);
        QVERIFY(state().useVadedaRedudWaveform());
        QVERIFY(liquid->isChecked());

        QVERIFY(assistiveToggle(follow));
        QVERIFY(state().followOSTheme());
        QVERIFY(!general->themeControl()->isEnabled());
    }

    // Return in the sheet does nothing: no button of it is a default button
    // (the first theme button was, and Return chose "Orvantis Dark"). The
    // theme shown as chosen is the one stored, in every theme.
    void returnKeepsTheChosenTheme_data()
    {
        QTest::addColumn<int>("chosen");
        for (const AppTheme theme : AppTheme::allCases())
            QTest::newRow(qPrintable(theme.rawValue())) << int(AppTheme::Value(theme));
    }

    void returnKeepsTheChosenTheme()
    {
        QFETCH(int, chosen);
        const AppTheme theme(static_cast<AppTheme::Value>(chosen));
        state().setFollowOSTheme(false);
        state().setSelectedTheme(theme);
        sheet.reset();
        sheet = openSheet(state());
        QVERIFY(sheet);
        sheet->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(sheet.get()));

        for (const SettingsTab tab : SettingsTab::allCases()) {
            sheet->setSelectedTab(tab);
            for (QPushButton *button : sheet->findChildren<QPushButton *>()) {
                QVERIFY2(!button->isDefault(), qPrintable(button->text()));
                QVERIFY2(!button->autoDefault(), qPrintable(button->text()));
            }
        }
        sheet->setSelectedTab(SettingsTab::general);
        const QList<QAbstractButton *> segments = page()->themeSegments();
        QTest::keyClick(sheet->windowHandle(), Qt::Key_Return);
        QTest::keyClick(sheet->windowHandle(), Qt::Key_Enter);
        QCOMPARE(state().selectedTheme(), theme);
        QCOMPARE(f->settingsValue("SelectedTheme").toString(), theme.rawValue());
        for (QAbstractButton *segment : segments)
            QCOMPARE(segment->isChecked(), segment->text() == theme.rawValue());
        // Also with the focus on another theme's button.
        QAbstractButton *other = segments.at((chosen + 1) % segments.size());
        other->setFocus(Qt::TabFocusReason);
        QTest::keyClick(sheet->windowHandle(), Qt::Key_Return);
        QCOMPARE(state().selectedTheme(), theme);
    }

    // A theme button with the keyboard wears the window's ring, in every
    // theme: a solid ring two pixels wide, 3:1 from its face, not the
    // outline and tint that mark the chosen theme.
    void themeButtonFocusIsARing_data()
    {
        QTest::addColumn<int>("theme");
        for (const AppTheme theme : AppTheme::allCases())
            QTest::newRow(qPrintable(theme.rawValue())) << int(AppTheme::Value(theme));
    }
    void themeButtonFocusIsARing()
    {
        QFETCH(int, theme);
        const AppTheme chosen{AppTheme::Value(theme)};
        state().setFollowOSTheme(false);
        state().setSelectedTheme(chosen);
        QApplication::setPalette(OrvantisTheme::palette(chosen));
        sheet->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(sheet.get()));
        const QList<QAbstractButton *> segments = page()->themeSegments();
        QAbstractButton *checked = nullptr;
        QAbstractButton *other = nullptr;
        for (QAbstractButton *segment : segments)
            (segment->isChecked() ? checked : other) = segment;
        QVERIFY(checked && other);
        // The keys are in use.
        QTest::keyClick(sheet->windowHandle(), Qt::Key_Tab);
        other->setFocus(Qt::TabFocusReason);
        QCOMPARE(QApplication::focusWidget(), other);

        const QImage grab = sheet->grab().toImage();
        const auto area = [&](QWidget *button) {
            return QRect(button->mapTo(sheet.get(), QPoint(0, 0)) * grab.devicePixelRatio(),
                         button->size() * grab.devicePixelRatio());
        };
        const QStringList problems = ViewFixtures::solidRingProblems(grab, area(other));
        QVERIFY(!ViewFixtures::saveScreenshot(sheet.get(), QStringLiteral("settings-theme-focus-") +
                                                               chosen.rawValue().remove(QLatin1Char(' ')))
                     .isEmpty());
        QVERIFY2(problems.isEmpty(), qPrintable(problems.join(QStringLiteral("; "))));
        // The chosen theme's button, without the keyboard, wears no ring.
        QVERIFY(!ViewFixtures::solidRingProblems(grab, area(checked)).isEmpty());
        // Nor does the focused one look chosen: its face is not tinted.
        const QRect focusedArea = area(other);
        const QRect chosenArea = area(checked);
        QVERIFY(ViewFixtures::contrastRatio(grab.pixelColor(focusedArea.left() + 6, focusedArea.center().y()),
                                            grab.pixelColor(chosenArea.left() + 6, chosenArea.center().y())) > 1.05);
    }

    void waveformSwitchesAreBoundBothWays()
    {
        GeneralSettingsTab *general = page();
        SettingsCheckBox *waveform = general->enableWaveform()->checkBox();
        SettingsCheckBox *liquid = general->liquidTitan()->checkBox();
        QCOMPARE(accessibleName(waveform), "Enable Waveform");
        QCOMPARE(accessibleName(liquid), "Liquid Titan");
        QCOMPARE(general->liquidTitan()->description()->text(),
                 "Adds an animated liquid-metal finish to the waveform in the player and Cover Mode.");
        QVERIFY(waveform->isChecked());
        QVERIFY(!liquid->isChecked());

        click(liquid);
        QVERIFY(state().useVadedaRedudWaveform());
        QCOMPARE(f->settingsValue("PlayerUseVadedaRedudWaveform").toBool(), true);

        // Waveform off: the finish is disabled but keeps its value.
        click(waveform);
        QVERIFY(!state().showWaveform());
        QCOMPARE(f->settingsValue("PlayerShowWaveform").toBool(), false);
        QVERIFY(!general->liquidTitan()->isEnabled());
        QVERIFY(liquid->isChecked());
        click(liquid);
        QVERIFY(state().useVadedaRedudWaveform());

        // Clicking the description is clicking its checkbox.
        SettingsText *description = general->enableWaveform()->description();
        QTest::mouseClick(description, Qt::LeftButton, Qt::NoModifier, QPoint(4, 4));
        QVERIFY(state().showWaveform());
        QVERIFY(general->liquidTitan()->isEnabled());
        QVERIFY(liquid->isChecked());

        // Changes made elsewhere show.
        state().setUseVadedaRedudWaveform(false);
        QVERIFY(!liquid->isChecked());
        state().setShowWaveform(false);
        QVERIFY(!waveform->isChecked());
    }
};

QTEST_MAIN(GeneralSettingsTest)
#include "tst_generalsettings.moc"
