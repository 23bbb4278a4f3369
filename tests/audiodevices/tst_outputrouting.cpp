// Output-device routing over the test PulseAudio server's real devices, with a
// recording stand-in for the engine it drives.

#include "Fixtures.h"
#include "LoopGaps.h"
#include "audio/devices/AudioOutputDeviceService.h"
#include "audio/devices/AudioOutputRouting.h"

#include <QProcess>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include <csignal>

namespace {

// An upper limit, not a delay: the waits below return as soon as their condition holds, so only a
// failing test spends all 20 seconds.
constexpr int kWait = 20000;
// A stall outlasting every deadline the routing ever waited for the server
// with (5 s to connect, 5 s to answer), and what the event loop may lose to it.
constexpr int kStallMs = 4000;
// Well below kStallMs: a loop blocked for the whole 4000 ms stall exceeds 1500 ms, while ordinary
// scheduling delays stay under it.
constexpr qint64 kLongestGapMs = 1500;

using Fixtures::loadNullSink;
using Fixtures::pactl;

// The player's settings file for this run, where the choice is kept.
QString settingsPath()
{
    // Static, so each QSettings and each routing in this run gets the same path; the folder is
    // removed when the program ends.
    static QTemporaryDir dir;
    return dir.filePath(QStringLiteral("config/Orvantis.conf"));
}

QSettings userDefaults()
{
    // The temporary made by each call writes its changes to the file when it is destroyed, at the
    // end of the calling statement. A routing made on the next line therefore reads them.
    return QSettings(settingsPath(), QSettings::IniFormat);
}

QVariant storedChoice()
{
    // Gives an invalid QVariant when the key is absent, which lets the tests tell a forgotten
    // choice from a stored empty string.
    return userDefaults().value(AudioOutputRouting::outputDeviceDefaultsKey);
}

Track track(const QString &name)
{
    // The file need not exist: RecordingEngine only takes the name from the URL.
    return Track(Track::Fields{.url = QUrl::fromLocalFile(QStringLiteral("/music/") + name),
                               .duration = 100,
                               .format = QStringLiteral("flac")});
}

// Records what the routing asks of the engine, as lines.
class RecordingEngine : public AudioOutputRouting::Host
{
public:
    // One line per call, in call order, so a single list comparison checks both what was asked and
    // its sequence.
    QStringList events;
    std::optional<Track> current;
    std::optional<Track> next;
    double position = 0;
    bool playing = false;
    bool outputUnit = true;
    // A sink without an entry answers 0, which the routing takes as success.
    QMap<QString, qint32> failures; // sink name -> status

    // Also marks where a switch begins; lastSwitch() cuts the list at the latest of these lines.
    void updateCurrentTime() override { events << QStringLiteral("progress"); }
    std::optional<Track> currentTrack() const override { return current; }
    double currentTime() const override { return position; }
    std::optional<Track> queuedNextTrack() const override { return next; }
    bool isPlaying() const override { return playing; }
    void stopForOutputSwitch() override
    {
        events << QStringLiteral("stop");
        // From here isPlaying() answers false, so a routing that asked only after stopping would
        // reload the track paused. The expected " playing" suffix catches that.
        playing = false;
    }
    bool hasOutputUnit() const override { return outputUnit; }
    // Answers before it returns, as an engine with no stream open does.
    void setOutputUnitDevice(const AudioOutputDevice &device, SetDone done) override
    {
        // Logged before done() runs, because done() may carry the switch on at once and log the
        // reload; the other way round the lines would be out of order.
        events << QStringLiteral("set ") + device.id;
        // Since the answer comes inside the call, a switch to a listed device is complete when
        // selectOutputDevice() returns, and tests can compare without waiting.
        done(failures.value(device.id, 0));
    }
    void load(const Track &track, double at, bool autoplay) override
    {
        events << QStringLiteral("load %1 at %2%3").arg(Paths(track), QString::number(at), autoplay ? " playing" : "");
        current = track;
        playing = autoplay;
        // Loading drops the queued track, so the routing has to read it before the reload and hand
        // it back afterwards. That is why "next b.flac" comes last in the expected lists.
        next.reset();
    }
    void setNextTrack(const std::optional<Track> &track) override
    {
        events << QStringLiteral("next ") + (track ? Paths(*track) : QString());
        next = track;
    }

    // Only what follows the last progress reading: the switch itself.
    QStringList lastSwitch() const
    {
        // For "progress", "stop", "set orvantis_b" this returns the last two lines. With no
        // "progress" at all lastIndexOf gives -1 and the result is empty, so a switch that never
        // started cannot match.
        const qsizetype start = events.lastIndexOf(QStringLiteral("progress"));
        return start < 0 ? QStringList() : events.mid(start + 1);
    }

private:
    static QString Paths(const Track &track) { return track.url().fileName(); }
};

} // namespace

// Runs a real AudioOutputRouting between a private sound server and a RecordingEngine. Tests act
// on the server through pactl or signals, or on the routing directly, then compare three things:
// the lines logged by the engine, the routing's own state and the stored setting. Server changes
// arrive through the event loop and have to be waited for, while a direct choice of a listed
// device is finished on return.
class OutputRoutingTest : public QObject
{
    Q_OBJECT

    Fixtures::PrivateSoundServer m_server;
    // Sinks a test leaves loaded. They are unloaded in cleanup(), which also runs when a failed
    // check returns from the test early.
    QStringList m_modules;

    // Looked up afresh on each call, because PulseAudio gives a sink a new index whenever it is
    // loaded.
    static quint32 sinkIndex(const QString &name) { return Fixtures::sinkIndexes().value(name); }

    // Keeps the order of the listing, which restoresTheStoredChoiceAtConstruction() checks.
    static QStringList uids(const AudioOutputRouting &routing)
    {
        QStringList result;
        for (const AudioOutputDevice &device : routing.outputDevices())
            result << device.id;
        return result;
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY2(qEnvironmentVariableIsSet("PULSE_SERVER"), "run under scripts/test-services.sh");
        // A server of our own: these tests change the default sink and load sinks.
        QString error;
        // A failure here makes Qt Test skip the test functions, so none of them runs against a
        // shared server.
        QVERIFY2(m_server.start(&error), qPrintable(error));
        // What a routing made from here on finds listed at once.
        QTRY_VERIFY_WITH_TIMEOUT(AudioOutputDeviceService::listedDevices().has_value(), kWait);
    }

    void init()
    {
        // Removed before any routing exists, because the constructor reads the key and would take
        // up a choice left by another test.
        userDefaults().remove(AudioOutputRouting::outputDeviceDefaultsKey);
        pactl({QStringLiteral("set-default-sink"), QStringLiteral("orvantis_a")});
        // Known before a routing is made: a default changed by the test
        // before may not be announced yet.
        QTRY_COMPARE_WITH_TIMEOUT(AudioOutputDeviceService::defaultOutputDevice().value_or(AudioOutputDevice()).id,
                                  QStringLiteral("orvantis_a"), kWait);
    }

    void cleanup()
    {
        for (const QString &module : std::as_const(m_modules))
            pactl({QStringLiteral("unload-module"), module});
        // Emptied so that the next cleanup() does not unload the same modules again.
        m_modules.clear();
        pactl({QStringLiteral("set-default-sink"), QStringLiteral("orvantis_a")});
        userDefaults().remove(AudioOutputRouting::outputDeviceDefaultsKey);
    }

    void restoresTheStoredChoiceAtConstruction_data()
    {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<bool>("outputUnit");
        QTest::addColumn<qint32>("status");
        QTest::addColumn<QString>("selected");
        QTest::addColumn<QString>("error");
        // The complete log of the construction: taking up a stored device sets it directly, with
        // no "progress" or "stop" before it.
        QTest::addColumn<QStringList>("events");
        QTest::newRow("nothing stored") << "" << true << 0 << ""
                                        << "" << QStringList();
        QTest::newRow("present") << "orvantis_b" << true << 0 << "orvantis_b"
                                 << "" << QStringList{"set orvantis_b"};
        // A stored device missing from an answered listing is dropped without an error, and its
        // key is removed as well.
        QTest::newRow("absent") << "orvantis_gone" << true << 0 << ""
                                << "" << QStringList();
        QTest::newRow("cannot be set") << "orvantis_b" << true << 5 << ""
                                       << "Could not switch the audio output device (audio server error 5)."
                                       << QStringList{"set orvantis_b"};
        // Without an output unit nothing is set, so the log stays empty, but the error is still
        // reported.
        QTest::newRow("no output unit") << "orvantis_b" << false << 0 << ""
                                        << "The audio output unit is unavailable." << QStringList();
    }
    void restoresTheStoredChoiceAtConstruction()
    {
        QFETCH(QString, stored);
        QFETCH(bool, outputUnit);
        QFETCH(qint32, status);
        QFETCH(QString, selected);
        QFETCH(QString, error);
        QFETCH(QStringList, events);
        // For "nothing stored" the key stays absent rather than holding an empty string.
        if (!stored.isEmpty())
            userDefaults().setValue(AudioOutputRouting::outputDeviceDefaultsKey, stored);
        // Declared before the routing, which works on it by reference: locals are destroyed in
        // reverse order, so the engine outlives it.
        RecordingEngine engine;
        engine.outputUnit = outputUnit;
        if (status != 0)
            engine.failures.insert(QStringLiteral("orvantis_b"), status);

        AudioOutputRouting routing(engine, settingsPath());
        const QStringList listed = uids(routing);
        QVERIFY(listed.contains(QStringLiteral("orvantis_a")));
        // Also proves that orvantis_b is listed: a missing entry has index -1, which cannot be
        // greater than the index of orvantis_a.
        QVERIFY(listed.indexOf(QStringLiteral("orvantis_a")) < listed.indexOf(QStringLiteral("orvantis_b")));
        QCOMPARE(routing.defaultOutputDeviceName(), QStringLiteral("OrvantisA"));
        QCOMPARE(routing.selectedOutputDeviceUID(), selected);
        QCOMPARE(routing.outputDeviceError().value_or(QString()), error);
        QCOMPARE(engine.events, events);
        // Kept only when it was taken up.
        QCOMPARE(storedChoice().toString(), selected);
        // The string comparison alone would pass for a key kept with an empty value; the key
        // itself has to be gone.
        QCOMPARE(storedChoice().isValid(), !selected.isEmpty());
        // With nothing selected the active device is the default one, hence the index of
        // orvantis_a.
        QCOMPARE(routing.activeOutputDeviceID(),
                 std::optional<quint32>(sinkIndex(selected.isEmpty() ? "orvantis_a" : selected)));
    }

    void switchingReloadsTheTrackAtItsPosition_data()
    {
        QTest::addColumn<bool>("playing");
        QTest::addColumn<bool>("queued");
        QTest::newRow("playing with a queued file") << true << true;
        QTest::newRow("paused") << false << false;
    }
    void switchingReloadsTheTrackAtItsPosition()
    {
        QFETCH(bool, playing);
        QFETCH(bool, queued);
        RecordingEngine engine;
        AudioOutputRouting routing(engine, settingsPath());
        // Set after construction, so the track, position and playing state belong to the switch
        // under test alone.
        engine.current = track(QStringLiteral("a.flac"));
        engine.position = 12.5;
        engine.playing = playing;
        if (queued)
            engine.next = track(QStringLiteral("b.flac"));

        routing.selectOutputDevice(QStringLiteral("orvantis_b"));
        // The first row expects "stop", "set orvantis_b", "load a.flac at 12.5 playing", "next
        // b.flac"; the paused row ends at "load a.flac at 12.5".
        QStringList expected{"stop", "set orvantis_b",
                             QStringLiteral("load a.flac at 12.5") + (playing ? " playing" : "")};
        if (queued)
            expected << "next b.flac";
        QCOMPARE(engine.lastSwitch(), expected);
        QCOMPARE(routing.selectedOutputDeviceUID(), QStringLiteral("orvantis_b"));
        QCOMPARE(storedChoice().toString(), QStringLiteral("orvantis_b"));
        QCOMPARE(routing.activeOutputDeviceID(), std::optional<quint32>(sinkIndex("orvantis_b")));

        // Back to the default: the default device is set and the choice forgotten.
        routing.selectOutputDevice(QString());
        // Only the first two lines matter here, as the reload after them was compared in full
        // above.
        QCOMPARE(engine.lastSwitch().mid(0, 2), QStringList({"stop", "set orvantis_a"}));
        QCOMPARE(routing.selectedOutputDeviceUID(), QString());
        QVERIFY(!storedChoice().isValid());
    }

    void pickingTheSelectedDeviceOnlyRelists()
    {
        RecordingEngine engine;
        AudioOutputRouting routing(engine, settingsPath());
        // Attached after construction, so it counts only notices caused by the calls below.
        QSignalSpy relisted(&routing, &AudioOutputRouting::outputDevicesChanged);
        routing.selectOutputDevice(QString());
        // Compares the whole log rather than lastSwitch(): not even a progress reading may be
        // asked for.
        QCOMPARE(engine.events, QStringList());
        QCOMPARE(relisted.count(), 1);

        routing.selectOutputDevice(QStringLiteral("orvantis_b"));
        // Drops the lines of the real switch, so the repeated choice is judged alone.
        engine.events.clear();
        routing.selectOutputDevice(QStringLiteral("orvantis_b"));
        QCOMPARE(engine.events, QStringList());
    }

    void withoutATrackNothingIsReloaded()
    {
        RecordingEngine engine;
        AudioOutputRouting routing(engine, settingsPath());
        routing.selectOutputDevice(QStringLiteral("orvantis_b"));
        // The engine is still stopped and moved to the device, but with no current track there is
        // no position to reload at.
        QCOMPARE(engine.lastSwitch(), QStringList({"stop", "set orvantis_b"}));
    }

    void aFailedSwitchKeepsTheSelection_data()
    {
        QTest::addColumn<QString>("uid");
        QTest::addColumn<qint32>("status");
        QTest::addColumn<QString>("error");
        QTest::addColumn<QStringList>("sets");
        // No device matches the name, so no attempt is logged; the one "set" line puts the
        // previous device back. Status 0 leaves orvantis_b working.
        QTest::newRow("unknown device") << "orvantis_gone" << 0 << "Audio output device is unavailable: orvantis_gone"
                                        << QStringList{"set orvantis_a"};
        // The device is listed but answers -50, so the log shows the attempt on orvantis_b and
        // then the return to orvantis_a.
        QTest::newRow("refused") << "orvantis_b" << -50
                                 << "Could not switch the audio output device (audio server error -50)."
                                 << QStringList{"set orvantis_b", "set orvantis_a"};
    }
    void aFailedSwitchKeepsTheSelection()
    {
        QFETCH(QString, uid);
        QFETCH(qint32, status);
        QFETCH(QString, error);
        QFETCH(QStringList, sets);
        RecordingEngine engine;
        engine.failures.insert(QStringLiteral("orvantis_b"), status);
        AudioOutputRouting routing(engine, settingsPath());
        engine.current = track(QStringLiteral("a.flac"));
        engine.position = 3;
        engine.playing = true;

        routing.selectOutputDevice(uid);
        QCOMPARE(routing.outputDeviceError(), std::optional<QString>(error));
        QCOMPARE(routing.selectedOutputDeviceUID(), QString());
        QVERIFY(!storedChoice().isValid());
        // The previous device is set again and the track still reloads where it was.
        QCOMPARE(engine.lastSwitch(), QStringList{"stop"} + sets + QStringList{"load a.flac at 3 playing"});

        // A later successful switch clears the error.
        engine.failures.clear();
        routing.selectOutputDevice(QStringLiteral("orvantis_b"));
        QCOMPARE(routing.outputDeviceError(), std::nullopt);
    }

    void aChosenDeviceThatGoesAwayFallsBackToTheDefault()
    {
        const QString module = loadNullSink(QStringLiteral("orvantis_c"));
        QVERIFY(!module.isEmpty());
        RecordingEngine engine;
        AudioOutputRouting routing(engine, settingsPath());
        // The new sink is announced through the event loop. Chosen before it is listed, it would
        // fail as an unknown device.
        QTRY_VERIFY_WITH_TIMEOUT(uids(routing).contains(QStringLiteral("orvantis_c")), kWait);
        routing.selectOutputDevice(QStringLiteral("orvantis_c"));
        QCOMPARE(storedChoice().toString(), QStringLiteral("orvantis_c"));
        engine.current = track(QStringLiteral("a.flac"));
        engine.next = track(QStringLiteral("b.flac"));
        engine.position = 40;
        engine.playing = true;
        // Clears the lines of choosing orvantis_c, so lastSwitch() can only find the fallback.
        engine.events.clear();

        pactl({QStringLiteral("unload-module"), module});
        QTRY_COMPARE_WITH_TIMEOUT(routing.selectedOutputDeviceUID(), QString(), kWait);
        QCOMPARE(engine.lastSwitch(),
                 QStringList({"stop", "set orvantis_a", "load a.flac at 40 playing", "next b.flac"}));
        QVERIFY(!storedChoice().isValid());
        QVERIFY(!uids(routing).contains(QStringLiteral("orvantis_c")));

        // The choice is not taken up again when the device comes back.
        m_modules << loadNullSink(QStringLiteral("orvantis_c"));
        // The check below means something only once the sink is listed again; before that there
        // would be nothing to take up.
        QTRY_VERIFY_WITH_TIMEOUT(uids(routing).contains(QStringLiteral("orvantis_c")), kWait);
        QCOMPARE(routing.selectedOutputDeviceUID(), QString());
    }

    // A server that cannot be asked (not yet up when the player starts, or
    // gone) has lost no device: the stored choice is kept, and taken up once
    // the server answers; so is a choice made before it went away or stalled.
    void aServerThatCannotBeAskedLosesNoChoice()
    {
        userDefaults().setValue(AudioOutputRouting::outputDeviceDefaultsKey, QStringLiteral("orvantis_b"));
        // Shared by both routings below and declared outside their scopes, so its log runs on from
        // one to the next.
        RecordingEngine engine;
        bool up = true;
        // The tests after this one need the server, whatever becomes of this one.
        const auto restart = qScopeGuard([this, &up] {
            // Starts the server only if it is down at that moment, so a run that ended normally is
            // left alone.
            if (!up)
                m_server.start();
        });
        const auto takeAway = [this, &up] {
            m_server.stop();
            up = false;
            qputenv("PULSE_SERVER", "unix:/nonexistent/orvantis/native"); // not the shared server meanwhile
            // Waits until the service itself notices. An empty optional means the server could not
            // be asked, unlike a list that was answered without the device.
            return QTest::qWaitFor([] { return !AudioOutputDeviceService::listedDevices(); }, kWait);
        };
        const auto bringBack = [this, &up] {
            QString error;
            up = m_server.start(&error);
            return up;
        };
        QVERIFY(takeAway());
        {
            AudioOutputRouting routing(engine, settingsPath());
            QVERIFY(routing.outputDevices().isEmpty());
            QCOMPARE(routing.selectedOutputDeviceUID(), QString());
            QCOMPARE(storedChoice().toString(), QStringLiteral("orvantis_b"));
            // Asking again must not turn "no answer" into "device absent", which would erase the
            // stored key as in the "absent" row of the construction test.
            routing.refreshOutputDevices();
            QCOMPARE(storedChoice().toString(), QStringLiteral("orvantis_b"));

            // Nobody asks: its first answer is announced and the choice taken up.
            QVERIFY(bringBack());
            QTRY_COMPARE_WITH_TIMEOUT(routing.selectedOutputDeviceUID(), QStringLiteral("orvantis_b"), kWait);
            QVERIFY(!routing.outputDevices().isEmpty());
            // Taken up late, the choice goes through a full switch with "stop", whereas at
            // construction the device is just set.
            QCOMPARE(engine.lastSwitch().mid(0, 2), QStringList({"stop", "set orvantis_b"}));
            QCOMPARE(storedChoice().toString(), QStringLiteral("orvantis_b"));

            // Chosen, then the server stalls: still chosen, still stored.
            const pid_t server = pid_t(m_server.pid());
            // SIGSTOP freezes the process but leaves its socket open, so the client sees silence
            // rather than a lost connection.
            QCOMPARE(::kill(server, SIGSTOP), 0);
            routing.refreshOutputDevices();
            QCOMPARE(routing.selectedOutputDeviceUID(), QStringLiteral("orvantis_b"));
            QCOMPARE(storedChoice().toString(), QStringLiteral("orvantis_b"));
            ::kill(server, SIGCONT);

            // Chosen, then the server goes: still chosen, still stored.
            QVERIFY(takeAway());
            routing.refreshOutputDevices();
            QCOMPARE(routing.selectedOutputDeviceUID(), QStringLiteral("orvantis_b"));
            QCOMPARE(storedChoice().toString(), QStringLiteral("orvantis_b"));
            QVERIFY(bringBack());
            // Waits for a fresh listing, so the choice is checked against devices the server has
            // really reported.
            QTRY_VERIFY_WITH_TIMEOUT(!routing.outputDevices().isEmpty(), kWait);
            QCOMPARE(routing.selectedOutputDeviceUID(), QStringLiteral("orvantis_b"));
        }

        // Another device chosen before the server answered the stored choice:
        // the one chosen stays.
        QVERIFY(takeAway());
        {
            AudioOutputRouting routing(engine, settingsPath());
            QVERIFY(bringBack());
            // The comma expression chooses again at every poll and then tests the result, since a
            // choice made before the devices are listed does not take hold. The inner parentheses
            // make it one macro argument.
            QTRY_VERIFY_WITH_TIMEOUT((routing.selectOutputDevice(QStringLiteral("orvantis_a")),
                                      routing.selectedOutputDeviceUID() == QStringLiteral("orvantis_a")),
                                     kWait);
            // Gives the stored orvantis_b another chance to be taken up, which must not displace
            // orvantis_a.
            routing.refreshOutputDevices();
            QCOMPARE(routing.selectedOutputDeviceUID(), QStringLiteral("orvantis_a"));
            QCOMPARE(storedChoice().toString(), QStringLiteral("orvantis_a"));
        }
    }

    // While the server does not answer, nothing the routing does holds up
    // the event loop (the window, the media keys): not the first listing, not
    // a change notice, not a choice. Once it answers, the devices are listed
    // and the choice stands.
    void aStalledServerNeverHoldsUpTheEventLoop_data()
    {
        QTest::addColumn<QString>("step");
        QTest::addColumn<QString>("selected");
        QTest::newRow("start-up") << "start-up"
                                  << "orvantis_b";
        QTest::newRow("change notice") << "change notice"
                                       << "orvantis_b";
        // orvantis_b is stored in each row, so here the choice made during the stall has to
        // replace it.
        QTest::newRow("choice") << "choice"
                                << "orvantis_a";
    }
    void aStalledServerNeverHoldsUpTheEventLoop()
    {
        QFETCH(QString, step);
        QFETCH(QString, selected);
        userDefaults().setValue(AudioOutputRouting::outputDeviceDefaultsKey, QStringLiteral("orvantis_b"));
        RecordingEngine engine;
        // Optional, so that the "start-up" row can construct the routing inside the measured stall
        // while the other rows have one beforehand.
        std::optional<AudioOutputRouting> routing;
        if (step != QLatin1String("start-up")) {
            routing.emplace(engine, settingsPath());
            // The stored device must be in use before the server is frozen; otherwise these rows
            // would measure start-up as well.
            QTRY_COMPARE_WITH_TIMEOUT(routing->selectedOutputDeviceUID(), QStringLiteral("orvantis_b"), kWait);
        }
        const pid_t server = pid_t(m_server.pid());
        QVERIFY(server > 0);
        QCOMPARE(::kill(server, SIGSTOP), 0);
        // Wakes the server if a check below returns early, since a frozen one would hold up the
        // following tests.
        auto resume = qScopeGuard([server] { ::kill(server, SIGCONT); });
        // The step runs while the server is stopped, and the longest pause of the event loop is
        // measured around it.
        const qint64 longest = LoopGaps::around(kStallMs, [&] {
            if (step == QLatin1String("start-up"))
                routing.emplace(engine, settingsPath());
            else if (step == QLatin1String("change notice"))
                routing->refreshOutputDevices();
            else
                routing->selectOutputDevice(QStringLiteral("orvantis_a"));
        });
        QVERIFY2(longest < kLongestGapMs,
                 qPrintable(QStringLiteral("the event loop stood still for %1 ms").arg(longest)));

        ::kill(server, SIGCONT);
        // The server has just been woken by hand, so the guard has nothing left to do.
        resume.dismiss();
        // Only now can the server answer. In the "start-up" row this is the first listing the
        // routing receives.
        QTRY_VERIFY_WITH_TIMEOUT(uids(*routing).contains(QStringLiteral("orvantis_b")), kWait);
        QTRY_COMPARE_WITH_TIMEOUT(routing->selectedOutputDeviceUID(), selected, kWait);
        QCOMPARE(storedChoice().toString(), selected);
        QCOMPARE(routing->outputDeviceError(), std::nullopt);
    }

    void followingTheDefaultReroutesWhenItChanges()
    {
        RecordingEngine engine;
        AudioOutputRouting routing(engine, settingsPath());
        engine.current = track(QStringLiteral("a.flac"));
        engine.position = 7;
        engine.playing = true;

        pactl({QStringLiteral("set-default-sink"), QStringLiteral("orvantis_b")});
        QTRY_COMPARE_WITH_TIMEOUT(routing.defaultOutputDeviceName(), QStringLiteral("OrvantisB"), kWait);
        // Waited for separately, because the new default name may be visible before the switch has
        // reached the engine.
        QTRY_COMPARE_WITH_TIMEOUT(engine.lastSwitch(),
                                  QStringList({"stop", "set orvantis_b", "load a.flac at 7 playing"}), kWait);
        QCOMPARE(routing.activeOutputDeviceID(), std::optional<quint32>(sinkIndex("orvantis_b")));
        QCOMPARE(routing.selectedOutputDeviceUID(), QString());
        // Following the default is not a choice, so the new device must not be written to the
        // settings.
        QVERIFY(!storedChoice().isValid());
    }

    void aChosenDeviceIgnoresDefaultChanges()
    {
        RecordingEngine engine;
        AudioOutputRouting routing(engine, settingsPath());
        // orvantis_a is the default at this point, yet picking it by name pins it; following the
        // default would have moved to orvantis_b below.
        routing.selectOutputDevice(QStringLiteral("orvantis_a"));
        engine.events.clear();
        pactl({QStringLiteral("set-default-sink"), QStringLiteral("orvantis_b")});
        // The new name proves that the notice has arrived. Without this wait the empty log would
        // pass simply because nothing had happened yet.
        QTRY_COMPARE_WITH_TIMEOUT(routing.defaultOutputDeviceName(), QStringLiteral("OrvantisB"), kWait);
        QCOMPARE(engine.events, QStringList());
        QCOMPARE(routing.selectedOutputDeviceUID(), QStringLiteral("orvantis_a"));
    }

    void noNoticeReachesARoutingThatIsGone()
    {
        // Outlives its routing on purpose, so that a late call would still have a log to appear
        // in.
        RecordingEngine gone;
        {
            AudioOutputRouting routing(gone, settingsPath());
        }
        // What it did while alive does not matter here, only what reaches it after.
        gone.events.clear();
        RecordingEngine living;
        // Serves as the witness: once this routing has acted on the new default the notice has
        // been delivered, and silence in the other log counts.
        AudioOutputRouting routing(living, settingsPath());
        living.current = track(QStringLiteral("a.flac"));
        pactl({QStringLiteral("set-default-sink"), QStringLiteral("orvantis_b")});
        QTRY_VERIFY_WITH_TIMEOUT(living.events.contains(QStringLiteral("set orvantis_b")), kWait);
        QCOMPARE(gone.events, QStringList());
    }
};

// Runs without a window system, but still gives the tests the event loop that the server's notices
// arrive through.
QTEST_GUILESS_MAIN(OutputRoutingTest)
#include "tst_outputrouting.moc"
