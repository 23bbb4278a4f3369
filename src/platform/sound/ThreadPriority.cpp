#include "platform/sound/ThreadPriority.h"

#include "platform/foundation/Logging.h"
#include "platform/foundation/Threads.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QStringList>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>
#include <sys/resource.h>

namespace ThreadPriority {

namespace {

const QString kService = QStringLiteral("org.freedesktop.RealtimeKit1");
const QString kPath = QStringLiteral("/org/freedesktop/RealtimeKit1");
const QString kInterface = QStringLiteral("org.freedesktop.RealtimeKit1");
constexpr int kBusTimeoutMs = 2000;

// Above every thread of normal priority; the sound server's own threads
// usually run at 5 and above.
constexpr int kRealtimePriority = 4;
// As the sound server asks for its threads when it runs without real-time.
constexpr int kNiceLevel = -11;
// RealtimeKit's own defaults, for a service that does not say.
constexpr int kDefaultMaxRealtimePriority = 20;
constexpr int kDefaultMinNiceLevel = -15;
constexpr qlonglong kDefaultRealtimeTimeLimitUs = 200000;

struct RealtimeKit
{
    QDBusConnection bus;

    // A property of the service; none when it cannot be read (no service).
    std::optional<QVariant> property(const QString &name, QString *error) const
    {
        QDBusMessage get = QDBusMessage::createMethodCall(
            kService, kPath, QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
        get << kInterface << name;
        const QDBusMessage reply = bus.call(get, QDBus::Block, kBusTimeoutMs);
        if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) {
            *error = reply.errorMessage().isEmpty() ? reply.errorName() : reply.errorMessage();
            return std::nullopt;
        }
        return reply.arguments().constFirst().value<QDBusVariant>().variant();
    }

    bool call(const QString &method, const QVariantList &arguments, QString *error) const
    {
        QDBusMessage message = QDBusMessage::createMethodCall(kService, kPath, kInterface, method);
        message.setArguments(arguments);
        const QDBusMessage reply = bus.call(message, QDBus::Block, kBusTimeoutMs);
        if (reply.type() == QDBusMessage::ReplyMessage)
            return true;
        *error = reply.errorMessage().isEmpty() ? reply.errorName() : reply.errorMessage();
        return false;
    }
};

// RealtimeKit grants real-time scheduling only to a process that limits the
// CPU time a real-time thread may take without blocking (so a runaway thread
// cannot freeze the machine): no limit, or one above its maximum, is refused.
bool limitRealtimeTime(qlonglong maximumUs, QString *error)
{
    rlimit limit{};
    if (getrlimit(RLIMIT_RTTIME, &limit) != 0) {
        *error = QString::fromLocal8Bit(std::strerror(errno));
        return false;
    }
    const auto maximum = rlim_t(std::max<qlonglong>(maximumUs, 1));
    if (limit.rlim_max != RLIM_INFINITY && limit.rlim_max <= maximum && limit.rlim_cur <= maximum)
        return true;
    limit.rlim_cur = limit.rlim_max = std::min(limit.rlim_max, maximum);
    if (setrlimit(RLIMIT_RTTIME, &limit) != 0) {
        *error = QString::fromLocal8Bit(std::strerror(errno));
        return false;
    }
    return true;
}

} // namespace

Outcome raise(pid_t tid, Want want)
{
    QStringList refusals;
    int niceLevel = kNiceLevel;
    // The bus needs the application object (its connections live on a thread
    // Qt starts for them).
    if (QCoreApplication::instance()) {
        const RealtimeKit rtkit{QDBusConnection::systemBus()};
        QString error;
        if (!rtkit.bus.isConnected()) {
            refusals << QStringLiteral("no system bus");
        } else if (const auto maxPriority = rtkit.property(QStringLiteral("MaxRealtimePriority"), &error);
                   !maxPriority) {
            refusals << QStringLiteral("RealtimeKit: ") + error;
        } else {
            const int priority = std::min(kRealtimePriority, maxPriority->toInt() > 0 ? maxPriority->toInt()
                                                                                      : kDefaultMaxRealtimePriority);
            const auto minNice = rtkit.property(QStringLiteral("MinNiceLevel"), &error);
            niceLevel = std::max(kNiceLevel, minNice ? minNice->toInt() : kDefaultMinNiceLevel);
            const auto timeLimit = rtkit.property(QStringLiteral("RTTimeUSecMax"), &error);
            const qlonglong limitUs =
                timeLimit && timeLimit->toLongLong() > 0 ? timeLimit->toLongLong() : kDefaultRealtimeTimeLimitUs;
            if (want != Want::realtime) {
                // Only the higher priority is asked for.
            } else if (!limitRealtimeTime(limitUs, &error)) {
                refusals << QStringLiteral("cannot limit real-time CPU time: ") + error;
            } else if (rtkit.call(QStringLiteral("MakeThreadRealtime"), {quint64(tid), quint32(priority)}, &error)) {
                return {Outcome::Kind::realtime, priority, QStringLiteral("RealtimeKit")};
            } else {
                refusals << QStringLiteral("real-time refused by RealtimeKit: ") + error;
            }
            if (rtkit.call(QStringLiteral("MakeThreadHighPriority"), {quint64(tid), qint32(niceLevel)}, &error))
                return {Outcome::Kind::raised, niceLevel, QStringLiteral("RealtimeKit")};
            refusals << QStringLiteral("higher priority refused by RealtimeKit: ") + error;
        }
    }
    // Where the process may raise its own threads (a privileged user, or a
    // nice limit that allows it).
    if (setpriority(PRIO_PROCESS, id_t(tid), niceLevel) == 0)
        return {Outcome::Kind::raised, niceLevel, QStringLiteral("the kernel")};
    refusals << QStringLiteral("the kernel: ") + QString::fromLocal8Bit(std::strerror(errno));
    return {Outcome::Kind::unchanged, 0, refusals.join(QStringLiteral("; "))};
}

QString describe(const Outcome &outcome)
{
    switch (outcome.kind) {
    case Outcome::Kind::realtime:
        return QStringLiteral("real-time priority %1, granted by %2").arg(outcome.value).arg(outcome.how);
    case Outcome::Kind::raised:
        return QStringLiteral("nice level %1, granted by %2").arg(outcome.value).arg(outcome.how);
    case Outcome::Kind::unchanged:
        break;
    }
    return QStringLiteral("normal priority (%1)").arg(outcome.how);
}

Request::~Request()
{
    if (m_thread.joinable())
        m_thread.join();
}

void Request::start(pid_t tid, Want want, const QString &name)
{
    std::call_once(m_started, [&] {
        Threads::start(
            m_thread,
            [this, tid, want, name] {
                const Outcome answer = raise(tid, want);
                qCInfo(lcAudio).noquote() << "The" << name << "runs at" << describe(answer);
                std::lock_guard lock(m_mutex);
                m_outcome = answer;
            },
            [] {});
    });
}

std::optional<Outcome> Request::outcome() const
{
    std::lock_guard lock(m_mutex);
    return m_outcome;
}

} // namespace ThreadPriority
