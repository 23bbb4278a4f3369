#pragma once
// The links of a chained Ogg file (logical streams one after another) and
// the one set of rules for its length: the listing and the player both read
// it here, so they cannot disagree.
//
// A chain plays as its links play one after another, each as FFmpeg decodes
// that stream alone (its own start and end trims), converted to the first
// link's rate and channel count.

#include <QtGlobal>

#include <optional>
#include <vector>

class MediaInput;

namespace HiddenMetadata {

// One logical stream of a chained Ogg file.
struct OggLink
{
    enum Codec {
        vorbis = 1,
        opus,
        flac,
    };
    qint64 offset = 0; // of its first page
    qint64 end = 0;    // after its last page
    Codec codec = vorbis;
    int rate = 0;
    int channels = 0;
    // Frames the stream alone decodes to, at its own rate.
    qint64 frames = 0;
    // Where it starts in the chain, in frames at the chain's rate.
    qint64 start = 0;
    // FFmpeg's demuxer goes on into it from the link before (Vorbis or Opus
    // after the same codec); any other link is opened on its own.
    bool goesOn = false;
};

struct OggChain
{
    std::vector<OggLink> links;
    int rate = 0;      // the first link's: the chain's
    int channels = 0;  // the first link's: the chain's
    qint64 length = 0; // frames at the chain's rate

    // Whether the link plays at the chain's rate and channel count as it is.
    bool playsAsItIs(const OggLink &link) const { return link.rate == rate && link.channels == channels; }
    // The index of the link that holds frame (at the chain's rate).
    size_t linkAt(qint64 frame) const;
};

// A link's frames at the chain's rate: what the resampler gives for them, in
// all (the frame k of the output belongs to the link while k / rate lies
// before the link's end).
qint64 framesAtRate(qint64 frames, int rate, int chainRate);

// Of a file of one Vorbis stream: how much shorter than its last granule
// FFmpeg decodes it when all its audio lies on its last page (its demuxer
// counts the first audio packet, which decodes to nothing, and the padding
// the granule tells of is kept when the last packet holds less); negative
// when it decodes longer; 0 for any other file.
qint64 vorbisShortfall(MediaInput &input);

// The links of a chained Ogg file of Vorbis, Opus or Ogg FLAC streams, each
// alone in its link (no streams side by side). Absent for a file of one
// logical stream (the container's own length stands), or one whose pages
// cannot all be walked within the walk's read budget. Its pages are walked
// by their boundaries, reading their headers: most files tell they are no
// chain by their last page, read first.
std::optional<OggChain> oggChain(MediaInput &input);

} // namespace HiddenMetadata
