#pragma once
// What the desktop's now-playing display shows, and the media-key commands it
// can send back. One table replaces the previous one whole.

#include <QByteArray>
#include <QString>

#include <functional>
#include <optional>

struct NowPlayingInfo
{
    // Identifies the track to players' clients (the file's path); not shown.
    QString trackIdentifier;
    QString title;
    QString artist;
    QString albumTitle;
    double playbackDuration = 0;    // seconds
    double elapsedPlaybackTime = 0; // seconds, at the moment of publishing
    double playbackRate = 0;        // 1.0 playing, 0.0 paused
    // The cover, shown when its bytes decode; absent: no cover shown. Its
    // bytes are read (and decoded) on a worker thread, never on the
    // interface's; equal keys name the same picture.
    struct Artwork
    {
        QString key;
        std::function<QByteArray()> read;
    };
    std::optional<Artwork> artwork;
};

enum class RemoteCommand {
    play,
    pause,
    togglePlayPause,
    nextTrack,
    previousTrack,
};
