/*
 * Works out moves through the playing queue as values: the methods are const and return a changed
 * copy, which the caller has to adopt for the move to take effect. In shuffle, shuffleOrder holds
 * indices into playingQueue and shufflePosition points one past the entry last taken, at the one
 * to play next. upcoming peeks at that entry, while next and arrived consume it.
 */
#include "app/PlayOrder.h"

#include "app/TrackMatching.h"
#include "models/TrackWalks.h"
#include "platform/foundation/Text.h"

#include <algorithm>
#include <numeric>

std::optional<qint64> PlayOrder::validCurrentIndex() const
{
    return isValidIndex(currentIndex) ? std::optional<qint64>(currentIndex) : std::nullopt;
}

bool PlayOrder::isAtEnd() const
{
    // Repeat isn't considered: this tells whether the current pass is used up, even if another
    // would follow.
    if (usesShuffleOrder())
        return shufflePosition >= shuffleOrder.size();
    return currentIndex + 1 >= playingQueue.size();
}

PlayOrder PlayOrder::reshuffled(std::optional<qint64> pin, QRandomGenerator &random) const
{
    PlayOrder result = *this;
    if (playingQueue.isEmpty()) {
        result.shuffleOrder.clear();
        result.shufflePosition = 0;
        return result;
    }
    TrackWalks::add(playingQueue.size());
    QList<qint64> indices(playingQueue.size());
    std::iota(indices.begin(), indices.end(), qint64(0));
    // A pin outside the queue cannot be the current track: draw unpinned.
    if (pin && isValidIndex(*pin)) {
        // Removing by position works only before the shuffle, while each index still equals its
        // place. For four tracks and pin 2, 0 1 3 is shuffled to, say, 3 0 1 and becomes 2 3 0 1.
        // Position 1 then marks the pinned track as already taken.
        indices.removeAt(*pin);
        std::shuffle(indices.begin(), indices.end(), random);
        indices.prepend(*pin);
        result.shufflePosition = 1;
    } else {
        std::shuffle(indices.begin(), indices.end(), random);
        result.shufflePosition = 0;
    }
    result.shuffleOrder = indices;
    return result;
}

PlayOrder PlayOrder::fitted(QRandomGenerator &random) const
{
    // A size that differs from the queue's means the order was drawn for another queue, and its
    // indices may be out of range. It is redrawn with the current track pinned. An empty order is
    // passed through undrawn.
    if (shuffleOrder.isEmpty() || shuffleOrder.size() == playingQueue.size())
        return *this;
    return reshuffled(validCurrentIndex(), random);
}

PlayOrder::Choice PlayOrder::chosen(const QList<Track> &shownList, const Track &track) const
{
    // The shown list wins, so playing a visible track makes that list the queue. Otherwise the
    // playing queue is kept, with the given track put in place of its entry so that newer data
    // isn't lost.
    if (const qsizetype shown = TrackMatching::indexOfID(shownList, track.id()); shown >= 0)
        return {Choice::fromShownList, shownList, shown};
    if (const qsizetype playing = TrackMatching::indexOfID(playingQueue, track.id()); playing >= 0) {
        QList<Track> queue = playingQueue;
        queue[playing] = track;
        return {Choice::fromPlayingQueue, queue, playing};
    }
    return {Choice::alone, {track}, 0};
}

PlayOrder::Step PlayOrder::next(QRandomGenerator &random) const
{
    if (usesShuffleOrder()) {
        PlayOrder order = fitted(random);
        if (order.shufflePosition >= 0 && order.shufflePosition < order.shuffleOrder.size()) {
            // With order 2 0 1 and position 1, the current index becomes 0 and the position 2.
            order.currentIndex = order.shuffleOrder.at(order.shufflePosition);
            ++order.shufflePosition;
            return {order, Step::toIndex};
        }
        if (repeatMode == RepeatMode::all) {
            // A fresh pass, not pinned: its first track may be the one just played.
            order = order.reshuffled(std::nullopt, random);
            order.currentIndex = order.shuffleOrder.constFirst();
            order.shufflePosition = 1;
            return {order, Step::toIndex};
        }
        return {order, Step::end};
    }
    PlayOrder order = *this;
    if (currentIndex + 1 < playingQueue.size()) {
        order.currentIndex = currentIndex + 1;
        return {order, Step::toIndex};
    }
    if (repeatMode == RepeatMode::all) {
        order.currentIndex = 0;
        return {order, Step::toIndex};
    }
    return {order, Step::end};
}

PlayOrder::Step PlayOrder::previous(QRandomGenerator &random) const
{
    if (usesShuffleOrder()) {
        PlayOrder order = fitted(random);
        // One entry back in the order; never wraps.
        if (order.shufflePosition >= 2 && order.shufflePosition - 2 < order.shuffleOrder.size()) {
            order.shufflePosition -= 2;
            order.currentIndex = order.shuffleOrder.at(order.shufflePosition);
            ++order.shufflePosition;
            return {order, Step::toIndex};
        }
        return {order, Step::stay};
    }
    PlayOrder order = *this;
    // Unlike shuffle this always names an index: at the first track it wraps to the last under
    // repeat all, and otherwise starts the first one again.
    if (currentIndex >= 1)
        order.currentIndex = currentIndex - 1;
    else if (repeatMode == RepeatMode::all)
        order.currentIndex = playingQueue.size() - 1;
    else
        order.currentIndex = 0;
    return {order, Step::toIndex};
}

PlayOrder::Lookahead PlayOrder::upcoming(QRandomGenerator &random) const
{
    if (playingQueue.isEmpty())
        return {*this, std::nullopt};
    if (usesShuffleOrder()) {
        PlayOrder order = fitted(random);
        // An order drawn while peeking is returned with the answer. The caller must keep it, or a
        // later step would draw anew and could lead to a different track than the one announced.
        if (order.shuffleOrder.isEmpty())
            order = order.reshuffled(validCurrentIndex(), random);
        if (order.shufflePosition >= 0 && order.shufflePosition < order.shuffleOrder.size())
            return {order, order.shuffleOrder.at(order.shufflePosition)};
        if (repeatMode == RepeatMode::all) {
            // The next pass starts after the current track, never with it.
            order = order.reshuffled(validCurrentIndex(), random);
            // In a queue of one the pinned track fills the whole order, so position 1 is past its
            // end and nothing is upcoming.
            if (order.shufflePosition < order.shuffleOrder.size())
                return {order, order.shuffleOrder.at(order.shufflePosition)};
        }
        return {order, std::nullopt};
    }
    // A current index of -1, before any track, gives the first track; anything lower fails the
    // first test.
    if (currentIndex + 1 >= 0 && currentIndex + 1 < playingQueue.size())
        return {*this, currentIndex + 1};
    if (repeatMode == RepeatMode::all)
        return {*this, 0};
    return {*this, std::nullopt};
}

PlayOrder::Arrival PlayOrder::arrived(const Track &track, QRandomGenerator &random) const
{
    PlayOrder order = fitted(random);
    const QString file = TrackMatching::filePath(track);
    // The expected shuffle entry is tried first. If the same file stands in the queue twice, this
    // picks the entry whose turn it is, not simply the first match, and moves the position on.
    const bool inOrder = order.usesShuffleOrder() && order.shufflePosition >= 0 &&
                         order.shufflePosition < order.shuffleOrder.size() &&
                         order.isValidIndex(order.shuffleOrder.at(order.shufflePosition)) &&
                         TrackMatching::filePath(playingQueue.at(order.shuffleOrder.at(order.shufflePosition))) == file;
    if (inOrder) {
        order.currentIndex = order.shuffleOrder.at(order.shufflePosition);
        ++order.shufflePosition;
        return {order, order.currentIndex};
    }
    if (const qsizetype index = TrackMatching::indexOfFile(playingQueue, track); index >= 0) {
        // Arrived out of turn or without shuffle: only the current index follows, and the shuffle
        // position stays where it was.
        order.currentIndex = index;
        return {order, index};
    }
    return {order, std::nullopt};
}

std::optional<QList<Track>> PlayOrder::historyWith(const Track &leftTrack) const
{
    // Absent means the history needs no change. Only an immediate repeat is left out: after A then
    // B, leaving A again gives A B A, newest first.
    if (!playbackHistory.isEmpty() && Text::canonicallyEqual(playbackHistory.constFirst().id(), leftTrack.id()))
        return std::nullopt;
    QList<Track> history = playbackHistory;
    history.prepend(leftTrack);
    // The newest entry is in front, so cutting the tail drops the oldest.
    if (history.size() > historyLimit)
        history.resize(historyLimit);
    return history;
}
