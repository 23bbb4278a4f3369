// Play order: the chosen track, shuffle, repeat, history, the track handed to
// the engine for a gapless join, and the media keys. PlayOrder decides; this
// file publishes what it decided and plays.
//
// Every read of the playing queue through currentIndex or the shuffle order
// is bounds-checked: an order that no longer fits the queue is drawn again,
// and an index outside the queue stops the engine rather than reading past
// the end.
#include "app/AppState.h"
#include "platform/foundation/FileNames.h"

#include "app/TrackMatching.h"
#include "audio/engine/AudioEngineManager.h"
#include "platform/foundation/Logging.h"
#include "platform/foundation/Paths.h"
#include "services/nowplaying/NowPlayingService.h"

#include <QRandomGenerator>

namespace {
QRandomGenerator &shuffleSource()
{
    return *QRandomGenerator::global();
}
} // namespace

// --- Choosing and starting a track ---

void AppState::play(const Track &track)
{
    const PlayOrder::Choice choice = m_playOrder.chosen(m_playbackQueue, track);
    // The published order of the two assignments differs by source.
    if (choice.source == PlayOrder::Choice::fromPlayingQueue) {
        setCurrentIndex(choice.currentIndex);
        setPlayingQueue(choice.playingQueue);
    } else {
        setPlayingQueue(choice.playingQueue);
        setCurrentIndex(choice.currentIndex);
    }
    if (m_playOrder.isShuffleEnabled)
        rebuildShuffleOrder(m_playOrder.currentIndex);
    loadAndPlay(track);
}

void AppState::loadAndPlay(const Track &track)
{
    loadAndPlay(track, LoadAttempt());
}

void AppState::loadAndPlay(const Track &track, LoadAttempt attempt)
{
    // The engine looks at the file away from this thread; what follows a
    // load is done once it has taken effect (or failed).
    if (attempt.failures > 0)
        m_quietFailurePath = TrackMatching::filePath(track);
    else
        m_quietFailurePath.reset();
    const QPointer<AppState> self(this);
    m_audioEngine->load(track, 0, true, [self, track, attempt](const AudioEngineManager::LoadResult &result) {
        if (self)
            self->trackLoadSettled(track, result, attempt);
    });
}

void AppState::trackLoadSettled(const Track &track, const AudioEngineManager::LoadResult &result, LoadAttempt attempt)
{
    using Status = AudioEngineManager::LoadResult::Status;
    switch (result.status) {
    case Status::dropped:
        return;
    case Status::fileNotFound:
        // Its folder may have been renamed or moved while the queue played:
        // looked for once before the file is called missing.
        if (!attempt.folderLookedFor) {
            attempt.folderLookedFor = true;
            followMovedFolder(track, [track, attempt](AppState &state, const RelocationStore::Moves &moves) {
                state.missingFileLookedFor(track, moves, attempt);
            });
            return;
        }
        missingFileLookedFor(track, {}, attempt);
        return;
    case Status::failed:
        // The engine has told onLoadFailed; the track that was playing plays
        // on untouched (its next track is not queued again behind it).
        passOnAfterFailure(track, attempt);
        return;
    case Status::loaded:
        break;
    }
    m_quietFailurePath.reset();
    addToPlaybackHistory(result.previousTrack);
    refreshGaplessQueue();
    scheduleNextFolderPreparation();
    persistPlayerState();
}

void AppState::missingFileLookedFor(const Track &track, const RelocationStore::Moves &moves, LoadAttempt attempt)
{
    // Only while the queue still stands at the track: another choice made
    // meanwhile wins.
    const QString path = TrackMatching::filePath(track);
    const std::optional<qint64> at = m_playOrder.validCurrentIndex();
    if (!at || m_audioEngine->loadingTrack())
        return;
    const Track &current = m_playOrder.playingQueue.at(*at);
    if (!moves.isEmpty() && TrackMatching::filePath(current) == Paths::remapped(path, moves)) {
        loadAndPlay(current, attempt);
        return;
    }
    if (TrackMatching::filePath(current) != path)
        return;
    if (attempt.failures == 0)
        setPlaybackErrorMessage(QStringLiteral("File not found: ") +
                                FileNames::display(Paths::lastPathComponent(Paths::path(track.url()))));
    else
        qCInfo(lcApp) << "Passed over a missing file:" << Paths::path(track.url());
    passOnAfterFailure(track, attempt);
}

void AppState::passOnAfterFailure(const Track &failed, LoadAttempt attempt)
{
    ++attempt.failures;
    // On a later turn, after the failure's message: the user may have chosen
    // another track meanwhile, which then wins.
    const QPointer<AppState> self(this);
    QMetaObject::invokeMethod(
        this,
        [self, failed, attempt] {
            if (!self)
                return;
            AppState &s = *self;
            const std::optional<qint64> at = s.m_playOrder.validCurrentIndex();
            if (!at || TrackMatching::filePath(s.m_playOrder.playingQueue.at(*at)) != TrackMatching::filePath(failed) ||
                s.m_audioEngine->loadingTrack())
                return;
            if (attempt.failures >= s.m_playOrder.playingQueue.size()) {
                s.m_quietFailurePath.reset();
                return;
            }
            const PlayOrder::Step step =
                attempt.backward ? s.m_playOrder.previous(shuffleSource()) : s.m_playOrder.next(shuffleSource());
            // At the end (or the start) of the queue what plays goes on.
            if (step.move != PlayOrder::Step::toIndex) {
                s.m_quietFailurePath.reset();
                return;
            }
            s.keepShuffleOrder(step.order);
            s.setCurrentIndex(step.order.currentIndex);
            LoadAttempt next = attempt;
            next.folderLookedFor = false;
            s.playCurrentIndex(next);
        },
        Qt::QueuedConnection);
}

void AppState::addToPlaybackHistory(const std::optional<Track> &track)
{
    if (!track)
        return;
    if (const std::optional<QList<Track>> history = m_playOrder.historyWith(*track))
        setPlaybackHistory(*history);
}

// --- Shuffle and repeat ---

void AppState::keepShuffleOrder(const PlayOrder &order)
{
    m_playOrder.shuffleOrder = order.shuffleOrder;
    m_playOrder.shufflePosition = order.shufflePosition;
}

void AppState::rebuildShuffleOrder(std::optional<qint64> pinning)
{
    keepShuffleOrder(m_playOrder.reshuffled(pinning, shuffleSource()));
}

void AppState::toggleShuffle()
{
    setIsShuffleEnabled(!m_playOrder.isShuffleEnabled);
    if (m_playOrder.isShuffleEnabled)
        rebuildShuffleOrder(m_playOrder.currentIndex);
    m_settings.setValue(QStringLiteral("IsShuffleEnabled"), m_playOrder.isShuffleEnabled);
    // While a track plays, the next track already queued stays.
    if (!m_audioEngine->isPlaying())
        refreshGaplessQueue();
}

void AppState::cycleRepeatMode()
{
    setRepeatMode(m_playOrder.repeatMode.cycled());
}

// --- Next and previous ---

void AppState::takeStep(const PlayOrder::Step &step, bool backward)
{
    keepShuffleOrder(step.order);
    switch (step.move) {
    case PlayOrder::Step::toIndex:
        setCurrentIndex(step.order.currentIndex);
        playCurrentIndex(LoadAttempt{.backward = backward});
        break;
    case PlayOrder::Step::stay:
        playCurrentIndex(LoadAttempt{.backward = backward});
        break;
    case PlayOrder::Step::end:
        endOfPlayingQueue();
        break;
    }
}

void AppState::playNext()
{
    if (!m_playOrder.playingQueue.isEmpty())
        takeStep(m_playOrder.next(shuffleSource()));
}

void AppState::playPrevious()
{
    if (!m_playOrder.playingQueue.isEmpty())
        takeStep(m_playOrder.previous(shuffleSource()), true);
}

void AppState::playCurrentIndex(LoadAttempt attempt)
{
    if (!m_playOrder.isValidIndex(m_playOrder.currentIndex)) {
        m_audioEngine->stop();
        return;
    }
    loadAndPlay(m_playOrder.playingQueue.at(m_playOrder.currentIndex), attempt);
}

void AppState::endOfPlayingQueue()
{
    if (m_playOrder.repeatMode == RepeatMode::nextFolder) {
        advanceToNextFolderWhenReady();
        return;
    }
    // Stops in place: the track stays loaded at position 0, the queue and
    // the order stay as they are.
    m_audioEngine->stop();
}

bool AppState::isAtEndOfPlayingQueue() const
{
    return m_playOrder.isAtEnd();
}

// --- Gapless hand-over ---

std::optional<Track> AppState::gaplessNextTrack()
{
    if (m_playOrder.playingQueue.isEmpty() || !m_audioEngine->currentTrack())
        return std::nullopt;
    const PlayOrder::Lookahead next = m_playOrder.upcoming(shuffleSource());
    keepShuffleOrder(next.order);
    if (next.index)
        return m_playOrder.playingQueue.at(*next.index);
    if (m_playOrder.repeatMode == RepeatMode::nextFolder && m_preparedNextFolderTransition &&
        !m_preparedNextFolderTransition->contents.tracks.isEmpty())
        return m_preparedNextFolderTransition->contents.tracks.constFirst();
    return std::nullopt;
}

void AppState::refreshGaplessQueue()
{
    if (!m_audioEngine->currentTrack())
        return;
    m_audioEngine->setNextTrack(gaplessNextTrack());
}

void AppState::handleGaplessTransition(const Track &track)
{
    if (const std::optional<qint64> left = m_playOrder.validCurrentIndex())
        addToPlaybackHistory(m_playOrder.playingQueue.at(*left));

    if (m_playOrder.repeatMode == RepeatMode::nextFolder && m_preparedNextFolderTransition &&
        !m_preparedNextFolderTransition->contents.tracks.isEmpty() &&
        TrackMatching::filePath(m_preparedNextFolderTransition->contents.tracks.constFirst()) ==
            TrackMatching::filePath(track)) {
        activateNextFolder(*m_preparedNextFolderTransition, track);
        persistPlayerState();
        refreshGaplessQueue();
        scheduleNextFolderPreparation();
        return;
    }

    const PlayOrder::Arrival arrival = m_playOrder.arrived(track, shuffleSource());
    keepShuffleOrder(arrival.order);
    if (arrival.currentIndex)
        setCurrentIndex(*arrival.currentIndex);
    persistPlayerState();
    refreshGaplessQueue();
}

// --- Media keys ---

void AppState::setupMediaKeys()
{
    const QPointer<AppState> self(this);
    const auto act = [self](void (*action)(AppState &)) {
        return [self, action] {
            if (self)
                action(*self);
        };
    };
    NowPlayingService::shared().setupRemoteCommands(
        act([](AppState &s) { s.m_audioEngine->resume(); }), act([](AppState &s) { s.m_audioEngine->pause(); }),
        act([](AppState &s) { s.m_audioEngine->togglePlayPause(); }), act([](AppState &s) { s.playNext(); }),
        act([](AppState &s) { s.playPrevious(); }));
    // A volume set from the desktop is set as the volume control sets it.
    NowPlayingService::shared().setupVolumeControl([self](double volume) {
        if (self)
            self->m_audioEngine->setVolume(float(volume));
    });
}
