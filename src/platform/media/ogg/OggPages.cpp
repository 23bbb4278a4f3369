#include "platform/media/ogg/OggPages.h"
#include "platform/media/ogg/OggWalk.h"

#include "platform/media/ByteOrder.h"
#include "platform/media/MediaInput.h"

#include <QtEndian>

#include <algorithm>
#include <array>
#include <cstring>
#include <limits>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace HiddenMetadata {

using ByteOrder::littleEndian32;
using namespace OggWalk;

namespace {

// ---- Ogg ----

// The page's checksum over its bytes as patched (nullptr: as they are), and
// the checksum it holds.
std::optional<std::pair<quint32, quint32>> checksums(Bytes &input, const OggPage &page, const Patches *patches)
{
    const qint64 size = page.end() - page.at;
    std::vector<unsigned char> bytes(size_t(size), 0);
    if (input.read(page.at, reinterpret_cast<char *>(bytes.data()), size) != size)
        return std::nullopt;
    if (patches)
        patches->apply(page.at, reinterpret_cast<char *>(bytes.data()), size);
    const quint32 held = littleEndian32(bytes.data() + 22);
    std::memset(bytes.data() + 22, 0, 4);
    return std::pair(oggChecksum(bytes.data(), size), held);
}

void checksumAgain(Bytes &input, const OggPage &page, Patches &patches)
{
    const auto sums = checksums(input, page, &patches);
    if (!sums)
        return;
    QByteArray field(4, Qt::Uninitialized);
    for (int i = 0; i < 4; ++i)
        field[i] = char((sums->first >> (8 * i)) & 0xFF);
    patches.set(page.at + 22, field);
}

// Header packets of Ogg FLAC past which a tag reader is shown no more:
// metadata blocks of an ordinary file (a picture, a seek table, padding).
constexpr int ordinaryFlacHeaders = 64;

// The header packets that follow the first, by its codec; 0 for Ogg FLAC
// that does not tell (its metadata packets then end with the last block).
constexpr int mostFlacHeaders = 1024;
int headersAfterFirst(int codec, const Packet &head)
{
    switch (codec) {
    case vorbis:
    case theora:
        return 2;
    case opus:
        return 1;
    case speex:
        // The comment header and the extra headers the first counts.
        return head.length >= 72 ? 1 + int(std::min<quint32>(littleEndian32(head.bytes + 68), 16)) : 1;
    case flac:
        return head.length >= 9 ? (head.bytes[7] << 8) | head.bytes[8] : 0;
    default:
        return 0;
    }
}

struct CommentLayout
{
    int prefix = 0;
    bool framing = false;
};

// How the comment header of the codec is laid out, when the packet is one.
std::optional<CommentLayout> commentLayout(const Packet &packet, int codec)
{
    auto startsWith = [&packet](const char *signature, int length) {
        return packet.length >= length && std::memcmp(packet.bytes, signature, size_t(length)) == 0;
    };
    switch (codec) {
    case vorbis:
        return startsWith("\x03vorbis", 7) ? std::optional(CommentLayout{7, true}) : std::nullopt;
    case opus:
        return startsWith("OpusTags", 8) ? std::optional(CommentLayout{8, false}) : std::nullopt;
    case theora:
        return startsWith("\x81theora", 7) ? std::optional(CommentLayout{7, false}) : std::nullopt;
    case flac:
        return packet.length > 0 && (packet.bytes[0] & 0x7F) == 4 ? std::optional(CommentLayout{4, false})
                                                                  : std::nullopt;
    case speex:
        return CommentLayout{0, false};
    default:
        return std::nullopt;
    }
}

// Shows the comment header empty: no vendor, no comments (and the framing
// bit), a header any reader takes for empty, the rest of the packet after it
// unread (Ogg FLAC's: padding). One too short for that is no header. Adds the
// pages touched.
void empty(const Packet &packet, int codec, const CommentLayout &layout, Patches &patches, std::set<qint64> &touched)
{
    // An Ogg FLAC comment block becomes padding: read by no one, and
    // FFmpeg has nothing to say of what its comments leave.
    if (codec == flac && packet.length > 0) {
        patches.set(packet.places[0], QByteArray(1, char((packet.bytes[0] & 0x80) | 1)));
        touched.insert(packet.pages.front());
        return;
    }
    const int needed = layout.prefix + 8 + (layout.framing ? 1 : 0);
    if (packet.length >= needed) {
        // One patch where the bytes lie together (on one page), as they mostly do.
        for (int b = layout.prefix; b < needed;) {
            int run = 1;
            while (b + run < needed && packet.places[b + run] == packet.places[b] + run)
                ++run;
            QByteArray bytes(run, '\0');
            if (layout.framing && b + run == needed)
                bytes[run - 1] = '\x01';
            patches.set(packet.places[b], bytes);
            b += run;
        }
        for (const qint64 page : packet.pages) {
            if (page <= packet.places[needed - 1])
                touched.insert(page);
        }
    } else if (packet.length > 0) {
        patches.set(packet.places[0], QByteArray(1, codec == flac ? char((packet.bytes[0] & 0x80) | 1) : '\0'));
        touched.insert(packet.pages.front());
    }
}

} // namespace

namespace {

// What FFmpeg is shown as it is: the comment headers of a stream that hold
// no more than an ordinary file's. FFmpeg keeps each comment in a dictionary
// that it searches on each insertion (time in the square of their number)
// and holds every byte of them; a few hundred comments and a cover picture
// cost it nothing.
constexpr qint64 commentsShown = 1024;
constexpr qint64 commentBytesShown = qint64(16) << 20;

// The comments a comment header counts, as far as its first bytes tell: a
// vendor too long for them to tell counts as many as its size could hold.
qint64 commentsIn(const Packet &packet, const CommentLayout &layout)
{
    if (packet.length >= layout.prefix + 4) {
        const qint64 vendor = littleEndian32(packet.bytes + layout.prefix);
        const qint64 countAt = layout.prefix + 4 + vendor;
        if (countAt + 4 <= packet.length)
            return std::max<qint64>(1, littleEndian32(packet.bytes + countAt));
    }
    return std::max<qint64>(1, packet.size / 5);
}

// Calls found with each comment header of the logical stream whose first
// page is page: each header packet found by its place in the stream (never
// by what a page or an audio packet starts with).
template<typename Found>
void commentHeaders(Bytes &input, const OggPage &page, Found &&found)
{
    StreamPackets packets(input, page);
    const std::optional<Packet> head = packets.next();
    if (!head)
        return;
    const int codec = codecOf(*head);
    if (codec == unknown)
        return;
    const int count = headersAfterFirst(codec, *head);
    for (int index = 1; index <= (count > 0 ? count : mostFlacHeaders); ++index) {
        const std::optional<Packet> packet = packets.next();
        if (!packet || packet->length == 0)
            break;
        // Ogg FLAC that does not count its headers: audio frames start with a sync code.
        if (codec == flac && count == 0 && packet->bytes[0] == 0xFF)
            break;
        const bool comment = codec == flac || index == 1;
        if (const std::optional<CommentLayout> layout = comment ? commentLayout(*packet, codec) : std::nullopt) {
            if (!found(*packet, codec, *layout))
                break;
        }
        // Only Ogg FLAC may hold comments past its second packet.
        if (codec != flac || (count == 0 && (packet->bytes[0] & 0x80)))
            break;
    }
}

// Shows the comment headers of the logical stream whose first page is at at
// empty, when they and those shown of the file's streams before (shown,
// shownBytes) hold more than an ordinary file's. Where each starts goes to
// emptied.
void emptyCommentHeaders(Bytes &input, qint64 at, Patches &patches, std::set<qint64> &emptied, qint64 &shown,
                         qint64 &shownBytes)
{
    const std::optional<OggPage> page = oggPageAt(input, at);
    // Bytes in the audio that only look like a first page are no page.
    const auto sums = page && page->first() ? checksums(input, *page, nullptr) : std::nullopt;
    if (!sums || sums->first != sums->second)
        return;
    qint64 comments = 0, bytes = 0;
    // Counted until they are known to hold more.
    commentHeaders(input, *page, [&](const Packet &packet, int, const CommentLayout &layout) {
        comments += commentsIn(packet, layout);
        bytes += packet.size;
        return shown + comments <= commentsShown && shownBytes + bytes <= commentBytesShown;
    });
    if (shown + comments <= commentsShown && shownBytes + bytes <= commentBytesShown) {
        shown += comments;
        shownBytes += bytes;
        return;
    }
    std::set<qint64> touched;
    commentHeaders(input, *page, [&](const Packet &packet, int codec, const CommentLayout &layout) {
        empty(packet, codec, layout, patches, touched);
        emptied.insert(packet.places[0]);
        return true;
    });
    for (const qint64 at : touched) {
        if (const std::optional<OggPage> page = oggPageAt(input, at))
            checksumAgain(input, *page, patches);
    }
}

} // namespace

namespace {

// Streams' first pages a reader looks at, more than any chain holds: past
// them, what is kept of each (where it lies, its patches) would grow with
// the file.
constexpr size_t mostFirstPages = size_t(1) << 16;
// Pages followed from the start whose places are kept: more than FFmpeg
// reads to open a file.
constexpr size_t pagesRemembered = 64;

} // namespace

void OggPages::findPagesIn(Bytes &input, qint64 offset, qint64 length)
{
    const qint64 from = std::max(offset, m_start);
    if (from >= offset + length)
        return;
    if (const std::optional<OggPage> page = pageFrom(input, from, offset + length))
        m_next = m_walkedFrom = page->at;
}

void OggPages::look(MediaInput &input, qint64 offset, const char *bytes, qint64 length, Patches &patches)
{
    // Each page from where the one before ends: bytes in the audio that only
    // look like a page are never looked at.
    // Header packets lie together: read in windows of many of them, growing
    // from a few kilobytes (an ordinary file's headers) to 64 KiB.
    BufferedBytes source(input, 4 * 1024, 64 * 1024);
    const bool followed = m_next >= offset && m_next < offset + length;
    // Read elsewhere than where the pages followed lie: the reader seeks.
    // (Read as it is: a few kilobytes for each of a seek's reads.)
    if (!followed && (m_next < 0 || offset < m_walkedFrom || offset > m_next)) {
        if (std::binary_search(m_pagesAtStart.begin(), m_pagesAtStart.end(), offset)) {
            m_next = m_walkedFrom = offset;
        } else {
            Bytes unbuffered(input);
            findPagesIn(unbuffered, offset, length);
        }
    }
    while (m_next >= offset && m_next < offset + length) {
        std::optional<OggPage> page;
        const qint64 in = m_next - offset;
        if (in + 27 <= length && in + 27 + quint8(bytes[in + 26]) <= length) {
            // Its header is among the bytes read.
            page = oggPageIn(reinterpret_cast<const unsigned char *>(bytes + in), length - in, m_next, input.size());
        } else {
            page = oggPageAt(source, m_next);
        }
        if (!page) {
            m_next = -1;
            return;
        }
        if (page->first() && !m_firstPages.count(page->at)) {
            if (m_firstPages.size() == mostFirstPages) {
                m_shownEnd = m_shownEnd < 0 ? page->at : std::min(m_shownEnd, page->at);
                return;
            }
            m_firstPages.insert(page->at);
            emptyCommentHeaders(source, page->at, patches, m_emptied, m_commentsShown, m_commentBytesShown);
        }
        if (m_walkedFrom == m_start && m_pagesAtStart.size() < pagesRemembered &&
            (m_pagesAtStart.empty() || page->at > m_pagesAtStart.back()))
            m_pagesAtStart.push_back(page->at);
        m_next = page->end();
    }
}

std::optional<OggComments> oggComments(MediaInput &input)
{
    KeptBytes bytes(input);
    const std::optional<OggPage> page = oggPageAt(bytes, 0);
    if (!page || !page->first())
        return std::nullopt;
    StreamPackets packets(bytes, *page);
    const std::optional<Packet> head = packets.next();
    const int codec = head ? codecOf(*head) : unknown;
    if (codec != vorbis && codec != opus && codec != flac)
        return std::nullopt;
    std::optional<Packet> packet = packets.next(true);
    if (!packet || !packet->ended || packet->whole.size() != packet->size || !commentLayout(*packet, codec))
        return std::nullopt;
    OggComments comments;
    comments.packet = std::move(packet->whole);
    comments.codec = codec == vorbis ? OggComments::vorbis : codec == opus ? OggComments::opus : OggComments::flac;
    comments.prefix = codec == vorbis ? 7 : codec == opus ? 8 : 4;
    // The header shown empty, for a tag reader that is handed its comments
    // on their own.
    std::set<qint64> touched;
    empty(*packet, codec, *commentLayout(*packet, codec), comments.patches, touched);
    // Ogg FLAC that claims more header packets than an ordinary file holds:
    // its comment block (shown as padding) is shown as the last, so that a
    // tag reader reads no further (FLAC holds one comment block).
    if (codec == flac && headersAfterFirst(codec, *head) > ordinaryFlacHeaders && packet->length > 0) {
        comments.patches.set(packet->places[0], QByteArray(1, char(0x80 | 1)));
        comments.headersCut = true;
        touched.insert(packet->pages.front());
    }
    for (const qint64 at : touched) {
        if (const std::optional<OggPage> page = oggPageAt(bytes, at))
            checksumAgain(bytes, *page, comments.patches);
    }
    comments.start = bytes.take();
    return comments;
}

} // namespace HiddenMetadata
