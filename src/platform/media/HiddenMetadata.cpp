/*
 * Finds the tags and pictures in MP4 and Ogg files and works out replacement bytes that make a
 * reader see none or few of them. The result is a set of Patches, keyed by file offset and laid
 * over the bytes as they are read; the file keeps its length and its offsets, and nothing here
 * writes to it. For MP4, Mp4Walk goes down the box tree, turns metadata into free boxes and notes
 * the largest sample table on the way. For Ogg, OggPages looks at the pages among the bytes read,
 * empties comment headers and renews the page checksums; it remembers each stream's codec from its
 * first page. mp4ItemsKept() and oggComments() serve callers that want chosen items or the
 * comments themselves.
 */
#include "platform/media/HiddenMetadata.h"

#include "platform/media/MediaInput.h"

#include <QtEndian>

#include <algorithm>
#include <array>
#include <cstring>
#include <limits>
#include <optional>
#include <vector>

namespace HiddenMetadata {

// Lays the patches over a buffer that holds length bytes of the file from offset on. Parts of a
// patch outside the buffer are cut off, so a patch may be split over several reads.
void Patches::apply(qint64 offset, char *bytes, qint64 length) const
{
    if (m_patches.empty() || length <= 0)
        return;
    // The patch before the offset may reach into the buffer, hence the step back. With 16 bytes
    // patched at 100 and a read of 4 bytes at 108, upper_bound goes past the patch, the step
    // returns to it, and its bytes 8 to 11 are copied. Only one patch before the offset is
    // considered, which relies on patches not overlapping.
    auto it = m_patches.upper_bound(offset);
    if (it != m_patches.begin())
        --it;
    for (; it != m_patches.end() && it->first < offset + length; ++it) {
        const qint64 from = std::max(offset, it->first);
        const qint64 to = std::min(offset + length, it->first + qint64(it->second.size()));
        // Not so when the patch stepped back to ends before the buffer begins.
        if (from < to)
            std::memcpy(bytes + (from - offset), it->second.constData() + (from - it->first), size_t(to - from));
    }
}

namespace {

// The order MP4 stores its numbers in. The bytes are widened to quint32 first, as shifting a
// promoted signed int by 24 could run into its sign bit.
quint32 bigEndian32(const unsigned char *b)
{
    return (quint32(b[0]) << 24) | (quint32(b[1]) << 16) | (quint32(b[2]) << 8) | quint32(b[3]);
}

// The order of Ogg's page header fields.
quint32 littleEndian32(const unsigned char *b)
{
    return quint32(b[0]) | (quint32(b[1]) << 8) | (quint32(b[2]) << 16) | (quint32(b[3]) << 24);
}

// Gives the same number as bigEndian32() over the four characters, so "free" is 0x66726565 and a
// box type read from a file compares directly. Being constexpr it can be a case label, and the
// array parameter accepts only literals of exactly four characters.
constexpr quint32 fourCc(const char (&code)[5])
{
    return (quint32(quint8(code[0])) << 24) | (quint32(quint8(code[1])) << 16) | (quint32(quint8(code[2])) << 8) |
           quint32(quint8(code[3]));
}

// ---- MP4 ----

struct Box
{
    // Absolute offset in the file of the box's first header byte.
    qint64 at = 0;
    // Includes the header. boxAt() gives out only boxes whose size is at least headerSize and that
    // end within their parent.
    qint64 size = 0;
    // 8, or 16 when the size is stored in 64 bits.
    int headerSize = 8;
    quint32 type = 0;

    // In a box that begins with a version and flags, those four bytes belong to the payload
    // counted here; the code that reads such boxes steps over them itself.
    qint64 payload() const { return at + headerSize; }
    qint64 end() const { return at + size; }
};

// The box at at, which must end by end.
std::optional<Box> boxAt(MediaInput &input, qint64 at, qint64 end)
{
    unsigned char header[16];
    if (end - at < 8 || input.read(at, reinterpret_cast<char *>(header), 8) != 8)
        return std::nullopt;
    Box box;
    box.at = at;
    box.type = bigEndian32(header + 4);
    const quint32 size = bigEndian32(header);
    // Size 1 announces a 64-bit size after the type, which makes the header 16 bytes long.
    if (size == 1) {
        if (end - at < 16 || input.read(at + 8, reinterpret_cast<char *>(header + 8), 8) != 8)
            return std::nullopt;
        const quint64 large = (quint64(bigEndian32(header + 8)) << 32) | bigEndian32(header + 12);
        if (large > quint64(std::numeric_limits<qint64>::max()))
            return std::nullopt;
        box.size = qint64(large);
        box.headerSize = 16;
    } else {
        // Size 0 stands for a box that reaches to the end of what contains it.
        box.size = size == 0 ? end - at : qint64(size);
    }
    // A size below the header's would keep boxesIn() from moving on by a whole header. The upper
    // bound is compared with end - at, because at + size could overflow for a huge claimed size.
    if (box.size < box.headerSize || box.size > end - at)
        return std::nullopt;
    return box;
}

// The boxes one after another in [from, end), up to the first that does not fit.
std::vector<Box> boxesIn(MediaInput &input, qint64 from, qint64 end)
{
    std::vector<Box> boxes;
    // Ends as well when the input's reading budget is spent; the boxes found so far are still
    // returned. Each round moves on by at least 8 bytes, the smallest size boxAt() accepts.
    while (from < end && !input.spent()) {
        const std::optional<Box> box = boxAt(input, from, end);
        if (!box)
            break;
        boxes.push_back(*box);
        from = box->end();
    }
    return boxes;
}

// A free box over [at, at + length) (length >= 8).
void freeBox(Patches &patches, qint64 at, qint64 length)
{
    // Only the header is patched. The old contents stay behind it, and a reader skips them by the
    // size. A length of 40 gives the bytes 00 00 00 28 and then "free".
    QByteArray header;
    auto append32 = [&header](quint32 v) {
        for (int shift = 24; shift >= 0; shift -= 8)
            header.append(char((v >> shift) & 0xFF));
    };
    // A length that does not fit in 32 bits needs the long form: size 1, the type, then the 64-bit
    // length, 16 bytes in all.
    if (length > qint64(std::numeric_limits<quint32>::max())) {
        append32(1);
        append32(fourCc("free"));
        append32(quint32(quint64(length) >> 32));
        append32(quint32(quint64(length) & 0xFFFFFFFF));
    } else {
        append32(quint32(length));
        append32(fourCc("free"));
    }
    patches.set(at, header);
}

// Every child but the kept ones shown as free space: one free box over each
// run of them.
void keepOnly(Patches &patches, const std::vector<Box> &children, const std::vector<const Box *> &kept)
{
    // The children follow one another without gaps, so a run reaches from its first child's start
    // to its last one's end; -1 means no run is open. With A, B, C, D and only C kept, one free
    // box covers A and B and another covers D. A child has 8 bytes at least, so the header fits.
    qint64 runStart = -1, runEnd = -1;
    for (const Box &child : children) {
        // Compared by address: the kept pointers must point into this very vector, not to copies
        // of its boxes.
        if (std::find(kept.begin(), kept.end(), &child) != kept.end()) {
            if (runStart >= 0)
                freeBox(patches, runStart, runEnd - runStart);
            runStart = -1;
            continue;
        }
        if (runStart < 0)
            runStart = child.at;
        runEnd = child.end();
    }
    if (runStart >= 0)
        freeBox(patches, runStart, runEnd - runStart);
}

// The gapless item: FFmpeg takes the encoder delay from it.
constexpr qint64 largestKeptItem = 4096;
const QByteArray gaplessName = QByteArrayLiteral("iTunSMPB");

// One walk over one file. walkTop() leads through moov and its tracks; on the way the hide
// functions add their patches and counts to result, and countTable() raises the largest table
// seen. The MediaInput is only referred to and must outlive the walk.
class Mp4Walk
{
public:
    explicit Mp4Walk(MediaInput &input) : m_input(input) {}

    void walkTop(qint64 start)
    {
        for (const Box &box : boxesIn(m_input, start, m_input.size())) {
            if (box.type == fourCc("moov")) {
                // Read whole, sample tables and all, by FFmpeg (and partly by
                // this walk): its size in the file adds to what reading the
                // headers may spend.
                m_input.extendBudget(box.size > std::numeric_limits<qint64>::max() / 2 ? box.size : 2 * box.size);
                walkMoov(box);
            } else if (box.type == fourCc("meta"))
                hideMeta(box);
        }
    }

    // Complete once walkTop() has returned; mp4() moves it out then.
    Mp4 result;

private:
    void walkMoov(const Box &moov)
    {
        for (const Box &box : boxesIn(m_input, moov.payload(), moov.end())) {
            if (box.type == fourCc("udta"))
                hideUdta(box);
            else if (box.type == fourCc("meta"))
                hideMeta(box);
            else if (box.type == fourCc("trak"))
                walkTrak(box);
        }
    }

    // A track can carry metadata of its own, which is hidden like the file's. Only mdia leads on
    // to the sample tables.
    void walkTrak(const Box &trak)
    {
        for (const Box &box : boxesIn(m_input, trak.payload(), trak.end())) {
            if (box.type == fourCc("udta"))
                hideUdta(box);
            else if (box.type == fourCc("meta"))
                hideMeta(box);
            else if (box.type == fourCc("mdia"))
                walkTables(box, 0);
        }
    }

    // mdia > minf > stbl > the sample tables.
    void walkTables(const Box &parent, int depth)
    {
        // The depth tells whose children are listed: 0 for mdia, 1 for minf, 2 for stbl, where the
        // tables are. It also bounds the recursion when a file nests these boxes more deeply.
        for (const Box &box : boxesIn(m_input, parent.payload(), parent.end())) {
            if (depth < 2 && (box.type == fourCc("minf") || box.type == fourCc("stbl")))
                walkTables(box, depth + 1);
            else if (depth == 2)
                countTable(box);
        }
    }

    // The entries a sample table holds in the file (not those it claims).
    void countTable(const Box &box)
    {
        // The payload starts with version and flags, then come one or two 32-bit fields depending
        // on the type. Twelve bytes cover both forms.
        unsigned char header[12];
        const qint64 bytes = box.end() - box.payload();
        // A box with only 8 bytes of payload is still enough for the types with one field. The
        // cases that use bytes 8 to 11 check for 12 bytes themselves.
        if (bytes < 8 || m_input.read(box.payload(), reinterpret_cast<char *>(header), 12) < 8)
            return;
        qint64 entries = 0;
        switch (box.type) {
        case fourCc("stsz"):
            // A sample size other than 0 applies to all samples, and the box then holds no table.
            // Otherwise entries take 4 bytes: a claim of 1000000 in a payload of 412 bytes counts
            // as (412 - 12) / 4 = 100.
            if (bytes >= 12 && bigEndian32(header + 4) == 0)
                entries = std::min<qint64>(bigEndian32(header + 8), (bytes - 12) / 4);
            break;
        case fourCc("stz2"):
            // Byte 7 gives the bits per entry, and 0 would divide by zero. With 4 bits and a
            // payload of 112 bytes there is room for 100 * 8 / 4 = 200 entries.
            if (bytes >= 12 && header[7] != 0)
                entries = std::min<qint64>(bigEndian32(header + 8), (bytes - 12) * 8 / header[7]);
            break;
        case fourCc("stco"):
        case fourCc("stss"):
            // One 32-bit number per entry, after the 8 bytes of flags and count.
            entries = std::min<qint64>(bigEndian32(header + 4), (bytes - 8) / 4);
            break;
        case fourCc("co64"):
        case fourCc("stts"):
        case fourCc("ctts"):
            // Entries of 8 bytes: one 64-bit offset in co64, two 32-bit numbers in the other two.
            entries = std::min<qint64>(bigEndian32(header + 4), (bytes - 8) / 8);
            break;
        case fourCc("stsc"):
            // Three 32-bit numbers per entry.
            entries = std::min<qint64>(bigEndian32(header + 4), (bytes - 8) / 12);
            break;
        default:
            break;
        }
        // The largest single table over all tracks, not their sum.
        result.largestTable = std::max(result.largestTable, entries);
    }

    // Keeps the first meta box, with its own contents hidden by hideMeta(), and shows everything
    // else as free space, further meta boxes included.
    void hideUdta(const Box &udta)
    {
        const std::vector<Box> children = boxesIn(m_input, udta.payload(), udta.end());
        std::vector<const Box *> kept;
        for (const Box &child : children) {
            if (child.type == fourCc("meta")) {
                hideMeta(child);
                kept.push_back(&child);
                break;
            }
        }
        result.hiddenItems += qint64(children.size() - kept.size());
        keepOnly(result.patches, children, kept);
    }

    void hideMeta(const Box &meta)
    {
        // An ISO meta box has a version and flags before its boxes; a
        // QuickTime one starts with its handler box.
        unsigned char first[8];
        qint64 from = meta.payload();
        // Bytes 4 to 7 are the first box's type in the QuickTime form. In the ISO form the version
        // and flags push that box four bytes on, so its size stands there instead.
        if (m_input.read(from, reinterpret_cast<char *>(first), 8) == 8 && bigEndian32(first + 4) != fourCc("hdlr"))
            from += 4;
        const std::vector<Box> children = boxesIn(m_input, from, meta.end());
        const Box *handler = nullptr;
        const Box *items = nullptr;
        // The first handler and the first item list are used; any repeated one is not kept and
        // becomes free space with the rest.
        for (const Box &child : children) {
            if (!handler && child.type == fourCc("hdlr"))
                handler = &child;
            else if (!items && child.type == fourCc("ilst"))
                items = &child;
        }
        // These patches lie inside the ilst box. As that box is kept, none of the free boxes made
        // by keepOnly() below overlaps them.
        if (items)
            hideItems(*items);
        std::vector<const Box *> kept;
        for (const Box *box : {handler, items}) {
            if (box)
                kept.push_back(box);
        }
        result.hiddenItems += qint64(children.size() - kept.size());
        keepOnly(result.patches, children, kept);
    }

    // The item, read whole, when it is the gapless one.
    std::optional<QByteArray> gaplessItem(const Box &item)
    {
        // The size is checked before memory is taken for the item. Offsets below assume the 8-byte
        // header, so the long form is not accepted.
        if (item.type != fourCc("----") || item.size > largestKeptItem || item.headerSize != 8)
            return std::nullopt;
        QByteArray bytes(int(item.size), Qt::Uninitialized);
        if (m_input.read(item.at, bytes.data(), item.size) != item.size)
            return std::nullopt;
        const auto *b = reinterpret_cast<const unsigned char *>(bytes.constData());
        // Goes through the item's child boxes in memory. The 12 bytes are a child's size, its
        // type, and its version and flags.
        for (qint64 at = 8; at + 12 <= item.size;) {
            const qint64 size = bigEndian32(b + at);
            // Below 8 the loop would not get past this child's header, and beyond the item's end
            // it would read outside the buffer.
            if (size < 8 || size > item.size - at)
                break;
            // The first name child decides. Its text begins after the 12 bytes, and the item is
            // returned only if that text is the gapless name.
            if (bigEndian32(b + at + 4) == fourCc("name"))
                return bytes.mid(int(at + 12), int(size - 12)) == gaplessName ? std::optional(bytes) : std::nullopt;
            at += size;
        }
        return std::nullopt;
    }

    // Rewrites the list so that at most the gapless item is left, moved directly behind the
    // header. In a list of 500 bytes with a gapless item of 120, the new ilst has 128 bytes and a
    // free box covers the other 372.
    void hideItems(const Box &ilst)
    {
        const std::vector<Box> items = boxesIn(m_input, ilst.payload(), ilst.end());
        std::optional<QByteArray> kept;
        // All items are visited even when the gapless one has been found, because the pictures are
        // counted here too.
        for (const Box &item : items) {
            if (!kept)
                kept = gaplessItem(item);
            if (item.type == fourCc("covr")) {
                // One cover item may hold several pictures, each in a data box of its own.
                for (const Box &data : boxesIn(m_input, item.payload(), item.end()))
                    result.pictures += data.type == fourCc("data") ? 1 : 0;
            }
        }
        const qint64 keptSize = kept ? qint64(kept->size()) : 0;
        if (items.size() == (kept ? 1U : 0U) && ilst.headerSize == 8)
            return; // nothing to hide
        result.hiddenItems += qint64(items.size()) - (kept ? 1 : 0);
        // The ilst box shrinks to its header and the kept item, moved to its
        // start; what is left of its bytes is a free box.
        qint64 rest = ilst.size - 8 - keptSize;
        // A free box takes at least 8 bytes, so a smaller remainder could not be covered. The kept
        // item would then be given up, and the free space is all of the list after its header.
        if (rest > 0 && rest < 8) {
            kept.reset();
            rest = ilst.size - 8;
        }
        QByteArray shrunk;
        // The new header is written in the 8-byte form whatever the old one was. The size fits in
        // 32 bits, as a kept item has at most 4096 bytes.
        const quint32 size = quint32(8 + (kept ? keptSize : 0));
        for (int shift = 24; shift >= 0; shift -= 8)
            shrunk.append(char((size >> shift) & 0xFF));
        shrunk.append("ilst", 4);
        if (kept)
            shrunk.append(*kept);
        // The kept item's bytes are part of the patch, since it usually moves to another offset
        // than the one it has in the file.
        result.patches.set(ilst.at, shrunk);
        if (rest >= 8)
            freeBox(result.patches, ilst.at + shrunk.size(), rest);
    }

    MediaInput &m_input;
};

// ---- Ogg ----

enum Codec {
    // What lookAtPage() assumes for a stream whose first page it has not seen. Comment headers
    // with a signature of their own are recognised even so; those of FLAC and Speex need the
    // codec.
    unknown,
    vorbis,
    opus,
    theora,
    flac,
    speex,
};

struct OggPage
{
    // Offset of the page's capture pattern in the file.
    qint64 at = 0;
    quint8 flags = 0;
    quint32 serial = 0;
    quint32 sequence = 0;
    // Stored in one byte, so at most 255, the size of the lacing array.
    int segments = 0;
    // The lengths of the body's segments. A packet goes on as long as they are 255 and ends with
    // the first smaller one: 255, 255, 10 is one packet of 520 bytes.
    std::array<unsigned char, 255> lacing{};
    qint64 headerSize = 0;
    qint64 bodySize = 0;

    qint64 body() const { return at + headerSize; }
    qint64 end() const { return body() + bodySize; }
    // The page begins with the rest of a packet from an earlier page.
    bool continued() const { return flags & 1; }
    // The page begins a stream, and its first packet tells the codec.
    bool first() const { return flags & 2; }
};

std::optional<OggPage> oggPageAt(MediaInput &input, qint64 at)
{
    unsigned char header[27];
    // The fixed part of the header is 27 bytes. Pattern and version are checked because "OggS" can
    // also turn up by chance within packet data.
    if (input.read(at, reinterpret_cast<char *>(header), 27) != 27 || std::memcmp(header, "OggS", 4) != 0 ||
        header[4] != 0)
        return std::nullopt;
    OggPage page;
    page.at = at;
    page.flags = header[5];
    page.sequence = littleEndian32(header + 18);
    page.serial = littleEndian32(header + 14);
    page.segments = header[26];
    if (input.read(at + 27, reinterpret_cast<char *>(page.lacing.data()), page.segments) != page.segments)
        return std::nullopt;
    page.headerSize = 27 + page.segments;
    for (int i = 0; i < page.segments; ++i)
        page.bodySize += page.lacing[size_t(i)];
    // A page cut off by the end of the file is refused, so the other functions can count on the
    // whole body being there.
    if (page.end() > input.size())
        return std::nullopt;
    return page;
}

// Table-driven CRC that takes the highest bit first, starts from 0 and does not invert the result.
// The common zlib CRC-32 differs in all three, so it cannot take the place of this one.
quint32 oggChecksum(const unsigned char *bytes, qint64 length)
{
    // Built at the first call; the initialisation of a static local is thread-safe.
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

// The page's checksum over its bytes as patched.
void checksumAgain(MediaInput &input, const OggPage &page, Patches &patches)
{
    // At most 27 + 255 + 255 * 255 = 65307 bytes, so the whole page can be held in memory.
    const qint64 size = page.end() - page.at;
    std::vector<unsigned char> bytes(size_t(size), 0);
    if (input.read(page.at, reinterpret_cast<char *>(bytes.data()), size) != size)
        return;
    patches.apply(page.at, reinterpret_cast<char *>(bytes.data()), size);
    // The checksum is computed with its own field, bytes 22 to 25, set to zero. This has to come
    // after the patches are applied, because they may already hold a checksum for this page and
    // would put it back.
    std::memset(bytes.data() + 22, 0, 4);
    const quint32 crc = oggChecksum(bytes.data(), size);
    QByteArray field(4, Qt::Uninitialized);
    for (int i = 0; i < 4; ++i)
        field[i] = char((crc >> (8 * i)) & 0xFF);
    patches.set(page.at + 22, field);
}

// The first bytes of a packet, and where in the file each lies.
struct PacketStart
{
    // One more than the 16 bytes that the longest headers emptied by lookAtPage() take: 7 + 8 + 1
    // for Vorbis and 8 + 8 for Opus.
    static constexpr int wanted = 17;
    unsigned char bytes[wanted] = {};
    // One offset for each byte, since a packet's first bytes may be spread over two or more pages
    // and need not be adjacent in the file.
    qint64 places[wanted] = {};
    int length = 0;
    // Whether the packet goes on past the bytes found.
    bool goesOn = false;
    // The pages that gave some of the bytes. Patching those bytes makes their checksums wrong, so
    // lookAtPage() renews them.
    std::vector<OggPage> pages;
};

// How far after a page the page that goes on with its last packet is looked
// for (another stream's pages may come between).
constexpr int pagesLookedAhead = 8;

// Adds to start what is still wanted from one run of a packet: run bytes at from in the page's
// body. If that is too little and the packet goes on, the function finds the stream's next page
// and calls itself for the run at its beginning.
void gather(MediaInput &input, const OggPage &page, qint64 from, qint64 run, bool runGoesOn, PacketStart &start)
{
    const int take = int(std::min<qint64>(run, PacketStart::wanted - start.length));
    if (take > 0 &&
        input.read(page.body() + from, reinterpret_cast<char *>(start.bytes + start.length), take) == take) {
        for (int i = 0; i < take; ++i)
            start.places[start.length + i] = page.body() + from + i;
        start.length += take;
        start.pages.push_back(page);
    }
    // True when later pages continue the packet, and also when this run alone has more bytes than
    // were taken.
    start.goesOn = runGoesOn || take < run;
    if (start.length >= PacketStart::wanted || !runGoesOn)
        return;
    // The packet goes on in the stream's next page.
    qint64 at = page.end();
    for (int looked = 0; looked < pagesLookedAhead; ++looked) {
        const std::optional<OggPage> next = oggPageAt(input, at);
        if (!next)
            return;
        if (next->serial == page.serial) {
            // The stream's next page begins with a new packet, so the rest of this one is not in
            // the file.
            if (!next->continued())
                return;
            // Measures the part of the packet on that page. If all its segments are 255, the loop
            // ends with i equal to segments, and the packet goes on beyond this page too.
            qint64 nextRun = 0;
            int i = 0;
            for (; i < next->segments; ++i) {
                nextRun += next->lacing[size_t(i)];
                if (next->lacing[size_t(i)] < 255)
                    break;
            }
            gather(input, *next, 0, nextRun, i == next->segments, start);
            return;
        }
        at = next->end();
    }
}

struct CommentLayout
{
    // Bytes before the vendor string's length, from where the comment layout is the same for all
    // codecs.
    int prefix = 0;
    // Vorbis alone closes the header with a byte whose lowest bit must be set.
    bool framing = false;
};

// Whether the packet is a comment header, and how it is laid out.
std::optional<CommentLayout> commentLayout(const PacketStart &start, int codec, bool speexComment)
{
    auto startsWith = [&start](const char *signature, int length) {
        return start.length >= length && std::memcmp(start.bytes, signature, size_t(length)) == 0;
    };
    if (startsWith("\x03vorbis", 7))
        return CommentLayout{7, true};
    if (startsWith("OpusTags", 8))
        return CommentLayout{8, false};
    if (startsWith("\x81theora", 7))
        return CommentLayout{7, false};
    // The low 7 bits are the type of a FLAC metadata block, and 4 is the comment block. A single
    // byte is a weak sign, as audio packets of other codecs can start with it, so the stream must
    // be known as FLAC. The prefix is the block's header of 4 bytes.
    if (codec == flac && start.length > 0 && (start.bytes[0] & 0x7F) == 4)
        return CommentLayout{4, false};
    // This comment packet has no signature at all; the caller tells by its position in the stream.
    if (codec == speex && speexComment)
        return CommentLayout{0, false};
    return std::nullopt;
}

// Meant for the first packet of a stream, whose signature differs from the comment header's.
int codecOf(const PacketStart &start)
{
    auto startsWith = [&start](const char *signature, int length) {
        return start.length >= length && std::memcmp(start.bytes, signature, size_t(length)) == 0;
    };
    if (startsWith("\x01vorbis", 7))
        return vorbis;
    if (startsWith("OpusHead", 8))
        return opus;
    if (startsWith("\x80theora", 7))
        return theora;
    // The literal is in two parts because the F of FLAC would otherwise be read as a further digit
    // of the hex escape.
    if (startsWith("\x7F"
                   "FLAC",
                   5))
        return flac;
    if (startsWith("Speex   ", 8))
        return speex;
    return unknown;
}

} // namespace

// start is the offset at which the top-level boxes begin.
Mp4 mp4(MediaInput &input, qint64 start)
{
    Mp4Walk walk(input);
    walk.walkTop(start);
    return std::move(walk.result);
}

// Reduces the item list in moov > udta > meta to the items whose type keep accepts, moved together
// behind the header, with a free box over the remainder. The patches are empty when there is no
// such list, when nothing is left out or when an item cannot be read.
Patches mp4ItemsKept(MediaInput &input, const KeepItem &keep)
{
    Patches patches;
    // The children of the first box of that type, or none when there is no such box, so that
    // lookups can be nested without checks in between.
    const auto childrenOf = [&input](const std::vector<Box> &boxes, quint32 type) {
        for (const Box &box : boxes) {
            if (box.type == type)
                return boxesIn(input, box.payload(), box.end());
        }
        return std::vector<Box>();
    };
    const std::vector<Box> udta =
        childrenOf(childrenOf(boxesIn(input, 0, input.size()), fourCc("moov")), fourCc("udta"));
    const auto meta = std::find_if(udta.begin(), udta.end(), [](const Box &box) { return box.type == fourCc("meta"); });
    if (meta == udta.end())
        return patches;
    // An ISO meta box has a version and flags before its boxes; a QuickTime
    // one starts with its handler box.
    unsigned char first[8];
    qint64 from = meta->payload();
    if (input.read(from, reinterpret_cast<char *>(first), 8) == 8 && bigEndian32(first + 4) != fourCc("hdlr"))
        from += 4;
    const std::vector<Box> children = boxesIn(input, from, meta->end());
    const auto ilst =
        std::find_if(children.begin(), children.end(), [](const Box &box) { return box.type == fourCc("ilst"); });
    if (ilst == children.end())
        return patches;
    const std::vector<Box> items = boxesIn(input, ilst->payload(), ilst->end());
    // Room for the list's header, filled in at the end when the size is known.
    QByteArray shrunk(8, '\0');
    size_t kept = 0;
    for (const Box &item : items) {
        if (!keep(item.type))
            continue;
        const qsizetype at = shrunk.size();
        shrunk.resize(at + qsizetype(item.size));
        // No patch has been set up to this point, so the caller gets the list as it is in the file
        // instead of a partly copied one.
        if (input.read(item.at, shrunk.data() + at, item.size) != item.size)
            return patches;
        ++kept;
    }
    if (kept == items.size())
        return patches;
    // Each item left out is a box of 8 bytes at least: the rest holds a free box.
    qToBigEndian<quint32>(quint32(shrunk.size()), shrunk.data());
    std::memcpy(shrunk.data() + 4, "ilst", 4);
    patches.set(ilst->at, shrunk);
    // In a list of 300 bytes with items of 100, 92 and 100, leaving out the middle one gives a
    // list of 208 bytes and a free box of 92 right behind it.
    freeBox(patches, ilst->at + shrunk.size(), ilst->size - shrunk.size());
    return patches;
}

// Adds the patches for pages that begin among length bytes read at offset. To recognise FLAC and
// Speex comments, the stream's first page must have been looked at earlier with the same object.
void OggPages::look(MediaInput &input, qint64 offset, const char *bytes, qint64 length, Patches &patches)
{
    // Every capture pattern that starts among the bytes, also one cut off
    // at their end.
    for (qint64 i = 0; i < length;) {
        const void *found = std::memchr(bytes + i, 'O', size_t(length - i));
        if (!found)
            break;
        i = static_cast<const char *>(found) - bytes;
        char pattern[4];
        const qint64 inBytes = std::min<qint64>(4, length - i);
        std::memcpy(pattern, bytes + i, size_t(inBytes));
        // A pattern cut off at the end is completed from the file. The next read would start in
        // the middle of it and not find it.
        if (inBytes == 4 || input.read(offset + length, pattern + inBytes, 4 - inBytes) == 4 - inBytes) {
            if (std::memcmp(pattern, "OggS", 4) == 0)
                lookAtPage(input, offset + i, patches);
        }
        // Moves on by one byte and not by a page, because the hit may have been chance data with a
        // real page close behind.
        ++i;
    }
}

void OggPages::lookAtPage(MediaInput &input, qint64 at, Patches &patches)
{
    const std::optional<OggPage> page = oggPageAt(input, at);
    if (!page)
        return;
    // Every place where a packet may start: after each packet's end, and the
    // page's first bytes even when they go on with a packet (a reader that
    // did not see its start may take them for one).
    bool changed = false;
    // Pages after this one that hold part of a header emptied here.
    std::vector<OggPage> others;
    qint64 from = 0, run = 0;
    int packet = 0;
    for (int i = 0; i < page->segments; ++i) {
        run += page->lacing[size_t(i)];
        const bool last = i + 1 == page->segments;
        // The packet's run goes on with the next segment. The page's last segment ends the run in
        // any case, even when the packet itself continues on another page.
        if (page->lacing[size_t(i)] == 255 && !last)
            continue;
        const bool goesOn = page->lacing[size_t(i)] == 255;
        PacketStart start;
        gather(input, *page, from, run, goesOn, start);
        // Remembered by serial number, so that later pages of the stream, and of others
        // interleaved with it, are matched with the right codec.
        if (page->first() && packet == 0)
            m_codecs[page->serial] = codecOf(start);
        const int codec = m_codecs.value(page->serial, unknown);
        // Counts the packets that start on this page. On a continued page the first run gets -1
        // and the first real start 0.
        const int startIndex = packet - (page->continued() ? 1 : 0);
        // A Speex comment is the stream's second packet: the second one to start on page 0, or the
        // first on page 1 when the header has page 0 to itself.
        const bool speexComment = (page->sequence == 0 && startIndex == 1) || (page->sequence == 1 && startIndex == 0);
        if (const std::optional<CommentLayout> layout = commentLayout(start, codec, speexComment)) {
            // No vendor, no comments (and the framing bit): a header any
            // reader takes for empty, the rest of the packet after it unread.
            const int needed = layout->prefix + 8 + (layout->framing ? 1 : 0);
            if (start.length >= needed) {
                // Patched one at a time, because neighbouring bytes of the packet may lie on
                // different pages.
                for (int b = layout->prefix; b < needed; ++b)
                    patches.set(start.places[b], QByteArray(1, layout->framing && b == needed - 1 ? '\x01' : '\0'));
                m_emptied.insert(start.places[0]);
                for (const OggPage &touched : start.pages) {
                    if (touched.at == page->at)
                        changed = true;
                    else
                        others.push_back(touched);
                }
            } else if (start.goesOn && start.length > 0) {
                // Its header could not be found whole: it is no header.
                patches.set(start.places[0], QByteArray(1, codec == flac ? char((start.bytes[0] & 0x80) | 1) : '\0'));
                // The set holds the file offset of the first byte of each packet emptied.
                m_emptied.insert(start.places[0]);
                changed = true;
            }
        }
        ++packet;
        from += run;
        run = 0;
    }
    // Done after all packets of the page, so that one checksum covers all their patches.
    if (changed)
        checksumAgain(input, *page, patches);
    for (const OggPage &other : others)
        checksumAgain(input, other, patches);
}

// Returns the whole comment packet of the stream that begins the file, along with the patches that
// hide it. It gives nothing when the packet is incomplete, cannot be read or is not a Vorbis, Opus
// or FLAC comment header.
std::optional<OggComments> oggComments(MediaInput &input)
{
    std::optional<OggPage> page = oggPageAt(input, 0);
    if (!page || !page->first())
        return std::nullopt;
    const quint32 serial = page->serial;
    PacketStart head;
    std::optional<OggPage> commentPage;
    QByteArray packet;
    int index = 0; // of the packet the next segment belongs to
    for (; page && !input.spent(); page = oggPageAt(input, page->end())) {
        if (page->serial != serial)
            continue; // another stream's, multiplexed
        // A page of the stream that does not go on with an unfinished packet.
        if (index == 1 && !packet.isEmpty() && !page->continued())
            return std::nullopt;
        qint64 from = 0, run = 0;
        for (int i = 0; i < page->segments; ++i) {
            run += page->lacing[size_t(i)];
            const bool ends = page->lacing[size_t(i)] < 255;
            if (!ends && i + 1 < page->segments)
                continue;
            // Only the bytes on this page are taken, as false keeps gather() from following the
            // packet; the codec's signature is at most 8 bytes long.
            if (index == 0 && head.length == 0) {
                gather(input, *page, from, run, false, head);
            } else if (index == 1) {
                // Remembered where the packet begins, since the header's first bytes, the ones to
                // be patched, are there.
                if (!commentPage)
                    commentPage = *page;
                const qsizetype before = packet.size();
                // The packet may be spread over several pages; each run is appended to what is
                // there already.
                packet.resize(before + qsizetype(run));
                if (input.read(page->body() + from, packet.data() + before, run) != run)
                    return std::nullopt;
            }
            from += run;
            run = 0;
            // The index rises only at a packet's real end, not at the end of a page, and the loop
            // stops once the second packet is complete.
            if (ends && ++index > 1)
                break;
        }
        // Flag 4 marks the stream's last page.
        if (index > 1 || (page->flags & 4))
            break;
    }
    // The file or the reading budget ended before the comment packet did.
    if (index < 2 || !commentPage)
        return std::nullopt;

    const int codec = codecOf(head);
    const bool comment = (codec == vorbis && packet.startsWith("\x03vorbis")) ||
                         (codec == opus && packet.startsWith("OpusTags")) ||
                         (codec == flac && !packet.isEmpty() && (packet[0] & 0x7F) == 4);
    if (!comment)
        return std::nullopt;
    OggComments comments;
    comments.packet = std::move(packet);
    comments.codec = codec == vorbis ? OggComments::vorbis : codec == opus ? OggComments::opus : OggComments::flac;
    // The same prefix lengths as in commentLayout(); the two must agree.
    comments.prefix = codec == vorbis ? 7 : codec == opus ? 8 : 4;
    // The same patches as FFmpeg gets, of the pages where the stream and its
    // comment header begin.
    OggPages pages;
    // The capture pattern is passed in place of bytes from the file, which is enough to have
    // look() examine the page at that offset. The first page goes first because it sets the codec,
    // without which a FLAC comment header would not be recognised.
    for (const qint64 at : {qint64(0), commentPage->at})
        pages.look(input, at, "OggS", 4, comments.patches);
    return comments;
}

} // namespace HiddenMetadata
