// Another program that opens a file for writing, or truncates it, while a
// save of that file is under way (held at one of its slow last steps): it
// never waits for the save, and its change is never lost.

#include "TagTestSupport.h"
#include "services/tagwriting/TagFile.h"

#include <QTemporaryDir>
#include <QtTest>

#include <chrono>
#include <fcntl.h>
#include <future>
#include <memory>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>
#include <utility>
#include <vector>

using namespace TagTest;
using namespace std::chrono_literals;

namespace {

// The longest another program's open may wait for a save, whatever the save
// is doing (a flush to a slow disk can take minutes).
constexpr auto longestWait = 100ms;

// How long a test waits for an open before it lets the save go on (the open
// then ends, long after longestWait: the test fails and says how long).
constexpr auto giveUpAfter = 5s;

struct Timed
{
    int result = -1;
    int error = 0;
    std::chrono::nanoseconds took{};
};

// The clock that file times are taken from.
struct timespec coarseNow()
{
    struct timespec now;
    ::clock_gettime(CLOCK_REALTIME_COARSE, &now);
    return now;
}

bool operator<=(const struct timespec &a, const struct timespec &b)
{
    return a.tv_sec < b.tv_sec || (a.tv_sec == b.tv_sec && a.tv_nsec <= b.tv_nsec);
}

} // namespace

class SaveWaitsTest : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;
    int m_count = 0;

private Q_SLOTS:
    // The save is held at its flush to disk (the slow step), at the naming of
    // the new file, or in its last check of the old one; meanwhile another
    // program opens the file for writing (or truncates it), timed by the wall
    // clock. A change it made makes the save refuse and stays as it made it.
    // One that opened the file, wrote nothing and closed it changed nothing:
    // the save goes on. One that still has the file open for writing when
    // the save looks last could write after that look, into the file the
    // save replaces: where the kernel tells of such a program (a lease), the
    // save refuses and the file stays as it was.
    void othersNeverWait_data()
    {
        QTest::addColumn<QString>("step");
        QTest::addColumn<QString>("action");
        for (const char *step : {"flush", "name", "read"}) {
            for (const char *action : {"writes", "appends", "truncates", "writes nothing", "keeps it open"})
                QTest::addRow("%s, at %s", action, step) << step << action;
        }
    }
    void othersNeverWait()
    {
        QFETCH(QString, step);
        QFETCH(QString, action);
        // Large enough that the last check reads neither the middle nor the end.
        const QByteArray old =
            id3Tag(3, frame23("TIT2", latin1Text("Old"))) + "\xFF\xFB\x90\x64" + QByteArray(700 * 1024, 'a');
        const QString folder = m_dir.filePath(QString::number(++m_count));
        QVERIFY(QDir().mkpath(folder));
        const QString path = folder + QStringLiteral("/held.mp3");
        QVERIFY(writeFile(path, old));
        const QByteArray native = QFile::encodeName(path);
        const struct timespec past[2] = {{1000000000, 0}, {1000000000, 0}};
        QCOMPARE(::utimensat(AT_FDCWD, native.constData(), past, 0), 0);
        const bool leases = leasesHere(path);

        QProcess tool;
        const QByteArray held = "held at " + step.toUtf8() + '\n';
        QByteArray said = startHeld(tool, QStringLiteral(TAGWRITE_TOOL), QStringLiteral(HOLD_SHIM), path, step);
        QVERIFY2(said.contains(held), said.constData());

        const bool truncates = action == QLatin1String("truncates");
        const int flags = action == QLatin1String("appends") ? O_WRONLY | O_APPEND | O_CLOEXEC : O_RDWR | O_CLOEXEC;
        auto opened = std::async(std::launch::async, [&] {
            const auto start = std::chrono::steady_clock::now();
            const int result =
                truncates ? ::truncate(native.constData(), old.size() / 2) : ::open(native.constData(), flags);
            const int error = errno;
            return Timed{result, error, std::chrono::steady_clock::now() - start};
        });
        bool letGo = false;
        if (opened.wait_for(giveUpAfter) != std::future_status::ready) {
            tool.write("g"); // the save gives the file up
            QVERIFY(tool.waitForBytesWritten(60000));
            letGo = true;
        }
        const Timed open = opened.get();
        int fd = truncates ? -1 : open.result;
        const auto closeFd = qScopeGuard([&fd] {
            if (fd >= 0)
                ::close(fd);
        });
        QVERIFY2(open.result >= 0, qPrintable(qt_error_string(open.error)));
        const auto tookMs = std::chrono::duration_cast<std::chrono::milliseconds>(open.took).count();
        QVERIFY2(open.took <= longestWait, qPrintable(QStringLiteral("waited %1 ms for the save").arg(tookMs)));

        QByteArray theirs = old;
        if (truncates) {
            theirs.truncate(old.size() / 2);
        } else if (action == QLatin1String("appends")) {
            QCOMPARE(::write(fd, "more", 4), 4);
            theirs += "more";
        } else if (action == QLatin1String("writes")) {
            // Size and times as they were: only the status change time tells.
            QCOMPARE(::pwrite(fd, "XY", 2, old.size() / 2), 2);
            QCOMPARE(::futimens(fd, past), 0);
            theirs.replace(old.size() / 2, 2, "XY");
        }
        if (fd >= 0 && action != QLatin1String("keeps it open"))
            QCOMPARE(::close(std::exchange(fd, -1)), 0);
        if (!letGo)
            tool.write("g");
        tool.closeWriteChannel();
        QVERIFY(tool.waitForFinished(60000));
        said += tool.readAll();
        QCOMPARE(leftoverTemporaries(folder), QStringList());

        const bool refused = theirs != old || (action == QLatin1String("keeps it open") && leases);
        if (!refused) {
            QCOMPARE(said, held);
            QCOMPARE(tool.exitCode(), 0);
            const QByteArray saved = readFile(path);
            const std::optional<ID3Tag> tag = parseWrittenID3(saved);
            QVERIFY(tag);
            QCOMPARE(tag->body("TIT2"), QByteArray("\x01\xFF\xFEO\0u\0r\0s\0\0\0", 13));
            QCOMPARE(mp3AudioPart(saved), mp3AudioPart(old));
            return;
        }
        QCOMPARE(said.trimmed(), held + "held.mp3 changed on disk since it was opened.");
        QCOMPARE(tool.exitCode(), 1);
        QCOMPARE(readFile(path), theirs);
    }

    // Several saves under way in one program, their files opened for writing
    // by others all at once: the kernel's signals for them may come as one,
    // and still no open waits. Each save then sees only its own file's change.
    void severalSavesAtOnce()
    {
        constexpr int saves = 6;
        const QString folder = m_dir.filePath(QString::number(++m_count));
        QVERIFY(QDir().mkpath(folder));
        const QByteArray old = id3Tag(3, frame23("TIT2", latin1Text("Old"))) + QByteArray(4096, 'a');
        std::vector<QByteArray> paths;
        std::vector<std::unique_ptr<TagFile::Source>> sources;
        for (int i = 0; i < saves; ++i) {
            paths.push_back(QFile::encodeName(folder + QStringLiteral("/%1.mp3").arg(i)));
            QVERIFY(writeFile(QFile::decodeName(paths.back()), old));
            sources.push_back(std::make_unique<TagFile::Source>(QFile::decodeName(paths.back())));
            sources.back()->head(64);
        }
        // A write that comes within the clock step of a file's last change
        // before the save could leave its times as they were: a save told of
        // an open for writing then refuses. These files are older than that.
        struct stat info;
        QCOMPARE(::stat(paths.back().constData(), &info), 0);
        while (coarseNow() <= info.st_ctim)
            QThread::msleep(1);
        std::vector<std::future<Timed>> opens;
        for (int i = 0; i < saves; ++i) {
            opens.push_back(std::async(std::launch::async, [&, i] {
                const auto start = std::chrono::steady_clock::now();
                const int fd = ::open(paths[i].constData(), O_RDWR | O_CLOEXEC);
                const int error = errno;
                return Timed{fd, error, std::chrono::steady_clock::now() - start};
            }));
        }
        for (int i = 0; i < saves; ++i) {
            // Still waiting after giveUpAfter: the saves give their files up.
            if (opens[i].wait_for(giveUpAfter) != std::future_status::ready)
                sources.clear();
            const Timed open = opens[i].get();
            QVERIFY2(open.result >= 0, qPrintable(qt_error_string(open.error)));
            if (i % 2 == 1)
                QCOMPARE(::pwrite(open.result, "XY", 2, 1000), 2);
            QCOMPARE(::close(open.result), 0);
            const auto tookMs = std::chrono::duration_cast<std::chrono::milliseconds>(open.took).count();
            QVERIFY2(open.took <= longestWait, qPrintable(QStringLiteral("waited %1 ms for a save").arg(tookMs)));
        }
        for (int i = 0; i < saves; ++i)
            QCOMPARE(sources[i]->unchanged(), i % 2 == 0);
    }
};

QTEST_GUILESS_MAIN(SaveWaitsTest)
#include "tst_savewaits.moc"
