// One player per session, with the real executable as the later launch: it
// hands over to the running player and ends with status 0, and the running
// player brings its window forward. The media player's Raise does the same.
#include "AppStateTestSupport.h"
#include "platform/nowplaying/MprisService.h"
#include "shell/MainWindowRoot.h"
#include "shell/OrvantisApp.h"
#include "shell/SingleInstance.h"

#include <QApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusReply>
#include <QDir>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

namespace {

// A launch of the player with a home of its own.
class Launch
{
public:
    Launch()
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("HOME"), m_home.path());
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), m_home.filePath(QStringLiteral(".config")));
        env.insert(QStringLiteral("XDG_DATA_HOME"), m_home.filePath(QStringLiteral(".local/share")));
        env.insert(QStringLiteral("XDG_CACHE_HOME"), m_home.filePath(QStringLiteral(".cache")));
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        process.setProcessEnvironment(env);
        process.setProgram(QStringLiteral(ORVANTIS_EXECUTABLE));
    }
    ~Launch()
    {
        if (process.state() != QProcess::NotRunning) {
            process.kill();
            process.waitForFinished();
        }
    }

    // Whether a player started here wrote its settings (a second launch
    // must not get that far).
    bool wroteSettings() const
    {
        return QFileInfo::exists(m_home.filePath(QStringLiteral(".config/Orvantis/Orvantis.conf")));
    }

    // Starts the player and waits for it to end, serving this process's
    // own event loop meanwhile; its exit status, or -1 when it crashed or
    // did not end.
    int run()
    {
        QSignalSpy finished(&process, &QProcess::finished);
        process.start();
        if (!finished.wait(60000) || process.exitStatus() != QProcess::NormalExit)
            return -1;
        return process.exitCode();
    }

    QProcess process;

private:
    QTemporaryDir m_home;
};

bool nameOwned(const QString &name)
{
    return QDBusConnection::sessionBus().interface()->isServiceRegistered(name);
}

} // namespace

class SingleInstanceTest : public QObject
{
    Q_OBJECT

    std::unique_ptr<AppStateFixture> f;
    std::unique_ptr<OrvantisApp> app;

    // This process as the running player.
    void startPlayerHere()
    {
        f = std::make_unique<AppStateFixture>();
        OrvantisApp::Options options;
        options.environment = f->environment;
        options.arguments = {QStringLiteral("orvantis")};
        app = std::make_unique<OrvantisApp>(options);
        QCOMPARE(app->handOverToRunningInstance(), std::nullopt);
        app->start();
        QVERIFY(QTest::qWaitForWindowExposed(MainWindowRoot::windows().value(0)));
        QVERIFY(nameOwned(SingleInstance::serviceName));
    }

private Q_SLOTS:
    void cleanup()
    {
        app.reset();
        f.reset();
        QCoreApplication::processEvents();
        QVERIFY(!nameOwned(SingleInstance::serviceName));
    }

    // Two real players: the second ends at once with status 0, having
    // started nothing; the first runs on.
    void secondExecutableHandsOver()
    {
        Launch first;
        first.process.start();
        QVERIFY(first.process.waitForStarted());
        QTRY_VERIFY_WITH_TIMEOUT(nameOwned(SingleInstance::serviceName), 60000);
        // The first player also answers as the media player, with Raise.
        QTRY_VERIFY_WITH_TIMEOUT(nameOwned(MprisService::serviceName), 60000);

        Launch second;
        QCOMPARE(second.run(), 0);
        QVERIFY(!second.wroteSettings());
        QCOMPARE(first.process.state(), QProcess::Running);

        QDBusMessage canRaise =
            QDBusMessage::createMethodCall(MprisService::serviceName, MprisService::objectPath,
                                           QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
        canRaise << QStringLiteral("org.mpris.MediaPlayer2") << QStringLiteral("CanRaise");
        const QDBusReply<QVariant> reply = QDBusConnection::sessionBus().call(canRaise);
        QVERIFY2(reply.isValid(), qPrintable(reply.error().message()));
        QCOMPARE(reply.value().toBool(), true);
        const QDBusMessage raised = QDBusConnection::sessionBus().call(
            QDBusMessage::createMethodCall(MprisService::serviceName, MprisService::objectPath,
                                           QStringLiteral("org.mpris.MediaPlayer2"), QStringLiteral("Raise")));
        QCOMPARE(raised.type(), QDBusMessage::ReplyMessage);
        QCOMPARE(first.process.state(), QProcess::Running);
    }

    // The later launch brings the running player's window forward: a
    // minimised one is restored, a closed one opened anew.
    void secondLaunchBringsTheWindowForward()
    {
        startPlayerHere();
        MainWindowRoot *main = MainWindowRoot::windows().constFirst();
        main->setWindowState(Qt::WindowMinimized);

        Launch second;
        QCOMPARE(second.run(), 0);
        QVERIFY(!second.wroteSettings());
        QCOMPARE(MainWindowRoot::windows(), QList<MainWindowRoot *>{main});
        QVERIFY(!main->isMinimized());
        QVERIFY(main->isVisible());

        main->close();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QVERIFY(MainWindowRoot::windows().isEmpty());
        Launch third;
        QCOMPARE(third.run(), 0);
        QCOMPARE(MainWindowRoot::windows().size(), 1);
        QVERIFY(MainWindowRoot::windows().constFirst()->isVisible());
    }

    // Raise from a media-player client opens the window again.
    void mediaPlayerRaise()
    {
        startPlayerHere();
        MainWindowRoot::windows().constFirst()->close();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QVERIFY(MainWindowRoot::windows().isEmpty());

        QDBusConnection client =
            QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("raise-client"));
        QVERIFY(client.isConnected());
        QDBusPendingCallWatcher watcher(client.asyncCall(
            QDBusMessage::createMethodCall(MprisService::serviceName, MprisService::objectPath,
                                           QStringLiteral("org.mpris.MediaPlayer2"), QStringLiteral("Raise"))));
        QSignalSpy answered(&watcher, &QDBusPendingCallWatcher::finished);
        QVERIFY(answered.wait(30000));
        QVERIFY(!watcher.isError());
        QTRY_COMPARE(MainWindowRoot::windows().size(), 1);
        QVERIFY(MainWindowRoot::windows().constFirst()->isVisible());
        QDBusConnection::disconnectFromBus(QStringLiteral("raise-client"));
    }

    // A process that holds the name but answers nothing: the launch says so
    // and fails instead of claiming it handed over.
    void holderThatDoesNotAnswer()
    {
        QDBusConnection holder = QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("holder"));
        QVERIFY(holder.registerService(SingleInstance::serviceName));
        Launch launch;
        QCOMPARE(launch.run(), 1);
        QVERIFY(QString::fromUtf8(launch.process.readAllStandardError())
                    .contains(QStringLiteral("already running but does not answer")));
        QVERIFY(!launch.wroteSettings());
        holder.unregisterService(SingleInstance::serviceName);
        QDBusConnection::disconnectFromBus(QStringLiteral("holder"));
    }
};

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    SingleInstanceTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_singleinstance.moc"
