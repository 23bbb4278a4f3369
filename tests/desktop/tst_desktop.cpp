// Links reach the desktop only in the forms it should open; reveal requests
// reach a file manager on the session bus as ShowItems with file URIs, and
// never wait for the bus (a private one, which the test can stop).
#include "Fixtures.h"
#include "LoopGaps.h"
#include "platform/desktop/Desktop.h"
#include "platform/foundation/FileNames.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QGuiApplication>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTest>

#include <csignal>

// Stands in for the desktop's file manager on the test's private bus.
class FakeFileManager : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.FileManager1")

public:
    // Each call replaces the list, so it holds the URIs of the latest ShowItems alone.
    QStringList shown;

public Q_SLOTS:
    void ShowItems(const QStringList &uris, const QString &startupId)
    {
        Q_UNUSED(startupId);
        shown = uris;
        // Emitted after the list is stored, so a test woken by the signal reads the new URIs.
        Q_EMIT called();
    }

Q_SIGNALS:
    void called();
};

// The test functions share one private bus and the one Desktop::shared() object, so an opener or
// revealer set by one function stays in force until it is replaced with an empty one.
class DesktopTest : public QObject
{
    Q_OBJECT

    Fixtures::PrivateSessionBus m_bus;

private Q_SLOTS:
    // Runs before the test functions; when the bus does not start, QtTest runs none of them.
    void initTestCase()
    {
        QString error;
        QVERIFY2(m_bus.start(&error), qPrintable(error));
    }

    void openable_data()
    {
        QTest::addColumn<QUrl>("url");
        QTest::addColumn<bool>("openable");
        QTest::newRow("https") << QUrl(QStringLiteral("https://www.example.org/search/?q=a")) << true;
        QTest::newRow("http") << QUrl(QStringLiteral("http://example.org/")) << true;
        QTest::newRow("mail") << QUrl(QStringLiteral("mailto:help@example.org")) << true;
        QTest::newRow("pdf") << QUrl::fromLocalFile(QStringLiteral("/usr/share/doc/manual.pdf")) << true;
        QTest::newRow("folder") << QUrl::fromLocalFile(QStringLiteral("/home/u/Music")) << true;
        // The upper-case suffix shows that audio files are refused whatever the case of their
        // extension.
        QTest::newRow("mp3") << QUrl::fromLocalFile(QStringLiteral("/home/u/a.MP3")) << false;
        QTest::newRow("flac") << QUrl::fromLocalFile(QStringLiteral("/home/u/a.flac")) << false;
        QTest::newRow("javascript") << QUrl(QStringLiteral("javascript:alert(1)")) << false;
        QTest::newRow("custom scheme") << QUrl(QStringLiteral("foo://bar")) << false;
        // Three slashes leave the host empty, so a check of the scheme alone would let this one
        // through.
        QTest::newRow("no host") << QUrl(QStringLiteral("https:///path")) << false;
        QTest::newRow("empty") << QUrl() << false;
    }

    void openable()
    {
        QFETCH(QUrl, url);
        QFETCH(bool, openable);
        QCOMPARE(Desktop::isOpenable(url), openable);
        QList<QUrl> opened;
        // Returning true reports success, so the result of openUrl below depends only on whether
        // the URL was let through.
        Desktop::shared().setUrlOpener([&](const QUrl &u) {
            opened.append(u);
            return true;
        });
        QCOMPARE(Desktop::shared().openUrl(url), openable);
        // A false result alone would not prove a refusal; the opener must not have been called at
        // all.
        QCOMPARE(opened.size(), openable ? 1 : 0);
        Desktop::shared().setUrlOpener({});
    }

    // Paths are given as bytes because a Linux file name need not be valid UTF-8.
    void revealGoesToTheFileManager_data()
    {
        QTest::addColumn<QByteArray>("path"); // as the kernel names it
        QTest::addColumn<QString>("uri");
        // Unescaped, '#' would begin a fragment and '?' a query, cutting the path short; '&' has
        // no such role in a path and stays as it is.
        QTest::newRow("reserved characters")
            << QByteArray("/music/A & B/#1 song?.mp3") << QStringLiteral("file:///music/A%20&%20B/%231%20song%3F.mp3");
        QTest::newRow("UTF-8") << QByteArray("/music/Caf\xc3\xa9.mp3") << QStringLiteral("file:///music/Caf%C3%A9.mp3");
        // The original bytes, not the UTF-8 of the text that stands for them.
        QTest::newRow("not UTF-8") << QByteArray("/music/Caf\xe9/01 \xe9t\xe9 #2.mp3")
                                   << QStringLiteral("file:///music/Caf%E9/01%20%E9t%E9%20%232.mp3");
    }

    void revealGoesToTheFileManager()
    {
        QFETCH(QByteArray, path);
        QFETCH(QString, uri);
        if (!QDBusConnection::sessionBus().isConnected())
            QSKIP("needs a session bus");
        // A connection of its own, so the call really travels over the bus.
        QDBusConnection bus =
            QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("file-manager"));
        FakeFileManager manager;
        // The name has to be owned before the reveal is asked for; with no owner the folder is
        // opened instead, as revealNeverWaitsForTheBus shows.
        QVERIFY(bus.registerService(QStringLiteral("org.freedesktop.FileManager1")));
        QVERIFY(bus.registerObject(QStringLiteral("/org/freedesktop/FileManager1"), &manager,
                                   QDBusConnection::ExportAllSlots));
        // The spy exists before the request, so the signal cannot be missed.
        QSignalSpy called(&manager, &FakeFileManager::called);

        Desktop::shared().revealInFileManager(QUrl::fromLocalFile(FileNames::decode(path)));
        // Waiting runs the event loop, which delivers the incoming call to the manager living in
        // this same thread.
        QVERIFY(called.wait(5000));
        QCOMPARE(manager.shown, QStringList{uri});
        // Checks the bytes without relying on the expected text: %E9 must decode to the single
        // byte e9, not to the two bytes UTF-8 would use.
        QCOMPARE(QByteArray::fromPercentEncoding(manager.shown.constFirst().toLatin1()), "file://" + path);

        // The next row registers the same path and name again, and revealNeverWaitsForTheBus needs
        // a bus without a file manager.
        bus.unregisterObject(QStringLiteral("/org/freedesktop/FileManager1"));
        bus.unregisterService(QStringLiteral("org.freedesktop.FileManager1"));
        // This drops the connection's name; the connection itself closes once the local copy is
        // gone too, hence the explicit unregistering before it.
        QDBusConnection::disconnectFromBus(QStringLiteral("file-manager"));
    }

    // With no file manager on the bus, the folder is opened once the bus
    // says so; while the bus does not answer, the event loop goes on.
    void revealNeverWaitsForTheBus()
    {
        QList<QUrl> opened;
        Desktop::shared().setUrlOpener([&](const QUrl &url) {
            opened.append(url);
            return true;
        });
        // Runs on early returns from failed checks as well, so the bus is not left stopped and the
        // opener does not outlive the list it refers to. SIGCONT does nothing to a process that is
        // already running.
        const auto restore = qScopeGuard([this] {
            ::kill(pid_t(m_bus.pid()), SIGCONT);
            Desktop::shared().setUrlOpener({});
        });
        // Connects while the bus still answers, so the gap measured below comes from the reveal
        // and not from the connection handshake.
        QVERIFY(QDBusConnection::sessionBus().isConnected());
        ::kill(pid_t(m_bus.pid()), SIGSTOP);
        // A stopped process keeps its sockets open: the request can be sent, but no reply or error
        // comes back. A blocking call would therefore hold up the loop.
        const qint64 gap = LoopGaps::around(1500, [] {
            Desktop::shared().revealInFileManager(QUrl::fromLocalFile(QStringLiteral("/music/A & B/01.mp3")));
        });
        QVERIFY2(gap < 500, qPrintable(QString::number(gap)));
        // Silence does not count as the absence of a file manager, so the folder is not opened
        // yet.
        QVERIFY(opened.isEmpty());
        ::kill(pid_t(m_bus.pid()), SIGCONT);
        QTRY_COMPARE_WITH_TIMEOUT(opened.size(), 1, 10000);
        // The folder holding the file is opened, not the file: /music/A & B/01.mp3 gives /music/A
        // & B.
        QCOMPARE(opened.constFirst(), QUrl::fromLocalFile(QStringLiteral("/music/A & B")));
    }

    void revealIgnoresRemoteUrls()
    {
        QList<QList<QUrl>> revealed;
        Desktop::shared().setRevealer([&](const QList<QUrl> &urls) { revealed.append(urls); });
        Desktop::shared().revealInFileManager(QUrl(QStringLiteral("https://example.org/a.mp3")));
        QVERIFY(revealed.isEmpty());
        // The local file shows that the revealer is really in place; without it, the empty list
        // above would prove nothing.
        Desktop::shared().revealInFileManager(QUrl::fromLocalFile(QStringLiteral("/m/a.mp3")));
        QCOMPARE(revealed.size(), 1);
        Desktop::shared().setRevealer({});
    }
};

// The application object comes first because the D-Bus calls and the waits in the tests need its
// event loop. The exit code is the number of failed tests, zero when they pass.
int main(int argc, char **argv)
{
    QGuiApplication app(argc, argv);
    DesktopTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_desktop.moc"
