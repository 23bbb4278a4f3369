#pragma once
// The frames of an ID3v2 tag (versions 2.2, 2.3 and 2.4), read by the
// player's own rules before any library sees them. The tag reader and the tag
// writers walk a tag by this one walk.
//
// The tag's own sizes decide where every frame starts and ends: the tag's
// size (cut to the bytes the file holds), an extended header, the frame
// sizes (synchsafe in v2.4, or plain where a v2.4 tag was written with
// plain sizes throughout). A frame that runs past the frames' area ends the
// frames. What a frame holds comes out as plain content: unsynchronisation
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

// The frames' area of a tag whose header starts the bytes: after the header,
// cut to the tag's size and the bytes there are, unsynchronisation of the
// whole tag undone (v2.2, v2.3) and an extended header passed over (v2.3,
// v2.4: in v2.2 the flag names a compression never defined, and the frames
// are read as they stand). Empty when the extended header does not parse;
// absent when the bytes start with no ID3v2 header of version 2 to 4.
struct Area
{
    int version = 0;
    quint8 flags = 0;      // the tag header's
    QByteArrayView frames; // within the bytes, or within storage
    QByteArray storage;    // the resynchronised tag, when it was
    bool unsynchronised() const { return flags & 0x80; }
};
std::optional<Area> area(QByteArrayView bytes);

// Whether a v2.4 frame area was written with plain frame sizes, as some
// encoders did: walked by synchsafe sizes it does not land on a frame id or
// the padding (zeros to the end) at each step, walked by plain sizes it
// does. One answer for the whole area, as readers take it.
bool hasPlainSizes(QByteArrayView frames);

// One frame as it stands in an area.
struct StoredFrame
{
    QByteArrayView id;    // 3 bytes (v2.2) or 4
    QByteArrayView flags; // 2 bytes; empty in v2.2
    QByteArrayView body;
};

// The frames of an area, sizes by the version (and plainSizes in v2.4), up to
// the first that is padding, has no frame id or runs past the area's end.
// Frames of size 0 hold nothing and are left out.
QList<StoredFrame> storedFrames(QByteArrayView frames, int version, bool plainSizes);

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
