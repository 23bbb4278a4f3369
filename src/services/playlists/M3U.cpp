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
#include <optional>

namespace M3U {

namespace {

// Every line-break character ends a line, so CR LF leaves an empty line.
const QRegularExpression &lineBreak()
{
    static const QRegularExpression expression(QStringLiteral("[\\n\\x{000B}\\x{000C}\\r\\x{0085}\\x{2028}\\x{2029}]"));
    return expression;
}

// Whether a path read back from its plain line is the same path: a name
// may hold a line break, end in white space (lines are read trimmed) or
// not be UTF-8 (the file is read as UTF-8).
bool survivesAsLine(const QString &path, const QByteArray &bytes)
{
    return bytes.isValidUtf8() && !path.contains(lineBreak()) &&
           !(path.isEmpty() || path.front().isSpace() || path.back().isSpace());
}

// Repeated slashes name the same file, but a leading "//" would make the
// URL's host of the first folder, which the path then loses.
QString singleSlashes(QString path)
{
    static const QRegularExpression slashes(QStringLiteral("/{2,}"));
    return path.replace(slashes, QStringLiteral("/"));
}

// The local path of a "file://" line, the way other players write names a
// line cannot hold; absent for any other line.
std::optional<QString> fileURLPath(const QString &line)
{
    if (!line.startsWith(QLatin1String("file://"), Qt::CaseInsensitive))
        return std::nullopt;
    const QUrl url = Paths::url(line);
    if (!url.isValid() || !url.isLocalFile() || !url.host().isEmpty())
        return std::nullopt;
    const QString path = url.toLocalFile();
    if (!path.startsWith(QLatin1Char('/')))
        return std::nullopt;
    return path;
}

} // namespace

QByteArray text(const QList<QUrl> &urls)
{
    QByteArray out("#EXTM3U\n");
    for (const QUrl &url : urls) {
        const QString path = url.path(QUrl::FullyDecoded);
        const QByteArray bytes = FileNames::encode(path);
        // A name no line can hold goes as its file URL: its bytes percent-encoded.
        out += survivesAsLine(path, bytes) ? bytes : Paths::urlText(url).toLatin1();
        out += '\n';
    }
    return out;
}

QList<QUrl> paths(const QString &text, const QString &folder)
{
    QList<QUrl> urls;
    for (const QString &raw : text.split(lineBreak())) {
        const QString line = raw.trimmed();
        if (line.isEmpty() || line.startsWith(QLatin1Char('#')))
            continue;
        QString path;
        // Only a leading slash makes a line absolute: QDir takes a name that
        // begins with ':' for a resource and would leave it relative.
        if (const std::optional<QString> named = fileURLPath(line))
            path = singleSlashes(*named);
        else if (line.startsWith(QLatin1Char('/')))
            path = singleSlashes(line);
        else
            path = QDir::cleanPath(folder + QLatin1Char('/') + line);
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
