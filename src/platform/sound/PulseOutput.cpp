#include "platform/sound/PulseOutput.h"

#include <pulse/pulseaudio.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <sys/time.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr int kFrameBytes = 2 * sizeof(float);
constexpr int kConnectTimeoutMs = 5000;
constexpr int kRequestTimeoutMs = 3000;
// Pause is asked for on the interface thread: a server that does not answer
// a local round trip this soon is stalled, and the window does not wait for
// it. What is heard then stands as last reported until the server's next
// report moves it on to where the sound stopped.
constexpr int kPauseTimeoutMs = 100;
constexpr int kRetryIntervalMs = 1000;
constexpr int kFallbackRate = 48000;
// The sink plays this far ahead of the listener: what start, seek and a sink
// that cannot rewind (a change of gain) wait for.
constexpr int kSinkLatencyMs = 50;
// Playback starts, and goes on after running dry, once this much is there
// (or the end of the stream): on a busy machine the decoder then has that
// long to stay ahead. On a quiet one it is decoded before play() returns.
constexpr int kPrebufferMs = 250;
// Changes of gain close together are written at most this often.
constexpr int kRewriteIntervalMs = 50;
// A source that came up short says when it has frames again; should that
// word go missing, the output asks again after this long.
constexpr int kShortRetryMs = 100;

timeval timeFromNow(int milliseconds)
{
    timeval tv;
    pa_gettimeofday(&tv);
    pa_timeval_add(&tv, pa_usec_t(milliseconds) * PA_USEC_PER_MSEC);
    return tv;
}

QString noServerText(int error)
{
    // A server that never answered leaves no error of its own.
    if (error == PA_OK)
        error = PA_ERR_TIMEOUT;
    return QStringLiteral("The audio server is not available (%1).").arg(QString::fromUtf8(pa_strerror(error)));
}

} // namespace

struct PulseOutput::Connection
{
    QString server;
    int bufferMs = 2000;

    pa_threaded_mainloop *loop = nullptr;
    pa_mainloop_api *api = nullptr;
    pa_context *context = nullptr;
    pa_stream *stream = nullptr;
    pa_time_event *retry = nullptr;
    pa_time_event *rewriteTimer = nullptr;
    pa_time_event *shortTimer = nullptr;
    bool shortScheduled = false;

    // Guarded by the main loop's lock (the server thread holds it in callbacks).
    RenderSource *source = nullptr;
    EventHandler events;
    QString preferredSink;
    int rate = 0;
    bool wantStream = false; // started once: keep a stream open, reconnect
    bool paused = true;
    bool lost = false; // a stream was lost and not yet replaced
    bool connecting = false;
    bool closing = false;     // going: a connection begun ahead is not made
    bool cancelled = false;   // going: whoever waits for the server stops waiting
    qint64 written = 0;       // stream position of the next frame written
    qint64 base = 0;          // stream position of the open stream's index 0
    bool untriggered = false; // written since the server was last told to start
    // The server had the stream up to here before it needed it: what is heard
    // can have moved on at most this far. After a stall that outlasted what
    // the server held, it stopped here and waits for the rest.
    qint64 held = 0;
    // The latest writes (server clock, stream position before each), to find
    // what the server had when it reported its timing.
    struct Write
    {
        pa_usec_t at = 0;
        qint64 before = 0;
    };
    std::array<Write, 16> writes{};
    size_t writeCount = 0;
    // The server's last timing report: what was heard then, how far that
    // can move on since, and whether it moves (not paused).
    qint64 reportPosition = 0;
    qint64 reportLimit = 0;
    pa_usec_t reportAt = 0;
    bool reportMoving = false;
    bool rewriteScheduled = false;
    qint64 lastRewriteNs = 0;
    // A flush waits for the server's write index: until it has come nothing
    // is written (what comes next is labelled from it) and nothing plays.
    int flushesPending = 0;

    // What is heard, as last measured on the server's thread, for readers on
    // other threads without taking the loop's lock: a position, the moment it
    // was measured, and whether it was moving then. Guarded by a sequence count.
    std::atomic<uint32_t> snapshotSequence{0};
    std::atomic<qint64> snapshotPosition{0};
    std::atomic<qint64> snapshotTimeNs{0};
    std::atomic<qint64> snapshotLimit{0};
    std::atomic<qint64> snapshotWritten{0};
    std::atomic_bool snapshotMoving{false};
    mutable std::atomic<qint64> lastPlayed{0};
    std::atomic<qint64> underruns{0};

    // The main loop's thread feeds the stream.
    std::atomic<pid_t> feeder{0};
    ThreadPriority::Request priority;

    std::atomic_bool contextReady{false};
    std::atomic_bool streamReady{false};
    std::atomic<int> knownRate{0};

    ~Connection()
    {
        if (!loop)
            return;
        pa_threaded_mainloop_lock(loop);
        closing = true;
        wantStream = false;
        events = nullptr;
        endMoves(std::nullopt);
        if (retry)
            api->time_free(retry);
        retry = nullptr;
        if (rewriteTimer)
            api->time_free(rewriteTimer);
        rewriteTimer = nullptr;
        if (shortTimer)
            api->time_free(shortTimer);
        shortTimer = nullptr;
        dropStream();
        dropContext();
        pa_threaded_mainloop_unlock(loop);
        pa_threaded_mainloop_stop(loop);
        pa_threaded_mainloop_free(loop);
    }

    bool ensureLoop()
    {
        if (loop)
            return true;
        loop = pa_threaded_mainloop_new();
        if (!loop)
            return false;
        api = pa_threaded_mainloop_get_api(loop);
        pa_threaded_mainloop_set_name(loop, "orvantis-audio");
        if (pa_threaded_mainloop_start(loop) < 0) {
            pa_threaded_mainloop_free(loop);
            loop = nullptr;
            return false;
        }
        return true;
    }

    void wakeWaiters() { pa_threaded_mainloop_signal(loop, 0); }

    void announce(Event event)
    {
        if (events)
            events(event);
    }

    // Waits (lock held) until done() or the time-out.
    template<typename Done>
    bool waitFor(Done done, int milliseconds)
    {
        struct Timer
        {
            Connection *self;
            bool fired = false;
        } timer{this};
        const timeval tv = timeFromNow(milliseconds);
        pa_time_event *event = api->time_new(
            api, &tv,
            [](pa_mainloop_api *, pa_time_event *, const timeval *, void *userdata) {
                auto *t = static_cast<Timer *>(userdata);
                t->fired = true;
                t->self->wakeWaiters();
            },
            &timer);
        while (!done() && !timer.fired && !cancelled)
            pa_threaded_mainloop_wait(loop);
        api->time_free(event);
        return done();
    }

    bool waitOperation(pa_operation *operation, int milliseconds = kRequestTimeoutMs)
    {
        if (!operation)
            return false;
        waitFor([operation] { return pa_operation_get_state(operation) != PA_OPERATION_RUNNING; }, milliseconds);
        const bool done = pa_operation_get_state(operation) == PA_OPERATION_DONE;
        if (!done)
            pa_operation_cancel(operation);
        pa_operation_unref(operation);
        return done;
    }

    static void signalSuccess(pa_context *, int, void *userdata) { static_cast<Connection *>(userdata)->wakeWaiters(); }
    static void signalStreamSuccess(pa_stream *, int, void *userdata)
    {
        static_cast<Connection *>(userdata)->wakeWaiters();
    }

    // --- Moving the stream ---

    // A move asked for and not yet answered: answered by the server, or
    // failed by its deadline or the loss of the connection, whichever first.
    struct Move
    {
        Connection *self = nullptr;
        pa_operation *operation = nullptr;
        pa_time_event *deadline = nullptr;
        MoveDone done;
    };
    std::vector<std::unique_ptr<Move>> moves;

    // Lock held. Sends the move; 0 when under way, else why it cannot be (done not called).
    int beginMove(const QString &sinkName, MoveDone &done)
    {
        if (!contextReady)
            return PA_ERR_CONNECTIONREFUSED;
        if (!stream || !streamReady)
            return PA_ERR_BADSTATE;
        if (sinkName.isEmpty())
            return PA_ERR_NOENTITY;
        auto move = std::make_unique<Move>();
        move->self = this;
        const QByteArray sink = sinkName.toUtf8();
        move->operation = pa_context_move_sink_input_by_name(context, pa_stream_get_index(stream), sink.constData(),
                                                             &Connection::moveAnswered, move.get());
        if (!move->operation) {
            const int error = pa_context_errno(context);
            return error != PA_OK ? error : PA_ERR_UNKNOWN;
        }
        const timeval tv = timeFromNow(kRequestTimeoutMs);
        move->deadline = api->time_new(
            api, &tv,
            [](pa_mainloop_api *, pa_time_event *, const timeval *, void *userdata) {
                auto *m = static_cast<Move *>(userdata);
                m->self->endMove(m, PA_ERR_TIMEOUT);
            },
            move.get());
        move->done = std::move(done);
        moves.push_back(std::move(move));
        return 0;
    }

    static void moveAnswered(pa_context *c, int success, void *userdata)
    {
        auto *move = static_cast<Move *>(userdata);
        // Answered: nothing left to cancel.
        pa_operation_unref(move->operation);
        move->operation = nullptr;
        int status = 0;
        if (!success) {
            status = pa_context_errno(c);
            if (status == PA_OK)
                status = PA_ERR_UNKNOWN;
        }
        move->self->endMove(move, status);
    }

    // Lock held (server thread): the move is over; its answer goes out once.
    void endMove(Move *move, int status)
    {
        const auto found =
            std::find_if(moves.begin(), moves.end(), [move](const auto &item) { return item.get() == move; });
        if (found == moves.end())
            return;
        std::unique_ptr<Move> ended = std::move(*found);
        moves.erase(found);
        forgetMove(*ended);
        if (ended->done)
            ended->done(status);
    }

    // Lock held. No answer comes for it after this.
    void forgetMove(Move &move)
    {
        if (move.deadline)
            api->time_free(move.deadline);
        move.deadline = nullptr;
        if (move.operation) {
            pa_operation_cancel(move.operation);
            pa_operation_unref(move.operation);
        }
        move.operation = nullptr;
    }

    // Lock held. Moves under way end with status, or (going) without an answer.
    void endMoves(std::optional<int> status)
    {
        std::vector<std::unique_ptr<Move>> ended;
        ended.swap(moves);
        for (const auto &move : ended) {
            forgetMove(*move);
            if (status && move->done)
                move->done(*status);
        }
    }

    // The server's timing after a flush (server thread): the next frame
    // written plays at its write index, and the stream goes on.
    static void flushSettled(pa_stream *s, int success, void *userdata)
    {
        auto *self = static_cast<Connection *>(userdata);
        if (s != self->stream || self->flushesPending == 0 || --self->flushesPending > 0)
            return;
        const pa_timing_info *timing = success ? pa_stream_get_timing_info(s) : nullptr;
        if (timing && !timing->write_index_corrupt)
            self->written = self->base + timing->write_index / kFrameBytes;
        // Nothing is held now: what is heard cannot move past what comes next.
        self->held = self->written;
        self->writeCount = 0;
        self->measure();
        if (!self->paused)
            pa_operation_unref(pa_stream_cork(s, 0, nullptr, nullptr));
        self->fillRequest();
        self->wakeWaiters();
    }

    // --- Context ---

    void beginConnect()
    {
        dropContext();
        pa_proplist *properties = pa_proplist_new();
        pa_proplist_sets(properties, PA_PROP_APPLICATION_NAME, "Orvantis");
        pa_proplist_sets(properties, PA_PROP_APPLICATION_ID, "orvantis");
        pa_proplist_sets(properties, PA_PROP_MEDIA_ROLE, "music");
        context = pa_context_new_with_proplist(api, "Orvantis", properties);
        pa_proplist_free(properties);
        if (!context)
            return;
        pa_context_set_state_callback(context, &Connection::contextStateChanged, this);
        pa_context_set_subscribe_callback(context, &Connection::serverEvent, this);
        const QByteArray address = server.toUtf8();
        connecting = true;
        if (pa_context_connect(context, server.isEmpty() ? nullptr : address.constData(), PA_CONTEXT_NOAUTOSPAWN,
                               nullptr) < 0) {
            connecting = false;
            scheduleRetry();
        }
    }

    void dropContext()
    {
        contextReady = false;
        if (!context)
            return;
        endMoves(PA_ERR_CONNECTIONTERMINATED);
        pa_context_set_state_callback(context, nullptr, nullptr);
        pa_context_set_subscribe_callback(context, nullptr, nullptr);
        pa_context_disconnect(context);
        pa_context_unref(context);
        context = nullptr;
        connecting = false;
    }

    static void contextStateChanged(pa_context *c, void *userdata)
    {
        auto *self = static_cast<Connection *>(userdata);
        if (self->feeder == 0)
            self->feeder = gettid();
        switch (pa_context_get_state(c)) {
        case PA_CONTEXT_READY:
            self->connecting = false;
            self->contextReady = true;
            pa_operation_unref(pa_context_subscribe(
                c, pa_subscription_mask_t(PA_SUBSCRIPTION_MASK_SINK | PA_SUBSCRIPTION_MASK_SERVER), nullptr, nullptr));
            if (self->wantStream && !self->stream)
                self->openStream();
            break;
        case PA_CONTEXT_FAILED:
        case PA_CONTEXT_TERMINATED:
            self->connecting = false;
            self->contextReady = false;
            self->endMoves(PA_ERR_CONNECTIONTERMINATED);
            if (self->stream) {
                self->dropStream();
                self->lost = true;
                self->announce(Event::serverLost);
            }
            if (self->wantStream)
                self->scheduleRetry();
            break;
        default:
            break;
        }
        self->wakeWaiters();
    }

    static void serverEvent(pa_context *, pa_subscription_event_type_t type, uint32_t, void *userdata)
    {
        auto *self = static_cast<Connection *>(userdata);
        const auto facility = type & PA_SUBSCRIPTION_EVENT_FACILITY_MASK;
        const auto kind = type & PA_SUBSCRIPTION_EVENT_TYPE_MASK;
        const bool sinkCameOrWent = facility == PA_SUBSCRIPTION_EVENT_SINK &&
                                    (kind == PA_SUBSCRIPTION_EVENT_NEW || kind == PA_SUBSCRIPTION_EVENT_REMOVE);
        if (sinkCameOrWent || facility == PA_SUBSCRIPTION_EVENT_SERVER)
            self->announce(Event::devicesChanged);
    }

    // Starts a one-shot timer of the main loop, or starts it again.
    void arm(pa_time_event *&timer, int milliseconds, pa_time_event_cb_t fire)
    {
        const timeval tv = timeFromNow(milliseconds);
        if (timer)
            api->time_restart(timer, &tv);
        else
            timer = api->time_new(api, &tv, fire, this);
    }

    void scheduleRetry()
    {
        arm(retry, kRetryIntervalMs, [](pa_mainloop_api *, pa_time_event *, const timeval *, void *userdata) {
            auto *self = static_cast<Connection *>(userdata);
            if (!self->wantStream || self->streamReady)
                return;
            if (self->contextReady) {
                if (!self->stream)
                    self->openStream();
            } else if (!self->connecting) {
                self->beginConnect();
            }
        });
    }

    // --- Stream ---

    int sinkRate()
    {
        struct Query
        {
            Connection *self;
            int rate = 0;
        } query{this};
        const QByteArray name = preferredSink.isEmpty() ? QByteArray("@DEFAULT_SINK@") : preferredSink.toUtf8();
        waitOperation(pa_context_get_sink_info_by_name(
            context, name.constData(),
            [](pa_context *, const pa_sink_info *info, int, void *userdata) {
                auto *q = static_cast<Query *>(userdata);
                if (info)
                    q->rate = int(info->sample_spec.rate);
                q->self->wakeWaiters();
            },
            &query));
        return query.rate > 0 ? query.rate : kFallbackRate;
    }

    void openStream()
    {
        if (!context || stream || rate <= 0)
            return;
        const pa_sample_spec sampleFormat{PA_SAMPLE_FLOAT32NE, uint32_t(rate), 2};
        pa_channel_map map;
        pa_channel_map_init_stereo(&map);
        pa_proplist *properties = pa_proplist_new();
        pa_proplist_sets(properties, PA_PROP_MEDIA_ROLE, "music");
        stream = pa_stream_new_with_proplist(context, "Playback", &sampleFormat, &map, properties);
        pa_proplist_free(properties);
        if (!stream) {
            scheduleRetry();
            return;
        }
        pa_stream_set_state_callback(stream, &Connection::streamStateChanged, this);
        pa_stream_set_write_callback(stream, &Connection::writeRequested, this);
        pa_stream_set_moved_callback(stream, &Connection::streamMoved, this);
        pa_stream_set_underflow_callback(stream, &Connection::underflow, this);
        pa_stream_set_latency_update_callback(stream, &Connection::timingUpdated, this);
        // With latency adjustment the server splits the buffer: the sink gets
        // (buffer - 2 x minreq) / 2, the stream the rest. A large minreq keeps
        // the sink's share small, and the server asks for data in large
        // blocks, about once a second.
        const auto bytes = [&sampleFormat](int milliseconds) {
            return uint32_t(pa_usec_to_bytes(pa_usec_t(milliseconds) * PA_USEC_PER_MSEC, &sampleFormat));
        };
        pa_buffer_attr attributes;
        attributes.maxlength = uint32_t(-1);
        attributes.tlength = bytes(bufferMs);
        attributes.prebuf = bytes(kPrebufferMs);
        attributes.minreq = bytes(std::max(10, bufferMs / 2 - kSinkLatencyMs));
        attributes.fragsize = uint32_t(-1);
        const auto flags =
            pa_stream_flags_t(PA_STREAM_START_CORKED | PA_STREAM_AUTO_TIMING_UPDATE | PA_STREAM_ADJUST_LATENCY);
        const QByteArray device = preferredSink.toUtf8();
        if (pa_stream_connect_playback(stream, preferredSink.isEmpty() ? nullptr : device.constData(), &attributes,
                                       flags, nullptr, nullptr) < 0) {
            dropStream();
            scheduleRetry();
        }
    }

    void dropStream()
    {
        streamReady = false;
        flushesPending = 0;
        if (!stream)
            return;
        pa_stream_set_state_callback(stream, nullptr, nullptr);
        pa_stream_set_write_callback(stream, nullptr, nullptr);
        pa_stream_set_moved_callback(stream, nullptr, nullptr);
        pa_stream_set_underflow_callback(stream, nullptr, nullptr);
        pa_stream_set_latency_update_callback(stream, nullptr, nullptr);
        pa_stream_disconnect(stream);
        pa_stream_unref(stream);
        stream = nullptr;
    }

    static void streamStateChanged(pa_stream *s, void *userdata)
    {
        auto *self = static_cast<Connection *>(userdata);
        switch (pa_stream_get_state(s)) {
        case PA_STREAM_READY:
            // A new stream counts from 0: it carries on at the position reached.
            self->base = self->written;
            self->held = self->written;
            self->writeCount = 0;
            self->reportPosition = self->written;
            self->reportLimit = self->written;
            self->reportMoving = false;
            self->streamReady = true;
            pa_operation_unref(pa_stream_cork(s, self->paused ? 1 : 0, nullptr, nullptr));
            self->lastPlayed = std::max<qint64>(self->lastPlayed, self->base);
            self->fillRequest();
            self->measure();
            if (self->lost) {
                self->lost = false;
                self->announce(Event::serverBack);
            }
            break;
        case PA_STREAM_FAILED:
        case PA_STREAM_TERMINATED:
            if (self->streamReady) {
                self->lost = true;
                self->announce(Event::serverLost);
            }
            self->dropStream();
            if (self->wantStream)
                self->scheduleRetry();
            break;
        default:
            break;
        }
        self->wakeWaiters();
    }

    static void underflow(pa_stream *, void *userdata)
    {
        auto *self = static_cast<Connection *>(userdata);
        // At the end of the stream the server runs out as it should; before
        // it, the listener hears a pause until the rest comes.
        if (!self->paused && self->source && self->source->hasPendingFrames()) {
            ++self->underruns;
            self->announce(Event::underrun);
        }
    }

    static void timingUpdated(pa_stream *, void *userdata) { static_cast<Connection *>(userdata)->measure(); }

    static void streamMoved(pa_stream *, void *userdata)
    {
        static_cast<Connection *>(userdata)->announce(Event::streamMoved);
    }

    // The real-time path: the server asks for nbytes. The source may have
    // fewer ready; the rest of the request waits for its dataReady().
    static void writeRequested(pa_stream *s, size_t nbytes, void *userdata)
    {
        auto *self = static_cast<Connection *>(userdata);
        // Paused, nothing is written: what the source has when play starts
        // goes out first, not a buffer of silence rendered before it.
        if (self->paused || self->flushesPending > 0)
            return;
        // What comes now reaches the server in time unless it has run out.
        const pa_usec_t now = serverNow();
        const bool inTime = self->heardAt(now) < self->held;
        const qint64 before = self->written;
        while (nbytes >= size_t(kFrameBytes)) {
            void *data = nullptr;
            size_t size = nbytes;
            if (pa_stream_begin_write(s, &data, &size) < 0 || !data)
                return;
            size = std::min(size, nbytes);
            size -= size % kFrameBytes;
            const int frames = int(size / kFrameBytes);
            const int given = self->source && frames > 0
                                  ? self->source->render(static_cast<float *>(data), frames, self->written)
                                  : 0;
            if (given <= 0) {
                pa_stream_cancel_write(s);
                break;
            }
            pa_stream_write(s, data, size_t(given) * kFrameBytes, nullptr, 0, PA_SEEK_RELATIVE);
            self->written += given;
            self->untriggered = true;
            if (given < frames)
                break;
            nbytes -= size;
        }
        if (self->written > before) {
            self->writes[self->writeCount++ % self->writes.size()] = {now, before};
            if (inTime)
                self->held = self->written;
        }
        if (nbytes >= size_t(kFrameBytes) && self->source && self->source->hasPendingFrames())
            self->retryShortly();
        // The last frames of the stream may be fewer than the server waits
        // for before it plays: have it play them.
        if (self->untriggered && !(self->source && self->source->hasPendingFrames())) {
            self->untriggered = false;
            pa_operation_unref(pa_stream_trigger(s, nullptr, nullptr));
        }
        self->measure();
    }

    // Writes again, with the source's present gain, what the server holds
    // and has not played (lock held). The server puts the frames in place of
    // the old ones; where its sink has taken some already and can rewind it
    // takes them again, else it drops them.
    void rewrite()
    {
        lastRewriteNs = nowNs();
        if (!stream || !streamReady || !source || flushesPending > 0)
            return;
        const qint64 heard = std::max(played().value_or(written), base);
        qint64 position = source->rerenderFrom(heard, written);
        if (position < 0)
            return;
        while (position < written) {
            void *data = nullptr;
            size_t size = size_t(written - position) * kFrameBytes;
            if (pa_stream_begin_write(stream, &data, &size) < 0 || !data)
                return;
            size = std::min(size, size_t(written - position) * kFrameBytes);
            const int frames = int(size / kFrameBytes);
            const int given = frames > 0 ? source->rerender(static_cast<float *>(data), frames, position) : 0;
            if (given <= 0) {
                pa_stream_cancel_write(stream);
                return;
            }
            pa_stream_write(stream, data, size_t(given) * kFrameBytes, nullptr, (position - base) * kFrameBytes,
                            PA_SEEK_ABSOLUTE);
            position += given;
        }
    }

    // A source that came up short while frames were still to come.
    void retryShortly()
    {
        if (shortScheduled)
            return;
        shortScheduled = true;
        arm(shortTimer, kShortRetryMs, [](pa_mainloop_api *, pa_time_event *, const timeval *, void *userdata) {
            auto *self = static_cast<Connection *>(userdata);
            self->shortScheduled = false;
            self->fillRequest();
        });
    }

    // A change of gain is written at once, unless one was written moments
    // ago: then once more when the interval is over, for all changes since.
    void scheduleRewrite()
    {
        if (rewriteScheduled)
            return;
        const qint64 since = (nowNs() - lastRewriteNs) / 1000000;
        if (since >= kRewriteIntervalMs) {
            rewrite();
            return;
        }
        rewriteScheduled = true;
        arm(rewriteTimer, int(kRewriteIntervalMs - since),
            [](pa_mainloop_api *, pa_time_event *, const timeval *, void *userdata) {
                auto *self = static_cast<Connection *>(userdata);
                self->rewriteScheduled = false;
                self->rewrite();
            });
    }

    // Answers the server's outstanding request (lock held), as it would not
    // ask again while the stream waits for data.
    void fillRequest()
    {
        if (!stream || !streamReady || paused)
            return;
        const size_t writable = pa_stream_writable_size(stream);
        if (writable > 0 && writable != size_t(-1))
            writeRequested(stream, writable, this);
    }

    static qint64 nowNs()
    {
        return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count();
    }

    static pa_usec_t serverNow()
    {
        timeval tv;
        return pa_timeval_load(pa_gettimeofday(&tv));
    }

    // The stream position written by the server's time at (lock held).
    qint64 writtenBy(pa_usec_t at) const
    {
        qint64 result = written;
        const size_t count = std::min(writeCount, writes.size());
        for (size_t i = 0; i < count; ++i) {
            if (writes[i].at > at)
                result = std::min(result, writes[i].before);
        }
        return result;
    }

    // What is heard at the server's time now, from its last report (lock held).
    qint64 heardAt(pa_usec_t now) const
    {
        if (!reportMoving || now <= reportAt)
            return reportPosition;
        return std::min(reportLimit, reportPosition + qint64(now - reportAt) * rate / 1000000);
    }

    // Records what is heard now (server thread, or lock held). Without
    // allocating or waiting: from the server's latest timing report, not
    // the library's interpolation, which runs on across a stall of this
    // process as if the server had had the sound to play.
    void measure()
    {
        if (!stream || !streamReady)
            return;
        const pa_timing_info *timing = pa_stream_get_timing_info(stream);
        if (!timing || timing->read_index_corrupt)
            return;
        reportAt = pa_timeval_load(&timing->timestamp);
        const qint64 read = base + std::max<int64_t>(0, timing->read_index) / kFrameBytes;
        // By the time of the report the server had all written before it.
        held = std::max({held, writtenBy(reportAt), read});
        // What the sink holds is not heard yet; once the stream has run dry
        // the sink plays it out, and corked the server takes it back.
        qint64 pending = 0;
        if (!paused) {
            pending = qint64(timing->sink_usec);
            if (!timing->playing)
                pending = std::max<qint64>(0, pending - timing->since_underrun);
        }
        const qint64 position = std::max(base, read - pending * rate / 1000000);
        reportPosition = position;
        reportLimit = timing->playing ? held : read;
        reportMoving = !paused;
        const pa_usec_t now = serverNow();
        const qint64 ageNs = now > reportAt ? qint64(now - reportAt) * 1000 : 0;
        // A seqlock: odd while written. The fence keeps the stores below
        // from becoming visible before the odd count.
        snapshotSequence.fetch_add(1, std::memory_order_relaxed);
        std::atomic_thread_fence(std::memory_order_release);
        snapshotPosition.store(position, std::memory_order_relaxed);
        snapshotTimeNs.store(nowNs() - ageNs, std::memory_order_relaxed);
        snapshotLimit.store(reportLimit, std::memory_order_relaxed);
        snapshotWritten.store(written, std::memory_order_relaxed);
        snapshotMoving.store(reportMoving, std::memory_order_relaxed);
        snapshotSequence.fetch_add(1, std::memory_order_release);
    }

    // What is heard now, from the last measurement moved on by the time since.
    std::optional<qint64> played() const
    {
        const int frameRate = knownRate.load(std::memory_order_relaxed);
        if (!streamReady || frameRate <= 0)
            return std::nullopt;
        qint64 position = 0, time = 0, limit = 0;
        bool moving = false;
        for (;;) {
            const uint32_t before = snapshotSequence.load(std::memory_order_acquire);
            if (before & 1)
                continue;
            position = snapshotPosition.load(std::memory_order_relaxed);
            time = snapshotTimeNs.load(std::memory_order_relaxed);
            limit = snapshotLimit.load(std::memory_order_relaxed);
            moving = snapshotMoving.load(std::memory_order_relaxed);
            // The loads above must be done before the count is read again
            // (an acquire load alone lets them move past it).
            std::atomic_thread_fence(std::memory_order_acquire);
            if (snapshotSequence.load(std::memory_order_relaxed) == before)
                break;
        }
        if (moving)
            position = std::min(limit, position + (nowNs() - time) * frameRate / 1000000000);
        // Never backwards, whatever the estimate said before.
        qint64 last = lastPlayed.load(std::memory_order_relaxed);
        while (position > last && !lastPlayed.compare_exchange_weak(last, position)) {
        }
        return std::max(position, last);
    }

    class Lock
    {
    public:
        explicit Lock(pa_threaded_mainloop *loop) : m_loop(loop) { pa_threaded_mainloop_lock(m_loop); }
        ~Lock() { pa_threaded_mainloop_unlock(m_loop); }

    private:
        pa_threaded_mainloop *m_loop;
    };
};

PulseOutput::PulseOutput(const QString &server, int bufferMs) : d(std::make_unique<Connection>())
{
    d->server = server;
    d->bufferMs = bufferMs;
    // Made here, on the owner's thread, so that a start() on another thread
    // never makes it while the owner reads it.
    d->ensureLoop();
}

PulseOutput::~PulseOutput() = default;

bool PulseOutput::start(RenderSource *source, QString *error)
{
    auto fail = [error](const QString &why) {
        if (error)
            *error = why;
        return false;
    };
    if (!d->loop)
        return fail(QStringLiteral("The audio server cannot be reached (no event loop)."));
    Connection::Lock lock(d->loop);
    d->source = source;
    if (!d->contextReady) {
        if (!d->connecting)
            d->beginConnect();
        d->waitFor([this] { return d->contextReady || !d->connecting; }, kConnectTimeoutMs);
        if (!d->contextReady)
            return fail(noServerText(d->context ? pa_context_errno(d->context) : PA_ERR_CONNECTIONREFUSED));
    }
    if (d->rate <= 0) {
        d->rate = d->sinkRate();
        d->knownRate = d->rate;
    }
    d->wantStream = true;
    if (!d->stream)
        d->openStream();
    d->waitFor([this] { return d->streamReady || !d->stream; }, kConnectTimeoutMs);
    if (!d->streamReady)
        return fail(noServerText(d->context ? pa_context_errno(d->context) : PA_ERR_CONNECTIONREFUSED));
    if (d->feeder != 0)
        d->priority.start(d->feeder, ThreadPriority::Want::realtime,
                          QStringLiteral("thread that feeds the sound server"));
    return true;
}

void PulseOutput::cancelStart()
{
    if (!d->loop)
        return;
    Connection::Lock lock(d->loop);
    d->cancelled = true;
    d->wakeWaiters();
}

void PulseOutput::prepare()
{
    if (!d->loop)
        return;
    Connection::Lock lock(d->loop);
    if (d->contextReady || d->connecting)
        return;
    // Begun on the output's own thread: reading the client's configuration
    // and the handshake keep off the caller's.
    pa_mainloop_api_once(
        d->api,
        [](pa_mainloop_api *, void *userdata) {
            auto *self = static_cast<Connection *>(userdata);
            if (!self->closing && !self->contextReady && !self->connecting)
                self->beginConnect();
        },
        d.get());
}

bool PulseOutput::isRunning() const
{
    return d->streamReady;
}

int PulseOutput::sampleRate() const
{
    return d->knownRate;
}

void PulseOutput::setPaused(bool paused)
{
    if (!d->loop)
        return;
    Connection::Lock lock(d->loop);
    if (d->paused == paused)
        return;
    d->paused = paused;
    // While a flush waits for its answer the stream stays corked; the answer uncorks it.
    if (d->stream && d->streamReady && (paused || d->flushesPending == 0)) {
        pa_operation_unref(pa_stream_cork(d->stream, paused ? 1 : 0, nullptr, nullptr));
        // Where it stopped is known from the server once it has stopped: a
        // report from before would hold the sample time short of it.
        if (paused)
            d->waitOperation(pa_stream_update_timing_info(d->stream, &Connection::signalStreamSuccess, d.get()),
                             kPauseTimeoutMs);
    }
    d->fillRequest();
    d->measure();
}

void PulseOutput::flush()
{
    if (!d->loop)
        return;
    Connection::Lock lock(d->loop);
    if (!d->stream || !d->streamReady)
        return;
    // Corked, the server stops reading, so after the flush what it will play
    // next starts exactly where it stopped: its write index says where, and
    // the server's thread goes on once it has it (the caller does not wait).
    pa_operation_unref(pa_stream_cork(d->stream, 1, nullptr, nullptr));
    pa_operation_unref(pa_stream_flush(d->stream, nullptr, nullptr));
    pa_operation *timing = pa_stream_update_timing_info(d->stream, &Connection::flushSettled, d.get());
    if (!timing) {
        if (!d->paused)
            pa_operation_unref(pa_stream_cork(d->stream, 0, nullptr, nullptr));
        return;
    }
    pa_operation_unref(timing);
    ++d->flushesPending;
    d->held = d->written;
    d->writeCount = 0;
    d->measure();
}

std::optional<qint64> PulseOutput::playedFrames() const
{
    return d->played();
}

qint64 PulseOutput::queuedFrames() const
{
    const std::optional<qint64> heard = d->played();
    return heard ? std::max<qint64>(0, d->snapshotWritten.load(std::memory_order_relaxed) - *heard) : 0;
}

void PulseOutput::dataReady()
{
    if (!d->loop)
        return;
    Connection::Lock lock(d->loop);
    d->fillRequest();
}

void PulseOutput::rerender()
{
    if (!d->loop)
        return;
    Connection::Lock lock(d->loop);
    d->scheduleRewrite();
}

qint64 PulseOutput::underruns() const
{
    return d->underruns;
}

pid_t PulseOutput::feedingThread() const
{
    return d->feeder;
}

std::optional<ThreadPriority::Outcome> PulseOutput::feedingPriority() const
{
    return d->priority.outcome();
}

void PulseOutput::setEventHandler(EventHandler handler)
{
    if (!d->loop) {
        d->events = std::move(handler);
        return;
    }
    Connection::Lock lock(d->loop);
    d->events = std::move(handler);
}

std::vector<OutputSink> PulseOutput::sinks()
{
    std::vector<OutputSink> result;
    if (!d->loop || !d->contextReady)
        return result;
    Connection::Lock lock(d->loop);
    struct Query
    {
        Connection *self;
        std::vector<OutputSink> *sinks;
    } query{d.get(), &result};
    d->waitOperation(pa_context_get_sink_info_list(
        d->context,
        [](pa_context *, const pa_sink_info *info, int, void *userdata) {
            auto *q = static_cast<Query *>(userdata);
            if (info)
                q->sinks->push_back(
                    OutputSink{QString::fromUtf8(info->name), QString::fromUtf8(info->description), info->index});
            else
                q->self->wakeWaiters();
        },
        &query));
    return result;
}

QString PulseOutput::defaultSinkName()
{
    if (!d->loop || !d->contextReady)
        return QString();
    Connection::Lock lock(d->loop);
    struct Query
    {
        Connection *self;
        QString name;
    } query{d.get(), QString()};
    d->waitOperation(pa_context_get_server_info(
        d->context,
        [](pa_context *, const pa_server_info *info, void *userdata) {
            auto *q = static_cast<Query *>(userdata);
            if (info && info->default_sink_name)
                q->name = QString::fromUtf8(info->default_sink_name);
            q->self->wakeWaiters();
        },
        &query));
    return query.name;
}

QString PulseOutput::currentSinkName()
{
    if (!d->loop)
        return QString();
    Connection::Lock lock(d->loop);
    if (!d->stream || !d->streamReady)
        return QString();
    const char *name = pa_stream_get_device_name(d->stream);
    return name ? QString::fromUtf8(name) : QString();
}

void PulseOutput::setPreferredSink(const QString &name)
{
    if (!d->loop) {
        d->preferredSink = name;
        return;
    }
    Connection::Lock lock(d->loop);
    d->preferredSink = name;
}

void PulseOutput::moveToSink(const QString &name, MoveDone done)
{
    int refused = PA_ERR_CONNECTIONREFUSED;
    if (d->loop) {
        Connection::Lock lock(d->loop);
        refused = d->beginMove(name, done);
        if (refused == 0)
            return; // answered on the server's thread
    }
    done(refused);
}

std::optional<quint32> PulseOutput::streamIndex() const
{
    if (!d->loop)
        return std::nullopt;
    Connection::Lock lock(d->loop);
    if (!d->stream || !d->streamReady)
        return std::nullopt;
    return pa_stream_get_index(d->stream);
}
