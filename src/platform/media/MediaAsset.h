#pragma once
// A media asset: what the tag reader may ask of an audio file, in the shape
// of separate loads that each either yield a value or fail.
//
// MediaAsset::open() reads everything at once: the tag items with TagLib and
// the duration and audio streams with FFmpeg (container and stream headers
// only, no decoding), each through a MediaInput: regular files only, each
// reader within a budget of bytes, all within the file's CPU time; a read
// error fails every load. A
// MediaAsset can also be built from Contents directly, so the rules that read
// it can be exercised without files.
//
// Metadata formats and the order of their items (fixed, per container):
//   MP3, AAC, AIFF  "org.id3": the ID3v2 frames in tag order. TagLib upgrades
//                   older frames on reading, so ID3v2.2 and v2.3 frames appear
//                   under their v2.4 ids (TT2 and TYER as TIT2 and TDRC).
//                   A file without ID3v2 presents its ID3v1 tag here instead,
//                   as TIT2, TPE1, TALB, TDRC, TCON and TRCK items.
//   MP4 (M4A/ALAC)  "com.apple.itunes": the atoms in ascending order of their
//                   names, one item per value (each cover one item); a
//                   four-letter atom's key is its code as a number, a
//                   freeform atom's key is its "----:mean:name" text.
//   FLAC, Ogg       "org.xiph.vorbis-comment": the comments in ascending order
//                   of their field names, one item per value, then every
//                   picture (PICTURE blocks, then METADATA_BLOCK_PICTURE).
//                   ALBUMARTIST and TRACKNUMBER are keyed "TPE2" and "TRCK",
//                   the ids under which album artist and track number are
//                   looked for, so that what the FLAC writer writes reads back.
//                   A FLAC file with an ID3v2 tag presents it next as "org.id3".
//   WAV             "riff.info": the RIFF INFO fields in ascending order of
//                   their ids; then the ID3v2 chunk as "org.id3".
// All items of all formats, in this order, make up metadata().
//
// Common keys: title, artist, albumName, type (genre), creationDate (date or
// year), artwork (every embedded picture; where a format holds a front cover
// among several pictures, that one only), description (comments, also an ID3
// comment kept in a TXXX frame described "comment").

#include "platform/media/MediaInput.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>
#include <variant>

// What one load yields; absent when the load failed.
template<typename T>
using Loaded = std::optional<T>;

namespace MetadataCommonKey {
inline const QString title = QStringLiteral("title");
inline const QString artist = QStringLiteral("artist");
inline const QString albumName = QStringLiteral("albumName");
inline const QString type = QStringLiteral("type");
inline const QString subject = QStringLiteral("subject");
inline const QString creationDate = QStringLiteral("creationDate");
inline const QString artwork = QStringLiteral("artwork");
inline const QString description = QStringLiteral("description");
} // namespace MetadataCommonKey

namespace MetadataFormat {
inline const QString id3 = QStringLiteral("org.id3");
inline const QString iTunes = QStringLiteral("com.apple.itunes");
inline const QString vorbisComment = QStringLiteral("org.xiph.vorbis-comment");
inline const QString riffInfo = QStringLiteral("riff.info");
} // namespace MetadataFormat

// An ID3 frame id or Xiph field name (text), or an MP4 atom code (number).
using MetadataKey = std::variant<QString, quint32>;

struct MetadataItem
{
    std::optional<QString> commonKey;
    std::optional<MetadataKey> key;
    // The values' loads: absent when there is no such value (or it failed).
    std::optional<QString> stringValue;
    std::optional<QByteArray> dataValue;
};

struct MetadataFormatItems
{
    QString format;
    Loaded<QList<MetadataItem>> items;
};

struct AudioTrack
{
    // One entry per format description: its sample rate in Hz, absent where
    // the description has no stream description.
    Loaded<QList<std::optional<double>>> formatDescriptionSampleRates;
    // Bits per second; 0 when the container states none.
    Loaded<float> estimatedDataRate;
};

class MediaAsset
{
public:
    struct Contents
    {
        // Seconds; not-a-number when the file does not tell its length.
        Loaded<double> duration;
        Loaded<QList<MetadataItem>> metadata;
        Loaded<QList<MetadataFormatItems>> metadataFormats;
        Loaded<QList<AudioTrack>> audioTracks;
        // The size of the regular file that was opened; unset when none was.
        std::optional<qint64> fileSize;
        // The reading took all the CPU time of the file (see CpuBudget): what
        // loads is what was read by then.
        bool outOfTime = false;
    };

    // Nothing loads.
    MediaAsset() = default;
    explicit MediaAsset(Contents contents) : m_contents(std::move(contents)) {}

    // Reads the file at a local path. Never fails: what cannot be read fails
    // to load, and so does everything of a path that names no regular file.
    // No decoding, nothing kept open, no more than the budget read.
    static MediaAsset open(const QString &path, const MediaInput::Budget &budget = MediaInput::Budget());

    Loaded<double> loadDuration() const { return m_contents.duration; }
    Loaded<QList<MetadataItem>> loadMetadata() const { return m_contents.metadata; }
    Loaded<QStringList> loadAvailableMetadataFormats() const;
    Loaded<QList<MetadataItem>> loadMetadata(const QString &format) const;
    // The audio streams in container order.
    Loaded<QList<AudioTrack>> loadAudioTracks() const { return m_contents.audioTracks; }

    const Contents &contents() const { return m_contents; }

private:
    Contents m_contents;
};
