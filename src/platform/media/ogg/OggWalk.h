#pragma once
// The pages of an Ogg file and the packets of one logical stream, walked by
// their boundaries: the one walk that the comment headers, the tag reader
// and the chain's links are found by.

#include "platform/media/ByteOrder.h"
#include "platform/media/MediaInput.h"

#include <QByteArray>
#include <QtGlobal>

#include <algorithm>
#include <array>
#include <cstring>
#include <optional>
#include <utility>
#include <vector>

namespace HiddenMetadata::OggWalk {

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

// The file read a window at a time: a walk of many small pages or packets
// makes one read of the file for many of its own.
class BufferedBytes : public Bytes
{
public:
    // A window of window bytes at first; largest: as the reads go on past
    // one window, each the double of the one before, up to largest (the few
    // header pages of an ordinary file cost one small read).
    explicit BufferedBytes(MediaInput &input, qint64 window = 4096, qint64 largest = 0)
        : Bytes(input),
          m_size(window),
          m_largest(std::max(window, largest))
    {
    }
    qint64 read(qint64 offset, char *into, qint64 length) override
    {
        if (offset < 0 || length <= 0 || length > m_largest)
            return m_input.read(offset, into, length);
        if (offset < m_start || offset + length > m_start + m_window.size()) {
            if (!m_window.isEmpty() && offset >= m_start)
                m_size = std::min(2 * m_size, m_largest);
            const qint64 window = std::max(m_size, length);
            m_window.resize(qsizetype(window));
            const qint64 got = m_input.read(offset, m_window.data(), window);
            m_window.resize(qsizetype(std::max<qint64>(got, 0)));
            m_start = offset;
        }
        const qint64 n = std::clamp<qint64>(m_start + m_window.size() - offset, 0, length);
        if (n > 0)
            std::memcpy(into, m_window.constData() + (offset - m_start), size_t(n));
        return n;
    }

private:
    qint64 m_size = 0;
    qint64 m_largest = 0;
    QByteArray m_window;
    qint64 m_start = 0;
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
        if (n > 0)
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
    quint32 sequence = 0; // the page's number in its stream
    qint64 granule = -1;
    int segments = 0;
    std::array<unsigned char, 255> lacing{};
    qint64 headerSize = 0;
    qint64 bodySize = 0;

    qint64 body() const { return at + headerSize; }
    qint64 end() const { return body() + bodySize; }
    bool continued() const { return flags & 1; }
    bool first() const { return flags & 2; }
    bool last() const { return flags & 4; }
};

// The most bytes a page holds: its header, 255 lacing values and 255
// segments of 255 bytes.
constexpr qint64 mostPageBytes = 27 + 255 + 255 * 255;

// The page whose header lies at the start of bytes (available bytes), at
// the file's offset at, in a file of size bytes.
inline std::optional<OggPage> oggPageIn(const unsigned char *header, qint64 available, qint64 at, qint64 size)
{
    if (available < 27 || std::memcmp(header, "OggS", 4) != 0 || header[4] != 0 || available < 27 + header[26])
        return std::nullopt;
    OggPage page;
    page.at = at;
    page.flags = header[5];
    page.granule =
        qint64((quint64(ByteOrder::littleEndian32(header + 10)) << 32) | ByteOrder::littleEndian32(header + 6));
    page.serial = ByteOrder::littleEndian32(header + 14);
    page.sequence = ByteOrder::littleEndian32(header + 18);
    page.segments = header[26];
    std::memcpy(page.lacing.data(), header + 27, size_t(page.segments));
    page.headerSize = 27 + page.segments;
    for (int i = 0; i < page.segments; ++i)
        page.bodySize += page.lacing[size_t(i)];
    if (page.end() > size)
        return std::nullopt;
    return page;
}

// The page that starts at at: its header and lacing in one read.
inline std::optional<OggPage> oggPageAt(Bytes &input, qint64 at)
{
    unsigned char header[27 + 255];
    const qint64 got = input.read(at, reinterpret_cast<char *>(header), qint64(sizeof header));
    return got >= 27 ? oggPageIn(header, got, at, input.size()) : std::nullopt;
}

// An Ogg page's CRC-32 (polynomial 0x04C11DB7, not reflected, starting at
// 0), eight bytes a step: every page followed amid the audio is checked.
inline quint32 oggChecksum(const unsigned char *bytes, qint64 length)
{
    struct Tables
    {
        std::array<std::array<quint32, 256>, 8> entries{};
    };
    static const Tables tables = [] {
        Tables made;
        auto &t = made.entries;
        for (quint32 i = 0; i < 256; ++i) {
            quint32 r = i << 24;
            for (int bit = 0; bit < 8; ++bit)
                r = (r & 0x80000000U) ? (r << 1) ^ 0x04C11DB7U : r << 1;
            t[0][i] = r;
        }
        for (size_t k = 1; k < 8; ++k) {
            for (size_t i = 0; i < 256; ++i)
                t[k][i] = (t[k - 1][i] << 8) ^ t[0][t[k - 1][i] >> 24];
        }
        return made;
    }();
    const auto &t = tables.entries;
    quint32 crc = 0;
    qint64 i = 0;
    for (; i + 8 <= length; i += 8) {
        const unsigned char *p = bytes + i;
        crc ^= quint32(p[0]) << 24 | quint32(p[1]) << 16 | quint32(p[2]) << 8 | p[3];
        crc = t[7][crc >> 24] ^ t[6][(crc >> 16) & 0xFF] ^ t[5][(crc >> 8) & 0xFF] ^ t[4][crc & 0xFF] ^ t[3][p[4]] ^
              t[2][p[5]] ^ t[1][p[6]] ^ t[0][p[7]];
    }
    for (; i < length; ++i)
        crc = (crc << 8) ^ t[0][((crc >> 24) ^ bytes[i]) & 0xFF];
    return crc;
}

// Whether the page's bytes hold the checksum it carries.
inline bool checksumHolds(Bytes &input, const OggPage &page)
{
    const qint64 size = page.end() - page.at;
    std::vector<unsigned char> bytes(size_t(size), 0);
    if (input.read(page.at, reinterpret_cast<char *>(bytes.data()), size) != size)
        return false;
    const quint32 held = ByteOrder::littleEndian32(bytes.data() + 22);
    std::memset(bytes.data() + 22, 0, 4);
    return oggChecksum(bytes.data(), size) == held;
}

// The first page that starts in [from, to): its capture pattern, a header
// that fits the file, another page (or the file's end) where it ends, and
// the checksum it carries (as a reader that lands amid the pages finds its
// way back to them). Absent past mostCheckedBytes of checksums: bytes made
// to look like pages everywhere cost a few pages' worth, not each a page.
inline std::optional<OggPage> pageFrom(Bytes &input, qint64 from, qint64 to)
{
    constexpr qint64 chunk = 16 * 1024;
    constexpr qint64 mostCheckedBytes = 4 * mostPageBytes;
    qint64 checked = 0;
    to = std::min(to, input.size());
    for (qint64 at = std::max<qint64>(from, 0); at < to && !input.spent(); at += chunk - 3) {
        char bytes[chunk];
        const qint64 got = input.read(at, bytes, std::min(chunk, to + 3 - at));
        if (got < 4)
            return std::nullopt;
        for (const char *c = bytes; (c = static_cast<const char *>(std::memchr(c, 'O', size_t(bytes + got - 3 - c))));
             ++c) {
            if (std::memcmp(c, "OggS", 4) != 0)
                continue;
            if (at + (c - bytes) >= to)
                break;
            const std::optional<OggPage> page = oggPageAt(input, at + (c - bytes));
            char next[4] = {};
            if (!page || (page->end() < input.size() &&
                          (input.read(page->end(), next, 4) != 4 || std::memcmp(next, "OggS", 4) != 0)))
                continue;
            checked += page->end() - page->at;
            if (checked > mostCheckedBytes)
                return std::nullopt;
            if (checksumHolds(input, *page))
                return page;
        }
        if (got < std::min(chunk, to + 3 - at))
            return std::nullopt;
    }
    return std::nullopt;
}

struct Packet
{
    static constexpr int wanted = 80;
    unsigned char bytes[wanted] = {};
    qint64 places[wanted] = {};
    int length = 0;
    qint64 size = 0;
    // Whether it ends within the file (a page of the stream ends it).
    bool ended = false;
    std::vector<qint64> pages; // where each starts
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
            packet.pages.push_back(m_page->at);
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

inline int codecOf(const Packet &head)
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

} // namespace HiddenMetadata::OggWalk
