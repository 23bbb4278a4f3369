/*
 * Passes local items to the file manager over the session bus, and links to their default
 * handlers. A callback set in m_revealer or m_opener takes the place of the desktop. openUrl hands
 * on only what isOpenable accepts, while the folder opened as a reveal's fallback skips that
 * check. That fallback may run after revealInFileManager has returned, and uses whichever opener
 * is set by then.
 */
#include "platform/desktop/Desktop.h"

#include "platform/foundation/Paths.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusError>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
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
    // Judged by the name alone, without opening the file: "Mix.01.FLAC" has the suffix "FLAC",
    // which is lower-cased to match "flac".
    return audio.contains(QFileInfo(path).suffix().toLower());
}

} // namespace

Desktop &Desktop::shared()
{
    static Desktop desktop;
    return desktop;
}

void Desktop::revealInFileManager(const QList<QUrl> &urls)
{
    // Other urls are dropped and the order is kept, so the first local one decides the fallback
    // folder.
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

    // Where no file manager answers: the folder that holds the first item.
    const QString parent = Paths::deletingLastPathComponent(local.constFirst().toLocalFile());
    const QUrl folder = QUrl::fromEncoded(Paths::urlText(QUrl::fromLocalFile(parent)).toLatin1());
    // Holds its own copy of the folder, because the bus's answer can call it once this function's
    // locals are gone.
    auto openFolder = [this, folder] {
        if (m_opener)
            m_opener(folder);
        else
            QDesktopServices::openUrl(folder);
    };
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        openFolder();
        return;
    }
    QStringList uris;
    for (const QUrl &url : local)
        uris.append(Paths::urlText(url)); // the name's own bytes
    QDBusMessage call =
        QDBusMessage::createMethodCall(fileManagerService, QStringLiteral("/org/freedesktop/FileManager1"),
                                       fileManagerService, QStringLiteral("ShowItems"));
    // ShowItems takes a list of URIs and then a startup id, so both arguments must be sent for the
    // call to match.
    call << uris << QString();
    // Asked without waiting: the bus starts a file manager that is not
    // running, and answers that none is there; a bus or file manager that
    // does not answer never holds the window up.
    auto *watcher = new QDBusPendingCallWatcher(bus.asyncCall(call), QCoreApplication::instance());
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, [openFolder](QDBusPendingCallWatcher *answer) {
        answer->deleteLater();
        switch (answer->error().type()) {
        case QDBusError::ServiceUnknown:
        case QDBusError::UnknownObject:
        case QDBusError::UnknownInterface:
        case QDBusError::UnknownMethod:
            openFolder();
            break;
        default:
            break; // shown, or a file manager that is slow: not opened twice
        }
    });
}

bool Desktop::isOpenable(const QUrl &url)
{
    if (!url.isValid())
        return false;
    const QString scheme = url.scheme().toLower();
    if (scheme == QLatin1String("https") || scheme == QLatin1String("http"))
        return !url.host().isEmpty();
    // The address is the url's path, so a bare "mailto:" is refused.
    if (scheme == QLatin1String("mailto"))
        return !url.path().isEmpty();
    // Existence is not checked here; a missing document still counts as openable.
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
