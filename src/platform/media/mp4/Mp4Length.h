#pragma once
// An MP4 track's length as its container declares it: the one rule the
// listing and the player both take, so that they cannot disagree.

#include "platform/media/mp4/Mp4Boxes.h"
#include "platform/media/mp4/Mp4Samples.h"

#include <optional>

class MediaInput;

namespace Mp4Length {

// The played track's length in frames at rate (the decoder's): the samples
// FFmpeg indexes (never past the media header's duration), less the
// encoder delay FFmpeg skips (iTunSMPB's, which FFmpeg takes first, else the
// edit's start), cut at the edit's end when that ends clearly earlier (its
// time scale may be too coarse for the last frame), or without an edit at
// iTunSMPB's count of samples. Of a file cut short, only the samples it
// holds whole count (see heldTime). Counted from the first frame decoded. Empty
// where the tables hold no sample (a fragmented file) or the edit list is
// of another form: FFmpeg's own length stands.
// Empty too for another stream than the track's (FFmpeg chose another).
std::optional<qint64> frames(const HiddenMetadata::Mp4::Timing &timing, int stream, int rate);

// For Timing::heldTime: the durations of the samples FFmpeg decodes of a
// track whose indexed samples (runs.counted, the first of its tables) run
// past the end of the file. FFmpeg reads them in order up to the first it
// cannot read whole, which it reads in part and decodes to nothing (raw
// audio, indexed by chunks, decodes the whole frames of that part: the
// whole samples again). Empty where every indexed sample lies whole in the
// file, or a table cannot be read. The ordinary file, whose last chunk ends
// within it, is not walked.
std::optional<qint64> heldTime(MediaInput &input, const HiddenMetadata::Mp4::SampleTables &tables,
                               const Mp4Samples::ChunkRuns &runs);

} // namespace Mp4Length
