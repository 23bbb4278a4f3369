/*
 * Chooses a tag writer by the URL's extension and turns a track into the fields it writes.
 * writeMetadata() passes the result of tagFields() to writeTags(), which runs the chosen rewriter
 * inside TagFile::rewriteFile(), where the reading and the atomic replacement happen. No state is
 * kept between calls.
 */
#include "services/tagwriting/TagWriting.h"

#include "platform/foundation/Paths.h"
#include "services/tagwriting/FLACTagWriter.h"
#include "services/tagwriting/ID3Writer.h"
#include "services/tagwriting/ID3WriterError.h"

namespace TagWriting {

namespace {
QString lowerExtension(const QUrl &url)
{
    return Paths::pathExtension(Paths::path(url)).toLower();
}
} // namespace

bool supportsTagWriting(const QUrl &url)
{
    const QString extension = lowerExtension(url);
    return extension == QLatin1String("mp3") || extension == QLatin1String("flac");
}

QString artworkMimeType(const std::optional<QByteArray> &artworkData)
{
    // The hex escape ends at P, so four bytes are compared; absent, empty or shorter data falls
    // through to JPEG.
    if (artworkData && artworkData->startsWith("\x89PNG"))
        return QStringLiteral("image/png");
    return QStringLiteral("image/jpeg");
}

ID3TagFields tagFields(const Track &track)
{
    ID3TagFields fields;
    fields.title = track.title;
    fields.artist = track.artist;
    fields.album = track.album;
    fields.albumArtist = track.albumArtist;
    fields.year = track.year;
    // A picture left in the file is read now: tags are written on a worker.
    if (track.artworkData)
        fields.artworkData = track.artworkData.readBytes();
    // Must follow the read above, since the type comes from the loaded bytes.
    fields.artworkMimeType = artworkMimeType(fields.artworkData);
    return fields;
}

void writeMetadata(const Track &track)
{
    writeTags(track.url(), tagFields(track));
}

TagFile::FileIdentity writeTags(const QUrl &url, const ID3TagFields &fields,
                                const std::optional<TagFile::FileIdentity> &expected, TagFile::Batch *batch)
{
    const QString extension = lowerExtension(url);
    const QString path = Paths::path(url);
    if (extension == QLatin1String("flac")) {
        // The lambda may run several times, as rewriteFile() calls it again with more bytes after
        // MoreBytesNeeded; its third parameter is what makes rewriteFile() supply a tail.
        return TagFile::rewriteFile(
            path,
            [&fields](QByteArrayView head, qint64 size, QByteArrayView tail) {
                return FLACTagWriter::rewrite(head, size, fields, tail);
            },
            expected, batch);
    }
    if (extension == QLatin1String("mp3")) {
        return TagFile::rewriteFile(
            path,
            [&fields](QByteArrayView head, qint64 size, QByteArrayView tail) {
                return ID3Writer::rewrite(head, size, fields, tail);
            },
            expected, batch);
    }
    // Reached before any file is opened.
    throw ID3WriterError::notAnMP3();
}

} // namespace TagWriting
