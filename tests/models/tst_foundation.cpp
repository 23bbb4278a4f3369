/*
 * Exercises text ordering and search, path cleaning, the pool of shared path texts, cancellation,
 * serial execution and file names whose bytes are not valid UTF-8. Qt Test runs the private slots
 * in turn, and a slot ending in _data supplies rows to the slot it is named after. The slots pass
 * nothing to each other through members; the path pool, reached through static calls, is the state
 * that outlives a call. The file name cases go from pure conversion to real files, checked with
 * raw system calls so that the helpers are not their own witness.
 */
#include "platform/foundation/Async.h"
#include "platform/foundation/FileNames.h"
#include "platform/foundation/FileSystem.h"
#include "platform/foundation/PathTexts.h"
#include "platform/foundation/Paths.h"
#include "platform/foundation/Text.h"

#include <QAtomicInt>
#include <QJsonArray>
#include <QJsonDocument>
#include <QtTest>
#include <algorithm>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

class FoundationTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void displayOrder()
    {
        // By plain character order "10 x.mp3" would come before "2 x.mp3", as '1' sorts before
        // '2'. The expected list needs runs of digits compared as numbers, 2 before 10.
        QStringList names{QStringLiteral("b.MP3"), QStringLiteral("10 x.mp3"), QStringLiteral("A.flac"),
                          QStringLiteral("2 x.mp3")};
        // Testing for less than zero makes equal texts compare false both ways, as a sort
        // predicate must; the stable sort then leaves such texts in their incoming order.
        std::stable_sort(names.begin(), names.end(),
                         [](const QString &a, const QString &b) { return Text::localizedStandardCompare(a, b) < 0; });
        QCOMPARE(names, (QStringList{QStringLiteral("2 x.mp3"), QStringLiteral("10 x.mp3"), QStringLiteral("A.flac"),
                                     QStringLiteral("b.MP3")}));
        // Case does not decide here: "Sub" matches the first three letters of "sub2" and comes
        // first because it is shorter.
        QVERIFY(Text::localizedStandardCompare(QStringLiteral("Sub"), QStringLiteral("sub2")) < 0);
        QCOMPARE(Text::localizedStandardCompare(QStringLiteral("abc"), QStringLiteral("ABC")), 0);
    }

    void containment()
    {
        QVERIFY(Text::localizedCaseInsensitiveContains(QStringLiteral("Acid JAZZ"), QStringLiteral("jazz")));
        // Case is ignored but accents count, so a plain "a" does not find an "ä".
        QVERIFY(!Text::localizedCaseInsensitiveContains(QStringLiteral("J\u00e4zz"), QStringLiteral("jazz")));
        // The text holds "e" followed by a combining accent, the search term the single character
        // U+00E9. A search by code units would miss it, so equivalent spellings have to match.
        QVERIFY(Text::localizedCaseInsensitiveContains(QStringLiteral("Cafe\u0301 Noir"), QStringLiteral("caf\u00e9")));
    }

    void pathIdentity()
    {
        // The "." goes, "b/.." cancels out and the closing slash is dropped, which leaves /a/c.
        QCOMPARE(Paths::standardize(QStringLiteral("/a/./b/../c/")), QStringLiteral("/a/c"));
        // What is clean already is kept as it is, names that only look like
        // "." or ".." included; the rest is cleaned.
        const QList<std::pair<QString, QString>> standardized{{"/", "/"},
                                                              {"/a/b", "/a/b"},
                                                              {"/a/.hidden/b", "/a/.hidden/b"},
                                                              {"/a/..b/c", "/a/..b/c"},
                                                              {"/a/b./c..", "/a/b./c.."},
                                                              {"//a", "/a"},
                                                              {"/a//b", "/a/b"},
                                                              {"/a/.", "/a"},
                                                              {"/a/..", "/"},
                                                              {"/a/b/", "/a/b"},
                                                              {"/a/./b", "/a/b"}};
        for (const auto &[path, clean] : standardized)
            QCOMPARE(Paths::standardize(path), clean);
        const QString clean = QStringLiteral("/Music/Album/01 Song.flac");
        // Compares the buffers and not the characters: a path that is clean already must come back
        // sharing its data, without a new allocation.
        QVERIFY(Paths::standardize(clean).constData() == clean.constData());
        QVERIFY(Paths::isInside(QStringLiteral("/Music"), QStringLiteral("/Music")));
        QVERIFY(Paths::isInside(QStringLiteral("/Music/X"), QStringLiteral("/Music")));
        // "/Musical/X" begins with the text "/Music", so a bare prefix test would accept it; the
        // match has to end at a path separator.
        QVERIFY(!Paths::isInside(QStringLiteral("/Musical/X"), QStringLiteral("/Music")));
        // The root already ends in a slash. Adding another before comparing would look for "//"
        // and find nothing inside it.
        QVERIFY(Paths::isInside(QStringLiteral("/x"), QStringLiteral("/")));
        QCOMPARE(Paths::path(QUrl::fromLocalFile(QStringLiteral("/Music/Jazz/"))), QStringLiteral("/Music/Jazz"));
        QCOMPARE(Paths::deletingPathExtension(QStringLiteral("live.2019.flac")), QStringLiteral("live.2019"));
        // A leading dot marks a hidden file and starts no extension.
        QCOMPARE(Paths::pathExtension(QStringLiteral("/a/.hidden")), QString());
        QCOMPARE(Paths::deletingLastPathComponent(QStringLiteral("/a")), QStringLiteral("/"));
    }

    // Equal paths from anywhere share one text; texts nobody holds any more
    // do not pile up in the pool.
    void pathTextsShareAndLetGo()
    {
        // Builds the text in a new buffer at each call, so two equal pointers can only come from
        // the pool. For "kept" and 42 it gives /music/kept/Artist 42/Album/42 Song.flac.
        const auto text = [](const char *kind, int n) {
            return QStringLiteral("/music/%1/Artist %2/Album/%3 Song.flac").arg(QLatin1String(kind)).arg(n).arg(n);
        };
        // Holding these strings is what obliges the pool to keep their entries through the flood
        // of short-lived ones below.
        QList<QString> kept;
        for (int n = 0; n < 10000; ++n)
            kept.append(PathTexts::shared(text("kept", n)));
        QCOMPARE(PathTexts::shared(text("kept", 42)).constData(), kept.at(42).constData());
        // A pooled text carries no spare capacity, which would otherwise be paid for as long as
        // anyone holds it.
        QCOMPARE(kept.at(42).capacity(), kept.at(42).size());

        // Each result is dropped at once, so none of these entries has a holder outside the pool.
        for (int n = 0; n < 200000; ++n)
            PathTexts::shared(text("passing", n));
        // The pool may lag behind in letting go, but within bounds: 2 * 10000 + 8192 = 28192
        // entries at the utmost, against 210000 different texts requested so far.
        QVERIFY2(PathTexts::count() < 2 * kept.size() + 8192, qPrintable(QString::number(PathTexts::count())));
        // Clearing out unused texts must not have replaced the held ones: the first, a middle and
        // the last still have their old buffers.
        for (int n : {0, 5000, 9999})
            QCOMPARE(PathTexts::shared(text("kept", n)).constData(), kept.at(n).constData());

        // Several threads at once (the stores load on workers): one text each.
        std::vector<QList<QString>> seen(4);
        std::vector<std::thread> threads;
        // The outer vector has its final size before the threads start, so these references stay
        // valid and each thread appends to a list of its own.
        for (auto &mine : seen) {
            // Numbers wrap at 12000, so n = 12001 asks for "kept" 1 again. Odd numbers below 10000
            // hit texts pooled earlier, while the "shared" ones are new and the threads race to
            // add them.
            threads.emplace_back([&mine, &text] {
                for (int n = 0; n < 20000; ++n)
                    mine.append(PathTexts::shared(text(n % 2 ? "kept" : "shared", n % 12000)));
            });
        }
        // The lists may be read only after the join, as no lock guards them.
        for (auto &thread : threads)
            thread.join();
        for (int n = 0; n < 20000; ++n) {
            for (const auto &other : seen)
                QCOMPARE(other.at(n).constData(), seen.front().at(n).constData());
        }
        QCOMPARE(PathTexts::shared(QString()), QString());
    }

    void taskHandleCancelsWhenReplaced()
    {
        TaskHandle handle;
        const CancellationToken first = handle.start();
        // Starting again cancels the token handed out before and leaves the new one running.
        const CancellationToken second = handle.start();
        QVERIFY(first.isCancelled());
        QVERIFY(!second.isCancelled());
        {
            // The inner block ends the new owner's life while the moved-from handle still exists,
            // so the cancellation seen afterwards cannot come from the destruction of the old
            // handle.
            TaskHandle moved = std::move(handle);
        }
        QVERIFY(second.isCancelled());
    }

    void serialExecutorRunsOneAtATimeInOrder()
    {
        SerialExecutor executor;
        QAtomicInt running = 0;
        QAtomicInt overlap = 0;
        QList<int> order;
        QMutex mutex;
        QList<QFuture<int>> futures;
        for (int i = 0; i < 20; ++i) {
            // The index is captured by value because the loop changes it. Everything else is
            // captured by reference, so these locals must outlive the jobs.
            futures << executor.run([&, i] {
                // The add returns the value before it, so anything but 0 means another job was
                // inside at that moment.
                if (running.fetchAndAddOrdered(1) != 0)
                    overlap.storeRelaxed(1);
                // Staying inside for a while gives a second job time to overlap, if the executor
                // let one through.
                QThread::usleep(200);
                {
                    // Needless while jobs run singly, but it keeps the list intact if they ever
                    // overlap, so that the test fails by its checks and not by a data race.
                    QMutexLocker lock(&mutex);
                    order << i;
                }
                running.fetchAndAddOrdered(-1);
                return i * 2;
            });
        }
        // Each result() blocks until its job is done. After this loop all twenty have run, and the
        // order can be read without the lock.
        for (int i = 0; i < 20; ++i)
            QCOMPARE(futures[i].result(), i * 2);
        QCOMPARE(overlap.loadRelaxed(), 0);
        QList<int> expected;
        for (int i = 0; i < 20; ++i)
            expected << i;
        QCOMPARE(order, expected);
    }
    void fileNamesRoundTrip_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<bool>("escaped");
        QTest::newRow("ascii") << QByteArray("Track 01.mp3") << false;
        QTest::newRow("utf-8") << QByteArray("Caf\xc3\xa9 \xf0\x9f\x8e\xb5.flac") << false;
        QTest::newRow("latin-1") << QByteArray("Caf\xe9 del Mar.mp3") << true;
        QTest::newRow("cp437 box") << QByteArray("\xb3\xc4\xda.mp3") << true;
        QTest::newRow("lone continuation") << QByteArray("a\x80z") << true;
        // E2 announces a sequence of three bytes and only two are there.
        QTest::newRow("truncated at end") << QByteArray("x\xe2\x82") << true;
        // C0 AF is a two-byte spelling of "/", which UTF-8 forbids; decoding it to a slash would
        // turn one name into two path components.
        QTest::newRow("overlong slash") << QByteArray("\xc0\xaf") << true;
        QTest::newRow("encoded surrogate") << QByteArray("\xed\xa0\x80") << true;
        // These bytes are valid UTF-8 for U+EF80, yet have to be escaped too: the character lies
        // in the range used for escapes and could not be told from one.
        QTest::newRow("valid escape-range char") << QByteArray("\xee\xbe\x80") << true;
        QTest::newRow("above U+10FFFF") << QByteArray("\xf4\x90\x80\x80") << true;
    }

    void fileNamesRoundTrip()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(bool, escaped);
        const QString text = FileNames::decode(bytes);
        // The central promise: encoding gives back the very bytes that were decoded, valid or not.
        QCOMPARE(FileNames::encode(text), bytes);
        QCOMPARE(FileNames::hasEscapedBytes(text), escaped);
        if (!escaped)
            QCOMPARE(text, QString::fromUtf8(bytes));
        // What stores and URLs do with the text keeps it whole.
        const QString path = QStringLiteral("/music/") + text;
        QCOMPARE(QUrl::fromLocalFile(path).toLocalFile(), path);
        QCOMPARE(QUrl(QUrl::fromLocalFile(path).toString(QUrl::FullyEncoded)).toLocalFile(), path);
        const QByteArray json = QJsonDocument(QJsonArray{path}).toJson();
        QCOMPARE(QJsonDocument::fromJson(json).array().at(0).toString(), path);
        // Shown with a replacement character for each escaped byte, never the escapes.
        const QString shown = FileNames::display(text);
        QCOMPARE(FileNames::hasEscapedBytes(shown), false);
        QCOMPARE(shown.contains(QChar(QChar::ReplacementCharacter)), escaped);
    }

    void fileSystemReachesNamesThatAreNotUTF8()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        // Raw bytes of the temporary folder, so that names that are not UTF-8 can be appended
        // without passing through QString.
        const QByteArray base = QFile::encodeName(dir.path());
        const QString folder = FileNames::decode(base + "/Caf\xe9/Disc \xff");
        QVERIFY(FileSystem::makePath(folder));
        QVERIFY(FileSystem::makePath(folder)); // already there
        struct stat st;
        // Asks the system with the exact bytes, independent of the helpers under test.
        QVERIFY(::stat((base + "/Caf\xe9/Disc \xff").constData(), &st) == 0 && S_ISDIR(st.st_mode));
        // Nothing else was made under another spelling of the name.
        QStringList made;
        // Skipping names with a leading dot leaves out the "." and ".." entries that readdir
        // returns.
        if (DIR *d = ::opendir(base.constData())) {
            while (const dirent *entry = ::readdir(d)) {
                if (entry->d_name[0] != '.')
                    made.append(FileNames::decode(QByteArray(entry->d_name)));
            }
            ::closedir(d);
        }
        QCOMPARE(made, QStringList{FileNames::decode("Caf\xe9")});

        const QString file = folder + QStringLiteral("/01 ") + FileNames::decode("\xe9t\xe9") + QStringLiteral(".mp3");
        {
            const int fd = ::open(FileNames::encode(file).constData(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
            QVERIFY(fd >= 0);
            QCOMPARE(::write(fd, "ID3abc", 6), ssize_t(6));
            ::close(fd);
        }
        QVERIFY(!QFileInfo::exists(file)); // why these helpers exist
        QVERIFY(FileSystem::exists(file));
        QVERIFY(FileSystem::isPresent(file));
        QCOMPARE(FileSystem::regularFileSize(file), std::optional<qint64>(6));
        // A folder exists but has no regular file size, so the answer is empty and not 0.
        QCOMPARE(FileSystem::regularFileSize(folder), std::nullopt);
        QFile opened;
        QVERIFY(FileSystem::openForReading(opened, file));
        QCOMPARE(opened.readAll(), QByteArray("ID3abc"));

        const QString link = FileNames::decode(base + "/link \xfc");
        QVERIFY(FileSystem::makeSymbolicLink(file, link));
        // Both sides are resolved because the temporary folder may itself lie behind a symbolic
        // link; for the same reason only the end of the path is checked next.
        QCOMPARE(FileSystem::canonicalPath(link), std::optional<QString>(FileSystem::canonicalPath(file)));
        QVERIFY(FileSystem::canonicalPath(file)->endsWith(QStringLiteral("/Disc ") + FileNames::decode("\xff") +
                                                          QStringLiteral("/01 ") + FileNames::decode("\xe9t\xe9") +
                                                          QStringLiteral(".mp3")));
        QCOMPARE(Paths::resolvingSymlinks(link), *FileSystem::canonicalPath(file));
        QVERIFY(::unlink(FileNames::encode(file).constData()) == 0);
        // With the target gone, exists() follows the link and fails, while isPresent() looks at
        // the link itself.
        QVERIFY(!FileSystem::exists(link));
        QVERIFY(FileSystem::isPresent(link)); // a broken link is still there
        QCOMPARE(FileSystem::canonicalPath(link), std::nullopt);
        // Where canonicalPath has no answer, resolvingSymlinks falls back to the path it was
        // given.
        QCOMPARE(Paths::resolvingSymlinks(link), link);

        ::unlink(FileNames::encode(link).constData());
        ::rmdir(FileNames::encode(folder).constData());
        ::rmdir((base + "/Caf\xe9").constData());
    }

    void fileNamesAreDistinct()
    {
        // Different names never share a text (the decoding is one-to-one).
        const QList<QByteArray> names{"caf\xe9", "caf\xc3\xa9", "caf\xee\xbf\xa9", "caf\xef\xbf\xbd", "caf?"};
        // A collision would leave fewer than five texts. Turning the lone E9 byte into U+FFFD, for
        // example, would make the first name equal to the fourth, whose bytes spell that
        // character.
        QSet<QString> texts;
        for (const QByteArray &name : names)
            texts.insert(FileNames::decode(name));
        QCOMPARE(texts.size(), names.size());
    }
};

// Supplies a main() with a QCoreApplication, so no display is needed. The moc include after it is
// required because the Q_OBJECT class is defined in a .cpp file.
QTEST_GUILESS_MAIN(FoundationTest)
#include "tst_foundation.moc"
