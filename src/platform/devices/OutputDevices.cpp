#include "platform/devices/OutputDevices.h"

#include "platform/foundation/Text.h"

#include <pulse/context.h>
#include <pulse/error.h>
#include <pulse/introspect.h>
#include <pulse/rtclock.h>
#include <pulse/subscribe.h>
#include <pulse/thread-mainloop.h>
#include <pulse/timeval.h>

#include <QCoreApplication>
#include <QThread>

#include <algorithm>
#include <mutex>
#include <utility>

namespace {

// A server that refused a question is asked again this much later.
constexpr pa_usec_t kAskAgainAfter = PA_USEC_PER_SEC;

class LoopLock
{
public:
    explicit LoopLock(pa_threaded_mainloop *loop) : m_loop(loop) { pa_threaded_mainloop_lock(m_loop); }
    ~LoopLock() { pa_threaded_mainloop_unlock(m_loop); }
    LoopLock(const LoopLock &) = delete;
    LoopLock &operator=(const LoopLock &) = delete;

private:
    pa_threaded_mainloop *m_loop;
};

} // namespace

struct OutputDevices::Connection
{
    // What the server last said, handed from its thread to the owner's.
    struct Answer
    {
        bool known = false;
        QList<AudioOutputDevice> sinks; // in the server's order
        QString defaultSink;
        quint64 serial = 0; // counts the answers handed over
    };

    OutputDevices *owner;
    QByteArray server;
    pa_threaded_mainloop *loop;

    // Guarded by the loop's lock (the server's thread holds it in callbacks).
    pa_context *context = nullptr;
    bool wasReady = false;
    bool closing = false; // going: a connection begun ahead is not made
    // The question under way: the sinks and the server's default, asked together.
    bool asking = false;
    bool askAgain = false; // a change came while it was under way
    int awaiting = 0;
    bool askFailed = false;
    QList<AudioOutputDevice> askedSinks;
    QString askedDefault;
    pa_time_event *retry = nullptr;

    std::mutex answerMutex;
    Answer answer; // guarded by answerMutex

    Connection(OutputDevices *owner_, QByteArray server_)
        : owner(owner_),
          server(std::move(server_)),
          loop(pa_threaded_mainloop_new())
    {
        pa_threaded_mainloop_set_name(loop, "orvantis-devices");
        pa_threaded_mainloop_start(loop);
    }

    ~Connection()
    {
        {
            LoopLock lock(loop);
            closing = true;
            dropContext();
        }
        pa_threaded_mainloop_stop(loop);
        pa_threaded_mainloop_free(loop);
    }

    // Locked. Without waiting: true when connected; else a connection is
    // begun, unless one is under way (a server that does not answer keeps it
    // under way, and nobody waits for it).
    bool readyNow()
    {
        if (context && pa_context_get_state(context) == PA_CONTEXT_READY)
            return true;
        if (!context || !PA_CONTEXT_IS_GOOD(pa_context_get_state(context))) {
            dropContext();
            if (!beginConnect())
                owner->noteChange();
        }
        return false;
    }

    // Locked, on the server's thread once connected: change notices are
    // asked for, and the first answer.
    void connected()
    {
        if (wasReady)
            return;
        wasReady = true;
        pa_context_set_subscribe_callback(context, &onEvent, this);
        if (pa_operation *subscribe = pa_context_subscribe(
                context, pa_subscription_mask_t(PA_SUBSCRIPTION_MASK_SINK | PA_SUBSCRIPTION_MASK_SERVER), nullptr,
                nullptr))
            pa_operation_unref(subscribe);
        ask();
    }

    // Locked. Asks for the sinks and the default sink, without waiting; a
    // change reported while a question is under way asks again after it, so
    // the answer handed over is the latest.
    void ask()
    {
        if (!context || pa_context_get_state(context) != PA_CONTEXT_READY)
            return;
        if (asking) {
            askAgain = true;
            return;
        }
        pa_operation *sinks = pa_context_get_sink_info_list(context, &onSink, this);
        pa_operation *info = sinks ? pa_context_get_server_info(context, &onServer, this) : nullptr;
        if (!info) {
            // The connection is failing: its end is reported by the state callback.
            if (sinks) {
                pa_operation_cancel(sinks);
                pa_operation_unref(sinks);
            }
            return;
        }
        pa_operation_unref(sinks);
        pa_operation_unref(info);
        asking = true;
        awaiting = 2;
        askFailed = false;
        askedSinks.clear();
        askedDefault.clear();
    }

    // Locked, server's thread: one of the two parts of the question is answered.
    void partAnswered()
    {
        if (--awaiting > 0)
            return;
        asking = false;
        if (askAgain) {
            askAgain = false;
            ask();
            return;
        }
        if (askFailed) {
            // The last answer stands; the question is asked again shortly.
            if (!retry)
                retry = pa_context_rttime_new(context, pa_rtclock_now() + kAskAgainAfter, &onRetry, this);
            return;
        }
        handOver(true, std::exchange(askedSinks, {}), askedDefault);
    }

    // Locked. The question under way is gone with its connection.
    void forgetQuestion()
    {
        asking = false;
        askAgain = false;
        awaiting = 0;
        askedSinks.clear();
        if (retry) {
            pa_threaded_mainloop_get_api(loop)->time_free(retry);
            retry = nullptr;
        }
    }

    void handOver(bool known, QList<AudioOutputDevice> sinks, const QString &defaultSink)
    {
        {
            std::lock_guard lock(answerMutex);
            answer.known = known;
            answer.sinks = std::move(sinks);
            answer.defaultSink = defaultSink;
            ++answer.serial;
        }
        owner->noteChange();
    }

    // Locked. Starts connecting, without waiting.
    bool beginConnect()
    {
        pa_proplist *properties = pa_proplist_new();
        pa_proplist_sets(properties, PA_PROP_APPLICATION_NAME, "Orvantis");
        pa_proplist_sets(properties, PA_PROP_APPLICATION_ID, "orvantis");
        context = pa_context_new_with_proplist(pa_threaded_mainloop_get_api(loop), "Orvantis", properties);
        pa_proplist_free(properties);
        if (!context)
            return false;
        pa_context_set_state_callback(context, &onState, this);
        if (pa_context_connect(context, server.isEmpty() ? nullptr : server.constData(), PA_CONTEXT_NOAUTOSPAWN,
                               nullptr) < 0) {
            dropContext();
            return false;
        }
        return true;
    }

    // Locked. Starts connecting on the server's thread, without waiting: the
    // client's configuration is read there, not on the caller's.
    void beginConnectAhead()
    {
        pa_mainloop_api_once(
            pa_threaded_mainloop_get_api(loop),
            [](pa_mainloop_api *, void *userdata) {
                auto *self = static_cast<Connection *>(userdata);
                // A connection that cannot even begin is looked for again.
                if (!self->closing && !self->context && !self->beginConnect())
                    self->owner->noteChange();
            },
            this);
    }

    // Locked.
    void dropContext()
    {
        forgetQuestion();
        if (!context)
            return;
        pa_context_set_state_callback(context, nullptr, nullptr);
        pa_context_set_subscribe_callback(context, nullptr, nullptr);
        pa_context_disconnect(context);
        pa_context_unref(context);
        context = nullptr;
        wasReady = false;
    }

    static void onState(pa_context *context, void *userdata)
    {
        auto *self = static_cast<Connection *>(userdata);
        const pa_context_state_t state = pa_context_get_state(context);
        if (state == PA_CONTEXT_READY) {
            self->connected();
        } else if (!PA_CONTEXT_IS_GOOD(state)) {
            // Its questions went with it. A lost server takes every device
            // with it; one never reached is looked for again.
            self->forgetQuestion();
            if (self->wasReady) {
                self->wasReady = false;
                self->handOver(false, {}, QString());
            } else {
                self->owner->noteChange();
            }
        }
    }

    static void onSink(pa_context *, const pa_sink_info *info, int eol, void *userdata)
    {
        auto *self = static_cast<Connection *>(userdata);
        if (eol != 0) {
            self->askFailed |= eol < 0;
            self->partAnswered();
            return;
        }
        // A sink without a name or description cannot be offered.
        if (info->name && info->description)
            self->askedSinks.append({QString::fromUtf8(info->name), QString::fromUtf8(info->description), info->index});
    }

    static void onServer(pa_context *, const pa_server_info *info, void *userdata)
    {
        auto *self = static_cast<Connection *>(userdata);
        if (!info)
            self->askFailed = true;
        else if (info->default_sink_name)
            self->askedDefault = QString::fromUtf8(info->default_sink_name);
        self->partAnswered();
    }

    static void onRetry(pa_mainloop_api *api, pa_time_event *event, const struct timeval *, void *userdata)
    {
        auto *self = static_cast<Connection *>(userdata);
        api->time_free(event);
        self->retry = nullptr;
        self->ask();
    }

    static void onEvent(pa_context *, pa_subscription_event_type_t type, uint32_t, void *userdata)
    {
        const auto facility = type & PA_SUBSCRIPTION_EVENT_FACILITY_MASK;
        const auto kind = type & PA_SUBSCRIPTION_EVENT_TYPE_MASK;
        // Sink changes (volume, running or idle) happen all the time and change neither list nor default.
        const bool sinkCameOrWent = facility == PA_SUBSCRIPTION_EVENT_SINK && kind != PA_SUBSCRIPTION_EVENT_CHANGE;
        const bool serverChanged = facility == PA_SUBSCRIPTION_EVENT_SERVER;
        if (sinkCameOrWent || serverChanged)
            static_cast<Connection *>(userdata)->ask();
    }
};

namespace {
OutputDevices *systemInstance()
{
    // Made on first use and kept for the process, like the audio system it stands for.
    static OutputDevices *instance = [] {
        auto *devices = new OutputDevices(QString(), nullptr);
        if (QCoreApplication *app = QCoreApplication::instance())
            devices->moveToThread(app->thread());
        return devices;
    }();
    return instance;
}
} // namespace

OutputDevices &OutputDevices::system()
{
    return *systemInstance();
}

void OutputDevices::connectSystemAhead()
{
    systemInstance();
}

OutputDevices::OutputDevices(const QString &server, QObject *parent)
    : QObject(parent),
      d(std::make_unique<Connection>(this, server.toUtf8()))
{
    m_reconnect.setInterval(1000);
    connect(&m_reconnect, &QTimer::timeout, this, &OutputDevices::tryReconnect);
    LoopLock lock(d->loop);
    d->beginConnectAhead();
}

OutputDevices::~OutputDevices()
{
    d.reset(); // stops the server's thread before the object goes
}

bool OutputDevices::isConnected() const
{
    LoopLock lock(d->loop);
    return d->context && pa_context_get_state(d->context) == PA_CONTEXT_READY;
}

QList<AudioOutputDevice> OutputDevices::devices() const
{
    return m_devices.value_or(QList<AudioOutputDevice>());
}

std::optional<QList<AudioOutputDevice>> OutputDevices::listedDevices() const
{
    return m_devices;
}

std::optional<AudioOutputDevice> OutputDevices::defaultDevice() const
{
    if (!m_devices || m_defaultSink.isEmpty())
        return std::nullopt;
    for (const AudioOutputDevice &device : *m_devices) {
        if (device.id == m_defaultSink)
            return device;
    }
    return std::nullopt;
}

void OutputDevices::noteChange()
{
    // Server thread: hand over to our own thread, once for a burst of events.
    if (!m_changePending.exchange(true))
        QMetaObject::invokeMethod(this, &OutputDevices::deliverChange, Qt::QueuedConnection);
}

void OutputDevices::deliverChange()
{
    m_changePending = false;
    Connection::Answer answer;
    {
        std::lock_guard lock(d->answerMutex);
        if (d->answer.serial != m_answerSeen)
            answer = d->answer;
    }
    // A lost server is looked for again, so that its return is noticed too.
    if (!isConnected())
        m_reconnect.start();
    if (answer.serial == 0)
        return; // nothing new handed over
    m_answerSeen = answer.serial;
    std::optional<QList<AudioOutputDevice>> devices;
    if (answer.known) {
        std::stable_sort(answer.sinks.begin(), answer.sinks.end(),
                         [](const AudioOutputDevice &a, const AudioOutputDevice &b) {
                             return Text::localizedStandardCompare(a.name, b.name) < 0;
                         });
        devices = std::move(answer.sinks);
    }
    if (devices == m_devices && answer.defaultSink == m_defaultSink)
        return;
    m_devices = std::move(devices);
    m_defaultSink = answer.defaultSink;
    Q_EMIT changed();
}

void OutputDevices::tryReconnect()
{
    // A timer on the interface thread: it looks, never waits for the server.
    // The answer that follows a connection is announced as any other.
    LoopLock lock(d->loop);
    if (d->readyNow())
        m_reconnect.stop();
}
