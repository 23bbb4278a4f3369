#pragma once
// The older tags an MP3 may carry beside its ID3v2 tag: an ID3v1 tag in the
// last 128 bytes, an APEv2 (or APEv1) tag before it (or, rarely, at the start
// of the file), and Lyrics3v2 blocks between them. Readers that prefer these
// tags, or read only them, would show the old values after a save that
// replaced only the ID3v2 tag; so a save writes its fields into them too,
// keeping everything else of them byte for byte.

#include "services/tagwriting/ID3TagFields.h"
#include "services/tagwriting/TagFile.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QString>

#include <optional>

namespace TrailingTags {

constexpr qsizetype id3v1Size = 128;
constexpr qsizetype apeHeaderSize = 32;

// Text as an ID3v1 field holds it: ISO-8859-1, at most maxBytes, cut between
// characters as shown (a letter and its accents stay together). A character
// beyond ISO-8859-1 is written as its base letters where it has them (ř as r,
// the ligature ﬁ as fi), else as '?'.
QByteArray id3v1Latin1(const QString &text, qsizetype maxBytes);

// A field of an ID3v1 tag as readers show it: up to the first NUL, in
// ISO-8859-1, without trailing blanks.
QString id3v1Text(QByteArrayView field);

// The 128-byte ID3v1 tag with the present fields written into it (title,
// artist, album, year), the rest (comment, track byte, genre byte) as it was.
// A field that already reads as its new value keeps its bytes; an empty value,
// or a year beyond 1...9999, blanks the field.
QByteArray updatedID3v1(QByteArrayView tag, const ID3TagFields &fields);

// An APE tag (header when it has one, items, footer), parsed.
struct APETag
{
    QByteArray header; // 32 bytes or none
    QList<QByteArray> items;
    QByteArray footer; // 32 bytes
};
// The tag, or none when the bytes are not a whole, well-formed APE tag.
std::optional<APETag> parseAPE(QByteArrayView tag);
// The tag with the present fields written into its items ("Title", "Artist",
// "Album", "Album Artist", "Year", keys in any letter case; an item is added
// for a field it lacks, an empty value removes the field's items) and a new
// cover into its "Cover Art (Front)" item where it has one. Every other item,
// the flags and the version stay; sizes and the item count are set anew. The
// bytes as they were when nothing changes or the tag is not well-formed.
QByteArray updatedAPE(QByteArrayView tag, const ID3TagFields &fields);

// The total length of the APE tag with a header at the start of bytes
// (header, items, footer); 0 when there is none. needed gets how many bytes
// the answer takes when bytes holds fewer (answer then 0).
qint64 apeTagAtStart(QByteArrayView bytes, qint64 *needed);

// Where the tags at the end of a file of fileSize bytes start, none of them
// before notBefore (the end of the tags at its start). tail holds the file's
// last tail.size() bytes; needed gets how many last bytes the answer takes
// when tail holds fewer (the answer then fileSize).
qint64 trailerStart(QByteArrayView tail, qint64 fileSize, qint64 notBefore, qint64 *needed);

// The tags of a trailer (file's bytes from trailerStart() to the end) with
// the fields written into them; the same bytes when nothing changes.
QByteArray updatedTrailer(QByteArrayView trailer, const ID3TagFields &fields);

// The tags at the end of a file of fileSize bytes, none before notBefore,
// from its last bytes (tail; head when it holds the whole file). Throws
// TagFile::MoreBytesNeeded (from the end) when tail holds too few.
QByteArrayView trailer(QByteArrayView head, QByteArrayView tail, qint64 fileSize, qint64 notBefore);

// Makes the rewrite end with the trailer's tags updated, where that changes them.
void rewriteTrailer(TagFile::Rewrite *rewrite, QByteArrayView trailer, qint64 fileSize, const ID3TagFields &fields);

} // namespace TrailingTags
