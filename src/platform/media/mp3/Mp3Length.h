#pragma once
// An MP3's length as its Xing/Info header declares it: the one rule the
// listing and the player both take, so that they cannot disagree.

#include <QtGlobal>

#include <optional>

class MediaInput;

namespace Mp3Length {

// The frames a decoder honouring the header produces: its count of MPEG
// frames, less the encoder delay and end padding of a LAME extension, for
// the MP3 whose first frame is at start (after any ID3v2 tags). Empty
// without a frame count, or where the file goes on past what the header
// counts (files put end to end, junk after the audio): its frames are
// counted instead.
std::optional<qint64> frames(MediaInput &input, qint64 start);

} // namespace Mp3Length
