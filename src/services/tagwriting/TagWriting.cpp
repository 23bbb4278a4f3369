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
    fields.artworkData = track.artworkData;
    fields.artworkMimeType = artworkMimeType(track.artworkData);
    return fields;
}

void writeMetadata(const Track &track)
{
    const QString extension = lowerExtension(track.url());
    if (extension == QLatin1String("flac"))
        FLACTagWriter::write(tagFields(track), track.url());
    else if (extension == QLatin1String("mp3"))
        ID3Writer::write(tagFields(track), track.url());
    else
        throw ID3WriterError::notAnMP3();
}

} // namespace TagWriting
