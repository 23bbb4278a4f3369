// The command line as the application reads it, the self-test started where
// there is no display, and the run script's standard output.
#include "shell/OrvantisApp.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

namespace {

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
