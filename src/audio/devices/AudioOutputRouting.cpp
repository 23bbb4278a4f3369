/*
 * Routes playback to a chosen output device, or to the system default while the selected uid is
 * empty, and carries the track across the switch. User choices and hardware changes meet in
 * applyOutputDeviceSelection(), which records the playback, stops the host, has
 * setHardwareOutputDevice() move the output unit and ends in finishOutputSwitch().
 * m_isChangingOutputDevice is set for the whole of a switch; a choice or hardware notice arriving
 * meanwhile is held back until its end.
 */
#include "audio/devices/AudioOutputRouting.h"

#include "audio/devices/AudioOutputDeviceService.h"
#include "platform/files/SettingsFile.h"

#include <QPointer>
#include <QSettings>

#include <algorithm>
#include <utility>

const QString AudioOutputRouting::outputDeviceDefaultsKey = QStringLiteral("PlayerAudioOutputDeviceUID");

// The host may be called from in here, so it must already be able to answer hasOutputUnit() and
// setOutputUnitDevice().
AudioOutputRouting::AudioOutputRouting(Host &host, const QString &settingsFilePath, QObject *parent)
    : QObject(parent),
      m_host(host),
      // Settings objects on one file share their values within the process:
      // what the application's settings hold is what is read here.
      m_userDefaults(SettingsFile::open(settingsFilePath))
{
    refreshOutputDevicesWithoutFallback();
    // While this is false, refreshOutputDevices() takes the first list it gets as the starting
    // state, not as a change.
    m_listedOnce = m_devicesKnown;
    const std::optional<AudioOutputDevice> defaultDevice = AudioOutputDeviceService::defaultOutputDevice();
    m_activeOutputDeviceID = defaultDevice ? std::optional<quint32>(defaultDevice->deviceID) : std::nullopt;

    const QString stored = m_userDefaults->value(outputDeviceDefaultsKey).toString();
    if (!stored.isEmpty()) {
        if (isListed(stored)) {
            restoreStoredChoice(stored);
        } else if (m_devicesKnown) {
            // The device is gone: forget the choice and follow the default.
            m_userDefaults->remove(outputDeviceDefaultsKey);
        } else {
            // The server has not answered (yet): the choice is kept, and
            // taken up or forgotten once it answers.
            m_awaitedChoice = stored;
        }
    }
    installHardwareChangeListener();
}

AudioOutputRouting::~AudioOutputRouting()
{
    // The connection's context is the devices object, not this one, so it would otherwise outlive
    // this object.
    if (m_hardwareChangeListener)
        AudioOutputDeviceService::removeHardwareChangeListener(*m_hardwareChangeListener);
}

// Moves the output without stopping the host first. The empty Playback at the end has no track, so
// finishOutputSwitch() reloads nothing. On failure the stored choice is forgotten and the selected
// uid stays as it was.
void AudioOutputRouting::restoreStoredChoice(const QString &uid)
{
    m_isChangingOutputDevice = true;
    QPointer<AudioOutputRouting> self(this);
    setHardwareOutputDevice(uid, [self, uid](const std::optional<AudioOutputSelectionError> &error) {
        if (!self)
            return;
        if (error) {
            self->publishOutputDeviceError(error->localizedDescription());
            self->m_userDefaults->remove(outputDeviceDefaultsKey);
        } else {
            self->publishSelectedOutputDeviceUID(uid);
        }
        self->finishOutputSwitch(Playback{});
    });
}

// Decides whether a changed list or default calls for a switch. With no device chosen, a default
// going from 41 to 57 gives previous 41 and current 57, and so a forced switch; 41 and 41 gives
// none.
void AudioOutputRouting::refreshOutputDevices()
{
    if (m_isChangingOutputDevice) {
        // However many notices arrive during a switch, one refresh follows it.
        m_refreshAfterSwitch = true;
        return;
    }
    // The device recorded as the output's own, which need not be the default last reported.
    std::optional<quint32> previous = m_activeOutputDeviceID;
    const std::optional<quint32> current = refreshOutputDevicesWithoutFallback();

    // A server that cannot be asked has lost no device: nothing is re-routed
    // or forgotten until it answers.
    if (!m_devicesKnown)
        return;
    if (!std::exchange(m_listedOnce, true)) {
        // Its first answer: the default is recorded as at construction. The
        // output already follows it; nothing is switched for it.
        m_activeOutputDeviceID = current;
        // Made equal so that the comparison below finds no change.
        previous = current;
    }
    if (!m_awaitedChoice.isEmpty()) {
        // Taken into a local because applyOutputDeviceSelection() receives its uid by reference
        // and clears m_awaitedChoice, which would empty the argument too.
        const QString choice = std::exchange(m_awaitedChoice, QString());
        if (isListed(choice)) {
            applyOutputDeviceSelection(choice, false);
            return;
        }
        m_userDefaults->remove(outputDeviceDefaultsKey);
    }
    if (!m_selectedOutputDeviceUID.isEmpty()) {
        // A chosen device ignores changes of the default; only its loss re-routes.
        if (!isListed(m_selectedOutputDeviceUID))
            applyOutputDeviceSelection(QString(), false);
        return;
    }
    if (!previous && !current)
        return;
    // One side missing counts as a change: previous 41 with no default now goes on to the switch.
    if (previous && current && *previous == *current)
        return;
    // Forced, since the selected uid is already empty and the request would otherwise be dropped
    // as unchanged.
    applyOutputDeviceSelection(QString(), true);
}

void AudioOutputRouting::selectOutputDevice(const QString &uid)
{
    applyOutputDeviceSelection(uid, false);
}

// Switches to the device with this uid, or to the default for an empty one. `force` runs the
// switch even when the uid is already selected, as when the default behind the empty uid has
// changed.
void AudioOutputRouting::applyOutputDeviceSelection(const QString &uid, bool force)
{
    // A choice made now takes the place of one stored and not yet taken up.
    m_awaitedChoice.clear();
    if (m_isChangingOutputDevice) {
        // One switch at a time: the latest choice follows the one under way.
        const bool forced = force || (m_queuedSelection && m_queuedSelection->force);
        // The last uid wins, but a force once asked for stays: an empty uid with force, then "usb"
        // without, leaves "usb" with force.
        m_queuedSelection = Selection{uid, forced};
        return;
    }
    // setHardwareOutputDevice() searches only the list held here, so it is renewed first.
    refreshOutputDevicesWithoutFallback();
    if (!force && uid == m_selectedOutputDeviceUID)
        return;

    // Recorded before the host is stopped, because finishOutputSwitch() loads from these values.
    Playback playback;
    playback.track = m_host.currentTrack();
    m_host.updateCurrentTime();
    playback.position = m_host.currentTime();
    playback.next = m_host.queuedNextTrack();
    playback.wasPlaying = m_host.isPlaying();
    const QString previousUID = m_selectedOutputDeviceUID;

    // Set before the host is stopped, so that a selection made from within that call is queued
    // too.
    m_isChangingOutputDevice = true;
    m_host.stopForOutputSwitch();

    QPointer<AudioOutputRouting> self(this);
    setHardwareOutputDevice(uid,
                            [self, uid, previousUID, playback](const std::optional<AudioOutputSelectionError> &error) {
                                if (!self)
                                    return;
                                // On failure the selected uid and the stored setting keep their
                                // old values, and the output goes back to the previous device. The
                                // flag stays set until that second attempt has ended.
                                if (error) {
                                    self->publishOutputDeviceError(error->localizedDescription());
                                    // Best effort; its failure is not reported again.
                                    self->setHardwareOutputDevice(previousUID, [self, playback](const auto &) {
                                        if (self)
                                            self->finishOutputSwitch(playback);
                                    });
                                    return;
                                }
                                self->publishSelectedOutputDeviceUID(uid);
                                self->publishOutputDeviceError(std::nullopt);
                                // Without the key, the next start follows the default.
                                if (uid.isEmpty())
                                    self->m_userDefaults->remove(outputDeviceDefaultsKey);
                                else
                                    self->m_userDefaults->setValue(outputDeviceDefaultsKey, uid);
                                self->finishOutputSwitch(playback);
                            });
}

// Ends a switch, failed or not: restores the playback, then takes up what was held back.
void AudioOutputRouting::finishOutputSwitch(const Playback &playback)
{
    // Reloaded unless something else was loaded or played while the switch
    // waited for the server: what the user did meanwhile stands.
    if (playback.track && !m_host.isPlaying() && m_host.currentTrack() == playback.track) {
        m_host.load(*playback.track, playback.position, playback.wasPlaying);
        if (playback.next)
            m_host.setNextTrack(playback.next);
    }
    // Cleared first, or the queued selection would only be queued again.
    m_isChangingOutputDevice = false;
    if (const std::optional<Selection> queued = std::exchange(m_queuedSelection, std::nullopt))
        applyOutputDeviceSelection(queued->uid, queued->force);
    // The queued selection may have begun another switch; the refresh then waits for the end of
    // that one.
    if (!m_isChangingOutputDevice && std::exchange(m_refreshAfterSwitch, false))
        refreshOutputDevices();
}

// Reads and publishes the list and the default's name, and returns the default's ID without
// switching anything. An unanswered server and one without devices both publish an empty list;
// m_devicesKnown tells them apart.
std::optional<quint32> AudioOutputRouting::refreshOutputDevicesWithoutFallback()
{
    const std::optional<QList<AudioOutputDevice>> listed = AudioOutputDeviceService::listedDevices();
    m_devicesKnown = listed.has_value();
    publishOutputDevices(listed.value_or(QList<AudioOutputDevice>()));
    const std::optional<AudioOutputDevice> defaultDevice = AudioOutputDeviceService::defaultOutputDevice();
    const std::optional<quint32> defaultID =
        defaultDevice ? std::optional<quint32>(defaultDevice->deviceID) : std::nullopt;
    publishDefaultOutputDeviceName(::defaultOutputDeviceName(m_outputDevices, defaultID));
    return defaultID;
}

// Points the output unit at the device and reports through `done`, with no value for success. The
// early failures call `done` before this method returns, so callers must have their state ready
// beforehand.
void AudioOutputRouting::setHardwareOutputDevice(const QString &uid, SetDone done)
{
    std::optional<AudioOutputDevice> device;
    if (uid.isEmpty()) {
        device = AudioOutputDeviceService::defaultOutputDevice();
        if (!device)
            return done(AudioOutputSelectionError::deviceUnavailable(QStringLiteral("System Default")));
    } else {
        // As last listed: the server is not asked again.
        for (const AudioOutputDevice &listed : std::as_const(m_outputDevices)) {
            if (listed.id == uid) {
                device = listed;
                break;
            }
        }
        if (!device)
            return done(AudioOutputSelectionError::deviceUnavailable(uid));
    }
    if (!m_host.hasOutputUnit())
        return done(AudioOutputSelectionError::outputUnitUnavailable());
    QPointer<AudioOutputRouting> self(this);
    m_host.setOutputUnitDevice(*device, [self, handle = device->deviceID, done = std::move(done)](qint32 status) {
        if (!self)
            return;
        if (status != 0)
            return done(AudioOutputSelectionError::coreAudio(status));
        // Recorded only on success, so a failed switch leaves the old ID for the next comparison.
        self->m_activeOutputDeviceID = handle;
        done(std::nullopt);
    });
}

void AudioOutputRouting::installHardwareChangeListener()
{
    QPointer<AudioOutputRouting> self(this);
    m_hardwareChangeListener = AudioOutputDeviceService::addHardwareChangeListener([self] {
        if (!self)
            return;
        // Queued, so the refresh runs from the event loop and not inside the changed signal. With
        // this object as context, a call still waiting is dropped when the object is destroyed.
        QMetaObject::invokeMethod(
            self.data(),
            [self] {
                // While a switch runs, the notice is taken once it ends.
                if (self)
                    self->refreshOutputDevices();
            },
            Qt::QueuedConnection);
    });
}

// Looks in the list last published; before the server's first answer that list is empty and
// nothing is found.
bool AudioOutputRouting::isListed(const QString &uid) const
{
    return std::any_of(m_outputDevices.cbegin(), m_outputDevices.cend(),
                       [&uid](const AudioOutputDevice &device) { return device.id == uid; });
}

// Like the publish methods below, stores the value before the signal, so a receiver reading it
// back finds the new one. The signal is sent for an unchanged value too.
void AudioOutputRouting::publishOutputDevices(const QList<AudioOutputDevice> &devices)
{
    m_outputDevices = devices;
    Q_EMIT outputDevicesChanged(m_outputDevices);
}

void AudioOutputRouting::publishSelectedOutputDeviceUID(const QString &uid)
{
    m_selectedOutputDeviceUID = uid;
    Q_EMIT selectedOutputDeviceUIDChanged(m_selectedOutputDeviceUID);
}

void AudioOutputRouting::publishDefaultOutputDeviceName(const QString &name)
{
    m_defaultOutputDeviceName = name;
    Q_EMIT defaultOutputDeviceNameChanged(m_defaultOutputDeviceName);
}

void AudioOutputRouting::publishOutputDeviceError(const std::optional<QString> &error)
{
    m_outputDeviceError = error;
    Q_EMIT outputDeviceErrorChanged(m_outputDeviceError);
}
