#include "audio/devices/AudioOutputRouting.h"

#include "audio/devices/AudioOutputDeviceService.h"
#include "platform/files/SettingsFile.h"

#include <QPointer>
#include <QSettings>

#include <algorithm>
#include <utility>

const QString AudioOutputRouting::outputDeviceDefaultsKey = QStringLiteral("PlayerAudioOutputDeviceUID");

AudioOutputRouting::AudioOutputRouting(Host &host, const QString &settingsFilePath, QObject *parent)
    : QObject(parent),
      m_host(host),
      // Settings objects on one file share their values within the process:
      // what the application's settings hold is what is read here.
      m_userDefaults(SettingsFile::open(settingsFilePath))
{
    const auto removeStoredChoice = [this] { m_userDefaults->remove(outputDeviceDefaultsKey); };
    refreshOutputDevicesWithoutFallback();
    const std::optional<AudioOutputDevice> defaultDevice = AudioOutputDeviceService::defaultOutputDevice();
    m_activeOutputDeviceID = defaultDevice ? std::optional<quint32>(defaultDevice->deviceID) : std::nullopt;

    const QString stored = m_userDefaults->value(outputDeviceDefaultsKey).toString();
    if (!stored.isEmpty()) {
        if (isListed(stored)) {
            if (const auto error = setHardwareOutputDevice(stored)) {
                publishOutputDeviceError(error->localizedDescription());
                removeStoredChoice();
            } else {
                publishSelectedOutputDeviceUID(stored);
            }
        } else if (m_devicesKnown) {
            // The device is gone: forget the choice and follow the default.
            removeStoredChoice();
        } else {
            // The server could not be asked: the choice is kept, and taken
            // up or forgotten once the server answers.
            m_awaitedChoice = stored;
        }
    }
    installHardwareChangeListener();
}

AudioOutputRouting::~AudioOutputRouting()
{
    if (m_hardwareChangeListener)
        AudioOutputDeviceService::removeHardwareChangeListener(*m_hardwareChangeListener);
}

void AudioOutputRouting::refreshOutputDevices()
{
    const std::optional<quint32> previous = m_activeOutputDeviceID;
    const std::optional<quint32> current = refreshOutputDevicesWithoutFallback();

    // A server that cannot be asked has lost no device: nothing is re-routed
    // or forgotten until it answers.
    if (!m_devicesKnown)
        return;
    if (!m_awaitedChoice.isEmpty()) {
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
    if (previous && current && *previous == *current)
        return;
    applyOutputDeviceSelection(QString(), true);
}

void AudioOutputRouting::selectOutputDevice(const QString &uid)
{
    applyOutputDeviceSelection(uid, false);
}

void AudioOutputRouting::applyOutputDeviceSelection(const QString &uid, bool force)
{
    // A choice made now takes the place of one stored and not yet taken up.
    m_awaitedChoice.clear();
    refreshOutputDevicesWithoutFallback();
    if (!force && uid == m_selectedOutputDeviceUID)
        return;

    const std::optional<Track> track = m_host.currentTrack();
    m_host.updateCurrentTime();
    const double position = m_host.currentTime();
    const std::optional<Track> next = m_host.queuedNextTrack();
    const bool wasPlaying = m_host.isPlaying();
    const QString previousUID = m_selectedOutputDeviceUID;

    m_isChangingOutputDevice = true;
    m_host.stopForOutputSwitch();

    if (const auto error = setHardwareOutputDevice(uid)) {
        publishOutputDeviceError(error->localizedDescription());
        setHardwareOutputDevice(previousUID); // best effort; its failure is not reported again
    } else {
        publishSelectedOutputDeviceUID(uid);
        publishOutputDeviceError(std::nullopt);
        if (uid.isEmpty())
            m_userDefaults->remove(outputDeviceDefaultsKey);
        else
            m_userDefaults->setValue(outputDeviceDefaultsKey, uid);
    }

    if (track) {
        m_host.load(*track, position, wasPlaying);
        if (next)
            m_host.setNextTrack(next);
    }
    m_isChangingOutputDevice = false;
}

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

std::optional<AudioOutputSelectionError> AudioOutputRouting::setHardwareOutputDevice(const QString &uid)
{
    std::optional<AudioOutputDevice> device;
    if (uid.isEmpty()) {
        device = AudioOutputDeviceService::defaultOutputDevice();
        if (!device)
            return AudioOutputSelectionError::deviceUnavailable(QStringLiteral("System Default"));
    } else {
        // As last listed: the server is not asked again.
        for (const AudioOutputDevice &listed : std::as_const(m_outputDevices)) {
            if (listed.id == uid) {
                device = listed;
                break;
            }
        }
        if (!device)
            return AudioOutputSelectionError::deviceUnavailable(uid);
    }
    if (!m_host.hasOutputUnit())
        return AudioOutputSelectionError::outputUnitUnavailable();
    if (const qint32 status = m_host.setOutputUnitDevice(*device); status != 0)
        return AudioOutputSelectionError::coreAudio(status);
    m_activeOutputDeviceID = device->deviceID;
    return std::nullopt;
}

void AudioOutputRouting::installHardwareChangeListener()
{
    QPointer<AudioOutputRouting> self(this);
    m_hardwareChangeListener = AudioOutputDeviceService::addHardwareChangeListener([self] {
        if (!self)
            return;
        QMetaObject::invokeMethod(
            self.data(),
            [self] {
                if (self && !self->m_isChangingOutputDevice)
                    self->refreshOutputDevices();
            },
            Qt::QueuedConnection);
    });
}

bool AudioOutputRouting::isListed(const QString &uid) const
{
    return std::any_of(m_outputDevices.cbegin(), m_outputDevices.cend(),
                       [&uid](const AudioOutputDevice &device) { return device.id == uid; });
}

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
