#pragma once
// The frames of an ID3v2 tag (versions 2.2, 2.3 and 2.4), read by the
// player's own rules before any library sees them.
//
// The tag's own sizes decide where every frame starts and ends: the tag's
// size (cut to the bytes the file holds), an extended header, the frame
// sizes (synchsafe in v2.4, or plain where a v2.4 tag was written with
// plain sizes throughout). A frame that runs past the frames' area ends the
// frames. What a frame holds comes out as plain content: unsynchronisation
// (of the whole tag or of one frame) undone, the bytes that flags add
// (grouping, data length, decompressed size) taken off, compressed content
// inflated. Inflating is bounded: a frame that says it inflates past the
// limit of a frame, or does, or passes what is left of the tag's, is
// dropped, and so are encrypted frames and compressed ones whose stream is
// damaged. What comes
// out can be handed to a tag library as frames that expand into nothing
// larger than themselves.

#include <QByteArray>
#include <QByteArrayView>
#include <QList>

#include <functional>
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

// Whether to keep the frame of this id (asked in tag order, before its
// content is looked at); null keeps every frame.
using Keep = std::function<bool(QByteArrayView id)>;

// The tag whose header starts the bytes (as much of the tag as there is);
// absent when they start with no ID3v2 header of version 2 to 4, or with
// one of a tag of size 0.
std::optional<Tag> parse(QByteArrayView bytes, const Keep &keep = nullptr);

// The tag whose header is at offset in the input, read within the input's
// budget and no further than end.
std::optional<Tag> read(MediaInput &input, qint64 offset, qint64 end, const Keep &keep = nullptr);

} // namespace ID3v2Frames
