#pragma once
// An audio file opened for reading: its exact length in frames, its processing
// sample rate and channel count, and decoding to interleaved 32-bit float from
// any frame.
//
// Exact means a file made from N source samples reads as exactly N frames:
// encoder delay and padding are removed (MP3 LAME/Xing header, AAC priming and
// end padding in MP4, Vorbis pre-skip), and the samples read after seek(K)
// equal the samples at K of a full read.
//
// Opening is cheap: the length comes from the container's own counts (FLAC
// STREAMINFO, WAV/AIFF data size, MP3 Xing/LAME frame count, MP4 sample
// tables, Ogg last granule), cut to what a file cut short holds (see
// Mp4Length, Mp3Length, FlacLength). A file without such a count (raw ADTS
// AAC, MP3 without a Xing header), or whose count cannot be right for its
// size, has its packets (an MP3's frame headers) counted once, without
// decoding: as it opens, or, for playing at once, afterwards (lengthCount())
// while it is read.
//
// Only regular files in the formats the player plays are read (see
// platform/media/Containers.h); a slow disk makes an open slow, never a
// failure. A file ends at its length, or where reading went on for megabytes
// without any audio coming out (a download padded with zeros). A read error
// is no end: the file fails there ("“a.flac” could not be read: Input/output
// error").
//
// One instance belongs to one thread at a time; separate instances may be used
// on separate threads at once.

#include <QString>

#include <functional>
#include <memory>

class AudioFile
{
public:
    // Opens path for reading; usable on any thread. Returns null on failure
    // and sets error to a readable reason ("“a.flac” could not be opened: "
    // and "no such file", "permission denied", "not a regular file", "not an
    // audio file", ...; "“a.flac” could not be read: " and the system's reason
    // when a read failed). Any sample rate from 1 Hz to 768 kHz opens; a
    // header giving more is refused.
    //
    // A length to be counted is counted before open() returns, or with
    // Counting::afterOpening by lengthCount().
    enum class Counting {
        whileOpening,
        afterOpening,
    };
    static std::unique_ptr<AudioFile> open(const QString &path, QString *error = nullptr,
                                           Counting counting = Counting::whileOpening);

    ~AudioFile();
    AudioFile(const AudioFile &) = delete;
    AudioFile &operator=(const AudioFile &) = delete;

    QString path() const;
    // Frames in the file (one frame: one sample per channel). Until a count
    // after opening has ended, the largest qint64: the file reads to its end.
    qint64 length() const;
    bool knowsLength() const;
    // The count of a file opened with Counting::afterOpening whose length is
    // not known yet; empty for any other. It may run on any thread, while
    // the file is read on another or after it is gone, through a descriptor
    // of its own; stop is asked between packets. It returns whether the
    // length is known now (the file then ends there, as length() says).
    using LengthCount = std::function<bool(const std::function<bool()> &stop)>;
    LengthCount lengthCount() const;
    // Frames per second.
    int sampleRate() const;
    int channelCount() const;

    // The frame the next read() starts at.
    qint64 framePosition() const;
    // Moves the read position to frame (clamped to 0...length()). Returns false
    // when the file cannot be read from there (errorString() says why).
    bool seek(qint64 frame);
    // Decodes up to frames frames into destination (channelCount() floats per
    // frame, interleaved). Returns the frames written: fewer than asked only at
    // the end of the file or when decoding failed (then hasError() is true and
    // the rest of the file reads as ended).
    qint64 read(float *destination, qint64 frames);
    bool atEnd() const;
    bool hasError() const;
    // The error is a read of the file that failed (not a damaged frame).
    bool hasReadError() const;
    QString errorString() const;

private:
    AudioFile();
    struct Decoder;
    std::unique_ptr<Decoder> d;
};
