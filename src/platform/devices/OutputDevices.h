#pragma once
// The output devices of the sound server (PulseAudio, or PipeWire through its
// PulseAudio interface): the sinks, the default sink, a change notice when a
// sink comes or goes or the default changes, and moving a playing stream to
// another sink.
//
// Queries are answered by the server while the caller waits (a local round
// trip, bounded by a time-out). Change notices arrive from the server's thread
// and are delivered on this object's thread, several close together as one.
// Without a server every list is empty and every move fails; the connection
// is tried again at the next query, and after a lost connection every second
// until the server is back (then a change notice follows); that look never
// waits for a server that does not answer.

#include "platform/devices/AudioOutputDevice.h"

#include <QObject>
#include <QTimer>

#include <atomic>
#include <memory>
#include <optional>

class OutputDevices : public QObject
{
    Q_OBJECT
public:
    // The process-wide connection (made on first use, on the main thread).
    static OutputDevices &system();
    // Makes it and starts connecting without waiting, so that the first
    // question finds it connected; for main(), while the interface is built.
    static void connectSystemAhead();

    // Whether the constructor waits until connected.
    enum class Start {
        connected,
        connecting
    };
    // server: a PulseAudio server address; empty for the usual one.
    explicit OutputDevices(const QString &server = QString(), QObject *parent = nullptr,
                           Start start = Start::connected);
    ~OutputDevices() override;

    bool isConnected() const;

    // The sinks, sorted by name in the file-browser order; sinks whose names
    // compare the same keep the server's order. Empty when the query fails.
    QList<AudioOutputDevice> devices();
    // The same; absent when the server could not be asked (not an empty
    // server), so that no choice is taken for gone while it is unreachable.
    std::optional<QList<AudioOutputDevice>> listedDevices();
    // The server's default sink, when it is one of the sinks.
    std::optional<AudioOutputDevice> defaultDevice();

    // Moves the stream (sink input index) to the sink named uid. Returns 0 on
    // success, else the server's error code (PA_ERR_*).
    int moveStream(quint32 streamIndex, const QString &uid);

Q_SIGNALS:
    // A sink was added or removed, or the default sink changed.
    void changed();

private:
    struct Connection;
    void noteChange();
    void deliverChange();
    void tryReconnect();

    std::unique_ptr<Connection> d;
    std::atomic_bool m_changePending{false};
    QTimer m_reconnect;
};
