#pragma once
// The output devices as the playback engine asks for them: the list, the
// default device, and a listener for changes of either. No state of its own:
// it asks the sound server's connection (OutputDevices::system()) each time.

#include "platform/devices/AudioOutputDevice.h"

#include <QMetaObject>

#include <functional>
#include <optional>

namespace AudioOutputDeviceService {

// The output devices, sorted by name; empty when the server cannot be asked.
QList<AudioOutputDevice> availableDevices();
// The same; absent when the server could not be asked.
std::optional<QList<AudioOutputDevice>> listedDevices();

// The server's default output device; none when it cannot be read.
std::optional<AudioOutputDevice> defaultOutputDevice();

// Registers a callback for changes of the device list and of the default
// device, called on the main thread. The returned registration is what
// removeHardwareChangeListener() takes back.
QMetaObject::Connection addHardwareChangeListener(std::function<void()> listener);
void removeHardwareChangeListener(const QMetaObject::Connection &registration);

} // namespace AudioOutputDeviceService
