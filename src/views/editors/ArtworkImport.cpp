/*
 * Turns a path or raw bytes into cover data or a refusal message, and picks out what a drop or the
 * clipboard has to offer. fromFile() checks type, readability and size, then passes what it read
 * to fromBytes(), where normalizedArtworkData() has the last word on whether it is a picture. The
 * two offer functions only choose: a file offer is an unopened path and an image offer is
 * undecoded bytes, so either still has to go through fromFile() or fromBytes(). No state is kept
 * between calls.
 */
#include "views/editors/ArtworkImport.h"

#include "services/artwork/Artwork.h"

#include <QBuffer>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QImageReader>
#include <QMimeData>
#include <QMimeDatabase>
#include <QUrl>

namespace ArtworkImport {

namespace {

Outcome refused(const QString &message)
{
    return Outcome{std::nullopt, message};
}

QString tooLarge()
{
    return QStringLiteral("The selected image is larger than 20 MB.");
}

} // namespace

bool isImageFile(const QString &path)
{
    const QMimeDatabase types;
    // Content comes first, so a picture with a wrong or missing extension still passes.
    if (types.mimeTypeForFile(path, QMimeDatabase::MatchContent).name().startsWith(QLatin1String("image/")))
        return true;
    // A file that merely has a picture's extension passes too. For a missing cover.png, fromFile()
    // can then say that it could not be read instead of calling it the wrong type.
    return types.mimeTypeForFile(path, QMimeDatabase::MatchExtension).name().startsWith(QLatin1String("image/"));
}

Outcome fromFile(const QString &path)
{
    const QFileInfo info(path);
    if (!isImageFile(path))
        return refused(QStringLiteral("Please select an image file, not %1.").arg(info.fileName()));
    QFile file(path);
    if (!info.isFile() || !file.open(QIODevice::ReadOnly))
        return refused(QStringLiteral("Could not read the selected image."));
    if (file.size() > Artwork::maximumImageBytes)
        return refused(tooLarge());
    // The size may change while it is read; never take more than the limit.
    const QByteArray bytes = file.read(Artwork::maximumImageBytes + 1);
    // read() returns a plain byte array, so an error shows up only here; without this check a
    // failed read would look like an empty or short file.
    if (file.error() != QFileDevice::NoError)
        return refused(QStringLiteral("Could not read the selected image."));
    // A file that grew after the size check arrives one byte over the limit, so fromBytes()
    // refuses it instead of decoding a picture that was cut off.
    return fromBytes(bytes);
}

Outcome fromBytes(const QByteArray &bytes)
{
    if (bytes.size() > Artwork::maximumImageBytes)
        return refused(tooLarge());
    if (const std::optional<Artwork::NormalizedArtwork> normalized = Artwork::normalizedArtworkData(bytes))
        return Outcome{normalized->data, QString()};
    return refused(QStringLiteral("The selected file is not a supported image."));
}

QStringList imageNameFilters()
{
    const QMimeDatabase types;
    QStringList patterns, filters;
    for (const QByteArray &name : QImageReader::supportedMimeTypes()) {
        const QMimeType type = types.mimeTypeForName(QString::fromLatin1(name));
        // A type without patterns would add a filter that matches no file.
        if (!type.isValid() || type.globPatterns().isEmpty())
            continue;
        for (const QString &pattern : type.globPatterns()) {
            if (!patterns.contains(pattern))
                patterns.append(pattern);
        }
        filters.append(type.filterString());
    }
    // This goes in last because it needs the patterns of every type, yet stands first in the list.
    // With PNG alone it would read "All images (*.png)".
    filters.prepend(QStringLiteral("All images (%1)").arg(patterns.join(QLatin1Char(' '))));
    return filters;
}

namespace {

// Returns the first non-empty encoded picture in the order the source lists its formats, so the
// original bytes are kept where there are any. A picture available only as a decoded image is
// written out as PNG. An empty result means there is no picture.
QByteArray pictureData(const QMimeData *mime)
{
    for (const QString &format : mime->formats()) {
        if (format.startsWith(QLatin1String("image/"))) {
            const QByteArray data = mime->data(format);
            if (!data.isEmpty())
                return data;
        }
    }
    if (mime->hasImage()) {
        const QImage image = qvariant_cast<QImage>(mime->imageData());
        QByteArray png;
        QBuffer buffer(&png);
        if (!image.isNull() && buffer.open(QIODevice::WriteOnly) && image.save(&buffer, "PNG"))
            return png;
    }
    return {};
}

} // namespace

Offer dropOffer(const QMimeData *mime)
{
    if (!mime)
        return {};
    const QList<QUrl> urls = mime->urls();
    // Only the first URL is looked at. If it is a web link, the drop can still count through
    // picture data that came along with it.
    if (!urls.isEmpty() && urls.constFirst().isLocalFile())
        return Offer{Offer::Kind::file, urls.constFirst().toLocalFile(), {}};
    const QByteArray picture = pictureData(mime);
    if (!picture.isEmpty())
        return Offer{Offer::Kind::image, QString(), picture};
    return {};
}

Offer clipboardOffer(const QMimeData *mime)
{
    if (!mime)
        return {};
    // Picture data goes before files here, the reverse of dropOffer().
    for (const char *format : {"image/png", "image/tiff"}) {
        const QByteArray data = mime->data(QLatin1String(format));
        if (!data.isEmpty())
            return Offer{Offer::Kind::image, QString(), data};
    }
    for (const QUrl &url : mime->urls()) {
        if (url.isLocalFile())
            return Offer{Offer::Kind::file, url.toLocalFile(), {}};
    }
    return {};
}

} // namespace ArtworkImport
