// The command line as the application reads it, the self-test started where
// there is no display, the run script's standard output, and the player
// ended by the signals a desktop session or a terminal sends.
#include "shell/OrvantisApp.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <grp.h>
#include <sys/resource.h>
#include <unistd.h>

namespace {

const QString mediaPlayerName = QStringLiteral("org.mpris.MediaPlayer2.orvantis");

bool writeFile(const QString &path, const QByteArray &text, bool executable = false)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    file.write(text);
    file.close();
    if (executable)
        file.setPermissions(file.permissions() | QFileDevice::ExeOwner);
    return true;
}

// Starts the real player (no display needed) in a home of its own, with the
// quit signals as a session gives them; ignoredSignal is ignored, as under
// nohup; extra is added to the environment. Returns once it answers on the
// session bus.
void startPlayer(QProcess &process, const QTemporaryDir &home, int ignoredSignal = 0,
                 const QProcessEnvironment &extra = QProcessEnvironment())
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(extra);
    env.insert(QStringLiteral("HOME"), home.path());
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), home.filePath(QStringLiteral(".config")));
    env.insert(QStringLiteral("XDG_DATA_HOME"), home.filePath(QStringLiteral(".local/share")));
    env.insert(QStringLiteral("XDG_CACHE_HOME"), home.filePath(QStringLiteral(".cache")));
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    process.setProcessEnvironment(env);
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process.setChildProcessModifier([ignoredSignal] {
        for (const int signal : {SIGTERM, SIGINT, SIGHUP})
            std::signal(signal, signal == ignoredSignal ? SIG_IGN : SIG_DFL);
    });
    process.start(QStringLiteral(ORVANTIS_EXECUTABLE), {});
    QVERIFY(process.waitForStarted());
    QDBusConnectionInterface *bus = QDBusConnection::sessionBus().interface();
    QTRY_VERIFY_WITH_TIMEOUT(process.state() != QProcess::Running ||
                                 (bus->isServiceRegistered(mediaPlayerName) &&
                                  qint64(bus->servicePid(mediaPlayerName).value()) == process.processId()),
                             30000);
    QCOMPARE(process.state(), QProcess::Running);
}

// Sets the player's volume over its media-player interface; returns once
// the player has taken it.
void setVolume(double volume)
{
    QDBusMessage call =
        QDBusMessage::createMethodCall(mediaPlayerName, QStringLiteral("/org/mpris/MediaPlayer2"),
                                       QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Set"));
    call << QStringLiteral("org.mpris.MediaPlayer2.Player") << QStringLiteral("Volume")
         << QVariant::fromValue(QDBusVariant(volume));
    const QDBusMessage reply = QDBusConnection::sessionBus().call(call, QDBus::Block, 10000);
    QVERIFY2(reply.type() == QDBusMessage::ReplyMessage, qPrintable(reply.errorMessage()));
}

QVariant storedSetting(const QTemporaryDir &home, const QString &key)
{
    return QSettings(home.filePath(QStringLiteral(".config/Orvantis/Orvantis.conf")), QSettings::IniFormat).value(key);
}

} // namespace

class EntryTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void selfTestArgument_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<bool>("selfTest");
        const QString program = QStringLiteral("/usr/bin/orvantis");
        QTest::newRow("none") << QStringList{program} << false;
        QTest::newRow("--test") << QStringList{program, QStringLiteral("--test")} << true;
        QTest::newRow("among others") << QStringList{program, QStringLiteral("-v"), QStringLiteral("--test"),
                                                     QStringLiteral("x")}
                                      << true;
        QTest::newRow("as the program path") << QStringList{QStringLiteral("--test")} << true;
        QTest::newRow("capital T") << QStringList{program, QStringLiteral("--Test")} << false;
        QTest::newRow("upper case") << QStringList{program, QStringLiteral("--TEST")} << false;
        QTest::newRow("one hyphen") << QStringList{program, QStringLiteral("-test")} << false;
        QTest::newRow("three hyphens") << QStringList{program, QStringLiteral("---test")} << false;
        QTest::newRow("no hyphen") << QStringList{program, QStringLiteral("test")} << false;
        QTest::newRow("with a value") << QStringList{program, QStringLiteral("--test=1")} << false;
        QTest::newRow("appended") << QStringList{program, QStringLiteral("--tests")} << false;
        QTest::newRow("trailing space") << QStringList{program, QStringLiteral("--test ")} << false;
        QTest::newRow("inside another") << QStringList{program, QStringLiteral("x--test")} << false;
    }

    void selfTestArgument()
    {
        QFETCH(QStringList, arguments);
        QFETCH(bool, selfTest);
        QCOMPARE(OrvantisApp::wantsSelfTest(arguments), selfTest);
    }

    void offscreenPlatform_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QStringList>("environment");
        QTest::addColumn<bool>("offscreen");
        const QString program = QStringLiteral("orvantis");
        const QStringList test{program, QStringLiteral("--test")};
        QTest::newRow("self-test, no display") << test << QStringList{} << true;
        QTest::newRow("self-test, empty display") << test << QStringList{QStringLiteral("DISPLAY=")} << true;
        QTest::newRow("self-test, X display") << test << QStringList{QStringLiteral("DISPLAY=:0")} << false;
        QTest::newRow("self-test, Wayland")
            << test << QStringList{QStringLiteral("WAYLAND_DISPLAY=wayland-0")} << false;
        QTest::newRow("self-test, chosen platform")
            << test << QStringList{QStringLiteral("QT_QPA_PLATFORM=xcb")} << false;
        QTest::newRow("self-test, platform argument")
            << QStringList{program, QStringLiteral("--test"), QStringLiteral("-platform"), QStringLiteral("xcb")}
            << QStringList{} << false;
        QTest::newRow("player, no display") << QStringList{program} << QStringList{} << false;
    }

    void offscreenPlatform()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QStringList, environment);
        QFETCH(bool, offscreen);
        QProcessEnvironment env;
        for (const QString &entry : environment)
            env.insert(entry.section(QLatin1Char('='), 0, 0), entry.section(QLatin1Char('='), 1));
        QCOMPARE(OrvantisApp::needsOffscreenPlatform(arguments, env), offscreen);
    }

    // Without any display the self-test still runs to its report and its
    // status instead of the platform aborting the process.
    void selfTestWithoutDisplay()
    {
        QTemporaryDir home;
        QVERIFY(home.isValid());
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        for (const char *name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
            env.remove(QString::fromLatin1(name));
        env.insert(QStringLiteral("HOME"), home.path());
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), home.filePath(QStringLiteral(".config")));
        env.insert(QStringLiteral("XDG_DATA_HOME"), home.filePath(QStringLiteral(".local/share")));
        // A folder that does not exist: the run is short and fails its checks.
        env.insert(QStringLiteral("ORVANTIS_TEST_MUSIC"), home.filePath(QStringLiteral("no music here")));

        QProcess process;
        process.setProcessEnvironment(env);
        process.start(QStringLiteral(ORVANTIS_EXECUTABLE), {QStringLiteral("--test")});
        QVERIFY(process.waitForFinished(120000));
        QCOMPARE(process.exitStatus(), QProcess::NormalExit);
        QCOMPARE(process.exitCode(), 1);
        const QString report = QString::fromUtf8(process.readAllStandardOutput());
        QVERIFY2(report.contains(QStringLiteral("TEST RESULTS SUMMARY")), qPrintable(report));
        QVERIFY(report.contains(QStringLiteral("STATUS: SOME TESTS FAILED!")));
    }

    // A session ends the player with SIGTERM (logout, shutdown), a terminal
    // with SIGINT or SIGHUP: each quits as the Quit command does, keeping a
    // change made a moment before, and the process ends with status 0.
    void signalQuitsKeepingChanges_data()
    {
        QTest::addColumn<int>("signal");
        QTest::newRow("SIGTERM") << int(SIGTERM);
        QTest::newRow("SIGINT") << int(SIGINT);
        QTest::newRow("SIGHUP") << int(SIGHUP);
    }

    void signalQuitsKeepingChanges()
    {
        QFETCH(int, signal);
        QTemporaryDir home;
        QVERIFY(home.isValid());
        QProcess player;
        startPlayer(player, home);
        if (QTest::currentTestFailed())
            return;
        setVolume(0.25);
        ::kill(pid_t(player.processId()), signal);
        QVERIFY(player.waitForFinished(30000));
        QCOMPARE(player.exitStatus(), QProcess::NormalExit);
        QCOMPARE(player.exitCode(), 0);
        QCOMPARE(storedSetting(home, QStringLiteral("PlayerVolume")).toDouble(), 0.25);
    }

    // Quitting where no thread can be had (a limit of one thread for the
    // user): the process ends by its deadline with the status main gave,
    // never through an abort.
    void quitEndsWithItsStatusWithoutThreads()
    {
        QProcess quitting;
        quitting.setChildProcessModifier([] {
            // The limit binds no privileged user: the process runs as nobody.
            if (::geteuid() == 0 && (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0))
                ::_exit(101);
            const rlimit one{1, 1};
            if (::setrlimit(RLIMIT_NPROC, &one) != 0)
                ::_exit(102);
        });
        quitting.setProcessChannelMode(QProcess::ForwardedChannels);
        quitting.start(QStringLiteral(QUIT_WITHOUT_THREADS), {QStringLiteral("7")});
        QVERIFY(quitting.waitForStarted());
        QVERIFY(quitting.waitForFinished(30000));
        QCOMPARE(quitting.exitStatus(), QProcess::NormalExit);
        QCOMPARE(quitting.exitCode(), 7);
    }

    // A signal the player was started with ignored (nohup, a background
    // job) leaves it running.
    void ignoredSignalStaysIgnored()
    {
        QTemporaryDir home;
        QVERIFY(home.isValid());
        QProcess player;
        startPlayer(player, home, SIGHUP);
        if (QTest::currentTestFailed())
            return;
        ::kill(pid_t(player.processId()), SIGHUP);
        QVERIFY(!player.waitForFinished(1000));
        ::kill(pid_t(player.processId()), SIGTERM);
        QVERIFY(player.waitForFinished(30000));
        QCOMPARE(player.exitStatus(), QProcess::NormalExit);
        QCOMPARE(player.exitCode(), 0);
    }

    // The threads started ahead of the interface (the collator's, the font
    // configuration's, the sound server's) read the locale: none may run
    // while QApplication's constructor sets it. The watch makes that setting
    // wait, so an early reader is seen every time.
    void nothingReadsTheLocaleBeforeItIsSet()
    {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
        QSKIP("The sanitizers must be the first library loaded; ThreadSanitizer sees this race itself.");
#endif
        QTemporaryDir home;
        QVERIFY(home.isValid());
        const QString report = home.filePath(QStringLiteral("early-locale-reads"));
        QProcessEnvironment watch;
        watch.insert(QStringLiteral("LD_PRELOAD"), QStringLiteral(LOCALE_WATCH));
        watch.insert(QStringLiteral("LOCALE_WATCH_REPORT"), report);
        QProcess player;
        startPlayer(player, home, 0, watch);
        if (QTest::currentTestFailed())
            return;
        ::kill(pid_t(player.processId()), SIGTERM);
        QVERIFY(player.waitForFinished(30000));
        QFile reads(report);
        const bool early = reads.open(QIODevice::ReadOnly);
        QVERIFY2(!early, reads.readAll().constData());
    }

    // The script installs and builds on its way to the player; only what the
    // player prints reaches standard output. Run from a copy beside stand-ins
    // that print like the real tools.
    void runScriptOutputHoldsOnlyTheReport()
    {
        QTemporaryDir root;
        QVERIFY(root.isValid());
        QFile script(QStringLiteral(RUN_SCRIPT));
        QVERIFY(script.open(QIODevice::ReadOnly));
        QVERIFY(writeFile(root.filePath(QStringLiteral("scripts/run.sh")), script.readAll(), true));
        QVERIFY(writeFile(root.filePath(QStringLiteral("scripts/deps.sh")), "echo 'deps.sh: installing something'\n"));
        QVERIFY(writeFile(root.filePath(QStringLiteral("bin/cmake")),
                          "#!/bin/sh\necho '-- Configuring done'\necho '[1/2] Building CXX object main.cpp.o'\n"
                          "echo '[2/2] Linking CXX executable src/orvantis'\n",
                          true));
        QVERIFY(writeFile(root.filePath(QStringLiteral("build/src/orvantis")),
                          "#!/bin/sh\necho \"REPORT $*\"\necho 'TOTAL PASSED: 1'\n", true));

        QProcess process;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("PATH"),
                   root.filePath(QStringLiteral("bin")) + QLatin1Char(':') + env.value(QStringLiteral("PATH")));
        env.remove(QStringLiteral("ORVANTIS_BUILD_DIR"));
        process.setProcessEnvironment(env);
        process.start(QStringLiteral("bash"),
                      {root.filePath(QStringLiteral("scripts/run.sh")), QStringLiteral("--test")});
        QVERIFY(process.waitForFinished(60000));
        QCOMPARE(process.exitCode(), 0);
        QCOMPARE(QString::fromUtf8(process.readAllStandardOutput()),
                 QStringLiteral("REPORT --test\nTOTAL PASSED: 1\n"));
        // The building is still told, on standard error.
        const QString errors = QString::fromUtf8(process.readAllStandardError());
        QVERIFY2(errors.contains(QStringLiteral("Linking CXX executable")), qPrintable(errors));
        QVERIFY(errors.contains(QStringLiteral("deps.sh: installing")));
    }
};

QTEST_GUILESS_MAIN(EntryTest)

#include "tst_entry.moc"
