#pragma once
// The one walk of an Ogg file's pages and packets: what FFmpeg is shown of
// its comment headers, the comment header the tag reader reads, and the
// links of a chained file.

#include "platform/media/Patches.h"

#include <QByteArray>
#include <QtGlobal>

#include <optional>
#include <set>
#include <vector>

class MediaInput;

namespace HiddenMetadata {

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
