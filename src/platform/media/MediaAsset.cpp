#include "platform/media/MediaAsset.h"

#include "platform/media/FFmpegLibrary.h"
#include "platform/media/StreamProbe.h"
#include "platform/media/TagItems.h"

MediaAsset MediaAsset::open(const QString &path, const MediaInput::Budget &budget)
{
    // Loading FFmpeg (on first use) is no part of what the file may cost.
    FFmpegLibrary::available();
    // FFmpeg and TagLib may each read a tag whole: each may read the bytes
    // of the budget (over one opened file, so what one has read the other
    // gets from memory).
    const std::unique_ptr<MediaInput> streamInput = MediaInput::open(path, budget);
    if (!streamInput)
        return MediaAsset();
    // Only the headers, the tags and the first frames are read: reading
    // ahead of them would copy (or fetch from disk) the rest of each file.
    streamInput->readsOnlyParts();
    const StreamProbe streams = StreamProbe::probe(*streamInput);
    const std::unique_ptr<MediaInput> tagInput = streamInput->anotherReader(budget);
    Contents contents;
    contents.fileSize = streamInput->size();
    // A probe cut short by the file's CPU time may have walked part of it:
    // its length is not known.
    if (!streamInput->outOfTime())
        contents.duration = streams.duration;
    contents.audioTracks = streams.audioTracks;
    contents.metadataFormats = TagItems::read(*tagInput, streams.containerName);
    if (contents.metadataFormats) {
        // One format's items are shared, not copied (a file may hold
        // hundreds of thousands).
        QList<MetadataItem> all;
        for (const MetadataFormatItems &format : *contents.metadataFormats) {
            if (all.isEmpty())
                all = format.items.value_or(QList<MetadataItem>());
            else
                all += format.items.value_or(QList<MetadataItem>());
        }
        contents.metadata = all;
    }
    // What was read before a read error may be anything but the whole of
    // it: nothing loads (a file that ended there would have read whole).
    if (streamInput->readError() != 0) {
        Contents unreadable;
        unreadable.fileSize = contents.fileSize;
        unreadable.outOfTime = streamInput->outOfTime();
        return MediaAsset(std::move(unreadable));
    }
    contents.outOfTime = streamInput->outOfTime();
    return MediaAsset(std::move(contents));
}

Loaded<QStringList> MediaAsset::loadAvailableMetadataFormats() const
{
    if (!m_contents.metadataFormats)
        return std::nullopt;
    QStringList formats;
    for (const MetadataFormatItems &format : *m_contents.metadataFormats)
        formats.append(format.format);
    return formats;
}

Loaded<QList<MetadataItem>> MediaAsset::loadMetadata(const QString &format) const
{
    if (!m_contents.metadataFormats)
        return std::nullopt;
    for (const MetadataFormatItems &candidate : *m_contents.metadataFormats) {
        if (candidate.format == format)
            return candidate.items;
    }
    return std::nullopt;
}
