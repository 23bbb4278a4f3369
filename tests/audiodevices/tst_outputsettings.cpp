// The output device choice lives in the application's one settings file: the
// engine the application state builds reads and writes it there.

#include "AppStateTestSupport.h"
#include "Fixtures.h"
#include "audio/engine/AudioEngineManager.h"

#include <QFileInfo>
#include <QStandardPaths>
#include <QtTest>

namespace {

const QString kKey = QStringLiteral("PlayerAudioOutputDeviceUID");

// The state over a settings file that names a device, with the engine it builds itself.
AppState &stateWithStoredChoice(AppStateFixture &fixture, const QString &uid)
{
    fixture.environment.makeEngine = {};
    {
        Settings settings(fixture.settingsPath());
        settings.setValue(kKey, uid);
        settings.sync();
    }
    return fixture.state();
}

} // namespace

class OutputSettingsTest : public QObject
{
    Q_OBJECT

    // The state owns the session bus's player name: a bus of our own; and a
    // sound server of our own for the device list (sinks orvantis_a and orvantis_b).
    Fixtures::PrivateSessionBus m_bus;
    Fixtures::PrivateSoundServer m_server;

private Q_SLOTS:
    void initTestCase()
    {
        QString error;
        QVERIFY2(m_bus.start(&error), qPrintable(error));
        QVERIFY2(m_server.start(&error), qPrintable(error));
        // The engine the state builds itself, playing on the silent output.
        qputenv("ORVANTIS_AUDIO_OUTPUT", "null");
    }

    void theChoiceIsReadAndWrittenInTheSettingsFile()
    {
        AppStateFixture fixture;
        AppState &state = stateWithStoredChoice(fixture, QStringLiteral("orvantis_b"));
        AudioEngineManager &engine = *state.audioEngine();
        // Taken up once the sound server first answers.
        QTRY_COMPARE_WITH_TIMEOUT(engine.selectedOutputDeviceUID(), QStringLiteral("orvantis_b"), 20000);
        QCOMPARE(engine.outputDeviceError(), std::nullopt);

        engine.selectOutputDevice(QString());
        QCOMPARE(engine.selectedOutputDeviceUID(), QString());
        QVERIFY(!state.settings().contains(kKey));
        engine.selectOutputDevice(QStringLiteral("orvantis_b"));
        QCOMPARE(state.settings().value(kKey).toString(), QStringLiteral("orvantis_b"));
        state.settings().sync();
        QCOMPARE(Settings(fixture.settingsPath()).value(kKey).toString(), QStringLiteral("orvantis_b"));

        // No second settings file beside the real one.
        const QString config = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
        QVERIFY(!QFileInfo::exists(config + QStringLiteral("/Orvantis/Orvantis.ini")));
    }

    void aChoiceOfADeviceThatIsGoneIsForgottenThere()
    {
        AppStateFixture fixture;
        AppState &state = stateWithStoredChoice(fixture, QStringLiteral("unplugged"));
        QTRY_VERIFY_WITH_TIMEOUT(!state.audioEngine()->outputDevices().isEmpty(), 20000);
        QCOMPARE(state.audioEngine()->selectedOutputDeviceUID(), QString());
        QVERIFY(!state.settings().contains(kKey));
    }
};

QTEST_MAIN(OutputSettingsTest)
#include "tst_outputsettings.moc"
