#include "audio/engine/AudioEngineManager.h"

#include "audio/devices/AudioOutputDeviceService.h"
#include "audio/devices/EngineOutputHost.h"

#include "platform/files/SettingsFile.h"
#include "platform/foundation/Logging.h"
#include "platform/foundation/Paths.h"
#include "platform/sound/AudioEngine.h"
#include "platform/sound/PlayerNode.h"

#include <QCoreApplication>
#include <QPointer>

#include <cmath>
#include <limits>

namespace {

constexpr int kProgressIntervalMs = 100;
constexpr qint64 kLargestFrameCount = 4294967295LL;

std::optional<QString> standardizedPath(const std::optional<Track> &track)
{
    if (!track)
        return std::nullopt;
    return Paths::path(Paths::standardizedFileURL(track->url()));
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
    m_opener = std::make_unique<FileOpener>(this);
}

AudioEngineManager::~AudioEngineManager()
{
    // Files still being opened are let go when they arrive.
    m_opener.reset();
    // No device notice reaches the engine from here on.
    m_outputRouting.reset();
    // The engine goes first: it stops calling into the node.
    m_engine.reset();
    for (const ScheduledTrack &item : std::as_const(m_scheduledTracks))
        FileOpener::removeTemporaryAlias(item.temporaryAliasPath);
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
    return FileOpener::temporaryAliasFolder();
}

void AudioEngineManager::setFileOpenFunction(FileOpener::OpenFunction open)
{
    // Results of the old opener still on their way are dropped.
    m_opener = std::make_unique<FileOpener>(this, std::move(open));
}

bool AudioEngineManager::isOpening() const
{
    return m_pendingLoad || m_pendingReschedule || m_pendingAppend;
}

std::optional<Track> AudioEngineManager::loadingTrack() const
{
    if (!m_pendingLoad)
        return std::nullopt;
    return m_pendingLoad->track;
}

double AudioEngineManager::duration(const AudioFile &file, double fallback)
{
    const double rate = file.sampleRate();
    // Until its frames are counted, the length listed for the track stands.
    if (rate > 0 && file.knowsLength()) {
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

std::optional<QUuid> AudioEngineManager::firstScheduledID() const
{
    if (m_scheduledTracks.isEmpty())
        return std::nullopt;
    return m_scheduledTracks.first().id;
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
    if (m_pendingReschedule && m_pendingReschedule->kind == RescheduleRequest::Kind::seek &&
        m_pendingReschedule->generation == generation && m_pendingReschedule->firstID == id) {
        // A seek in the file that just ended waits for its file: it is what
        // was asked for last, so the hand-over (or the end) waits for it and
        // happens only if the seek fails.
        m_pendingReschedule->endWaits = true;
        return;
    }
    const ScheduledTrack finished = m_scheduledTracks.takeFirst();
    FileOpener::removeTemporaryAlias(finished.temporaryAliasPath);
    // A file that broke off (a read error) is said as one that failed to
    // load; what follows goes on as it would.
    if (finished.file && finished.file->hasError())
        reportLoadFailure(finished.track, finished.file->errorString());

    if (!m_scheduledTracks.isEmpty()) {
        // Gapless hand-over: the next file has been playing since this one ended.
        ScheduledTrack &next = m_scheduledTracks.first();
        next.duration = duration(*next.file, next.duration);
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
    // First, so that the completions stopping releases are already stale
    // (and so are files still being opened for this schedule).
    ++m_scheduleGeneration;
    m_playerNode->stop();
    for (const ScheduledTrack &item : std::as_const(m_scheduledTracks))
        FileOpener::removeTemporaryAlias(item.temporaryAliasPath);
    m_scheduledTracks.clear();
}

void AudioEngineManager::startEngine(StartRequest request)
{
    dropPendingStart();
    m_pendingStart = std::move(request);
    // At once when the engine runs; else on a later turn of the main loop.
    m_engine->startInBackground([this](const QString &error) { engineStartEnded(error); });
}

void AudioEngineManager::dropPendingStart()
{
    if (!m_pendingStart)
        return;
    StartRequest dropped = std::move(*m_pendingStart);
    m_pendingStart.reset();
    if (dropped.settled)
        dropped.settled(LoadResult{LoadResult::Status::dropped, dropped.previous});
}

void AudioEngineManager::engineStartEnded(const QString &error)
{
    if (!m_pendingStart)
        return;
    StartRequest request = std::move(*m_pendingStart);
    m_pendingStart.reset();
    const auto settle = [&request](LoadResult::Status status) {
        if (request.settled)
            request.settled(LoadResult{status, request.previous});
    };
    if (!error.isEmpty()) {
        if (request.isLoad)
            invalidateSchedule();
        reportLoadFailure(request.track, error);
        settle(LoadResult::Status::failed);
        return;
    }
    if (m_scheduledTracks.isEmpty()) {
        // Nothing left to play (should a schedule have gone without the start).
        settle(LoadResult::Status::dropped);
        return;
    }
    if (request.play) {
        m_playerNode->play();
        publishIsPlaying(true);
    } else if (request.isLoad) {
        m_playerNode->pause();
        publishIsPlaying(false);
    }
    settle(LoadResult::Status::loaded);
}

// --- Loading ---

void AudioEngineManager::load(const Track &track, double position, bool autoplay, LoadSettled settled)
{
    dropPendingLoad();
    LoadRequest request;
    request.ticket = ++m_lastTicket;
    request.track = track;
    request.position = position;
    request.autoplay = autoplay;
    request.settled = std::move(settled);
    const quint64 ticket = request.ticket;
    m_pendingLoad = std::move(request);
    m_pendingLoad->job =
        m_opener->open({track}, [this, ticket](QList<OpenedFile> files) { loadOpened(ticket, files.takeFirst()); });
    // The sound server's handshake runs beside the open, not after it.
    m_engine->prepare();
}

void AudioEngineManager::loadAndPlay(const Track &track)
{
    load(track, 0, true);
}

template<typename Request>
void AudioEngineManager::withdraw(std::optional<Request> &request)
{
    if (!request)
        return;
    m_opener->withdraw(request->job);
    request.reset();
}

void AudioEngineManager::dropPendingLoad()
{
    if (!m_pendingLoad)
        return;
    m_opener->withdraw(m_pendingLoad->job);
    LoadRequest dropped = std::move(*m_pendingLoad);
    m_pendingLoad.reset();
    if (dropped.settled)
        dropped.settled(LoadResult{LoadResult::Status::dropped, m_currentTrack});
}

void AudioEngineManager::loadOpened(quint64 ticket, OpenedFile opened)
{
    if (!m_pendingLoad || m_pendingLoad->ticket != ticket) {
        opened.discard();
        return;
    }
    LoadRequest request = std::move(*m_pendingLoad);
    m_pendingLoad.reset();
    applyLoad(request, std::move(opened));
    // What was asked for while the file was opening, in its order.
    for (const std::function<void()> &action : std::as_const(request.deferred))
        action();
}

void AudioEngineManager::settle(LoadRequest &request, LoadResult::Status status, const std::optional<Track> &previous)
{
    if (request.settled)
        request.settled(LoadResult{status, previous});
}

void AudioEngineManager::applyLoad(LoadRequest &request, OpenedFile opened)
{
    const Track &track = request.track;
    const std::optional<Track> previous = m_currentTrack;
    if (opened.status == OpenedFile::Status::notFound) {
        if (!request.settled)
            reportLoadFailure(track, opened.error);
        settle(request, LoadResult::Status::fileNotFound, previous);
        return;
    }
    if (!opened.isOpened()) {
        reportLoadFailure(track, opened.error);
        settle(request, LoadResult::Status::failed, previous);
        return;
    }
    invalidateSchedule();
    // Pending work belonged to the schedule just dropped.
    withdraw(m_pendingReschedule);
    withdraw(m_pendingAppend);
    publishCurrentTrack(track);
    ScheduledTrack item = makeItem(track, std::move(opened));
    publishDuration(item.duration);

    double start = 0;
    if (request.position < m_duration || m_duration <= 0)
        start = std::clamp(request.position, 0.0, std::max(m_duration, 0.0));
    if (!std::isfinite(start))
        start = 0;
    publishCurrentTime(start);
    m_timelineBasePosition = start;
    m_timelineStartSample.reset();

    m_scheduledTracks = {item};
    schedule(item, start, m_scheduleGeneration);

    startEngine(StartRequest{track, request.autoplay, true, std::move(request.settled), previous});
}

std::optional<Track> AudioEngineManager::queuedNextTrack() const
{
    if (m_pendingReschedule)
        return m_pendingReschedule->next;
    if (m_pendingAppend)
        return m_pendingAppend->track;
    if (m_scheduledTracks.size() < 2)
        return std::nullopt;
    return m_scheduledTracks.at(1).track;
}

void AudioEngineManager::setNextTrack(const std::optional<Track> &next)
{
    if (m_pendingLoad) {
        m_pendingLoad->deferred.append([this, next] { setNextTrack(next); });
        return;
    }
    if (!m_currentTrack)
        return;
    if (m_pendingReschedule) {
        if (standardizedPath(m_pendingReschedule->next) == standardizedPath(next)) {
            if (next)
                m_pendingReschedule->next = next;
            return;
        }
        requestReschedule(m_pendingReschedule->kind, m_pendingReschedule->position, next);
        return;
    }
    if (m_scheduledTracks.isEmpty())
        return;
    const std::optional<Track> queued = queuedNextTrack();
    if (standardizedPath(queued) == standardizedPath(next)) {
        // The same file with fresh tags: the scheduled audio stays.
        if (next && m_pendingAppend)
            m_pendingAppend->track = *next;
        else if (next && m_scheduledTracks.size() == 2)
            m_scheduledTracks[1].track = *next;
        return;
    }
    if (m_scheduledTracks.size() == 1) {
        // Nothing is queued yet, or only being opened: no reschedule needed.
        withdraw(m_pendingAppend);
        if (next)
            appendNextTrack(*next);
        return;
    }
    // The current track goes on from where it is, with the new next track.
    requestReschedule(RescheduleRequest::Kind::rebuild, 0, next);
}

void AudioEngineManager::appendNextTrack(const Track &track)
{
    AppendRequest request;
    request.ticket = ++m_lastTicket;
    request.track = track;
    request.generation = m_scheduleGeneration;
    request.firstID = m_scheduledTracks.first().id;
    const quint64 ticket = request.ticket;
    m_pendingAppend = request;
    m_pendingAppend->job =
        m_opener->open({track}, [this, ticket](QList<OpenedFile> files) { appendOpened(ticket, files.takeFirst()); });
}

void AudioEngineManager::appendOpened(quint64 ticket, OpenedFile opened)
{
    if (!m_pendingAppend || m_pendingAppend->ticket != ticket) {
        opened.discard();
        return;
    }
    const AppendRequest request = *m_pendingAppend;
    m_pendingAppend.reset();
    // The schedule it was meant for has ended or been replaced meanwhile.
    if (request.generation != m_scheduleGeneration || m_scheduledTracks.size() != 1 ||
        m_scheduledTracks.first().id != request.firstID) {
        opened.discard();
        return;
    }
    appendItem(request.track, std::move(opened));
}

void AudioEngineManager::appendItem(const Track &track, OpenedFile opened)
{
    if (opened.status == OpenedFile::Status::notFound) {
        qCInfo(lcAudio) << "The next track's file is missing; nothing is queued after the current one:"
                        << Paths::path(track.url());
        if (onNextTrackMissing)
            onNextTrackMissing(track);
        return;
    }
    if (!opened.isOpened()) {
        reportLoadFailure(track, opened.error);
        return;
    }
    const ScheduledTrack item = makeItem(track, std::move(opened));
    m_scheduledTracks.append(item);
    schedule(item, 0, m_scheduleGeneration);
}

void AudioEngineManager::requestReschedule(RescheduleRequest::Kind kind, double position,
                                           const std::optional<Track> &next)
{
    withdraw(m_pendingAppend); // the next file goes with the new schedule
    RescheduleRequest request;
    request.ticket = ++m_lastTicket;
    request.kind = kind;
    request.position = position;
    request.current = *m_currentTrack;
    request.next = next;
    request.generation = m_scheduleGeneration;
    request.firstID = firstScheduledID();
    // What the request it replaces was waiting to do still holds.
    request.thenPlay = kind == RescheduleRequest::Kind::replay;
    if (m_pendingReschedule) {
        request.thenPlay = request.thenPlay || m_pendingReschedule->thenPlay;
        request.endWaits = m_pendingReschedule->endWaits && kind == RescheduleRequest::Kind::seek;
    }
    withdraw(m_pendingReschedule);
    QList<Track> tracks{request.current};
    if (next)
        tracks.append(*next);
    const quint64 ticket = request.ticket;
    m_pendingReschedule = request;
    m_pendingReschedule->job =
        m_opener->open(tracks, [this, ticket](QList<OpenedFile> files) { rescheduleOpened(ticket, std::move(files)); });
}

void AudioEngineManager::rescheduleOpened(quint64 ticket, QList<OpenedFile> files)
{
    const auto discardAll = [&files] {
        for (OpenedFile &file : files)
            file.discard();
    };
    if (!m_pendingReschedule || m_pendingReschedule->ticket != ticket) {
        discardAll();
        return;
    }
    const RescheduleRequest request = *m_pendingReschedule;
    m_pendingReschedule.reset();
    if (request.generation != m_scheduleGeneration || firstScheduledID() != request.firstID || !m_currentTrack) {
        discardAll();
        return;
    }
    OpenedFile current = files.takeFirst();
    if (!current.isOpened()) {
        // The old schedule goes on as it was.
        reportLoadFailure(request.current, current.error);
        discardAll();
        if (request.endWaits)
            scheduledTrackFinished(*request.firstID, request.generation);
        return;
    }
    double position = request.position;
    if (request.kind == RescheduleRequest::Kind::rebuild) {
        updateCurrentTime();
        position = m_currentTime;
    }
    const bool play = m_isPlaying || request.thenPlay;

    invalidateSchedule();
    const ScheduledTrack item = makeItem(request.current, std::move(current));
    if (request.kind == RescheduleRequest::Kind::replay &&
        (!(position >= 0) || (item.duration > 0 && position >= item.duration)))
        position = 0;
    m_scheduledTracks = {item};
    publishDuration(item.duration);
    if (request.kind != RescheduleRequest::Kind::rebuild)
        publishCurrentTime(position);
    m_timelineBasePosition = position;
    m_timelineStartSample.reset();
    schedule(item, position, m_scheduleGeneration);
    if (request.next && !files.isEmpty())
        appendItem(*request.next, files.takeFirst());
    if (play)
        resume();
}

void AudioEngineManager::preloadNextTrackIfNeeded(const Track &track)
{
    if (m_pendingLoad) {
        m_pendingLoad->deferred.append([this, track] { preloadNextTrackIfNeeded(track); });
        return;
    }
    if (m_currentTrack && m_scheduledTracks.size() == 1 && !m_pendingAppend && !m_pendingReschedule)
        appendNextTrack(track);
}

void AudioEngineManager::refreshTrackData(const Track &track)
{
    const QString path = Paths::path(Paths::standardizedFileURL(track.url()));
    const auto same = [&path](const Track &other) {
        return Paths::path(Paths::standardizedFileURL(other.url())) == path;
    };
    if (m_pendingLoad && same(m_pendingLoad->track))
        m_pendingLoad->track = track;
    for (ScheduledTrack &item : m_scheduledTracks) {
        if (same(item.track))
            item.track = track;
    }
    if (m_currentTrack && same(*m_currentTrack))
        publishCurrentTrack(track);
}

void AudioEngineManager::relocatePaths(const QMap<QString, QString> &moves)
{
    const auto relocated = [&moves](const Track &track) {
        return track.relocated(Paths::remapped(Paths::path(Paths::standardizedFileURL(track.url())), moves));
    };
    for (ScheduledTrack &item : m_scheduledTracks)
        item.track = relocated(item.track);
    // Files being opened keep their handles too; their tracks follow.
    if (m_pendingLoad)
        m_pendingLoad->track = relocated(m_pendingLoad->track);
    if (m_pendingAppend)
        m_pendingAppend->track = relocated(m_pendingAppend->track);
    if (m_pendingReschedule) {
        m_pendingReschedule->current = relocated(m_pendingReschedule->current);
        if (m_pendingReschedule->next)
            m_pendingReschedule->next = relocated(*m_pendingReschedule->next);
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
    // A track still waiting for its file plays once it is there.
    if (m_pendingLoad) {
        m_pendingLoad->autoplay = true;
        return;
    }
    if (!m_currentTrack)
        return;
    if (m_scheduledTracks.isEmpty()) {
        // After stop() or the end nothing is scheduled: play the current track
        // again from the position shown (from its start after the end), once
        // its file is open again (a seek waiting meanwhile plays from its
        // position).
        if (m_pendingReschedule)
            m_pendingReschedule->thenPlay = true;
        else
            requestReschedule(RescheduleRequest::Kind::replay, m_currentTime, std::nullopt);
        return;
    }
    // Plays once the engine runs (at once when it does).
    if (m_pendingStart)
        m_pendingStart->play = true;
    else
        startEngine(StartRequest{*m_currentTrack, true, false, {}, {}});
}

void AudioEngineManager::pause()
{
    if (m_pendingLoad)
        m_pendingLoad->autoplay = false;
    if (m_pendingStart)
        m_pendingStart->play = false;
    if (m_pendingReschedule && m_pendingReschedule->kind == RescheduleRequest::Kind::replay)
        withdraw(m_pendingReschedule);
    else if (m_pendingReschedule)
        m_pendingReschedule->thenPlay = false;
    updateCurrentTime();
    m_playerNode->pause();
    publishIsPlaying(false);
}

void AudioEngineManager::togglePlayPause()
{
    // A load still waiting counts with the playing state it will take.
    if (m_pendingLoad) {
        if (m_pendingLoad->autoplay)
            pause();
        else
            resume();
        return;
    }
    if (!m_currentTrack)
        return;
    if (m_pendingStart ? m_pendingStart->play : m_isPlaying)
        pause();
    else
        resume();
}

void AudioEngineManager::stop()
{
    dropPendingLoad();
    dropPendingStart();
    withdraw(m_pendingReschedule);
    withdraw(m_pendingAppend);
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
    if (!seekInOpenFiles(target))
        requestReschedule(RescheduleRequest::Kind::seek, target, queuedNextTrack());
}

bool AudioEngineManager::seekInOpenFiles(double target)
{
    // The files the schedule holds are read again from the new position: an
    // open builds the container's index anew (seconds and hundreds of
    // megabytes for a long audiobook), and a burst of seeks would hold one
    // per open under way.
    if (m_pendingLoad || m_pendingReschedule || m_scheduledTracks.isEmpty())
        return false;
    for (const ScheduledTrack &item : std::as_const(m_scheduledTracks)) {
        if (!item.file || item.file->hasError())
            return false;
    }
    // A next file still being opened is asked for again behind the new schedule.
    std::optional<Track> next;
    if (m_pendingAppend)
        next = m_pendingAppend->track;
    withdraw(m_pendingAppend);
    const bool play = m_isPlaying;
    // Out of the schedule before it is dropped: their links stay while they play.
    QList<ScheduledTrack> items;
    items.swap(m_scheduledTracks);
    invalidateSchedule();
    for (ScheduledTrack &item : items)
        item.id = QUuid::createUuid();
    ScheduledTrack &current = items.first();
    current.duration = duration(*current.file, current.duration);
    m_scheduledTracks = items;
    publishDuration(current.duration);
    publishCurrentTime(target);
    m_timelineBasePosition = target;
    m_timelineStartSample.reset();
    schedule(m_scheduledTracks.first(), target, m_scheduleGeneration);
    if (m_scheduledTracks.size() > 1)
        schedule(m_scheduledTracks.at(1), 0, m_scheduleGeneration);
    else if (next)
        appendNextTrack(*next);
    if (play)
        resume();
    return true;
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
    // A length counted while the file plays takes the place of the listed one.
    if (!m_scheduledTracks.isEmpty() && m_scheduledTracks.first().file) {
        ScheduledTrack &current = m_scheduledTracks.first();
        current.duration = duration(*current.file, current.duration);
        publishDuration(current.duration);
    }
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
    dropPendingStart();
    m_engine->stop();
    invalidateSchedule();
    publishIsPlaying(false);
}

void AudioEngineManager::setOutputUnitDevice(const QString &uid, std::function<void(qint32 status)> done)
{
    AudioOutput &output = m_engine->output();
    output.setPreferredSink(uid);
    // The switch stopped the engine and reloads what it played once the
    // stream is where it should be: nothing scheduled is kept meanwhile.
    m_engine->reset();
    if (!output.streamIndex()) {
        done(0); // the stream opens on the preferred sink
        return;
    }
    // The default as the server last named it: the server is not asked here.
    const std::optional<AudioOutputDevice> fallback =
        uid.isEmpty() ? AudioOutputDeviceService::defaultOutputDevice() : std::nullopt;
    m_engine->moveToSink(uid.isEmpty() ? (fallback ? fallback->id : QString()) : uid, std::move(done));
}
