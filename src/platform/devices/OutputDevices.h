#pragma once
// The output devices of the sound server (PulseAudio, or PipeWire through its
// PulseAudio interface): the sinks, the default sink, and a change notice
// when a sink comes or goes or the default changes.
//
// Nobody waits for the server: its thread asks for the sinks and the default
// sink once connected and again on each change it reports, and hands the
// answer over. The questions below are answered at once from the last answer
// handed over (a snapshot), on this object's thread. Each new answer that
// differs from the last (the first one included) and the loss of the server
// are announced by changed(), on this object's thread, several close
// together as one. After a lost connection, or one that could not be made,
// the server is looked for every second until it is back; that look never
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
    // Makes it, and so starts connecting, while the interface is built; for main().
    static void connectSystemAhead();

    // server: a PulseAudio server address; empty for the usual one. Begins
    // connecting without waiting.
    explicit OutputDevices(const QString &server = QString(), QObject *parent = nullptr);
    ~OutputDevices() override;

    bool isConnected() const;

    // The sinks, sorted by name in the file-browser order; sinks whose names
    // compare the same keep the server's order. Empty while not known.
    QList<AudioOutputDevice> devices() const;
    // The same; absent while not known: before the server's first answer
    // since it connected, and once the connection is lost. So no choice is
    // taken for gone while the server cannot be asked (not an empty server).
    std::optional<QList<AudioOutputDevice>> listedDevices() const;
    // The server's default sink, when it is one of the sinks.
    std::optional<AudioOutputDevice> defaultDevice() const;

Q_SIGNALS:
    // The answer above changed: a sink was added or removed, the default sink
    // changed, the server first answered or was lost.
    void changed();

private:
    struct Connection;
    void noteChange();
    void deliverChange();
    void tryReconnect();

    std::unique_ptr<Connection> d;
    std::atomic_bool m_changePending{false};
    QTimer m_reconnect{this};
    // The snapshot, on this object's thread only.
    std::optional<QList<AudioOutputDevice>> m_devices;
    QString m_defaultSink;
    quint64 m_answerSeen = 0;
};
