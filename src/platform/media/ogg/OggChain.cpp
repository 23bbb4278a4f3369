#include "platform/media/ogg/OggChain.h"

#include "platform/media/ByteOrder.h"
#include "platform/media/MediaInput.h"
#include "platform/media/ogg/OggPages.h"
#include "platform/media/ogg/OggWalk.h"

extern "C" {
#include <libavcodec/vorbis_parser.h>
#include <libavutil/mathematics.h>
}

#include <QByteArray>

#include <algorithm>
#include <climits>
#include <cstring>

namespace HiddenMetadata {

using ByteOrder::littleEndian32;
using namespace OggWalk;

namespace {

// What FFmpeg decodes of a Vorbis stream whose audio lies all on its last
// page (page, from audioAt on), by the stream's own setup header. Its
// demuxer places the first packet at 0 and counts each packet's frames as
// the parser does; the decoder gives none for the first packet, and trims
// the padding the page's granule tells of (what the packets count past it)
// only when the last packet decodes to at least that much. Absent when it
// cannot be told.
std::optional<qint64> vorbisLastPageFrames(Bytes &input, const OggPage &first, const OggPage &page, qint64 audioAt)
{
    // A setup header is a few kilobytes; this is far more than any holds.
    constexpr qint64 mostSetupBytes = qint64(1) << 20;
    StreamPackets packets(input, first);
    const std::optional<Packet> identification = packets.next();
    const std::optional<Packet> comment = identification ? packets.next() : std::nullopt;
    std::optional<Packet> setup;
    if (comment && comment->ended)
        setup = packets.next(true);
    QByteArray body(qsizetype(page.bodySize), Qt::Uninitialized);
    if (!identification || identification->length < 30 || !setup || !setup->ended || setup->size > mostSetupBytes ||
        setup->whole.size() != setup->size || audioAt < page.body() || audioAt >= page.end() ||
        input.read(page.body(), body.data(), page.bodySize) != page.bodySize)
        return std::nullopt;
    // Headers as FFmpeg keeps them: Xiph lacing of the first two sizes, the
    // comment header shown empty (the parser does not read it).
    static const char emptyComment[] = "\x03vorbis";
    QByteArray headers;
    headers.append(char(2));
    headers.append(char(30));
    headers.append(char(sizeof emptyComment - 1));
    headers.append(reinterpret_cast<const char *>(identification->bytes), 30);
    headers.append(emptyComment, sizeof emptyComment - 1);
    headers.append(setup->whole);
    AVVorbisParseContext *parser =
        av_vorbis_parse_init(reinterpret_cast<const uint8_t *>(headers.constData()), int(headers.size()));
    if (!parser)
        return std::nullopt;
    qint64 counted = 0, firstFrames = -1, lastFrames = 0, at = 0, size = 0;
    bool failed = false;
    for (int segment = 0; segment < page.segments && !failed; ++segment) {
        size += page.lacing[size_t(segment)];
        if (page.lacing[size_t(segment)] == 255)
            continue;
        // A packet ends here; those before the audio are passed over.
        if (page.body() + at >= audioAt && size > 0) {
            const int frames =
                av_vorbis_parse_frame(parser, reinterpret_cast<const uint8_t *>(body.constData() + at), int(size));
            failed = frames < 0;
            counted += frames;
            lastFrames = firstFrames < 0 ? 0 : frames;
            if (firstFrames < 0)
                firstFrames = frames;
        }
        at += size;
        size = 0;
    }
    av_vorbis_parse_free(&parser);
    if (failed || firstFrames < 0)
        return std::nullopt;
    const qint64 padding = counted - page.granule;
    return counted - firstFrames - (padding > 0 && padding <= lastFrames ? padding : 0);
}

// The last page of the file, looked for backwards a few kilobytes at a time.
std::optional<OggPage> lastPage(Bytes &bytes, MediaInput &input)
{
    constexpr qint64 step = 4096, lastPageSearch = 65307 + 27 + step;
    QByteArray tail;
    for (qint64 end = input.size(); end > 0 && input.size() - end < lastPageSearch; end -= step) {
        const qint64 from = std::max<qint64>(0, end - step);
        QByteArray chunk(qsizetype(end - from + 3), Qt::Uninitialized);
        const qint64 got = input.read(from, chunk.data(), end - from);
        if (got != end - from)
            return std::nullopt;
        // The pattern may start in this chunk and end in the one after.
        std::memcpy(chunk.data() + got, tail.constData(), size_t(std::min<qsizetype>(3, tail.size())));
        chunk.resize(qsizetype(got + std::min<qsizetype>(3, tail.size())));
        for (qsizetype at = chunk.lastIndexOf("OggS"); at >= 0; at = at > 0 ? chunk.lastIndexOf("OggS", at - 1) : -1) {
            std::optional<OggPage> found = oggPageAt(bytes, from + at);
            if (found && found->end() == input.size())
                return found;
        }
        tail = chunk.left(3);
    }
    return std::nullopt;
}

// Whether the pages looked at can all be those of the one stream that
// starts it (first), which the last page is also numbered as: a chain whose
// links reuse a number tells itself by a page of another number, a second
// first page, a stream's last page before the end, or page numbers,
// granules and bytes that no one stream can hold (its pages numbered one by
// one, each of at most mostPageBytes, its granules never going back). Its
// first pages are followed; the rest of the file is looked at only where
// its bytes are more than its last granule accounts for. Never false for a
// single stream; a link short and far from the places looked at, or a last
// link that holds most of the file, may go unseen (the file then plays as
// FFmpeg plays it).
bool oneStream(Bytes &bytes, const OggPage &first, const OggPage &last)
{
    // Its first pages are followed one by one: those in its first bytes
    // (about what FFmpeg reads to open it), and at least two of its audio
    // pages past its headers, for the rate below. A first link shorter than
    // them is seen whole.
    constexpr int pagesAtStart = 64;
    constexpr int audioPagesAtStart = 2;
    constexpr qint64 bytesAtStart = 32 << 10;
    // Places looked at across the rest, evenly: a join in a chain of links
    // of like lengths lies between two of them.
    constexpr int placesLookedAt = 8;
    // Bytes past the first audio this many times what the last granule
    // accounts for at the first audio pages' rate: a last link that goes
    // by the first's number holds the links before it besides its own (two
    // like links: twice), where one stream's rate rarely grows so much.
    constexpr double bytesPastGranules = 1.5;
    OggPage before = first;
    auto follows = [&](const OggPage &page) {
        if (page.at <= before.at)
            return true; // a page already looked at
        const bool may = page.serial == first.serial && !page.first() && !before.last() &&
                         page.sequence > before.sequence &&
                         page.at - before.at <= qint64(page.sequence - before.sequence) * mostPageBytes &&
                         (before.granule < 0 || page.granule < 0 || page.granule >= before.granule);
        before = page;
        return may;
    };
    std::optional<OggPage> page = first;
    std::optional<qint64> audioFrom; // where the first page of audio (a granule past 0) starts
    int audioPages = 0;
    for (int pages = 1; pages < pagesAtStart && (audioPages < audioPagesAtStart || page->end() < bytesAtStart) &&
                        page->end() < last.at;
         ++pages) {
        page = oggPageAt(bytes, page->end());
        if (!page)
            return false;
        if (!follows(*page))
            return false;
        if (page->granule > 0) {
            audioFrom = audioFrom.value_or(page->at);
            ++audioPages;
        }
    }
    // Followed up to the last page: every page was seen.
    if (page->end() == last.at)
        return follows(last);
    if (!follows(last))
        return false;
    if (audioFrom && page->granule > 0 && last.granule > 0 && page->end() > *audioFrom) {
        const double rate = double(page->end() - *audioFrom) / double(page->granule);
        if (double(last.end() - *audioFrom) <= bytesPastGranules * rate * double(last.granule))
            return true;
    }
    before = *page;
    const qint64 size = bytes.size();
    for (int place = 1; place < placesLookedAt; ++place) {
        const qint64 from = size / placesLookedAt * place;
        if (from <= before.at || from > last.at)
            continue;
        // Some page starts within mostPageBytes of any place before the last.
        page = pageFrom(bytes, from, std::min(last.at, from + mostPageBytes) + 1);
        if (!page || !follows(*page))
            return false;
    }
    return follows(last);
}

// What the walk keeps of the link it is in.
struct OpenLink
{
    OggLink link;
    OggPage first;
    int headers = 0;                  // header packets before its audio
    qint64 packetsEnded = 0;          // packets that ended on its pages so far
    std::optional<qint64> audioAt;    // where its first audio packet starts
    std::optional<OggPage> audioPage; // that packet's page, when it is the last
    qint64 granule = -1;
    qint64 skipped = 0; // Opus pre-skip
};

// The frames the stream alone decodes to, as FFmpeg decodes it: to its last
// granule, less what its decoder skips at its start (Opus); a Vorbis stream
// whose audio lies on its last page alone as vorbisLastPageFrames() tells.
std::optional<qint64> framesOf(Bytes &bytes, const OpenLink &open)
{
    if (open.granule < 0)
        return std::nullopt;
    qint64 frames = open.granule - open.skipped;
    if (open.link.codec == OggLink::vorbis && open.audioPage && open.audioAt) {
        const std::optional<qint64> decoded = vorbisLastPageFrames(bytes, open.first, *open.audioPage, *open.audioAt);
        if (!decoded)
            return std::nullopt;
        frames = *decoded;
    }
    return std::max<qint64>(0, frames);
}

} // namespace

qint64 vorbisShortfall(MediaInput &input)
{
    // Header pages of other streams or of huge comments: past these, no
    // ordinary stream has begun its audio.
    constexpr int mostHeaderPages = 1024;
    BufferedBytes bytes(input);
    const std::optional<OggPage> first = oggPageAt(bytes, 0);
    if (!first || !first->first())
        return 0;
    StreamPackets packets(bytes, *first);
    const std::optional<Packet> head = packets.next();
    if (!head || codecOf(*head) != vorbis)
        return 0;
    qint64 ended = 0;
    std::optional<OggPage> page = first;
    for (int pages = 0; page && pages < mostHeaderPages; ++pages, page = oggPageAt(bytes, page->end())) {
        if (page->serial != first->serial)
            continue;
        qint64 at = page->body();
        bool starts = !page->continued();
        for (int segment = 0; segment < page->segments; ++segment) {
            if (starts && ended == 3) {
                if (!page->last() || page->granule < 0)
                    return 0;
                const std::optional<qint64> decoded = vorbisLastPageFrames(bytes, *first, *page, at);
                return decoded ? page->granule - std::max<qint64>(0, *decoded) : 0;
            }
            at += page->lacing[size_t(segment)];
            starts = page->lacing[size_t(segment)] < 255;
            ended += starts ? 1 : 0;
        }
    }
    return 0;
}

qint64 framesAtRate(qint64 frames, int rate, int chainRate)
{
    if (rate == chainRate || rate <= 0)
        return frames;
    return av_rescale_rnd(frames, chainRate, rate, AV_ROUND_UP);
}

size_t OggChain::linkAt(qint64 frame) const
{
    const auto after = std::upper_bound(links.begin(), links.end(), frame,
                                        [](qint64 value, const OggLink &link) { return value < link.start; });
    return after == links.begin() ? 0 : size_t(after - links.begin() - 1);
}

std::optional<OggChain> oggChain(MediaInput &input)
{
    // More streams than any real chain: a damaged file's pages.
    constexpr size_t mostLinks = size_t(1) << 16;
    // The walk reads the header of every page of a chain; it passes over at
    // most this many pages, and this many more for each link it finds: a
    // file that only ends with another stream's page is no walk of a
    // gigabyte (its length is the container's).
    constexpr qint64 walkedPagesFree = qint64(1) << 16;
    constexpr qint64 walkedPagesPerLink = 64;
    // Channels a link may have (Vorbis and Opus mappings go to 8; Opus
    // allows 255).
    constexpr int mostChannels = 255;
    constexpr int mostRate = 768000;

    // Pages followed from the start are read in growing windows.
    BufferedBytes bytes(input, 4096, 64 << 10);
    std::optional<OggPage> page = oggPageAt(bytes, 0);
    if (!page || !page->first())
        return std::nullopt;
    // Only a chain that starts with a stream whose length is counted here.
    {
        StreamPackets packets(bytes, *page);
        const std::optional<Packet> head = packets.next();
        const int codec = head ? codecOf(*head) : unknown;
        if (codec != vorbis && codec != opus && codec != flac)
            return std::nullopt;
    }
    // A file of one stream (most files) tells so by a few of its pages: its
    // last page first.
    const std::optional<OggPage> last = lastPage(bytes, input);
    if (!last || (last->serial == page->serial && oneStream(bytes, *page, *last)))
        return std::nullopt;

    OggChain chain;
    std::optional<OpenLink> open;
    auto close = [&]() -> bool {
        if (!open)
            return true;
        const std::optional<qint64> frames = framesOf(bytes, *open);
        if (!frames)
            return false;
        open->link.frames = *frames;
        chain.links.push_back(open->link);
        open.reset();
        return true;
    };
    bool previousFirst = false;
    quint32 previousSerial = 0;
    qint64 walked = 0, pages = 0;
    for (; page && !input.spent(); page = oggPageAt(bytes, page->end())) {
        if (++pages > walkedPagesFree + walkedPagesPerLink * qint64(chain.links.size() + 1))
            return std::nullopt;
        walked = page->end();
        if (page->first() && previousFirst)
            return std::nullopt; // streams side by side: not counted here
        previousFirst = page->first();
        if (page->first()) {
            if (!close() || chain.links.size() == mostLinks)
                return std::nullopt;
            StreamPackets packets(bytes, *page);
            const std::optional<Packet> head = packets.next();
            const int codec = head ? codecOf(*head) : unknown;
            OpenLink next;
            next.first = *page;
            next.link.offset = page->at;
            switch (codec) {
            case vorbis:
                if (head->length < 16)
                    return std::nullopt;
                next.link.codec = OggLink::vorbis;
                next.link.channels = head->bytes[11];
                next.link.rate = int(std::min<quint32>(littleEndian32(head->bytes + 12), INT_MAX));
                next.headers = 3;
                break;
            case opus:
                if (head->length < 12)
                    return std::nullopt;
                next.link.codec = OggLink::opus;
                next.link.channels = head->bytes[9];
                next.link.rate = 48000;
                next.skipped = head->bytes[10] | (head->bytes[11] << 8);
                next.headers = 2;
                break;
            case flac:
                if (head->length < 30)
                    return std::nullopt;
                next.link.codec = OggLink::flac;
                next.link.rate = (head->bytes[27] << 12) | (head->bytes[28] << 4) | (head->bytes[29] >> 4);
                next.link.channels = ((head->bytes[29] >> 1) & 7) + 1;
                next.headers = 1 + ((head->bytes[7] << 8) | head->bytes[8]);
                break;
            default:
                return std::nullopt; // a codec whose length is not counted here
            }
            if (next.link.rate <= 0 || next.link.rate > mostRate || next.link.channels <= 0 ||
                next.link.channels > mostChannels)
                return std::nullopt;
            // A link of the number of the one before is to FFmpeg more of
            // that stream (its headers taken for audio).
            next.link.goesOn = !chain.links.empty() && next.link.codec != OggLink::flac &&
                               next.link.codec == chain.links.back().codec && page->serial != previousSerial;
            previousSerial = page->serial;
            open = next;
        }
        if (!open || page->serial != open->first.serial)
            return std::nullopt;
        // Where the first packet after the headers starts: the first audio.
        qint64 at = page->body();
        bool packetStarts = !page->continued();
        for (int segment = 0; segment < page->segments; ++segment) {
            if (packetStarts && !open->audioAt && open->packetsEnded == open->headers) {
                open->audioAt = at;
                if (page->last())
                    open->audioPage = *page;
            }
            const int size = page->lacing[size_t(segment)];
            at += size;
            packetStarts = size < 255;
            if (packetStarts)
                ++open->packetsEnded;
        }
        if (page->granule >= 0)
            open->granule = page->granule;
        open->link.end = page->end();
    }
    // A walk that stopped short (a damaged page, the budget) counts nothing.
    if (walked < last->end() || !close() || chain.links.size() < 2)
        return std::nullopt;
    chain.rate = chain.links.front().rate;
    chain.channels = chain.links.front().channels;
    for (OggLink &link : chain.links) {
        link.start = chain.length;
        if (__builtin_add_overflow(chain.length, framesAtRate(link.frames, link.rate, chain.rate), &chain.length))
            return std::nullopt;
    }
    return chain;
}

} // namespace HiddenMetadata
