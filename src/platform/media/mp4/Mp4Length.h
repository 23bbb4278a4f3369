#pragma once
// An MP4 track's length as its container declares it: the one rule the
// listing and the player both take, so that they cannot disagree.

#include "platform/media/mp4/Mp4Boxes.h"

#include <optional>

namespace Mp4Length {

// The played track's length in frames at rate (the decoder's): the samples
// FFmpeg indexes (never past the media header's duration), less the
// encoder delay FFmpeg skips (iTunSMPB's, which FFmpeg takes first, else the
// edit's start), cut at the edit's end when that ends clearly earlier (its
// time scale may be too coarse for the last frame), or without an edit at
// iTunSMPB's count of samples. Counted from the first frame decoded. Empty
// where the tables hold no sample (a fragmented file) or the edit list is
// of another form: FFmpeg's own length stands.
// Empty too for another stream than the track's (FFmpeg chose another).
std::optional<qint64> frames(const HiddenMetadata::Mp4::Timing &timing, int stream, int rate);

} // namespace Mp4Length
