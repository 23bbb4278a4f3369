#include "platform/sound/StreamConverter.h"

#include <algorithm>

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
}

StreamConverter::~StreamConverter()
{
    close();
}

void StreamConverter::close()
{
    swr_free(&m_swr);
}

bool StreamConverter::open(int inputRate, int inputChannels, int outputRate, QString *error)
{
    close();
    m_inputRate = inputRate;
    m_inputChannels = inputChannels;
    m_outputRate = outputRate;
    if (inputRate <= 0 || inputChannels <= 0 || outputRate <= 0) {
        if (error)
            *error = QStringLiteral("unusable sample rate or channel count");
        return false;
    }
    if (inputRate == outputRate && inputChannels <= 2)
        return true;

    AVChannelLayout inLayout{};
    av_channel_layout_default(&inLayout, inputChannels);
    AVChannelLayout outLayout = AV_CHANNEL_LAYOUT_STEREO;
    int result = swr_alloc_set_opts2(&m_swr, &outLayout, AV_SAMPLE_FMT_FLT, outputRate, &inLayout, AV_SAMPLE_FMT_FLT,
                                     inputRate, 0, nullptr);
    av_channel_layout_uninit(&inLayout);
    if (result >= 0 && inputChannels == 1) {
        // Mono goes to both sides at full level, as with the direct path.
        double matrix[2] = {1.0, 1.0};
        result = swr_set_matrix(m_swr, matrix, 1);
    }
    if (result >= 0)
        result = swr_init(m_swr);
    if (result < 0) {
        close();
        if (error)
            *error = QStringLiteral("cannot convert the audio to the output format");
        return false;
    }
    return true;
}

qint64 StreamConverter::maxOutput(qint64 inputFrames) const
{
    if (!m_swr)
        return inputFrames;
    return swr_get_out_samples(m_swr, int(inputFrames)) + 16;
}

qint64 StreamConverter::convert(const float *input, qint64 frames, float *output)
{
    if (frames <= 0)
        return 0;
    if (m_swr) {
        const uint8_t *in[] = {reinterpret_cast<const uint8_t *>(input)};
        uint8_t *out[] = {reinterpret_cast<uint8_t *>(output)};
        const int produced = swr_convert(m_swr, out, int(maxOutput(frames)), in, int(frames));
        return produced > 0 ? produced : 0;
    }
    if (m_inputChannels == 2) {
        std::copy(input, input + frames * 2, output);
    } else {
        for (qint64 i = 0; i < frames; ++i)
            output[2 * i] = output[2 * i + 1] = input[i];
    }
    return frames;
}

qint64 StreamConverter::drain(float *output, qint64 capacity)
{
    if (!m_swr)
        return 0;
    qint64 total = 0;
    while (total < capacity) {
        uint8_t *out[] = {reinterpret_cast<uint8_t *>(output + total * 2)};
        const int produced = swr_convert(m_swr, out, int(capacity - total), nullptr, 0);
        if (produced <= 0)
            break;
        total += produced;
    }
    return total;
}
