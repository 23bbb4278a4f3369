#pragma once
// The output devices as the playback engine asks for them: the list, the
// default device, and a listener for changes of either. No state of its own:
// it answers from the sound server's connection (OutputDevices::system()),
// at once, as the server last answered; main thread only.

#include "platform/devices/AudioOutputDevice.h"

#include <QMetaObject>

#include <functional>
#include <optional>

namespace AudioOutputDeviceService {

// The output devices, sorted by name; empty while the server has not answered.
QList<AudioOutputDevice> availableDevices();
// The same; absent while the server has not answered since it connected.
std::optional<QList<AudioOutputDevice>> listedDevices();

// The server's default output device; none when it cannot be read.
std::optional<AudioOutputDevice> defaultOutputDevice();

// Registers a callback for changes of the device list and of the default
// device, called on the main thread. The returned registration is what
// removeHardwareChangeListener() takes back.
QMetaObject::Connection addHardwareChangeListener(std::function<void()> listener);
void removeHardwareChangeListener(const QMetaObject::Connection &registration);

} // namespace AudioOutputDeviceService
