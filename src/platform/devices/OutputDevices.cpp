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

namespace {

// A local server answers in well under a millisecond; this only bounds a hung one.
constexpr pa_usec_t kTimeout = 5 * PA_USEC_PER_SEC;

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

struct SinkQuery
{
    pa_threaded_mainloop *loop;
    QList<AudioOutputDevice> sinks;
    bool failed = false;
};

struct ServerQuery
{
    pa_threaded_mainloop *loop;
    QString defaultSink;
};

struct SuccessQuery
{
    pa_threaded_mainloop *loop;
    bool succeeded = false;
};

void onSink(pa_context *, const pa_sink_info *info, int eol, void *userdata)
{
    auto *query = static_cast<SinkQuery *>(userdata);
    if (eol != 0) {
        query->failed = eol < 0;
        pa_threaded_mainloop_signal(query->loop, 0);
        return;
    }
    // A sink without a name or description cannot be offered.
    if (info->name && info->description)
        query->sinks.append({QString::fromUtf8(info->name), QString::fromUtf8(info->description), info->index});
}

void onServer(pa_context *, const pa_server_info *info, void *userdata)
{
    auto *query = static_cast<ServerQuery *>(userdata);
    if (info && info->default_sink_name)
        query->defaultSink = QString::fromUtf8(info->default_sink_name);
    pa_threaded_mainloop_signal(query->loop, 0);
}

void onSuccess(pa_context *, int success, void *userdata)
{
    auto *query = static_cast<SuccessQuery *>(userdata);
    query->succeeded = success != 0;
    pa_threaded_mainloop_signal(query->loop, 0);
}

} // namespace

struct OutputDevices::Connection
{
    OutputDevices *owner;
    QByteArray server;
    pa_threaded_mainloop *loop;
    pa_context *context = nullptr;
    bool wasReady = false;
    bool timedOut = false;
    bool closing = false; // going: a connection begun ahead is not made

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

    // Locked. Waits until done() holds, the time-out passes or the server goes away.
    template<typename Done>
    bool waitFor(Done done)
    {
        timedOut = false;
        pa_time_event *timer = pa_context_rttime_new(context, pa_rtclock_now() + kTimeout, &onTimeout, this);
        while (!done() && !timedOut)
            pa_threaded_mainloop_wait(loop);
        if (timer)
            pa_threaded_mainloop_get_api(loop)->time_free(timer);
        return done();
    }

    // Locked. Runs one request to its end; a request the server does not
    // answer in time drops the connection (it is made again next time).
    bool finish(pa_operation *operation)
    {
        if (!operation)
            return false;
        const bool finished =
            waitFor([operation] { return pa_operation_get_state(operation) != PA_OPERATION_RUNNING; });
        if (!finished)
            pa_operation_cancel(operation);
        const bool done = pa_operation_get_state(operation) == PA_OPERATION_DONE;
        pa_operation_unref(operation);
        if (!finished)
            dropContext();
        return done;
    }

    // Locked. True when connected, connecting first when needed (or waiting
    // for a connection begun earlier).
    bool ensureReady()
    {
        if (readyNow())
            return true;
        if (!context)
            return false; // could not even begin
        const bool ready = waitFor([this] {
                               const pa_context_state_t state = pa_context_get_state(context);
                               return state == PA_CONTEXT_READY || !PA_CONTEXT_IS_GOOD(state);
                           }) &&
                           pa_context_get_state(context) == PA_CONTEXT_READY;
        if (!ready) {
            dropContext();
            return false;
        }
        connected();
        return true;
    }

    // Locked. Without waiting: true when connected; else a connection is
    // begun, unless one is under way (a server that does not answer keeps it
    // under way, and nobody waits for it).
    bool readyNow()
    {
        if (context && pa_context_get_state(context) == PA_CONTEXT_READY) {
            connected();
            return true;
        }
        if (!context || !PA_CONTEXT_IS_GOOD(pa_context_get_state(context))) {
            dropContext();
            beginConnect();
        }
        return false;
    }

    // Locked, connected: change notices are asked for, once per connection
    // (also for one made ahead, which nobody waited for).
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
    // client's configuration is read there, not on the caller's. A question
    // asked first connects at once; this then finds the connection there.
    void beginConnectAhead()
    {
        pa_mainloop_api_once(
            pa_threaded_mainloop_get_api(loop),
            [](pa_mainloop_api *, void *userdata) {
                auto *self = static_cast<Connection *>(userdata);
                if (!self->closing && !self->context)
                    self->beginConnect();
            },
            this);
    }

    // Locked.
    void dropContext()
    {
        if (!context)
            return;
        pa_context_set_state_callback(context, nullptr, nullptr);
        pa_context_set_subscribe_callback(context, nullptr, nullptr);
        pa_context_disconnect(context);
        pa_context_unref(context);
        context = nullptr;
        wasReady = false;
    }

    static void onTimeout(pa_mainloop_api *, pa_time_event *, const struct timeval *, void *userdata)
    {
        auto *self = static_cast<Connection *>(userdata);
        self->timedOut = true;
        pa_threaded_mainloop_signal(self->loop, 0);
    }

    static void onState(pa_context *context, void *userdata)
    {
        auto *self = static_cast<Connection *>(userdata);
        // A lost server takes every device with it.
        if (self->wasReady && !PA_CONTEXT_IS_GOOD(pa_context_get_state(context))) {
            self->wasReady = false;
            self->owner->noteChange();
        }
        pa_threaded_mainloop_signal(self->loop, 0);
    }

    static void onEvent(pa_context *, pa_subscription_event_type_t type, uint32_t, void *userdata)
    {
        const auto facility = type & PA_SUBSCRIPTION_EVENT_FACILITY_MASK;
        const auto kind = type & PA_SUBSCRIPTION_EVENT_TYPE_MASK;
        // Sink changes (volume, running or idle) happen all the time and change neither list nor default.
        const bool sinkCameOrWent = facility == PA_SUBSCRIPTION_EVENT_SINK && kind != PA_SUBSCRIPTION_EVENT_CHANGE;
        const bool serverChanged = facility == PA_SUBSCRIPTION_EVENT_SERVER;
        if (sinkCameOrWent || serverChanged)
            static_cast<Connection *>(userdata)->owner->noteChange();
    }
};

namespace {
OutputDevices *systemInstance(OutputDevices::Start start)
{
    // Made on first use and kept for the process, like the audio system it stands for.
    static OutputDevices *instance = [start] {
        auto *devices = new OutputDevices(QString(), nullptr, start);
        if (QCoreApplication *app = QCoreApplication::instance())
            devices->moveToThread(app->thread());
        return devices;
    }();
    return instance;
}
} // namespace

OutputDevices &OutputDevices::system()
{
    return *systemInstance(Start::connected);
}

void OutputDevices::connectSystemAhead()
{
    systemInstance(Start::connecting);
}

OutputDevices::OutputDevices(const QString &server, QObject *parent, Start start)
    : QObject(parent),
      d(std::make_unique<Connection>(this, server.toUtf8()))
{
    m_reconnect.setInterval(1000);
    connect(&m_reconnect, &QTimer::timeout, this, &OutputDevices::tryReconnect);
    LoopLock lock(d->loop);
    if (start == Start::connected)
        d->ensureReady();
    else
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

QList<AudioOutputDevice> OutputDevices::devices()
{
    return listedDevices().value_or(QList<AudioOutputDevice>());
}

std::optional<QList<AudioOutputDevice>> OutputDevices::listedDevices()
{
    SinkQuery query{d->loop, {}};
    {
        LoopLock lock(d->loop);
        if (!d->ensureReady() || !d->finish(pa_context_get_sink_info_list(d->context, &onSink, &query)) || query.failed)
            return std::nullopt;
    }
    std::stable_sort(query.sinks.begin(), query.sinks.end(),
                     [](const AudioOutputDevice &a, const AudioOutputDevice &b) {
                         return Text::localizedStandardCompare(a.name, b.name) < 0;
                     });
    return query.sinks;
}

std::optional<AudioOutputDevice> OutputDevices::defaultDevice()
{
    ServerQuery server{d->loop, {}};
    {
        LoopLock lock(d->loop);
        if (!d->ensureReady() || !d->finish(pa_context_get_server_info(d->context, &onServer, &server)))
            return std::nullopt;
    }
    if (server.defaultSink.isEmpty())
        return std::nullopt;
    for (const AudioOutputDevice &device : devices()) {
        if (device.id == server.defaultSink)
            return device;
    }
    return std::nullopt;
}

int OutputDevices::moveStream(quint32 streamIndex, const QString &uid)
{
    SuccessQuery query{d->loop};
    LoopLock lock(d->loop);
    if (!d->ensureReady())
        return PA_ERR_CONNECTIONREFUSED;
    const QByteArray sink = uid.toUtf8();
    const bool finished =
        d->finish(pa_context_move_sink_input_by_name(d->context, streamIndex, sink.constData(), &onSuccess, &query));
    if (finished && query.succeeded)
        return 0;
    const int error = d->context ? pa_context_errno(d->context) : PA_ERR_TIMEOUT;
    return error != PA_OK ? error : PA_ERR_UNKNOWN;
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
    // A lost server is looked for again, so that its return is noticed too.
    if (!isConnected())
        m_reconnect.start();
    Q_EMIT changed();
}

void OutputDevices::tryReconnect()
{
    // A timer on the interface thread: it looks, never waits for the server.
    {
        LoopLock lock(d->loop);
        if (!d->readyNow())
            return;
    }
    m_reconnect.stop();
    Q_EMIT changed();
}
