#pragma once
// The one walk of an MP4 file's boxes: what FFmpeg is shown of the file (its
// tags and other tracks hidden), the played track's edit, timing and sample
// tables, and the item list the tag reader reads.
//
// Below these thresholds FFmpeg reads an MP4 file as it is (its own track
// choice, edit list, index and tags), and the player adds only the gapless
// trims FFmpeg leaves undone (see Mp4Length.h). Beyond them:
//  - Containers::tagBytesShown, tagEntriesShown or tagPicturesShown in the
//    file's udta, meta and ilst boxes together, or a box there whose parse
//    FFmpeg would expand (an ID3v2 tag, keys claiming more than their box
//    holds): each of those boxes holds nothing but the gapless item (see
//    HiddenMetadata.h).
//  - manyTracks (16 tracks) or manyOtherEntries (65,536 sample table entries
//    in the other tracks): the tracks but the played one are free boxes.
//  - FormatInput::manySamples() (2^20 samples in the played track, about six
//    hours of AAC): the edit list is left to the player (advanced_editlist
//    0, so FFmpeg builds one index, not two), the other tracks are hidden,
//    and plain tables are shown holding their first sample alone, the rest
//    read from the tables (Mp4Samples) until a seek needs FFmpeg's index.
//  - mostClaimedSamples (2^20 samples of one size, each indexed, beyond the
//    file's bytes), or chunk runs claiming over 1,024 samples per byte of
//    the file: refused as claiming more than the file holds. A file merely
//    cut short claims less, and plays what it holds.

#include "platform/media/Patches.h"

#include <QtGlobal>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

class MediaInput;

namespace HiddenMetadata {

// Past these, a file holds more than an ordinary one (see the list above).
inline constexpr int manyTracks = 16;
inline constexpr qint64 manyOtherEntries = 65536;
inline constexpr qint64 mostClaimedSamples = qint64(1) << 20; // an index of 24 MiB

// A box's header as written: its type, its size (0: to the end of its
// parent; a 64-bit size read whole) and the header's length. Empty when its
// bytes cannot be read.
struct Mp4BoxHeader
{
    quint32 type = 0;
    quint64 size = 0;
    int headerSize = 8;
};
std::optional<Mp4BoxHeader> mp4BoxHeader(MediaInput &input, qint64 at);

// The item list (moov > udta > meta > ilst, the first of each) of an MP4
// file as a walk of its boxes from the file's start found it: for the tag
// reader, which then need not walk them again.
struct Mp4ItemList
{
    struct Item
    {
        qint64 at = 0;
        qint64 size = 0;
        quint32 type = 0;
    };
    bool found = false; // whether the file holds one
    qint64 at = 0;
    qint64 size = 0;
    std::vector<Item> items;
};

struct Mp4
{
    // The tags FFmpeg is not shown, when they are not ordinary.
    Patches patches;
    // Every track but the played one as a free box, and how many there are:
    // shown only past manyTracks, manyOtherEntries or manySamples (FFmpeg
    // indexes each track it is shown, as many entries as its tables claim).
    Patches otherTracks;
    int otherTrackCount = 0;
    qint64 otherTrackEntries = 0;
    bool manyTracks() const
    {
        return otherTrackCount + 1 > HiddenMetadata::manyTracks || otherTrackEntries > manyOtherEntries;
    }
    // The played track claims more samples than the file can hold (see
    // mostClaimedSamples): the file is damaged.
    bool damaged = false;
    // Pictures (covr data) FFmpeg was not shown; each would have been a stream.
    int pictures = 0;
    // The most entries one of the file's sample tables holds (each entry is
    // in the file): FFmpeg's index of a track holds as many.
    qint64 largestTable = 0;
    // Items of the tags that FFmpeg is not shown.
    qint64 hiddenItems = 0;
    // What the tags hold in all: the bytes of their boxes, their items and
    // other boxes (and keys), and whether one would expand in FFmpeg's parse.
    qint64 tagBytes = 0;
    qint64 tagEntries = 0;
    bool expandingTags = false;
    // Whether FFmpeg is shown the tags as they are (patches then unused).
    bool ordinaryTags() const;
    // The played track's edit list (of the first movie box), when it is the
    // one edit encoders write to skip their delay: the track's samples from
    // mediaTime (in the track's time scale) on, for duration (in the
    // movie's, movieTimeScale).
    struct Edit
    {
        qint64 mediaTime = 0;
        qint64 duration = 0;
        qint64 movieTimeScale = 0;
    };
    // The iTunSMPB item: the encoder's delay, its padding and the samples
    // between, at the sample rate.
    struct Gapless
    {
        qint64 priming = 0;
        qint64 padding = 0;
        qint64 samples = 0;
    };
    // What the file says of the played track's length (see Mp4Length).
    struct Timing
    {
        // The stream FFmpeg makes of the track: its place among the movie's
        // tracks, or 0 when FFmpeg is shown it alone.
        int stream = -1;
        qint64 timeScale = 0;     // the media header's
        qint64 mediaDuration = 0; // the media header's, 0 when it tells none
        // The durations of the samples FFmpeg indexes, as FFmpeg reads the
        // time table; none when the tables hold no sample (fragmented).
        std::optional<qint64> indexedTime;
        // The durations of the samples whose bytes the file holds whole,
        // where it does not hold them all (a file cut short); see Mp4Length.
        std::optional<qint64> heldTime;
        qint64 samples = 0; // the size table's entries in the file
        std::optional<Edit> edit;
        bool otherEdits = false; // an edit list of any other form
        std::optional<Gapless> gapless;
    };
    Timing timing;
    // The played track's sample tables (of the first movie box), where
    // their entries lie in the file, when they are the plain kind a reader
    // can walk in order by itself (see Mp4Samples): times (stts), chunk runs
    // (stsc, from the first chunk on), a size per sample (stsz) and chunk
    // offsets (stco or co64); no sync, composition or other tables.
    struct SampleTables
    {
        // Each table: where its entry count lies (its entries follow), and
        // the entries the file holds (never more than its count claims).
        struct Table
        {
            qint64 countAt = 0;
            qint64 entries = 0;
        };
        Table times, chunkRuns, sizes, chunkOffsets;
        bool wideOffsets = false; // co64
        qint64 sampleSize = 0;    // stsz's one size for every sample; 0 where it gives each its own
        // The media header's time scale and duration.
        qint64 timeScale = 0;
        qint64 duration = 0;
    };
    std::optional<SampleTables> tables;
    // Absent when the walk did not start at the file's start.
    std::optional<Mp4ItemList> itemList;
};
// The boxes of an MP4 file from start on. The input's budget grows by twice
// the size of its movie box (this walk and FFmpeg each read it once at most).
Mp4 mp4(MediaInput &input, qint64 start);

// The played track's tables as holding its first sample alone: FFmpeg then
// builds an index of one entry, and reads that sample with what it adds to
// it (the encoder delay to skip), while the rest is read in order from the
// tables themselves. Empty (no patches) when the tables are not plain or do
// not start with a chunk.
Patches firstSampleOnly(MediaInput &input, const Mp4::SampleTables &tables);

// Whether to keep an item of an MP4 item list, by its type (asked in the
// list's order).
using KeepItem = std::function<bool(quint32 type)>;
// The item list (moov > udta > meta > ilst) of an MP4 file as a tag reader
// is shown it: only the items keep takes, in their order, moved to the
// list's start, the rest of its bytes a free box after it. No patches when
// keep takes every item. The list is found by the walk that mp4() made of
// the file, when the input's file had one (see MediaInput::mp4ItemList),
// else by a walk of its own.
Patches mp4ItemsKept(MediaInput &input, const KeepItem &keep);

} // namespace HiddenMetadata
