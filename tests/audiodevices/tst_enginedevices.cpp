// The playback engine's output devices end to end: a tone played through the
// test PulseAudio server, recorded from the sinks' monitors while the device
// is chosen, lost and restored.

#include "Fixtures.h"
#include "LoopGaps.h"
#include "SoundTestSupport.h"
#include "audio/devices/AudioOutputDeviceService.h"
#include "audio/engine/AudioEngineManager.h"
#include "platform/foundation/Paths.h"

#include <QSettings>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include <algorithm>
#include <cmath>
#include <csignal>

namespace {

constexpr int kWait = 20000;
// What the event loop may lose while the server stalls during a switch.
constexpr qint64 kLongestGapMs = 1500;

// The player's settings file for this run, where the choice is kept.
QString settingsPath()
{
    static QTemporaryDir dir;
    return dir.filePath(QStringLiteral("config/Orvantis.conf"));
}

QSettings userDefaults()
{
    return QSettings(settingsPath(), QSettings::IniFormat);
}

const QString kKey = QStringLiteral("PlayerAudioOutputDeviceUID");

// A 20-second tone: long enough to outlast every step below.
Track tone()
{
    Fixtures::AudioRecipe recipe;
    recipe.format = QStringLiteral("flac");
    recipe.sampleRate = 48000;
    recipe.samples = 48000 * 20;
    recipe.amplitude = 0.5;
    const QString path = Fixtures::cachedAudio(recipe);
    return Track(Track::Fields{.url = Paths::fileURL(path),
                               .title = QStringLiteral("Tone"),
                               .duration = 20,
                               .format = QStringLiteral("flac")});
}

// The loudest sample of the last half second recorded.
float tailPeak(const std::vector<float> &stream)
{
    const size_t tail = std::min<size_t>(stream.size(), 48000);
    float peak = 0;
    for (size_t i = stream.size() - tail; i < stream.size(); ++i)
        peak = std::max(peak, std::abs(stream[i]));
    return peak;
}

float peak(const std::vector<float> &stream)
{
    float result = 0;
    for (float sample : stream)
        result = std::max(result, std::abs(sample));
    return result;
}

QStringList uids(const AudioEngineManager &engine)
{
    QStringList result;
    for (const AudioOutputDevice &device : engine.outputDevices())
        result << device.id;
    return result;
}

} // namespace

class EngineDevicesTest : public QObject
{
    Q_OBJECT

    Fixtures::PrivateSoundServer m_server;
    QStringList m_modules;

    // Lets the engine play on for a while from where it is.
    static bool playOn(AudioEngineManager &engine, double seconds)
    {
        const double target = engine.currentTime() + seconds;
        return QTest::qWaitFor([&] { return engine.currentTime() >= target; }, kWait);
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY2(qEnvironmentVariableIsSet("PULSE_SERVER"), "run under scripts/test-services.sh");
        // A server of our own: these tests change the default sink and load sinks.
        QString error;
        QVERIFY2(m_server.start(&error), qPrintable(error));
    }

    void init()
    {
        userDefaults().remove(kKey);
        // Known before an engine is made: a default changed by the test
        // before may not be announced yet.
        QTRY_COMPARE_WITH_TIMEOUT(AudioOutputDeviceService::defaultOutputDevice().value_or(AudioOutputDevice()).id,
                                  QStringLiteral("orvantis_a"), kWait);
    }

    void cleanup()
    {
        for (const QString &module : std::as_const(m_modules))
            Fixtures::unloadModule(module);
        m_modules.clear();
        userDefaults().remove(kKey);
        Fixtures::pactl({QStringLiteral("set-default-sink"), QStringLiteral("orvantis_a")});
    }

    void choosingADeviceWhilePlayingMovesTheSound()
    {
        SoundTest::Recorder onA(QStringLiteral("orvantis_a"));
        SoundTest::Recorder onB(QStringLiteral("orvantis_b"));
        QVERIFY(onA.start());
        QVERIFY(onB.start());

        AudioEngineManager engine(nullptr, nullptr, settingsPath());
        // The devices are listed once the server first answers.
        QTRY_COMPARE_WITH_TIMEOUT(engine.defaultOutputDeviceName(), QStringLiteral("OrvantisA"), kWait);
        engine.load(tone(), 0, true);
        QVERIFY(playOn(engine, 1.0));
        const double before = engine.currentTime();

        engine.selectOutputDevice(QStringLiteral("orvantis_b"));
        // The switch ends once the server has moved the stream.
        QTRY_COMPARE_WITH_TIMEOUT(engine.selectedOutputDeviceUID(), QStringLiteral("orvantis_b"), kWait);
        QCOMPARE(engine.outputDeviceError(), std::nullopt);
        QCOMPARE(userDefaults().value(kKey).toString(), QStringLiteral("orvantis_b"));
        QTRY_VERIFY_WITH_TIMEOUT(engine.isPlaying(), kWait); // reloaded once its file is open again
        // Reloaded where the listener was: nothing heard is skipped.
        QVERIFY(engine.currentTime() >= before);
        QVERIFY(engine.currentTime() < before + 0.5);
        QVERIFY(playOn(engine, 1.5));

        const std::vector<float> a = onA.stop();
        const std::vector<float> b = onB.stop();
        QVERIFY2(peak(a) > 0.3f, "the tone was heard on A first");
        QVERIFY2(tailPeak(a) < 1e-4f, "A is silent after the switch");
        QVERIFY2(tailPeak(b) > 0.3f, "the tone plays on B");
    }

    void losingTheChosenSinkFallsBackToTheDefaultAndPlaysOn()
    {
        const QString module = Fixtures::loadNullSink(QStringLiteral("orvantis_c"), QStringLiteral("OrvantisC"));
        QVERIFY(!module.isEmpty());
        m_modules << module;

        AudioEngineManager engine(nullptr, nullptr, settingsPath());
        QTRY_VERIFY_WITH_TIMEOUT(uids(engine).contains(QStringLiteral("orvantis_c")), kWait);
        engine.load(tone(), 0, true);
        engine.selectOutputDevice(QStringLiteral("orvantis_c"));
        QTRY_COMPARE_WITH_TIMEOUT(userDefaults().value(kKey).toString(), QStringLiteral("orvantis_c"), kWait);
        QVERIFY(playOn(engine, 0.5));

        SoundTest::Recorder onA(QStringLiteral("orvantis_a"));
        QVERIFY(onA.start());
        QVERIFY(Fixtures::unloadModule(module));
        m_modules.clear();
        QTRY_COMPARE_WITH_TIMEOUT(engine.selectedOutputDeviceUID(), QString(), kWait);
        QVERIFY(!userDefaults().contains(kKey));
        QVERIFY(!uids(engine).contains(QStringLiteral("orvantis_c")));
        QTRY_VERIFY_WITH_TIMEOUT(engine.isPlaying(), kWait); // reloaded once its file is open again
        QVERIFY(playOn(engine, 1.5));
        QVERIFY2(tailPeak(onA.stop()) > 0.3f, "the tone plays on the default device");
    }

    void aStoredDeviceIsTakenUpOnlyWhenPresent_data()
    {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<QString>("selected");
        QTest::newRow("present") << "orvantis_b"
                                 << "orvantis_b";
        QTest::newRow("absent") << "orvantis_gone"
                                << "";
    }
    void aStoredDeviceIsTakenUpOnlyWhenPresent()
    {
        QFETCH(QString, stored);
        QFETCH(QString, selected);
        userDefaults().setValue(kKey, stored);
        SoundTest::Recorder recorder(selected.isEmpty() ? QStringLiteral("orvantis_a") : selected);
        QVERIFY(recorder.start());

        AudioEngineManager engine(nullptr, nullptr, settingsPath());
        QTRY_VERIFY_WITH_TIMEOUT(!engine.outputDevices().isEmpty(), kWait);
        QCOMPARE(engine.selectedOutputDeviceUID(), selected);
        QCOMPARE(engine.outputDeviceError(), std::nullopt);
        QCOMPARE(userDefaults().contains(kKey), !selected.isEmpty());
        engine.load(tone(), 0, true);
        QVERIFY(playOn(engine, 1.0));
        QVERIFY2(tailPeak(recorder.stop()) > 0.3f, "the tone plays on the device in use");
    }

    void aFailedSwitchKeepsTheSelectionAndPlaysOn()
    {
        AudioEngineManager engine(nullptr, nullptr, settingsPath());
        QTRY_VERIFY_WITH_TIMEOUT(!engine.outputDevices().isEmpty(), kWait);
        engine.selectOutputDevice(QStringLiteral("orvantis_b"));
        engine.load(tone(), 0, true);
        QVERIFY(playOn(engine, 0.5));

        SoundTest::Recorder onB(QStringLiteral("orvantis_b"));
        QVERIFY(onB.start());
        engine.selectOutputDevice(QStringLiteral("orvantis_gone"));
        QCOMPARE(engine.outputDeviceError(),
                 std::optional<QString>(QStringLiteral("Audio output device is unavailable: orvantis_gone")));
        QCOMPARE(engine.selectedOutputDeviceUID(), QStringLiteral("orvantis_b"));
        QCOMPARE(userDefaults().value(kKey).toString(), QStringLiteral("orvantis_b"));
        QTRY_VERIFY_WITH_TIMEOUT(engine.isPlaying(), kWait); // reloaded once its file is open again
        QVERIFY(playOn(engine, 1.0));
        QVERIFY2(tailPeak(onB.stop()) > 0.3f, "the tone plays on where it was");
    }

    // A device chosen while the server does not answer: the event loop
    // (the window, the media keys) goes on turning while the switch waits.
    // A server that answers in time moves the sound; one that outlasts the
    // switch's deadline fails it as a refusal would, and the sound plays on
    // where it was once the server is back.
    void aSwitchWhileTheServerStallsNeverHoldsUpTheEventLoop_data()
    {
        QTest::addColumn<int>("stallMs");
        QTest::addColumn<QString>("playsOn");
        QTest::addColumn<bool>("fails");
        QTest::newRow("answered late") << 1500 << "orvantis_b" << false;
        QTest::newRow("answered past the deadline") << 4500 << "orvantis_a" << true;
    }
    void aSwitchWhileTheServerStallsNeverHoldsUpTheEventLoop()
    {
        QFETCH(int, stallMs);
        QFETCH(QString, playsOn);
        QFETCH(bool, fails);
        SoundTest::Recorder recorder(playsOn);
        QVERIFY(recorder.start());
        AudioEngineManager engine(nullptr, nullptr, settingsPath());
        QTRY_COMPARE_WITH_TIMEOUT(engine.defaultOutputDeviceName(), QStringLiteral("OrvantisA"), kWait);
        engine.load(tone(), 0, true);
        QVERIFY(playOn(engine, 0.5));

        const pid_t server = pid_t(m_server.pid());
        QVERIFY(server > 0);
        QCOMPARE(::kill(server, SIGSTOP), 0);
        auto resume = qScopeGuard([server] { ::kill(server, SIGCONT); });
        const qint64 longest =
            LoopGaps::around(stallMs, [&engine] { engine.selectOutputDevice(QStringLiteral("orvantis_b")); });
        QVERIFY2(longest < kLongestGapMs,
                 qPrintable(QStringLiteral("the event loop stood still for %1 ms").arg(longest)));
        ::kill(server, SIGCONT);
        resume.dismiss();

        if (fails) {
            QTRY_VERIFY_WITH_TIMEOUT(engine.outputDeviceError().has_value(), kWait);
            QVERIFY2(engine.outputDeviceError()->startsWith(QStringLiteral("Could not switch the audio output device")),
                     qPrintable(*engine.outputDeviceError()));
            QCOMPARE(engine.selectedOutputDeviceUID(), QString());
            QVERIFY(!userDefaults().contains(kKey));
        } else {
            QTRY_COMPARE_WITH_TIMEOUT(engine.selectedOutputDeviceUID(), QStringLiteral("orvantis_b"), kWait);
            QCOMPARE(engine.outputDeviceError(), std::nullopt);
            QCOMPARE(userDefaults().value(kKey).toString(), QStringLiteral("orvantis_b"));
        }
        QTRY_VERIFY_WITH_TIMEOUT(engine.isPlaying(), kWait); // reloaded once its file is open again
        QVERIFY(playOn(engine, 1.5));
        QVERIFY2(tailPeak(recorder.stop()) > 0.3f, "the tone plays on the device in use");
    }

    void followingTheDefaultGoesWhereTheDefaultGoes()
    {
        AudioEngineManager engine(nullptr, nullptr, settingsPath());
        QTRY_VERIFY_WITH_TIMEOUT(!engine.outputDevices().isEmpty(), kWait);
        engine.load(tone(), 0, true);
        QVERIFY(playOn(engine, 0.5));
        SoundTest::Recorder onB(QStringLiteral("orvantis_b"));
        QVERIFY(onB.start());
        Fixtures::pactl({QStringLiteral("set-default-sink"), QStringLiteral("orvantis_b")});
        QTRY_COMPARE_WITH_TIMEOUT(engine.defaultOutputDeviceName(), QStringLiteral("OrvantisB"), kWait);
        QCOMPARE(engine.selectedOutputDeviceUID(), QString());
        QTRY_VERIFY_WITH_TIMEOUT(engine.isPlaying(), kWait); // reloaded once its file is open again
        QVERIFY(playOn(engine, 1.5));
        QVERIFY2(tailPeak(onB.stop()) > 0.3f, "the tone follows the default to B");
    }
};

QTEST_GUILESS_MAIN(EngineDevicesTest)
#include "tst_enginedevices.moc"
