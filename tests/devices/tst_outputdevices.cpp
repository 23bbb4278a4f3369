// The output-device layer against the test PulseAudio server: its two null
// sinks, sinks loaded and unloaded while the test runs, default changes and a
// real playing stream moved between sinks.

#include "Fixtures.h"
#include "platform/devices/OutputDevices.h"

#include <QLocalServer>
#include <QLocalSocket>
#include <QProcess>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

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

    void movesAPlayingStream()
    {
        // pacat plays silence until it is stopped.
        QProcess player;
        player.setStandardInputFile(QStringLiteral("/dev/zero"));
        player.start(QStringLiteral("pacat"), {QStringLiteral("--playback"), QStringLiteral("--device=orvantis_a"),
                                               QStringLiteral("--client-name=orvantis-test-stream")});
        QVERIFY(player.waitForStarted(kWait));
        quint32 stream = 0;
        // The stream of our pacat (other tests may play at the same time).
        const QString pid = QStringLiteral("application.process.id = \"%1\"").arg(player.processId());
        const auto streamOnSink = [&]() -> QString {
            const QStringList blocks = pactl({QStringLiteral("list"), QStringLiteral("sink-inputs")})
                                           .split(QStringLiteral("Sink Input #"), Qt::SkipEmptyParts);
            for (const QString &block : blocks) {
                if (!block.contains(pid))
                    continue;
                stream = block.section(QLatin1Char('\n'), 0, 0).trimmed().toUInt();
                const QRegularExpressionMatch sink =
                    QRegularExpression(QStringLiteral("\\n\\s*Sink: (\\d+)")).match(block);
                return sinkIndexes().key(sink.captured(1).toUInt());
            }
            return QString();
        };
        QTRY_COMPARE_WITH_TIMEOUT(streamOnSink(), QStringLiteral("orvantis_a"), kWait);

        OutputDevices devices;
        QCOMPARE(devices.moveStream(stream, QStringLiteral("orvantis_b")), 0);
        QCOMPARE(streamOnSink(), QStringLiteral("orvantis_b"));
        // No such sink: the server's "no such entity" (5), and the stream stays.
        QCOMPARE(devices.moveStream(stream, QStringLiteral("orvantis_gone")), 5);
        QCOMPARE(streamOnSink(), QStringLiteral("orvantis_b"));
        QVERIFY(devices.moveStream(stream + 1000, QStringLiteral("orvantis_a")) != 0);

        player.kill();
        player.waitForFinished(kWait);
    }

    void aLostServerIsNoticedAndSoIsItsReturn()
    {
        OutputDevices devices;
        QSignalSpy spy(&devices, &OutputDevices::changed);
        m_server.stop();
        qputenv("PULSE_SERVER", "unix:/nonexistent/orvantis/native"); // not the shared server meanwhile
        QVERIFY(waitForChange(spy));
        QVERIFY(devices.devices().isEmpty());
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
        // Made ahead and connected before anyone asks: change notices come
        // all the same.
        OutputDevices devices(QString(), nullptr, OutputDevices::Start::connecting);
        QTRY_VERIFY_WITH_TIMEOUT(devices.isConnected(), kWait);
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

    // A connection begun without waiting (while the interface is built) is
    // waited for by the first question, then follows the server as usual.
    void aConnectionBegunAheadIsWaitedFor()
    {
        OutputDevices devices(QString(), nullptr, OutputDevices::Start::connecting);
        QSignalSpy spy(&devices, &OutputDevices::changed);
        QCOMPARE(names(devices.devices(), kTestSinks),
                 QStringList({QStringLiteral("OrvantisA"), QStringLiteral("OrvantisB")}));
        QVERIFY(devices.isConnected());
        QCOMPARE(devices.defaultDevice()->id, QStringLiteral("orvantis_a"));
        m_modules << loadNullSink(QStringLiteral("orvantis_c"), QStringLiteral("OrvantisC"));
        QVERIFY(waitForChange(spy));

        OutputDevices unreachable(QStringLiteral("unix:/nonexistent/orvantis/native"), nullptr,
                                  OutputDevices::Start::connecting);
        QVERIFY(unreachable.devices().isEmpty());
        QVERIFY(!unreachable.isConnected());
    }

    void withoutAServerEverythingIsEmpty()
    {
        OutputDevices devices(QStringLiteral("unix:/nonexistent/orvantis/native"));
        QVERIFY(!devices.isConnected());
        QVERIFY(devices.devices().isEmpty());
        QVERIFY(!devices.defaultDevice());
        QVERIFY(devices.moveStream(0, QStringLiteral("orvantis_a")) != 0);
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
