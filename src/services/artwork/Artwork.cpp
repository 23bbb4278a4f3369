/*
 * Accepts picture bytes only if Qt can decode them fully, then chooses between returning them as
 * they came and encoding the decoded image as PNG. The leading signature bytes make that choice,
 * not a file name or a claimed type.
 */
#include "services/artwork/Artwork.h"

#include <QBuffer>
#include <QImage>
#include <QImageReader>

namespace Artwork {

namespace {

bool isJPEG(const QByteArray &bytes)
{
    return bytes.startsWith("\xFF\xD8");
}

bool isPNG(const QByteArray &bytes)
{
    return bytes.startsWith("\x89PNG");
}

// QImage rather than QPixmap: decoding and encoding stay usable off the
// interface thread.
QImage decoded(const QByteArray &bytes)
{
    QBuffer buffer;
    buffer.setData(bytes);
    if (!buffer.open(QIODevice::ReadOnly))
        return {};
    QImageReader reader(&buffer);
    return reader.read();
}

} // namespace

std::optional<NormalizedArtwork> normalizedArtworkData(const QByteArray &bytes)
{
    if (bytes.isEmpty())
        return std::nullopt;
    // Decoding comes before the signature tests, so bytes that merely begin like a JPEG or PNG are
    // rejected. For those two formats the decoded image serves only as this check.
    const QImage image = decoded(bytes);
    if (image.isNull())
        return std::nullopt;
    if (isJPEG(bytes))
        return NormalizedArtwork{bytes, QStringLiteral("image/jpeg")};
    if (isPNG(bytes))
        return NormalizedArtwork{bytes, QStringLiteral("image/png")};

    QByteArray png;
    QBuffer buffer(&png);
    if (!buffer.open(QIODevice::WriteOnly) || !image.save(&buffer, "PNG") || png.isEmpty())
        return std::nullopt;
    return NormalizedArtwork{png, QStringLiteral("image/png")};
}

} // namespace Artwork
