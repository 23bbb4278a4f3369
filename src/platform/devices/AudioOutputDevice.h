#pragma once
// One output device: a PulseAudio sink. The UID is the sink's name, which
// stays the same across restarts; the handle is the sink's index, valid only
// while the sink exists.

#include <QHashFunctions>
#include <QList>
#include <QMetaType>
#include <QString>

#include <optional>

struct AudioOutputDevice
{
    QString id;           // persistent UID (sink name)
    QString name;         // what the user reads (sink description)
    quint32 deviceID = 0; // handle (sink index)

    bool operator==(const AudioOutputDevice &other) const = default;
};

inline size_t qHash(const AudioOutputDevice &device, size_t seed = 0)
{
    return qHashMulti(seed, device.id, device.name, device.deviceID);
}

// The name shown for the default device: the listed default's name, else "System Default".
QString defaultOutputDeviceName(const QList<AudioOutputDevice> &devices, std::optional<quint32> defaultDeviceID);

Q_DECLARE_METATYPE(AudioOutputDevice)
