#include "services/playlists/M3U.h"

#include "models/Playlist.h"
#include "platform/files/AtomicWrite.h"
#include "platform/files/FileError.h"
#include "platform/foundation/FileNames.h"
#include "platform/foundation/FileSystem.h"
#include "platform/foundation/Paths.h"
#include "services/playlists/PlaylistManager.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>

#include <cerrno>

namespace M3U {

QByteArray text(const QList<QUrl> &urls)
{
    QByteArray out("#EXTM3U\n");
    for (const QUrl &url : urls) {
        // The name's own bytes, also where they are not UTF-8.
        out += FileNames::encode(url.path(QUrl::FullyDecoded));
        out += '\n';
    }
    return out;
}

QList<QUrl> paths(const QString &text, const QString &folder)
{
    // Every line-break character ends a line, so CR LF leaves an empty line.
    static const QRegularExpression lineBreak(QStringLiteral("[\\n\\x{000B}\\x{000C}\\r\\x{0085}\\x{2028}\\x{2029}]"));
    QList<QUrl> urls;
    for (const QString &raw : text.split(lineBreak)) {
        const QString line = raw.trimmed();
        if (line.isEmpty() || line.startsWith(QLatin1Char('#')))
            continue;
        // Repeated slashes name the same file, but a leading "//" would make
        // the URL's host of the first folder, which the path then loses.
        static const QRegularExpression slashes(QStringLiteral("/{2,}"));
        const QString path = QDir::isAbsolutePath(line) ? QString(line).replace(slashes, QStringLiteral("/"))
                                                        : QDir::cleanPath(QDir(folder).absoluteFilePath(line));
        urls.append(QUrl::fromLocalFile(path));
    }
    return urls;
}

} // namespace M3U

void PlaylistManager::exportToM3U(const Playlist &playlist, const QUrl &destinationURL) const
{
    QString error;
    if (!Files::writeAtomically(Paths::path(destinationURL), M3U::text(playlist.trackURLs), &error))
        throw FileError(error);
}

Playlist PlaylistManager::importM3U(const QUrl &url)
{
    const QString path = Paths::path(url);
    QFile file;
    if (!FileSystem::openForReading(file, path))
        throw FileError(QStringLiteral("Cannot read \"%1\": %2").arg(FileNames::display(path), qt_error_string(errno)));
    const QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError)
        throw FileError(QStringLiteral("Cannot read \"%1\": %2").arg(FileNames::display(path), file.errorString()));
    if (!bytes.isValidUtf8())
        throw FileError(QStringLiteral("\"%1\" is not UTF-8 text").arg(FileNames::display(path)));
    // Decoded as file names are, so a name holding characters of the range
    // that stands for stray bytes still reaches the system as these bytes.
    const QString text = FileNames::decode(bytes);

    const QString folder = Paths::deletingLastPathComponent(Paths::standardize(path));
    Playlist playlist(QUuid::createUuid(), Paths::deletingPathExtension(Paths::lastPathComponent(path)),
                      M3U::paths(text, folder));
    QList<Playlist> list = m_playlists;
    list.append(playlist);
    assign(std::move(list));
    save();
    return playlist;
}
