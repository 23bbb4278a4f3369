// The tag service's workers: reads overlap, each track is given at its place
// in the list as soon as it is read (one slow file holds up no other), a
// cancelled read list stops handing out reads, and a write runs alone between
// what was asked before and after it.
#include "services/tags/TagWorkers.h"

#include <QtTest>

#include <atomic>
#include <condition_variable>
#include <mutex>

namespace {

// A gate that reads wait at until the test opens it; counts who arrived.
class Gate
{
public:
    void wait()
    {
        std::unique_lock lock(m_mutex);
        ++m_arrived;
        m_changed.notify_all();
        m_changed.wait(lock, [this] { return m_open; });
    }
    void open()
    {
        std::lock_guard lock(m_mutex);
        m_open = true;
        m_changed.notify_all();
    }
    // Waits until n have arrived (false when they do not within a minute).
    bool waitForArrivals(int n)
    {
        std::unique_lock lock(m_mutex);
        return m_changed.wait_for(lock, std::chrono::minutes(1), [&] { return m_arrived >= n; });
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    int m_arrived = 0;
    bool m_open = false;
};

QUrl fileURL(int i)
{
    return QUrl::fromLocalFile(QStringLiteral("/music/%1.mp3").arg(i, 2, 10, QLatin1Char('0')));
}

Track readTrack(const QUrl &url, const QString &title)
{
    return Track(Track::Fields{.url = url, .title = title, .duration = 1});
}

} // namespace

class TagWorkersTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // The first file is still being read: the others' tracks are given
    // meanwhile, each at its place; the first follows at its own.
    void eachTrackIsGivenAsSoonAsRead()
    {
        TagWorkers workers(4);
        Gate first;
        const auto read = [&](const QUrl &url) {
            if (url == fileURL(0))
                first.wait();
            return readTrack(url, QStringLiteral("read ") + url.fileName());
        };
        QList<QUrl> urls;
        for (int i = 0; i < 8; ++i)
            urls << fileURL(i);
        QFuture<Track> future = workers.readEach(urls, CancellationToken(), read);
        QVERIFY(first.waitForArrivals(1));
        for (int i = 1; i < 8; ++i)
            QTRY_VERIFY_WITH_TIMEOUT(future.isResultReadyAt(i), 60000);
        QVERIFY(!future.isResultReadyAt(0));
        QVERIFY(!future.isFinished());
        first.open();
        future.waitForFinished();
        QCOMPARE(future.resultCount(), 8);
        for (int i = 0; i < 8; ++i) {
            QCOMPARE(future.resultAt(i).title, QStringLiteral("read ") + urls.at(i).fileName());
            QCOMPARE(future.resultAt(i).url(), urls.at(i));
        }
    }

    // Once cancelled, reads not yet begun are not made: their places stay
    // empty and the future finishes.
    void cancelledListStopsHandingOutReads()
    {
        TagWorkers workers(2);
        Gate running;
        std::atomic<int> reads{0};
        const auto read = [&](const QUrl &url) {
            ++reads;
            running.wait();
            return readTrack(url, url.fileName());
        };
        QList<QUrl> urls;
        for (int i = 0; i < 6; ++i)
            urls << fileURL(i);
        CancellationToken token;
        QFuture<Track> future = workers.readEach(urls, token, read);
        QVERIFY(running.waitForArrivals(2)); // both threads busy with the first two files
        token.cancel();
        running.open();
        future.waitForFinished();
        QCOMPARE(future.resultCount(), 2);
        QCOMPARE(future.resultAt(0).title, QStringLiteral("00.mp3"));
        QCOMPARE(future.resultAt(1).title, QStringLiteral("01.mp3"));
        QCOMPARE(reads.load(), 2);
    }

    void emptyListIsDeliveredAtOnce()
    {
        TagWorkers workers(2);
        QFuture<Track> future =
            workers.readEach({}, CancellationToken(), [](const QUrl &url) { return readTrack(url, {}); });
        QVERIFY(future.isFinished());
        QCOMPARE(future.resultCount(), 0);
    }

    // A write waits for the reads asked before it and runs alone; the reads
    // asked after it start once it has ended.
    void writeRunsAloneInItsPlace()
    {
        TagWorkers workers(4);
        Gate firstReads;
        std::atomic<int> running{0};
        std::atomic<int> readsBefore{0}, readsAfter{0};
        int runningBesideWrite = -1, readsBeforeAtWrite = -1, readsAfterAtWrite = -1;
        QList<QFuture<void>> futures;
        for (int i = 0; i < 3; ++i) {
            futures << workers.runShared([&] {
                ++running;
                firstReads.wait();
                ++readsBefore;
                --running;
            });
        }
        futures << workers.runExclusive([&] {
            runningBesideWrite = running.load();
            readsBeforeAtWrite = readsBefore.load();
            readsAfterAtWrite = readsAfter.load();
        });
        for (int i = 0; i < 3; ++i)
            futures << workers.runShared([&] { ++readsAfter; });
        QVERIFY(firstReads.waitForArrivals(3));
        QCOMPARE(readsAfter.load(), 0); // held behind the write
        firstReads.open();
        for (QFuture<void> &future : futures)
            future.waitForFinished();
        QCOMPARE(runningBesideWrite, 0);
        QCOMPARE(readsBeforeAtWrite, 3);
        QCOMPARE(readsAfterAtWrite, 0);
        QCOMPARE(readsAfter.load(), 3);
    }

    // Reads run beside each other: four at once on four threads.
    void readsOverlap()
    {
        TagWorkers workers(4);
        QCOMPARE(workers.threadCount(), 4);
        Gate together;
        QList<QFuture<int>> futures;
        for (int i = 0; i < 4; ++i)
            futures << workers.runShared([&together, i] {
                together.wait();
                return i;
            });
        QVERIFY(together.waitForArrivals(4));
        together.open();
        for (int i = 0; i < 4; ++i)
            QCOMPARE(futures[i].result(), i);
    }

    // A job that throws hands its error to its future; the workers go on.
    void errorsReachTheFuture()
    {
        TagWorkers workers(2);
        QFuture<void> failing = workers.runExclusive([] { throw QUnhandledException(); });
        QVERIFY_THROWS_EXCEPTION(QUnhandledException, failing.waitForFinished());
        QCOMPARE(workers.runShared([] { return 7; }).result(), 7);
    }
};

QTEST_GUILESS_MAIN(TagWorkersTest)
#include "tst_tagworkers.moc"
