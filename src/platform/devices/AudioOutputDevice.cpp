/*
 * Matches by sink index, so a handle whose sink has left the list falls through to the fixed text.
 */
#include "platform/devices/AudioOutputDevice.h"

QString defaultOutputDeviceName(const QList<AudioOutputDevice> &devices, std::optional<quint32> defaultDeviceID)
{
    if (defaultDeviceID) {
        for (const AudioOutputDevice &device : devices) {
            if (device.deviceID == *defaultDeviceID)
                return device.name;
        }
    }
    return QStringLiteral("System Default");
}
