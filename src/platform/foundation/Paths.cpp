#include "platform/foundation/Paths.h"

#include "platform/foundation/FileNames.h"
#include "platform/foundation/FileSystem.h"
#include "platform/foundation/PathTexts.h"
#include "platform/foundation/Text.h"

#include <QDir>

namespace Paths {

namespace {

// An absolute path that cleaning leaves as it is: no empty, "." or ".."
// component and no trailing "/". Kept as it is, it is not copied.
bool isClean(const QString &path)
{
    if (!path.startsWith(QLatin1Char('/')))
        return false;
    if (path.size() == 1)
        return true;
    if (path.endsWith(QLatin1Char('/')) || path.endsWith(QLatin1String("/.")) || path.endsWith(QLatin1String("/..")))
        return false;
    return !path.contains(QLatin1String("//")) && !path.contains(QLatin1String("/./")) &&
           !path.contains(QLatin1String("/../"));
}

// QUrl writes U+1FFFE and the like (the two last code points of each
// supplementary plane) as the bytes of their first surrogate alone.
bool holdsPlaneEndNoncharacter(const QString &text)
{
    for (const QChar c : text) {
        if (c.unicode() == 0xDFFE || c.unicode() == 0xDFFF)
            return true;
    }
    return false;
}

} // namespace

QString standardize(const QString &path)
{
    if (path.isEmpty() || isClean(path))
        return path;
    QString p = path;
    if (!QDir::isAbsolutePath(p))
        p = QDir::current().absoluteFilePath(p);
    p = QDir::cleanPath(p);
    if (p.size() > 1 && p.endsWith(QLatin1Char('/')))
        p.chop(1);
    return p;
}

QUrl standardizedFileURL(const QUrl &url)
{
    return QUrl::fromLocalFile(standardize(path(url)));
}

QUrl fileURL(const QString &path)
{
    return QUrl::fromLocalFile(path);
}

QString path(const QUrl &url)
{
    QString p = url.toLocalFile();
    if (p.isEmpty() && !url.isEmpty() && url.scheme().isEmpty())
        p = url.path();
    while (p.size() > 1 && p.endsWith(QLatin1Char('/')))
        p.chop(1);
    return p;
}

QString urlText(const QUrl &url)
{
    QString text = url.toString(QUrl::FullyEncoded);
    const QString decoded = url.path(QUrl::FullyDecoded);
    if (!url.isLocalFile() || !(FileNames::hasEscapedBytes(decoded) || holdsPlaneEndNoncharacter(decoded)))
        return text;
    static const QByteArray subDelimiters("/!$&'()*+,;=:@");
    const QString encoded = url.path(QUrl::FullyEncoded);
    const qsizetype at = text.indexOf(encoded, url.scheme().size() + 1);
    if (at >= 0)
        text.replace(at, encoded.size(),
                     QString::fromLatin1(FileNames::encode(decoded).toPercentEncoding(subDelimiters)));
    return text;
}

QUrl url(const QString &text)
{
    return parsedURL(QUrl(text, QUrl::StrictMode));
}

QUrl parsedURL(QUrl url)
{
    if (!url.isValid() || !url.isLocalFile())
        return url;
    const QString name = FileNames::decode(QByteArray::fromPercentEncoding(url.path(QUrl::FullyEncoded).toLatin1()));
    // QUrl decodes a noncharacter (U+FFFE, U+FDD0...) as U+FFFD, each byte.
    const QString local = url.toLocalFile();
    if (FileNames::hasEscapedBytes(name) || local != name) {
        url.setPath(name, QUrl::DecodedMode);
        return url;
    }
    // The parser leaves room for three times the text in what it keeps; the
    // same URL made from its path holds just the path, shared with the
    // favourites and relocation records of that path. A playlists store
    // keeps hundreds of thousands of them.
    QUrl compact = QUrl::fromLocalFile(PathTexts::shared(local));
    return compact == url ? compact : url;
}

QUrl enteredFileURL(const QUrl &url)
{
    if (!url.isLocalFile())
        return url;
    return fileURL(FileNames::fromQtPath(url.toLocalFile()));
}

bool isInside(const QString &path, const QString &root)
{
    if (path == root)
        return true;
    if (root.endsWith(QLatin1Char('/')))
        return path.startsWith(root);
    return path.size() > root.size() && path.startsWith(root) && path.at(root.size()) == QLatin1Char('/');
}

QString lastPathComponent(const QString &path)
{
    QString p = path;
    while (p.size() > 1 && p.endsWith(QLatin1Char('/')))
        p.chop(1);
    if (p == QLatin1String("/"))
        return p;
    const qsizetype slash = p.lastIndexOf(QLatin1Char('/'));
    return slash < 0 ? p : p.mid(slash + 1);
}

QString pathExtension(const QString &path)
{
    const QString name = lastPathComponent(path);
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    if (dot <= 0 || dot == name.size() - 1)
        return QString();
    return name.mid(dot + 1);
}

QString deletingPathExtension(const QString &name)
{
    const QString ext = pathExtension(name);
    const QString last = lastPathComponent(name);
    if (ext.isEmpty())
        return last;
    return last.left(last.size() - ext.size() - 1);
}

QString deletingLastPathComponent(const QString &path)
{
    const QString p = standardize(path);
    const qsizetype slash = p.lastIndexOf(QLatin1Char('/'));
    if (slash <= 0)
        return QStringLiteral("/");
    return p.left(slash);
}

QString resolvingSymlinks(const QString &path)
{
    return FileSystem::canonicalPath(path).value_or(path);
}

bool isInsideEquivalent(const QString &path, const QString &root)
{
    if (isInside(path, root))
        return true;
    return isInside(Text::canonical(path), Text::canonical(root));
}

QString replacingPrefix(const QString &path, const QString &oldPath, const QString &newPath)
{
    if (isInside(path, oldPath))
        return newPath + path.mid(oldPath.size());
    const QString canonicalPath = Text::canonical(path);
    const QString canonicalOld = Text::canonical(oldPath);
    if (!isInside(canonicalPath, canonicalOld))
        return path;
    // Composition never reaches across a "/": the part below the old path
    // starts after as many slashes in the path as the old path holds, and
    // keeps its own spelling there (another spelling is another file).
    const qsizetype slashes = canonicalOld.count(QLatin1Char('/'));
    qsizetype at = 0;
    for (qsizetype i = 0; i < slashes; ++i)
        at = path.indexOf(QLatin1Char('/'), at) + 1;
    if (!canonicalOld.endsWith(QLatin1Char('/'))) {
        at = path.indexOf(QLatin1Char('/'), at);
        if (at < 0)
            at = path.size();
    }
    return newPath + path.mid(at);
}

QString remapped(const QString &path, const QMap<QString, QString> &moves)
{
    const QString *winner = nullptr;
    for (auto it = moves.cbegin(); it != moves.cend(); ++it) {
        if ((!winner || it.key().size() > winner->size()) && isInsideEquivalent(path, it.key()))
            winner = &it.key();
    }
    return winner ? replacingPrefix(path, *winner, moves.value(*winner)) : path;
}

} // namespace Paths
