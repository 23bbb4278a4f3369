#pragma once
// The frames of an ID3v2 tag (versions 2.2, 2.3 and 2.4), read by the
// player's own rules before any library sees them. The tag reader and the tag
// writers walk a tag by this one walk.
//
// The tag's own sizes decide where every frame starts and ends: the tag's
// size (cut to the bytes the file holds), an extended header, the frame
// sizes (in v2.4 synchsafe, or plain where an encoder wrote them so), each
// read the way under which the frames run to the end of the tag, as other
// readers take them. A frame that runs past the frames' area ends the frames;
// what the walk could not account for is named, so that a writer refuses
// rather than write back less than the reader shows. What a frame holds comes out as plain content: unsynchronisation
// (of the whole tag or of one frame) undone, the bytes that flags add
// (grouping, encryption method, data length, decompressed size) taken off,
// compressed content inflated. Inflating is bounded: a frame that says it
// inflates past the limit of a frame, or does, or passes what is left of the
// tag's, is dropped, and so are encrypted frames and compressed ones whose
// stream is damaged. A reader may ask for only the start of a frame's
// content: no more of it is inflated or copied. What comes out can be handed
// to a tag library as frames that expand into nothing larger than themselves.

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QString>

#include <functional>
#include <limits>
#include <optional>

class MediaInput;

namespace ID3v2Frames {

// Real compressed frames (texts, covers) inflate to a few MB at most.
inline constexpr qint64 inflatedFrameLimit = qint64(16) << 20;
// All the inflating a tag may cost, dropped frames included.
inline constexpr qint64 inflatingTagLimit = qint64(32) << 20;

struct Frame
{
    QByteArray id;      // 3 bytes (v2.2) or 4
    QByteArray content; // plain: nothing to inflate or resynchronise
};

struct Tag
{
    int version = 0; // 2, 3 or 4
    QList<Frame> frames;
};

// How much of a frame's content to keep: none (the frame is passed over),
// its first bytes, or all of it. A compressed frame is inflated only when
// inflate is set, and only as far as the bytes kept.
struct Wanted
{
    static constexpr qsizetype whole = std::numeric_limits<qsizetype>::max();
    qsizetype bytes = whole;
    bool inflate = true;
};

// What to keep of the frame of this id (asked in tag order, before its
// content is looked at); null keeps every frame whole.
using Keep = std::function<Wanted(QByteArrayView id)>;

// The tag whose header starts the bytes (as much of the tag as there is);
// absent when they start with no ID3v2 header of version 2 to 4, or with
// one of a tag of size 0.
std::optional<Tag> parse(QByteArrayView bytes, const Keep &keep = nullptr);

// The tag whose header is at offset in the input, read within the input's
// budget and no further than end.
std::optional<Tag> read(MediaInput &input, qint64 offset, qint64 end, const Keep &keep = nullptr);

// ---- the walk, step by step (the tag writers' share) ----------------------

// The bytes with unsynchronisation undone: each FF 00 as FF.
QByteArray resynchronised(QByteArrayView bytes);

// How a walk of a frame area ended.
enum class End {
    tagEnd,  // the last frame ends where the area does
    padding, // zeros from there to the end
    stop,    // a frame id of zeros, then other bytes: readers stop there
    unknown, // bytes that are neither a frame header nor padding
    overrun, // a frame header whose size runs past the end
};

// One frame as it stands in an area.
struct StoredFrame
{
    QByteArrayView id;    // 3 bytes (v2.2) or 4
    QByteArrayView flags; // 2 bytes; empty in v2.2
    QByteArrayView body;
};

// The frames of an area as readers take them. Sizes by the version; in v2.4
// synchsafe, else (some encoders wrote them so) plain throughout, else frame
// by frame synchsafe where that lands on a frame id or zeros and plain where
// that does: the first reading under which the frames run to the end of the
// area (its end, or padding of zeros). Where none does, the reading that
// walks furthest. Frames of size 0 hold nothing and are left out.
struct Frames
{
    QList<StoredFrame> stored;
    End end = End::tagEnd;
    qsizetype reach = 0;     // where the walk ended
    bool ambiguous = false;  // another reading also runs to the end, with other frames
    bool plainSizes = false; // v2.4 sizes read as plain numbers throughout
    bool twoWays = false;    // a v2.4 size on the way reads otherwise as a plain number
    bool settled() const { return (end == End::tagEnd || end == End::padding) && !ambiguous; }
};
Frames frames(QByteArrayView area, int version);

// A tag taken apart: its frames' area (after the header, cut to the tag's
// size and the bytes there are, unsynchronisation of the whole tag undone in
// v2.2 and v2.3, an extended header passed over) and its frames. An extended
// header (v2.3, v2.4) is read the way under which the frames run to the end
// of the area: its size by the version's rule (v2.3: the bytes after the size
// field; v2.4: synchsafe, the field included), by the other version's, or the
// flag set without one. In v2.2 the flag names a compression never defined,
// and the frames are read as they stand. The tag reader and every tag writer
// take a tag by this one walk.
struct Walk
{
    int version = 0;
    quint8 flags = 0;      // the tag header's
    QByteArrayView frames; // the area, within the bytes or within storage
    QByteArray storage;    // the resynchronised tag, when it was
    Frames found;
    bool extendedAmbiguous = false; // two readings of the extended header run to the end
    bool extendedUnsettled = false; // no reading of the extended header fits the tag
    bool unsynchronised() const { return flags & 0x80; }
    // Why a writer cannot take the frames for everything the tag holds;
    // empty when it can.
    QString unaccounted() const;
};
// Absent when the bytes start with no ID3v2 header of version 2 to 4.
std::optional<Walk> walk(QByteArrayView bytes);

// A v2.4 frame's body taken apart: unsynchronisation undone, and the bytes
// its format flags add. Absent when those do not fit.
struct Opened
{
    QByteArray data; // still compressed or encrypted where the flags say so
    std::optional<char> group, method;
    std::optional<quint32> dataLength;
    bool compressed = false, encrypted = false;
};
std::optional<Opened> openV24(QByteArrayView body, quint8 format, bool tagUnsynchronised);

// The zlib stream inflated; absent when it is damaged, ends early or would
// pass limit. With prefix, as far as limit only (a stream that goes on is
// not damage). spent grows by the bytes inflated, kept or not.
std::optional<QByteArray> inflated(QByteArrayView data, qint64 limit, qint64 &spent, bool prefix = false);

} // namespace ID3v2Frames
