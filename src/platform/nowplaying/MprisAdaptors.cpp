/*
 * Passes what D-Bus clients read, write and call on to the MprisService that owns both adaptors.
 * Transport methods become a RemoteCommand for receive(), and the matching Can properties ask
 * whether that command has a handler.
 */
#include "platform/nowplaying/MprisAdaptors.h"

#include "platform/nowplaying/MprisService.h"

// The service is also the QObject parent: Qt finds the adaptors to export among its children and
// deletes them with it, so m_service stays valid.
MprisRootAdaptor::MprisRootAdaptor(MprisService *service) : QDBusAbstractAdaptor(service), m_service(service)
{
}

bool MprisRootAdaptor::canRaise() const
{
    return m_service->canRaise();
}

void MprisRootAdaptor::Raise()
{
    m_service->raise();
}

MprisPlayerAdaptor::MprisPlayerAdaptor(MprisService *service) : QDBusAbstractAdaptor(service), m_service(service)
{
}

QString MprisPlayerAdaptor::playbackStatus() const
{
    return m_service->playbackStatus();
}

QVariantMap MprisPlayerAdaptor::metadata() const
{
    return m_service->metadata();
}

double MprisPlayerAdaptor::volume() const
{
    return m_service->volume();
}

void MprisPlayerAdaptor::setVolume(double volume)
{
    // With a volume handler set, volume() keeps its old value until the player reports the new
    // one.
    m_service->requestVolume(volume);
}

qlonglong MprisPlayerAdaptor::position() const
{
    return m_service->position();
}

bool MprisPlayerAdaptor::canGoNext() const
{
    return m_service->isCommandEnabled(RemoteCommand::nextTrack);
}

bool MprisPlayerAdaptor::canGoPrevious() const
{
    return m_service->isCommandEnabled(RemoteCommand::previousTrack);
}

bool MprisPlayerAdaptor::canPlay() const
{
    return m_service->isCommandEnabled(RemoteCommand::play);
}

bool MprisPlayerAdaptor::canPause() const
{
    return m_service->isCommandEnabled(RemoteCommand::pause);
}

void MprisPlayerAdaptor::Next()
{
    m_service->receive(RemoteCommand::nextTrack);
}

void MprisPlayerAdaptor::Previous()
{
    m_service->receive(RemoteCommand::previousTrack);
}

void MprisPlayerAdaptor::Pause()
{
    m_service->receive(RemoteCommand::pause);
}

void MprisPlayerAdaptor::PlayPause()
{
    m_service->receive(RemoteCommand::togglePlayPause);
}

void MprisPlayerAdaptor::Play()
{
    m_service->receive(RemoteCommand::play);
}

void MprisPlayerAdaptor::Stop()
{
    // Stop therefore does nothing while pause has no handler.
    m_service->receive(RemoteCommand::pause);
}

void MprisPlayerAdaptor::OpenUri(const QString &)
{
    // The client gets an error here, whereas Seek and SetPosition are silently ignored.
    m_service->refuse(QStringLiteral("OpenUri"));
}
