#pragma once
// A file as one media reader sees it: a regular file opened for reading, with
// a budget of bytes.
//
// Only regular files are read. The open does not block and the check is made
// on the opened descriptor, so a pipe or a device named like an audio file
// (or a link to one), or a kernel file under /proc or /sys, is refused at once
// instead of blocking the reader or feeding it forever. A regular file may be
// slow (a disk spinning up, a network share): its reads take the time they
// take. Once the budget is spent, reads end as at the end of the file: a
// damaged or strange file costs a bounded amount of work, and reading it gives
// what was found so far. A read error is not an end: the file is then
// unreadable (readError()), for every reader of it.
//
// A second reader of the same file (anotherReader()) has a budget of its own
// but shares the descriptor and the bytes read last. One thread at a time
// reads a file, whichever of its readers it uses.

#include "platform/media/Containers.h"
#include "platform/media/FFmpegLibrary.h"
#include "platform/media/HiddenMetadata.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <limits>
#include <memory>
#include <optional>
#include <sys/types.h>
#include <utility>

struct AVFormatContext;
struct AVIOContext;
struct DetectedBytes;

// What one reader may spend on one file: far more than the headers and tags
// of real audio files take (FFmpeg and TagLib read a tag whole, pictures and
// all), far less than an endless or absurdly large file would. Waiting is no
// part of it: a slow disk makes the answer late, never different.
struct ReadBudget
{
    qint64 bytes = qint64(32) << 20;

    // No limit but the file's size: for decoding a whole file.
    static ReadBudget whole() { return ReadBudget{std::numeric_limits<qint64>::max()}; }
};

// The CPU time the reading of one file may take, all its readers together
// (its tags, its probe, its length, its chain walk; the opening of a file to
// be played): far more than real files take (a few milliseconds; a walk of
// a long file's pages a few per megabyte), so a file whose bytes make a
// library or a walk spin costs a second instead of minutes.
namespace CpuBudget {
// The whole budget of a file up to freeSize bytes.
inline constexpr qint64 baseNanoseconds = 1'000'000'000;
inline constexpr qint64 freeSize = qint64(32) << 20;
// A bigger file's walks read more: each megabyte beyond adds this much.
inline constexpr qint64 nanosecondsPerMegabyte = 50'000'000;
qint64 forSize(qint64 fileSize);
// For tests: every file's budget is this many nanoseconds (0: as above).
void setForTests(qint64 nanoseconds);
} // namespace CpuBudget

// The system call every read of a media file goes through. Tests put a slow
// or failing disk in its place.
namespace MediaReads {
using Function = ssize_t (*)(int fd, void *into, size_t length, off_t offset);
// Null: the system's pread.
void setFunction(Function read);
// From now on every read of a media file fails (ECANCELED), so whatever is
// reading or decoding one, FFmpeg included, soon ends: for quitting. Done
// when quitting begins, and when the application object goes, before its
// thread pool is waited for.
void endAll();
bool ended();
// For tests: reads as before endAll().
void resume();
} // namespace MediaReads

class MediaInput
{
public:
    using Budget = ReadBudget;

    // Absent when nothing at the path is a regular file that can be opened;
    // whyNot then says why ("no such file", "permission denied", "not a
    // regular file", "a file of the system, not an audio file", ...).
    static std::unique_ptr<MediaInput> open(const QString &path, const Budget &budget = Budget(),
                                            QString *whyNot = nullptr);
    // Another reader of the file opened here, with a budget of its own.
    std::unique_ptr<MediaInput> anotherReader(const Budget &budget) const;
    // The same, of a descriptor and bytes of its own: it may read on another
    // thread while this one reads. Absent when the system has no descriptor
    // left.
    std::unique_ptr<MediaInput> separateReader(const Budget &budget) const;
    ~MediaInput();
    MediaInput(const MediaInput &) = delete;
    MediaInput &operator=(const MediaInput &) = delete;

    const QString &path() const;
    // The size when it was opened; reads never go past it.
    qint64 size() const { return m_size; }

    // Up to length bytes from offset; fewer at the end of the file, none once
    // the budget (of bytes, or the file's of CPU time) is spent or the file
    // cannot be read.
    qint64 read(qint64 offset, char *into, qint64 length);
    bool spent() const;
    // Whether the file's reading took all its CPU time (CpuBudget), by any
    // of its readers: what was read by then is all there is. Reads end
    // there, as at the end of the file, and so does FFmpeg's work.
    bool outOfTime() const;
    // No bound on the CPU time from now on, for this file and its separate
    // readers to come: once a file to be played is open, its decoding takes
    // what it takes.
    void endCpuBudget();
    // The error (errno) of a read of the file that failed, by any of its
    // readers; 0 while none has. Reads end there.
    int readError() const;
    // A new budget from now on, in place of what is left of the old one.
    void setBudget(const Budget &budget);
    const Budget &budget() const { return m_budget; }
    // More to spend, for headers the file holds that must be read whole (an
    // MP4's movie box, which grows with the length of the audio).
    void extendBudget(qint64 bytes);
    // Tells the system that only a few parts of the file will be read (its
    // tags and headers), so it reads nothing ahead of them.
    void readsOnlyParts();

    // An MP4 file's item list as the walk for FFmpeg found it, shared by the
    // readers of the file (not by a separate one): the tag reader does not
    // walk the boxes again. Null until a walk from the file's start noted it.
    std::shared_ptr<const HiddenMetadata::Mp4ItemList> mp4ItemList() const;
    void setMp4ItemList(std::shared_ptr<const HiddenMetadata::Mp4ItemList> list);

private:
    struct OpenFile;
    MediaInput(std::shared_ptr<OpenFile> file, const Budget &budget);

    std::shared_ptr<OpenFile> m_file;
    qint64 m_size = 0; // the file's, as opened (asked before most reads)
    Budget m_budget;
    qint64 m_bytesRead = 0;
};

// An FFmpeg demuxer reading through a MediaInput: FFmpeg never opens the file
// (or any other resource) itself, reads only with the demuxers of the formats
// the player plays (see Containers.h), reads only ordinary ID3v2 tags (it is
// shown others as tags it passes over), and gives up when the input's budget
// is spent. A read
// error reaches FFmpeg as that error, not as the end of the file.
class FormatInput
{
public:
    // How the container is recognised.
    enum class Detection {
        // The extension and the first bytes settle the usual file, which
        // FFmpeg then reads from after its ID3v2 tags; any other file is
        // recognised as by skippingSettledRounds.
        settledOrDetected,
        // FFmpeg's detection (the same demuxer with the same score), minus
        // the rounds whose outcome is settled in advance: FFmpeg's own spends
        // far longer on files that begin with a big ID3v2 tag (see
        // detectFormat in the source).
        skippingSettledRounds,
        // FFmpeg's own detection over the whole file.
        ffmpeg,
    };
    // Options of the demuxer, by FFmpeg's names ("usetoc", "ignore_editlist").
    using DemuxerOptions = QList<std::pair<QByteArray, QByteArray>>;
    // Whether FFmpeg indexes every sample of an MP4 track. Its index takes
    // 24 bytes a sample, hundreds of megabytes for a long audiobook; with
    // firstOnlyWhenMany a track of more than manySamples() samples, whose
    // tables are plain, is shown holding its first sample alone. FFmpeg
    // reads that one with what it adds to it (the encoder delay to skip);
    // the rest are read from the tables in order (see mp4Tables()).
    enum class Samples {
        indexed,
        firstOnlyWhenMany,
    };

    explicit FormatInput(MediaInput &input, Detection detection = Detection::settledOrDetected,
                         const DemuxerOptions &options = DemuxerOptions(), Samples samples = Samples::indexed);
    // As settledOrDetected, for a file whose start the caller inspected.
    FormatInput(MediaInput &input, const Containers::Start &start, const DemuxerOptions &options = DemuxerOptions(),
                Samples samples = Samples::indexed);
    static qint64 manySamples();
    // For tests: any track of more samples counts as many.
    static void setManySamples(qint64 samples);
    ~FormatInput();
    FormatInput(const FormatInput &) = delete;
    FormatInput &operator=(const FormatInput &) = delete;

    // Null when FFmpeg cannot read the file.
    AVFormatContext *context() const { return m_context; }
    // Why not: "not an audio file", or another reason in the player's words.
    const QString &error() const { return m_error; }
    // The reason for an FFmpeg error code: a system error as the system
    // words it, FFmpeg's own codes in the player's words (FFmpeg's go to
    // the log).
    static QString errorText(int code);
    // Pictures in the file that FFmpeg was not shown (see
    // Containers::flacBlocksAsPadding); each would have been a stream.
    int hiddenPictures() const { return m_hiddenPictures; }
    // Those and the tracks of an MP4 file other than the played one: the
    // streams FFmpeg would have found besides those it holds.
    int hiddenStreams() const { return m_hiddenPictures + m_hiddenTracks; }
    // Comment headers (Ogg) and tag items or boxes (MP4) FFmpeg was shown
    // empty so far (see HiddenMetadata.h).
    qint64 hiddenTags() const;
    // What an MP4 file says of its played track's length (see Mp4Length).
    const HiddenMetadata::Mp4::Timing &mp4Timing() const { return m_mp4Timing; }
    // The played track's tables, when FFmpeg was shown its first sample alone.
    const std::optional<HiddenMetadata::Mp4::SampleTables> &mp4Tables() const { return m_mp4Tables; }

    // While a file is decoded: once this many bytes have been read since the
    // last sign of progress, reads end as at the end of the file, so a file
    // whose audio is followed by gigabytes of something else ends after it.
    void limitReadsWithoutProgress(qint64 bytes) { m_readsWithoutProgressLimit = bytes; }
    // Audio came out (or the reading moved elsewhere).
    void progressed() { m_readWithoutProgress = 0; }
    // The bytes shown end at the file's end from now on (see Containers::Start::end).
    void showToTheEnd() { m_end = -1; }

private:
    FormatInput(MediaInput &input, const Containers::Start &start, Detection detection, const DemuxerOptions &options,
                Samples samples);
    qint64 readAt(qint64 offset, char *into, qint64 length);

    MediaInput &m_input;
    std::unique_ptr<DetectedBytes> m_detected;
    QList<Containers::Patch> m_patches;
    HiddenMetadata::Patches m_hidden;
    std::unique_ptr<HiddenMetadata::OggPages> m_oggPages;
    qint64 m_hiddenItems = 0;
    std::optional<FFmpegLibrary::LargerAllocations> m_largerAllocations;
    qint64 m_position = 0;
    qint64 m_end = -1;
    qint64 m_readsWithoutProgressLimit = 0;
    qint64 m_readWithoutProgress = 0;
    int m_hiddenPictures = 0;
    int m_hiddenTracks = 0;
    HiddenMetadata::Mp4::Timing m_mp4Timing;
    bool m_mp4EditsLeft = false; // the played track's edit list is the player's to apply
    std::optional<HiddenMetadata::Mp4::SampleTables> m_mp4Tables;
    bool m_hideTagsAnywhere = false;
    qint64 m_tagsShownBefore = 0; // the leading ID3v2 tags FFmpeg reads end there
    AVIOContext *m_io = nullptr;
    AVFormatContext *m_context = nullptr;
    QString m_error;
};
