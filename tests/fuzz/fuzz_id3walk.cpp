// libFuzzer target: one input is the start of a file with an ID3v2 tag. The
// walk the tag reader and the tag writers share takes it apart: every frame
// lies within its tag, in order; no more of a frame is kept than is asked
// for, nor inflated than a tag may cost; what the writers keep and write
// walks again.

#include "platform/media/id3/ID3v2Frames.h"
#include "services/tagwriting/ID3Writer.h"
#include "services/tagwriting/LeadingID3Tags.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace {

[[noreturn]] void fail(const char *what)
{
    std::fprintf(stderr, "ID3 walk: %s\n", what);
    std::abort();
}

bool isFrameID(QByteArrayView id)
{
    return id.size() == 4 &&
           std::all_of(id.begin(), id.end(), [](char c) { return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); });
}

void checkWalk(QByteArrayView bytes)
{
    const std::optional<ID3v2Frames::Walk> walk = ID3v2Frames::walk(bytes);
    if (!walk)
        return;
    const QByteArrayView frames = walk->frames;
    const char *end = frames.data();
    for (const ID3v2Frames::StoredFrame &frame : walk->found.stored) {
        if (frame.body.isEmpty() || frame.id.data() < end || frame.body.data() < frame.id.data() ||
            frame.body.data() + frame.body.size() > frames.data() + frames.size())
            fail("a frame outside its tag, or out of order");
        end = frame.body.data() + frame.body.size();
    }
    if (walk->found.reach > frames.size())
        fail("a walk that ends past its tag");
}

void checkReader(QByteArrayView bytes)
{
    for (const ID3v2Frames::Wanted wanted : {ID3v2Frames::Wanted{16, false}, ID3v2Frames::Wanted{64 << 10, true}}) {
        const std::optional<ID3v2Frames::Tag> tag =
            ID3v2Frames::parse(bytes, [&wanted](QByteArrayView) { return wanted; });
        if (!tag)
            continue;
        qint64 total = 0;
        for (const ID3v2Frames::Frame &frame : tag->frames) {
            if (frame.content.size() > wanted.bytes)
                fail("more of a frame kept than asked for");
            total += frame.content.size();
        }
        // Without inflating, what is kept is the tag's own bytes (less what
        // unsynchronisation adds).
        if (!wanted.inflate && total > bytes.size())
            fail("a frame inflated that was not to be");
    }
}

void checkWriters(QByteArrayView bytes)
{
    const std::optional<ID3v2Frames::Walk> walk = ID3v2Frames::walk(bytes);
    const QList<ID3Writer::Frame> kept = ID3Writer::keptFrames(bytes, {}); // throws when the walk is unsettled
    if (walk && !walk->unaccounted().isEmpty())
        fail("the writer keeps the frames of a tag it cannot account for");
    for (const ID3Writer::Frame &frame : kept) {
        if (!isFrameID(frame.id) || frame.flags.size() != 2)
            fail("the writer keeps a frame no reader takes");
    }
    ID3TagFields fields;
    fields.title = QStringLiteral("Title");
    const QByteArray updated = LeadingID3Tags::updated(bytes, fields);
    checkWalk(updated);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const unsigned char *data, size_t size)
{
    const QByteArrayView bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    checkWalk(bytes);
    checkReader(bytes);
    try {
        checkWriters(bytes);
    } catch (...) {
        // A tag too large to write again is refused: no fault.
    }
    return 0;
}
