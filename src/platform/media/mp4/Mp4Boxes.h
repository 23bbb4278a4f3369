#pragma once
// The one walk of an MP4 file's boxes: what FFmpeg is shown of the file (its
// tags and other tracks hidden), the played track's edit and sample tables,
// and the item list the tag reader reads.

#include "platform/media/Patches.h"

#include <QtGlobal>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

class MediaInput;

namespace HiddenMetadata {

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
    Patches patches;
    // FFmpeg is shown one track, the one the player plays: the first
    // enabled audio track (else the first audio track). Every other track is
    // a free box: FFmpeg builds an index of each track it is shown, as many
    // entries as its tables claim.
    int hiddenTracks = 0;
    // The played track claims more samples than the file can hold (a
    // constant sample size times their count, or the samples its chunks
    // hold, beyond the file's bytes): the file is damaged, and FFmpeg would
    // index every claimed sample.
    bool damaged = false;
    // Pictures (covr data) FFmpeg was not shown; each would have been a stream.
    int pictures = 0;
    // The most entries one of the file's sample tables holds (each entry is
    // in the file): FFmpeg's index of a track holds as many.
    qint64 largestTable = 0;
    // Items of the tags that FFmpeg is not shown.
    qint64 hiddenItems = 0;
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
    std::optional<Edit> edit;
    // The played track has an edit list of any other form.
    bool otherEdits = false;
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
