/*
 * Passes each question on to the one OutputDevices object; a listener is a connection to that
 * object's changed signal.
 */
#include "audio/devices/AudioOutputDeviceService.h"

#include "platform/devices/OutputDevices.h"

namespace AudioOutputDeviceService {

QList<AudioOutputDevice> availableDevices()
{
    return OutputDevices::system().devices();
}

std::optional<QList<AudioOutputDevice>> listedDevices()
{
    return OutputDevices::system().listedDevices();
}

std::optional<AudioOutputDevice> defaultOutputDevice()
{
    return OutputDevices::system().defaultDevice();
}

QMetaObject::Connection addHardwareChangeListener(std::function<void()> listener)
{
    OutputDevices &devices = OutputDevices::system();
    // The devices object is also the context: the listener runs in its thread, and the connection
    // ends with it.
    return QObject::connect(&devices, &OutputDevices::changed, &devices, std::move(listener));
}

void removeHardwareChangeListener(const QMetaObject::Connection &registration)
{
    QObject::disconnect(registration);
}

} // namespace AudioOutputDeviceService
