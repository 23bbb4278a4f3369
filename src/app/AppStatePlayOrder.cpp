// Play order: the chosen track, shuffle, repeat, history, the track handed to
// the engine for a gapless join, and the media keys.
//
// Every read of the playing queue through currentIndex or the shuffle order
// is bounds-checked: an order that no longer fits the queue is drawn again,
// and an index outside the queue stops the engine rather than reading past
// the end.
#include "app/AppState.h"

#include "app/TrackMatching.h"
#include "audio/engine/AudioEngineManager.h"
#include "platform/foundation/Paths.h"
#include "platform/foundation/Text.h"
#include "services/nowplaying/NowPlayingService.h"

#include <QFileInfo>
#include <QRandomGenerator>

#include <algorithm>
#include <numeric>

using TrackMatching::indexOfFile;
using TrackMatching::indexOfID;

namespace {
constexpr qsizetype historyLimit = 30;
}

// --- Choosing and starting a track ---

void AppState::play(const Track &track)
{
    if (const qsizetype shown = indexOfID(m_playbackQueue, track.id()); shown >= 0) {
        setPlayingQueue(m_playbackQueue);
        setCurrentIndex(shown);
    } else if (const qsizetype playing = indexOfID(m_playingQueue, track.id()); playing >= 0) {
        setCurrentIndex(playing);
        QList<Track> queue = m_playingQueue;
        queue[playing] = track;
        setPlayingQueue(queue);
    } else {
        setPlayingQueue({track});
        setCurrentIndex(0);
    }
    if (m_isShuffleEnabled)
        rebuildShuffleOrder(m_currentIndex);
    loadAndPlay(track);
}

void AppState::loadAndPlay(const Track &track)
{
    if (!QFileInfo::exists(Paths::path(track.url()))) {
        setPlaybackErrorMessage(QStringLiteral("File not found: ") +
                                Paths::lastPathComponent(Paths::path(track.url())));
        return;
    }
    addToPlaybackHistory(m_audioEngine->currentTrack());
    m_audioEngine->load(track, 0, true);
    refreshGaplessQueue();
    scheduleNextFolderPreparation();
    persistPlayerState();
}

void AppState::addToPlaybackHistory(const std::optional<Track> &track)
{
    if (!track)
        return;
    if (!m_playbackHistory.isEmpty() && Text::canonicallyEqual(m_playbackHistory.constFirst().id(), track->id()))
        return;
    QList<Track> history = m_playbackHistory;
    history.prepend(*track);
    if (history.size() > historyLimit)
        history.resize(historyLimit);
    setPlaybackHistory(history);
}

// --- Shuffle and repeat ---

bool AppState::usesShuffleOrder() const
{
    return m_isShuffleEnabled && m_playingQueue.size() >= 2;
}

bool AppState::isValidQueueIndex(qint64 index) const
{
    return index >= 0 && index < m_playingQueue.size();
}

void AppState::rebuildShuffleOrder(std::optional<qint64> pinning)
{
    if (m_playingQueue.isEmpty()) {
        m_shuffleOrder.clear();
        m_shufflePosition = 0;
        return;
    }
    QList<qint64> indices(m_playingQueue.size());
    std::iota(indices.begin(), indices.end(), qint64(0));
    // A pin outside the queue cannot be the current track: draw unpinned.
    if (pinning && isValidQueueIndex(*pinning)) {
        indices.removeAt(*pinning);
        std::shuffle(indices.begin(), indices.end(), *QRandomGenerator::global());
        indices.prepend(*pinning);
        m_shuffleOrder = indices;
        m_shufflePosition = 1;
    } else {
        std::shuffle(indices.begin(), indices.end(), *QRandomGenerator::global());
        m_shuffleOrder = indices;
        m_shufflePosition = 0;
    }
}

void AppState::ensureShuffleOrderFitsQueue()
{
    if (m_shuffleOrder.isEmpty() || m_shuffleOrder.size() == m_playingQueue.size())
        return;
    rebuildShuffleOrder(isValidQueueIndex(m_currentIndex) ? std::optional<qint64>(m_currentIndex) : std::nullopt);
}

void AppState::toggleShuffle()
{
    setIsShuffleEnabled(!m_isShuffleEnabled);
    if (m_isShuffleEnabled)
        rebuildShuffleOrder(m_currentIndex);
    m_settings.setValue(QStringLiteral("IsShuffleEnabled"), m_isShuffleEnabled);
    // While a track plays, the next track already queued stays.
    if (!m_audioEngine->isPlaying())
        refreshGaplessQueue();
}

void AppState::cycleRepeatMode()
{
    setRepeatMode(m_repeatMode.cycled());
}

// --- Next and previous ---

void AppState::playNext()
{
    if (m_playingQueue.isEmpty())
        return;
    if (usesShuffleOrder()) {
        ensureShuffleOrderFitsQueue();
        if (m_shufflePosition >= 0 && m_shufflePosition < m_shuffleOrder.size()) {
            setCurrentIndex(m_shuffleOrder.at(m_shufflePosition));
            ++m_shufflePosition;
            playCurrentIndex();
        } else if (m_repeatMode == RepeatMode::all) {
            // A fresh pass, not pinned: its first track may be the one just played.
            rebuildShuffleOrder(std::nullopt);
            setCurrentIndex(m_shuffleOrder.constFirst());
            m_shufflePosition = 1;
            playCurrentIndex();
        } else {
            endOfPlayingQueue();
        }
        return;
    }
    if (m_currentIndex + 1 < m_playingQueue.size()) {
        setCurrentIndex(m_currentIndex + 1);
        playCurrentIndex();
    } else if (m_repeatMode == RepeatMode::all) {
        setCurrentIndex(0);
        playCurrentIndex();
    } else {
        endOfPlayingQueue();
    }
}

void AppState::playPrevious()
{
    if (m_playingQueue.isEmpty())
        return;
    if (usesShuffleOrder()) {
        ensureShuffleOrderFitsQueue();
        // One entry back in the order; never wraps.
        if (m_shufflePosition >= 2 && m_shufflePosition - 2 < m_shuffleOrder.size()) {
            m_shufflePosition -= 2;
            setCurrentIndex(m_shuffleOrder.at(m_shufflePosition));
            ++m_shufflePosition;
        }
    } else if (m_currentIndex >= 1) {
        setCurrentIndex(m_currentIndex - 1);
    } else if (m_repeatMode == RepeatMode::all) {
        setCurrentIndex(m_playingQueue.size() - 1);
    } else {
        setCurrentIndex(0);
    }
    playCurrentIndex();
}

void AppState::playCurrentIndex()
{
    if (!isValidQueueIndex(m_currentIndex)) {
        m_audioEngine->stop();
        return;
    }
    loadAndPlay(m_playingQueue.at(m_currentIndex));
}

void AppState::endOfPlayingQueue()
{
    if (m_repeatMode == RepeatMode::nextFolder) {
        advanceToNextFolderWhenReady();
        return;
    }
    // Stops in place: the track stays loaded at position 0, the queue and
    // the order stay as they are.
    m_audioEngine->stop();
}

bool AppState::isAtEndOfPlayingQueue() const
{
    if (usesShuffleOrder())
        return m_shufflePosition >= m_shuffleOrder.size();
    return m_currentIndex + 1 >= m_playingQueue.size();
}

// --- Gapless hand-over ---

std::optional<Track> AppState::gaplessNextTrack()
{
    if (m_playingQueue.isEmpty() || !m_audioEngine->currentTrack())
        return std::nullopt;
    const auto currentPin = [this] {
        return isValidQueueIndex(m_currentIndex) ? std::optional<qint64>(m_currentIndex) : std::nullopt;
    };
    if (usesShuffleOrder()) {
        ensureShuffleOrderFitsQueue();
        if (m_shuffleOrder.isEmpty())
            rebuildShuffleOrder(currentPin());
        if (m_shufflePosition >= 0 && m_shufflePosition < m_shuffleOrder.size())
            return m_playingQueue.at(m_shuffleOrder.at(m_shufflePosition));
        if (m_repeatMode == RepeatMode::all) {
            // The next pass starts after the current track, never with it.
            rebuildShuffleOrder(currentPin());
            if (m_shufflePosition < m_shuffleOrder.size())
                return m_playingQueue.at(m_shuffleOrder.at(m_shufflePosition));
        }
    } else if (m_currentIndex + 1 >= 0 && m_currentIndex + 1 < m_playingQueue.size()) {
        return m_playingQueue.at(m_currentIndex + 1);
    } else if (m_repeatMode == RepeatMode::all) {
        return m_playingQueue.constFirst();
    }
    if (m_repeatMode == RepeatMode::nextFolder && m_preparedNextFolderTransition &&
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
    if (isValidQueueIndex(m_currentIndex))
        addToPlaybackHistory(m_playingQueue.at(m_currentIndex));

    if (m_repeatMode == RepeatMode::nextFolder && m_preparedNextFolderTransition &&
        !m_preparedNextFolderTransition->contents.tracks.isEmpty() &&
        TrackMatching::filePath(m_preparedNextFolderTransition->contents.tracks.constFirst()) ==
            TrackMatching::filePath(track)) {
        activateNextFolder(*m_preparedNextFolderTransition, track);
        persistPlayerState();
        refreshGaplessQueue();
        scheduleNextFolderPreparation();
        return;
    }

    ensureShuffleOrderFitsQueue();
    const bool arrivedInOrder = usesShuffleOrder() && m_shufflePosition >= 0 &&
                                m_shufflePosition < m_shuffleOrder.size() &&
                                isValidQueueIndex(m_shuffleOrder.at(m_shufflePosition)) &&
                                TrackMatching::filePath(m_playingQueue.at(m_shuffleOrder.at(m_shufflePosition))) ==
                                    TrackMatching::filePath(track);
    if (arrivedInOrder) {
        setCurrentIndex(m_shuffleOrder.at(m_shufflePosition));
        ++m_shufflePosition;
    } else if (const qsizetype index = indexOfFile(m_playingQueue, track); index >= 0) {
        setCurrentIndex(index);
    }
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
}
