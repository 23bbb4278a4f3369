#pragma once
// The desktop's now-playing display and media keys: MPRIS 2 on a D-Bus bus
// under org.mpris.MediaPlayer2.orvantis, object /org/mpris/MediaPlayer2, with
// the root and Player interfaces. Without a bus, or when another process
// holds the name, it stays silent and keeps working for its callers.

#include "platform/nowplaying/ArtworkFile.h"
#include "platform/nowplaying/NowPlayingInfo.h"

#include <QDBusConnection>
#include <QDBusContext>
#include <QElapsedTimer>
#include <QObject>
#include <QThreadPool>
#include <QVariantMap>

#include <functional>
#include <map>
#include <memory>
#include <vector>

class MprisService : public QObject, protected QDBusContext
{
    Q_OBJECT
public:
    static const QString serviceName; // org.mpris.MediaPlayer2.orvantis
    static const QString objectPath;  // /org/mpris/MediaPlayer2

    explicit MprisService(const QDBusConnection &bus = QDBusConnection::sessionBus(), QObject *parent = nullptr,
                          const QString &artworkFolder = ArtworkFile::defaultFolder());
    ~MprisService() override;

    // True while the service owns its name on the bus (from the bus's
    // answer, which comes on the event loop after construction).
    bool isPublished() const { return m_published; }
    // Gives up the name and the object for good: the desktop's media keys and
    // now-playing display no longer reach this process (it is ending).
    void withdraw();

    // Replaces the whole published table and tells the bus. The cover's file
    // is made on a worker thread; it joins the table when it is ready (at
    // once when it is the cover already shown), if it is still the table's.
    void setNowPlayingInfo(const NowPlayingInfo &info);
    // Whether the cover's file is being made.
    bool isPreparingArtwork() const { return m_artworkRequested; }
    const NowPlayingInfo &nowPlayingInfo() const { return m_info; }

    // Enables the command and adds a handler; every handler of a command runs,
    // in the order added, on this object's thread after the sender has had its
    // answer. Handlers are never removed.
    void addCommandHandler(RemoteCommand command, std::function<void()> handler);
    bool isCommandEnabled(RemoteCommand command) const;

    // What Raise does (bring the player's window forward); CanRaise is true
    // once it is set. Runs on this object's thread after the sender's answer.
    void setRaiseHandler(std::function<void()> handler);
    bool canRaise() const { return bool(m_raiseHandler); }
    void raise();

    // The player's volume as clients see it (0...1), and the handler that
    // sets the player's volume when a client writes it. Setting the volume
    // here announces it; a write from a client only reaches the handler,
    // whose player then tells its new volume through setVolume().
    void setVolume(double volume);
    double volume() const { return m_volume; }
    void setVolumeHandler(std::function<void(double)> handler);
    // A client's write: clamped to 0...1 and handed on afterwards, like a
    // command. Without a handler the value is simply taken.
    void requestVolume(double volume);

    // What the Player interface shows.
    QVariantMap metadata() const;
    QString playbackStatus() const;
    qint64 position() const; // microseconds

    // A command from the bus: answered at once, acted on afterwards.
    void receive(RemoteCommand command);
    // A method this player does not offer: the sender gets an error.
    void refuse(const QString &method);

private:
    void emitPropertiesChanged(const QVariantMap &changed);
    void emitCapabilitiesChanged();
    void prepareArtworkFile(const NowPlayingInfo::Artwork &artwork);
    void artworkFileReady(quint64 request, const QString &key, const std::optional<QUrl> &url);

    void releaseName();

    QDBusConnection m_bus;
    bool m_published = false;
    bool m_objectRegistered = false;
    bool m_askingForName = false;
    NowPlayingInfo m_info;
    bool m_hasInfo = false;
    QString m_artUrl;
    QString m_artKey; // the cover m_artUrl shows
    QElapsedTimer m_sincePublished;
    // The cover's file, used on the worker only, one job at a time.
    std::shared_ptr<ArtworkFile> m_artworkFile;
    QThreadPool m_artworkWorker;
    quint64 m_artworkRequest = 0;
    bool m_artworkRequested = false;
    QString m_requestedArtKey;
    std::map<RemoteCommand, std::vector<std::function<void()>>> m_handlers;
    std::function<void()> m_raiseHandler;
    double m_volume = 1.0;
    std::function<void(double)> m_volumeHandler;
};
