/*
 * Passes the player's state to the desktop's centre, and hands the centre the callbacks through
 * which the desktop's commands come back. The centre is held by a pointer that turns null when the
 * application deletes it, so the calls made after that, or without an application, do nothing.
 * State goes out as one table built afresh for each update.
 */
#include "services/nowplaying/NowPlayingService.h"

#include "platform/nowplaying/MprisService.h"
#include "services/nowplaying/CoverImages.h"

#include <QCoreApplication>
#include <QThread>

NowPlayingService &NowPlayingService::shared()
{
    static NowPlayingService *instance = [] {
        // The centre belongs to the application object and lives on its thread;
        // without an application there is nothing to publish to.
        QCoreApplication *app = QCoreApplication::instance();
        // Stays null when the first call comes before the application exists, and that instance is
        // then kept for the process.
        MprisService *center = nullptr;
        if (app) {
            center = new MprisService(QDBusConnection::sessionBus());
            // The move has to come before the parent: Qt does not move an object that has a parent
            // to another thread, and a parent and its child must share one. This matters when the
            // first call is made off the application's thread.
            center->moveToThread(app->thread());
            center->setParent(app);
        }
        return new NowPlayingService(center);
    }();
    return *instance;
}

NowPlayingService::NowPlayingService(MprisService *center) : m_center(center)
{
}

void NowPlayingService::setupRemoteCommands(std::function<void()> onPlay, std::function<void()> onPause,
                                            std::function<void()> onToggle, std::function<void()> onNext,
                                            std::function<void()> onPrevious)
{
    if (!m_center)
        return;
    m_center->addCommandHandler(RemoteCommand::play, std::move(onPlay));
    m_center->addCommandHandler(RemoteCommand::pause, std::move(onPause));
    m_center->addCommandHandler(RemoteCommand::togglePlayPause, std::move(onToggle));
    m_center->addCommandHandler(RemoteCommand::nextTrack, std::move(onNext));
    m_center->addCommandHandler(RemoteCommand::previousTrack, std::move(onPrevious));
}

void NowPlayingService::setRaiseHandler(std::function<void()> onRaise)
{
    if (m_center)
        m_center->setRaiseHandler(std::move(onRaise));
}

void NowPlayingService::setupVolumeControl(std::function<void(double)> onSetVolume)
{
    if (m_center)
        m_center->setVolumeHandler(std::move(onSetVolume));
}

void NowPlayingService::updateVolume(double volume)
{
    if (m_center)
        m_center->setVolume(volume);
}

void NowPlayingService::updateNowPlaying(const Track &track, double currentTime, double duration, bool isPlaying)
{
    if (!m_center)
        return;
    // Starts from an empty table, so a track without a cover carries over nothing from the track
    // before.
    NowPlayingInfo info;
    info.trackIdentifier = track.id();
    info.title = track.title;
    info.artist = track.artist;
    info.albumTitle = track.album;
    info.playbackDuration = duration;
    info.elapsedPlaybackTime = currentTime;
    // A paused track still sends its elapsed time; the rate of 0 says that it does not advance.
    info.playbackRate = isPlaying ? 1.0 : 0.0;
    // The picture is read and decoded by the centre, away from this thread.
    if (const std::optional<CoverImages::Picture> picture = CoverImages::picture(track))
        info.artwork = NowPlayingInfo::Artwork{picture->key, picture->read};
    m_center->setNowPlayingInfo(info);
}

void NowPlayingService::withdraw()
{
    if (m_center)
        m_center->withdraw();
}
