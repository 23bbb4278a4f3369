#include "platform/desktop/Desktop.h"

#include "platform/foundation/Paths.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusReply>
#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QStringList>

namespace {

const QString fileManagerService = QStringLiteral("org.freedesktop.FileManager1");

bool isAudioFile(const QString &path)
{
    static const QStringList audio = {QStringLiteral("mp3"), QStringLiteral("m4a"),  QStringLiteral("flac"),
                                      QStringLiteral("wav"), QStringLiteral("aiff"), QStringLiteral("aif"),
                                      QStringLiteral("aac"), QStringLiteral("ogg"),  QStringLiteral("alac")};
    return audio.contains(QFileInfo(path).suffix().toLower());
}

// A file manager may be started on demand by the bus, so an activatable
// name counts as well as a running one.
bool fileManagerAvailable(const QDBusConnection &bus)
{
    QDBusConnectionInterface *iface = bus.interface();
    if (!iface)
        return false;
    if (iface->isServiceRegistered(fileManagerService))
        return true;
    const QDBusReply<QStringList> activatable = iface->call(QStringLiteral("ListActivatableNames"));
    return activatable.isValid() && activatable.value().contains(fileManagerService);
}

} // namespace

Desktop &Desktop::shared()
{
    static Desktop desktop;
    return desktop;
}

void Desktop::revealInFileManager(const QList<QUrl> &urls)
{
    QList<QUrl> local;
    for (const QUrl &url : urls)
        if (url.isLocalFile())
            local.append(url);
    if (local.isEmpty())
        return;
    if (m_revealer) {
        m_revealer(local);
        return;
    }

    QDBusConnection bus = QDBusConnection::sessionBus();
    if (bus.isConnected() && fileManagerAvailable(bus)) {
        QStringList uris;
        for (const QUrl &url : local)
            uris.append(Paths::urlText(url)); // the name's own bytes
        QDBusMessage call =
            QDBusMessage::createMethodCall(fileManagerService, QStringLiteral("/org/freedesktop/FileManager1"),
                                           fileManagerService, QStringLiteral("ShowItems"));
        call << uris << QString();
        bus.asyncCall(call);
        return;
    }
    // No file manager on the bus: open the folder that holds the item.
    const QString parent = Paths::deletingLastPathComponent(local.constFirst().toLocalFile());
    QDesktopServices::openUrl(QUrl::fromEncoded(Paths::urlText(QUrl::fromLocalFile(parent)).toLatin1()));
}

bool Desktop::isOpenable(const QUrl &url)
{
    if (!url.isValid())
        return false;
    const QString scheme = url.scheme().toLower();
    if (scheme == QLatin1String("https") || scheme == QLatin1String("http"))
        return !url.host().isEmpty();
    if (scheme == QLatin1String("mailto"))
        return !url.path().isEmpty();
    if (url.isLocalFile())
        return !isAudioFile(url.toLocalFile());
    return false;
}

bool Desktop::openUrl(const QUrl &url)
{
    if (!isOpenable(url))
        return false;
    if (m_opener)
        return m_opener(url);
    return QDesktopServices::openUrl(url);
}
