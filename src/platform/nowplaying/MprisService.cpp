/*
 * Publishes the current track, volume and available commands on D-Bus and carries client requests
 * back to handlers. The constructor exports the object and asks for the bus name; signals are sent
 * only once the bus has granted it. A new table is announced at once, while its cover is written
 * by a single worker thread and announced separately, with a request number to drop results that
 * come too late. Client commands go the other way as queued calls on this object's thread, so a
 * handler does not run inside the call that asked for it.
 */
#include "platform/nowplaying/MprisService.h"

#include "platform/foundation/Text.h"
#include "platform/nowplaying/MprisAdaptors.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

const QString MprisService::serviceName = QStringLiteral("org.mpris.MediaPlayer2.orvantis");
const QString MprisService::objectPath = QStringLiteral("/org/mpris/MediaPlayer2");

namespace {

const QString kPlayerInterface = QStringLiteral("org.mpris.MediaPlayer2.Player");

// Seconds to the microseconds MPRIS counts in; none for a value that has no meaning.
std::optional<qint64> microseconds(double seconds)
{
    // A track with an infinite or negative duration thus gets no mpris:length at all.
    if (!std::isfinite(seconds) || seconds < 0)
        return std::nullopt;
    const double us = std::round(seconds * 1e6);
    // Converting a double beyond the qint64 range (about 9.22e18) is undefined, so values near the
    // limit become the maximum.
    if (us >= 9.2e18)
        return std::numeric_limits<qint64>::max();
    return static_cast<qint64>(us);
}

// The track id must be an object path outside /org/mpris; the file path is
// hashed so the same file always gets the same id.
QDBusObjectPath trackObjectPath(const QString &identifier)
{
    // MPRIS reserves this path to mean that there is no track.
    if (identifier.isEmpty())
        return QDBusObjectPath(QStringLiteral("/org/mpris/MediaPlayer2/TrackList/NoTrack"));
    // Object paths allow only letters, digits and underscores between slashes, which hex digits
    // satisfy whatever the identifier contains.
    const QByteArray hash =
        QCryptographicHash::hash(Text::canonical(identifier).toUtf8(), QCryptographicHash::Sha1).toHex();
    return QDBusObjectPath(QStringLiteral("/org/orvantis/Track/t") + QString::fromLatin1(hash));
}

const QString busService = QStringLiteral("org.freedesktop.DBus");
const QString busPath = QStringLiteral("/org/freedesktop/DBus");
// RequestName's flag and answers.
constexpr quint32 doNotQueue = 4;
// The name is ours with either answer; with doNotQueue, a name held by another process gives a
// different one instead of a place in the queue.
constexpr quint32 primaryOwner = 1;
constexpr quint32 alreadyOwner = 4;

} // namespace

MprisService::MprisService(const QDBusConnection &bus, QObject *parent, const QString &artworkFolder)
    : QObject(parent),
      m_bus(bus),
      m_artworkFile(std::make_shared<ArtworkFile>(artworkFolder))
{
    // One thread runs the jobs in the order they were queued, which gives ArtworkFile its one call
    // at a time.
    m_artworkWorker.setMaxThreadCount(1);
    new MprisRootAdaptor(this);
    new MprisPlayerAdaptor(this);
    if (!m_bus.isConnected())
        return;
    // The object is in place before the name is requested, so a client that sees the name appear
    // finds something to talk to.
    if (!m_bus.registerObject(objectPath, this, QDBusConnection::ExportAdaptors))
        return;
    m_objectRegistered = true;
    // The name is asked for without waiting: a bus that does not answer
    // never holds up the window (this is made while it starts).
    QDBusMessage request =
        QDBusMessage::createMethodCall(busService, busPath, busService, QStringLiteral("RequestName"));
    request << serviceName << quint32(doNotQueue);
    m_askingForName = true;
    auto *answer = new QDBusPendingCallWatcher(m_bus.asyncCall(request), this);
    connect(answer, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher *watcher) {
        watcher->deleteLater();
        // Cleared before withdraw() can run below, which would otherwise send ReleaseName for a
        // name that was just refused.
        m_askingForName = false;
        const QDBusPendingReply<quint32> reply = *watcher;
        const bool owned = reply.isValid() && (reply.value() == primaryOwner || reply.value() == alreadyOwner);
        // m_objectRegistered is false here when withdraw() was called while the answer was still
        // on its way.
        if (!owned || !m_objectRegistered) {
            // Taken by another player, or given up meanwhile.
            if (owned)
                releaseName();
            withdraw();
            return;
        }
        m_published = true;
        // A table set before the name was granted had its cover skipped by setNowPlayingInfo(), so
        // it is made now.
        if (m_hasInfo && m_info.artwork)
            prepareArtworkFile(*m_info.artwork);
    });
}

MprisService::~MprisService()
{
    // The file job in hand ends; the file goes with the last reference.
    m_artworkWorker.clear();
    m_artworkWorker.waitForDone();
    withdraw();
}

// The name is also released while its request is unanswered, since the bus may still grant it. The
// flags are cleared as they are read, so a repeated call after publication sends nothing.
void MprisService::withdraw()
{
    // Neither waits for the bus: the name is handed back by a message (and
    // by the bus itself when the process ends).
    if (std::exchange(m_published, false) || m_askingForName)
        releaseName();
    if (std::exchange(m_objectRegistered, false))
        m_bus.unregisterObject(objectPath);
}

void MprisService::releaseName()
{
    QDBusMessage release =
        QDBusMessage::createMethodCall(busService, busPath, busService, QStringLiteral("ReleaseName"));
    release << serviceName;
    m_bus.asyncCall(release);
}

void MprisService::setNowPlayingInfo(const NowPlayingInfo &info)
{
    // Compared before m_info is overwritten, as the old identifier is lost after that.
    const bool sameTrack = m_hasInfo && Text::canonicallyEqual(info.trackIdentifier, m_info.trackIdentifier);
    m_info = info;
    m_hasInfo = true;
    // position() counts from this moment, so the clock restarts with every table, even for the
    // same track.
    m_sincePublished.start();

    // Raising the request number makes a job already running count as outdated. The clear() is
    // queued behind that job, so it also deletes the file the job may still write.
    if (!m_published || !m_info.artwork) {
        m_artUrl.clear();
        m_artKey.clear();
        ++m_artworkRequest;
        m_artworkRequested = false;
        m_requestedArtKey.clear();
        QtConcurrent::run(&m_artworkWorker, [file = m_artworkFile] { file->clear(); });
    } else if (m_info.artwork->key != m_artKey) {
        // Shown without a cover until its file is ready.
        m_artUrl.clear();
        m_artKey.clear();
        prepareArtworkFile(*m_info.artwork);
    }

    emitPropertiesChanged(
        {{QStringLiteral("Metadata"), metadata()}, {QStringLiteral("PlaybackStatus"), playbackStatus()}});
    // The same track published again may stand at another position.
    if (sameTrack && m_published) {
        // Position is declared as not announcing its changes, so Seeked is how clients learn of a
        // jump.
        if (auto *player = findChild<MprisPlayerAdaptor *>())
            Q_EMIT player->Seeked(position());
    }
}

void MprisService::prepareArtworkFile(const NowPlayingInfo::Artwork &artwork)
{
    // A table that changes only the title while its cover is being made keeps the running job,
    // whose request number stays current.
    if (m_artworkRequested && m_requestedArtKey == artwork.key)
        return;
    const quint64 request = ++m_artworkRequest;
    m_artworkRequested = true;
    m_requestedArtKey = artwork.key;
    // The job holds the shared file and a copy of the read function, not this object, so reading
    // and encoding touch no service state. Without a read function the bytes are empty and
    // publish() gives no URL. The continuation runs on this object's thread.
    QtConcurrent::run(&m_artworkWorker, [file = m_artworkFile, read = artwork.read] {
        return file->publish(read ? read() : QByteArray());
    }).then(this, [this, request, key = artwork.key](const std::optional<QUrl> &url) {
        artworkFileReady(request, key, url);
    });
}

// If cover A is request 1 and cover B becomes request 2, A's result is ignored on arrival and the
// preparing flag stays set for B.
void MprisService::artworkFileReady(quint64 request, const QString &key, const std::optional<QUrl> &url)
{
    // A newer table asked for another cover, or none, meanwhile.
    if (request != m_artworkRequest)
        return;
    m_artworkRequested = false;
    m_requestedArtKey.clear();
    // After a failure m_artKey stays empty, so the next table with the same key tries again.
    if (!url || !m_info.artwork || m_info.artwork->key != key)
        return;
    m_artUrl = url->toString();
    m_artKey = key;
    emitPropertiesChanged({{QStringLiteral("Metadata"), metadata()}});
}

void MprisService::addCommandHandler(RemoteCommand command, std::function<void()> handler)
{
    m_handlers[command].push_back(std::move(handler));
    // Before publication this sends nothing; clients that come later read the properties
    // themselves.
    emitCapabilitiesChanged();
}

void MprisService::setVolume(double volume)
{
    m_volume = std::isfinite(volume) ? std::clamp(volume, 0.0, 1.0) : 0.0;
    emitPropertiesChanged({{QStringLiteral("Volume"), m_volume}});
}

void MprisService::setVolumeHandler(std::function<void(double)> handler)
{
    m_volumeHandler = std::move(handler);
}

void MprisService::requestVolume(double volume)
{
    // clamp() would let NaN through, so it is dropped; infinities become 0 or 1.
    if (std::isnan(volume))
        return;
    const double clamped = std::clamp(volume, 0.0, 1.0);
    if (!m_volumeHandler) {
        setVolume(clamped);
        return;
    }
    // The handler is looked up again when the call runs, as it may have been replaced or emptied
    // since. m_volume is left alone here and changes through setVolume().
    QMetaObject::invokeMethod(
        this,
        [this, clamped] {
            if (m_volumeHandler)
                m_volumeHandler(clamped);
        },
        Qt::QueuedConnection);
}

bool MprisService::isCommandEnabled(RemoteCommand command) const
{
    const auto it = m_handlers.find(command);
    return it != m_handlers.end() && !it->second.empty();
}

QVariantMap MprisService::metadata() const
{
    if (!m_hasInfo)
        return {};
    QVariantMap map;
    map.insert(QStringLiteral("mpris:trackid"), QVariant::fromValue(trackObjectPath(m_info.trackIdentifier)));
    map.insert(QStringLiteral("xesam:title"), m_info.title);
    // MPRIS defines the artist as a list of strings, even for a single name.
    map.insert(QStringLiteral("xesam:artist"), QStringList{m_info.artist});
    map.insert(QStringLiteral("xesam:album"), m_info.albumTitle);
    if (const auto length = microseconds(m_info.playbackDuration))
        map.insert(QStringLiteral("mpris:length"), QVariant::fromValue(qlonglong(*length)));
    if (!m_artUrl.isEmpty())
        map.insert(QStringLiteral("mpris:artUrl"), m_artUrl);
    return map;
}

QString MprisService::playbackStatus() const
{
    if (!m_hasInfo)
        return QStringLiteral("Stopped");
    return m_info.playbackRate > 0 ? QStringLiteral("Playing") : QStringLiteral("Paused");
}

qint64 MprisService::position() const
{
    if (!m_hasInfo)
        return 0;
    // Like a now-playing display, the position runs on from the published one at the published rate.
    double seconds = std::isfinite(m_info.elapsedPlaybackTime) ? m_info.elapsedPlaybackTime : 0.0;
    // Published at 30 s with rate 1, the position 2500 ms later is 32.5 s, returned as 32500000. A
    // paused track stays at its published time.
    if (m_info.playbackRate > 0 && std::isfinite(m_info.playbackRate))
        seconds += m_info.playbackRate * double(m_sincePublished.elapsed()) / 1000.0;
    const double duration = m_info.playbackDuration;
    // Keeps the position from running past the end of the track; with an unknown duration there is
    // no upper limit.
    if (std::isfinite(duration) && duration > 0)
        seconds = std::min(seconds, duration);
    return microseconds(std::max(seconds, 0.0)).value_or(0);
}

void MprisService::receive(RemoteCommand command)
{
    const auto it = m_handlers.find(command);
    if (it == m_handlers.end())
        return;
    // The sender is answered when this returns; the handlers run on a later turn.
    QMetaObject::invokeMethod(
        this,
        [handlers = it->second] {
            for (const auto &handler : handlers) {
                if (handler)
                    handler();
            }
        },
        Qt::QueuedConnection);
    // A call from the bus is answered now and acted on right after, on this
    // turn: a repaint already waiting on it would hold the action back.
    if (calledFromDBus()) {
        // Stops Qt from sending its own reply on return, since the reply is sent by hand on the
        // next line, before the handlers run.
        setDelayedReply(true);
        connection().send(message().createReply());
        // Delivers the call queued above, together with any earlier ones still waiting for this
        // object, in their order.
        QCoreApplication::sendPostedEvents(this, QEvent::MetaCall);
    }
}

void MprisService::setRaiseHandler(std::function<void()> handler)
{
    m_raiseHandler = std::move(handler);
    if (!m_published)
        return;
    // Built here because emitPropertiesChanged() names the Player interface, while CanRaise
    // belongs to the root one.
    QDBusMessage signal = QDBusMessage::createSignal(objectPath, QStringLiteral("org.freedesktop.DBus.Properties"),
                                                     QStringLiteral("PropertiesChanged"));
    signal << QStringLiteral("org.mpris.MediaPlayer2") << QVariantMap{{QStringLiteral("CanRaise"), canRaise()}}
           << QStringList();
    m_bus.send(signal);
}

void MprisService::raise()
{
    if (!m_raiseHandler)
        return;
    // The handler is copied, so replacing it before the call runs does not affect this request.
    QMetaObject::invokeMethod(
        this, [handler = m_raiseHandler] { handler(); }, Qt::QueuedConnection);
}

void MprisService::refuse(const QString &method)
{
    // Outside a bus call there is no message to answer, so nothing happens.
    if (calledFromDBus())
        sendErrorReply(QDBusError::NotSupported, QStringLiteral("%1 is not offered by this player.").arg(method));
}

void MprisService::emitPropertiesChanged(const QVariantMap &changed)
{
    if (!m_published)
        return;
    QDBusMessage signal = QDBusMessage::createSignal(objectPath, QStringLiteral("org.freedesktop.DBus.Properties"),
                                                     QStringLiteral("PropertiesChanged"));
    // The last argument lists properties changed without their value; it is empty because the new
    // values are sent along.
    signal << kPlayerInterface << changed << QStringList();
    m_bus.send(signal);
}

void MprisService::emitCapabilitiesChanged()
{
    // All four are sent whichever command gained a handler; togglePlayPause has no property of its
    // own and changes none of them.
    emitPropertiesChanged({
        {QStringLiteral("CanPlay"), isCommandEnabled(RemoteCommand::play)},
        {QStringLiteral("CanPause"), isCommandEnabled(RemoteCommand::pause)},
        {QStringLiteral("CanGoNext"), isCommandEnabled(RemoteCommand::nextTrack)},
        {QStringLiteral("CanGoPrevious"), isCommandEnabled(RemoteCommand::previousTrack)},
    });
}
