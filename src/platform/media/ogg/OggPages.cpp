#include "platform/media/ogg/OggPages.h"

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

namespace {

// ---- Ogg ----

enum Codec {
    unknown,
    vorbis,
    opus,
    theora,
    flac,
    speex,
};

// Where the bytes of an Ogg walk come from: the file, or the file's start
// as read once and kept.
class Bytes
{
public:
    explicit Bytes(MediaInput &input) : m_input(input) {}
    virtual ~Bytes() = default;
    Bytes(const Bytes &) = delete;
    Bytes &operator=(const Bytes &) = delete;
    virtual qint64 read(qint64 offset, char *into, qint64 length) { return m_input.read(offset, into, length); }
    qint64 size() const { return m_input.size(); }
    bool spent() const { return m_input.spent(); }

protected:
    MediaInput &m_input;
};

// The bytes read from the file's start on, kept as they are read, so that
// what reads them next gets them from memory.
class KeptBytes : public Bytes
{
public:
    using Bytes::Bytes;
    qint64 read(qint64 offset, char *into, qint64 length) override
    {
        const qint64 kept = m_kept.size();
        if (offset < 0 || length <= 0 || offset > kept)
            return m_input.read(offset, into, length);
        if (offset + length > kept) {
            const qint64 wanted = std::min(offset + length, m_input.size()) - kept;
            if (wanted > 0) {
                m_kept.resize(qsizetype(kept + wanted));
                const qint64 got = m_input.read(kept, m_kept.data() + kept, wanted);
                m_kept.resize(qsizetype(kept + std::max<qint64>(got, 0)));
            }
        }
        const qint64 n = std::clamp<qint64>(qint64(m_kept.size()) - offset, 0, length);
        std::memcpy(into, m_kept.constData() + offset, size_t(n));
        return n;
    }
    QByteArray take() { return std::move(m_kept); }

private:
    QByteArray m_kept;
};

struct OggPage
{
    qint64 at = 0;
    quint8 flags = 0;
    quint32 serial = 0;
    qint64 granule = -1;
    int segments = 0;
    std::array<unsigned char, 255> lacing{};
    qint64 headerSize = 0;
    qint64 bodySize = 0;

    qint64 body() const { return at + headerSize; }
    qint64 end() const { return body() + bodySize; }
    bool continued() const { return flags & 1; }
    bool first() const { return flags & 2; }
};

std::optional<OggPage> oggPageAt(Bytes &input, qint64 at)
{
    unsigned char header[27];
    if (input.read(at, reinterpret_cast<char *>(header), 27) != 27 || std::memcmp(header, "OggS", 4) != 0 ||
        header[4] != 0)
        return std::nullopt;
    OggPage page;
    page.at = at;
    page.flags = header[5];
    page.granule = qint64((quint64(littleEndian32(header + 10)) << 32) | littleEndian32(header + 6));
    page.serial = littleEndian32(header + 14);
    page.segments = header[26];
    if (input.read(at + 27, reinterpret_cast<char *>(page.lacing.data()), page.segments) != page.segments)
        return std::nullopt;
    page.headerSize = 27 + page.segments;
    for (int i = 0; i < page.segments; ++i)
        page.bodySize += page.lacing[size_t(i)];
    if (page.end() > input.size())
        return std::nullopt;
    return page;
}

quint32 oggChecksum(const unsigned char *bytes, qint64 length)
{
    static const auto table = [] {
        std::array<quint32, 256> entries{};
        for (quint32 i = 0; i < 256; ++i) {
            quint32 r = i << 24;
            for (int bit = 0; bit < 8; ++bit)
                r = (r & 0x80000000U) ? (r << 1) ^ 0x04C11DB7U : r << 1;
            entries[i] = r;
        }
        return entries;
    }();
    quint32 crc = 0;
    for (qint64 i = 0; i < length; ++i)
        crc = (crc << 8) ^ table[((crc >> 24) ^ bytes[i]) & 0xFF];
    return crc;
}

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

// The start of a packet: its first bytes and where in the file each lies,
// the pages it lies in, and its size. With whole, all of its bytes.
struct Packet
{
    static constexpr int wanted = 80;
    unsigned char bytes[wanted] = {};
    qint64 places[wanted] = {};
    int length = 0;
    qint64 size = 0;
    // Whether it ends within the file (a page of the stream ends it).
    bool ended = false;
    std::vector<OggPage> pages;
    QByteArray whole;
};

// How many pages of other streams may come between two of a stream while
// its headers are read (the headers of the streams of a file are
// interleaved only at its start).
constexpr int otherPagesBetween = 64;

// The packets of one logical stream in their order, from its first page on.
// Pages of other streams between are passed over.
class StreamPackets
{
public:
    StreamPackets(Bytes &input, const OggPage &first) : m_input(input), m_page(first) {}

    // The next packet; absent after the last one that starts in the file.
    std::optional<Packet> next(bool whole = false)
    {
        Packet packet;
        bool started = false;
        while (m_page) {
            if (m_segment == m_page->segments) {
                if (!nextPage())
                    break;
                // A page that does not go on with the packet begun: it broke off.
                if (started && !m_page->continued())
                    return packet;
                continue;
            }
            qint64 run = 0;
            bool ends = false;
            while (m_segment < m_page->segments && !ends) {
                run += m_page->lacing[size_t(m_segment)];
                ends = m_page->lacing[size_t(m_segment++)] < 255;
            }
            take(packet, run, whole);
            started = true;
            if (ends) {
                packet.ended = true;
                return packet;
            }
        }
        return started ? std::optional(std::move(packet)) : std::nullopt;
    }

private:
    void take(Packet &packet, qint64 run, bool whole)
    {
        const qint64 at = m_page->body() + m_offset;
        m_offset += run;
        packet.size += run;
        const int count = int(std::min<qint64>(run, Packet::wanted - packet.length));
        if (count > 0 || whole)
            packet.pages.push_back(*m_page);
        if (count > 0 && m_input.read(at, reinterpret_cast<char *>(packet.bytes + packet.length), count) == count) {
            for (int i = 0; i < count; ++i)
                packet.places[packet.length + i] = at + i;
            packet.length += count;
        }
        if (whole && run > 0) {
            const qsizetype before = packet.whole.size();
            packet.whole.resize(before + qsizetype(run));
            if (m_input.read(at, packet.whole.data() + before, run) != run)
                packet.whole.resize(before);
        }
    }

    bool nextPage()
    {
        const quint32 serial = m_page->serial;
        qint64 at = m_page->end();
        m_page.reset();
        for (int others = 0; others <= otherPagesBetween && !m_input.spent(); ++others) {
            std::optional<OggPage> page = oggPageAt(m_input, at);
            if (!page)
                return false;
            if (page->serial == serial) {
                m_page = page;
                m_segment = 0;
                m_offset = 0;
                return true;
            }
            at = page->end();
        }
        return false;
    }

    Bytes &m_input;
    std::optional<OggPage> m_page;
    int m_segment = 0;
    qint64 m_offset = 0;
};

int codecOf(const Packet &head)
{
    auto startsWith = [&head](const char *signature, int length) {
        return head.length >= length && std::memcmp(head.bytes, signature, size_t(length)) == 0;
    };
    if (startsWith("\x01vorbis", 7))
        return vorbis;
    if (startsWith("OpusHead", 8))
        return opus;
    if (startsWith("\x80theora", 7))
        return theora;
    if (startsWith("\x7F"
                   "FLAC",
                   5))
        return flac;
    if (startsWith("Speex   ", 8))
        return speex;
    return unknown;
}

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
// unread. One too short for that is no header. Adds the pages touched.
void empty(const Packet &packet, int codec, const CommentLayout &layout, Patches &patches,
           std::vector<OggPage> &touched)
{
    const int needed = layout.prefix + 8 + (layout.framing ? 1 : 0);
    if (packet.length >= needed) {
        for (int b = layout.prefix; b < needed; ++b)
            patches.set(packet.places[b], QByteArray(1, layout.framing && b == needed - 1 ? '\x01' : '\0'));
        for (const OggPage &page : packet.pages) {
            if (page.at <= packet.places[needed - 1])
                touched.push_back(page);
        }
    } else if (packet.length > 0) {
        patches.set(packet.places[0], QByteArray(1, codec == flac ? char((packet.bytes[0] & 0x80) | 1) : '\0'));
        touched.push_back(packet.pages.front());
    }
}

} // namespace

namespace {

// Shows the comment headers of the logical stream whose first page is at at
// empty: each header packet found by its place in the stream (never by what
// a page or an audio packet starts with). Where each starts goes to emptied.
void emptyCommentHeaders(Bytes &input, qint64 at, Patches &patches, std::set<qint64> &emptied)
{
    const std::optional<OggPage> page = oggPageAt(input, at);
    // Bytes in the audio that only look like a first page are no page.
    const auto sums = page && page->first() ? checksums(input, *page, nullptr) : std::nullopt;
    if (!sums || sums->first != sums->second)
        return;
    StreamPackets packets(input, *page);
    const std::optional<Packet> head = packets.next();
    if (!head)
        return;
    const int codec = codecOf(*head);
    if (codec == unknown)
        return;
    const int count = headersAfterFirst(codec, *head);
    std::vector<OggPage> touched;
    for (int index = 1; index <= (count > 0 ? count : mostFlacHeaders); ++index) {
        const std::optional<Packet> packet = packets.next();
        if (!packet || packet->length == 0)
            break;
        // Ogg FLAC that does not count its headers: audio frames start with a sync code.
        if (codec == flac && count == 0 && packet->bytes[0] == 0xFF)
            break;
        const bool comment = codec == flac || index == 1;
        if (const std::optional<CommentLayout> layout = comment ? commentLayout(*packet, codec) : std::nullopt) {
            empty(*packet, codec, *layout, patches, touched);
            emptied.insert(packet->places[0]);
        }
        // Only Ogg FLAC may hold comments past its second packet.
        if (codec != flac || (count == 0 && (packet->bytes[0] & 0x80)))
            break;
    }
    std::set<qint64> done;
    for (const OggPage &other : touched) {
        if (done.insert(other.at).second)
            checksumAgain(input, other, patches);
    }
}

} // namespace

void OggPages::look(MediaInput &input, qint64 offset, const char *bytes, qint64 length, Patches &patches)
{
    // Every capture pattern that starts among the bytes, also one cut off
    // at their end: a stream's first page starts the walk of its headers.
    Bytes source(input);
    for (qint64 i = 0; i < length;) {
        const void *found = std::memchr(bytes + i, 'O', size_t(length - i));
        if (!found)
            break;
        i = static_cast<const char *>(found) - bytes;
        char pattern[6];
        const qint64 inBytes = std::min<qint64>(6, length - i);
        std::memcpy(pattern, bytes + i, size_t(inBytes));
        if (inBytes == 6 || input.read(offset + length, pattern + inBytes, 6 - inBytes) == 6 - inBytes) {
            if (std::memcmp(pattern, "OggS", 4) == 0 && (pattern[5] & 2) && m_walked.insert(offset + i).second)
                emptyCommentHeaders(source, offset + i, patches, m_emptied);
        }
        ++i;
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
    // The same patches as FFmpeg gets.
    std::set<qint64> emptied;
    emptyCommentHeaders(bytes, 0, comments.patches, emptied);
    comments.start = bytes.take();
    return comments;
}

std::vector<OggLink> oggChain(MediaInput &input)
{
    // More streams than any real chain: a damaged file's pages.
    constexpr size_t mostLinks = 1 << 16;
    Bytes bytes(input);
    std::optional<OggPage> page = oggPageAt(bytes, 0);
    if (!page || !page->first())
        return {};
    // The last page: of the first stream, the file is no chain (most files).
    // Looked for backwards a few kilobytes at a time (reading the headers,
    // FFmpeg read them last).
    constexpr qint64 step = 4096, lastPageSearch = 65307 + 27 + step;
    std::optional<OggPage> last;
    QByteArray tail;
    for (qint64 end = input.size(); !last && end > 0 && input.size() - end < lastPageSearch; end -= step) {
        const qint64 from = std::max<qint64>(0, end - step);
        QByteArray chunk(qsizetype(end - from + 3), Qt::Uninitialized);
        const qint64 got = input.read(from, chunk.data(), end - from);
        if (got != end - from)
            return {};
        // The pattern may start in this chunk and end in the one after.
        std::memcpy(chunk.data() + got, tail.constData(), size_t(std::min<qsizetype>(3, tail.size())));
        chunk.resize(qsizetype(got + std::min<qsizetype>(3, tail.size())));
        for (qsizetype at = chunk.lastIndexOf("OggS"); at >= 0 && !last;
             at = at > 0 ? chunk.lastIndexOf("OggS", at - 1) : -1) {
            std::optional<OggPage> found = oggPageAt(bytes, from + at);
            if (found && found->end() == input.size())
                last = found;
        }
        tail = chunk.left(3);
    }
    if (!last || last->serial == page->serial)
        return {};

    // Every page, in order: a first page after other pages starts a link.
    std::vector<OggLink> links;
    std::optional<quint32> serial;
    bool previousFirst = false;
    qint64 walked = 0;
    for (; page && !input.spent(); page = oggPageAt(bytes, page->end())) {
        walked = page->end();
        if (page->first() && !previousFirst) {
            StreamPackets packets(bytes, *page);
            const std::optional<Packet> head = packets.next();
            const int codec = head ? codecOf(*head) : unknown;
            OggLink link;
            link.offset = page->at;
            switch (codec) {
            case vorbis:
                link.rate = head->length >= 16 ? int(littleEndian32(head->bytes + 12)) : 0;
                break;
            case opus:
                link.rate = 48000;
                link.skipped = head->length >= 12 ? head->bytes[10] | (head->bytes[11] << 8) : 0;
                break;
            case flac:
                link.rate =
                    head->length >= 30 ? (head->bytes[27] << 12) | (head->bytes[28] << 4) | (head->bytes[29] >> 4) : 0;
                break;
            default:
                return {}; // a codec whose length is not counted here
            }
            link.codec = codec;
            if (links.size() == mostLinks)
                return {};
            links.push_back(link);
            serial = page->serial;
        } else if (page->first()) {
            return {}; // streams side by side: not counted here
        }
        previousFirst = page->first();
        if (page->serial != serial)
            return {};
        if (page->granule >= 0)
            links.back().frames = page->granule - links.back().skipped;
    }
    // A walk that stopped short (a damaged page, the budget) counts nothing.
    if (walked < last->end())
        return {};
    qint64 total = 0;
    for (const OggLink &link : links) {
        if (link.codec != links.front().codec || link.rate != links.front().rate || link.rate <= 0 || link.frames < 0 ||
            __builtin_add_overflow(total, link.frames, &total))
            return {};
    }
    return links.size() > 1 ? links : std::vector<OggLink>();
}

} // namespace HiddenMetadata
