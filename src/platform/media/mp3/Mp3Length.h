#pragma once
// An MP3's length as its Xing/Info header declares it, or as its frames
// tell where no header declares one or the file holds less than its header
// counts: the one rule the listing and the player both take, so that they
// cannot disagree.

#include <QtGlobal>

#include <optional>

class MediaInput;

namespace Mp3Length {

// The frames a decoder honouring the header produces: its count of MPEG
// frames, less the encoder delay and end padding of a LAME extension, for
// the MP3 whose first frame is at start (after any ID3v2 tags). Empty
// where the file goes on past what the header counts (files put end to
// end, junk after the audio): its frames are counted instead. Where the file
// holds fewer bytes than the header counts (cut short), the frames it holds,
// less the delays FFmpeg skips (the header's count where the walk of its
// frames meets something else than frames). Where the first frame carries no Xing, Info
// or VBRI header, its frames counted by a walk of their headers; empty when
// the walk meets something else than frames before the end (FFmpeg counts
// them then), and where a header without a frame count is there.
// headerOnly: empty too where only the walk of a file without a header
// would tell (it reads the whole file), for a caller that counts later.
enum class Frames {
    walked,
    headerOnly,
};
std::optional<qint64> frames(MediaInput &input, qint64 start, Frames how = Frames::walked);

} // namespace Mp3Length
