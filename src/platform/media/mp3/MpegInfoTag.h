#pragma once
// The Xing/Info header in the first frame of an MP3 and the LAME extension
// behind it: the number of frames, and the encoder delay and end padding that
// the decoder trims. Together they give the exact decoded length.

#include <QString>

#include <optional>

class MediaInput;

struct MpegInfoTag
{
    qint64 frames = 0; // MPEG frames of audio (the header frame excluded)
    qint64 bytes = 0;  // the bytes of audio it counts, header frame included; 0 when it counts none
    int samplesPerFrame = 1152;
    // From the LAME extension; both 0 without one.
    int encoderDelay = 0;
    int endPadding = 0;
    bool gapless = false; // a LAME extension FFmpeg trims by
    // Where the header's frame begins and its bytes, from the start given.
    qint64 frameAt = 0;
    qint64 frameLength = 0;

    // Samples per channel that a decoder honouring the tag produces.
    qint64 decodedFrames() const { return frames * samplesPerFrame - encoderDelay - endPadding; }

    // Reads the tag of the MP3 whose audio starts at start; absent when the
    // first frame carries no Xing/Info header with a frame count.
    static std::optional<MpegInfoTag> read(MediaInput &input, qint64 start);
    // The same over the bytes that follow any ID3v2 tag.
    static std::optional<MpegInfoTag> parse(const QByteArray &bytes);
    // Where the first frame begins, from the start given, when it carries
    // no Xing, Info or VBRI header of any kind (a decoder then estimates
    // the length, or counts the frames); empty when it does, or none is found.
    static std::optional<qint64> firstFrameWithoutHeader(MediaInput &input, qint64 start);
};
