#include "platform/media/StreamProbe.h"

#include "platform/media/Containers.h"

#include <cmath>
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

std::optional<double> streamSeconds(const AVStream *stream)
{
    if (!stream || stream->duration == AV_NOPTS_VALUE || stream->duration <= 0 || stream->time_base.den == 0)
        return std::nullopt;
    return static_cast<double>(stream->duration) * av_q2d(stream->time_base);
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
AudioTrack audioTrackOf(const AVStream *stream, const AVFormatContext *context, bool containerRate)
{
    AudioTrack track;
    track.formatDescriptionSampleRates = QList<std::optional<double>>{double(stream->codecpar->sample_rate)};
    qint64 bitsPerSecond = stream->codecpar->bit_rate;
    if (bitsPerSecond <= 0 && containerRate)
        bitsPerSecond = context->bit_rate;
    track.estimatedDataRate = static_cast<float>(std::max<qint64>(bitsPerSecond, 0));
    return track;
}

} // namespace

StreamProbe StreamProbe::probe(MediaInput &file, FormatInput::Detection detection)
{
    StreamProbe result;
    FormatInput format(file, detection);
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
    std::optional<double> seconds = streamSeconds(audio);
    if (!seconds)
        seconds = containerSeconds(input);
    const bool plausible = seconds && Containers::isPlausibleLength(*seconds, file.size());
    result.duration = plausible ? *seconds : std::numeric_limits<double>::quiet_NaN();

    QList<AudioTrack> tracks;
    for (unsigned i = 0; i < input->nb_streams; ++i) {
        const AVStream *stream = input->streams[i];
        if (stream->codecpar->codec_type == AVMEDIA_TYPE_AUDIO)
            tracks.append(audioTrackOf(stream, input,
                                       (plausible || !seconds) && input->nb_streams + format.hiddenPictures() == 1));
    }
    result.audioTracks = tracks;
    return result;
}
