#include "platform/media/Containers.h"

#include "platform/foundation/Paths.h"
#include "platform/media/MediaInput.h"
#include "platform/media/id3/ID3v2Frames.h"

#include <QtEndian>

#include <algorithm>
#include <cstring>

namespace Containers {

std::optional<Layer3Frame> layer3Frame(const unsigned char *h)
{
    if (h[0] != 0xFF || (h[1] & 0xE0) != 0xE0)
        return std::nullopt;
    const int version = (h[1] >> 3) & 3; // 3: MPEG-1, 2: MPEG-2, 0: MPEG-2.5, 1: reserved
    const int layer = (h[1] >> 1) & 3;   // 1: Layer III
    const int bitrateIndex = h[2] >> 4, rateIndex = (h[2] >> 2) & 3, padding = (h[2] >> 1) & 1;
    if (version == 1 || layer != 1 || bitrateIndex == 0 || bitrateIndex == 15 || rateIndex == 3)
        return std::nullopt;
    static constexpr int mpeg1Kbps[] = {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320};
    static constexpr int mpeg2Kbps[] = {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160};
    static constexpr int mpeg1Rates[] = {44100, 48000, 32000};
    Layer3Frame frame;
    frame.mpeg1 = version == 3;
    frame.mono = (h[3] >> 6) == 3;
    frame.sampleRate = mpeg1Rates[rateIndex] >> (version == 3 ? 0 : version == 2 ? 1 : 2);
    frame.bitRate = (frame.mpeg1 ? mpeg1Kbps : mpeg2Kbps)[bitrateIndex] * 1000;
    frame.samples = frame.mpeg1 ? 1152 : 576;
    frame.length = (frame.mpeg1 ? 144 : 72) * frame.bitRate / frame.sampleRate + padding;
    return frame;
}

namespace {

// Enough for two MPEG frames at any rate and bit rate.
constexpr int sniffSize = 4096;

// The bytes of the MPEG-1/2/2.5 Layer III frame whose header is at h; 0 when
// h holds no such header (free format included).
int layer3FrameLength(const unsigned char *h)
{
    const std::optional<Layer3Frame> frame = layer3Frame(h);
    return frame ? frame->length : 0;
}

// The bytes of the ADTS frame whose header is at h; 0 when h holds none.
int adtsFrameLength(const unsigned char *h)
{
    if (h[0] != 0xFF || (h[1] & 0xF6) != 0xF0)
        return 0;
    const int length = ((h[3] & 3) << 11) | (h[4] << 3) | (h[5] >> 5);
    return length >= 7 ? length : 0;
}

// Whether the bytes begin with two frames in a row (or one that ends the
// file), by the frame length function given.
bool framesInARow(const unsigned char *bytes, qint64 size, bool atEnd, int (*frameLength)(const unsigned char *))
{
    const int first = frameLength(bytes);
    if (first == 0)
        return false;
    if (first + 6 > size)
        return atEnd && first == size;
    return frameLength(bytes + first) != 0;
}

// The demuxer the extension and the first bytes of the audio agree on.
const char *settledDemuxer(const QString &extension, const unsigned char *b, qint64 size, bool atEnd)
{
    if (size < 12)
        return nullptr;
    if (extension == QLatin1String("mp3"))
        return framesInARow(b, size, atEnd, layer3FrameLength) ? "mp3" : nullptr;
    if (extension == QLatin1String("aac"))
        return framesInARow(b, size, atEnd, adtsFrameLength) ? "aac" : nullptr;
    if (extension == QLatin1String("flac"))
        return std::memcmp(b, "fLaC", 4) == 0 ? "flac" : nullptr;
    if (extension == QLatin1String("ogg"))
        return std::memcmp(b, "OggS", 4) == 0 ? "ogg" : nullptr;
    if (extension == QLatin1String("wav"))
        return std::memcmp(b, "RIFF", 4) == 0 && std::memcmp(b + 8, "WAVE", 4) == 0 ? "wav" : nullptr;
    if (extension == QLatin1String("aiff") || extension == QLatin1String("aif"))
        return std::memcmp(b, "FORM", 4) == 0 &&
                       (std::memcmp(b + 8, "AIFF", 4) == 0 || std::memcmp(b + 8, "AIFC", 4) == 0)
                   ? "aiff"
                   : nullptr;
    if (extension == QLatin1String("m4a") || extension == QLatin1String("alac"))
        return std::memcmp(b + 4, "ftyp", 4) == 0 ? "mov" : nullptr;
    return nullptr;
}

QByteArray synchsafe(qint64 value)
{
    QByteArray bytes(4, '\0');
    for (int i = 0; i < 4; ++i)
        bytes[i] = char((value >> (7 * (3 - i))) & 0x7f);
    return bytes;
}

// The id of a chunk FFmpeg is not to read: one that no demuxer knows.
constexpr char hiddenChunk[] = "JUNK";

// What FFmpeg reads in place of the version of a hidden ID3v2 tag: one its
// tag reader passes over unread.
constexpr char hiddenVersion = 0x7e;

// The ID3v2 header at offset (length bytes in all, as FFmpeg measures them),
// shown as one of an unknown version that ends by end, footer included.
Patch hiddenTagHeader(const unsigned char *header, qint64 offset, qint64 length, qint64 end)
{
    QByteArray bytes(3, '\0');
    bytes[0] = hiddenVersion;
    bytes[1] = char(header[4]);
    // Without its footer: FFmpeg counts one for version 4 only.
    bytes[2] = char(header[5] & ~0x10);
    return {offset + 3, bytes + synchsafe(std::min({length, end - offset, qint64(0x0fffffff)}) - 10)};
}

// Whether FFmpeg is kept from a chunk of a RIFF (little-endian) or AIFF file:
// its tags, which the tag reader reads, and whatever FFmpeg would hold as
// metadata entry by entry. Nothing of it is decoded.
bool isHiddenChunk(const unsigned char *id, bool bigEndian)
{
    static constexpr const char *riff[] = {"ID3 ", "id3 ", "LIST", "list", "cue "};
    static constexpr const char *aiff[] = {"ID3 ", "id3 ", "NAME", "AUTH", "(c) ", "ANNO"};
    const auto named = [id](const char *name) { return std::memcmp(id, name, 4) == 0; };
    return bigEndian ? std::any_of(std::begin(aiff), std::end(aiff), named)
                     : std::any_of(std::begin(riff), std::end(riff), named);
}

// The size of the chunk at offset, shown as size.
Patch chunkSize(qint64 offset, qint64 size, bool bigEndian)
{
    QByteArray bytes(4, '\0');
    if (bigEndian)
        qToBigEndian(quint32(size), bytes.data());
    else
        qToLittleEndian(quint32(size), bytes.data());
    return {offset + 4, bytes};
}

// Whether an AIFF-C sample frame is channels x the sample size in whole
// bytes (uncompressed PCM), as its frames are counted against its sound data.
bool isPlainAifc(const unsigned char *compression)
{
    static constexpr const char *plain[] = {"NONE", "twos", "sowt", "raw ", "in24", "in32",
                                            "42ni", "23ni", "fl32", "FL32", "fl64", "FL64"};
    return std::any_of(std::begin(plain), std::end(plain),
                       [compression](const char *name) { return std::memcmp(compression, name, 4) == 0; });
}

// The chunks of a RIFF or AIFF file from offset on: each size that reaches
// past the file is cut to its end, and an ID3v2 chunk is hidden. An AIFF's
// count of sample frames is cut to the frames its sound data holds: FFmpeg
// takes the count for the length, and a file cut short holds fewer.
void cutChunks(MediaInput &input, qint64 offset, bool bigEndian, bool aifc, QList<Patch> &patches)
{
    const qint64 fileSize = input.size();
    qint64 framesAt = -1, soundBytes = -1;
    quint32 frames = 0;
    int frameBytes = 0;
    unsigned char header[8];
    while (offset + 8 <= fileSize && !input.spent()) {
        if (input.read(offset, reinterpret_cast<char *>(header), 8) != 8)
            break;
        const qint64 dataStart = offset + 8;
        qint64 size = bigEndian ? qFromBigEndian<quint32>(header + 4) : qFromLittleEndian<quint32>(header + 4);
        if (size > fileSize - dataStart) {
            size = fileSize - dataStart;
            patches.append(chunkSize(offset, size, bigEndian));
        }
        // The tag reader reads the tag within its budget; FFmpeg's own ID3v2
        // reader would inflate its compressed frames to any size. Shown as
        // padding, the chunk is passed over. So are the chunks whose entries
        // FFmpeg keeps one by one (INFO texts, cue points as chapters): it
        // searches every entry it holds on each insertion.
        if (isHiddenChunk(header, bigEndian))
            patches.append({offset, QByteArray(hiddenChunk, 4)});
        unsigned char data[22];
        if (bigEndian && std::memcmp(header, "COMM", 4) == 0 && size >= 18) {
            const qint64 got = input.read(dataStart, reinterpret_cast<char *>(data), std::min<qint64>(size, 22));
            if (got >= 18) {
                framesAt = dataStart + 2;
                frames = qFromBigEndian<quint32>(data + 2);
                const int bits = qFromBigEndian<quint16>(data + 6);
                if (!aifc || (got >= 22 && isPlainAifc(data + 18)))
                    frameBytes = qFromBigEndian<quint16>(data) * ((bits + 7) / 8);
            }
        }
        if (bigEndian && std::memcmp(header, "SSND", 4) == 0 && size >= 8 &&
            input.read(dataStart, reinterpret_cast<char *>(data), 4) == 4)
            soundBytes = std::max<qint64>(0, size - 8 - qFromBigEndian<quint32>(data));
        offset = dataStart + size + (size & 1);
    }
    if (framesAt < 0)
        return;
    quint32 shown = frames;
    if (frameBytes > 0 && soundBytes >= 0)
        shown = quint32(std::min<qint64>(shown, soundBytes / frameBytes));
    // FFmpeg takes the count for a signed number, and one of 2^31 or more
    // for its own error code ("Operation not permitted"): no file holds that
    // many; its frames are counted.
    if (shown & 0x80000000u)
        shown = 0;
    if (shown != frames) {
        QByteArray bytes(4, '\0');
        qToBigEndian(shown, bytes.data());
        patches.append({framesAt, bytes});
    }
}

} // namespace

bool isAllowed(const char *demuxerName)
{
    if (!demuxerName)
        return false;
    const QList<QByteArray> allowed = QByteArray(allowedDemuxers).split(',');
    for (const QByteArray &name : QByteArray(demuxerName).split(',')) {
        if (allowed.contains(name))
            return true;
    }
    return false;
}

std::optional<qint64> id3v2Length(const unsigned char *b, qint64 size)
{
    if (size < 10 || b[0] != 'I' || b[1] != 'D' || b[2] != '3' || b[3] == 0xff || b[4] == 0xff ||
        ((b[6] | b[7] | b[8] | b[9]) & 0x80))
        return std::nullopt;
    qint64 length = (qint64(b[6]) << 21) + (qint64(b[7]) << 14) + (qint64(b[8]) << 7) + qint64(b[9]) + 10;
    if (b[5] & 0x10)
        length += 10;
    return length;
}

bool isPlausibleLength(double seconds, qint64 fileSize)
{
    return seconds > 0 && seconds <= double(fileSize);
}

bool outgrowsItsInfoHeader(qint64 statedBytes, qint64 start, qint64 fileSize)
{
    const qint64 rest = std::max<qint64>(fileSize - (start + 4), 0);
    return statedBytes > 0 && rest > statedBytes && rest - statedBytes > (statedBytes >> 4);
}

qint64 afterLeadingTags(MediaInput &input)
{
    // As many as there are, as FFmpeg skips them: each costs a read from
    // memory, and their bytes are counted in the budget.
    qint64 offset = 0;
    unsigned char header[10];
    for (;;) {
        if (input.read(offset, reinterpret_cast<char *>(header), 10) != 10)
            break;
        const std::optional<qint64> length = id3v2Length(header, 10);
        if (!length || *length > input.size() - offset)
            break;
        offset += *length;
    }
    return offset;
}

Start inspect(MediaInput &input)
{
    Start start;
    start.offset = afterLeadingTags(input);
    unsigned char bytes[sniffSize + 8] = {};
    const qint64 size = input.read(start.offset, reinterpret_cast<char *>(bytes), sniffSize);
    const bool atEnd = start.offset + size >= input.size();
    start.demuxer = settledDemuxer(Paths::pathExtension(input.path()).toLower(), bytes, size, atEnd);
    return start;
}

QList<Patch> sizesCutToTheFile(MediaInput &input, qint64 start)
{
    QList<Patch> patches;
    unsigned char head[12];
    if (input.read(start, reinterpret_cast<char *>(head), 12) != 12)
        return patches;
    const bool bigEndian = std::memcmp(head, "FORM", 4) == 0 &&
                           (std::memcmp(head + 8, "AIFF", 4) == 0 || std::memcmp(head + 8, "AIFC", 4) == 0);
    if (!bigEndian && (std::memcmp(head, "RIFF", 4) != 0 || std::memcmp(head + 8, "WAVE", 4) != 0))
        return patches;
    // The file's own chunk as well: once its chunks are cut to the end,
    // FFmpeg's AIFF reader looks for the next one the FORM size still
    // promises, and fails at the end of the file ("Input/output error").
    const qint64 size = bigEndian ? qFromBigEndian<quint32>(head + 4) : qFromLittleEndian<quint32>(head + 4);
    if (size > input.size() - (start + 8))
        patches.append(chunkSize(start, input.size() - (start + 8), bigEndian));
    cutChunks(input, start + 12, bigEndian, bigEndian && std::memcmp(head + 8, "AIFC", 4) == 0, patches);
    return patches;
}

namespace {

// What the leading tags hold, as far as they were walked.
struct TagCounts
{
    qint64 entries = 0;
    int pictures = 0;
};

// The values of a text frame whose body starts with its encoding byte: its
// terminators, and the text after the last one.
qint64 textValues(QByteArrayView body)
{
    const bool wide = body.size() > 1 && (body[0] == 1 || body[0] == 2);
    const int unit = wide ? 2 : 1;
    qint64 values = 0;
    bool open = false; // a text after the last terminator
    for (qsizetype at = 1; at + unit <= body.size(); at += unit) {
        const bool terminator = body[at] == 0 && (!wide || body[at + 1] == 0);
        values += terminator ? 1 : 0;
        open = !terminator;
    }
    return values + (open ? 1 : 0);
}

// The frames a chapter (CHAP: its id, then four times) or a table of
// contents (CTOC: its id, flags, a count, the ids of its entries) holds
// after what it is made of; absent when that does not fit.
std::optional<QByteArrayView> framesWithin(QByteArrayView body, bool table)
{
    const auto afterText = [&body](qsizetype from) -> qsizetype {
        const auto nul = std::find(body.begin() + from, body.end(), '\0');
        return nul == body.end() ? -1 : qsizetype(nul - body.begin()) + 1;
    };
    qsizetype at = afterText(0);
    if (at < 0)
        return std::nullopt;
    if (!table)
        return at + 16 <= body.size() ? std::optional(body.sliced(at + 16)) : std::nullopt;
    if (at + 2 > body.size())
        return std::nullopt;
    const int entries = quint8(body[at + 1]);
    at += 2;
    for (int i = 0; i < entries && at >= 0; ++i)
        at = at < body.size() ? afterText(at) : -1;
    return at >= 0 ? std::optional(body.sliced(at)) : std::nullopt;
}

// Whether FFmpeg's parse of the frames costs no more than their bytes (see
// leadingTagsShown), counting what they hold.
bool plainFrames(const ID3v2Frames::Frames &found, int version, bool nested, TagCounts &counts)
{
    if ((found.end != ID3v2Frames::End::tagEnd && found.end != ID3v2Frames::End::padding) || found.ambiguous ||
        found.plainSizes)
        return false;
    for (const ID3v2Frames::StoredFrame &frame : found.stored) {
        // Compressed, encrypted, unsynchronised, grouped or with a data length.
        if (frame.flags.size() == 2 && frame.flags[1] != 0)
            return false;
        counts.entries += frame.id.startsWith('T') ? textValues(frame.body) : 1;
        if (frame.id == "APIC" || frame.id == "PIC")
            ++counts.pictures;
        if (frame.id == "CHAP" || frame.id == "CTOC") {
            const std::optional<QByteArrayView> within = framesWithin(frame.body, frame.id == "CTOC");
            if (nested || !within || !plainFrames(ID3v2Frames::frames(*within, version), version, true, counts))
                return false;
        }
        if (counts.entries > tagEntriesShown || counts.pictures > tagPicturesShown)
            return false;
    }
    return true;
}

} // namespace

bool leadingTagsShown(MediaInput &input, qint64 end)
{
    if (end > tagBytesShown)
        return false;
    TagCounts counts;
    QByteArray bytes;
    for (qint64 offset = 0; offset < end;) {
        unsigned char header[10];
        if (input.read(offset, reinterpret_cast<char *>(header), 10) != 10)
            return false;
        const std::optional<qint64> length = id3v2Length(header, 10);
        if (!length || *length > end - offset)
            return false;
        bytes.resize(qsizetype(*length));
        if (input.read(offset, bytes.data(), *length) != *length)
            return false;
        const std::optional<ID3v2Frames::Walk> walk = ID3v2Frames::walk(bytes);
        // In v2.2 the flag marks a compressed tag.
        if (!walk || walk->unsynchronised() || (walk->version == 2 && (walk->flags & 0x40)) ||
            !walk->unaccounted().isEmpty() || !plainFrames(walk->found, walk->version, false, counts))
            return false;
        offset += *length;
    }
    // Raw AAC's length is FFmpeg's estimate from the packets its analysis
    // reads, which a picture's stream makes it read more of: its tags are
    // shown only without one, so that the length listed stays the same.
    unsigned char audio[16];
    const qint64 got = input.read(end, reinterpret_cast<char *>(audio), sizeof audio);
    return counts.pictures <= picturesShownBeforeAdts || got < 7 || adtsFrameLength(audio) == 0;
}

QList<Patch> tagsHidden(MediaInput &input, qint64 start)
{
    QList<Patch> patches;
    unsigned char header[10];
    for (qint64 offset = start; offset < input.size();) {
        if (input.read(offset, reinterpret_cast<char *>(header), 10) != 10)
            break;
        const std::optional<qint64> length = id3v2Length(header, 10);
        if (!length)
            break;
        patches.append(hiddenTagHeader(header, offset, *length, input.size()));
        offset += *length;
    }
    return patches;
}

void hideTagsIn(MediaInput &input, qint64 offset, char *bytes, qint64 length, qint64 shownBefore)
{
    auto hide = [&](qint64 at, const unsigned char *header) {
        const qint64 version = at + 3 - offset;
        if (at >= shownBefore && version >= 0 && version < length && id3v2Length(header, 10))
            bytes[version] = hiddenVersion;
    };
    unsigned char header[12];
    // Headers that began before these bytes, with their version in them.
    if (offset > 0 && length > 0) {
        const qint64 from = std::max<qint64>(0, offset - 3);
        const qint64 got = input.read(from, reinterpret_cast<char *>(header), 12);
        for (qint64 at = from; at < offset && at + 10 <= from + got; ++at)
            hide(at, header + (at - from));
    }
    for (const char *found = bytes; length > 0;) {
        found = static_cast<const char *>(std::memchr(found, 'I', size_t(bytes + length - found)));
        if (!found)
            break;
        const qint64 at = offset + (found - bytes);
        if (found + 10 <= bytes + length)
            hide(at, reinterpret_cast<const unsigned char *>(found));
        else if (found + 3 < bytes + length && input.read(at, reinterpret_cast<char *>(header), 10) == 10)
            hide(at, header);
        ++found;
    }
}

std::optional<Patch> bigApeTagHidden(MediaInput &input)
{
    // "APETAGEX", version, size, item count, flags, 8 reserved bytes.
    constexpr qint64 footerSize = 32;
    constexpr qint64 itemsAt = 16;
    unsigned char footer[footerSize];
    const qint64 at = input.size() - footerSize;
    if (at < 0 || input.read(at, reinterpret_cast<char *>(footer), footerSize) != footerSize ||
        std::memcmp(footer, "APETAGEX", 8) != 0 || qFromLittleEndian<quint32>(footer + itemsAt) <= apeItemsShown)
        return std::nullopt;
    return Patch{at, QByteArray(8, '\0')};
}

void applyPatches(const QList<Patch> &patches, qint64 offset, char *bytes, qint64 length)
{
    for (const Patch &patch : patches) {
        const qint64 from = std::max(offset, patch.offset);
        const qint64 to = std::min(offset + length, patch.offset + qint64(patch.bytes.size()));
        if (from < to)
            std::memcpy(bytes + (from - offset), patch.bytes.constData() + (from - patch.offset), size_t(to - from));
    }
}

void forEachFlacBlock(MediaInput &input, qint64 start, const FlacBlockVisit &visit)
{
    unsigned char header[4];
    for (qint64 offset = start + 4; offset + 4 <= input.size() && !input.spent();) {
        if (input.read(offset, reinterpret_cast<char *>(header), 4) != 4)
            break;
        const qint64 length = (qint64(header[1]) << 16) | (qint64(header[2]) << 8) | header[3];
        if (!visit(header[0], offset, length) || (header[0] & flacLastBlock))
            break;
        offset += 4 + length;
    }
}

QList<Patch> flacBlocksAsPadding(MediaInput &input, qint64 start, int *pictures)
{
    QList<Patch> patches;
    char marker[4];
    if (input.read(start, marker, 4) != 4 || std::memcmp(marker, "fLaC", 4) != 0)
        return patches;
    forEachFlacBlock(input, start, [&](quint8 typeByte, qint64 header, qint64) {
        const quint8 type = typeByte & ~flacLastBlock;
        if (type == flacPicture || type == flacComments)
            patches.append({header, QByteArray(1, char((typeByte & flacLastBlock) | flacPadding))});
        if (type == flacPicture && pictures)
            ++*pictures;
        return true;
    });
    return patches;
}

} // namespace Containers
