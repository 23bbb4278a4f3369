#include "platform/media/id3/ID3v2Frames.h"

#include "platform/media/MediaInput.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>

namespace ID3v2Frames {

namespace {

quint32 bigEndian(QByteArrayView bytes)
{
    quint32 value = 0;
    for (const char byte : bytes)
        value = (value << 8) | quint8(byte);
    return value;
}

std::optional<quint32> synchsafe(QByteArrayView bytes)
{
    quint32 value = 0;
    for (const char byte : bytes) {
        if (quint8(byte) & 0x80)
            return std::nullopt;
        value = (value << 7) | quint8(byte);
    }
    return value;
}

bool isFrameID(QByteArrayView id, int version)
{
    for (qsizetype i = 0; i < id.size(); ++i) {
        const char c = id[i];
        if ((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))
            continue;
        // Some v2.3 tags hold v2.2 frames, their ids ended by a NUL.
        if (c == '\0' && i == 3 && version == 3)
            continue;
        return false;
    }
    return true;
}

qsizetype headerSize(int version)
{
    return version == 2 ? 6 : 10;
}

// The offset from which an area holds only zeros (its size when it ends in
// another byte).
qsizetype zerosFrom(QByteArrayView area)
{
    qsizetype at = area.size();
    while (at > 0 && area[at - 1] == '\0')
        --at;
    return at;
}

// The sizes a frame header may mean, in the order readers try them: the
// version's own, then (v2.4) the plain number some encoders wrote.
struct Sizes
{
    std::optional<quint32> first, second;
};

Sizes sizesOf(QByteArrayView header, int version)
{
    if (version == 2)
        return {bigEndian(header.sliced(3, 3)), std::nullopt};
    const quint32 plain = bigEndian(header.sliced(4, 4));
    if (version == 3)
        return {plain, std::nullopt};
    const std::optional<quint32> safe = synchsafe(header.sliced(4, 4));
    if (safe == plain)
        return {safe, std::nullopt};
    return {safe, plain};
}

enum class Rule {
    synchsafe, // the version's own sizes
    plain,     // v2.4 sizes as plain numbers throughout
    each,      // v2.4 sizes read frame by frame: synchsafe where that lands
               // on a frame or zeros, else plain where that does
};

// Whether a frame that ends at the offset is followed by what follows a
// frame in a tag: its end, a frame id, or zeros (as FFmpeg checks four bytes).
bool landsWell(QByteArrayView area, qint64 at)
{
    if (at == area.size())
        return true;
    if (at > area.size() - 4)
        return false;
    const QByteArrayView next = area.sliced(qsizetype(at), 4);
    return next == QByteArrayView("\0\0\0\0", 4) || isFrameID(next, 4);
}

// The walk by one rule, to where it ends. A frame whose size read the other
// way lands as well makes the walk doubtful.
Frames walkBy(QByteArrayView area, int version, Rule rule, qsizetype zeros)
{
    Frames out;
    const qsizetype header = headerSize(version), idSize = version == 2 ? 3 : 4;
    qsizetype at = 0;
    for (;;) {
        if (at >= zeros) {
            out.end = at == area.size() ? End::tagEnd : End::padding;
            break;
        }
        // Readers stop at a frame id of zeros, whatever follows it.
        if (area.size() - at >= idSize && area.sliced(at, idSize) == QByteArrayView("\0\0\0\0", idSize)) {
            out.end = End::stop;
            break;
        }
        if (area.size() - at < header || !isFrameID(area.sliced(at, idSize), version) || area[at] == '\0') {
            out.end = End::unknown;
            break;
        }
        const QByteArrayView bytes = area.sliced(at, header);
        const Sizes sizes = sizesOf(bytes, version);
        const qint64 room = area.size() - at - header;
        const auto fits = [room](std::optional<quint32> size) { return size && qint64(*size) <= room; };
        const auto lands = [&](std::optional<quint32> size) {
            return fits(size) && landsWell(area, at + header + qint64(*size));
        };
        std::optional<quint32> size = sizes.first;
        if (sizes.second) {
            out.twoWays = true;
            if (rule == Rule::plain || (rule == Rule::each && !lands(sizes.first) && lands(sizes.second)))
                size = sizes.second;
            // Both in the padding at the end differ by zeros only.
            const qint64 end = at + header;
            if (rule != Rule::synchsafe && lands(sizes.first) && lands(sizes.second) &&
                (end + *sizes.first < zeros || end + *sizes.second < zeros))
                out.ambiguous = true;
        }
        if (!size) {
            out.end = End::unknown;
            break;
        }
        if (!fits(size)) {
            out.end = End::overrun;
            break;
        }
        if (*size > 0)
            out.stored.append({bytes.first(idSize), version == 2 ? QByteArrayView() : bytes.sliced(8, 2),
                               area.sliced(at + header, qsizetype(*size))});
        at += header + qsizetype(*size);
    }
    out.reach = at;
    return out;
}

bool sameFrames(const Frames &a, const Frames &b)
{
    if (a.stored.size() != b.stored.size())
        return false;
    for (qsizetype i = 0; i < a.stored.size(); ++i) {
        if (a.stored[i].id.data() != b.stored[i].id.data() || a.stored[i].body.size() != b.stored[i].body.size())
            return false;
    }
    return true;
}

bool runsToTheEnd(const Frames &found)
{
    return found.end == End::tagEnd || found.end == End::padding;
}

// What a frame holds, as far as wanted; absent when it is dropped.
std::optional<QByteArray> frameContent(const StoredFrame &frame, int version, bool tagUnsynchronised,
                                       const Wanted &wanted, qint64 &inflating)
{
    const auto kept = [&wanted](QByteArrayView content) {
        return content.first(std::min(content.size(), wanted.bytes)).toByteArray();
    };
    if (version == 2)
        return kept(frame.body);
    const quint8 format = quint8(frame.flags[1]);
    bool compressed = false;
    std::optional<quint32> declared; // the size a compressed frame says it inflates to
    QByteArray opened;
    QByteArrayView content = frame.body;
    if (version == 3) {
        compressed = format & 0x80;
        // Decompressed size, encryption method, group.
        const qsizetype added = (compressed ? 4 : 0) + ((format & 0x40) ? 1 : 0) + ((format & 0x20) ? 1 : 0);
        if ((format & 0x40) || added > content.size())
            return std::nullopt;
        if (compressed)
            declared = bigEndian(content.first(4));
        content = content.sliced(added);
    } else {
        std::optional<Opened> parts = openV24(frame.body, format, tagUnsynchronised);
        if (!parts || parts->encrypted)
            return std::nullopt;
        compressed = parts->compressed;
        if (compressed)
            declared = parts->dataLength;
        opened = std::move(parts->data);
        content = opened;
    }
    if (!compressed)
        return kept(content);
    // One that says it inflates past the limit is not inflated at all; nor,
    // once quitting began, is any (each may take tens of milliseconds).
    if (!wanted.inflate || (declared && *declared > inflatedFrameLimit) || MediaReads::ended())
        return std::nullopt;
    const qint64 limit = std::min(inflatedFrameLimit, inflatingTagLimit - inflating);
    if (wanted.bytes < limit)
        return inflated(content, wanted.bytes, inflating, true);
    return inflated(content, limit, inflating);
}

} // namespace

QByteArray resynchronised(QByteArrayView bytes)
{
    QByteArray out;
    out.reserve(bytes.size());
    const char *at = bytes.data(), *end = bytes.data() + bytes.size();
    while (at < end) {
        const char *ff = static_cast<const char *>(std::memchr(at, 0xff, size_t(end - at)));
        if (!ff) {
            out.append(at, end - at);
            break;
        }
        out.append(at, ff + 1 - at);
        at = ff + 1;
        if (at < end && *at == 0)
            ++at;
    }
    return out;
}

std::optional<QByteArray> inflated(QByteArrayView data, qint64 limit, qint64 &spent, bool prefix)
{
    z_stream stream{};
    if (limit <= 0 || inflateInit(&stream) != Z_OK)
        return std::nullopt;
    stream.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(data.data()));
    stream.avail_in = uInt(data.size());
    constexpr qint64 step = 64 << 10;
    // One byte past the limit tells a stream that passes it.
    const qint64 room = prefix ? limit : limit + 1;
    QByteArray out;
    int result = Z_OK;
    while (result == Z_OK && out.size() < room) {
        const qsizetype before = out.size();
        const qsizetype size = qsizetype(std::min<qint64>(step, room - before));
        out.resize(before + size);
        stream.next_out = reinterpret_cast<Bytef *>(out.data() + before);
        stream.avail_out = uInt(size);
        result = inflate(&stream, Z_NO_FLUSH);
        out.resize(before + size - qsizetype(stream.avail_out));
    }
    inflateEnd(&stream);
    spent += out.size();
    if (prefix && result == Z_OK && out.size() == limit)
        return out;
    if (result != Z_STREAM_END || out.size() > limit)
        return std::nullopt;
    return out;
}

Frames frames(QByteArrayView area, int version)
{
    const qsizetype zeros = zerosFrom(area);
    Frames synchsafeSizes = walkBy(area, version, Rule::synchsafe, zeros);
    if (version != 4 || runsToTheEnd(synchsafeSizes))
        return synchsafeSizes;
    // Sizes some encoders wrote plain: throughout, or (among synchsafe
    // ones) here and there. A frame that could be read both ways leaves the
    // walk in doubt.
    Frames plainSizes = walkBy(area, version, Rule::plain, zeros);
    plainSizes.plainSizes = true;
    if (runsToTheEnd(plainSizes))
        return plainSizes;
    Frames each = walkBy(area, version, Rule::each, zeros);
    if (runsToTheEnd(each))
        return each;
    // None reaches the end: the one that walks furthest.
    Frames &furthest = plainSizes.reach > synchsafeSizes.reach ? plainSizes : synchsafeSizes;
    return each.reach > furthest.reach ? each : furthest;
}

std::optional<Walk> walk(QByteArrayView bytes)
{
    if (bytes.size() < 10 || !bytes.startsWith("ID3"))
        return std::nullopt;
    Walk result;
    result.version = quint8(bytes[3]);
    result.flags = quint8(bytes[5]);
    if (result.version < 2 || result.version > 4)
        return std::nullopt;
    // Bit 7 of each byte of the size is left out, as writers of the tag take it.
    qsizetype size = 0;
    for (const char byte : bytes.sliced(6, 4))
        size = (size << 7) | (quint8(byte) & 0x7f);
    QByteArrayView area = bytes.sliced(10, std::min(size, bytes.size() - 10));
    // Up to v2.3 the whole tag is unsynchronised, its extended header too.
    if (result.unsynchronised() && result.version < 4) {
        result.storage = resynchronised(area);
        area = result.storage;
    }
    // In v2.2 the flag marks a tag compressed by no scheme ever settled:
    // readers show its frames as they stand.
    if (!(result.flags & 0x40) || result.version == 2) {
        result.frames = area;
        result.found = frames(area, result.version);
        return result;
    }
    // Where the frames start, by each reading of the extended header's size,
    // the version's own first.
    QList<qint64> starts;
    if (area.size() >= 4) {
        const quint32 plain = bigEndian(area.first(4));
        const std::optional<quint32> safe = synchsafe(area.first(4));
        const auto add = [&starts](qint64 start) {
            if (!starts.contains(start))
                starts.append(start);
        };
        const auto included = [&](std::optional<quint32> counted) { // v2.4: the field counted in
            if (counted && *counted >= 4)
                add(*counted);
        };
        const auto excluded = [&](std::optional<quint32> counted) { // v2.3: what follows the field
            if (counted)
                add(4 + qint64(*counted));
        };
        if (result.version == 3) {
            excluded(plain);
            excluded(safe);
            included(safe);
        } else {
            included(safe);
            excluded(safe);
            excluded(plain);
        }
    }
    // The flag set without an extended header: the frames start at once.
    starts.append(0);
    std::optional<qsizetype> chosen, furthest;
    QList<Frames> readings;
    for (const qint64 start : std::as_const(starts)) {
        if (start > area.size()) {
            readings.append(Frames{});
            continue;
        }
        readings.append(frames(area.sliced(qsizetype(start)), result.version));
        const qsizetype index = readings.size() - 1;
        const Frames &found = readings.back();
        if (runsToTheEnd(found)) {
            if (!chosen)
                chosen = index;
            else if (!found.stored.isEmpty() && !sameFrames(found, readings[*chosen]))
                result.extendedAmbiguous = true;
        }
        if (!furthest || start + found.reach > starts[*furthest] + readings[*furthest].reach)
            furthest = index;
    }
    if (!chosen) {
        result.extendedUnsettled = true;
        chosen = furthest;
    }
    result.frames = area.sliced(qsizetype(starts[*chosen]));
    result.found = readings[*chosen];
    return result;
}

QString Walk::unaccounted() const
{
    if (extendedUnsettled)
        return QStringLiteral("its extended header fits none of the ways readers take it");
    if (extendedAmbiguous)
        return QStringLiteral("its extended header can be read two ways");
    if (found.ambiguous)
        return QStringLiteral("its frame sizes can be read two ways");
    switch (found.end) {
    case End::tagEnd:
    case End::padding:
        return {};
    case End::stop:
        // What follows is no frame any reader reads, unless the sizes
        // before it could be read another way.
        if (!found.twoWays)
            return {};
        return QStringLiteral("it holds bytes after its padding");
    case End::unknown:
        return QStringLiteral("it holds bytes that are neither frames nor padding");
    case End::overrun:
        return QStringLiteral("a frame runs past its end");
    }
    return {};
}

std::optional<Opened> openV24(QByteArrayView body, quint8 format, bool tagUnsynchronised)
{
    Opened opened;
    opened.data = tagUnsynchronised || (format & 0x02) ? resynchronised(body) : body.toByteArray();
    opened.compressed = format & 0x08;
    opened.encrypted = format & 0x04;
    // In this order: group, encryption method, data length.
    qsizetype at = 0;
    if (format & 0x40) {
        if (opened.data.size() - at < 1)
            return std::nullopt;
        opened.group = opened.data[at++];
    }
    if (opened.encrypted) {
        if (opened.data.size() - at < 1)
            return std::nullopt;
        opened.method = opened.data[at++];
    }
    if (format & 0x01) {
        if (opened.data.size() - at < 4)
            return std::nullopt;
        // Bit 7 of each byte is left out, as readers take it.
        quint32 length = 0;
        for (const char byte : QByteArrayView(opened.data).sliced(at, 4))
            length = (length << 7) | (quint8(byte) & 0x7f);
        opened.dataLength = length;
        at += 4;
    }
    opened.data.remove(0, at);
    return opened;
}

std::optional<Tag> parse(QByteArrayView bytes, const Keep &keep)
{
    const std::optional<Walk> found = walk(bytes);
    if (!found || bytes.sliced(6, 4) == QByteArrayView("\0\0\0\0", 4))
        return std::nullopt;
    Tag tag;
    tag.version = found->version;
    qint64 inflating = 0;
    for (const StoredFrame &frame : found->found.stored) {
        const Wanted wanted = keep ? keep(frame.id) : Wanted{};
        if (wanted.bytes <= 0)
            continue;
        std::optional<QByteArray> content =
            frameContent(frame, found->version, found->unsynchronised(), wanted, inflating);
        if (content && !content->isEmpty())
            tag.frames.append({frame.id.toByteArray(), std::move(*content)});
    }
    return tag;
}

std::optional<Tag> read(MediaInput &input, qint64 offset, qint64 end, const Keep &keep)
{
    end = std::min(end, input.size());
    QByteArray bytes(10, '\0');
    if (offset < 0 || end - offset < 10 || input.read(offset, bytes.data(), 10) != 10 || !bytes.startsWith("ID3"))
        return std::nullopt;
    const std::optional<quint32> size = synchsafe(QByteArrayView(bytes).sliced(6, 4));
    if (!size)
        return std::nullopt;
    // Grown step by step: a tag that claims more than the budget allows costs
    // no more than the budget.
    const qint64 wanted = std::min<qint64>(*size, end - offset - 10);
    qint64 done = 0;
    while (done < wanted) {
        const qint64 step = std::min<qint64>(wanted - done, 1 << 20);
        bytes.resize(10 + done + step);
        const qint64 n = input.read(offset + 10 + done, bytes.data() + 10 + done, step);
        done += std::max<qint64>(n, 0);
        if (n < step)
            break;
    }
    bytes.resize(10 + done);
    return parse(bytes, keep);
}

} // namespace ID3v2Frames
