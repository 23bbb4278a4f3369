/*
 * Turns the bytes of an ID3v2 tag, versions 2.2 to 2.4, into a list of frame ids with their
 * contents. Data from a MediaInput is first gathered into one buffer, then parsed like bytes
 * already in memory: the frame area is located, the way v2.4 sizes were written is settled, the
 * area is cut into stored frames, and the wanted ones are opened. Stored frames are views, so the
 * area they were cut from has to outlive them; the finished tag owns copies. One running count of
 * inflated bytes is shared by the frames of a tag and bounds the work compressed frames can cause.
 */
#include "platform/media/ID3v2Frames.h"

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

// Seven bits count in each byte: 00 00 02 01 gives 2 * 128 + 1 = 257. A set top bit means the
// bytes are no such number, and the absent result lets callers tell that from a size of zero.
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

// A v2.2 header is three id bytes and three size bytes; later ones have four of each, then two
// flag bytes. Only v2.4 sizes are synchsafe, unless plainSizes says this tag was written with
// ordinary ones. The header must already be whole, as sliced does not check.
std::optional<quint32> frameSize(QByteArrayView header, int version, bool plainSizes)
{
    if (version == 2)
        return bigEndian(header.sliced(3, 3));
    if (version == 3 || plainSizes)
        return bigEndian(header.sliced(4, 4));
    return synchsafe(header.sliced(4, 4));
}

// Whether every step of the walk lands on a frame id, the padding (zeros to
// the end: a size that lands inside a text may well meet a zero byte) or the
// end.
bool landsOnFrames(QByteArrayView frames, bool plainSizes)
{
    qsizetype at = 0;
    while (at < frames.size()) {
        if (frames[at] == '\0')
            return std::all_of(frames.begin() + at, frames.end(), [](char c) { return c == '\0'; });
        if (frames.size() - at < 10 || !isFrameID(frames.sliced(at, 4), 4))
            return false;
        const std::optional<quint32> size = frameSize(frames.sliced(at, 10), 4, plainSizes);
        // Compared with what is left rather than added to the position, so a huge size cannot
        // overflow. The same check keeps the slices in storedFrames within the buffer.
        if (!size || qint64(*size) > frames.size() - at - 10)
            return false;
        at += 10 + qsizetype(*size);
    }
    return true;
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
        // An encrypted frame is dropped, as nothing here can decrypt it. The length check has to
        // come before the slices below: a compressed frame with a group needs five bytes ahead of
        // its data.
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
        // The content is only a view, so the bytes move into a variable that lives until the
        // function returns.
        opened = std::move(parts->data);
        content = opened;
    }
    if (!compressed)
        return kept(content);
    // One that says it inflates past the limit is not inflated at all.
    if (!wanted.inflate || (declared && *declared > inflatedFrameLimit))
        return std::nullopt;
    // What remains of the tag's budget may be less than one frame's limit, or zero or below once
    // it is spent; inflated then refuses. When fewer bytes are wanted than the limit, a prefix is
    // enough and the rest is never inflated; otherwise the whole frame has to fit.
    const qint64 limit = std::min(inflatedFrameLimit, inflatingTagLimit - inflating);
    if (wanted.bytes < limit)
        return inflated(content, wanted.bytes, inflating, true);
    return inflated(content, limit, inflating);
}

} // namespace

// Drops the one zero that follows each FF: FF 00 E0 becomes FF E0, and FF 00 00 becomes FF 00. The
// search resumes after the dropped zero, so a second zero stays as data.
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

// Without prefix the stream must end within the limit or nothing is returned; with it, the first
// limit bytes of a longer stream will do. The bytes produced are added to spent even when the
// result is then discarded, so broken or oversized frames use up the budget too.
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
    // A truncated stream cannot loop forever: once inflate can make no progress it returns an
    // error other than Z_OK, and the checks after the loop refuse the output.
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

// Absent means no tag of a known version. A tag whose extended header makes no sense still gives
// its version and flags, but with no frames, since where they start is unknown.
std::optional<Area> area(QByteArrayView bytes)
{
    if (bytes.size() < 10 || !bytes.startsWith("ID3"))
        return std::nullopt;
    Area result;
    result.version = quint8(bytes[3]);
    result.flags = quint8(bytes[5]);
    if (result.version < 2 || result.version > 4)
        return std::nullopt;
    // Bit 7 of each byte of the size is left out, as writers of the tag take it.
    qsizetype size = 0;
    for (const char byte : bytes.sliced(6, 4))
        size = (size << 7) | (quint8(byte) & 0x7f);
    QByteArrayView frames = bytes.sliced(10, std::min(size, bytes.size() - 10));
    // Up to v2.3 the whole tag is unsynchronised, its extended header too.
    if (result.unsynchronised() && result.version < 4) {
        // From here the frames are a view into storage, no longer into the caller's bytes, so the
        // returned area must be kept while they are used.
        result.storage = resynchronised(frames);
        frames = result.storage;
    }
    // In v2.2 the flag marks a tag compressed by no scheme ever settled:
    // readers show its frames as they stand.
    if ((result.flags & 0x40) && result.version > 2) {
        if (frames.size() < 4)
            return result;
        qint64 extended = 0;
        if (result.version == 3) {
            const quint32 counted = bigEndian(frames.first(4)); // what follows it
            // The v2.3 count leaves out its own four bytes, the v2.4 one includes them: a count of
            // 6 skips 10 bytes here and 6 there.
            if (counted < 6)
                return result;
            extended = 4 + qint64(counted);
        } else {
            const std::optional<quint32> counted = synchsafe(frames.first(4)); // itself included
            if (!counted || *counted < 6)
                return result;
            extended = *counted;
        }
        if (extended > frames.size())
            return result;
        frames = frames.sliced(qsizetype(extended));
    }
    result.frames = frames;
    return result;
}

// Both readings agree below 128 and part above: 00 00 01 00 is 128 synchsafe but 256 plain. Plain
// sizes are chosen only when the synchsafe walk fails and the plain one succeeds, so a tag that
// fits both, or neither, is read as synchsafe.
bool hasPlainSizes(QByteArrayView frames)
{
    return !landsOnFrames(frames, false) && landsOnFrames(frames, true);
}

// Stops at padding, a bad id or a size past the end, keeping the frames found before it. Empty
// frames are stepped over but not listed.
QList<StoredFrame> storedFrames(QByteArrayView frames, int version, bool plainSizes)
{
    QList<StoredFrame> out;
    const qsizetype header = headerSize(version), idSize = version == 2 ? 3 : 4;
    for (qsizetype at = 0; frames.size() - at >= header && frames[at] != 0;) {
        const QByteArrayView bytes = frames.sliced(at, header);
        if (!isFrameID(bytes.first(idSize), version))
            break;
        const std::optional<quint32> size = frameSize(bytes, version, plainSizes);
        if (!size || qint64(*size) > frames.size() - at - header)
            break;
        if (*size > 0)
            out.append({bytes.first(idSize), version == 2 ? QByteArrayView() : bytes.sliced(8, 2),
                        frames.sliced(at + header, qsizetype(*size))});
        at += header + qsizetype(*size);
    }
    return out;
}

// Unsynchronisation is undone first, because the added fields were written before it and may hold
// stuffed zeros themselves. Each field is taken only if its flag is set, and moves the start of
// the next. The data comes back still compressed or encrypted, with the fields cut off.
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
    const std::optional<Area> found = area(bytes);
    // A tag that claims a size of zero counts as no tag, not as one without frames. The slice
    // relies on area having found at least ten bytes.
    if (!found || bytes.sliced(6, 4) == QByteArrayView("\0\0\0\0", 4))
        return std::nullopt;
    Tag tag;
    tag.version = found->version;
    const bool plainSizes = found->version == 4 && hasPlainSizes(found->frames);
    qint64 inflating = 0;
    for (const StoredFrame &frame : storedFrames(found->frames, found->version, plainSizes)) {
        const Wanted wanted = keep ? keep(frame.id) : Wanted{};
        if (wanted.bytes <= 0)
            continue;
        std::optional<QByteArray> content =
            frameContent(frame, found->version, found->unsynchronised(), wanted, inflating);
        // A frame that cannot be opened is left out without ending the parse. Repeated ids each
        // get an entry, in stored order.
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
    // Stricter than area, which ignores the top bits: here a size byte with its top bit set means
    // no tag, before anything more is read.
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
    // After a short or failed read the buffer is longer than what arrived; cutting it keeps bytes
    // never read from being parsed as frames. A truncated tag still gives its whole frames.
    bytes.resize(10 + done);
    return parse(bytes, keep);
}

} // namespace ID3v2Frames
