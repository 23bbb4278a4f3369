#include "platform/media/mp3/MpegInfoTag.h"

#include "platform/media/Containers.h"
#include "platform/media/MediaInput.h"

#include <algorithm>
#include <cstring>

namespace {

quint32 bigEndian32(const uchar *p)
{
    return quint32(p[0]) << 24 | quint32(p[1]) << 16 | quint32(p[2]) << 8 | p[3];
}

} // namespace

std::optional<MpegInfoTag> MpegInfoTag::read(MediaInput &input, qint64 start)
{
    // On the stack: read for every MP3 listed, a heap block this size makes
    // the allocator gather its small free blocks each time.
    char buffer[4096];
    const qint64 got = input.read(start, buffer, qint64(sizeof buffer));
    return parse(QByteArray::fromRawData(buffer, qsizetype(std::max<qint64>(got, 0))));
}

namespace {

// The first frame header: the sync word, a known version, Layer III, a
// usable bit rate and sample rate. size when there is none.
qsizetype firstFrame(const uchar *data, qsizetype size)
{
    qsizetype at = 0;
    for (; at + 4 <= size; ++at) {
        const uchar *h = data + at;
        if (h[0] == 0xFF && (h[1] & 0xE0) == 0xE0 && ((h[1] >> 3) & 3) != 1 && ((h[1] >> 1) & 3) == 1 &&
            (h[2] >> 4) != 15 && (h[2] >> 4) != 0 && ((h[2] >> 2) & 3) != 3)
            return at;
    }
    return size;
}

// Where the Xing or Info header of the frame at at would begin.
qsizetype xingAt(const uchar *h, qsizetype at)
{
    const bool mpeg1 = ((h[1] >> 3) & 3) == 3;
    const bool mono = ((h[3] >> 6) & 3) == 3;
    const qsizetype sideInfo = mpeg1 ? (mono ? 17 : 32) : (mono ? 9 : 17);
    return at + 4 + sideInfo;
}

} // namespace

std::optional<qint64> MpegInfoTag::firstFrameWithoutHeader(MediaInput &input, qint64 start)
{
    char buffer[4096];
    const QByteArray bytes = QByteArray::fromRawData(
        buffer, qsizetype(std::max<qint64>(input.read(start, buffer, qint64(sizeof buffer)), 0)));
    const auto *data = reinterpret_cast<const uchar *>(bytes.constData());
    const qsizetype size = bytes.size();
    const qsizetype at = firstFrame(data, size);
    const qsizetype xing = at < size ? xingAt(data + at, at) : size;
    // VBRI: 32 bytes after the frame header, whatever the mode.
    if (xing + 4 > size || at + 40 > size)
        return std::nullopt;
    if (std::memcmp(data + xing, "Xing", 4) == 0 || std::memcmp(data + xing, "Info", 4) == 0 ||
        std::memcmp(data + at + 36, "VBRI", 4) == 0)
        return std::nullopt;
    return at;
}

std::optional<MpegInfoTag> MpegInfoTag::parse(const QByteArray &bytes)
{
    const auto *data = reinterpret_cast<const uchar *>(bytes.constData());
    const qsizetype size = bytes.size();
    const qsizetype at = firstFrame(data, size);
    if (at + 4 > size)
        return std::nullopt;
    const uchar *h = data + at;
    const bool mpeg1 = ((h[1] >> 3) & 3) == 3;
    qsizetype p = xingAt(h, at);
    if (p + 8 > size)
        return std::nullopt;
    if (std::memcmp(data + p, "Xing", 4) != 0 && std::memcmp(data + p, "Info", 4) != 0)
        return std::nullopt;
    const quint32 flags = bigEndian32(data + p + 4);
    p += 8;
    if (!(flags & 1) || p + 4 > size)
        return std::nullopt;
    MpegInfoTag tag;
    tag.samplesPerFrame = mpeg1 ? 1152 : 576;
    tag.frameAt = at;
    if (const std::optional<Containers::Layer3Frame> frame = Containers::layer3Frame(h))
        tag.frameLength = frame->length;
    tag.frames = bigEndian32(data + p);
    p += 4;
    if (flags & 2) {
        if (p + 4 > size)
            return std::nullopt;
        tag.bytes = bigEndian32(data + p);
        p += 4;
    }
    if (flags & 4)
        p += 100; // seek table
    if (flags & 8)
        p += 4; // quality
    // LAME extension: 9-byte encoder name, ..., delay and padding (12 bits each)
    // at byte 21. Decoders trim only for the encoders known to write it right.
    if (p + 24 <= size) {
        const QByteArray encoder(reinterpret_cast<const char *>(data + p), 4);
        if (encoder == "LAME" || encoder == "Lavf" || encoder == "Lavc") {
            const uchar *d = data + p + 21;
            tag.encoderDelay = (d[0] << 4) | (d[1] >> 4);
            tag.endPadding = ((d[1] & 0x0F) << 8) | d[2];
            tag.gapless = true;
        }
    }
    return tag;
}
