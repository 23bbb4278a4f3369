#pragma once
// Carrying frames of an ID3v2.4 tag into an ID3v2.3 tag.
//
// A v2.4 frame is kept when it can be stated as a valid v2.3 frame:
// - unsynchronisation (of the frame, or of the whole v2.4 tag) is undone and a
//   data-length indicator is removed;
// - compressed frames are opened, up to 16 MiB each and 64 MiB for the whole
//   tag; a larger or damaged one stays compressed under the v2.3 flag, unless
//   it holds texts that may need re-encoding. Encrypted frames go as they are
//   under the v2.3 flag, with their method and, when also compressed, their
//   full size;
// - texts in UTF-8 or UTF-16 without byte-order mark, which v2.3 does not
//   know, are re-encoded as UTF-16 with byte-order mark in every frame that
//   carries an encoding byte (text, user-text, comment, lyrics, synchronised
//   lyrics, terms of use, ownership, commercial, user-URL, picture, object and
//   accessibility-text frames, and the text frames of other tools, the podcast
//   feed among them); a frame
//   whose layout does not parse is dropped, and so is any frame whose encoding
//   byte names no encoding at all; a frame holding its encoding byte alone
//   becomes an empty ISO-8859-1 one;
// - the frames that v2.3 names otherwise take its names: a recording time
//   (TDRC) becomes year, day and month, and hour and minute (TYER, TDAT,
//   TIME), as far as it gives them; an original release time (TDOR) becomes
//   the original release year (TORY); the involved people and the musicians
//   (TIPL, TMCL) become one involved-people list (IPLS). A time that parses
//   is the date: v2.3 frames of the same date beside it in the v2.4 tag are
//   leftovers of an older tag and go. An involved-people list the tag already
//   holds is not made twice; a time that does not parse stays as it is;
// - the frames embedded in chapters (CHAP) and tables of contents (CTOC) are
//   converted by these same rules; a chapter whose fixed part does not parse
//   is dropped, and so are chapters nested deeper than a table of contents;
// - the status, compression, encryption and grouping flags move to their
//   v2.3 bits; other bits go.
// Everything else (frame id, body) is copied unchanged.

#include "platform/media/id3/ID3v2Frames.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QList>

#include <optional>

namespace ID3v24Frames {

// One frame of a frame area, as it stands there (see ID3v2Frames.h, the walk
// the tag reader takes too).
using RawFrame = ID3v2Frames::StoredFrame;

struct Frame
{
    QByteArray flags; // 2 bytes
    QByteArray body;
};

// The v2.3 form of a v2.4 frame; absent when it is dropped.
std::optional<Frame> toID3v23(QByteArrayView id, QByteArrayView flags, QByteArrayView body, bool tagUnsynchronised);

struct NamedFrame
{
    QByteArray id;
    Frame frame;
};

// The v2.3 form of a v2.4 tag's frames, in their order, renamed where v2.3
// names them otherwise (see above).
QList<NamedFrame> toID3v23(const QList<RawFrame> &frames, bool tagUnsynchronised);

} // namespace ID3v24Frames
