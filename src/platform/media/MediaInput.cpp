#include "platform/media/MediaInput.h"
#include "platform/foundation/FileNames.h"
#include "platform/foundation/FileSystem.h"
#include "platform/foundation/Logging.h"

#include <QCoreApplication>
#include <QFile>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <limits>
#include <optional>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/mem.h>
}

namespace {

// Window buffers kept by each thread for its next file: a new one per file
// costs its page faults again.
thread_local std::vector<std::unique_ptr<char[]>> spareWindows;
constexpr size_t sparedWindows = 3;

std::atomic<MediaReads::Function> readFunction{nullptr};
std::atomic<bool> readsEnded{false};

ssize_t readFromDisk(int fd, void *into, size_t length, off_t offset)
{
    const MediaReads::Function read = readFunction.load(std::memory_order_relaxed);
    return read ? read(fd, into, length, offset) : ::pread(fd, into, length, offset);
}

} // namespace

void MediaReads::setFunction(Function read)
{
    readFunction.store(read, std::memory_order_relaxed);
}

void MediaReads::endAll()
{
    readsEnded.store(true, std::memory_order_relaxed);
}

bool MediaReads::ended()
{
    return readsEnded.load(std::memory_order_relaxed);
}

void MediaReads::resume()
{
    readsEnded.store(false, std::memory_order_relaxed);
}

namespace {
std::atomic<qint64> budgetForTests{0};
} // namespace

void CpuBudget::setForTests(qint64 nanoseconds)
{
    budgetForTests.store(nanoseconds, std::memory_order_relaxed);
}

qint64 CpuBudget::forSize(qint64 fileSize)
{
    if (const qint64 forTests = budgetForTests.load(std::memory_order_relaxed); forTests > 0)
        return forTests;
    const qint64 beyond = std::max<qint64>(0, fileSize - freeSize);
    const qint64 megabytes = (beyond + (qint64(1) << 20) - 1) >> 20;
    return baseNanoseconds + megabytes * nanosecondsPerMegabyte;
}

namespace {

qint64 nanoseconds(clockid_t clock)
{
    timespec now{};
    ::clock_gettime(clock, &now);
    return qint64(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

// The CPU time of one file's reading. The thread's CPU clock costs a system
// call (about 2 us here, as much as reading a small file's tags from memory):
// it is looked at no more often than once per lookInterval of the coarse wall
// clock (a few nanoseconds), and a thread takes no more CPU time than wall
// time, so the budget is overrun by that much at most before the next read
// or look sees it. A file opened within that interval of the thread's last
// look starts from that look: it may be charged that much of what came
// before it, never less than its own.
struct ThreadLook
{
    qint64 cpu = 0;
    qint64 wall = std::numeric_limits<qint64>::min() / 2;
};
thread_local ThreadLook lastLook;

struct CpuTime
{
    static constexpr qint64 lookInterval = 10'000'000; // ns

    qint64 limit = 0; // ns; 0: none
    qint64 used = 0;
    qint64 seen = 0;     // the thread's CPU clock at the last look
    qint64 seenWall = 0; // the coarse wall clock then
    pthread_t thread{};
    bool spent = false;

    void start(qint64 nanoseconds)
    {
        limit = nanoseconds;
        used = 0;
        spent = false;
        look(true);
    }

    // Whether the time is spent.
    bool look(bool starting = false)
    {
        const qint64 wall = nanoseconds(CLOCK_MONOTONIC_COARSE);
        const pthread_t self = ::pthread_self();
        const bool sameThread = !starting && ::pthread_equal(self, thread);
        if (sameThread && wall - seenWall < lookInterval)
            return false;
        if (starting && wall - lastLook.wall < lookInterval) {
            seen = lastLook.cpu;
            seenWall = lastLook.wall;
            thread = self;
            return false;
        }
        const qint64 cpu = nanoseconds(CLOCK_THREAD_CPUTIME_ID);
        lastLook = ThreadLook{cpu, wall};
        // Time on another thread before this one took over is not seen.
        if (sameThread)
            used += cpu - seen;
        seen = cpu;
        seenWall = wall;
        thread = self;
        return used > limit;
    }
};

} // namespace

// The opened file, shared by its readers: the descriptor, and the bytes read
// last. The readers ask for a few bytes at a time, at the start of the file
// (headers, the tag) and at its end (ID3v1 and APE tags), back and forth:
// each small read fills one of two windows of the file, and the following
// reads, this reader's or another's, come from them. A window is filled with
// a few kilobytes (the first read of a file takes a tag's header and, for a
// small tag, the tag and the first frames); reading on from where the last
// fill ended doubles the fill, up to the window's size, as for the audio of
// a file being played. No byte is read twice while its window holds it.
// The file's first bytes are kept besides, however they were read: every
// reader (the container's walk, the tags, FFmpeg's detection and opening)
// starts there again.
struct MediaInput::OpenFile
{
    static constexpr qint64 windowSize = 32 << 10;
    static constexpr qint64 smallestFill = 4 << 10;
    // Reads this near the end fill a window that ends with the file, so the
    // readers' looks at the last bytes (ID3v1 and APE tags) share it.
    static constexpr qint64 tailSize = 1 << 10;

    struct Window
    {
        std::unique_ptr<char[]> bytes;
        qint64 start = 0, length = 0;
        quint64 lastUse = 0;
    };

    int fd;
    QString path;
    qint64 size;
    Window windows[2];
    // The first headKept bytes of the file (of windowSize at most).
    std::unique_ptr<char[]> head;
    qint64 headKept = 0;
    quint64 uses = 0;
    // Where the last fill ended, and how much it read.
    qint64 lastFillEnd = -1, lastFillLength = 0;
    int error = 0;
    std::shared_ptr<const HiddenMetadata::Mp4ItemList> mp4ItemList;
    CpuTime cpu;

    OpenFile(int descriptor, const QString &name, qint64 bytes) : fd(descriptor), path(name), size(bytes) {}
    ~OpenFile()
    {
        ::close(fd);
        for (Window &window : windows) {
            if (window.bytes && spareWindows.size() < sparedWindows)
                spareWindows.push_back(std::move(window.bytes));
        }
        if (head && spareWindows.size() < sparedWindows)
            spareWindows.push_back(std::move(head));
    }
    OpenFile(const OpenFile &) = delete;
    OpenFile &operator=(const OpenFile &) = delete;

    qint64 readFromFile(qint64 offset, char *into, qint64 length)
    {
        qint64 done = 0;
        while (done < length && error == 0) {
            if (readsEnded.load(std::memory_order_relaxed)) {
                error = ECANCELED;
                break;
            }
            const ssize_t n = readFromDisk(fd, into + done, size_t(length - done), off_t(offset + done));
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0)
                error = errno != 0 ? errno : EIO;
            if (n <= 0)
                break;
            done += n;
        }
        return done;
    }

    // Keeps what of bytes (read from at) continues the file's first bytes.
    void keepHead(qint64 at, const char *bytes, qint64 length)
    {
        if (at > headKept || at + length <= headKept || headKept >= windowSize)
            return;
        if (!head) {
            if (!spareWindows.empty()) {
                head = std::move(spareWindows.back());
                spareWindows.pop_back();
            } else {
                head.reset(new char[windowSize]);
            }
        }
        const qint64 end = std::min(at + length, windowSize);
        std::memcpy(head.get() + headKept, bytes + (headKept - at), size_t(end - headKept));
        headKept = end;
    }

    Window *windowHolding(qint64 at)
    {
        for (Window &window : windows) {
            if (at >= window.start && at < window.start + window.length)
                return &window;
        }
        return nullptr;
    }

    // The window used least recently, filled from the file around at with
    // at least wanted bytes (as the file has them).
    Window *fill(qint64 at, qint64 wanted)
    {
        Window &window = windows[0].lastUse <= windows[1].lastUse ? windows[0] : windows[1];
        if (!window.bytes) {
            if (!spareWindows.empty()) {
                window.bytes = std::move(spareWindows.back());
                spareWindows.pop_back();
            } else {
                window.bytes.reset(new char[windowSize]);
            }
        }
        qint64 length = std::max(wanted, smallestFill);
        if (at == lastFillEnd)
            length = std::max(length, 2 * lastFillLength);
        window.start = at >= size - tailSize ? std::max<qint64>(0, size - tailSize) : at;
        length = std::min({length, windowSize, size - window.start});
        window.length = 0; // while it is filled, it holds nothing
        window.length = readFromFile(window.start, window.bytes.get(), length);
        keepHead(window.start, window.bytes.get(), window.length);
        lastFillEnd = window.start + window.length;
        lastFillLength = window.length;
        return window.length > at - window.start ? &window : nullptr;
    }

    // Whether the CPU time of the file's reading is spent (the first time,
    // the log says so).
    bool outOfTime()
    {
        if (cpu.spent || cpu.limit == 0)
            return cpu.spent;
        if (!cpu.look())
            return false;
        cpu.spent = true;
        qCWarning(lcLibrary).noquote() << "Reading" << path << "took more than its"
                                       << QString::number(double(cpu.limit) / 1e9, 'g', 3)
                                       << "s of CPU time: what was read by then stands";
        return true;
    }

    qint64 read(qint64 offset, char *into, qint64 length)
    {
        qint64 done = 0;
        while (done < length && error == 0) {
            const qint64 at = offset + done;
            if (at < headKept) {
                const qint64 n = std::min(length - done, headKept - at);
                std::memcpy(into + done, head.get() + at, size_t(n));
                done += n;
                continue;
            }
            Window *window = windowHolding(at);
            if (!window) {
                // Reads bigger than the least fill (a tag's body, a big
                // packet) go straight to their place: in a window they would
                // push out what the readers come back to (the start, the
                // first frames after a tag).
                if (length - done > smallestFill) {
                    const qint64 got = readFromFile(at, into + done, length - done);
                    keepHead(at, into + done, got);
                    return done + got;
                }
                window = fill(at, length - done);
                if (!window)
                    break;
            }
            window->lastUse = ++uses;
            const qint64 n = std::min(length - done, window->start + window->length - at);
            std::memcpy(into + done, window->bytes.get() + (at - window->start), size_t(n));
            done += n;
        }
        return done;
    }
};

std::unique_ptr<MediaInput> MediaInput::open(const QString &path, const Budget &budget, QString *whyNot)
{
    auto refuse = [whyNot](int error) -> std::unique_ptr<MediaInput> {
        if (whyNot) {
            switch (error) {
            case ENOENT:
            case ENOTDIR:
                *whyNot = QStringLiteral("no such file");
                break;
            case EACCES:
            case EPERM:
                *whyNot = QStringLiteral("permission denied");
                break;
            case 0:
                *whyNot = QStringLiteral("not a regular file");
                break;
            default:
                *whyNot = QString::fromLocal8Bit(std::strerror(error));
            }
        }
        return nullptr;
    };
    static const bool endedOnQuit = [] {
        qAddPostRoutine(MediaReads::endAll);
        return true;
    }();
    Q_UNUSED(endedOnQuit);
    if (path.isEmpty())
        return refuse(ENOENT);
    if (readsEnded.load(std::memory_order_relaxed))
        return refuse(ECANCELED);
    // Not blocking: a pipe without a writer would hold the open forever.
    const int fd = ::open(FileNames::encode(path).constData(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return refuse(errno);
    struct stat st
    {
    };
    if (::fstat(fd, &st) != 0) {
        const int error = errno;
        ::close(fd);
        return refuse(error != 0 ? error : EIO);
    }
    if (!S_ISREG(st.st_mode)) {
        ::close(fd);
        return refuse(0);
    }
    if (FileSystem::isKernelFile(fd)) {
        ::close(fd);
        if (whyNot)
            *whyNot = QStringLiteral("a file of the system, not an audio file");
        return nullptr;
    }
    // Known to be regular: reads may wait for a slow disk like any other.
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags == -1 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) == -1) {
        const int error = errno;
        ::close(fd);
        return refuse(error != 0 ? error : EIO);
    }
    auto file = std::make_shared<OpenFile>(fd, path, qint64(st.st_size));
    file->cpu.start(CpuBudget::forSize(file->size));
    return std::unique_ptr<MediaInput>(new MediaInput(std::move(file), budget));
}

void MediaInput::readsOnlyParts()
{
    ::posix_fadvise(m_file->fd, 0, 0, POSIX_FADV_RANDOM);
}

std::unique_ptr<MediaInput> MediaInput::anotherReader(const Budget &budget) const
{
    return std::unique_ptr<MediaInput>(new MediaInput(m_file, budget));
}

std::unique_ptr<MediaInput> MediaInput::separateReader(const Budget &budget) const
{
    const int fd = ::fcntl(m_file->fd, F_DUPFD_CLOEXEC, 0);
    if (fd < 0)
        return nullptr;
    auto file = std::make_shared<OpenFile>(fd, m_file->path, m_file->size);
    if (m_file->cpu.limit > 0)
        file->cpu.start(m_file->cpu.limit);
    return std::unique_ptr<MediaInput>(new MediaInput(std::move(file), budget));
}

MediaInput::MediaInput(std::shared_ptr<OpenFile> file, const Budget &budget)
    : m_file(std::move(file)),
      m_size(m_file->size),
      m_budget(budget)
{
}

MediaInput::~MediaInput() = default;

const QString &MediaInput::path() const
{
    return m_file->path;
}

bool MediaInput::spent() const
{
    return m_bytesRead >= m_budget.bytes || m_file->outOfTime();
}

bool MediaInput::outOfTime() const
{
    return m_file->cpu.spent;
}

void MediaInput::endCpuBudget()
{
    if (!m_file->cpu.spent)
        m_file->cpu.limit = 0;
}

int MediaInput::readError() const
{
    return m_file->error;
}

std::shared_ptr<const HiddenMetadata::Mp4ItemList> MediaInput::mp4ItemList() const
{
    return m_file->mp4ItemList;
}

void MediaInput::setMp4ItemList(std::shared_ptr<const HiddenMetadata::Mp4ItemList> list)
{
    m_file->mp4ItemList = std::move(list);
}

void MediaInput::setBudget(const Budget &budget)
{
    m_budget = budget;
    m_bytesRead = 0;
}

void MediaInput::extendBudget(qint64 bytes)
{
    if (bytes > 0 && __builtin_add_overflow(m_budget.bytes, bytes, &m_budget.bytes))
        m_budget.bytes = std::numeric_limits<qint64>::max();
}

qint64 MediaInput::read(qint64 offset, char *into, qint64 length)
{
    if (offset < 0 || length <= 0 || offset >= size() || spent())
        return 0;
    length = std::min({length, size() - offset, m_budget.bytes - m_bytesRead});
    const qint64 done = m_file->read(offset, into, length);
    m_bytesRead += done;
    return done;
}

// The first bytes of the file, as the container's detection read them. FFmpeg
// reads them again from here, as it would from its own detection's buffer:
// once read, they cost neither a second read nor a second share of the budget.
struct DetectedBytes
{
    std::unique_ptr<unsigned char[]> bytes;
    size_t size = 0;
    qint64 filled = 0;

    unsigned char *data() const { return bytes.get(); }
    // Room for size bytes, keeping those filled; never cleared.
    void reserve(size_t wanted)
    {
        if (wanted <= size)
            return;
        std::unique_ptr<unsigned char[]> grown(new unsigned char[wanted]);
        if (filled > 0)
            std::memcpy(grown.get(), bytes.get(), size_t(filled));
        bytes = std::move(grown);
        size = wanted;
    }
};

namespace {
// FFmpeg reads a file's headers from a few frames; a bigger buffer is only
// more to copy.
constexpr int ioBufferSize = 4096;

// FFmpeg's detection reads the first 2 KiB, then twice as much each round, up
// to 1 MiB.
constexpr int firstDetectionSize = 2048;
constexpr int lastDetectionSize = 1 << 20;

const QString notAudio = QStringLiteral("not an audio file");
const QString claimsTooMuch = QStringLiteral("its headers claim more than the file holds");

// The demuxer FFmpeg's own detection picks for the file, with the score it
// gives it: the same rounds over the same bytes, minus the rounds whose
// outcome is settled in advance. While the bytes read lie within a leading
// ID3v2 tag, FFmpeg holds every score below what a round before the last
// accepts, so those rounds pick nothing; yet each runs every demuxer's probe
// over the tag, and a tag with a cover takes several of them. Null when
// nothing is recognised; bytes keeps what was read.
template<typename Read>
const AVInputFormat *detectFormat(Read &&read, const char *name, DetectedBytes &bytes, int *score)
{
    bytes.filled = 0;
    bool atEnd = false;
    for (int size = firstDetectionSize; size <= lastDetectionSize && !atEnd;
         size = std::min(size * 2, std::max(lastDetectionSize, size + 1))) {
        int least = size < lastDetectionSize ? AVPROBE_SCORE_RETRY : 0;
        bytes.reserve(size_t(size) + AVPROBE_PADDING_SIZE);
        const qint64 got =
            read(bytes.filled, reinterpret_cast<char *>(bytes.data() + bytes.filled), size - bytes.filled);
        if (got <= 0) {
            // At the end the last round takes any score.
            least = 0;
            atEnd = true;
        }
        bytes.filled += std::max<qint64>(got, 0);
        std::memset(bytes.data() + bytes.filled, 0, AVPROBE_PADDING_SIZE);
        // FFmpeg looks for a tag only in more than its header's 10 bytes.
        if (least > 0 && bytes.filled > 10) {
            const std::optional<qint64> tag = Containers::id3v2Length(bytes.data(), bytes.filled);
            if (tag && *tag < lastDetectionSize && bytes.filled <= *tag + 16)
                continue;
        }
        AVProbeData data{};
        data.filename = name;
        data.buf = bytes.data();
        data.buf_size = int(bytes.filled);
        if (const AVInputFormat *format = av_probe_input_format2(&data, 1, &least)) {
            *score = least;
            return format;
        }
    }
    return nullptr;
}

// FFmpeg's demuxer of that name, looked up once: the look-up walks every
// demuxer FFmpeg has.
const AVInputFormat *demuxerNamed(const char *name)
{
    static const auto known = [] {
        std::vector<std::pair<QByteArray, const AVInputFormat *>> formats;
        for (const QByteArray &allowed : QByteArray(Containers::allowedDemuxers).split(','))
            formats.emplace_back(allowed, av_find_input_format(allowed.constData()));
        return formats;
    }();
    for (const auto &[knownName, format] : known) {
        if (knownName == name)
            return format;
    }
    return av_find_input_format(name);
}

QString ffmpegWords(int code)
{
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, text, sizeof text);
    return QString::fromUtf8(text);
}

QString openError(int code)
{
    return FormatInput::errorText(code);
}

// Each thread keeps one buffer for the next file: a new one per file costs
// more in page faults than the detection itself.
thread_local std::unique_ptr<DetectedBytes> spareBytes;
constexpr size_t sparedSize = 256 << 10;

// FFmpeg's I/O buffer, kept by each thread for its next file too. Allocated
// afresh per file, the freed ones end up split by the small allocations
// made meanwhile: a big folder's reading left hundreds of them scattered
// over the heap, which made the allocator merge its free lists at every
// allocation and handing the memory back cost a system call each.
struct FreeWithAv
{
    void operator()(unsigned char *buffer) const { av_free(buffer); }
};
thread_local std::unique_ptr<unsigned char, FreeWithAv> spareIoBuffer;
} // namespace

QString FormatInput::errorText(int code)
{
    // Not recognised, or recognised as something the player does not play.
    if (code == AVERROR_INVALIDDATA || code == AVERROR(EINVAL))
        return notAudio;
    if (code == AVERROR_EXIT)
        return QStringLiteral("its headers are too big to be read");
    // A failure of the system (a read, memory), as the system words it
    // (through FFmpeg, which says so when its libraries could not be loaded).
    if (code < 0 && code > -4096)
        return ffmpegWords(code);
    // FFmpeg's own ("Not yet implemented in FFmpeg, patches welcome") are
    // for the log.
    return QStringLiteral("none of its audio can be read");
}

namespace {
// About six hours of 44.1 kHz AAC: an index of 24 MiB.
std::atomic<qint64> manySamplesAbove{qint64(1) << 20};
} // namespace

qint64 FormatInput::manySamples()
{
    return manySamplesAbove.load(std::memory_order_relaxed);
}

void FormatInput::setManySamples(qint64 samples)
{
    manySamplesAbove.store(samples, std::memory_order_relaxed);
}

FormatInput::FormatInput(MediaInput &input, Detection detection, const DemuxerOptions &demuxerOptions, Samples samples)
    : FormatInput(input, detection == Detection::settledOrDetected ? Containers::inspect(input) : Containers::Start(),
                  detection, demuxerOptions, samples)
{
}

FormatInput::FormatInput(MediaInput &input, const Containers::Start &start, const DemuxerOptions &demuxerOptions,
                         Samples samples)
    : FormatInput(input, start, Detection::settledOrDetected, demuxerOptions, samples)
{
}

FormatInput::FormatInput(MediaInput &input, const Containers::Start &start, Detection detection,
                         const DemuxerOptions &demuxerOptions, Samples samples)
    : m_input(input)
{
    m_end = start.end >= 0 ? std::min(start.end, input.size()) : -1;
    m_patches = Containers::sizesCutToTheFile(input, start.offset);
    // The file's own leading tags, read from its start (not one link of a
    // chained Ogg file's), are FFmpeg's to read unless they hold more than
    // ordinary tags do.
    const qint64 leadingEnd = Containers::afterLeadingTags(input);
    if (leadingEnd > 0 && (start.offset == 0 || start.offset == leadingEnd) &&
        leadingEnd <= Containers::tagBytesShown) {
        // Read whole by the walk that decides, then by FFmpeg: a cover adds
        // what it takes to what reading the headers may spend.
        input.extendBudget(2 * leadingEnd);
        if (Containers::leadingTagsShown(input, leadingEnd))
            m_tagsShownBefore = leadingEnd;
    }
    m_patches += Containers::tagsHidden(input, std::max(start.offset, m_tagsShownBefore));
    // By what the bytes are, whatever the name: a FLAC stream named .mp3 is
    // recognised by detection, after its blocks are already read.
    const qint64 audioStart = start.demuxer ? start.offset : Containers::afterLeadingTags(input);
    m_patches += Containers::flacBlocksAsPadding(input, audioStart, &m_hiddenPictures);

    auto *buffer = spareIoBuffer ? spareIoBuffer.release() : static_cast<unsigned char *>(av_malloc(ioBufferSize));
    if (!buffer) {
        m_error = openError(AVERROR(ENOMEM));
        return;
    }
    auto read = [](void *opaque, uint8_t *into, int size) -> int {
        auto *self = static_cast<FormatInput *>(opaque);
        if (self->m_readsWithoutProgressLimit > 0 && self->m_readWithoutProgress >= self->m_readsWithoutProgressLimit)
            return AVERROR_EOF;
        qint64 n = 0;
        if (self->m_end >= 0)
            size = int(std::clamp<qint64>(self->m_end - self->m_position, 0, size));
        if (size <= 0)
            return AVERROR_EOF;
        if (self->m_detected && self->m_position < self->m_detected->filled) {
            n = std::min<qint64>(size, self->m_detected->filled - self->m_position);
            std::memcpy(into, self->m_detected->data() + self->m_position, size_t(n));
        } else {
            n = self->readAt(self->m_position, reinterpret_cast<char *>(into), size);
        }
        self->m_position += n;
        self->m_readWithoutProgress += n;
        if (n > 0)
            return int(n);
        const int error = self->m_input.readError();
        return error != 0 ? AVERROR(error) : AVERROR_EOF;
    };
    auto seek = [](void *opaque, int64_t offset, int whence) -> int64_t {
        auto *self = static_cast<FormatInput *>(opaque);
        whence &= ~AVSEEK_FORCE;
        const qint64 size = self->m_end >= 0 ? self->m_end : self->m_input.size();
        if (whence == AVSEEK_SIZE)
            return size;
        qint64 base = 0;
        if (whence == SEEK_CUR)
            base = self->m_position;
        else if (whence == SEEK_END)
            base = size;
        else if (whence != SEEK_SET)
            return AVERROR(EINVAL);
        if (offset > std::numeric_limits<qint64>::max() - base || base + offset < 0)
            return AVERROR(EINVAL);
        self->m_position = base + offset;
        return self->m_position;
    };
    m_io = avio_alloc_context(buffer, ioBufferSize, 0, this, read, nullptr, seek);
    if (!m_io) {
        av_free(buffer);
        m_error = openError(AVERROR(ENOMEM));
        return;
    }
    AVFormatContext *context = avformat_alloc_context();
    if (!context) {
        m_error = openError(AVERROR(ENOMEM));
        return;
    }
    context->pb = m_io;
    context->flags |= AVFMT_FLAG_CUSTOM_IO;
    context->interrupt_callback.callback = [](void *opaque) -> int {
        return static_cast<MediaInput *>(opaque)->spent() || readsEnded.load(std::memory_order_relaxed) ? 1 : 0;
    };
    context->interrupt_callback.opaque = &m_input;
    // Playlists and references inside a file name other resources: none is opened.
    context->io_open = [](AVFormatContext *, AVIOContext **, const char *, int, AVDictionary **) -> int {
        return AVERROR(EPERM);
    };
    // The name only serves FFmpeg's guess by extension; it is never opened.
    const QByteArray name = FileNames::encode(input.path());
    int score = AVPROBE_SCORE_MAX;
    const AVInputFormat *format = start.demuxer ? demuxerNamed(start.demuxer) : nullptr;
    if (!format && detection != Detection::ffmpeg) {
        m_detected = spareBytes ? std::move(spareBytes) : std::make_unique<DetectedBytes>();
        format = detectFormat([this](qint64 offset, char *into, qint64 length) { return readAt(offset, into, length); },
                              name.constData(), *m_detected, &score);
        if (!format) {
            avformat_free_context(context);
            m_error = input.readError() != 0 ? openError(AVERROR(input.readError())) : notAudio;
            return;
        }
    }
    // FFmpeg decodes; the tag reader reads the tags. Shown an Ogg or MP4
    // file's tags, FFmpeg takes time in the square of their entries.
    const bool maybeMp4 = !format || std::strstr(format->name, "mp4");
    if (maybeMp4) {
        HiddenMetadata::Mp4 found = HiddenMetadata::mp4(input, start.offset);
        if (found.damaged) {
            avformat_free_context(context);
            m_error = claimsTooMuch;
            return;
        }
        // The tag reader finds the item list where this walk did.
        if (found.itemList && !input.mp4ItemList())
            input.setMp4ItemList(std::make_shared<const HiddenMetadata::Mp4ItemList>(std::move(*found.itemList)));
        // Ordinary tags are FFmpeg's to read: each cover becomes a stream.
        if (!found.ordinaryTags()) {
            m_hidden = std::move(found.patches);
            m_hiddenPictures += found.pictures;
            m_hiddenItems = found.hiddenItems;
        }
        m_mp4Timing = found.timing;
        // A long track: FFmpeg applying its edit list would build its index
        // twice over (gigabytes for an audiobook); the player applies it
        // (see Mp4Length), and may read the samples from the tables.
        m_mp4EditsLeft = found.timing.samples > manySamples() && !found.timing.otherEdits;
        if (m_mp4EditsLeft && samples == Samples::firstOnlyWhenMany && found.tables) {
            const HiddenMetadata::Patches firstOnly = HiddenMetadata::firstSampleOnly(input, *found.tables);
            if (!firstOnly.isEmpty()) {
                m_hidden.add(firstOnly);
                m_mp4Tables = found.tables;
            }
        }
        // FFmpeg indexes every track it is shown: only past what an ordinary
        // file holds is it shown the played one alone.
        if (m_mp4EditsLeft || found.manyTracks()) {
            m_hidden.add(found.otherTracks);
            m_hiddenTracks = found.otherTrackCount;
            m_mp4Timing.stream = found.timing.stream >= 0 ? 0 : -1;
        }
        // FFmpeg indexes every sample of a track in one allocation: its
        // tables, as many entries as the file holds (never what it only
        // claims), size the limit, so an audiobook of a hundred hours plays
        // while a small file still cannot claim gigabytes. Room is left for
        // the index being built again from the edit list.
        constexpr size_t entryBytes = sizeof(AVIndexEntry);
        const auto entries = size_t(found.largestTable);
        if (!m_mp4Tables && entries > FFmpegLibrary::largestAllocation / entryBytes / 2)
            m_largerAllocations.emplace((entries + 1024) * entryBytes * 5 / 4);
    }
    if (!format || std::strcmp(format->name, "ogg") == 0)
        m_oggPages = std::make_unique<HiddenMetadata::OggPages>(start.offset);
    if (m_detected && m_detected->filled > 0) {
        char *detected = reinterpret_cast<char *>(m_detected->data());
        if (m_oggPages)
            m_oggPages->look(input, 0, detected, m_detected->filled, m_hidden);
        m_hidden.apply(0, detected, m_detected->filled);
    }
    // Raw AAC's demuxer reads the tags it finds between frames: they are
    // hidden wherever they are (FFmpeg's own detection may pick it too).
    m_hideTagsAnywhere = !format || std::strcmp(format->name, "aac") == 0;
    if (m_hideTagsAnywhere && m_detected)
        Containers::hideTagsIn(input, 0, reinterpret_cast<char *>(m_detected->data()), m_detected->filled,
                               m_tagsShownBefore);
    // It also reads the APE tag that ends the file, item by item.
    if (m_hideTagsAnywhere) {
        if (std::optional<Containers::Patch> footer = Containers::bigApeTagHidden(input)) {
            if (m_detected)
                Containers::applyPatches({*footer}, 0, reinterpret_cast<char *>(m_detected->data()),
                                         m_detected->filled);
            m_patches.append(std::move(*footer));
        }
    }
    // Set as fields, not as options: looking options up by name costs more
    // than the rest of opening an MP3.
    context->format_whitelist = av_strdup(Containers::allowedDemuxers);
    context->protocol_whitelist = av_strdup("file");
    context->skip_initial_bytes = m_tagsShownBefore > 0 ? 0 : start.offset;
    if (!context->format_whitelist || !context->protocol_whitelist) {
        avformat_free_context(context);
        m_error = openError(AVERROR(ENOMEM));
        return;
    }
    AVDictionary *options = nullptr;
    for (const auto &[key, value] : demuxerOptions)
        av_dict_set(&options, key.constData(), value.constData(), 0);
    if (m_mp4EditsLeft)
        av_dict_set(&options, "advanced_editlist", "0", 0);
    // Without a format FFmpeg detects it itself (and fails as it would have).
    const int opened = avformat_open_input(&context, name.constData(), format, &options);
    av_dict_free(&options);
    if (opened < 0) {
        qCDebug(lcLibrary).noquote() << "FFmpeg cannot open" << input.path() << ":" << ffmpegWords(opened);
        // FFmpeg has freed the context. A failed read is what went wrong,
        // whatever the demuxer made of the bytes it did not get.
        // The demuxer runs out of memory when the headers of a damaged or
        // hostile file claim absurd tables, far more than the file holds.
        m_error = input.readError() != 0      ? openError(AVERROR(input.readError()))
                  : opened == AVERROR(ENOMEM) ? claimsTooMuch
                                              : openError(opened);
        return;
    }
    if (format)
        context->probe_score = score; // as FFmpeg's own detection leaves it
    // The played track's stream, with covers FFmpeg was shown before it: a
    // cover is a stream of its own, a track always one.
    if (m_mp4Timing.stream >= 0) {
        int tracks = 0;
        int stream = -1;
        for (unsigned i = 0; i < context->nb_streams && stream < 0; ++i) {
            if (!(context->streams[i]->disposition & AV_DISPOSITION_ATTACHED_PIC) && tracks++ == m_mp4Timing.stream)
                stream = int(i);
        }
        m_mp4Timing.stream = stream;
    }
    m_hideTagsAnywhere = std::strcmp(context->iformat->name, "aac") == 0;
    m_context = context;
}

FormatInput::~FormatInput()
{
    if (m_context)
        avformat_close_input(&m_context);
    if (m_io) {
        // FFmpeg may have put a buffer of another size in its place.
        if (m_io->buffer && m_io->buffer_size == ioBufferSize && !spareIoBuffer)
            spareIoBuffer.reset(std::exchange(m_io->buffer, nullptr));
        av_freep(&m_io->buffer);
        avio_context_free(&m_io);
    }
    // Kept for the thread's next file unless a big tag made it big.
    if (m_detected && m_detected->size <= sparedSize && !spareBytes) {
        m_detected->filled = 0;
        spareBytes = std::move(m_detected);
    }
}

qint64 FormatInput::readAt(qint64 offset, char *into, qint64 length)
{
    qint64 n = m_input.read(offset, into, length);
    Containers::applyPatches(m_patches, offset, into, n);
    if (m_hideTagsAnywhere)
        Containers::hideTagsIn(m_input, offset, into, n, m_tagsShownBefore);
    if (m_oggPages) {
        m_oggPages->look(m_input, offset, into, n, m_hidden);
        if (const qint64 end = m_oggPages->shownEnd(); end >= 0 && offset + n > end)
            n = std::max<qint64>(0, end - offset);
    }
    m_hidden.apply(offset, into, n);
    return n;
}

qint64 FormatInput::hiddenTags() const
{
    return m_hiddenItems + (m_oggPages ? m_oggPages->emptied() : 0);
}
