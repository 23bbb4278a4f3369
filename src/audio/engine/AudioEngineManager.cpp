#include "audio/engine/AudioEngineManager.h"
#include "platform/foundation/FileNames.h"
#include "platform/foundation/FileSystem.h"

#include "audio/devices/EngineOutputHost.h"

#include "platform/foundation/Logging.h"
#include "platform/foundation/Paths.h"
#include "platform/foundation/SettingsFile.h"
#include "platform/sound/AudioEngine.h"
#include "platform/sound/PlayerNode.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QPointer>

#include <cmath>
#include <limits>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr int kProgressIntervalMs = 100;
constexpr qint64 kLargestFrameCount = 4294967295LL;

// A folder that exists, is no link, belongs to this user and only this user
// can enter.
bool isPrivateFolder(const QString &path)
{
    struct stat info;
    if (::lstat(FileNames::encode(path).constData(), &info) != 0)
        return false;
    return S_ISDIR(info.st_mode) && info.st_uid == ::getuid() && (info.st_mode & 077) == 0;
}

} // namespace

AudioEngineManager::AudioEngineManager(QObject *parent) : QObject(parent)
{
    construct(nullptr, QString());
}

AudioEngineManager::AudioEngineManager(std::unique_ptr<AudioOutput> output, QObject *parent,
                                       const QString &settingsFilePath)
    : QObject(parent)
{
    construct(std::move(output), settingsFilePath);
}

void AudioEngineManager::construct(std::unique_ptr<AudioOutput> output, const QString &settingsFilePath)
{
    m_playerNode = std::make_unique<PlayerNode>();
    m_engine = std::make_unique<AudioEngine>(std::move(output));
    m_engine->attach(*m_playerNode);
    m_playerNode->setVolume(m_volume);
    // Devices listed, the default recorded, the saved device restored, the change listener registered.
    m_outputHost = std::make_unique<EngineOutputHost<AudioEngineManager>>(*this);
    m_outputRouting = std::make_unique<AudioOutputRouting>(
        *m_outputHost, settingsFilePath.isEmpty() ? SettingsFile::defaultPath() : settingsFilePath);
    connect(m_outputRouting.get(), &AudioOutputRouting::outputDevicesChanged, this,
            &AudioEngineManager::outputDevicesChanged);
    connect(m_outputRouting.get(), &AudioOutputRouting::selectedOutputDeviceUIDChanged, this,
            &AudioEngineManager::selectedOutputDeviceUIDChanged);
    connect(m_outputRouting.get(), &AudioOutputRouting::defaultOutputDeviceNameChanged, this,
            &AudioEngineManager::defaultOutputDeviceNameChanged);
    connect(m_outputRouting.get(), &AudioOutputRouting::outputDeviceErrorChanged, this,
            &AudioEngineManager::outputDeviceErrorChanged);
    setUpProgressTimer();
}

AudioEngineManager::~AudioEngineManager()
{
    // No device notice reaches the engine from here on.
    m_outputRouting.reset();
    // The engine goes first: it stops calling into the node.
    m_engine.reset();
    for (const ScheduledTrack &item : std::as_const(m_scheduledTracks))
        removeTemporaryAlias(item.temporaryAliasPath);
}

// --- Published properties ---

template<typename T, typename Signal>
void AudioEngineManager::publish(T &field, const T &value, Signal changed)
{
    field = value;
    Q_EMIT(this->*changed)(value);
}

void AudioEngineManager::publishIsPlaying(bool value)
{
    // The progress clock ticks only while playing: nothing wakes while idle.
    if (value)
        m_progressTimer.start();
    else
        m_progressTimer.stop();
    publish(m_isPlaying, value, &AudioEngineManager::isPlayingChanged);
}
void AudioEngineManager::publishCurrentTime(double value)
{
    publish(m_currentTime, value, &AudioEngineManager::currentTimeChanged);
}
void AudioEngineManager::publishDuration(double value)
{
    publish(m_duration, value, &AudioEngineManager::durationChanged);
}
void AudioEngineManager::publishVolume(float value)
{
    publish(m_volume, value, &AudioEngineManager::volumeChanged);
}
void AudioEngineManager::publishIsMuted(bool value)
{
    publish(m_isMuted, value, &AudioEngineManager::isMutedChanged);
}
void AudioEngineManager::publishCurrentTrack(const std::optional<Track> &value)
{
    publish(m_currentTrack, value, &AudioEngineManager::currentTrackChanged);
}

void AudioEngineManager::setVolume(float volume)
{
    publishVolume(volume);
    volumeChangeHandler();
}

void AudioEngineManager::volumeChangeHandler()
{
    if (m_volume > 0)
        publishIsMuted(false);
    m_playerNode->setVolume(m_isMuted ? 0.0f : m_volume);
}

void AudioEngineManager::reportLoadFailure(const Track &track, const QString &error)
{
    if (onLoadFailed)
        onLoadFailed(track, error);
}

// --- Files ---

QString AudioEngineManager::temporaryAliasFolder()
{
    QString base = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (base.isEmpty() || !isPrivateFolder(base)) {
        base = QDir::tempPath() + QStringLiteral("/orvantis-") + QString::number(::getuid());
        QDir().mkdir(base);
        QFile::setPermissions(base, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        // Someone else's folder, or a link planted at that name, is not used.
        if (!isPrivateFolder(base))
            return QString();
    }
    return base + QStringLiteral("/OrvantisPlaybackAliases");
}

bool AudioEngineManager::isMP4Container(const QString &path)
{
    QFile file;
    if (!FileSystem::openForReading(file, path))
        return false;
    const QByteArray head = file.read(12);
    file.close();
    return head.size() >= 8 && head.mid(4, 4) == "ftyp";
}

void AudioEngineManager::removeTemporaryAlias(const std::optional<QString> &path)
{
    if (path)
        QFile::remove(*path);
}

AudioEngineManager::OpenedFile AudioEngineManager::openAudioFile(const Track &track)
{
    const QString path = Paths::path(Paths::standardizedFileURL(track.url()));
    OpenedFile result;
    QString firstError;
    if (auto file = AudioFile::open(path, &firstError)) {
        result.file = std::move(file);
        return result;
    }
    if (!isMP4Container(path)) {
        result.error = firstError;
        return result;
    }
    // The reader refused MP4 content under this name: try it as ".m4a".
    const QString folder = temporaryAliasFolder();
    if (folder.isEmpty() || !QDir().mkpath(folder)) {
        result.error = QStringLiteral("The folder for temporary links cannot be made: %1")
                           .arg(folder.isEmpty() ? QDir::tempPath() : folder);
        return result;
    }
    const QString link = folder + QLatin1Char('/') + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper() +
                         QStringLiteral(".m4a");
    if (!FileSystem::makeSymbolicLink(path, link)) {
        removeTemporaryAlias(link);
        result.error = QStringLiteral("A temporary link cannot be made at %1").arg(link);
        return result;
    }
    QString secondError;
    if (auto file = AudioFile::open(link, &secondError)) {
        result.file = std::move(file);
        result.temporaryAliasPath = link;
        return result;
    }
    removeTemporaryAlias(link);
    result.error = secondError;
    return result;
}

double AudioEngineManager::duration(const AudioFile &file, double fallback)
{
    const double rate = file.sampleRate();
    if (rate > 0) {
        const double seconds = double(file.length()) / rate;
        if (std::isfinite(seconds) && seconds > 0)
            return seconds;
    }
    return fallback >= 0 ? fallback : 0; // a fallback that is not a number gives 0 too
}

ScheduledTrack AudioEngineManager::makeItem(const Track &track, OpenedFile opened)
{
    ScheduledTrack item;
    item.id = QUuid::createUuid();
    item.track = track;
    item.duration = duration(*opened.file, track.duration);
    item.file = std::move(opened.file);
    item.temporaryAliasPath = opened.temporaryAliasPath;
    return item;
}

// --- Scheduling ---

void AudioEngineManager::schedule(const ScheduledTrack &item, double position, quint64 generation)
{
    // The node calls back on its own thread; only "heard" counts, and it
    // reaches this object on the main thread, if the object still exists.
    QPointer<AudioEngineManager> weak(this);
    const QUuid id = item.id;
    auto completion = [weak, id, generation](PlayerNode::CompletionCallbackType type) {
        if (type != PlayerNode::CompletionCallbackType::dataPlayedBack)
            return;
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [weak, id, generation] {
                if (weak)
                    weak->scheduledTrackFinished(id, generation);
            },
            Qt::QueuedConnection);
    };
    if (!(position > 0)) {
        m_playerNode->scheduleFile(item.file, PlayerNode::CompletionCallbackType::dataPlayedBack, completion);
        return;
    }
    const double rate = item.file->sampleRate();
    const qint64 length = item.file->length();
    const double frame = std::trunc(position * rate);
    qint64 startFrame =
        frame >= double(std::numeric_limits<qint64>::max()) ? std::numeric_limits<qint64>::max() : qint64(frame);
    startFrame = std::clamp<qint64>(startFrame, 0, std::max<qint64>(length - 1, 0));
    const qint64 frameCount = std::clamp<qint64>(length - startFrame, 0, kLargestFrameCount);
    m_playerNode->scheduleSegment(item.file, startFrame, frameCount, PlayerNode::CompletionCallbackType::dataPlayedBack,
                                  completion);
}

void AudioEngineManager::scheduledTrackFinished(const QUuid &id, quint64 generation)
{
    if (generation != m_scheduleGeneration)
        return;
    if (m_scheduledTracks.isEmpty() || m_scheduledTracks.first().id != id)
        return;
    const ScheduledTrack finished = m_scheduledTracks.takeFirst();
    removeTemporaryAlias(finished.temporaryAliasPath);

    if (!m_scheduledTracks.isEmpty()) {
        // Gapless hand-over: the next file has been playing since this one ended.
        const ScheduledTrack &next = m_scheduledTracks.first();
        const Track track = next.track;
        publishCurrentTrack(track);
        publishDuration(next.duration);
        publishCurrentTime(0);
        m_timelineBasePosition = 0;
        m_timelineStartSample = m_playerNode->sampleTime();
        if (onGaplessTransition)
            onGaplessTransition(track);
        return;
    }
    publishCurrentTime(m_duration);
    // Played out: the output is held until the next play, so it does not
    // keep playing silence.
    m_playerNode->pause();
    publishIsPlaying(false);
    m_timelineStartSample.reset();
    if (onPlaybackEnded)
        onPlaybackEnded();
}

void AudioEngineManager::invalidateSchedule()
{
    // First, so that the completions stopping releases are already stale.
    ++m_scheduleGeneration;
    m_playerNode->stop();
    for (const ScheduledTrack &item : std::as_const(m_scheduledTracks))
        removeTemporaryAlias(item.temporaryAliasPath);
    m_scheduledTracks.clear();
}

bool AudioEngineManager::startEngineIfNeeded(QString *error)
{
    if (m_engine->isRunning())
        return true;
    return m_engine->start(error);
}

// --- Loading ---

void AudioEngineManager::load(const Track &track, double position, bool autoplay)
{
    const QString path = Paths::path(track.url());
    if (!FileSystem::exists(path)) {
        reportLoadFailure(track, QStringLiteral("File not found: ") + FileNames::display(Paths::lastPathComponent(path)));
        return;
    }
    OpenedFile opened = openAudioFile(track);
    if (!opened.file) {
        reportLoadFailure(track, opened.error);
        return;
    }
    invalidateSchedule();
    publishCurrentTrack(track);
    ScheduledTrack item = makeItem(track, std::move(opened));
    publishDuration(item.duration);

    double start = 0;
    if (position < m_duration || m_duration <= 0)
        start = std::clamp(position, 0.0, std::max(m_duration, 0.0));
    if (!std::isfinite(start))
        start = 0;
    publishCurrentTime(start);
    m_timelineBasePosition = start;
    m_timelineStartSample.reset();

    m_scheduledTracks = {item};
    schedule(item, start, m_scheduleGeneration);

    QString error;
    if (!startEngineIfNeeded(&error)) {
        invalidateSchedule();
        reportLoadFailure(track, error);
        return;
    }
    if (autoplay) {
        m_playerNode->play();
        publishIsPlaying(true);
    } else {
        m_playerNode->pause();
        publishIsPlaying(false);
    }
}

void AudioEngineManager::loadAndPlay(const Track &track)
{
    load(track, 0, true);
}

std::optional<Track> AudioEngineManager::queuedNextTrack() const
{
    if (m_scheduledTracks.size() < 2)
        return std::nullopt;
    return m_scheduledTracks.at(1).track;
}

void AudioEngineManager::setNextTrack(const std::optional<Track> &next)
{
    if (!m_currentTrack || m_scheduledTracks.isEmpty())
        return;
    const std::optional<Track> queued = queuedNextTrack();
    auto standardized = [](const std::optional<Track> &track) -> std::optional<QString> {
        if (!track)
            return std::nullopt;
        return Paths::path(Paths::standardizedFileURL(track->url()));
    };
    if (standardized(queued) == standardized(next)) {
        // The same file with fresh tags: the scheduled audio stays.
        if (next && m_scheduledTracks.size() == 2)
            m_scheduledTracks[1].track = *next;
        return;
    }
    if (m_scheduledTracks.size() == 1 && next) {
        appendNextTrack(*next);
        return;
    }
    // The current track goes on from where it is, with the new next track.
    updateCurrentTime();
    rescheduleCurrentTrack(m_currentTime, next, TimeShown::keep);
}

void AudioEngineManager::appendNextTrack(const Track &track)
{
    if (!FileSystem::exists(Paths::path(track.url()))) {
        qCInfo(lcAudio) << "The next track's file is missing; nothing is queued after the current one:"
                        << Paths::path(track.url());
        return;
    }
    OpenedFile opened = openAudioFile(track);
    if (!opened.file) {
        reportLoadFailure(track, opened.error);
        return;
    }
    const ScheduledTrack item = makeItem(track, std::move(opened));
    m_scheduledTracks.append(item);
    schedule(item, 0, m_scheduleGeneration);
}

void AudioEngineManager::rescheduleCurrentTrack(double position, const std::optional<Track> &next, TimeShown time)
{
    const Track current = *m_currentTrack;
    const bool wasPlaying = m_isPlaying;
    OpenedFile opened = openAudioFile(current);
    if (!opened.file) {
        reportLoadFailure(current, opened.error);
        return;
    }
    invalidateSchedule();
    const ScheduledTrack item = makeItem(current, std::move(opened));
    m_scheduledTracks = {item};
    publishDuration(item.duration);
    if (time == TimeShown::publishPosition)
        publishCurrentTime(position);
    m_timelineBasePosition = position;
    m_timelineStartSample.reset();
    schedule(item, position, m_scheduleGeneration);
    if (next)
        appendNextTrack(*next);
    if (wasPlaying)
        resume();
}

void AudioEngineManager::preloadNextTrackIfNeeded(const Track &track)
{
    if (m_currentTrack && m_scheduledTracks.size() == 1)
        appendNextTrack(track);
}

void AudioEngineManager::relocatePaths(const QMap<QString, QString> &moves)
{
    for (ScheduledTrack &item : m_scheduledTracks) {
        const QString path = Paths::path(Paths::standardizedFileURL(item.track.url()));
        item.track = item.track.relocated(Paths::remapped(path, moves));
    }
    if (m_currentTrack) {
        const QString path = Paths::path(Paths::standardizedFileURL(m_currentTrack->url()));
        const QString moved = Paths::remapped(path, moves);
        if (moved != path)
            publishCurrentTrack(m_currentTrack->relocated(moved));
    }
}

// --- Transport ---

void AudioEngineManager::resume()
{
    if (!m_currentTrack)
        return;
    if (m_scheduledTracks.isEmpty()) {
        // After stop() or the end nothing is scheduled: play the current track
        // again from the position shown (from its start after the end).
        const Track current = *m_currentTrack;
        OpenedFile opened = openAudioFile(current);
        if (!opened.file) {
            reportLoadFailure(current, opened.error);
            return;
        }
        const ScheduledTrack item = makeItem(current, std::move(opened));
        double position = m_currentTime;
        if (!(position >= 0) || (item.duration > 0 && position >= item.duration))
            position = 0;
        m_scheduledTracks = {item};
        publishDuration(item.duration);
        publishCurrentTime(position);
        m_timelineBasePosition = position;
        m_timelineStartSample.reset();
        schedule(item, position, m_scheduleGeneration);
    }
    QString error;
    if (!startEngineIfNeeded(&error)) {
        reportLoadFailure(*m_currentTrack, error);
        return;
    }
    m_playerNode->play();
    publishIsPlaying(true);
}

void AudioEngineManager::pause()
{
    updateCurrentTime();
    m_playerNode->pause();
    publishIsPlaying(false);
}

void AudioEngineManager::togglePlayPause()
{
    if (!m_currentTrack)
        return;
    if (m_isPlaying)
        pause();
    else
        resume();
}

void AudioEngineManager::stop()
{
    updateCurrentTime();
    invalidateSchedule();
    publishIsPlaying(false);
    publishCurrentTime(0);
    m_timelineBasePosition = 0;
    m_timelineStartSample.reset();
}

void AudioEngineManager::seek(double position)
{
    if (!m_currentTrack)
        return;
    double target = std::clamp(position, 0.0, std::max(m_duration, 0.0));
    if (std::isnan(target))
        target = 0;
    rescheduleCurrentTrack(target, queuedNextTrack(), TimeShown::publishPosition);
}

void AudioEngineManager::toggleMute()
{
    if (!m_isMuted) {
        m_volumeBeforeMute = m_volume;
        publishIsMuted(true);
        m_playerNode->setVolume(0);
    } else {
        publishIsMuted(false);
        setVolume(m_volumeBeforeMute);
        m_playerNode->setVolume(m_volume);
    }
}

// --- Progress ---

void AudioEngineManager::setUpProgressTimer()
{
    m_progressTimer.setInterval(kProgressIntervalMs);
    m_progressTimer.setTimerType(Qt::PreciseTimer);
    connect(&m_progressTimer, &QTimer::timeout, this, &AudioEngineManager::updateCurrentTime);
}

void AudioEngineManager::updateCurrentTime()
{
    if (!m_isPlaying || !(m_duration > 0))
        return;
    const std::optional<qint64> sample = m_playerNode->sampleTime();
    if (!sample)
        return;
    if (!m_timelineStartSample)
        m_timelineStartSample = *sample;
    const double rate = m_playerNode->outputSampleRate();
    if (!(rate > 0))
        return;
    const double elapsed = double(std::max<qint64>(*sample - *m_timelineStartSample, 0)) / rate;
    publishCurrentTime(std::min(m_timelineBasePosition + elapsed, m_duration));
}

// --- Output devices ---

void AudioEngineManager::stopForOutputSwitch()
{
    m_engine->stop();
    invalidateSchedule();
    publishIsPlaying(false);
}

int AudioEngineManager::setOutputUnitDevice(const QString &uid)
{
    AudioOutput &output = m_engine->output();
    output.setPreferredSink(uid);
    if (output.streamIndex()) {
        const QString sink = uid.isEmpty() ? output.defaultSinkName() : uid;
        const int status = output.moveToSink(sink);
        if (status != 0)
            return status;
    }
    m_engine->reset();
    return 0;
}
