#pragma once
// A file as one media reader sees it: a regular file opened for reading, with
// a budget of bytes and time.
//
// Only regular files are read. The open does not block and the check is made
// on the opened descriptor, so a pipe or a device named like an audio file
// (or a link to one) is refused at once instead of blocking the reader or
// feeding it forever. Once the budget is spent, reads end as at the end of
// the file: a damaged or strange file costs a bounded amount of work, and
// reading it gives what was found so far.
//
// A second reader of the same file (anotherReader()) has a budget of its own
// but shares the descriptor and the bytes read last. One thread at a time
// reads a file, whichever of its readers it uses.

#include <QByteArray>
#include <QElapsedTimer>
#include <QString>

#include <chrono>
#include <memory>

struct AVFormatContext;
struct AVIOContext;
struct DetectedBytes;

// What one reader may spend on one file: far more than the headers and tags
// of real audio files take (FFmpeg and TagLib read a tag whole, pictures and
// all), far less than an endless or absurdly large file would.
struct ReadBudget
{
    qint64 bytes = qint64(32) << 20;
    std::chrono::milliseconds time{5000};
};

class MediaInput
{
public:
    using Budget = ReadBudget;

    // Absent when nothing at the path is a regular file that can be opened.
    static std::unique_ptr<MediaInput> open(const QString &path, const Budget &budget = Budget());
    // Another reader of the file opened here, with a budget of its own.
    std::unique_ptr<MediaInput> anotherReader(const Budget &budget) const;
    ~MediaInput();
    MediaInput(const MediaInput &) = delete;
    MediaInput &operator=(const MediaInput &) = delete;

    const QString &path() const;
    // The size when it was opened; reads never go past it.
    qint64 size() const;

    // Up to length bytes from offset; fewer at the end of the file, none once
    // the budget is spent or the file cannot be read.
    qint64 read(qint64 offset, char *into, qint64 length);
    bool spent() const;

private:
    struct OpenFile;
    MediaInput(std::shared_ptr<OpenFile> file, const Budget &budget);

    std::shared_ptr<OpenFile> m_file;
    Budget m_budget;
    qint64 m_bytesRead = 0;
    QElapsedTimer m_clock;
};

// An FFmpeg demuxer reading through a MediaInput: FFmpeg never opens the file
// (or any other resource) itself, and gives up when the input's time is spent.
class FormatInput
{
public:
    // How the container is recognised: both ways pick the same demuxer with
    // the same score; FFmpeg's own spends far longer on files that begin with
    // a big ID3v2 tag (see detectFormat in the source).
    enum class Detection {
        skippingSettledRounds,
        ffmpeg,
    };

    explicit FormatInput(MediaInput &input, Detection detection = Detection::skippingSettledRounds);
    ~FormatInput();
    FormatInput(const FormatInput &) = delete;
    FormatInput &operator=(const FormatInput &) = delete;

    // Null when FFmpeg cannot read the file.
    AVFormatContext *context() const { return m_context; }

private:
    MediaInput &m_input;
    std::unique_ptr<DetectedBytes> m_detected;
    qint64 m_position = 0;
    AVIOContext *m_io = nullptr;
    AVFormatContext *m_context = nullptr;
};
