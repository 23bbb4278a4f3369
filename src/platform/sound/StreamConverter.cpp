/*
 * Converts interleaved float audio to stereo at the output rate along one of two paths. When
 * open() creates a resampler, data goes through swresample, which may hold frames back between
 * calls; otherwise m_swr stays null and samples are copied straight across. The other methods
 * branch on that pointer. convert(), pull() and finish() share running totals of input and output
 * frames, and finish() compares them to settle how many frames are still owed.
 */
#include "platform/sound/StreamConverter.h"

#include <algorithm>

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/mathematics.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
}

StreamConverter::~StreamConverter()
{
    close();
}

void StreamConverter::close()
{
    // swr_free() also nulls the pointer, so closing twice does no harm and a later open() starts
    // without an old resampler.
    swr_free(&m_swr);
    m_open = false;
    m_inputTotal = m_outputTotal = 0;
    m_mayHaveMore = false;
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
    // Equal rates with one or two channels need no resampler. Three channels at equal rates still
    // go on below, because they must be mixed down.
    if (inputRate == outputRate && inputChannels <= 2) {
        m_open = true;
        return true;
    }

    AVChannelLayout inLayout{};
    av_channel_layout_default(&inLayout, inputChannels);
    AVChannelLayout outLayout = AV_CHANNEL_LAYOUT_STEREO;
    int result = swr_alloc_set_opts2(&m_swr, &outLayout, AV_SAMPLE_FMT_FLT, outputRate, &inLayout, AV_SAMPLE_FMT_FLT,
                                     inputRate, 0, nullptr);
    av_channel_layout_uninit(&inLayout);
    if (result >= 0 && inputChannels == 1) {
        // Mono goes to both sides at full level, as with the direct path.
        double matrix[2] = {1.0, 1.0};
        // The matrix must be set before swr_init(), which builds the mixing from it. The stride of
        // 1 gives each output side one coefficient for the single input channel.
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
    m_open = true;
    return true;
}

bool StreamConverter::accepts(int inputRate, int inputChannels, int outputRate) const
{
    return m_open && inputRate == m_inputRate && inputChannels == m_inputChannels && outputRate == m_outputRate;
}

qint64 StreamConverter::maxOutput(qint64 inputFrames) const
{
    if (!m_swr)
        return inputFrames;
    // swresample's bound counts the frames it already holds as well as the new input; 16 frames
    // are added as margin.
    return swr_get_out_samples(m_swr, int(inputFrames)) + 16;
}

// Rounds down so the output stays within the capacity: 480 frames at 48000 Hz allow 441 input
// frames at 44100 Hz.
qint64 StreamConverter::inputFor(qint64 capacity) const
{
    if (!m_swr)
        return std::max<qint64>(1, capacity);
    return std::max<qint64>(1, av_rescale_rnd(capacity, m_inputRate, m_outputRate, AV_ROUND_DOWN));
}

// Rounds up, so a single frame taken from 44100 to 48000 Hz (1.09 frames) counts as 2.
qint64 StreamConverter::outputFor(qint64 inputFrames) const
{
    if (!m_swr)
        return inputFrames;
    // Output frame k belongs to the input while k / outputRate lies before its end.
    return av_rescale_rnd(inputFrames, m_outputRate, m_inputRate, AV_ROUND_UP);
}

qint64 StreamConverter::resample(const float *input, qint64 frames, float *output, qint64 capacity)
{
    // A present input pointer with no frames asks for buffered output only;
    // a missing one would end the stream.
    const uint8_t *in[] = {reinterpret_cast<const uint8_t *>(input ? input : output)};
    uint8_t *out[] = {reinterpret_cast<uint8_t *>(output)};
    const int produced = swr_convert(m_swr, out, int(capacity), in, int(frames));
    // An error code is negative and becomes 0, so callers can add the result to their totals.
    return produced > 0 ? produced : 0;
}

qint64 StreamConverter::convert(const float *input, qint64 frames, float *output, qint64 capacity)
{
    if (!m_open || frames <= 0)
        return 0;
    m_inputTotal += frames;
    qint64 produced = 0;
    if (m_swr) {
        produced = resample(input, frames, output, capacity);
    } else if (m_inputChannels == 2) {
        produced = std::min(frames, capacity);
        std::copy(input, input + produced * 2, output);
    } else {
        produced = std::min(frames, capacity);
        for (qint64 i = 0; i < produced; ++i)
            output[2 * i] = output[2 * i + 1] = input[i];
    }
    m_outputTotal += produced;
    // A full buffer doesn't prove that frames are left, so the next pull() may return 0 and clear
    // the flag.
    m_mayHaveMore = m_swr && produced == capacity;
    return produced;
}

qint64 StreamConverter::pull(float *output, qint64 capacity)
{
    if (!m_swr || capacity <= 0) {
        m_mayHaveMore = false;
        return 0;
    }
    const qint64 produced = resample(nullptr, 0, output, capacity);
    m_outputTotal += produced;
    m_mayHaveMore = produced == capacity;
    return produced;
}

qint64 StreamConverter::finish(float *output, qint64 capacity)
{
    // Caps the tail at what the stream still owes: with 48000 frames due and 47980 written, at
    // most 20 are given.
    const qint64 wanted = std::min(capacity, outputFor(m_inputTotal) - m_outputTotal);
    if (wanted <= 0)
        return 0;
    qint64 produced = 0;
    if (m_swr) {
        uint8_t *out[] = {reinterpret_cast<uint8_t *>(output)};
        // Null input tells swresample the stream has ended, which releases the frames its filter
        // was holding.
        produced = std::max(0, swr_convert(m_swr, out, int(wanted), nullptr, 0));
    }
    if (produced == 0) {
        // The resampler gives nothing for a stream shorter than its filter:
        // its length is kept as silence.
        std::fill(output, output + wanted * 2, 0.0f);
        produced = wanted;
    }
    m_outputTotal += produced;
    m_mayHaveMore = false;
    return produced;
}
