#include "platform/media/mp3/Mp3Length.h"

#include "platform/media/Containers.h"
#include "platform/media/MediaInput.h"
#include "platform/media/mp3/MpegInfoTag.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

namespace Mp3Length {

namespace {

// FFmpeg's decoder gives its output this many samples late; with a LAME
// extension FFmpeg skips them along with the encoder delay.
constexpr qint64 decoderDelay = 529;
// The walk reads this much at a time.
constexpr qint64 walkBlock = 64 * 1024;

// The header bits a stream's frames share: version, layer and sample rate.
constexpr quint32 sameStream = 0xFFFE0C00;

quint32 bigEndian32(const unsigned char *p)
{
    return quint32(p[0]) << 24 | quint32(p[1]) << 16 | quint32(p[2]) << 8 | p[3];
}

// Whether the bytes from at to the end of the file are a tag that ends an
// MP3 (ID3v1, APE, Lyrics3) or less than a frame header, which FFmpeg
// decodes nothing of.
bool endsWithATag(MediaInput &input, qint64 at)
{
    const qint64 rest = input.size() - at;
    if (rest < 4)
        return true;
    char head[9] = {};
    const qint64 got = input.read(at, head, sizeof head);
    return (rest == 128 && got >= 3 && std::memcmp(head, "TAG", 3) == 0) ||
           (got >= 8 && std::memcmp(head, "APETAGEX", 8) == 0) || (got >= 6 && std::memcmp(head, "LYRICS", 6) == 0);
}

// The frames FFmpeg decodes of the frames that follow one another from at
// to the end of the file, in the stream of the frame header first (a
// frame the file holds only part of is decoded too, once its header is
// whole). Empty where something else comes before the end (FFmpeg would
// look for frames beyond it), or the walk cannot read to the end. Read in
// blocks through a reader of its own, under the file's CPU time.
std::optional<qint64> framesFrom(MediaInput &file, qint64 at, quint32 first)
{
    const std::unique_ptr<MediaInput> input = file.anotherReader(ReadBudget::whole());
    std::vector<unsigned char> block(walkBlock);
    qint64 blockAt = 0, blockBytes = 0;
    qint64 frames = 0;
    const qint64 size = input->size();
    while (at + 4 <= size) {
        if (at < blockAt || at + 4 > blockAt + blockBytes) {
            blockAt = at;
            blockBytes = input->read(at, reinterpret_cast<char *>(block.data()), walkBlock);
            if (blockBytes < 4)
                return std::nullopt;
        }
        const unsigned char *h = block.data() + (at - blockAt);
        const std::optional<Containers::Layer3Frame> frame = Containers::layer3Frame(h);
        if (!frame || (bigEndian32(h) & sameStream) != (first & sameStream))
            break;
        ++frames;
        at += frame->length;
    }
    if (input->outOfTime() || input->readError() != 0 || (at < size && !endsWithATag(*input, at)))
        return std::nullopt;
    return frames;
}

} // namespace

std::optional<qint64> frames(MediaInput &input, qint64 start, Frames how)
{
    const std::optional<MpegInfoTag> tag = MpegInfoTag::read(input, start);
    if (!tag && how == Frames::headerOnly)
        return std::nullopt;
    if (!tag) {
        // No header declares a count: the frames are counted, as FFmpeg
        // decodes them (its length would be estimated from the bit rate).
        const std::optional<qint64> first = MpegInfoTag::firstFrameWithoutHeader(input, start);
        unsigned char header[4];
        if (!first || input.read(start + *first, reinterpret_cast<char *>(header), 4) != 4)
            return std::nullopt;
        const std::optional<Containers::Layer3Frame> frame = Containers::layer3Frame(header);
        const std::optional<qint64> count =
            frame ? framesFrom(input, start + *first, bigEndian32(header)) : std::nullopt;
        if (!count)
            return std::nullopt;
        return *count * frame->samples;
    }
    if (tag->frames <= 0 || tag->decodedFrames() <= 0 ||
        Containers::outgrowsItsInfoHeader(tag->bytes, start, input.size()))
        return std::nullopt;
    // A file cut short: it holds fewer bytes than its header counts. FFmpeg
    // decodes the frames it holds, skipping the delays from the start; the
    // header's end is never reached.
    const qint64 audioAt = start + tag->frameAt + tag->frameLength;
    const bool cutShort = tag->bytes > 0 && start + tag->frameAt + tag->bytes > input.size();
    if (!cutShort)
        return tag->decodedFrames();
    unsigned char header[4];
    if (tag->frameLength <= 0 || input.read(start + tag->frameAt, reinterpret_cast<char *>(header), 4) != 4)
        return tag->decodedFrames();
    // Where the frames cannot be told, the header's count stands, for the
    // listing and the player alike.
    const std::optional<qint64> held = framesFrom(input, audioAt, bigEndian32(header));
    if (!held)
        return tag->decodedFrames();
    const qint64 skipped = tag->gapless ? tag->encoderDelay + decoderDelay : 0;
    return std::clamp<qint64>(*held * tag->samplesPerFrame - skipped, 0, tag->decodedFrames());
}

} // namespace Mp3Length
