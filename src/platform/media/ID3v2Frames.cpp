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

// The bytes with unsynchronisation undone: each FF 00 as FF.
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

// The zlib stream inflated; absent when it is damaged, ends early or would
// pass limit. spent grows by the bytes inflated, kept or not.
std::optional<QByteArray> inflated(QByteArrayView data, qint64 limit, qint64 &spent)
{
    z_stream stream{};
    if (limit <= 0 || inflateInit(&stream) != Z_OK)
        return std::nullopt;
    stream.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(data.data()));
    stream.avail_in = uInt(data.size());
    constexpr qint64 step = 64 << 10;
    QByteArray out;
    int result = Z_OK;
    while (result == Z_OK && out.size() <= limit) {
        const qsizetype before = out.size();
        const qsizetype room = qsizetype(std::min<qint64>(step, limit + 1 - before));
        out.resize(before + room);
        stream.next_out = reinterpret_cast<Bytef *>(out.data() + before);
        stream.avail_out = uInt(room);
        result = inflate(&stream, Z_NO_FLUSH);
        out.resize(before + room - qsizetype(stream.avail_out));
    }
    inflateEnd(&stream);
    spent += out.size();
    if (result != Z_STREAM_END || out.size() > limit)
        return std::nullopt;
    return out;
}

// How a tag's frames are laid out.
struct Layout
{
    int version = 4;
    qsizetype headerSize = 10;
    qsizetype idSize = 4;
    bool plainSizes = false; // a v2.4 tag written with v2.3's sizes
};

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

std::optional<quint32> frameSize(QByteArrayView header, const Layout &layout)
{
    if (layout.version == 2)
        return bigEndian(header.sliced(3, 3));
    if (layout.version == 3 || layout.plainSizes)
        return bigEndian(header.sliced(4, 4));
    return synchsafe(header.sliced(4, 4));
}

// Whether the frames, walked by these sizes, each fit in the area and are
// followed by another frame, the padding or the area's end.
bool walksCleanly(QByteArrayView area, const Layout &layout)
{
    qsizetype at = 0;
    while (at + layout.headerSize <= area.size() && area[at] != 0) {
        const QByteArrayView header = area.sliced(at, layout.headerSize);
        if (!isFrameID(header.first(layout.idSize), layout.version))
            return false;
        const std::optional<quint32> size = frameSize(header, layout);
        if (!size || qint64(*size) > area.size() - at - layout.headerSize)
            return false;
        at += layout.headerSize + qsizetype(*size);
    }
    return true;
}

// What a frame holds, from its bytes as stored; absent when it is dropped.
std::optional<QByteArray> frameContent(QByteArrayView stored, quint8 format, const Layout &layout,
                                       bool tagUnsynchronised, qint64 &inflating)
{
    if (layout.version == 2)
        return stored.toByteArray();
    bool compressed = false, encrypted = false;
    qsizetype added = 0;
    QByteArray resynced;
    QByteArrayView content = stored;
    if (layout.version == 3) {
        compressed = format & 0x80;
        encrypted = format & 0x40;
        added = (compressed ? 4 : 0) + ((format & 0x20) ? 1 : 0); // decompressed size, group
    } else {
        compressed = format & 0x08;
        encrypted = format & 0x04;
        if (tagUnsynchronised || (format & 0x02)) {
            resynced = resynchronised(stored);
            content = resynced;
        }
        added = ((format & 0x40) ? 1 : 0) + ((format & 0x01) ? 4 : 0); // group, data length
    }
    if (encrypted || added > content.size())
        return std::nullopt;
    // The size a compressed frame says it inflates to: one that says more
    // than the limit is not inflated at all.
    std::optional<quint32> declared;
    if (compressed && layout.version == 3)
        declared = bigEndian(content.first(4));
    else if (compressed && (format & 0x01))
        declared = synchsafe(content.sliced((format & 0x40) ? 1 : 0, 4));
    content = content.sliced(added);
    if (!compressed)
        return content.toByteArray();
    if (declared && *declared > inflatedFrameLimit)
        return std::nullopt;
    return inflated(content, std::min(inflatedFrameLimit, inflatingTagLimit - inflating), inflating);
}

} // namespace

std::optional<Tag> parse(QByteArrayView bytes, const Keep &keep)
{
    if (bytes.size() < 10 || !bytes.startsWith("ID3"))
        return std::nullopt;
    const int version = quint8(bytes[3]);
    const std::optional<quint32> size = synchsafe(bytes.sliced(6, 4));
    if (version < 2 || version > 4 || !size || *size == 0)
        return std::nullopt;
    const quint8 flags = quint8(bytes[5]);
    const bool unsynchronised = flags & 0x80;
    Tag tag;
    tag.version = version;
    QByteArrayView area = bytes.sliced(10, std::min<qsizetype>(qsizetype(*size), bytes.size() - 10));
    QByteArray resynced;
    // Up to v2.3 the whole tag is unsynchronised, its extended header too.
    if (unsynchronised && version < 4) {
        resynced = resynchronised(area);
        area = resynced;
    }
    if (flags & 0x40) {
        // In v2.2 the flag marks a tag compressed by no scheme ever settled.
        if (version == 2 || area.size() < 4)
            return tag;
        qint64 extended = 0;
        if (version == 3) {
            extended = 4 + qint64(bigEndian(area.first(4))); // the size counts what follows it
        } else {
            const std::optional<quint32> counted = synchsafe(area.first(4)); // itself included
            if (!counted || *counted < 6)
                return tag;
            extended = *counted;
        }
        if (extended > area.size())
            return tag;
        area = area.sliced(qsizetype(extended));
    }
    Layout layout;
    layout.version = version;
    layout.headerSize = version == 2 ? 6 : 10;
    layout.idSize = version == 2 ? 3 : 4;
    if (version == 4 && !walksCleanly(area, layout)) {
        Layout plain = layout;
        plain.plainSizes = true;
        if (walksCleanly(area, plain))
            layout = plain;
    }
    qint64 inflating = 0;
    for (qsizetype at = 0; at + layout.headerSize <= area.size() && area[at] != 0;) {
        const QByteArrayView header = area.sliced(at, layout.headerSize);
        const QByteArrayView id = header.first(layout.idSize);
        if (!isFrameID(id, version))
            break;
        const std::optional<quint32> stored = frameSize(header, layout);
        if (!stored || qint64(*stored) > area.size() - at - layout.headerSize)
            break;
        const QByteArrayView body = area.sliced(at + layout.headerSize, qsizetype(*stored));
        at += layout.headerSize + qsizetype(*stored);
        if (keep && !keep(id))
            continue;
        const quint8 format = version == 2 ? 0 : quint8(header[9]);
        std::optional<QByteArray> content = frameContent(body, format, layout, unsynchronised, inflating);
        if (content && !content->isEmpty())
            tag.frames.append({id.toByteArray(), std::move(*content)});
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
