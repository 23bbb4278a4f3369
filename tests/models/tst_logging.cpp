// The logging categories: their names and default levels, and a few of the
// events that go through them.

#include "platform/files/StoreFile.h"
#include "platform/foundation/Logging.h"
#include "services/library/DirectoryListing.h"

#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

namespace {

struct Logged
{
    QString category;
    QtMsgType type;
    QString message;
};

// The list of the LogCapture now alive, or null. No lock guards it, so what is captured should be
// logged from the test's own thread.
QList<Logged> *capture = nullptr;

// Qt's message handler is a plain function without a user pointer, which is why the list is
// reached through a global.
void record(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    if (capture)
        capture->append({QString::fromLatin1(context.category), type, message});
}

// Collects what is logged while it lives.
class LogCapture
{
public:
    // The handler is installed before the pointer is set; a message in between is dropped by the
    // null check. Messages are not passed on to the earlier handler, and captures must not be
    // nested, since the inner one would clear the pointer.
    LogCapture() : m_previous(qInstallMessageHandler(record)) { capture = &m_logged; }
    ~LogCapture()
    {
        // Cleared first, so that the handler, still installed for one more step, cannot append to
        // a list about to be destroyed.
        capture = nullptr;
        qInstallMessageHandler(m_previous);
    }
    // Category and type must match exactly, the text only as a part of the message.
    bool contains(const QString &category, QtMsgType type, const QString &text) const
    {
        return std::any_of(m_logged.cbegin(), m_logged.cend(), [&](const Logged &entry) {
            return entry.category == category && entry.type == type && entry.message.contains(text);
        });
    }

private:
    QList<Logged> m_logged;
    QtMessageHandler m_previous;
};

} // namespace

class LoggingTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void categoriesHaveTheirNamesAndLevels_data()
    {
        QTest::addColumn<QString>("name");
        // Pointers, because a QLoggingCategory cannot be copied into a row.
        QTest::addColumn<const QLoggingCategory *>("category");
        QTest::newRow("app") << "orvantis.app" << &lcApp();
        QTest::newRow("audio") << "orvantis.audio" << &lcAudio();
        QTest::newRow("library") << "orvantis.library" << &lcLibrary();
        QTest::newRow("tags") << "orvantis.tags" << &lcTags();
        QTest::newRow("files") << "orvantis.files" << &lcFiles();
        QTest::newRow("playlists") << "orvantis.playlists" << &lcPlaylists();
    }
    void categoriesHaveTheirNamesAndLevels()
    {
        QFETCH(QString, name);
        QFETCH(const QLoggingCategory *, category);
        QCOMPARE(QString::fromLatin1(category->categoryName()), name);
        // By default info and warnings pass and debug output does not. Logging rules set from
        // outside the test could change that.
        QVERIFY(!category->isDebugEnabled());
        QVERIFY(category->isInfoEnabled());
        QVERIFY(category->isWarningEnabled());
    }

    void aStoreKeptAsideIsLogged()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("playlists.json"));
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("[{\"broken\"");
        file.close();
        LogCapture log;
        StoreFile store(path, 1 << 20);
        QVERIFY(store.read());
        // The test itself declares the content undecodable. The write that follows must then keep
        // the old file under a name starting with the path plus ".unreadable-", and log where.
        store.markUndecodable();
        QVERIFY(store.write("[]"));
        QVERIFY(log.contains(QStringLiteral("orvantis.files"), QtWarningMsg, path + QStringLiteral(".unreadable-")));
    }

    void anUnreadableFolderIsLogged()
    {
        QTemporaryDir dir;
        // Named but never created, so listing it fails. The caller gets an empty snapshot, and
        // only the warning tells that apart from a folder without tracks.
        const QString missing = dir.filePath(QStringLiteral("gone"));
        LogCapture log;
        const DirectorySnapshot snapshot =
            DirectoryListing({QStringLiteral("flac")}).list(QUrl::fromLocalFile(missing));
        QVERIFY(snapshot.tracks.isEmpty());
        QVERIFY(log.contains(QStringLiteral("orvantis.library"), QtWarningMsg, missing));
    }
};

QTEST_GUILESS_MAIN(LoggingTest)
#include "tst_logging.moc"
