#pragma once
// The order the playing queue is played in: the queue and its current index,
// the shuffle switch with the shuffle order and its position, the repeat mode
// and the history of tracks that were left. Next, previous, the gapless
// hand-over and the end-of-queue test read the order through these rules, so
// all of them agree.
//
// A plain value. Every operation is a const function that returns the new
// value together with what it decided; the application state owns one, keeps
// the result, publishes the parts that are published and does the playing.
// Randomness comes in as a generator, so a seeded one gives a fixed order.

#include "app/RepeatMode.h"
#include "models/Track.h"

#include <QList>
#include <QRandomGenerator>

#include <optional>

struct PlayOrder
{
    // Tracks that were left, most recent first, at most this many.
    static constexpr qsizetype historyLimit = 30;

    QList<Track> playingQueue;
    qint64 currentIndex = 0;
    bool isShuffleEnabled = false;
    RepeatMode repeatMode = RepeatMode::off;
    // A permutation of the queue's indices and the position in it of the
    // next entry to play: entries before it were played in this pass.
    QList<qint64> shuffleOrder;
    qint64 shufflePosition = 0;
    QList<Track> playbackHistory;

    // --- Reading ---

    bool isValidIndex(qint64 index) const { return index >= 0 && index < playingQueue.size(); }
    // currentIndex when it points into the queue.
    std::optional<qint64> validCurrentIndex() const;
    // Shuffle applies: switched on and two or more tracks queued.
    bool usesShuffleOrder() const { return isShuffleEnabled && playingQueue.size() >= 2; }
    // No entry follows the current one (without wrapping).
    bool isAtEnd() const;

    // --- The shuffle order ---

    // A fresh order. Pinned at a queue index: that index first and counted
    // as played (position 1). Unpinned, or pinned outside the queue: all
    // indices shuffled, position 0. An empty queue gives an empty order.
    PlayOrder reshuffled(std::optional<qint64> pin, QRandomGenerator &random) const;
    // An order drawn for a queue of another length is drawn again, pinned
    // at the current index when that is valid; an empty order stays empty.
    PlayOrder fitted(QRandomGenerator &random) const;

    // --- Choosing a track ---

    // Where a chosen track is played from: the shown list when it holds the
    // track (by id), else its place in the playing queue (the element is
    // replaced by the given copy), else the track alone.
    struct Choice
    {
        enum Source {
            fromShownList,
            fromPlayingQueue,
            alone
        };
        Source source;
        QList<Track> playingQueue;
        qint64 currentIndex;
    };
    Choice chosen(const QList<Track> &shownList, const Track &track) const;

    // --- Moving through the queue ---

    // What a move decided, defined below.
    struct Step;
    struct Lookahead;
    struct Arrival;

    // Shuffle: the entry at the position, the position advancing; a used-up
    // order with repeat all starts an unpinned pass. Sequential: the next
    // index, after the last the first with repeat all.
    Step next(QRandomGenerator &random) const;
    // Shuffle: one entry back in the order, never wrapping (else a replay).
    // Sequential: the index before, at 0 the last with repeat all (else 0).
    Step previous(QRandomGenerator &random) const;

    // The queue index the engine should play after the current track,
    // without moving: the order may be drawn (an empty one pinned at the
    // current index, a used-up one with repeat all pinned likewise, so the
    // next pass starts with another track).
    Lookahead upcoming(QRandomGenerator &random) const;

    // The engine moved on to a track by itself: the entry at the shuffle
    // position when it is that track's file (the position advances), else
    // the first index of the track's file; nullopt: currentIndex unassigned.
    Arrival arrived(const Track &track, QRandomGenerator &random) const;

    // --- History ---

    // The history with a left track at its head, cut to the limit; nullopt
    // when the head already is that track (by id).
    std::optional<QList<Track>> historyWith(const Track &leftTrack) const;
};

struct PlayOrder::Step
{
    enum Move {
        toIndex, // currentIndex was assigned: play it
        stay,    // replay the current track, currentIndex unassigned
        end      // the end of the queue: nothing was assigned
    };
    PlayOrder order;
    Move move;
};

struct PlayOrder::Lookahead
{
    PlayOrder order;
    std::optional<qint64> index;
};

struct PlayOrder::Arrival
{
    PlayOrder order;
    std::optional<qint64> currentIndex;
};
