#include "platform/sound/AudioFile.h"
#include "platform/foundation/FileNames.h"
#include "platform/foundation/Logging.h"
#include "platform/foundation/Paths.h"

#include "platform/media/Containers.h"
#include "platform/media/FFmpegLibrary.h"
#include "platform/media/HiddenMetadata.h"
#include "platform/media/MediaInput.h"
#include "platform/media/StreamProbe.h"
#include "platform/media/flac/FlacLength.h"
#include "platform/media/mp3/Mp3Length.h"
#include "platform/media/mp4/Mp4Length.h"
#include "platform/media/mp4/Mp4Samples.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/avutil.h>
#include <libavutil/channel_layout.h>
#include <libswresample/swresample.h>
}

#include <algorithm>
#include <atomic>
#include <cstring>
#include <limits>
#include <mutex>
#include <tuple>
#include <utility>
#include <vector>

namespace {

QString ffmpegError(int code)
{
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, text, sizeof text);
    return QString::fromUtf8(text);
}

void quietLibraryLog()
{
    // Damaged files make the decoders chatty; failures reach the caller as values.
    static std::once_flag once;
    std::call_once(once, [] { av_log_set_level(AV_LOG_FATAL); });
}

template<typename T>
float sampleToFloat(T v);
template<>
float sampleToFloat(uint8_t v)
{
    return (int(v) - 128) / 128.0f;
}
template<>
float sampleToFloat(int16_t v)
{
    return v / 32768.0f;
}
template<>
float sampleToFloat(int32_t v)
{
    return float(v / 2147483648.0);
}
template<>
float sampleToFloat(int64_t v)
{
    return float(double(v) / 9223372036854775808.0);
}
template<>
float sampleToFloat(float v)
{
    return v;
}
template<>
float sampleToFloat(double v)
{
    return float(v);
}

// Copies frames [from, from + count) of a decoded frame as interleaved floats
// with outChannels channels (missing channels are silent, extra ones dropped).
template<typename T>
void convert(const AVFrame *frame, bool planar, int from, int count, int outChannels, float *out)
{
    const int inChannels = frame->ch_layout.nb_channels;
    const int shared = std::min(inChannels, outChannels);
    for (int i = 0; i < count; ++i) {
        float *o = out + size_t(i) * outChannels;
        for (int c = 0; c < shared; ++c) {
            const T v = planar
                            ? reinterpret_cast<const T *>(frame->extended_data[c])[from + i]
                            : reinterpret_cast<const T *>(frame->extended_data[0])[size_t(from + i) * inChannels + c];
            o[c] = sampleToFloat<T>(v);
        }
        for (int c = shared; c < outChannels; ++c)
            o[c] = 0.0f;
    }
}

bool convertFrame(const AVFrame *frame, int from, int count, int outChannels, float *out)
{
    const auto format = AVSampleFormat(frame->format);
    const bool planar = av_sample_fmt_is_planar(format);
    switch (av_get_packed_sample_fmt(format)) {
    case AV_SAMPLE_FMT_U8:
        convert<uint8_t>(frame, planar, from, count, outChannels, out);
        return true;
    case AV_SAMPLE_FMT_S16:
        convert<int16_t>(frame, planar, from, count, outChannels, out);
        return true;
    case AV_SAMPLE_FMT_S32:
        convert<int32_t>(frame, planar, from, count, outChannels, out);
        return true;
    case AV_SAMPLE_FMT_S64:
        convert<int64_t>(frame, planar, from, count, outChannels, out);
        return true;
    case AV_SAMPLE_FMT_FLT:
        convert<float>(frame, planar, from, count, outChannels, out);
        return true;
    case AV_SAMPLE_FMT_DBL:
        convert<double>(frame, planar, from, count, outChannels, out);
        return true;
    default:
        return false;
    }
}

// The highest sample rate played. A damaged header can give any number, and
// a converter from a rate far above the output's takes seconds and hundreds
// of megabytes to set up; no real recording goes above this.
constexpr int kMaxSampleRate = 768000;

// Packets that fail to decode are skipped, as players do with a damaged
// frame; this many in a row means the rest of the file is not audio we can read.
constexpr int kMaxConsecutiveBadPackets = 32;

// a - b, or absent when that does not fit in 64 bits.
std::optional<int64_t> difference(int64_t a, int64_t b)
{
    int64_t result = 0;
    if (__builtin_sub_overflow(a, b, &result))
        return std::nullopt;
    return result;
}

// The frames of one link of a chained Ogg file whose rate or channels are
// not the chain's, converted to the chain's (libswresample). Exactly
// HiddenMetadata::framesAtRate() of them come out for a link, as the chain's
// length counts them.
class LinkConverter
{
public:
    LinkConverter() = default;
    ~LinkConverter() { swr_free(&m_swr); }
    LinkConverter(const LinkConverter &) = delete;
    LinkConverter &operator=(const LinkConverter &) = delete;

    void reset()
    {
        swr_free(&m_swr);
        m_produced = 0;
    }
    qint64 produced() const { return m_produced; }

    // Converts count frames of frame, appending them to out (interleaved,
    // channels channels at rate).
    bool convert(const AVFrame *frame, int count, int rate, int channels, std::vector<float> &out)
    {
        if (!m_swr && !open(frame, rate, channels))
            return false;
        const int room = swr_get_out_samples(m_swr, count) + 16;
        if (room <= 0)
            return false;
        const size_t before = out.size();
        out.resize(before + size_t(room) * size_t(channels));
        uint8_t *into[] = {reinterpret_cast<uint8_t *>(out.data() + before)};
        const int made = swr_convert(m_swr, into, room, const_cast<const uint8_t **>(frame->extended_data), count);
        out.resize(before + size_t(std::max(made, 0)) * size_t(channels));
        m_produced += std::max(made, 0);
        return made >= 0;
    }

    // What the resampler still holds, then silence, up to total frames in
    // all for the link (or cut there).
    void finish(qint64 total, int channels, std::vector<float> &out)
    {
        qint64 wanted = total - m_produced;
        if (m_swr && wanted > 0) {
            const size_t before = out.size();
            out.resize(before + size_t(wanted) * size_t(channels));
            uint8_t *into[] = {reinterpret_cast<uint8_t *>(out.data() + before)};
            const int made = std::max(0, swr_convert(m_swr, into, int(wanted), nullptr, 0));
            out.resize(before + size_t(made) * size_t(channels));
            m_produced += made;
            wanted -= made;
        }
        if (wanted > 0) {
            out.resize(out.size() + size_t(wanted) * size_t(channels), 0.0f);
            m_produced += wanted;
        }
    }

private:
    bool open(const AVFrame *frame, int rate, int channels)
    {
        AVChannelLayout outLayout{};
        av_channel_layout_default(&outLayout, channels);
        AVChannelLayout inLayout{};
        av_channel_layout_default(&inLayout, frame->ch_layout.nb_channels);
        int result = swr_alloc_set_opts2(&m_swr, &outLayout, AV_SAMPLE_FMT_FLT, rate, &inLayout,
                                         AVSampleFormat(frame->format), frame->sample_rate, 0, nullptr);
        av_channel_layout_uninit(&inLayout);
        av_channel_layout_uninit(&outLayout);
        if (result >= 0 && frame->ch_layout.nb_channels == 1) {
            // Mono goes to every channel at full level, as a mono file plays.
            std::vector<double> matrix(size_t(channels), 1.0);
            result = swr_set_matrix(m_swr, matrix.data(), 1);
        }
        if (result >= 0)
            result = swr_init(m_swr);
        if (result < 0)
            swr_free(&m_swr);
        return result >= 0;
    }

    SwrContext *m_swr = nullptr;
    qint64 m_produced = 0;
};

// Where the FLAC frame in packet starts, in samples from the stream's start,
// by its own header (blockSize: the stream's fixed block size, 0 when it
// varies): empty when the packet does not start with a frame header.
std::optional<qint64> flacFrameStart(const AVPacket &packet, int blockSize)
{
    const uint8_t *b = packet.data;
    if (!b || packet.size < 5 || b[0] != 0xFF || (b[1] & 0xFE) != 0xF8)
        return std::nullopt;
    const bool variable = b[1] & 1;
    // The frame's (fixed) or first sample's (variable) number, coded as
    // UTF-8 is, in up to 36 bits.
    int more = 0;
    qint64 number = b[4];
    if (b[4] >= 0x80) {
        if (b[4] < 0xC0 || b[4] == 0xFF)
            return std::nullopt;
        while (more < 6 && (b[4] & (0x40 >> more)))
            ++more;
        number = more >= 6 ? 0 : b[4] & (0x3F >> more);
    }
    if (packet.size < 5 + more)
        return std::nullopt;
    for (int i = 1; i <= more; ++i) {
        if ((b[4 + i] & 0xC0) != 0x80)
            return std::nullopt;
        number = (number << 6) | (b[4 + i] & 0x3F);
    }
    if (variable)
        return number;
    if (blockSize <= 0)
        return std::nullopt;
    return number * blockSize;
}

// The block size of a FLAC stream whose blocks are all alike (the last one
// aside), from its STREAMINFO; 0 when they vary.
int flacBlockSize(const AVCodecParameters &parameters)
{
    const uint8_t *info = parameters.extradata;
    int size = parameters.extradata_size;
    if (info && size >= 42 && std::memcmp(info, "fLaC", 4) == 0) {
        info += 8;
        size -= 8;
    }
    if (!info || size < 34)
        return 0;
    const int least = (info[0] << 8) | info[1];
    const int most = (info[2] << 8) | info[3];
    return least == most ? least : 0;
}

} // namespace

struct AudioFile::Decoder
{
    QString path;
    std::unique_ptr<MediaInput> input;
    std::unique_ptr<FormatInput> demuxer;
    AVFormatContext *format = nullptr; // the demuxer's
    AVCodecContext *codec = nullptr;
    AVPacket *packet = nullptr;
    AVFrame *frame = nullptr;
    int streamIndex = -1;
    AVRational timeBase{1, 1};
    int rate = 0;
    int channels = 0;
    // Frames in the file; a count after opening sets it on its own thread.
    struct Length
    {
        std::atomic<qint64> frames{0};
        std::atomic<bool> known{true};
    };
    std::shared_ptr<Length> length = std::make_shared<Length>();
    qint64 prerollFrames = 0;
    // A chained Ogg file's streams (links). Each is decoded by a decoder of
    // its own, as it decodes alone; FFmpeg's demuxer goes on from one to the
    // next where it can. Their timestamps start again in each.
    std::optional<HiddenMetadata::OggChain> chain;
    // The link being decoded, and whether the decoder is drained for the
    // next one (then held is the next one's first packet, or the next link
    // is opened on its own: openNextLink).
    size_t link = 0;
    bool toNextLink = false;
    bool openNextLink = false;
    AVPacket *held = nullptr;
    // Frames of the link (at its own rate) before the next decoded frame,
    // and the timestamp of its first frame (known after a seek into it).
    qint64 linkDecoded = 0;
    int64_t linkOrigin = AV_NOPTS_VALUE;
    LinkConverter linkConverter;

    // Timestamp of frame 0 (the first decoded sample of a full read).
    int64_t originPts = AV_NOPTS_VALUE;

    // The decoded frame being handed out: frames [pendingStart, pendingStart +
    // pendingCount) of the file, of which pendingUsed are consumed.
    std::vector<float> pending;
    qint64 pendingStart = 0;
    int pendingCount = 0;
    int pendingUsed = 0;

    qint64 position = 0;    // next frame read() hands out
    qint64 nextDecoded = 0; // index of the next decoded frame when placed by count
    bool placeByTimestamp = false;
    // FLAC in Ogg: after a seek, FFmpeg 5.1's Ogg reader may give the first
    // packet the timestamp of the one after it; the frame's own header places
    // it (a FLAC frame is numbered).
    int oggFlacBlockSize = -1; // -1: not FLAC in Ogg
    bool placeByFlacHeader = false;
    bool seeksExactly = false; // MP4: a seek to its first packet is as good as opening it again
    // A long MP4 track FFmpeg was shown the first sample of (see
    // FormatInput::Samples): the rest are read from its tables, in order,
    // until a seek needs FFmpeg's index of them all.
    std::unique_ptr<Mp4Samples> samples;
    bool fromTables = false; // FFmpeg gave its sample: the tables go on
    int64_t firstTimestamp = 0;
    bool demuxerAtEnd = false;
    bool draining = false;
    bool ended = false;
    std::atomic<bool> failed{false}; // asked from other threads (hasError())
    QString reason;
    QString error;

    ~Decoder()
    {
        av_frame_free(&frame);
        av_packet_free(&packet);
        av_packet_free(&held);
        avcodec_free_context(&codec);
        demuxer.reset();
    }

    QString fileName() const { return FileNames::display(Paths::lastPathComponent(path)); }

    void fail(const QString &why)
    {
        failed = true;
        ended = true;
        reason = why;
        error = QStringLiteral("\u201c%1\u201d could not be decoded: %2").arg(fileName(), why);
    }

    // What FFmpeg says of a failure ("Not yet implemented in FFmpeg, patches
    // welcome" of random bytes) is for the log; the listener is told what it
    // means for the file.
    QString decodingFailure(int code) const
    {
        qCDebug(lcAudio).noquote() << "FFmpeg cannot decode" << path << ":" << ffmpegError(code);
        if (code == AVERROR(ENOMEM))
            return QStringLiteral("out of memory");
        return originPts == AV_NOPTS_VALUE ? QStringLiteral("none of its audio can be decoded")
                                           : QStringLiteral("the rest of its audio cannot be decoded");
    }
    void failDecoding(int code) { fail(decodingFailure(code)); }

    // Why the file could not be read, when a read of it failed.
    QString readFailure() const
    {
        const int code = input ? input->readError() : 0;
        return code != 0 ? QString::fromLocal8Bit(std::strerror(code)) : QString();
    }

    // A read of the file failed: the file ends here, and says why.
    void failReading()
    {
        fail(readFailure());
        error = QStringLiteral("\u201c%1\u201d could not be read: %2").arg(fileName(), reason);
    }

    qint64 toFrames(int64_t ts) const { return av_rescale_q(ts, timeBase, AVRational{1, rate}); }
    int64_t toTimestamp(qint64 frames) const { return av_rescale_q(frames, AVRational{1, rate}, timeBase); }

    // Opens the container (of a chained Ogg file from the stream at
    // offset) and picks its audio stream. Returns "" or the reason.
    QString openDemuxer(qint64 offset = 0, FormatInput::Samples indexing = FormatInput::Samples::firstOnlyWhenMany,
                        qint64 end = -1)
    {
        format = nullptr;
        samples.reset();
        fromTables = false;
        demuxer.reset();
        // Seek MP3 through packet positions the demuxer has counted, not the
        // approximate Xing table, so that seeks land on exact frames. An MP4
        // file's end is ours (see Mp4Length).
        const FormatInput::DemuxerOptions options{{"usetoc", "0"}};
        demuxer =
            offset > 0 || end >= 0
                ? std::make_unique<FormatInput>(*input, Containers::Start{offset, "ogg", end}, options)
                : std::make_unique<FormatInput>(*input, FormatInput::Detection::settledOrDetected, options, indexing);
        format = demuxer->context();
        if (!format)
            return demuxer->error();
        // Counted from the end of the headers on: they may hold pictures of
        // any size before the audio. FFmpeg's stream analysis reads only a
        // few packets of audio, but on and on where none comes.
        demuxer->progressed();
        demuxer->limitReadsWithoutProgress(Containers::readsWithoutAudio);
        int result = avformat_find_stream_info(format, nullptr);
        if (result < 0)
            return decodingFailure(result);
        demuxer->progressed();
        const AVCodec *found = nullptr;
        const int index = av_find_best_stream(format, AVMEDIA_TYPE_AUDIO, -1, -1, &found, 0);
        if (index < 0 || !found)
            return index == AVERROR_DECODER_NOT_FOUND ? QStringLiteral("no decoder for its audio")
                                                      : QStringLiteral("not an audio file (no audio stream)");
        if (streamIndex >= 0 && index != streamIndex)
            return QStringLiteral("the file changed");
        streamIndex = index;
        for (unsigned i = 0; i < format->nb_streams; ++i)
            format->streams[i]->discard = int(i) == streamIndex ? AVDISCARD_DEFAULT : AVDISCARD_ALL;
        timeBase = format->streams[streamIndex]->time_base;
        demuxerAtEnd = false;
        if (demuxer->mp4Tables()) {
            const AVIndexEntry *first = avformat_index_get_entry(format->streams[streamIndex], 0);
            if (!first)
                return QStringLiteral("none of its audio can be read");
            firstTimestamp = first->timestamp;
            samples = std::make_unique<Mp4Samples>(*input, *demuxer->mp4Tables());
            samples->next(); // FFmpeg's
        }
        return QString();
    }

    // The next packet: FFmpeg's, then, of a long MP4 track, the samples
    // after the one FFmpeg was shown, as FFmpeg would give them.
    int readPacket()
    {
        if (!fromTables) {
            const int read = av_read_frame(format, packet);
            if (read != AVERROR_EOF || !samples || input->readError() != 0)
                return read;
            fromTables = true;
        }
        const std::optional<Mp4Samples::Sample> sample = samples->next();
        int64_t timestamp = 0;
        if (!sample || __builtin_add_overflow(firstTimestamp, sample->time, &timestamp))
            return input->readError() != 0 ? AVERROR(input->readError()) : AVERROR_EOF;
        // A file cut short ends where its bytes do.
        const qint64 size = std::min(sample->size, input->size() - sample->offset);
        if (size <= 0)
            return AVERROR_EOF;
        if (av_new_packet(packet, int(size)) < 0)
            return AVERROR(ENOMEM);
        const qint64 got = input->read(sample->offset, reinterpret_cast<char *>(packet->data), size);
        if (got <= 0) {
            av_packet_unref(packet);
            return input->readError() != 0 ? AVERROR(input->readError()) : AVERROR_EOF;
        }
        av_shrink_packet(packet, int(got));
        packet->stream_index = streamIndex;
        packet->pts = packet->dts = timestamp;
        packet->duration = sample->duration;
        packet->pos = sample->offset;
        packet->flags |= AV_PKT_FLAG_KEY;
        return 0;
    }

    // The track's length in its time base, as FFmpeg takes it: of a long
    // track read from its tables, FFmpeg's own holds only the first sample's.
    int64_t trackDuration()
    {
        const AVStream *stream = format->streams[streamIndex];
        if (!samples)
            return stream->duration;
        const HiddenMetadata::Mp4::SampleTables &tables = *demuxer->mp4Tables();
        const qint64 times = samples->timesTotal();
        return times > 0 ? std::min(tables.duration, times) : tables.duration;
    }

    // A fresh decoder for the stream. Returns "" or the reason.
    QString openDecoder()
    {
        avcodec_free_context(&codec);
        const AVStream *stream = format->streams[streamIndex];
        const AVCodec *decoder = avcodec_find_decoder(stream->codecpar->codec_id);
        if (!decoder)
            return QStringLiteral("no decoder for its audio");
        codec = avcodec_alloc_context3(decoder);
        if (!codec || avcodec_parameters_to_context(codec, stream->codecpar) < 0)
            return QStringLiteral("out of memory");
        codec->pkt_timebase = stream->time_base;
        const int result = avcodec_open2(codec, decoder, nullptr);
        return result < 0 ? decodingFailure(result) : QString();
    }

    // Decodes the next frame into pending. False at the end of the stream or on failure.
    bool decodeNext()
    {
        int badPackets = 0;
        while (!ended) {
            const int received = avcodec_receive_frame(codec, frame);
            if (received == 0) {
                if (takeFrame())
                    return true;
                continue;
            }
            if (received == AVERROR_EOF) {
                // A converted link ends with what its resampler holds.
                if (finishLink())
                    return true;
                if (toNextLink) {
                    if (startLink(link + 1))
                        continue;
                    break;
                }
                ended = true;
                break;
            }
            if (received != AVERROR(EAGAIN)) {
                if (received != AVERROR(ENOMEM) && ++badPackets <= kMaxConsecutiveBadPackets)
                    continue;
                failDecoding(received);
                break;
            }
            if (draining) {
                ended = true;
                break;
            }
            const int read = readPacket();
            if (read < 0 && input->readError() != 0) {
                failReading();
                break;
            }
            if (read < 0) {
                // A container that breaks off ends the file here, like its end;
                // in a chain, the link (FFmpeg did not go on into the next).
                demuxerAtEnd = draining = true;
                if (chain && link + 1 < chain->links.size())
                    toNextLink = openNextLink = true;
                avcodec_send_packet(codec, nullptr);
                continue;
            }
            // The next link of a chain is decoded by a decoder of its own, as
            // it decodes alone (FFmpeg's decoder would go on with it as with
            // more of the last one): what is left of this one comes out first.
            if (chain && link + 1 < chain->links.size() && packet->pos >= chain->links[link + 1].offset) {
                if (chain->links[link + 1].goesOn) {
                    std::swap(packet, held);
                } else {
                    av_packet_unref(packet);
                    openNextLink = true;
                }
                toNextLink = draining = true;
                avcodec_send_packet(codec, nullptr);
                continue;
            }
            if (packet->stream_index != streamIndex) {
                av_packet_unref(packet);
                continue;
            }
            demuxer->progressed();
            if (std::exchange(placeByFlacHeader, false)) {
                // Its number counts as the granules do, from the stream's start.
                if (const std::optional<qint64> first = flacFrameStart(*packet, oggFlacBlockSize))
                    packet->pts = packet->dts = toTimestamp(*first);
            }
            const int sent = avcodec_send_packet(codec, packet);
            av_packet_unref(packet);
            if (sent < 0 && sent != AVERROR(EAGAIN)) {
                if (sent != AVERROR(ENOMEM) && ++badPackets <= kMaxConsecutiveBadPackets)
                    continue;
                failDecoding(sent);
                break;
            }
            badPackets = 0;
        }
        return false;
    }

    // Goes on with the chain's link at index, its frames after those
    // decoded: with a fresh decoder for it, on the demuxer that went on into
    // it or on one of its own.
    bool startLink(size_t index)
    {
        QString problem = openNextLink || !held ? openDemuxer(chain->links[index].offset) : QString();
        if (problem.isEmpty() && !openNextLink && sameOpusHeader()) {
            // Its decoder flushed is a fresh one (opening one costs far more
            // than a one-packet link's decoding).
            avcodec_flush_buffers(codec);
        } else if (problem.isEmpty()) {
            problem = openDecoder();
        }
        if (!problem.isEmpty()) {
            if (!readFailure().isEmpty())
                failReading();
            else
                fail(problem);
            return false;
        }
        enterLink(index);
        toNextLink = draining = openNextLink = false;
        if (held && held->data) {
            demuxer->progressed();
            avcodec_send_packet(codec, held);
        }
        if (held)
            av_packet_unref(held);
        return true;
    }

    // Whether the demuxer's stream (gone on into the next link) has the
    // Opus header the decoder was opened with.
    bool sameOpusHeader() const
    {
        const AVCodecParameters *parameters = format->streams[streamIndex]->codecpar;
        return codec && codec->codec_id == AV_CODEC_ID_OPUS && parameters->codec_id == AV_CODEC_ID_OPUS &&
               parameters->extradata_size == codec->extradata_size && parameters->extradata && codec->extradata &&
               std::memcmp(parameters->extradata, codec->extradata, size_t(codec->extradata_size)) == 0;
    }

    void enterLink(size_t index)
    {
        link = index;
        linkDecoded = 0;
        linkOrigin = AV_NOPTS_VALUE;
        linkConverter.reset();
        nextDecoded = chain->links[index].start;
    }

    // The end of a converted link: the frames its resampler still holds, up
    // to the link's length at the chain's rate, into pending. False when
    // there are none (or the link needs no converting).
    bool finishLink()
    {
        if (!chain || chain->playsAsItIs(chain->links[link]))
            return false;
        const HiddenMetadata::OggLink &current = chain->links[link];
        const qint64 total = HiddenMetadata::framesAtRate(current.frames, current.rate, chain->rate);
        if (linkConverter.produced() >= total)
            return false;
        const qint64 start = current.start + linkConverter.produced();
        pending.clear();
        linkConverter.finish(total, channels, pending);
        return placePending(start);
    }

    // Pending holds frames from start on: cut at the file's length.
    bool placePending(qint64 start)
    {
        const qint64 count = qint64(pending.size()) / channels;
        const qint64 kept = std::clamp<qint64>(length->frames - start, 0, count);
        nextDecoded = start + count;
        if (kept <= 0) {
            ended = start >= length->frames;
            return false;
        }
        pendingStart = start;
        pendingCount = int(kept);
        pendingUsed = 0;
        return true;
    }

    // Places the received frame of a chain's link: its frames past the
    // link's own length are its padding; a link at another rate or channel
    // count is converted to the chain's.
    bool takeLinkFrame()
    {
        const HiddenMetadata::OggLink &current = chain->links[link];
        const int count = frame->nb_samples;
        qint64 local = linkDecoded;
        const int64_t pts = frame->best_effort_timestamp;
        if (placeByTimestamp && pts != AV_NOPTS_VALUE && linkOrigin != AV_NOPTS_VALUE) {
            if (const std::optional<int64_t> since = difference(pts, linkOrigin))
                local = toFrames(*since);
        }
        placeByTimestamp = false;
        linkDecoded = local + count;
        const qint64 kept = std::clamp<qint64>(current.frames - local, 0, count);
        if (kept <= 0) {
            av_frame_unref(frame);
            return false;
        }
        bool converted = true;
        qint64 start = current.start + local;
        if (chain->playsAsItIs(current)) {
            pending.resize(size_t(kept) * channels);
            converted = convertFrame(frame, 0, int(kept), channels, pending.data());
        } else {
            start = current.start + linkConverter.produced();
            pending.clear();
            converted = linkConverter.convert(frame, int(kept), chain->rate, channels, pending);
            if (converted && local + kept >= current.frames)
                linkConverter.finish(HiddenMetadata::framesAtRate(current.frames, current.rate, chain->rate), channels,
                                     pending);
        }
        av_frame_unref(frame);
        if (!converted) {
            fail(QStringLiteral("unsupported sample format"));
            return false;
        }
        return placePending(start);
    }

    // Places the received frame in the file's frame numbering and converts it.
    bool takeFrame()
    {
        if (chain)
            return takeLinkFrame();
        // The last frame may be partly encoder padding: the length cuts it.
        int count = frame->nb_samples;
        qint64 start = nextDecoded;
        const int64_t pts = frame->best_effort_timestamp;
        if (originPts == AV_NOPTS_VALUE)
            originPts = pts == AV_NOPTS_VALUE ? 0 : pts;
        // A damaged stream's timestamps may lie anywhere in 64 bits.
        const std::optional<int64_t> sinceOrigin = pts != AV_NOPTS_VALUE ? difference(pts, originPts) : std::nullopt;
        if (placeByTimestamp && sinceOrigin)
            start = toFrames(*sinceOrigin);
        placeByTimestamp = false;
        nextDecoded =
            start > std::numeric_limits<qint64>::max() - count ? std::numeric_limits<qint64>::max() : start + count;
        const qint64 frames = length->frames;
        if (start >= frames)
            ended = true; // what follows is encoder padding
        if (count <= 0 || start >= frames) {
            av_frame_unref(frame);
            return false;
        }
        count = int(std::min<qint64>(count, difference(frames, start).value_or(count)));
        pending.resize(size_t(count) * channels);
        const bool converted = convertFrame(frame, 0, count, channels, pending.data());
        av_frame_unref(frame);
        if (!converted) {
            fail(QStringLiteral("unsupported sample format"));
            return false;
        }
        pendingStart = start;
        pendingCount = count;
        pendingUsed = 0;
        return true;
    }

    void resetDecoding()
    {
        avcodec_flush_buffers(codec);
        pendingCount = pendingUsed = 0;
        draining = ended = toNextLink = openNextLink = false;
        if (held)
            av_packet_unref(held);
    }

    // Restarts decoding at the demuxer position nearest before timestamp ts.
    bool restartAt(int64_t ts)
    {
        // Some demuxers (Ogg) lose track of their timestamps when asked to
        // seek after they reached the end; a fresh one does not.
        if (demuxerAtEnd && !seeksExactly && !openDemuxer().isEmpty())
            return false;
        // A long MP4 track is indexed the first time a seek needs it. One
        // that cannot be (its tables claim too much) cannot seek: the file
        // fails, as it would have failed to open.
        if (samples) {
            if (const QString problem = openDemuxer(0, FormatInput::Samples::indexed); !problem.isEmpty()) {
                if (!readFailure().isEmpty())
                    failReading();
                else
                    fail(problem);
                return false;
            }
        }
        demuxer->progressed();
        if (av_seek_frame(format, streamIndex, ts, AVSEEK_FLAG_BACKWARD) < 0)
            return false;
        resetDecoding();
        placeByTimestamp = true;
        placeByFlacHeader = oggFlacBlockSize >= 0;
        return true;
    }

    // Back to the state right after opening: the same packets in the same
    // order, into a fresh decoder (AAC's noise generator survives a flush).
    // In a chained Ogg file, to the start of the stream that holds frame.
    bool rewind(qint64 frame = 0)
    {
        const size_t index = chain ? chain->linkAt(frame) : 0;
        const qint64 offset = chain ? chain->links[index].offset : 0;
        // An MP4 demuxer goes back by its index: opened again, it would
        // build its index again (seconds and hundreds of megabytes for a
        // long audiobook).
        if (seeksExactly ? !toFirstPacket() : !openDemuxer(offset).isEmpty())
            return false;
        if (!openDecoder().isEmpty())
            return false;
        resetDecoding();
        placeByTimestamp = false;
        nextDecoded = 0;
        if (chain)
            enterLink(index);
        return true;
    }

    // In a chain, to target by FFmpeg's own seek within its link: a demuxer
    // is shown the link alone (its timestamps are the link's), then the
    // rest of the file, to go on into the next links. Only in a link that
    // plays as it is, far enough in that decoding from its start would cost
    // more.
    bool seekInLink(qint64 target)
    {
        const size_t index = chain->linkAt(target);
        const HiddenMetadata::OggLink &current = chain->links[index];
        const qint64 from = target - current.start - prerollFrames;
        if (!chain->playsAsItIs(current) || from <= rate)
            return false;
        if (!openDemuxer(current.offset, FormatInput::Samples::indexed, current.end).isEmpty() ||
            !openDecoder().isEmpty())
            return false;
        resetDecoding();
        enterLink(index);
        // The link's first frame's timestamp: where its frame 0 lies.
        const int64_t origin = firstFrameTimestamp();
        int64_t timestamp = 0;
        demuxer->progressed();
        if (origin == AV_NOPTS_VALUE || __builtin_add_overflow(origin, toTimestamp(from), &timestamp) ||
            av_seek_frame(format, streamIndex, timestamp, AVSEEK_FLAG_BACKWARD) < 0)
            return false;
        demuxer->showToTheEnd();
        resetDecoding();
        linkOrigin = origin;
        placeByTimestamp = true;
        return true;
    }

    // The timestamp of the first frame decoded from where the demuxer is.
    int64_t firstFrameTimestamp()
    {
        while (true) {
            const int received = avcodec_receive_frame(codec, frame);
            if (received == 0) {
                const int64_t pts = frame->best_effort_timestamp;
                av_frame_unref(frame);
                return pts;
            }
            if (received != AVERROR(EAGAIN))
                return AV_NOPTS_VALUE;
            const int read = av_read_frame(format, packet);
            if (read < 0) {
                avcodec_send_packet(codec, nullptr);
                continue;
            }
            if (packet->stream_index == streamIndex)
                avcodec_send_packet(codec, packet);
            av_packet_unref(packet);
        }
    }

    // Decodes forward, dropping what lies before target. False when the
    // decoded data already starts after target (the demuxer went too far).
    bool advanceTo(qint64 target)
    {
        while (true) {
            if (pendingCount > pendingUsed) {
                const qint64 current = pendingStart + pendingUsed;
                if (current > target)
                    return false;
                if (target < pendingStart + pendingCount) {
                    pendingUsed = int(target - pendingStart);
                    position = target;
                    return true;
                }
                pendingCount = pendingUsed = 0;
            }
            if (!decodeNext()) {
                position = target;
                return !failed;
            }
        }
    }

    bool seek(qint64 target)
    {
        target = std::clamp<qint64>(target, 0, length->frames);
        if (failed)
            return false;
        const qint64 current = pendingCount > pendingUsed ? pendingStart + pendingUsed : nextDecoded;
        // Close ahead: decoding on is cheaper and exact.
        if (target >= current && target - current <= std::max<qint64>(rate / 4, prerollFrames) && !ended) {
            if (advanceTo(target))
                return true;
        }
        const qint64 from = target - prerollFrames;
        int64_t timestamp = 0;
        if (from > 0 && !chain && !__builtin_add_overflow(originPts, toTimestamp(from), &timestamp) &&
            restartAt(timestamp) && advanceTo(target))
            return true;
        if (chain && seekInLink(target) && advanceTo(target))
            return true;
        if (failed)
            return false;
        // From the beginning, decoding forward: slower, always exact.
        if (!rewind(target) || !advanceTo(target)) {
            if (!failed && !readFailure().isEmpty())
                failReading();
            else if (!failed)
                fail(QStringLiteral("cannot seek"));
            return false;
        }
        return true;
    }

    // The end of an MP4 track's sample table in the demuxer's timestamps, or
    // AV_NOPTS_VALUE: where its last packet ends, for a track whose tables
    // do not tell its length (see Mp4Length). Read from the one index the
    // demuxer built; toFirstPacket() then takes it back to its start.
    int64_t sampleTableEnd()
    {
        AVStream *stream = format->streams[streamIndex];
        // Read from the tables, FFmpeg's last packet ends at the track's
        // length, when that is after the packet's start.
        if (samples) {
            const int64_t duration = trackDuration();
            const qint64 count = samples->count();
            int64_t lastStart = 0;
            if (count < 1 || __builtin_add_overflow(firstTimestamp, samples->timeBefore(count - 1), &lastStart))
                return AV_NOPTS_VALUE;
            return duration > lastStart ? duration : AV_NOPTS_VALUE;
        }
        const int entries = avformat_index_get_entries_count(stream);
        const AVIndexEntry *last = entries > 0 ? avformat_index_get_entry(stream, entries - 1) : nullptr;
        if (!last)
            return AV_NOPTS_VALUE;
        int64_t end = AV_NOPTS_VALUE;
        if (av_seek_frame(format, streamIndex, last->timestamp, AVSEEK_FLAG_ANY) >= 0) {
            while (av_read_frame(format, packet) >= 0) {
                int64_t packetEnd = 0;
                if (packet->stream_index == streamIndex && packet->pts != AV_NOPTS_VALUE && packet->duration > 0 &&
                    !__builtin_add_overflow(packet->pts, packet->duration, &packetEnd))
                    end = std::max(end == AV_NOPTS_VALUE ? INT64_MIN : end, packetEnd);
                av_packet_unref(packet);
            }
        }
        return end;
    }

    // The demuxer back at the first packet of the stream, as right after
    // opening (for MP4, whose seeks are exact: the same packets follow).
    bool toFirstPacket()
    {
        AVStream *stream = format->streams[streamIndex];
        const AVIndexEntry *first = avformat_index_get_entry(stream, 0);
        demuxer->progressed();
        if (!first || av_seek_frame(format, streamIndex, first->timestamp, AVSEEK_FLAG_BACKWARD | AVSEEK_FLAG_ANY) < 0)
            return false;
        demuxerAtEnd = false;
        if (samples) {
            samples->restart();
            samples->next(); // FFmpeg's
            fromTables = false;
        }
        return true;
    }

    // Frames of a file whose container keeps no count: its packets are
    // counted (no decoding), as the listing counts them.
    std::optional<qint64> countFrames() const
    {
        const std::unique_ptr<MediaInput> reader = input->anotherReader(ReadBudget::whole());
        return StreamProbe::countedLength(*reader, streamIndex, rate);
    }

    // Whether a count of frames that the file's headers claim can be right.
    bool isBelievable(qint64 frames) const
    {
        return frames == 0 || (frames > 0 && Containers::isPlausibleLength(double(frames) / rate, input->size()));
    }
};

AudioFile::AudioFile() : d(std::make_unique<Decoder>())
{
}
AudioFile::~AudioFile() = default;

std::unique_ptr<AudioFile> AudioFile::open(const QString &path, QString *error, Counting counting)
{
    quietLibraryLog();
    const QString name = FileNames::display(Paths::lastPathComponent(path));
    std::unique_ptr<AudioFile> file(new AudioFile);
    Decoder &d = *file->d;
    // After a failed read, what failed is the read, whatever came of it.
    auto fail = [&](const QString &why) -> std::unique_ptr<AudioFile> {
        // Whatever the demuxer made of a file whose opening ran out of time,
        // the time is what went wrong.
        const QString readFailure =
            d.input && d.input->outOfTime() ? QStringLiteral("reading it takes too long") : d.readFailure();
        if (error)
            *error = QStringLiteral("\u201c%1\u201d could not be %2: %3")
                         .arg(name, readFailure.isEmpty() ? QStringLiteral("opened") : QStringLiteral("read"),
                              readFailure.isEmpty() ? why : readFailure);
        return nullptr;
    };

    d.path = path;
    // Loading FFmpeg (on first use) is no part of opening the file.
    FFmpegLibrary::available();
    // Only a regular file, opened without blocking. Reading it may take any
    // time (a disk spinning up): it is bounded by the file.
    QString notReadable;
    d.input = MediaInput::open(path, ReadBudget::whole(), &notReadable);
    if (!d.input)
        return fail(notReadable);
    const QString problem = d.openDemuxer();
    if (!problem.isEmpty())
        return fail(problem);
    AVStream *stream = d.format->streams[d.streamIndex];

    const QString codecProblem = d.openDecoder();
    if (!codecProblem.isEmpty())
        return fail(codecProblem);
    d.rate = d.codec->sample_rate > 0 ? d.codec->sample_rate : stream->codecpar->sample_rate;
    d.channels =
        d.codec->ch_layout.nb_channels > 0 ? d.codec->ch_layout.nb_channels : stream->codecpar->ch_layout.nb_channels;
    if (d.rate <= 0 || d.channels <= 0)
        return fail(QStringLiteral("no sample rate or channel count"));
    if (d.rate > kMaxSampleRate)
        return fail(QStringLiteral("its sample rate of %1 Hz is above the %2 Hz that can be played")
                        .arg(d.rate)
                        .arg(kMaxSampleRate));
    d.packet = av_packet_alloc();
    d.frame = av_frame_alloc();
    if (!d.packet || !d.frame)
        return fail(QStringLiteral("out of memory"));

    const AVCodecID codecId = stream->codecpar->codec_id;
    const AVCodecDescriptor *descriptor = avcodec_descriptor_get(codecId);
    const bool lossless =
        descriptor && (descriptor->props & AV_CODEC_PROP_LOSSLESS) && !(descriptor->props & AV_CODEC_PROP_LOSSY);
    // Lossy decoders need data before the target to rebuild it (MP3's bit
    // reservoir, overlapping transforms); half a second covers them all.
    d.prerollFrames = lossless ? 0 : std::max<qint64>(d.rate / 2, stream->codecpar->seek_preroll);

    // Length in frames, from the container's exact count where it keeps one.
    const bool isMp4 = QByteArray(d.format->iformat->name).contains("mp4");
    const int64_t trackDuration = d.trackDuration();
    const int64_t streamDuration =
        trackDuration > 0 && d.format->duration_estimation_method != AVFMT_DURATION_FROM_BITRATE ? trackDuration
                                                                                                 : AV_NOPTS_VALUE;
    // A count that cannot be right (a damaged header can claim anything in
    // 64 bits) is not taken: the packets are counted instead.
    qint64 length = -1;
    int64_t mp4End = AV_NOPTS_VALUE;
    // The length the listing shows too.
    const std::optional<qint64> mp4Frames =
        isMp4 ? Mp4Length::frames(d.demuxer->mp4Timing(), d.streamIndex, d.rate) : std::optional<qint64>();
    if (codecId == AV_CODEC_ID_MP3) {
        // The listing's length (else the frames are counted, as the
        // listing counts them). A file without a header is counted after
        // opening when asked: FFmpeg's count comes to the walk's figure.
        const Mp3Length::Frames how =
            counting == Counting::afterOpening ? Mp3Length::Frames::headerOnly : Mp3Length::Frames::walked;
        if (const std::optional<qint64> frames =
                Mp3Length::frames(*d.input, Containers::afterLeadingTags(*d.input), how);
            frames && d.isBelievable(*frames))
            length = *frames;
    } else if (mp4Frames) {
        d.seeksExactly = true;
        if (!d.isBelievable(*mp4Frames))
            return fail(QStringLiteral("its length cannot be right"));
        length = *mp4Frames;
    } else if (isMp4) {
        d.seeksExactly = true;
        mp4End = d.sampleTableEnd();
        if (!d.toFirstPacket())
            return fail(QStringLiteral("cannot seek"));
    }
    if (length < 0 && mp4End == AV_NOPTS_VALUE && streamDuration != AV_NOPTS_VALUE &&
        d.isBelievable(d.toFrames(streamDuration)))
        length = d.toFrames(streamDuration);
    // A FLAC file cut short holds less than its STREAMINFO counts (the
    // listing's length too).
    if (codecId == AV_CODEC_ID_FLAC && std::strcmp(d.format->iformat->name, "flac") == 0) {
        if (const std::optional<qint64> held = FlacLength::frames(*d.input, Containers::afterLeadingTags(*d.input));
            held && d.isBelievable(*held))
            length = *held;
    }
    const bool isOgg = std::strcmp(d.format->iformat->name, "ogg") == 0;
    if (isOgg && codecId == AV_CODEC_ID_FLAC)
        d.oggFlacBlockSize = flacBlockSize(*stream->codecpar);
    // FFmpeg's length of Ogg Opus counts the samples its decoder skips at the start.
    if (isOgg && codecId == AV_CODEC_ID_OPUS && length > stream->codecpar->initial_padding)
        length -= stream->codecpar->initial_padding;
    // Nor does its decode of a short Vorbis stream come to its last granule.
    if (isOgg && codecId == AV_CODEC_ID_VORBIS && length > 0)
        length = std::max<qint64>(0, length - HiddenMetadata::vorbisShortfall(*d.input));
    // A chained Ogg file: FFmpeg's length is its last stream's; the chain's
    // is its links', converted to the first one's rate.
    if (isOgg) {
        std::optional<HiddenMetadata::OggChain> chain = HiddenMetadata::oggChain(*d.input);
        if (chain && chain->rate == d.rate && chain->channels == d.channels && d.isBelievable(chain->length)) {
            length = chain->length;
            d.chain = std::move(chain);
            d.held = av_packet_alloc();
            if (!d.held)
                return fail(QStringLiteral("out of memory"));
        }
    }
    // Counted later, the file reads to its end meanwhile.
    const bool countLater = length < 0 && mp4End == AV_NOPTS_VALUE && counting == Counting::afterOpening;
    if (countLater)
        d.length->known = false;
    else if (length < 0 && mp4End == AV_NOPTS_VALUE) {
        if (const std::optional<qint64> counted = d.countFrames())
            length = *counted;
        else if (stream->duration > 0 && d.isBelievable(d.toFrames(stream->duration)))
            length = d.toFrames(stream->duration); // too long to count: FFmpeg's estimate
    }
    if (length < 0 && mp4End == AV_NOPTS_VALUE && !countLater)
        return fail(QStringLiteral("cannot count its frames"));
    d.length->frames = length < 0 ? std::numeric_limits<qint64>::max() : length;

    // Decode the first frame now: it fixes the timestamp of frame 0 and shows
    // that the file holds audio we can decode.
    d.placeByTimestamp = false;
    const bool decoded = d.decodeNext();
    if (!decoded && d.failed)
        return fail(d.reason);
    if (d.originPts == AV_NOPTS_VALUE)
        d.originPts = 0;
    if (mp4End != AV_NOPTS_VALUE) {
        const std::optional<int64_t> tableEnd = difference(mp4End, d.originPts);
        qint64 tableLength = tableEnd ? std::max<qint64>(0, d.toFrames(*tableEnd)) : -1;
        // An edit list (FFmpeg's to apply) that ends clearly earlier cuts
        // encoder padding off.
        const qint64 editLength = streamDuration != AV_NOPTS_VALUE ? d.toFrames(streamDuration) : -1;
        if (editLength > 0 && (!d.isBelievable(tableLength) || tableLength - editLength > d.rate / 500))
            tableLength = editLength;
        if (!d.isBelievable(tableLength))
            return fail(QStringLiteral("its length cannot be right"));
        d.length->frames = tableLength;
        if (d.pendingCount > 0 && d.pendingStart + d.pendingCount > tableLength)
            d.pendingCount = int(std::max<qint64>(0, tableLength - d.pendingStart));
    }
    if (!d.readFailure().isEmpty())
        return fail(QString());
    // Headers that tell a length over audio that never comes (a demuxer that
    // could not index it) would play silence: said as a failure instead.
    if (!decoded && d.length->known && d.length->frames > 0)
        return fail(QStringLiteral("none of its audio can be decoded"));
    // A length found by a walk the time cut short is no length.
    if (d.input->outOfTime())
        return fail(QString());
    // The opening was bounded in CPU time; the playing takes what it takes.
    d.input->endCpuBudget();
    return file;
}

QString AudioFile::path() const
{
    return d->path;
}
qint64 AudioFile::length() const
{
    return d->length->frames;
}
bool AudioFile::knowsLength() const
{
    return d->length->known;
}

AudioFile::LengthCount AudioFile::lengthCount() const
{
    if (d->length->known)
        return {};
    return [length = d->length, reader = std::shared_ptr<MediaInput>(d->input->separateReader(ReadBudget::whole())),
            streamIndex = d->streamIndex, rate = d->rate](const std::function<bool()> &stop) {
        if (length->known)
            return true;
        if (!reader)
            return false;
        const std::optional<qint64> counted = StreamProbe::countedLength(*reader, streamIndex, rate, stop);
        if (!counted)
            return false;
        length->frames = *counted;
        length->known = true;
        return true;
    };
}
int AudioFile::sampleRate() const
{
    return d->rate;
}
int AudioFile::channelCount() const
{
    return d->channels;
}
qint64 AudioFile::framePosition() const
{
    return d->position;
}
bool AudioFile::atEnd() const
{
    return d->position >= d->length->frames || (d->ended && d->pendingCount <= d->pendingUsed);
}
bool AudioFile::hasError() const
{
    return d->failed;
}
bool AudioFile::hasReadError() const
{
    return d->failed && !d->readFailure().isEmpty();
}
QString AudioFile::errorString() const
{
    return d->error;
}

bool AudioFile::seek(qint64 frame)
{
    return d->seek(frame);
}

qint64 AudioFile::read(float *destination, qint64 frames)
{
    qint64 done = 0;
    while (done < frames) {
        if (d->pendingCount <= d->pendingUsed) {
            if (!d->decodeNext())
                break;
            // A frame placed after the read position (a gap in a damaged
            // stream) is played from where it starts.
            if (d->pendingStart < d->position) {
                const qint64 skip = std::min<qint64>(difference(d->position, d->pendingStart).value_or(d->pendingCount),
                                                     d->pendingCount);
                d->pendingUsed = int(skip);
                continue;
            }
        }
        const qint64 count = std::min<qint64>(frames - done, d->pendingCount - d->pendingUsed);
        std::memcpy(destination + done * d->channels, d->pending.data() + size_t(d->pendingUsed) * d->channels,
                    size_t(count) * d->channels * sizeof(float));
        d->pendingUsed += int(count);
        done += count;
        d->position = d->pendingStart + d->pendingUsed;
    }
    return done;
}
