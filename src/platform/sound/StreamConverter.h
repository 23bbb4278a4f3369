#pragma once
// Turns one file's decoded frames (its own rate and channel count) into the
// engine's stream format: stereo float at the output rate. Mono is copied to
// both sides, stereo passes through untouched, more channels are mixed down,
// and other rates are resampled (swresample).

#include <QString>

struct SwrContext;

class StreamConverter
{
public:
    StreamConverter() = default;
    ~StreamConverter();
    StreamConverter(const StreamConverter &) = delete;
    StreamConverter &operator=(const StreamConverter &) = delete;

    bool open(int inputRate, int inputChannels, int outputRate, QString *error = nullptr);

    // The most frames convert() or drain() can give for inputFrames frames.
    qint64 maxOutput(qint64 inputFrames) const;
    // Converts frames frames of interleaved input into output (stereo);
    // returns the frames written.
    qint64 convert(const float *input, qint64 frames, float *output);
    // What a resampler still holds at the end of the file.
    qint64 drain(float *output, qint64 capacity);

private:
    void close();

    SwrContext *m_swr = nullptr;
    int m_inputRate = 0;
    int m_inputChannels = 0;
    int m_outputRate = 0;
};
