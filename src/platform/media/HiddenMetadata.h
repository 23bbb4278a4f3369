#pragma once
// The tags of Ogg and MP4 files as FFmpeg is shown them: empty.
//
// The tag reader (TagLib) reads the tags; FFmpeg only decodes. Shown them,
// FFmpeg keeps each entry in a dictionary that searches every entry it holds
// on each insertion: a file with tens of thousands of comments took it from
// seconds to minutes to open, for a listing and for playing alike. The
// player's own parse of these containers decides where their tags lie, and
// FFmpeg sees them as holding nothing, whatever they hold:
//  - Ogg: every comment header (Vorbis, Opus, Theora, Ogg FLAC, Speex) says
//    it has no vendor and no comments; the pages it lies in get their
//    checksums again. The headers are the packets at their places in each
//    logical stream, walked from its first page when reading reaches it, so
//    a chained stream's headers in the middle of the file are covered too.
//  - MP4: each udta, meta and ilst box holds nothing but the gapless
//    information (an iTunSMPB item) FFmpeg decodes with; the rest of each is
//    a free box.
// Sizes and offsets never change: only bytes within the file are shown
// otherwise.

#include "platform/media/Containers.h"

#include <QByteArray>
#include <QHash>

#include <functional>
#include <map>
#include <optional>
#include <set>
#include <vector>

class MediaInput;

namespace HiddenMetadata {

// Bytes of the file to be seen otherwise, by where they start. They never
// overlap.
class Patches
{
public:
    void set(qint64 offset, const QByteArray &bytes) { m_patches[offset] = bytes; }
    void add(const Patches &others) { m_patches.insert(others.m_patches.begin(), others.m_patches.end()); }
    bool isEmpty() const { return m_patches.empty(); }
    int count() const { return int(m_patches.size()); }
    // Puts the patched bytes in place in length bytes read from offset.
    void apply(qint64 offset, char *bytes, qint64 length) const;

private:
    std::map<qint64, QByteArray> m_patches;
};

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

// The pages of an Ogg file as they are read: the comment headers among them
// are shown empty.
class OggPages
{
public:
    // Looks at every page that begins in the length bytes read from offset,
    // adding the patches it needs to patches (before the bytes are handed
    // on). A logical stream's first page starts a walk of its header
    // packets, found by their place in the stream; the comment headers
    // among them are shown empty. No other page is looked into.
    void look(MediaInput &input, qint64 offset, const char *bytes, qint64 length, Patches &patches);
    // Comment headers shown empty so far.
    int emptied() const { return int(m_emptied.size()); }

private:
    // The first pages whose streams' headers were walked.
    std::set<qint64> m_walked;
    // Where each emptied header starts.
    std::set<qint64> m_emptied;
};

// The comment header of an Ogg file whose first logical stream is Vorbis,
// Opus or FLAC (that stream's second packet), read whole: for a tag reader
// that is shown it empty (as FFmpeg is, by the patches) and given what it
// should read of it. Absent when the file does not start with such a
// stream or the packet does not end within the file.
struct OggComments
{
    enum Codec {
        vorbis,
        opus,
        flac
    } codec = vorbis;
    QByteArray packet;
    int prefix = 0; // the packet's type and codec, before the vendor
    Patches patches;
    // The file's bytes from its start to the packet's end (at least), as
    // read for it: a tag reader reads them from here, not from the file.
    QByteArray start;
};
std::optional<OggComments> oggComments(MediaInput &input);

// One logical stream of a chained Ogg file (streams one after another).
struct OggLink
{
    qint64 offset = 0; // of its first page
    int codec = 0;
    int rate = 0;
    // Frames it decodes to: its last granule position, less the frames
    // its decoder skips at its start (Opus).
    qint64 frames = 0;
    qint64 skipped = 0;
};
// The links of a chained Ogg file of Vorbis, Opus or FLAC streams of one
// codec and rate, each alone in its link; empty for any other file (then
// the container's own length stands). Most files tell they are no chain by
// their last page; a chain's pages are all walked.
std::vector<OggLink> oggChain(MediaInput &input);

} // namespace HiddenMetadata
