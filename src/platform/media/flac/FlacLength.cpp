#include "platform/media/flac/FlacLength.h"

#include "platform/media/Containers.h"
#include "platform/media/MediaInput.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace FlacLength {

namespace {

// The end of the file is searched for frames this far at first (when
// STREAMINFO tells no largest frame), then twice as far each time, up to
// the largest a frame can take (65,535 samples of 8 channels of 32 bits,
// uncompressed) and one more.
constexpr qint64 firstSearch = 64 * 1024;
constexpr qint64 largestFrame = 65535LL * 8 * 4 + 64;
constexpr qint64 longestSearch = 2 * largestFrame;
// Frame headers tried as the last whole frame, from the end back: a file cut
// short has its last whole frame right before the one cut; the rest is a
// bound on the work a file full of false headers makes.
constexpr int framesTried = 8;
// A frame header, one byte of each of a few subframes and the CRC-16.
constexpr qint64 smallestFrame = 10;

struct StreamInfo
{
    qint64 maxBlock = 0;
    qint64 maxFrame = 0; // bytes; 0 when unknown
    int rate = 0;
    int channels = 0;
    int bits = 0;
    qint64 total = 0; // samples; 0 when unknown
};

// A frame header that agrees with STREAMINFO: its first sample and its samples.
struct Frame
{
    qint64 at = 0;
    qint64 first = 0;
    qint64 samples = 0;
};

quint8 crc8(const unsigned char *p, qint64 length)
{
    quint8 crc = 0;
    for (qint64 i = 0; i < length; ++i) {
        crc ^= p[i];
        for (int bit = 0; bit < 8; ++bit)
            crc = quint8((crc & 0x80) ? (crc << 1) ^ 0x07 : crc << 1);
    }
    return crc;
}

struct Crc16Table
{
    quint16 entries[256] = {};
    constexpr Crc16Table()
    {
        for (int byte = 0; byte < 256; ++byte) {
            quint16 crc = quint16(byte << 8);
            for (int bit = 0; bit < 8; ++bit)
                crc = quint16((crc & 0x8000) ? (crc << 1) ^ 0x8005 : crc << 1);
            entries[byte] = crc;
        }
    }
};
constexpr Crc16Table crc16Table;

quint16 crc16Step(quint16 crc, unsigned char byte)
{
    return quint16(crc << 8) ^ crc16Table.entries[(crc >> 8) ^ byte];
}

std::optional<StreamInfo> streamInfo(MediaInput &input, qint64 start, qint64 *audioAt)
{
    char marker[4];
    if (input.read(start, marker, 4) != 4 || std::memcmp(marker, "fLaC", 4) != 0)
        return std::nullopt;
    std::optional<StreamInfo> info;
    bool last = false;
    Containers::forEachFlacBlock(input, start, [&](quint8 typeByte, qint64 header, qint64 length) {
        unsigned char b[34];
        if ((typeByte & ~Containers::flacLastBlock) == 0 && length >= 34 && !info &&
            input.read(header + 4, reinterpret_cast<char *>(b), 34) == 34) {
            StreamInfo found;
            found.maxBlock = (b[2] << 8) | b[3];
            found.maxFrame = (qint64(b[7]) << 16) | (b[8] << 8) | b[9];
            found.rate = (b[10] << 12) | (b[11] << 4) | (b[12] >> 4);
            found.channels = ((b[12] >> 1) & 7) + 1;
            found.bits = (((b[12] & 1) << 4) | (b[13] >> 4)) + 1;
            found.total = (qint64(b[13] & 0x0F) << 32) | (qint64(b[14]) << 24) | (b[15] << 16) | (b[16] << 8) | b[17];
            info = found;
        }
        last = typeByte & Containers::flacLastBlock;
        *audioAt = header + 4 + length;
        return true;
    });
    return last ? info : std::nullopt;
}

// The frame whose header begins at p (end: the bytes' end), when it is one
// that agrees with info.
std::optional<Frame> frameAt(const unsigned char *p, const unsigned char *end, const StreamInfo &info)
{
    if (end - p < 6 || p[0] != 0xFF || (p[1] & 0xFE) != 0xF8 || (p[3] & 1))
        return std::nullopt;
    const bool variable = p[1] & 1;
    const int blockCode = p[2] >> 4, rateCode = p[2] & 0x0F;
    const int channelCode = p[3] >> 4, bitsCode = (p[3] >> 1) & 7;
    static constexpr int rates[] = {0, 88200, 176400, 192000, 8000, 16000, 22050, 24000, 32000, 44100, 48000, 96000};
    static constexpr int bits[] = {0, 8, 12, 0, 16, 20, 24, 32};
    if (blockCode == 0 || rateCode == 15 || channelCode > 10 || bitsCode == 3)
        return std::nullopt;
    if ((channelCode < 8 ? channelCode + 1 : 2) != info.channels || (bitsCode != 0 && bits[bitsCode] != info.bits) ||
        (rateCode != 0 && rateCode < 12 && rates[rateCode] != info.rate))
        return std::nullopt;
    // The frame or sample number, coded as UTF-8 is (up to 36 bits).
    const unsigned char *q = p + 4;
    int extra = 0;
    while (extra < 7 && (q[0] & (0x80 >> extra)))
        ++extra;
    if (extra == 1 || extra > (variable ? 7 : 6))
        return std::nullopt;
    const int length = extra == 0 ? 1 : extra;
    if (end - q < length)
        return std::nullopt;
    quint64 number = extra == 0 ? q[0] : q[0] & (0x7F >> extra);
    for (int i = 1; i < length; ++i) {
        if ((q[i] & 0xC0) != 0x80)
            return std::nullopt;
        number = (number << 6) | (q[i] & 0x3F);
    }
    q += length;
    const int blockBytes = blockCode == 6 ? 1 : blockCode == 7 ? 2 : 0;
    const int rateBytes = rateCode == 12 ? 1 : (rateCode == 13 || rateCode == 14) ? 2 : 0;
    if (end - q < blockBytes + rateBytes + 1)
        return std::nullopt;
    qint64 samples = 0;
    if (blockCode == 1)
        samples = 192;
    else if (blockCode <= 5)
        samples = 576 << (blockCode - 2);
    else if (blockCode == 6)
        samples = q[0] + 1;
    else if (blockCode == 7)
        samples = ((q[0] << 8) | q[1]) + 1;
    else
        samples = 256 << (blockCode - 8);
    q += blockBytes;
    if (rateCode == 12 && q[0] * 1000 != info.rate)
        return std::nullopt;
    if (rateCode == 13 && ((q[0] << 8) | q[1]) != info.rate)
        return std::nullopt;
    if (rateCode == 14 && ((q[0] << 8) | q[1]) * 10 != info.rate)
        return std::nullopt;
    q += rateBytes;
    if (crc8(p, q - p) != q[0])
        return std::nullopt;
    if (info.maxBlock > 0 && samples > info.maxBlock)
        return std::nullopt;
    // A stream of blocks alike numbers its frames.
    const qint64 first = variable ? qint64(number) : qint64(number) * info.maxBlock;
    if (first >= info.total)
        return std::nullopt;
    return Frame{0, first, samples};
}

// The first sample after the last whole frame in bytes (the file's last
// ones, read from where they begin): the last frame's end where it is
// whole, whatever follows it (an ID3v1 or APE tag); else the end of the
// frame before it, the one the file ends inside; empty when no frame is
// found whole.
std::optional<qint64> lastWholeFrameEnd(const std::vector<unsigned char> &bytes, const StreamInfo &info)
{
    const qint64 longest = info.maxFrame > 0 ? info.maxFrame : largestFrame;
    const unsigned char *data = bytes.data();
    const unsigned char *end = data + bytes.size();
    const qint64 size = qint64(bytes.size());
    // The last frame, whole where its CRC-16 holds (at the file's end, or
    // before a tag).
    auto wholeAt = [&](const Frame &frame) -> bool {
        quint16 crc = 0;
        for (qint64 at = frame.at; at < size && at - frame.at < longest; ++at) {
            crc = crc16Step(crc, data[at]);
            if (crc == 0 && at + 1 - frame.at >= smallestFrame)
                return true;
        }
        return false;
    };
    // The ordinary file: its last frame header, looked for from the end
    // back, begins a whole frame; the bytes before it are never scanned.
    for (qint64 at = size - 6; at >= 0; --at) {
        if (data[at] != 0xFF)
            continue;
        if (std::optional<Frame> frame = frameAt(data + at, end, info)) {
            frame->at = at;
            if (wholeAt(*frame))
                return frame->first + frame->samples;
            break;
        }
    }
    std::vector<Frame> frames;
    for (const unsigned char *p = data; p + 6 <= end; ++p) {
        if (p[0] != 0xFF)
            continue;
        if (std::optional<Frame> frame = frameAt(p, end, info)) {
            frame->at = p - data;
            frames.push_back(*frame);
            // Only the last ones are tried.
            if (frames.size() > 2 * size_t(framesTried))
                frames.erase(frames.begin(), frames.begin() + framesTried);
        }
    }
    if (frames.empty())
        return std::nullopt;
    // The last one is not whole (looked at above): the file ends inside it;
    // the frame before, whole up to where another begins (a false header may
    // come between).
    int tried = 0;
    for (auto frame = frames.rbegin() + 1; frame != frames.rend() && tried < framesTried; ++frame, ++tried) {
        quint16 crc = 0;
        qint64 at = frame->at;
        for (auto next = frame.base(); next != frames.end() && next->at - frame->at <= longest; ++next) {
            for (; at < next->at; ++at)
                crc = crc16Step(crc, data[at]);
            if (crc == 0)
                return frame->first + frame->samples;
        }
    }
    return std::nullopt;
}

} // namespace

std::optional<qint64> frames(MediaInput &input, qint64 start)
{
    qint64 audioAt = 0;
    const std::optional<StreamInfo> info = streamInfo(input, start, &audioAt);
    if (!info || info->total <= 0 || info->maxBlock <= 0 || audioAt >= input.size())
        return std::nullopt;
    qint64 search = info->maxFrame > 0 ? std::min(2 * info->maxFrame + 64, longestSearch) : firstSearch;
    for (;;) {
        const qint64 from = std::max(audioAt, input.size() - search);
        std::vector<unsigned char> bytes(size_t(input.size() - from));
        if (input.read(from, reinterpret_cast<char *>(bytes.data()), qint64(bytes.size())) != qint64(bytes.size()))
            return std::nullopt;
        if (const std::optional<qint64> held = lastWholeFrameEnd(bytes, *info)) {
            // Cut short: the file holds less than STREAMINFO counts.
            const bool cutShort = *held < info->total;
            return cutShort ? held : std::nullopt;
        }
        if (from == audioAt || search >= longestSearch)
            return std::nullopt;
        search = std::min(2 * search, longestSearch);
    }
}

} // namespace FlacLength
