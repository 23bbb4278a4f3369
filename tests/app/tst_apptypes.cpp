// The application state's small types: repeat modes, themes, scroll requests,
// the settings store, the position throttle and the desktop's appearance read
// from a desktop portal on a session bus of the test's own.

#include "app/FolderScrollRequest.h"
#include "app/LatestThrottle.h"
#include "app/PathLooks.h"
#include "app/RepeatMode.h"
#include "app/Settings.h"
#include "theme/AppTheme.h"
#include "theme/OrvantisTheme.h"
#include "theme/SystemAppearance.h"

#include <QDBusAbstractAdaptor>
#include <QDBusConnection>
#include <QDBusVariant>
#include <QDir>
#include <QGuiApplication>
#include <QPalette>
#include <QProcess>
#include <QSemaphore>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>

// QTest::addColumn() and QFETCH need these types known to Qt's meta-type system. The macro must
// stand outside any namespace and before the first use.
Q_DECLARE_METATYPE(std::optional<RepeatMode>)
Q_DECLARE_METATYPE(std::optional<AppTheme>)

// A stand-in for the desktop portal's settings interface. It lives on its own
// thread and connection, so that the blocking read from the main thread is
// answered.
class FakePortal : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.portal.Settings")

public:
    // Atomic because the test sets these values on the main thread while Read() uses them on the
    // portal's thread.
    std::atomic<uint> scheme{0};
    // Motion settings; -1 stands for a key the desktop does not have.
    std::atomic<int> reducedMotion{-1};
    std::atomic<int> animationsEnabled{-1};

public Q_SLOTS:
    // Exported by its slot name, so the spelling is part of the D-Bus interface. A motion key set
    // to -1 skips its own branch and falls through to the last condition, which returns an empty
    // string; 0 counts as a value the desktop has.
    QDBusVariant Read(const QString &group, const QString &key)
    {
        // The portal wraps the value in one variant more than the signal does.
        auto wrapped = [](const QVariant &v) { return QDBusVariant(QVariant::fromValue(QDBusVariant(v))); };
        if (group == QLatin1String("org.freedesktop.appearance") && key == QLatin1String("reduced-motion") &&
            reducedMotion >= 0)
            return wrapped(uint(reducedMotion));
        if (group == QLatin1String("org.gnome.desktop.interface") && key == QLatin1String("enable-animations") &&
            animationsEnabled >= 0)
            return wrapped(bool(animationsEnabled));
        if (group != QLatin1String("org.freedesktop.appearance") || key != QLatin1String("color-scheme"))
            return QDBusVariant(QString());
        // The portal wraps the value in one variant more than the signal does.
        return QDBusVariant(QVariant::fromValue(QDBusVariant(uint(scheme))));
    }
    // Has to run on the portal's thread, so the tests send it there with invokeMethod(). The value
    // is stored before the signal goes out, so a Read() prompted by the signal returns the same
    // value.
    void announceAnimations(bool enabled)
    {
        animationsEnabled = enabled;
        Q_EMIT SettingChanged(QStringLiteral("org.gnome.desktop.interface"), QStringLiteral("enable-animations"),
                              QDBusVariant(enabled));
    }
    // Stores first and signals second, as above. The signal carries the number in a single
    // variant, while Read() wraps it twice.
    void announce(uint value)
    {
        scheme = value;
        Q_EMIT SettingChanged(QStringLiteral("org.freedesktop.appearance"), QStringLiteral("color-scheme"),
                              QDBusVariant(value));
    }

Q_SIGNALS:
    // Reaches the bus through ExportAllSignals. Its name and argument types form the D-Bus
    // signature that listeners match.
    void SettingChanged(const QString &group, const QString &key, const QDBusVariant &value);
};

// A session bus of the test's own. What the fake portal announces reaches
// every program on its bus, and other tests run beside this one on the shared
// test bus: a reduced-motion announcement there stills their animations.
class PrivateBus
{
public:
    PrivateBus()
    {
        m_daemon.setProgram(QStringLiteral("dbus-daemon"));
        // --nofork keeps the daemon a direct child, so that terminate() reaches it.
        // --print-address=1 writes the address to standard output, where the loop below reads it.
        // The socket lies in the temporary folder.
        m_daemon.setArguments({QStringLiteral("--session"), QStringLiteral("--nofork"),
                               QStringLiteral("--print-address=1"),
                               QStringLiteral("--address=unix:path=") + m_folder.filePath(QStringLiteral("bus"))});
        m_daemon.start();
        // A wake-up may bring just part of a line, so this waits on until a whole one is there.
        // The second condition catches a line already buffered when waiting fails. If the daemon
        // does not start or stays silent for ten seconds, the loop ends with an empty address.
        while (m_daemon.waitForReadyRead(10000) || m_daemon.canReadLine()) {
            if (m_daemon.canReadLine()) {
                m_address = QString::fromUtf8(m_daemon.readLine()).trimmed();
                break;
            }
        }
    }
    // Waits for the daemon to end before the members go, since its socket lies in m_folder.
    ~PrivateBus()
    {
        m_daemon.terminate();
        m_daemon.waitForFinished();
    }

    // Tells whether the constructor received an address; it does not ask the daemon again.
    bool isRunning() const { return !m_address.isEmpty(); }
    // A connection of its own, named name.
    QDBusConnection connect(const QString &name) const { return QDBusConnection::connectToBus(m_address, name); }

private:
    // Declared before m_daemon, so it is there when the daemon gets its arguments and is removed
    // after the process object is gone.
    QTemporaryDir m_folder;
    QProcess m_daemon;
    QString m_address;
};

// A connection to a private bus for as long as it lives.
class BusConnection
{
public:
    BusConnection(const PrivateBus &bus, const QString &name) : m_name(name), m_connection(bus.connect(name)) {}
    // Connections are kept by name, and several tests use "appearance". Closing it here lets the
    // next test open a new connection under that name.
    ~BusConnection() { QDBusConnection::disconnectFromBus(m_name); }
    const QDBusConnection &operator*() const { return m_connection; }

private:
    QString m_name;
    QDBusConnection m_connection;
};

// The fake portal on its own thread and connection, registered under the
// portal's name for as long as it lives.
class PortalOnBus
{
public:
    explicit PortalOnBus(const PrivateBus &bus) : m_privateBus(bus) {}

    // On the heap without a parent, because it moves to another thread and must be deleted there.
    // It exists before start(), so a test can set the values before the portal can be asked for
    // them.
    FakePortal &portal = *new FakePortal;

    bool start()
    {
        // An object can be moved only from the thread it lives in, so this comes first, while the
        // portal still belongs to the caller's thread.
        portal.moveToThread(&m_thread);
        m_thread.start();
        m_bus = m_privateBus.connect(m_name);
        // A false result leaves the thread running; the destructor handles that through its first
        // branch.
        if (!m_bus.isConnected())
            return false;
        // Registered from the portal's own thread, which owns what QtDBus attaches to it.
        bool registered = false;
        // Blocks until the lambda has run, which keeps the captured local valid and the result
        // ready to return. It works because the portal now lives on another thread; on the
        // caller's own thread this kind of call would deadlock.
        QMetaObject::invokeMethod(
            &portal,
            [&] {
                // The object is registered before the service name, so whoever sees the name finds
                // the object there. If the first step fails, the name is not claimed.
                registered =
                    m_bus.registerObject(QStringLiteral("/org/freedesktop/portal/desktop"), &portal,
                                         QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllSignals) &&
                    m_bus.registerService(QStringLiteral("org.freedesktop.portal.Desktop"));
            },
            Qt::BlockingQueuedConnection);
        return registered;
    }

    ~PortalOnBus()
    {
        // A running thread means start() was called and the portal lives over there, so it is
        // unregistered and deleted on that thread, in the reverse order of registration.
        if (m_thread.isRunning()) {
            FakePortal *object = &portal;
            QDBusConnection bus = m_bus;
            QMetaObject::invokeMethod(
                object,
                [object, bus]() mutable {
                    bus.unregisterService(QStringLiteral("org.freedesktop.portal.Desktop"));
                    bus.unregisterObject(QStringLiteral("/org/freedesktop/portal/desktop"));
                    delete object;
                },
                Qt::BlockingQueuedConnection);
            // Comes after the blocking call, because unregistering still needs the connection.
            QDBusConnection::disconnectFromBus(m_name);
            m_thread.quit();
            // A QThread must not be destroyed while it runs, so this waits until its event loop
            // has ended.
            m_thread.wait();
        } else {
            // start() was not called: the portal is still on this thread and can be deleted
            // directly.
            delete &portal;
        }
    }

private:
    // Only a reference: the bus must outlive this object.
    const PrivateBus &m_privateBus;
    QThread m_thread;
    // Takes in the name of the data row, such as "portal-prefers dark", so rows do not share a
    // connection name.
    const QString m_name = QStringLiteral("portal-%1").arg(QTest::currentDataTag());
    // QDBusConnection has no default constructor, so it is built with a name here and assigned in
    // start().
    QDBusConnection m_bus{QString()};
};

// The tests of plain values need no bus; the appearance tests share m_bus, each with connections
// of its own. The bus starts as the test object is constructed, before a test function runs.
class AppTypesTest : public QObject
{
    Q_OBJECT

    PrivateBus m_bus;

private Q_SLOTS:
    // A failure here stops the whole run, so the appearance tests do not each wait for a bus that
    // is not there.
    void initTestCase() { QVERIFY(m_bus.isRunning()); }

    // An empty optional means that the text must be refused. The match is exact: "Off" is refused
    // although "off" is a mode.
    void repeatModeRawValues_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<std::optional<RepeatMode>>("mode");
        QTest::newRow("off") << "off" << std::optional<RepeatMode>(RepeatMode::off);
        QTest::newRow("nextFolder") << "nextFolder" << std::optional<RepeatMode>(RepeatMode::nextFolder);
        QTest::newRow("all") << "all" << std::optional<RepeatMode>(RepeatMode::all);
        QTest::newRow("legacy one") << "one" << std::optional<RepeatMode>();
        QTest::newRow("other case") << "Off" << std::optional<RepeatMode>();
        QTest::newRow("empty") << "" << std::optional<RepeatMode>();
    }
    void repeatModeRawValues()
    {
        QFETCH(QString, text);
        QFETCH(std::optional<RepeatMode>, mode);
        const std::optional<RepeatMode> parsed = RepeatMode::fromRawValue(text);
        QCOMPARE(parsed.has_value(), mode.has_value());
        // The value is looked at only where one is expected. It must then give back the very text
        // it was parsed from, both as raw value and as id.
        if (mode) {
            QCOMPARE(RepeatMode::Value(*parsed), RepeatMode::Value(*mode));
            QCOMPARE(parsed->rawValue(), text);
            QCOMPARE(parsed->id(), text);
        }
    }

    // Two orders are checked: allCases() lists off, nextFolder, all, while cycled() goes from off
    // to all, then nextFolder, then back to off.
    void repeatModeCyclesInItsOwnOrder()
    {
        const QList<RepeatMode> all = RepeatMode::allCases();
        QCOMPARE(all.size(), 3);
        QCOMPARE(RepeatMode::Value(all[0]), RepeatMode::off);
        QCOMPARE(RepeatMode::Value(all[1]), RepeatMode::nextFolder);
        QCOMPARE(RepeatMode::Value(all[2]), RepeatMode::all);

        RepeatMode mode = RepeatMode::off;
        QList<RepeatMode::Value> pressed;
        for (int i = 0; i < 3; ++i) {
            mode = mode.cycled();
            pressed << mode;
        }
        QCOMPARE(pressed, (QList<RepeatMode::Value>{RepeatMode::all, RepeatMode::nextFolder, RepeatMode::off}));

        // Off and all share an icon, so the help text has to tell them apart.
        QCOMPARE(RepeatMode(RepeatMode::off).iconName(), QStringLiteral("repeat"));
        QCOMPARE(RepeatMode(RepeatMode::all).iconName(), QStringLiteral("repeat"));
        QCOMPARE(RepeatMode(RepeatMode::nextFolder).iconName(), QStringLiteral("arrow.right.to.line"));
        QCOMPARE(RepeatMode(RepeatMode::off).helpText(), QStringLiteral("Repeat Off"));
        QCOMPARE(RepeatMode(RepeatMode::nextFolder).helpText(), QStringLiteral("Continue with Next Folder"));
        QCOMPARE(RepeatMode(RepeatMode::all).helpText(), QStringLiteral("Repeat Folder"));
    }

    // The raw values are the displayed names, with spaces and capitals. The enumerator's name
    // "orvantisDark" and a lower-case spelling are therefore refused.
    void themeRawValues_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<std::optional<AppTheme>>("theme");
        QTest::newRow("orvantis") << "Orvantis Dark" << std::optional<AppTheme>(AppTheme::orvantisDark);
        QTest::newRow("dark") << "System Dark" << std::optional<AppTheme>(AppTheme::systemDark);
        QTest::newRow("light") << "System Light" << std::optional<AppTheme>(AppTheme::systemLight);
        QTest::newRow("case") << "system light" << std::optional<AppTheme>();
        QTest::newRow("case name") << "orvantisDark" << std::optional<AppTheme>();
        QTest::newRow("empty") << "" << std::optional<AppTheme>();
    }
    void themeRawValues()
    {
        QFETCH(QString, text);
        QFETCH(std::optional<AppTheme>, theme);
        const std::optional<AppTheme> parsed = AppTheme::fromRawValue(text);
        QCOMPARE(parsed.has_value(), theme.has_value());
        if (theme) {
            QCOMPARE(AppTheme::Value(*parsed), AppTheme::Value(*theme));
            QCOMPARE(parsed->displayName(), text);
            QCOMPARE(parsed->id(), text);
        }
    }

    void activeThemeStartsDark()
    {
        // Holds as long as no earlier test in this program changes the active theme, which is
        // shared.
        QCOMPARE(AppTheme::Value(OrvantisTheme::activeTheme()), AppTheme::orvantisDark);
        QCOMPARE(OrvantisTheme::playbarHeight, 80);
    }

    void scrollRequestsForTheSameFolderDiffer()
    {
        const FolderScrollRequest first(QStringLiteral("/music/A"));
        const FolderScrollRequest second(QStringLiteral("/music/A"));
        // Requests for one path differ, so asking again for the same folder still counts as a
        // change; a request equals itself.
        QVERIFY(first != second);
        QCOMPARE(first, first);
        QCOMPARE(second.folderID(), QStringLiteral("/music/A"));
    }

    void settingsKeepTheirTypes()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("Orvantis.conf"));
        {
            // The inner scope ends this store, after sync(), before a second one opens the same
            // path.
            Settings settings(path);
            QVERIFY(!settings.contains(QStringLiteral("PlayerVolume")));
            // A missing key reads as false for a bool but as an empty optional for a string, so a
            // caller can tell a missing string from an empty one.
            QCOMPARE(settings.boolValue(QStringLiteral("PlayerIsMuted")), false);
            QCOMPARE(settings.stringValue(QStringLiteral("PlayerRepeatMode")), std::nullopt);
            settings.setValue(QStringLiteral("PlayerVolume"), 0.25);
            settings.setValue(QStringLiteral("PlayerIsMuted"), true);
            settings.setValue(QStringLiteral("PlayerRepeatMode"), QStringLiteral("nextFolder"));
            // A path with a space shows that the list comes back with the same two entries and is
            // not split at the blank.
            settings.setValue(QStringLiteral("MarkedFolderPaths"),
                              QStringList{QStringLiteral("/a b"), QStringLiteral("/c")});
            settings.sync();
        }
        Settings reread(path);
        QCOMPARE(reread.doubleValue(QStringLiteral("PlayerVolume")), 0.25);
        QCOMPARE(reread.boolValue(QStringLiteral("PlayerIsMuted")), true);
        QCOMPARE(reread.stringValue(QStringLiteral("PlayerRepeatMode")), QStringLiteral("nextFolder"));
        QCOMPARE(reread.stringListValue(QStringLiteral("MarkedFolderPaths")),
                 (QStringList{QStringLiteral("/a b"), QStringLiteral("/c")}));
        // Text that is no number reads as 0, as the store converts it.
        reread.setValue(QStringLiteral("PlayerVolume"), QStringLiteral("loud"));
        QCOMPARE(reread.doubleValue(QStringLiteral("PlayerVolume")), 0.0);
    }

    void settingsDefaultToTheUserConfigFolder()
    {
        const QString config = QString::fromLocal8Bit(qgetenv("XDG_CONFIG_HOME"));
        // Skips where the variable is not set, because the expected path below is built from it.
        if (config.isEmpty())
            QSKIP("needs XDG_CONFIG_HOME (scripts/test-services.sh sets it)");
        QCOMPARE(Settings::defaultFilePath(), QDir(config).filePath(QStringLiteral("Orvantis/Orvantis.conf")));
        QCOMPARE(Settings().filePath(), Settings::defaultFilePath());
    }

    void throttlePassesTheFirstAndTheLatest()
    {
        // Declared before the throttle, whose callback holds a reference to it.
        QList<double> delivered;
        LatestThrottle<double> throttle(std::chrono::milliseconds(50), [&](const double &v) { delivered << v; });
        // The first value goes through within push() itself. Then 2 and 3 arrive inside the 50 ms
        // interval and are held; 3 replaces 2, so the list becomes 1, 3 once the interval ends.
        throttle.push(1);
        QCOMPARE(delivered, QList<double>{1});
        throttle.push(2);
        throttle.push(3);
        QCOMPARE(delivered, QList<double>{1});
        QTRY_COMPARE_WITH_TIMEOUT(delivered, (QList<double>{1, 3}), 10000);
        // A quiet interval ends without delivering anything again.
        QTest::qWait(200);
        QCOMPARE(delivered, (QList<double>{1, 3}));
        // After the quiet time the throttle is idle again, so this value is delivered at once like
        // the first.
        throttle.push(4);
        QCOMPARE(delivered, (QList<double>{1, 3, 4}));
    }

    // 1 stands for dark and 2 for light. 0 names neither, so that row tests the fallback to the
    // palette.
    void appearanceFollowsThePortal_data()
    {
        QTest::addColumn<uint>("stored");
        QTest::addColumn<ColorScheme>("expected");
        QTest::newRow("prefers dark") << 1u << ColorScheme::dark;
        QTest::newRow("prefers light") << 2u << ColorScheme::light;
        // No preference: the (light) offscreen palette decides.
        QTest::newRow("no preference") << 0u << ColorScheme::light;
    }
    void appearanceFollowsThePortal()
    {
        QFETCH(uint, stored);
        QFETCH(ColorScheme, expected);
        PortalOnBus running(m_bus);
        FakePortal &portal = running.portal;
        // Set before start(), so the portal already has the value when its name appears on the
        // bus.
        portal.scheme = stored;
        QVERIFY(running.start());
        {
            // The inner scope ends the appearance and its connection before the portal leaves the
            // bus.
            const BusConnection bus(m_bus, QStringLiteral("appearance"));
            SystemAppearance appearance(*bus);
            // Compared without waiting, so the constructor must have read the scheme already.
            QCOMPARE(appearance.colorScheme(), expected);

            QSignalSpy changes(&appearance, &SystemAppearance::colorSchemeChanged);
            // Picks the opposite of the current scheme, so the announcement is a real change. In
            // the row with 0, the expected scheme is light, so 1 is announced and dark must
            // follow.
            const uint flipped = expected == ColorScheme::dark ? 2u : 1u;
            // The portal lives on another thread, so this call is queued and the signal is sent
            // from there.
            QMetaObject::invokeMethod(&portal, [&portal, flipped] { portal.announce(flipped); });
            QTRY_COMPARE_WITH_TIMEOUT(changes.size(), 1, 10000);
            const ColorScheme now = flipped == 1u ? ColorScheme::dark : ColorScheme::light;
            QCOMPARE(changes.first().first().value<ColorScheme>(), now);
            QCOMPARE(appearance.colorScheme(), now);
        }
    }

    // The portal's own key wins; else GNOME's animation switch; else none.
    void reduceMotionFollowsThePortal_data()
    {
        QTest::addColumn<int>("reducedMotion");
        QTest::addColumn<int>("animationsEnabled");
        QTest::addColumn<bool>("expected");
        // The two settings contradict each other here and in the next row. The portal's key
        // decides both times: 1 reduces motion although animations are on, and 0 does not although
        // they are off.
        QTest::newRow("portal asks for reduced motion") << 1 << 1 << true;
        QTest::newRow("portal has no preference") << 0 << 0 << false;
        QTest::newRow("GNOME animations off") << -1 << 0 << true;
        QTest::newRow("GNOME animations on") << -1 << 1 << false;
        QTest::newRow("neither key") << -1 << -1 << false;
    }
    void reduceMotionFollowsThePortal()
    {
        QFETCH(int, reducedMotion);
        QFETCH(int, animationsEnabled);
        QFETCH(bool, expected);
        PortalOnBus running(m_bus);
        running.portal.reducedMotion = reducedMotion;
        running.portal.animationsEnabled = animationsEnabled;
        QVERIFY(running.start());
        const BusConnection bus(m_bus, QStringLiteral("appearance"));
        SystemAppearance appearance(*bus);
        // Attached right after construction and before the event loop turns, so the first change
        // is not missed.
        QSignalSpy changes(&appearance, &SystemAppearance::reduceMotionChanged);
        // Read without blocking: the answers arrive on later turns.
        if (expected)
            QTRY_COMPARE_WITH_TIMEOUT(changes.size(), 1, 10000);
        else
            QTest::qWait(200);
        QCOMPARE(appearance.reduceMotion(), expected);

        // Only without the portal's own key does the animation switch count. Announcing `expected`
        // flips the result: with motion reduced (true), animations go on and it becomes false;
        // with neither key (false), they go off and it becomes true.
        if (reducedMotion < 0) {
            changes.clear();
            QMetaObject::invokeMethod(&running.portal,
                                      [p = &running.portal, expected] { p->announceAnimations(expected); });
            QTRY_COMPARE_WITH_TIMEOUT(changes.size(), 1, 10000);
            QCOMPARE(appearance.reduceMotion(), !expected);
        }
    }

    void appearanceWithoutPortalReadsThePalette()
    {
        // No portal is started on this bus, so the window colour of the palette has to decide.
        const BusConnection bus(m_bus, QStringLiteral("appearance"));
        SystemAppearance appearance(*bus);
        QCOMPARE(appearance.colorScheme(), ColorScheme::light);
        const QPalette light = QGuiApplication::palette();
        QPalette dark = light;
        dark.setColor(QPalette::Window, QColor(30, 30, 30));
        QGuiApplication::setPalette(dark);
        // Checked right after setPalette(), so the new palette must count without a wait.
        QCOMPARE(appearance.colorScheme(), ColorScheme::dark);
        // The palette belongs to the whole application, so it is put back for the tests that
        // expect a light one.
        QGuiApplication::setPalette(light);
    }

    // A look its disk does not answer (a share that hangs) holds the caller
    // a bounded time; its answer comes later, and meanwhile it is neither
    // looked at again nor waited for.
    void pathLooksWaitABoundedTime()
    {
        QTemporaryDir dir;
        // Starts without permits, so acquire() blocks the look until the test calls release().
        QSemaphore hung;
        // Counts how often the hanging look really began. Atomic, because a look that blocks
        // without holding up the test runs on another thread.
        std::atomic_int started{0};
        QList<std::pair<QString, PathLooks::Answer>> late;
        PathLooks looks([&late](const QString &key, const PathLooks::Answer &answer) { late.append({key, answer}); });
        const PathLooks::Look hanging = [&] {
            ++started;
            hung.acquire();
            return PathLooks::Answer(QStringLiteral("/share"));
        };
        // The result holds the two looks that finished in time. "gone" is there with an empty
        // answer, because a missing path is an answer too; "hung" has no entry at all.
        const PathLooks::Answers answers =
            looks.look({{QStringLiteral("hung"), hanging},
                        {QStringLiteral("here"), PathLooks::presence(dir.path())},
                        {QStringLiteral("gone"), PathLooks::presence(dir.filePath("x"))}});
        QCOMPARE(answers, (PathLooks::Answers{{QStringLiteral("here"), dir.path()}, {QStringLiteral("gone"), {}}}));
        QVERIFY(looks.isWaiting(QStringLiteral("hung")));
        // While the first look is still waiting, asking for the same key gives nothing and does
        // not start the look again, so the count stays at 1.
        QVERIFY(looks.look({{QStringLiteral("hung"), hanging}}).isEmpty());
        QCOMPARE(started.load(), 1);
        QVERIFY(late.isEmpty());
        // Lets the look finish. Its answer then reaches the callback, and the key is free for a
        // new look. The wait below also keeps the captured locals alive until the look is done
        // with them.
        hung.release();
        QTRY_COMPARE(late.size(), 1);
        QCOMPARE(late.constFirst(),
                 (std::pair<QString, PathLooks::Answer>(QStringLiteral("hung"), QStringLiteral("/share"))));
        QVERIFY(!looks.isWaiting(QStringLiteral("hung")));
    }
};

// The palette test needs a GUI application object, which this macro creates because the Qt GUI
// module is in use.
QTEST_MAIN(AppTypesTest)
#include "tst_apptypes.moc"
