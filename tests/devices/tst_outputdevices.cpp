// The output-device layer against the test PulseAudio server: its two null
// sinks, sinks loaded and unloaded while the test runs, default changes, and
// a server that goes away, comes back or does not answer.

#include "Fixtures.h"
#include "LoopGaps.h"
#include "platform/devices/OutputDevices.h"

#include <QLocalServer>
#include <QLocalSocket>
#include <QProcess>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include <csignal>

namespace {

constexpr int kWait = 20000;

using Fixtures::loadNullSink;
using Fixtures::pactl;
using Fixtures::sinkIndexes;

// The names of the devices with these UIDs, in list order: tests running at
// the same time may add sinks of their own.
QStringList names(const QList<AudioOutputDevice> &devices, const QStringList &uids)
{
    QStringList result;
    for (const AudioOutputDevice &device : devices) {
        if (uids.contains(device.id))
            result << device.name;
    }
    return result;
}

const QStringList kTestSinks = {QStringLiteral("orvantis_a"), QStringLiteral("orvantis_b")};

// Waits for the server's first answer (the questions never wait for it).
bool answered(const OutputDevices &devices)
{
    return QTest::qWaitFor([&devices] { return devices.listedDevices().has_value(); }, kWait);
}

} // namespace

class OutputDevicesTest : public QObject
{
    Q_OBJECT

    Fixtures::PrivateSoundServer m_server;
    QStringList m_modules;

    // Waits for a change notice unless one came already.
    bool waitForChange(QSignalSpy &spy) { return spy.count() > 0 || spy.wait(kWait); }

private Q_SLOTS:
    void initTestCase()
    {
        // Settings go to the temporary home the test services make.
        QVERIFY2(qEnvironmentVariableIsSet("PULSE_SERVER"), "run under scripts/test-services.sh");
        // A server of our own: these tests change the default sink and load sinks.
        QString error;
        QVERIFY2(m_server.start(&error), qPrintable(error));
    }

    void init() { pactl({QStringLiteral("set-default-sink"), QStringLiteral("orvantis_a")}); }

    void cleanup()
    {
        for (const QString &module : std::as_const(m_modules))
            pactl({QStringLiteral("unload-module"), module});
        m_modules.clear();
        pactl({QStringLiteral("set-default-sink"), QStringLiteral("orvantis_a")});
    }

    void listsTheSinksWithTheirDescriptionsAndIndexes()
    {
        OutputDevices devices;
        QVERIFY(answered(devices));
        QVERIFY(devices.isConnected());
        const QMap<QString, quint32> indexes = sinkIndexes();
        const QList<AudioOutputDevice> expected = {
            {QStringLiteral("orvantis_a"), QStringLiteral("OrvantisA"), indexes.value(QStringLiteral("orvantis_a"))},
            {QStringLiteral("orvantis_b"), QStringLiteral("OrvantisB"), indexes.value(QStringLiteral("orvantis_b"))},
        };
        QList<AudioOutputDevice> listed = devices.devices();
        listed.removeIf([](const AudioOutputDevice &device) { return !kTestSinks.contains(device.id); });
        QCOMPARE(listed, expected);
        QCOMPARE(devices.defaultDevice(), std::optional<AudioOutputDevice>(expected[0]));
        QCOMPARE(defaultOutputDeviceName(expected, expected[0].deviceID), QStringLiteral("OrvantisA"));
    }

    void ordersByNameWithNumbersByValueAndKeepsTiesInServerOrder()
    {
        m_modules << loadNullSink(QStringLiteral("orvantis_t1"), QStringLiteral("Twin"))
                  << loadNullSink(QStringLiteral("orvantis_n10"), QStringLiteral("Output 10"))
                  << loadNullSink(QStringLiteral("orvantis_t2"), QStringLiteral("Twin"))
                  << loadNullSink(QStringLiteral("orvantis_n2"), QStringLiteral("output 2"));
        QVERIFY(!m_modules.contains(QString()));
        OutputDevices devices;
        QVERIFY(answered(devices));
        const QList<AudioOutputDevice> list = devices.devices();
        QCOMPARE(names(list, kTestSinks + QStringList{"orvantis_t1", "orvantis_n10", "orvantis_t2", "orvantis_n2"}),
                 QStringList({QStringLiteral("OrvantisA"), QStringLiteral("OrvantisB"), QStringLiteral("output 2"),
                              QStringLiteral("Output 10"), QStringLiteral("Twin"), QStringLiteral("Twin")}));
        QCOMPARE(list[4].id, QStringLiteral("orvantis_t1"));
        QCOMPARE(list[5].id, QStringLiteral("orvantis_t2"));
    }

    void followsSinksComingAndGoing()
    {
        OutputDevices devices;
        QVERIFY(answered(devices));
        QSignalSpy spy(&devices, &OutputDevices::changed);
        bool onMainThread = true;
        connect(&devices, &OutputDevices::changed, this, [&] { onMainThread &= QThread::currentThread() == thread(); });

        const QString module = loadNullSink(QStringLiteral("orvantis_c"), QStringLiteral("OrvantisC"));
        QVERIFY(!module.isEmpty());
        m_modules << module;
        QVERIFY(waitForChange(spy));
        QCOMPARE(names(devices.devices(), kTestSinks + QStringList{"orvantis_c"}),
                 QStringList({QStringLiteral("OrvantisA"), QStringLiteral("OrvantisB"), QStringLiteral("OrvantisC")}));

        spy.clear();
        Fixtures::unloadModule(module);
        m_modules.clear();
        QVERIFY(waitForChange(spy));
        QCOMPARE(names(devices.devices(), kTestSinks + QStringList{"orvantis_c"}),
                 QStringList({QStringLiteral("OrvantisA"), QStringLiteral("OrvantisB")}));
        QVERIFY(onMainThread);
    }

    void followsTheDefaultSink()
    {
        OutputDevices devices;
        QVERIFY(answered(devices));
        QSignalSpy spy(&devices, &OutputDevices::changed);
        pactl({QStringLiteral("set-default-sink"), QStringLiteral("orvantis_b")});
        QVERIFY(waitForChange(spy));
        QCOMPARE(devices.defaultDevice()->id, QStringLiteral("orvantis_b"));

        // Removing the default sink makes the server pick another one.
        m_modules << loadNullSink(QStringLiteral("orvantis_c"), QStringLiteral("OrvantisC"));
        pactl({QStringLiteral("set-default-sink"), QStringLiteral("orvantis_c")});
        QTRY_COMPARE_WITH_TIMEOUT(devices.defaultDevice()->id, QStringLiteral("orvantis_c"), kWait);
        spy.clear();
        pactl({QStringLiteral("unload-module"), m_modules.takeLast()});
        QVERIFY(waitForChange(spy));
        const std::optional<AudioOutputDevice> fallback = devices.defaultDevice();
        QVERIFY(fallback);
        QVERIFY(fallback->id != QStringLiteral("orvantis_c"));
    }

    void aLostServerIsNoticedAndSoIsItsReturn()
    {
        OutputDevices devices;
        QVERIFY(answered(devices));
        QSignalSpy spy(&devices, &OutputDevices::changed);
        m_server.stop();
        qputenv("PULSE_SERVER", "unix:/nonexistent/orvantis/native"); // not the shared server meanwhile
        QVERIFY(waitForChange(spy));
        QVERIFY(devices.devices().isEmpty());
        QVERIFY(!devices.listedDevices()); // lost, not empty
        QVERIFY(!devices.defaultDevice());

        spy.clear();
        QString error;
        QVERIFY2(m_server.start(&error), qPrintable(error));
        // Nobody asks: the notice comes by itself.
        QVERIFY(waitForChange(spy));
        QVERIFY(devices.isConnected());
        QCOMPARE(names(devices.devices(), kTestSinks),
                 QStringList({QStringLiteral("OrvantisA"), QStringLiteral("OrvantisB")}));
    }

    void aConnectionMadeAheadFollowsTheServer()
    {
        // Connected before anyone asks: change notices come all the same.
        OutputDevices devices;
        QTRY_VERIFY_WITH_TIMEOUT(devices.isConnected(), kWait);
        QVERIFY(answered(devices));
        QSignalSpy spy(&devices, &OutputDevices::changed);
        QCOMPARE(names(devices.devices(), kTestSinks),
                 QStringList({QStringLiteral("OrvantisA"), QStringLiteral("OrvantisB")}));
        m_modules << loadNullSink(QStringLiteral("orvantis_c"), QStringLiteral("OrvantisC"));
        QVERIFY(waitForChange(spy));
    }

    void aServerThatDoesNotAnswerIsLookedForWithoutWaiting()
    {
        // After the server went away, what answers at its address accepts
        // and never speaks: looking for the server again keeps the event loop
        // turning (the connection stays under way, nobody waits on it), and
        // the server's return is noticed as before.
        OutputDevices devices;
        QVERIFY(answered(devices));
        QVERIFY(devices.isConnected());
        QSignalSpy spy(&devices, &OutputDevices::changed);
        QTemporaryDir dir;
        QLocalServer silent;
        QVERIFY(silent.listen(dir.filePath(QStringLiteral("native"))));
        m_server.stop();
        bool back = false;
        // The tests after this one need the server, whatever becomes of this one.
        const auto restart = qScopeGuard([this, &back] {
            if (!back)
                m_server.start();
        });
        qputenv("PULSE_SERVER", ("unix:" + silent.fullServerName()).toUtf8());
        QVERIFY(waitForChange(spy));

        QTRY_VERIFY_WITH_TIMEOUT(silent.hasPendingConnections(), kWait);
        QLocalSocket *peer = silent.nextPendingConnection();
        int turns = 0;
        QTimer ticker;
        connect(&ticker, &QTimer::timeout, this, [&turns] { ++turns; });
        ticker.start(5);
        QTRY_VERIFY_WITH_TIMEOUT(turns >= 20 || peer->state() != QLocalSocket::ConnectedState, kWait);
        QVERIFY2(peer->state() == QLocalSocket::ConnectedState,
                 "the connection was given up: the interface thread waited for its deadline");
        QVERIFY(!devices.isConnected());

        spy.clear();
        QString error;
        back = m_server.start(&error);
        QVERIFY2(back, qPrintable(error));
        peer->abort(); // the silent one goes; the next look finds the server
        silent.close();
        QVERIFY(waitForChange(spy));
        QVERIFY(devices.isConnected());
        QCOMPARE(names(devices.devices(), kTestSinks),
                 QStringList({QStringLiteral("OrvantisA"), QStringLiteral("OrvantisB")}));
    }

    // A connection is begun without waiting (while the interface is built):
    // until the server first answers nothing is known, then that answer is
    // announced and the connection follows the server as usual.
    void theFirstAnswerIsAnnounced()
    {
        OutputDevices devices;
        QSignalSpy spy(&devices, &OutputDevices::changed);
        if (!devices.listedDevices()) {
            QVERIFY(devices.devices().isEmpty());
            QVERIFY(!devices.defaultDevice());
            QVERIFY(waitForChange(spy));
        }
        QCOMPARE(names(devices.devices(), kTestSinks),
                 QStringList({QStringLiteral("OrvantisA"), QStringLiteral("OrvantisB")}));
        QVERIFY(devices.isConnected());
        QCOMPARE(devices.defaultDevice()->id, QStringLiteral("orvantis_a"));
        spy.clear();
        m_modules << loadNullSink(QStringLiteral("orvantis_c"), QStringLiteral("OrvantisC"));
        QVERIFY(waitForChange(spy));
        QVERIFY(names(devices.devices(), {QStringLiteral("orvantis_c")}) == QStringList{QStringLiteral("OrvantisC")});

        OutputDevices unreachable(QStringLiteral("unix:/nonexistent/orvantis/native"));
        QVERIFY(unreachable.devices().isEmpty());
        QVERIFY(!unreachable.listedDevices());
        QVERIFY(!unreachable.isConnected());
    }

    // A server that stalls: every question is answered at once, from its last
    // answer, which stands (nothing is lost), or as not known yet when it
    // stalled before its first; the event loop never waits for it. Its next
    // answer is announced.
    void aStalledServerIsAnsweredForAtOnce_data()
    {
        QTest::addColumn<bool>("answeredBefore");
        QTest::newRow("after its first answer") << true;
        QTest::newRow("before its first answer") << false;
    }
    void aStalledServerIsAnsweredForAtOnce()
    {
        QFETCH(bool, answeredBefore);
        std::optional<OutputDevices> devices;
        if (answeredBefore) {
            devices.emplace();
            QVERIFY(answered(*devices));
        }
        const std::optional<QList<AudioOutputDevice>> before =
            devices ? devices->listedDevices() : std::optional<QList<AudioOutputDevice>>();
        const pid_t server = pid_t(m_server.pid());
        QVERIFY(server > 0);
        QCOMPARE(::kill(server, SIGSTOP), 0);
        auto resume = qScopeGuard([server] { ::kill(server, SIGCONT); });
        const qint64 longest = LoopGaps::around(2000, [&devices] {
            if (!devices)
                devices.emplace();
            for (int i = 0; i < 100; ++i) {
                devices->listedDevices();
                devices->defaultDevice();
            }
        });
        QVERIFY2(longest < 1500, qPrintable(QStringLiteral("the event loop stood still for %1 ms").arg(longest)));
        QCOMPARE(devices->listedDevices(), before);
        QCOMPARE(devices->defaultDevice().has_value(), answeredBefore);

        QSignalSpy spy(&devices.value(), &OutputDevices::changed);
        ::kill(server, SIGCONT);
        resume.dismiss();
        if (!answeredBefore)
            QVERIFY(waitForChange(spy));
        QCOMPARE(names(devices->devices(), kTestSinks),
                 QStringList({QStringLiteral("OrvantisA"), QStringLiteral("OrvantisB")}));
        spy.clear();
        m_modules << loadNullSink(QStringLiteral("orvantis_c"), QStringLiteral("OrvantisC"));
        QVERIFY(waitForChange(spy));
        QVERIFY(names(devices->devices(), {QStringLiteral("orvantis_c")}) == QStringList{QStringLiteral("OrvantisC")});
    }

    void withoutAServerEverythingIsEmpty()
    {
        OutputDevices devices(QStringLiteral("unix:/nonexistent/orvantis/native"));
        QVERIFY(!devices.isConnected());
        QVERIFY(devices.devices().isEmpty());
        QVERIFY(!devices.listedDevices());
        QVERIFY(!devices.defaultDevice());
        QCOMPARE(defaultOutputDeviceName({}, std::nullopt), QStringLiteral("System Default"));
    }

    void defaultNameOnlyForAListedDevice_data()
    {
        QTest::addColumn<std::optional<quint32>>("defaultID");
        QTest::addColumn<QString>("name");
        QTest::newRow("listed") << std::optional<quint32>(7) << "Speakers";
        QTest::newRow("not listed") << std::optional<quint32>(8) << "System Default";
        QTest::newRow("none") << std::optional<quint32>() << "System Default";
    }
    void defaultNameOnlyForAListedDevice()
    {
        QFETCH(std::optional<quint32>, defaultID);
        QFETCH(QString, name);
        const QList<AudioOutputDevice> devices = {{QStringLiteral("hdmi"), QStringLiteral("HDMI"), 3},
                                                  {QStringLiteral("speakers"), QStringLiteral("Speakers"), 7}};
        QCOMPARE(defaultOutputDeviceName(devices, defaultID), name);
    }
};

QTEST_GUILESS_MAIN(OutputDevicesTest)
#include "tst_outputdevices.moc"
