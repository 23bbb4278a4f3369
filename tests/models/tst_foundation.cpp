#include "platform/foundation/Async.h"
#include "platform/foundation/Paths.h"
#include "platform/foundation/Text.h"

#include <QAtomicInt>
#include <QtTest>
#include <algorithm>

class FoundationTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void displayOrder()
    {
        QStringList names{QStringLiteral("b.MP3"), QStringLiteral("10 x.mp3"), QStringLiteral("A.flac"),
                          QStringLiteral("2 x.mp3")};
        std::stable_sort(names.begin(), names.end(),
                         [](const QString &a, const QString &b) { return Text::localizedStandardCompare(a, b) < 0; });
        QCOMPARE(names, (QStringList{QStringLiteral("2 x.mp3"), QStringLiteral("10 x.mp3"), QStringLiteral("A.flac"),
                                     QStringLiteral("b.MP3")}));
        QVERIFY(Text::localizedStandardCompare(QStringLiteral("Sub"), QStringLiteral("sub2")) < 0);
        QCOMPARE(Text::localizedStandardCompare(QStringLiteral("abc"), QStringLiteral("ABC")), 0);
    }

    void containment()
    {
        QVERIFY(Text::localizedCaseInsensitiveContains(QStringLiteral("Acid JAZZ"), QStringLiteral("jazz")));
        QVERIFY(!Text::localizedCaseInsensitiveContains(QStringLiteral("J\u00e4zz"), QStringLiteral("jazz")));
        QVERIFY(Text::localizedCaseInsensitiveContains(QStringLiteral("Cafe\u0301 Noir"), QStringLiteral("caf\u00e9")));
    }

    void pathIdentity()
    {
        QCOMPARE(Paths::standardize(QStringLiteral("/a/./b/../c/")), QStringLiteral("/a/c"));
        QVERIFY(Paths::isInside(QStringLiteral("/Music"), QStringLiteral("/Music")));
        QVERIFY(Paths::isInside(QStringLiteral("/Music/X"), QStringLiteral("/Music")));
        QVERIFY(!Paths::isInside(QStringLiteral("/Musical/X"), QStringLiteral("/Music")));
        QVERIFY(Paths::isInside(QStringLiteral("/x"), QStringLiteral("/")));
        QCOMPARE(Paths::path(QUrl::fromLocalFile(QStringLiteral("/Music/Jazz/"))), QStringLiteral("/Music/Jazz"));
        QCOMPARE(Paths::deletingPathExtension(QStringLiteral("live.2019.flac")), QStringLiteral("live.2019"));
        QCOMPARE(Paths::pathExtension(QStringLiteral("/a/.hidden")), QString());
        QCOMPARE(Paths::deletingLastPathComponent(QStringLiteral("/a")), QStringLiteral("/"));
    }

    void taskHandleCancelsWhenReplaced()
    {
        TaskHandle handle;
        const CancellationToken first = handle.start();
        const CancellationToken second = handle.start();
        QVERIFY(first.isCancelled());
        QVERIFY(!second.isCancelled());
        {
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
            futures << executor.run([&, i] {
                if (running.fetchAndAddOrdered(1) != 0)
                    overlap.storeRelaxed(1);
                QThread::usleep(200);
                {
                    QMutexLocker lock(&mutex);
                    order << i;
                }
                running.fetchAndAddOrdered(-1);
                return i * 2;
            });
        }
        for (int i = 0; i < 20; ++i)
            QCOMPARE(futures[i].result(), i * 2);
        QCOMPARE(overlap.loadRelaxed(), 0);
        QList<int> expected;
        for (int i = 0; i < 20; ++i)
            expected << i;
        QCOMPARE(order, expected);
    }
};

QTEST_GUILESS_MAIN(FoundationTest)
#include "tst_foundation.moc"
