#pragma once
// What the desktop's now-playing display shows, and the media-key commands it
// can send back. One table replaces the previous one whole.

#include <QImage>
#include <QString>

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
    // The decoded cover with the bytes it came from; absent: no cover shown.
    struct Artwork
    {
        QImage image;
        QByteArray encoded;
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
