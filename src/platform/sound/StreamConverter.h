#pragma once
// Turns decoded frames (their own rate and channel count) into the engine's
// stream format: stereo float at the output rate. Mono is copied to both
// sides, stereo passes through untouched, more channels are mixed down, and
// other rates are resampled (swresample).
//
// One converter carries one continuous stream: consecutive files of the same
// format go through it one after another, so a join between them is
// resampled exactly like the inside of a file. Its output is bounded per call;
// what does not fit waits inside for pull(). At the end of the stream,
// finish() brings the output to exactly outputFor(inputFrames()) frames.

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
    void close();
    bool isOpen() const { return m_open; }
    // Input of this format can continue the present stream.
    bool accepts(int inputRate, int inputChannels, int outputRate) const;

    // The most frames convert() can give for inputFrames frames.
    qint64 maxOutput(qint64 inputFrames) const;
    // The input frames whose output fits in capacity frames (at least 1).
    qint64 inputFor(qint64 capacity) const;
    // The output frames of a stream of inputFrames frames, in all.
    qint64 outputFor(qint64 inputFrames) const;

    // Takes frames frames of interleaved input and writes up to capacity
    // frames of stereo output; returns the frames written. Without
    // resampling, frames must not exceed inputFor(capacity).
    qint64 convert(const float *input, qint64 frames, float *output, qint64 capacity);
    // Output of input already taken that did not fit before.
    qint64 pull(float *output, qint64 capacity);
    // The last call filled its capacity: pull() may give more.
    bool mayHaveMore() const { return m_mayHaveMore; }
    // The end of the stream: what the resampler holds for the last frames,
    // then silence, up to capacity frames a call, until finished().
    qint64 finish(float *output, qint64 capacity);
    bool finished() const { return m_outputTotal >= outputFor(m_inputTotal); }

    qint64 inputFrames() const { return m_inputTotal; }
    qint64 outputFrames() const { return m_outputTotal; }

private:
    qint64 resample(const float *input, qint64 frames, float *output, qint64 capacity);

    SwrContext *m_swr = nullptr;
    bool m_open = false;
    int m_inputRate = 0;
    int m_inputChannels = 0;
    int m_outputRate = 0;
    qint64 m_inputTotal = 0;
    qint64 m_outputTotal = 0;
    bool m_mayHaveMore = false;
};
