// Raising a thread's priority: RealtimeKit on the system bus is asked first
// (a stand-in on the test's private bus plays it, with the checks the real
// service makes), then the kernel directly.
#include "platform/sound/ThreadPriority.h"

#include <QDBusConnection>
#include <QDBusContext>
#include <QDBusMessage>
#include <QtTest>

#include <condition_variable>
#include <future>
#include <mutex>
#include <sched.h>
#include <sys/resource.h>
#include <thread>
#include <unistd.h>

using ThreadPriority::Outcome;
using ThreadPriority::Want;

namespace {

const QString kName = QStringLiteral("org.freedesktop.RealtimeKit1");
const QString kPath = QStringLiteral("/org/freedesktop/RealtimeKit1");

// What the stand-in is told to do with each request.
enum class Answer {
    grant,
    refuse,
};

// Stands in for RealtimeKit: answers as told, and, like the service, refuses
// real-time to a process without a limit on real-time CPU time at or below
// its maximum. What it grants it applies, where this process may.
class FakeRealtimeKit : public QObject, protected QDBusContext
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.RealtimeKit1")
    Q_PROPERTY(int MaxRealtimePriority READ maxRealtimePriority)
    Q_PROPERTY(int MinNiceLevel READ minNiceLevel)
    Q_PROPERTY(qlonglong RTTimeUSecMax READ rtTimeUSecMax)

public:
    Answer realtime = Answer::grant;
    Answer highPriority = Answer::grant;
    QStringList calls;

    int maxRealtimePriority() const { return 3; }
    int minNiceLevel() const { return -7; }
    qlonglong rtTimeUSecMax() const { return 150000; }

public Q_SLOTS:
    void MakeThreadRealtime(quint64 thread, quint32 priority)
    {
        calls << QStringLiteral("realtime %1 %2").arg(thread).arg(priority);
        rlimit limit{};
        getrlimit(RLIMIT_RTTIME, &limit);
        if (limit.rlim_max == RLIM_INFINITY || limit.rlim_max > rlim_t(rtTimeUSecMax()))
            return sendErrorReply(QDBusError::AccessDenied, QStringLiteral("no real-time time limit"));
        if (realtime == Answer::refuse)
            return sendErrorReply(QDBusError::AccessDenied, QStringLiteral("Operation not permitted"));
        sched_param param{};
        param.sched_priority = int(priority);
        sched_setscheduler(pid_t(thread), SCHED_RR | SCHED_RESET_ON_FORK, &param);
    }
    void MakeThreadHighPriority(quint64 thread, int priority)
    {
        calls << QStringLiteral("high %1 %2").arg(thread).arg(priority);
        if (highPriority == Answer::refuse)
            return sendErrorReply(QDBusError::AccessDenied, QStringLiteral("Operation not permitted"));
        setpriority(PRIO_PROCESS, id_t(thread), priority);
    }
};

// A thread that waits until the object goes, for the test to raise.
class IdleThread
{
public:
    IdleThread()
    {
        m_thread = std::thread([this] {
            std::unique_lock lock(m_mutex);
            m_tid = gettid();
            m_changed.notify_all();
            m_changed.wait(lock, [this] { return m_quit; });
        });
        std::unique_lock lock(m_mutex);
        m_changed.wait(lock, [this] { return m_tid != 0; });
    }
    ~IdleThread()
    {
        {
            std::lock_guard lock(m_mutex);
            m_quit = true;
        }
        m_changed.notify_all();
        m_thread.join();
    }
    pid_t tid() const { return m_tid; }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    pid_t m_tid = 0;
    bool m_quit = false;
    std::thread m_thread;
};

// Whether this process may lower the nice level of its threads itself.
bool mayRaiseItself(int nice)
{
    IdleThread probe;
    return setpriority(PRIO_PROCESS, id_t(probe.tid()), nice) == 0;
}

bool isRealtime(pid_t tid)
{
    return (sched_getscheduler(tid) & ~SCHED_RESET_ON_FORK) == SCHED_RR;
}

} // namespace

class ThreadPriorityTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase()
    {
        // The test's private bus plays the system bus (read when the
        // system bus is first used).
        const QByteArray session = qgetenv("DBUS_SESSION_BUS_ADDRESS");
        if (session.isEmpty())
            QSKIP("needs the private bus of scripts/test-services.sh");
        qputenv("DBUS_SYSTEM_BUS_ADDRESS", session);
        m_bus = std::make_unique<QDBusConnection>(
            QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("realtime-kit")));
        QVERIFY(m_bus->isConnected());
        QVERIFY(m_bus->registerObject(kPath, &m_service,
                                      QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllProperties));
    }

    void asksRealtimeKitFirst_data()
    {
        QTest::addColumn<bool>("service");
        QTest::addColumn<int>("want");
        QTest::addColumn<int>("realtime");
        QTest::addColumn<int>("highPriority");
        QTest::addColumn<int>("kind");
        QTest::addColumn<int>("value");
        QTest::addColumn<QString>("how");
        QTest::addColumn<QStringList>("calls");
        const auto r = int(Answer::refuse);
        const auto g = int(Answer::grant);
        const auto realtime = int(Want::realtime);
        const auto raised = int(Want::raised);
        // The stand-in's maximum priority is 3, its lowest nice level -7.
        QTest::newRow("real-time granted") << true << realtime << g << g << int(Outcome::Kind::realtime) << 3
                                           << "RealtimeKit" << QStringList{QStringLiteral("realtime TID 3")};
        QTest::newRow("real-time refused, higher priority granted")
            << true << realtime << r << g << int(Outcome::Kind::raised) << -7 << "RealtimeKit"
            << QStringList{QStringLiteral("realtime TID 3"), QStringLiteral("high TID -7")};
        QTest::newRow("both refused: the kernel")
            << true << realtime << r << r << int(Outcome::Kind::raised) << -7 << "the kernel"
            << QStringList{QStringLiteral("realtime TID 3"), QStringLiteral("high TID -7")};
        QTest::newRow("only a higher priority wanted") << true << raised << g << g << int(Outcome::Kind::raised) << -7
                                                       << "RealtimeKit" << QStringList{QStringLiteral("high TID -7")};
        QTest::newRow("no RealtimeKit: the kernel")
            << false << realtime << g << g << int(Outcome::Kind::raised) << -11 << "the kernel" << QStringList{};
    }

    void asksRealtimeKitFirst()
    {
        QFETCH(bool, service);
        QFETCH(int, want);
        QFETCH(int, realtime);
        QFETCH(int, highPriority);
        QFETCH(int, kind);
        QFETCH(int, value);
        QFETCH(QString, how);
        QFETCH(QStringList, calls);
        m_service.realtime = Answer(realtime);
        m_service.highPriority = Answer(highPriority);
        m_service.calls.clear();
        if (service)
            QVERIFY(m_bus->registerService(kName));
        else
            m_bus->unregisterService(kName);

        IdleThread thread;
        // The stand-in answers on this thread, so the request waits on another.
        auto request = std::async(std::launch::async,
                                  [tid = thread.tid(), want] { return ThreadPriority::raise(tid, Want(want)); });
        QTRY_VERIFY_WITH_TIMEOUT(request.wait_for(std::chrono::seconds(0)) == std::future_status::ready, 10000);
        const Outcome outcome = request.get();
        m_bus->unregisterService(kName);

        QStringList expectedCalls;
        for (const QString &call : std::as_const(calls))
            expectedCalls << QString(call).replace(QStringLiteral("TID"), QString::number(thread.tid()));
        QCOMPARE(m_service.calls, expectedCalls);

        if (Outcome::Kind(kind) == Outcome::Kind::raised && how == QLatin1String("the kernel") &&
            !mayRaiseItself(value)) {
            // An unprivileged process without RealtimeKit keeps its priority.
            QCOMPARE(outcome.kind, Outcome::Kind::unchanged);
            QVERIFY2(outcome.how.contains(QStringLiteral("the kernel")), qPrintable(outcome.how));
            return;
        }
        QCOMPARE(int(outcome.kind), kind);
        QCOMPARE(outcome.value, value);
        QCOMPARE(outcome.how, how);
        // What was granted is what the thread has (where the stand-in could
        // apply it).
        if (outcome.kind == Outcome::Kind::realtime && geteuid() == 0)
            QVERIFY(isRealtime(thread.tid()));
        if (outcome.kind == Outcome::Kind::raised && mayRaiseItself(value)) {
            QVERIFY(!isRealtime(thread.tid()));
            QCOMPARE(getpriority(PRIO_PROCESS, id_t(thread.tid())), value);
        }
    }

    void realtimeTimeIsLimitedAsTheServiceRequires()
    {
        // Asking for real-time left the limit the service asks for.
        rlimit limit{};
        QCOMPARE(getrlimit(RLIMIT_RTTIME, &limit), 0);
        QCOMPARE(limit.rlim_max, rlim_t(m_service.rtTimeUSecMax()));
        QVERIFY(limit.rlim_cur <= limit.rlim_max);
    }

    void describedForTheLog()
    {
        QCOMPARE(ThreadPriority::describe({Outcome::Kind::realtime, 3, QStringLiteral("RealtimeKit")}),
                 QStringLiteral("real-time priority 3, granted by RealtimeKit"));
        QCOMPARE(ThreadPriority::describe({Outcome::Kind::raised, -11, QStringLiteral("the kernel")}),
                 QStringLiteral("nice level -11, granted by the kernel"));
        QCOMPARE(ThreadPriority::describe({Outcome::Kind::unchanged, 0, QStringLiteral("no system bus")}),
                 QStringLiteral("normal priority (no system bus)"));
    }

private:
    FakeRealtimeKit m_service;
    std::unique_ptr<QDBusConnection> m_bus;
};

QTEST_GUILESS_MAIN(ThreadPriorityTest)
#include "tst_threadpriority.moc"
