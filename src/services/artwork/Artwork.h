#pragma once
// Cover pictures as the tag writers store them: JPEG or PNG bytes with their
// MIME type. Pictures from any source (a file, the clipboard, a drop, the
// Discogs search) pass through normalizedArtworkData() before they are kept.

#include <QByteArray>
#include <QString>

#include <optional>

namespace Artwork {

// The largest picture taken from a file or a download, in bytes.
inline constexpr qint64 maximumImageBytes = 20 * 1024 * 1024;

struct NormalizedArtwork
{
    QByteArray data;
    // "image/jpeg" or "image/png".
    QString mimeType;

    bool operator==(const NormalizedArtwork &) const = default;
};

// Decodes the bytes as a picture; none when they are not one. JPEG and PNG
// bytes come back unchanged, byte for byte; any other decodable picture
// (TIFF, BMP, GIF, WebP...) is re-encoded as a PNG of the same pixels, with
// no resizing. Pure and safe on any thread.
std::optional<NormalizedArtwork> normalizedArtworkData(const QByteArray &bytes);

} // namespace Artwork
