#pragma once
// The player's bridge to the desktop's now-playing display and media keys.
// One shared instance, made on first use (after the application object) and
// kept for the process; it keeps nothing of its own between calls.

#include "models/Track.h"

#include <QPointer>

#include <functional>

class MprisService;

class NowPlayingService
{
public:
    static NowPlayingService &shared();

    // Works on the given centre; shared() uses one on the session bus.
    explicit NowPlayingService(MprisService *center);

    // Enables play, pause, toggle, next and previous, in this order, each with a
    // handler that calls its callback. A command is answered with success at
    // once and its callback runs afterwards on the main thread. Each call adds
    // one more handler to every command.
    void setupRemoteCommands(std::function<void()> onPlay, std::function<void()> onPause,
                             std::function<void()> onToggle, std::function<void()> onNext,
                             std::function<void()> onPrevious);

    // Lets the desktop set the player's volume: onSetVolume gets the value
    // asked for, clamped to 0...1, afterwards on the main thread.
    void setupVolumeControl(std::function<void(double volume)> onSetVolume);
    // Tells the desktop the player's volume (0...1; 0 while muted).
    void updateVolume(double volume);

    // What the desktop's Raise does: bring the player's window forward.
    void setRaiseHandler(std::function<void()> onRaise);

    // Replaces the whole now-playing table: title, artist, album, duration,
    // elapsed time, rate (1.0 playing, 0.0 not) and the cover when it decodes
    // (a new cover joins once it is decoded, away from this thread).
    void updateNowPlaying(const Track &track, double currentTime, double duration, bool isPlaying);

    // Leaves the desktop for good, as the player ends: its media keys and
    // now-playing display no longer reach this process.
    void withdraw();

private:
    QPointer<MprisService> m_center;
};
