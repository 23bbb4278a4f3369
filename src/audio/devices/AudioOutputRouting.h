#pragma once
// The playback engine's output device: the listed devices, the system
// default's name, the user's choice remembered under
// "PlayerAudioOutputDeviceUID" in the player's settings file, and switching
// the engine's output with the current track reloaded at its position.
//
// Two routing states: following the system default (empty selection; a change
// of the default re-routes) or a chosen device (changes of the default are
// ignored; when the device goes away the engine falls back to the default and
// the choice is forgotten). All on the main thread, and nothing waits for the
// sound server: the devices are as last listed (none before its first answer,
// when a stored choice waits for it), and a switch ends when the engine says
// its output was set (on a later turn of the event loop when the server has
// to answer). Choices and change notices that come while a switch runs follow
// it, the latest choice only.

#include "audio/devices/AudioOutputSelectionError.h"
#include "models/Track.h"
#include "platform/devices/AudioOutputDevice.h"

#include <QMetaObject>
#include <QObject>

#include <functional>
#include <memory>
#include <optional>

class QSettings;

class AudioOutputRouting : public QObject
{
    Q_OBJECT
public:
    // What the routing needs of the engine that owns it.
    class Host
    {
    public:
        virtual ~Host() = default;
        // The progress reading, so that currentTime() holds the position reached.
        virtual void updateCurrentTime() = 0;
        virtual std::optional<Track> currentTrack() const = 0;
        virtual double currentTime() const = 0;
        // The track of the queued next file when two files are scheduled.
        virtual std::optional<Track> queuedNextTrack() const = 0;
        virtual bool isPlaying() const = 0;
        // Stops the audio engine, drops the schedule and publishes isPlaying = false.
        virtual void stopForOutputSwitch() = 0;
        virtual bool hasOutputUnit() const = 0;
        // Points the engine's output at the device and resets the engine,
        // without waiting for the audio server: done gets 0 once the output
        // is there, else the server's status. done runs once, on the main
        // thread, before this returns or on a later turn of the event loop,
        // and not once the host is gone.
        using SetDone = std::function<void(qint32 status)>;
        virtual void setOutputUnitDevice(const AudioOutputDevice &device, SetDone done) = 0;
        virtual void load(const Track &track, double position, bool autoplay) = 0;
        virtual void setNextTrack(const std::optional<Track> &track) = 0;
    };

    static const QString outputDeviceDefaultsKey; // "PlayerAudioOutputDeviceUID"

    // Lists the devices, records the default, restores the choice stored in
    // the settings file at settingsFilePath (the one the application's
    // settings use) and registers the change listener, in this order. Before
    // the server's first answer the list is empty: the default is recorded
    // and the stored choice taken up (or forgotten) once it answers.
    AudioOutputRouting(Host &host, const QString &settingsFilePath, QObject *parent = nullptr);
    ~AudioOutputRouting() override;

    // Published: each signal fires on every assignment, also of an equal value.
    const QList<AudioOutputDevice> &outputDevices() const { return m_outputDevices; }
    const QString &selectedOutputDeviceUID() const { return m_selectedOutputDeviceUID; }
    const QString &defaultOutputDeviceName() const { return m_defaultOutputDeviceName; }
    const std::optional<QString> &outputDeviceError() const { return m_outputDeviceError; }

    // The device the output was last set to, or the default at construction
    // (at the server's first answer, when it had not answered then).
    std::optional<quint32> activeOutputDeviceID() const { return m_activeOutputDeviceID; }

    // Relists, and re-routes when the chosen device went away or, while
    // following the default, when the default changed.
    void refreshOutputDevices();
    // Switches to the device with this UID; the empty UID follows the default.
    void selectOutputDevice(const QString &uid);

Q_SIGNALS:
    void outputDevicesChanged(const QList<AudioOutputDevice> &devices);
    void selectedOutputDeviceUIDChanged(const QString &uid);
    void defaultOutputDeviceNameChanged(const QString &name);
    void outputDeviceErrorChanged(const std::optional<QString> &error);

private:
    // What a switch reloads once the output is set.
    struct Playback
    {
        std::optional<Track> track;
        double position = 0;
        std::optional<Track> next;
        bool wasPlaying = false;
    };
    struct Selection
    {
        QString uid;
        bool force = false;
    };
    using SetDone = std::function<void(const std::optional<AudioOutputSelectionError> &error)>;

    void applyOutputDeviceSelection(const QString &uid, bool force);
    void finishOutputSwitch(const Playback &playback);
    // Returns the default device's handle it found.
    std::optional<quint32> refreshOutputDevicesWithoutFallback();
    // done runs once, maybe before this returns; not once the routing is gone.
    void setHardwareOutputDevice(const QString &uid, SetDone done);
    void restoreStoredChoice(const QString &uid);
    void installHardwareChangeListener();

    void publishOutputDevices(const QList<AudioOutputDevice> &devices);
    void publishSelectedOutputDeviceUID(const QString &uid);
    void publishDefaultOutputDeviceName(const QString &name);
    void publishOutputDeviceError(const std::optional<QString> &error);
    bool isListed(const QString &uid) const;

    Host &m_host;
    std::unique_ptr<QSettings> m_userDefaults;
    QList<AudioOutputDevice> m_outputDevices;
    QString m_selectedOutputDeviceUID;
    QString m_defaultOutputDeviceName = QStringLiteral("System Default");
    std::optional<QString> m_outputDeviceError;
    std::optional<quint32> m_activeOutputDeviceID;
    // Whether the last listing was the server's answer, and whether one ever was.
    bool m_devicesKnown = false;
    bool m_listedOnce = false;
    // The stored choice, while the server could not be asked at construction.
    QString m_awaitedChoice;
    std::optional<QMetaObject::Connection> m_hardwareChangeListener;
    bool m_isChangingOutputDevice = false;
    // What came while a switch ran, to follow it.
    std::optional<Selection> m_queuedSelection;
    bool m_refreshAfterSwitch = false;
};
