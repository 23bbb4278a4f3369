#pragma once
// The playback engine: plays tracks gaplessly through one player node on the
// audio engine, with transport, volume, mute and a progress clock.
//
// It keeps at most two files handed to the player node: element 0 of the
// schedule plays, element 1 follows it without a gap. When the first has been
// heard to its end the second is already playing; the engine then publishes
// the new current track and calls onGaplessTransition.
//
// Main thread only. Published properties notify through their signal on
// every assignment, also of an equal value. The callbacks run synchronously
// after the properties of the same step are published. Every drop of the
// schedule raises a generation number, so completions of an abandoned
// schedule (they arrive through the event loop) are ignored.
//
// Files are never opened on the main thread: an open may take long or never
// end (a FIFO, a device, a hung network folder). Loading, queueing the next
// file, seeking while no file is held and playing again after the end ask
// for their files and act once they are open, if the request is still
// the latest of its kind and the schedule it was made for still plays;
// otherwise the opened files are let go. Until then the engine keeps
// playing what it plays and publishes nothing for the request. A later load
// replaces a load still waiting for its file; next-track changes made while
// a load waits are made after it, in the order they came. A seek in files
// the schedule holds reads them again from its position, without opening
// them again.
//
// Starting the audio engine may wait for the sound server: it runs in the
// background and a load or play acts once the engine runs (or reports the
// failure then). Until then the load's track is current and nothing plays;
// play and pause asked for meanwhile decide whether it plays, a later load
// or stop() takes its place.

#include "audio/devices/AudioOutputRouting.h"
#include "audio/engine/FileOpener.h"
#include "audio/engine/ScheduledTrack.h"
#include "models/Track.h"
#include "platform/sound/AudioOutput.h"

#include <QList>
#include <QMap>
#include <QObject>
#include <QTimer>
#include <QUuid>

#include <functional>
#include <memory>
#include <optional>

class AudioEngine;
class PlayerNode;

class AudioEngineManager : public QObject
{
    Q_OBJECT
public:
    // Plays on the sound server (or the silent output when
    // ORVANTIS_AUDIO_OUTPUT is "null"); the engine starts at the first load.
    // The output device choice is kept in the default settings file.
    explicit AudioEngineManager(QObject *parent = nullptr);
    // Plays on the given output (none: as above; tests give a silent one
    // with a test clock) and keeps the output device choice in the settings
    // file at settingsFilePath (empty: the default one).
    explicit AudioEngineManager(std::unique_ptr<AudioOutput> output, QObject *parent = nullptr,
                                const QString &settingsFilePath = QString());
    ~AudioEngineManager() override;

    // --- Published ---
    bool isPlaying() const { return m_isPlaying; }
    double currentTime() const { return m_currentTime; }
    double duration() const { return m_duration; }
    const std::optional<Track> &currentTrack() const { return m_currentTrack; }
    float volume() const { return m_volume; }
    // Runs the volume change handler (also for an equal value).
    void setVolume(float volume);
    bool isMuted() const { return m_isMuted; }

    // --- Callbacks (main thread, after the step's properties are published) ---
    // Load, open and engine-start failures, with the error's readable text.
    std::function<void(const Track &track, const QString &error)> onLoadFailed;
    std::function<void()> onPlaybackEnded;
    std::function<void(const Track &track)> onGaplessTransition;
    // The file to be queued behind the current one is not there (it is then
    // not queued).
    std::function<void(const Track &track)> onNextTrackMissing;

    // --- Loading and the gapless chain ---

    // How a load ended.
    struct LoadResult
    {
        enum class Status {
            loaded,       // the track is the current one
            fileNotFound, // no file at its path; nothing changed
            failed,       // told to onLoadFailed; nothing changed, or (the engine did not start) no schedule
            dropped,      // a later load or stop() came first
        };
        Status status = Status::dropped;
        // The current track just before the load took effect or failed.
        std::optional<Track> previousTrack;
    };
    using LoadSettled = std::function<void(const LoadResult &result)>;

    // Plays track from position (autoplay) or waits there, once its file is
    // open. settled, when given, is called once, when the load has taken
    // effect or failed or was dropped; a missing file is then told to it
    // alone (its caller words that), every other failure to onLoadFailed too.
    void load(const Track &track, double position, bool autoplay, LoadSettled settled = {});
    void loadAndPlay(const Track &track);
    // The track of a load still waiting for its file.
    std::optional<Track> loadingTrack() const;
    // Files are being opened for a request that is still current.
    bool isOpening() const;
    // How files are opened (tests give a slow opener); none: AudioFile::open.
    void setFileOpenFunction(FileOpener::OpenFunction open);
    // The track to follow the current one: queued, replaced or withdrawn.
    void setNextTrack(const std::optional<Track> &track);
    // Queues track behind the current file when nothing is queued yet.
    void preloadNextTrackIfNeeded(const Track &track);
    // The track's data read afresh (its tags) for the same file, wherever it
    // is loaded, loading or queued; the audio stays.
    void refreshTrackData(const Track &track);
    // Rewrites the scheduled tracks' paths (old path -> new path) after
    // folders moved; the open files play on.
    void relocatePaths(const QMap<QString, QString> &moves);

    // --- Transport ---
    void resume();
    void pause();
    void togglePlayPause();
    void stop();
    void seek(double position);
    void toggleMute();

    // --- Output devices (the work is AudioOutputRouting's) ---
    const QList<AudioOutputDevice> &outputDevices() const { return m_outputRouting->outputDevices(); }
    const QString &selectedOutputDeviceUID() const { return m_outputRouting->selectedOutputDeviceUID(); }
    const QString &defaultOutputDeviceName() const { return m_outputRouting->defaultOutputDeviceName(); }
    const std::optional<QString> &outputDeviceError() const { return m_outputRouting->outputDeviceError(); }
    void refreshOutputDevices() { m_outputRouting->refreshOutputDevices(); }
    // The empty UID follows the system default.
    void selectOutputDevice(const QString &uid) { m_outputRouting->selectOutputDevice(uid); }

    // --- For the output-device layer ---
    AudioEngine &audioEngine() { return *m_engine; }
    const PlayerNode &playerNode() const { return *m_playerNode; }
    // The track of the queued next file (also one still being opened).
    std::optional<Track> queuedNextTrack() const;
    // Brings currentTime() to the position reached.
    void updateCurrentTime();
    // Stops the audio engine, drops the schedule, publishes isPlaying = false.
    void stopForOutputSwitch();
    // Plays the engine's stream on the sink named uid ("": the server's
    // default) from now on, and resets the engine; never waits for the
    // server. done gets 0 once the stream plays there, else the server's
    // error code: at once when no stream is open, else on a later turn of the
    // main loop; not once the manager is gone.
    void setOutputUnitDevice(const QString &uid, std::function<void(qint32 status)> done);
    // Files handed to the player node (0, 1 or 2).
    int scheduledCount() const { return int(m_scheduledTracks.size()); }

    // Where temporary links to MP4 files live: a folder only this user can enter.
    static QString temporaryAliasFolder();

Q_SIGNALS:
    void isPlayingChanged(bool isPlaying);
    void currentTimeChanged(double currentTime);
    void durationChanged(double duration);
    void currentTrackChanged(const std::optional<Track> &track);
    void volumeChanged(float volume);
    void isMutedChanged(bool isMuted);
    void outputDevicesChanged(const QList<AudioOutputDevice> &devices);
    void selectedOutputDeviceUIDChanged(const QString &uid);
    void defaultOutputDeviceNameChanged(const QString &name);
    void outputDeviceErrorChanged(const std::optional<QString> &error);

private:
    // A load waiting for its file.
    struct LoadRequest
    {
        quint64 ticket = 0;
        quint64 job = 0; // the opener's
        Track track;
        double position = 0;
        bool autoplay = false;
        LoadSettled settled;
        // Next-track changes asked for meanwhile, made after it.
        QList<std::function<void()>> deferred;
    };
    // A new schedule of the current track waiting for its files: a seek, a
    // different next track while one is queued, play after the end.
    struct RescheduleRequest
    {
        enum class Kind {
            seek,    // from a position, published
            rebuild, // from the position reached, kept
            replay,  // from the position shown, then play
        };
        quint64 ticket = 0;
        quint64 job = 0;
        Kind kind = Kind::seek;
        double position = 0;
        Track current;
        std::optional<Track> next;
        // The schedule it was asked for.
        quint64 generation = 0;
        std::optional<QUuid> firstID;
        // Play once it is in effect, whatever plays then: play after the end
        // was asked for (also before a seek that replaced it).
        bool thenPlay = false;
        // The first file ended while this seek waited: its end is handled
        // only if the seek fails.
        bool endWaits = false;
    };
    // A load that took effect, or a play, waiting for the engine to start.
    struct StartRequest
    {
        Track track;
        bool play = false;
        // A load: its schedule goes when the engine fails to start, and its
        // caller is told how it ended; a play leaves the schedule.
        bool isLoad = false;
        LoadSettled settled;
        std::optional<Track> previous;
    };
    // The next file waiting to be opened behind the only scheduled one.
    struct AppendRequest
    {
        quint64 ticket = 0;
        quint64 job = 0;
        Track track;
        quint64 generation = 0;
        QUuid firstID;
    };

    void construct(std::unique_ptr<AudioOutput> output, const QString &settingsFilePath);

    // Sets a published property and notifies, also for an equal value.
    template<typename T, typename Signal>
    void publish(T &field, const T &value, Signal changed);
    void publishIsPlaying(bool value);
    void publishCurrentTime(double value);
    void publishDuration(double value);
    void publishCurrentTrack(const std::optional<Track> &value);
    void publishVolume(float value);
    void publishIsMuted(bool value);
    void volumeChangeHandler();
    void reportLoadFailure(const Track &track, const QString &error);

    static double duration(const AudioFile &file, double fallback);
    ScheduledTrack makeItem(const Track &track, OpenedFile opened);
    void schedule(const ScheduledTrack &item, double position, quint64 generation);
    void scheduledTrackFinished(const QUuid &id, quint64 generation);
    void invalidateSchedule();
    std::optional<QUuid> firstScheduledID() const;

    // Each runs when the files asked for are open (or failed to open).
    void loadOpened(quint64 ticket, OpenedFile opened);
    void applyLoad(LoadRequest &request, OpenedFile opened);
    void settle(LoadRequest &request, LoadResult::Status status, const std::optional<Track> &previous);
    // Drops a waiting load, telling its caller.
    void dropPendingLoad();
    // Drops a waiting request; its file is no longer opened for it.
    template<typename Request>
    void withdraw(std::optional<Request> &request);
    // A seek made with the files already open; false when they cannot serve.
    bool seekInOpenFiles(double target);
    void requestReschedule(RescheduleRequest::Kind kind, double position, const std::optional<Track> &next);
    void rescheduleOpened(quint64 ticket, QList<OpenedFile> files);
    // Acts on request once the engine runs, replacing a start still waiting.
    void startEngine(StartRequest request);
    void engineStartEnded(const QString &error);
    // Drops a start still waiting, telling a load's caller.
    void dropPendingStart();
    void appendNextTrack(const Track &track);
    void appendOpened(quint64 ticket, OpenedFile opened);
    // Queues an opened next file behind the only scheduled one.
    void appendItem(const Track &track, OpenedFile opened);
    void setUpProgressTimer();

    // Published state.
    bool m_isPlaying = false;
    double m_currentTime = 0;
    double m_duration = 0;
    std::optional<Track> m_currentTrack;
    float m_volume = 1.0f;
    bool m_isMuted = false;

    // The node outlives the engine that plays it.
    std::unique_ptr<PlayerNode> m_playerNode;
    std::unique_ptr<AudioEngine> m_engine;
    QList<ScheduledTrack> m_scheduledTracks;
    quint64 m_scheduleGeneration = 0;
    QTimer m_progressTimer{this}; // runs while playing only
    float m_volumeBeforeMute = 1.0f;
    double m_timelineBasePosition = 0;
    std::optional<qint64> m_timelineStartSample;
    std::unique_ptr<AudioOutputRouting::Host> m_outputHost;
    std::unique_ptr<AudioOutputRouting> m_outputRouting;

    std::unique_ptr<FileOpener> m_opener;
    quint64 m_lastTicket = 0;
    std::optional<LoadRequest> m_pendingLoad;
    std::optional<RescheduleRequest> m_pendingReschedule;
    std::optional<AppendRequest> m_pendingAppend;
    std::optional<StartRequest> m_pendingStart;
};
