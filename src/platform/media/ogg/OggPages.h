#pragma once
// The one walk of an Ogg file's pages and packets: what FFmpeg is shown of
// its comment headers, the comment header the tag reader reads, and the
// links of a chained file (OggChain.h).
//
// What changes what FFmpeg or the tag reader sees engages only beyond what
// an ordinary file holds; below it they read the file as it is:
//  - commentsShown (1,024 comments) and commentBytesShown (16 MiB) in a
//    stream's comment headers: beyond either, FFmpeg is shown them empty
//    (its dictionary costs time in the square of the comments).
//  - ordinaryFlacHeaders (64 header packets claimed by Ogg FLAC): beyond, the
//    tag reader is shown the comment block as the last header.
//  - a chain (OggChain.cpp): a file whose last page is another stream's
//    than its first, or whose pages looked at no one stream can hold
//    (oneStream), is walked for its links; more than one link and each
//    link is decoded on its own decoder (on FFmpeg's demuxer going on where
//    it can); walkedPagesFree (65,536) pages and walkedPagesPerLink (64)
//    more per link bound the walk, mostLinks (65,536) the links.
//  - mostFirstPages (65,536 streams' first pages read): FFmpeg is shown the
//    file as ending before the next (what is kept of each stays bounded).

#include "platform/media/Patches.h"

#include <QByteArray>
#include <QtGlobal>

#include <optional>
#include <set>
#include <vector>

class MediaInput;

namespace HiddenMetadata {

namespace OggWalk {
class Bytes;
}

// The pages of an Ogg file as they are read: the comment headers among them
// are shown empty.
class OggPages
{
public:
    // Pages are followed from start (the file's first page) on.
    explicit OggPages(qint64 start = 0) : m_start(start), m_next(start), m_walkedFrom(start) {}
    // Looks at the pages that begin in the length bytes read from offset,
    // adding the patches they need to patches (before the bytes are handed
    // on). Pages are followed by their boundaries, each from the end of the
    // one before, as reading goes on through them; a read elsewhere (a
    // seek, or past a damaged page) finds them again from the first page in
    // it that holds its checksum, as a reader landing there does. A logical
    // stream's first page starts a walk of its header packets, found by
    // their place in the stream, once however often it is read; comment
    // headers among them that hold more than an ordinary file's are shown
    // empty.
    void look(MediaInput &input, qint64 offset, const char *bytes, qint64 length, Patches &patches);
    // Comment headers shown empty so far.
    int emptied() const { return int(m_emptied.size()); }
    // Where the file is shown to end (-1: at its end): before a stream's
    // first page past mostFirstPages of them.
    qint64 shownEnd() const { return m_shownEnd; }

private:
    void findPagesIn(OggWalk::Bytes &input, qint64 offset, qint64 length);

    qint64 m_start = 0;
    // Where the next page to look at begins; -1 after a damaged page.
    qint64 m_next = 0;
    // Where the pages followed up to m_next were found from.
    qint64 m_walkedFrom = 0;
    // Where the first pages followed from start begin (a few): a reader
    // that comes back to one (after looking at the end for the length) is
    // followed from there, not searched for again.
    std::vector<qint64> m_pagesAtStart;
    qint64 m_shownEnd = -1;
    // Where each stream's first page looked at lies.
    std::set<qint64> m_firstPages;
    // Where each emptied header starts.
    std::set<qint64> m_emptied;
    // What FFmpeg was shown of the file's comment headers so far (it adds
    // each stream's comments to those of the streams before).
    qint64 m_commentsShown = 0;
    qint64 m_commentBytesShown = 0;
};

// The comment header of an Ogg file whose first logical stream is Vorbis,
// Opus or FLAC (that stream's second packet), read whole: for a tag reader
// that is shown it empty (by the patches) and given what it should read of
// it. Absent when the file does not start with such a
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
    // The patches also show its comment block as an Ogg FLAC stream's last
    // header (one that claims more than an ordinary file's): they must be
    // applied, and its comments handed on their own.
    bool headersCut = false;
    // The file's bytes from its start to the packet's end (at least), as
    // read for it: a tag reader reads them from here, not from the file.
    QByteArray start;
};
std::optional<OggComments> oggComments(MediaInput &input);

} // namespace HiddenMetadata
