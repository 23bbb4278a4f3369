#pragma once
// The tag service's reading rules: how the loads of a media asset become a
// Track. Pure: given the same asset and size, the same Track.

#include "models/Track.h"
#include "platform/media/MediaAsset.h"

#include <QByteArray>
#include <QString>
#include <QUrl>

#include <optional>

namespace TagReading {

struct AudioFormatDetails
{
    std::optional<qint64> bitrate;    // kbit/s
    std::optional<qint64> sampleRate; // Hz
};

// Opens the file at the URL (a local file) and reads it. Never fails. The
// cover is left in the file (noted by its digest) and read again on demand.
Track readMetadata(const QUrl &url);

// The Track of an asset already opened, with the file's size in bytes; the
// cover is held in memory.
Track readMetadata(const QUrl &url, const MediaAsset &asset, qint64 fileSize);

// The cover of the file at a local path, by the rule readMetadata() follows;
// absent when it has none or cannot be read.
std::optional<QByteArray> readArtwork(const QString &path);

// Bit rate and sample rate of the asset's first audio track; the bit rate
// falls back to size and duration when the track states no data rate.
AudioFormatDetails readAudioFormatDetails(const MediaAsset &asset, qint64 fileSize, double durationSeconds);

// The longest text a Track takes from a tag, in UTF-16 code units, its
// ellipsis included. A person reads no more than this, and a longer text laid
// out by every view that shows it would keep the window from answering.
constexpr qsizetype maximumTextLength = 1000;

// The longest text an editor takes whole, in UTF-16 code units (as many as
// its field holds). A longer one is no text a person edits in a line: it is
// kept as the file has it.
constexpr qsizetype editableTextLength = 32767;

// The file read for an editor: the Track, by the rules of readMetadata(),
// with its texts whole up to editableTextLength; a longer one is cut as
// readMetadata() cuts it and named in tooLong.
struct EditingRead
{
    Track track;
    QList<QString Track::*> tooLong;
};
EditingRead readForEditing(const QUrl &url);

// The text as a Track holds it: whole up to maximumTextLength, else cut at
// the last character boundary that leaves room for an ellipsis ("…"), which
// is appended. Only views take it: an editor starts from readForEditing().
QString readableText(const QString &text);

// The number before any "/" ("3/12" gives 3), trimmed of spaces and tabs;
// absent unless it is a whole decimal number in 64 bits.
std::optional<qint64> parseTrackNumber(const QString &text);

// The track field of MP4 "trkn" data (big-endian 16 bits at offset 2);
// absent for fewer than 4 bytes or a 0.
std::optional<qint64> parseTrackNumberFromAtomData(const QByteArray &data);

// The four-character code of a text, first character in the highest byte.
quint32 fourCharCode(const QString &text);

} // namespace TagReading
