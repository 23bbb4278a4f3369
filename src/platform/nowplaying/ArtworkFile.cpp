/*
 * Turns encoded picture bytes into a private file and the URL that points to it. The bytes are
 * decoded to prove that they are a picture, kept unchanged when they are JPEG or PNG, and
 * otherwise encoded again before being written under a name made from their hash. The path of the
 * last file written links the calls: the same picture reuses it, while another picture,
 * undecodable bytes, clear() or destruction deletes that file.
 */
#include "platform/nowplaying/ArtworkFile.h"

#include <QBuffer>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QImageReader>
#include <QSaveFile>
#include <QStandardPaths>

#include <cstdio>

namespace {

const QString kPrefix = QStringLiteral("cover-");

// Clients read PNG and JPEG everywhere; anything else is re-encoded as PNG.
QByteArray fileFormat(const QByteArray &format)
{
    if (format == "jpeg" || format == "jpg")
        return "jpg";
    if (format == "png")
        return "png";
    return {};
}

// The picture decoded: at a small size when only whether it decodes matters
// (JPEG decodes much faster so), whole when it is to be encoded again.
QImage decoded(const QByteArray &encoded, QByteArray *format, bool whole)
{
    QBuffer buffer;
    buffer.setData(encoded);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    *format = reader.format().toLower();
    // The size comes from the reader before any pixels are decoded; it is invalid when the format
    // cannot tell it, and the picture is then read whole.
    const QSize size = reader.size();
    // 3000x1500 is read as 256x128. A very flat 5000x10 would scale to 256x0, so each side is kept
    // at 1 or more.
    if (!whole && size.isValid() && (size.width() > 256 || size.height() > 256))
        reader.setScaledSize(size.scaled(256, 256, Qt::KeepAspectRatio).expandedTo(QSize(1, 1)));
    return reader.read();
}

void report(const QString &why)
{
    std::printf("Now playing cover not published: %s\n", qPrintable(why));
    std::fflush(stdout);
}

} // namespace

ArtworkFile::ArtworkFile(QString folder) : m_folder(std::move(folder))
{
}

ArtworkFile::~ArtworkFile()
{
    removeCurrent();
}

QString ArtworkFile::defaultFolder()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation) +
           QStringLiteral("/Orvantis/NowPlaying");
}

bool ArtworkFile::prepareFolder()
{
    const QFileInfo info(m_folder);
    // Checked first, because mkpath() accepts a link to an existing folder and setPermissions()
    // would change the folder it leads to.
    if (info.isSymLink()) {
        report(QStringLiteral("%1 is a symbolic link").arg(m_folder));
        return false;
    }
    if (!QDir().mkpath(m_folder)) {
        report(QStringLiteral("cannot create %1").arg(m_folder));
        return false;
    }
    if (!QFile::setPermissions(m_folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner)) {
        report(QStringLiteral("cannot make %1 private").arg(m_folder));
        return false;
    }
    // Runs once per instance, before its first write, when no file of its own can match the
    // prefix.
    if (!m_swept) {
        // Covers left behind by a run that ended abruptly.
        const QStringList stale = QDir(m_folder).entryList({kPrefix + QLatin1Char('*')}, QDir::Files | QDir::Hidden);
        for (const QString &name : stale)
            QFile::remove(m_folder + QLatin1Char('/') + name);
        m_swept = true;
    }
    return true;
}

std::optional<QUrl> ArtworkFile::publish(const QByteArray &encoded)
{
    QByteArray readerFormat;
    QImage image = decoded(encoded, &readerFormat, false);
    QByteArray format = fileFormat(readerFormat);
    // The first decode may have been scaled down, so a picture that must become PNG is read again
    // at full size.
    if (!image.isNull() && format.isEmpty())
        image = decoded(encoded, &readerFormat, true);
    if (image.isNull()) {
        // Not a picture: no cover is shown.
        removeCurrent();
        return std::nullopt;
    }
    QByteArray bytes = encoded;
    if (format.isEmpty()) {
        format = "png";
        bytes.clear();
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        if (!image.save(&buffer, "PNG")) {
            removeCurrent();
            report(QStringLiteral("the picture cannot be encoded"));
            return std::nullopt;
        }
    }

    // The hash covers the bytes to be written, after any new encoding; 32 hex digits keep 128 of
    // its 256 bits.
    const QString hash =
        QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex().left(32));
    const QString path = m_folder + QLatin1Char('/') + kPrefix + hash + QLatin1Char('.') + QString::fromLatin1(format);
    // The existence check matters when something else has emptied the cache: the same picture is
    // then written again.
    if (path == m_currentPath && QFileInfo::exists(path))
        return QUrl::fromLocalFile(path);

    // The old file goes before the new one is tried, so a failure below leaves no current file.
    removeCurrent();
    if (!prepareFolder())
        return std::nullopt;
    // QSaveFile puts the file in place only on commit(), so a client cannot open a half-written
    // cover under this path.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit()) {
        report(file.errorString());
        return std::nullopt;
    }
    QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    m_currentPath = path;
    return QUrl::fromLocalFile(path);
}

void ArtworkFile::clear()
{
    removeCurrent();
}

void ArtworkFile::removeCurrent()
{
    if (!m_currentPath.isEmpty())
        QFile::remove(m_currentPath);
    m_currentPath.clear();
}
