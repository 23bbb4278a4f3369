#include "platform/media/StreamProbe.h"

#include "platform/media/Containers.h"
#include "platform/media/FFmpegLibrary.h"
#include "platform/media/HiddenMetadata.h"
#include "platform/media/flac/FlacLength.h"
#include "platform/media/mp3/Mp3Length.h"
#include "platform/media/mp4/Mp4Length.h"
#include "platform/media/mp4/Mp4Samples.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>

extern "C" {
#include <libavcodec/packet.h>
#include <libavformat/avformat.h>
#include <libavutil/dict.h>
}

namespace {

const AVStream *firstAudioStream(const AVFormatContext *context)
{
    for (unsigned i = 0; i < context->nb_streams; ++i) {
        if (context->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_AUDIO)
            return context->streams[i];
    }
    return nullptr;
}

// What FFmpeg makes of a track it was shown the first sample of, from its
// whole tables (see FormatInput::Samples): its length, the smaller of the
// media header's and the time table's, and its bit rate, from the bytes of
// the samples it would index.
struct TrackFigures
{
    int64_t duration = AV_NOPTS_VALUE;
    std::optional<qint64> bitRate; // none where FFmpeg has no duration to divide by
};

TrackFigures figuresOf(MediaInput &file, const HiddenMetadata::Mp4::SampleTables &tables)
{
    Mp4Samples samples(file, tables);
    TrackFigures figures;
    const qint64 times = samples.timesTotal();
    figures.duration = times > 0 ? std::min(tables.duration, times) : tables.duration;
    unsigned __int128 bytes = 0;
    while (const std::optional<Mp4Samples::Sample> sample = samples.next())
        bytes += quint64(sample->size);
    const qint64 timeScale = tables.timeScale > 0 ? tables.timeScale : 1;
    if (figures.duration > 0)
        figures.bitRate = qint64(std::min<unsigned __int128>(bytes * 8 * quint64(timeScale) / quint64(figures.duration),
                                                             std::numeric_limits<qint64>::max()));
    return figures;
}

std::optional<double> streamSeconds(const AVStream *stream, int64_t duration)
{
    if (!stream || duration == AV_NOPTS_VALUE || duration <= 0 || stream->time_base.den == 0)
        return std::nullopt;
    return static_cast<double>(duration) * av_q2d(stream->time_base);
}

std::optional<double> streamSeconds(const AVStream *stream)
{
    return stream ? streamSeconds(stream, stream->duration) : std::nullopt;
}

std::optional<double> containerSeconds(const AVFormatContext *context)
{
    if (context->duration == AV_NOPTS_VALUE || context->duration <= 0)
        return std::nullopt;
    return static_cast<double>(context->duration) / AV_TIME_BASE;
}

bool knowsRateAndLength(const AVFormatContext *context)
{
    const AVStream *audio = firstAudioStream(context);
    if (!audio || audio->codecpar->sample_rate <= 0)
        return false;
    return streamSeconds(audio) || containerSeconds(context);
}

// MP3 and FLAC headers leave the rates to the first audio packet's header:
// read packets up to it (no decoding; covers and other streams are skipped).
void readFirstAudioPacket(AVFormatContext *context)
{
    const AVStream *audio = firstAudioStream(context);
    if (!audio)
        return;
    for (unsigned i = 0; i < context->nb_streams; ++i) {
        if (context->streams[i] != audio)
            context->streams[i]->discard = AVDISCARD_ALL;
    }
    AVPacket *packet = av_packet_alloc();
    if (!packet)
        return;
    for (int tries = 0; tries < 32 && av_read_frame(context, packet) >= 0; ++tries) {
        const bool found = packet->stream_index == audio->index;
        av_packet_unref(packet);
        if (found)
            break;
    }
    av_packet_free(&packet);
}

// containerRate: whether the container's bit rate may stand for the
// stream's when the stream states none (FFmpeg derives it from the size and
// the duration): only for the file's only stream, and not from a duration
// that cannot be right.
AudioTrack audioTrackOf(const AVStream *stream, const AVFormatContext *context, bool containerRate,
                        std::optional<qint64> bitRate = std::nullopt)
{
    AudioTrack track;
    track.formatDescriptionSampleRates = QList<std::optional<double>>{double(stream->codecpar->sample_rate)};
    qint64 bitsPerSecond = bitRate.value_or(stream->codecpar->bit_rate);
    if (bitsPerSecond <= 0 && containerRate)
        bitsPerSecond = context->bit_rate;
    track.estimatedDataRate = static_cast<float>(std::max<qint64>(bitsPerSecond, 0));
    return track;
}

quint32 bigEndian32(const unsigned char *b)
{
    return (quint32(b[0]) << 24) | (quint32(b[1]) << 16) | (quint32(b[2]) << 8) | quint32(b[3]);
}

// a * b / c rounded to the nearest, halves away from zero (a, b, c > 0).
qint64 rescaled(qint64 a, qint64 b, qint64 c)
{
    return qint64((__int128(a) * b + c / 2) / c);
}

} // namespace

std::optional<StreamProbe> StreamProbe::fromMp3InfoHeader(MediaInput &file, qint64 start, bool *outgrown)
{
    // The first frame, which holds the Xing or Info header, and the header of
    // the frame after it: at most a few kilobytes, and no more is read.
    unsigned char bytes[4096] = {};
    if (file.read(start, reinterpret_cast<char *>(bytes), 4) != 4)
        return std::nullopt;
    const std::optional<Containers::Layer3Frame> info = Containers::layer3Frame(bytes);
    if (!info)
        return std::nullopt;
    const qint64 wanted = std::min<qint64>(qint64(sizeof bytes), info->length + 4);
    const qint64 size = 4 + file.read(start + 4, reinterpret_cast<char *>(bytes + 4), wanted - 4);
    const qint64 headerAt = 4 + (info->mpeg1 ? (info->mono ? 17 : 32) : (info->mono ? 9 : 17));
    if (headerAt + 16 > size || headerAt + 16 > info->length)
        return std::nullopt;
    const unsigned char *header = bytes + headerAt;
    const bool constantRate = std::memcmp(header, "Info", 4) == 0;
    if (!constantRate && std::memcmp(header, "Xing", 4) != 0)
        return std::nullopt;
    const quint32 flags = bigEndian32(header + 4);
    if (!(flags & 1))
        return std::nullopt; // no frame count: the length would be an estimate
    const qint64 frames = bigEndian32(header + 8);
    const qint64 statedBytes = (flags & 2) ? bigEndian32(header + 12) : 0;
    // A VBRI header would stand instead.
    if (40 <= size && std::memcmp(bytes + 36, "VBRI", 4) == 0)
        return std::nullopt;
    // More file than the header counts: files put end to end, or junk after
    // the audio, whose frames are counted instead.
    if (Containers::outgrowsItsInfoHeader(statedBytes, start, file.size())) {
        if (outgrown)
            *outgrown = true;
        return std::nullopt;
    }
    if (frames <= 0)
        return std::nullopt;

    // The audio starts right after, with two frames alike (no junk to skip),
    // in the header frame's version, layer and rate: the stream's rate is
    // the audio's.
    const qint64 firstAt = info->length;
    if (firstAt + 4 > size)
        return std::nullopt;
    const std::optional<Containers::Layer3Frame> first = Containers::layer3Frame(bytes + firstAt);
    if (!first)
        return std::nullopt;
    unsigned char second[4];
    if (file.read(start + firstAt + first->length, reinterpret_cast<char *>(second), 4) != 4)
        return std::nullopt;
    constexpr quint32 sameStream = 0xFFFE0CCF; // version, layer, rate, mode and flags
    const quint32 firstHeader = bigEndian32(bytes + firstAt);
    const std::optional<Containers::Layer3Frame> next = Containers::layer3Frame(second);
    if (!next || (bigEndian32(second) & sameStream) != (firstHeader & sameStream) ||
        (bigEndian32(bytes) & 0xFFFE0C00) != (firstHeader & 0xFFFE0C00))
        return std::nullopt;
    // Without a stated size the bit rate is the audio's first frames'.
    const bool rateFromFrames = constantRate || !statedBytes;
    if (rateFromFrames && next->bitRate != first->bitRate)
        return std::nullopt;

    // The length the player reads; the bit rate as FFmpeg counts it, from
    // the stated size unless the header says the rate is constant.
    const std::optional<qint64> played = Mp3Length::frames(file, start);
    if (!played)
        return std::nullopt;
    const double seconds = double(*played) / first->sampleRate;
    const qint64 bitRate = rateFromFrames ? qint64(first->bitRate)
                                          : rescaled(statedBytes, 8 * qint64(info->sampleRate), frames * info->samples);
    StreamProbe result;
    result.containerName = QStringLiteral("mp3");
    result.duration =
        Containers::isPlausibleLength(seconds, file.size()) ? seconds : std::numeric_limits<double>::quiet_NaN();
    AudioTrack track;
    track.formatDescriptionSampleRates = QList<std::optional<double>>{double(first->sampleRate)};
    track.estimatedDataRate = static_cast<float>(bitRate);
    result.audioTracks = QList<AudioTrack>{track};
    return result;
}

std::optional<qint64> StreamProbe::countedLength(MediaInput &file, int streamIndex, int rate,
                                                 const std::function<bool()> &stop)
{
    FormatInput counting(file);
    AVFormatContext *context = counting.context();
    if (!context || avformat_find_stream_info(context, nullptr) < 0 || streamIndex >= int(context->nb_streams))
        return std::nullopt;
    AVPacket *packet = av_packet_alloc();
    if (!packet)
        return std::nullopt;
    qint64 total = 0;
    bool overflowed = false;
    const AVRational timeBase = context->streams[streamIndex]->time_base;
    counting.progressed();
    counting.limitReadsWithoutProgress(Containers::readsWithoutAudio);
    bool stopped = false;
    while (!overflowed && !(stopped = stop && stop()) && av_read_frame(context, packet) >= 0) {
        if (packet->stream_index == streamIndex && packet->duration > 0) {
            counting.progressed();
            overflowed =
                __builtin_add_overflow(total, av_rescale_q(packet->duration, timeBase, AVRational{1, rate}), &total);
        }
        av_packet_unref(packet);
    }
    av_packet_free(&packet);
    if (overflowed || stopped || file.readError() != 0 || file.outOfTime())
        return std::nullopt;
    return total;
}

StreamProbe StreamProbe::probe(MediaInput &file, FormatInput::Detection detection)
{
    // The file's start is inspected once, for both ways of reading it.
    // Without FFmpeg nothing plays, and no file shows a length either.
    const bool settled = detection == FormatInput::Detection::settledOrDetected;
    const Containers::Start start = settled ? Containers::inspect(file) : Containers::Start();
    bool outgrown = false;
    if (start.demuxer && std::strcmp(start.demuxer, "mp3") == 0 && FFmpegLibrary::available()) {
        if (std::optional<StreamProbe> known = fromMp3InfoHeader(file, start.offset, &outgrown))
            return *std::move(known);
    }
    StreamProbe result;
    // A long MP4 track's samples are not indexed: its figures come from its
    // tables (figuresOf()), as FFmpeg would give them.
    const std::unique_ptr<FormatInput> opened =
        settled ? std::make_unique<FormatInput>(file, start, FormatInput::DemuxerOptions(),
                                                FormatInput::Samples::firstOnlyWhenMany)
                : std::make_unique<FormatInput>(file, detection, FormatInput::DemuxerOptions(),
                                                FormatInput::Samples::firstOnlyWhenMany);
    const FormatInput &format = *opened;
    AVFormatContext *input = format.context();
    if (!input)
        return result;

    // Files that still lack a rate or length (raw AAC, MP3 without a Xing
    // header) get FFmpeg's estimate; should it fail, what was found stands.
    if (!knowsRateAndLength(input))
        readFirstAudioPacket(input);
    if (!knowsRateAndLength(input))
        avformat_find_stream_info(input, nullptr);

    // FFmpeg falls back on the extension for files it does not recognise
    // (an empty ".flac"): without a playable rate it is not audio after all.
    const AVStream *audio = firstAudioStream(input);
    if (!audio || audio->codecpar->sample_rate <= 0)
        return result;
    result.containerName = QString::fromLatin1(input->iformat->name);
    const std::optional<TrackFigures> figures =
        format.mp4Tables() ? std::optional(figuresOf(file, *format.mp4Tables())) : std::nullopt;
    // An MP4 track's length is the player's (Mp4Length); FFmpeg's where its
    // tables do not tell it.
    const bool isMp4 = std::strstr(input->iformat->name, "mp4") != nullptr;
    const std::optional<qint64> mp4Frames =
        isMp4 ? Mp4Length::frames(format.mp4Timing(), audio->index, audio->codecpar->sample_rate) : std::nullopt;
    // So is an MP3's whose header counts its frames (Mp3Length). One with
    // no header keeps FFmpeg's estimate from its bit rate: counting its
    // frames reads the whole file, too much for a listing of a folder.
    const std::optional<qint64> mp3Frames =
        audio->codecpar->codec_id == AV_CODEC_ID_MP3 && !outgrown
            ? Mp3Length::frames(file, Containers::afterLeadingTags(file), Mp3Length::Frames::headerOnly)
            : std::nullopt;
    // And a FLAC file's that holds less than its STREAMINFO counts (FlacLength).
    const std::optional<qint64> flacFrames = std::strcmp(input->iformat->name, "flac") == 0
                                                 ? FlacLength::frames(file, Containers::afterLeadingTags(file))
                                                 : std::nullopt;
    const std::optional<qint64> frames = mp4Frames ? mp4Frames : mp3Frames ? mp3Frames : flacFrames;
    std::optional<double> seconds = frames ? std::optional(double(*frames) / audio->codecpar->sample_rate)
                                           : streamSeconds(audio, figures ? figures->duration : audio->duration);
    if (!seconds)
        seconds = containerSeconds(input);
    const bool isOgg = std::strcmp(input->iformat->name, "ogg") == 0;
    // FFmpeg's length of Ogg Opus counts the samples its decoder skips at the start.
    if (seconds && isOgg && audio->codecpar->codec_id == AV_CODEC_ID_OPUS && audio->codecpar->sample_rate > 0)
        seconds = *seconds - double(audio->codecpar->initial_padding) / audio->codecpar->sample_rate;
    // Nor does its decode of a short Vorbis stream come to its last granule.
    if (seconds && isOgg && audio->codecpar->codec_id == AV_CODEC_ID_VORBIS && audio->codecpar->sample_rate > 0)
        seconds = *seconds - double(HiddenMetadata::vorbisShortfall(file)) / audio->codecpar->sample_rate;
    // A chained Ogg file: FFmpeg's length is its last stream's; the chain's
    // is its links', as the player reads them.
    if (isOgg) {
        // A chain's pages are walked to its end, past the budget (as a count
        // would be), holding no more than a page at a time.
        const std::unique_ptr<MediaInput> walking = file.anotherReader(ReadBudget::whole());
        if (const std::optional<HiddenMetadata::OggChain> chain = HiddenMetadata::oggChain(*walking))
            seconds = double(chain->length) / chain->rate;
    }
    // FFmpeg estimates such a file's length from its size, or tells none;
    // playing it counts its frames, and so does the listing, to the end of
    // the file as playing does (past the budget: a count holds no more than
    // a packet at a time, and ends where megabytes go by without audio).
    if (outgrown || !seconds) {
        const std::unique_ptr<MediaInput> counting = file.anotherReader(ReadBudget::whole());
        const std::optional<qint64> samples = countedLength(*counting, audio->index, audio->codecpar->sample_rate);
        seconds = samples ? std::optional<double>(double(*samples) / audio->codecpar->sample_rate) : std::nullopt;
    }
    const bool plausible = seconds && Containers::isPlausibleLength(*seconds, file.size());
    result.duration = plausible ? *seconds : std::numeric_limits<double>::quiet_NaN();

    QList<AudioTrack> tracks;
    for (unsigned i = 0; i < input->nb_streams; ++i) {
        const AVStream *stream = input->streams[i];
        if (stream->codecpar->codec_type == AVMEDIA_TYPE_AUDIO)
            tracks.append(audioTrackOf(stream, input,
                                       (plausible || !seconds) && input->nb_streams + format.hiddenStreams() == 1,
                                       figures && stream == audio ? figures->bitRate : std::nullopt));
    }
    result.audioTracks = tracks;
    return result;
}
