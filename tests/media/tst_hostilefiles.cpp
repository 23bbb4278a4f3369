// Hostile and damaged files through every reader of media: tag reading with
// format details, waveform peaks and the audio file reader of playback. Each
// ends in a clear error or in the valid part of the file, in bounded time and
// memory, without opening any other file.
#include "Fixtures.h"
#include "audio/engine/FileOpener.h"
#include "audio/waveform/WaveformExtractor.h"
#include "platform/foundation/Paths.h"
#include "platform/media/FFmpegLibrary.h"
#include "platform/media/MediaAsset.h"
#include "platform/media/MediaInput.h"
#include "platform/media/flac/FlacLength.h"
#include "platform/sound/AudioFile.h"
#include "services/tags/TagReading.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QtEndian>
#include <QtTest>

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <limits>
#include <mutex>
#include <sys/resource.h>
#include <sys/stat.h>

#include <ctime>
#include <thread>
#include <unistd.h>
#include <vector>
#include <zlib.h>

namespace {

#ifdef __SANITIZE_ADDRESS__
// AddressSanitizer makes every allocation several times dearer, and keeps up
// to 256 MB of freed blocks in quarantine (resident all the same).
constexpr int sanitizerSlowdown = 3;
constexpr qint64 quarantineKilobytes = 256 << 10;
#else
constexpr int sanitizerSlowdown = 1;
constexpr qint64 quarantineKilobytes = 0;
#endif
// Long enough for a loaded machine; a reader that blocks or reads gigabytes
// takes far longer.
constexpr auto deadline = std::chrono::seconds(8) * sanitizerSlowdown;
// What a reader may add to the process's peak memory (resident kilobytes).
constexpr qint64 memoryGrowthLimit = (200 << 10) + quarantineKilobytes;
// What the process may map beyond what it maps at the start: a reader that
// builds gigabytes runs out here and fails, instead of taking the machine.
constexpr qint64 addressSpaceGrowth = qint64(3) << 30;

enum class Reader {
    tags,
    peaks,
    playback
};

// What one reader made of one file.
struct Outcome
{
    QString error;            // playback: the reader's error, empty when it opened
    double seconds = 0;       // tags: duration; playback: frames read / rate
    qint64 length = 0;        // playback: length() in frames
    int sampleRate = 0;       // tags or playback
    bool placeholder = false; // peaks: the sine-shaped placeholder
    qint64 readAfterSeek = 0; // playback: frames read after a seek to the middle
    QString title, genre;     // tags
    double cpuSeconds = 0;    // tags: reading them; playback: opening the file
};

// The CPU time this process has taken, in seconds.
double processCpuSeconds()
{
    timespec now{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return double(now.tv_sec) + double(now.tv_nsec) / 1e9;
}

// The peak resident size of this process in kilobytes, reset by resetPeak().
// A line of /proc/self/status in kilobytes.
qint64 statusKilobytes(const char *field)
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith(field))
            return line.mid(qstrlen(field)).trimmed().split(' ').first().toLongLong();
    }
    return -1;
}

qint64 peakKilobytes()
{
    return statusKilobytes("VmHWM:");
}

void resetPeak()
{
    QFile refs(QStringLiteral("/proc/self/clear_refs"));
    if (refs.open(QIODevice::WriteOnly))
        refs.write("5");
}

// The reads this process has made (read system calls, whatever they read),
// the one that reads the count included.
qint64 readCalls()
{
    const int fd = ::open("/proc/self/io", O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return -1;
    char text[1024] = {};
    const ssize_t n = ::pread(fd, text, sizeof text - 1, 0);
    ::close(fd);
    if (n <= 0)
        return -1;
    for (const QByteArray &line : QByteArray(text, n).split('\n')) {
        if (line.startsWith("syscr:"))
            return line.mid(6).trimmed().toLongLong() + 1;
    }
    return -1;
}

qsizetype openDescriptors()
{
    return QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::NoDotAndDotDot | QDir::AllEntries).size();
}

bool isPlaceholder(const QList<float> &heights)
{
    return heights.size() == 160 && qFuzzyCompare(heights[0], 0.5f) &&
           qFuzzyCompare(heights[15], float(std::sin(3.0) * 0.4 + 0.5));
}

QByteArray bigEndian32(quint32 value)
{
    QByteArray bytes(4, '\0');
    qToBigEndian(value, bytes.data());
    return bytes;
}

Outcome read(Reader reader, const QString &path)
{
    Outcome outcome;
    switch (reader) {
    case Reader::tags: {
        const double cpuBefore = processCpuSeconds();
        const Track track = TagReading::readMetadata(QUrl::fromLocalFile(path));
        outcome.cpuSeconds = processCpuSeconds() - cpuBefore;
        outcome.seconds = track.duration;
        outcome.sampleRate = int(track.sampleRate.value_or(0));
        outcome.title = track.title;
        outcome.genre = track.genre.value_or(QString());
        break;
    }
    case Reader::peaks:
        outcome.placeholder =
            isPlaceholder(WaveformExtractor::shared().extractPeaks(QUrl::fromLocalFile(path), 160).result());
        break;
    case Reader::playback: {
        const double cpuBefore = processCpuSeconds();
        const std::unique_ptr<AudioFile> file = AudioFile::open(path, &outcome.error);
        outcome.cpuSeconds = processCpuSeconds() - cpuBefore;
        if (!file)
            break;
        outcome.length = file->length();
        outcome.sampleRate = file->sampleRate();
        std::vector<float> buffer(size_t(4096) * size_t(file->channelCount()));
        qint64 frames = 0;
        while (frames < qint64(file->sampleRate()) * 600) {
            const qint64 n = file->read(buffer.data(), 4096);
            frames += n;
            if (n < 4096)
                break;
        }
        outcome.seconds = double(frames) / file->sampleRate();
        // As the player seeks: to the middle, and on from there.
        if (file->seek(file->length() / 2))
            outcome.readAfterSeek = file->read(buffer.data(), 4096);
        break;
    }
    }
    return outcome;
}

// Runs work on a thread of its own; absent when it has not ended by the
// deadline (the thread is then left to itself).
template<typename Work>
auto endedWithin(Work work) -> std::optional<decltype(work())>
{
    using Result = decltype(work());
    struct Shared
    {
        std::mutex mutex;
        std::condition_variable ended;
        std::optional<Result> result;
    };
    auto shared = std::make_shared<Shared>();
    std::thread([shared, work = std::move(work)] {
        Result result = work();
        const std::lock_guard lock(shared->mutex);
        shared->result = std::move(result);
        shared->ended.notify_all();
    }).detach();
    std::unique_lock lock(shared->mutex);
    shared->ended.wait_for(lock, deadline, [&] { return shared->result.has_value(); });
    return shared->result;
}

// Runs the reader on a thread of its own; absent when it has not ended by the
// deadline.
std::optional<Outcome> readWithin(Reader reader, const QString &path)
{
    return endedWithin([reader, path] { return read(reader, path); });
}

quint32 oggChecksum(const QByteArray &page)
{
    quint32 crc = 0;
    for (const char byte : page) {
        crc ^= quint32(quint8(byte)) << 24;
        for (int bit = 0; bit < 8; ++bit)
            crc = crc & 0x80000000u ? (crc << 1) ^ 0x04c11db7u : crc << 1;
    }
    return crc;
}

// The Ogg file with the granule position of its last page set to the
// largest 64-bit value (its checksum made right again).
QByteArray withEndlessLastPage(QByteArray ogg)
{
    const qsizetype page = ogg.lastIndexOf("OggS");
    if (page < 0 || page + 27 > ogg.size())
        return QByteArray();
    qToLittleEndian<qint64>(std::numeric_limits<qint64>::max(), ogg.data() + page + 6);
    qToLittleEndian<quint32>(0, ogg.data() + page + 22);
    const int segments = quint8(ogg[page + 26]);
    qsizetype size = 27 + segments;
    for (int i = 0; i < segments; ++i)
        size += quint8(ogg[page + 27 + i]);
    qToLittleEndian<quint32>(oggChecksum(ogg.mid(page, size)), ogg.data() + page + 22);
    return ogg;
}

// An Ogg page holding the segments of lacing and body, its checksum made.
QByteArray oggPage(quint8 flags, qint64 granule, quint32 serial, quint32 sequence, const QByteArray &lacing,
                   const QByteArray &body)
{
    QByteArray page("OggS\0", 5);
    page += char(flags);
    QByteArray fields(16, '\0');
    qToLittleEndian<qint64>(granule, fields.data());
    qToLittleEndian<quint32>(serial, fields.data() + 8);
    qToLittleEndian<quint32>(sequence, fields.data() + 12);
    page += fields + QByteArray(4, '\0') + char(lacing.size()) + lacing + body;
    qToLittleEndian<quint32>(oggChecksum(page), page.data() + 22);
    return page;
}

struct OggPageParts
{
    quint8 flags = 0;
    qint64 granule = 0;
    quint32 serial = 0;
    QByteArray lacing, body;
};

// The pages of an Ogg file, in order.
QList<OggPageParts> oggPagesOf(const QByteArray &ogg)
{
    QList<OggPageParts> pages;
    for (qsizetype at = 0; at + 27 <= ogg.size();) {
        OggPageParts page;
        page.flags = quint8(ogg[at + 5]);
        page.granule = qFromLittleEndian<qint64>(ogg.constData() + at + 6);
        page.serial = qFromLittleEndian<quint32>(ogg.constData() + at + 14);
        page.lacing = ogg.mid(at + 27, quint8(ogg[at + 26]));
        qsizetype size = 0;
        for (const char value : std::as_const(page.lacing))
            size += quint8(value);
        page.body = ogg.mid(at + 27 + page.lacing.size(), size);
        at += 27 + page.lacing.size() + size;
        pages.append(page);
    }
    return pages;
}

// An Ogg FLAC file (FFmpeg's: its first packet, its comment packet, its
// audio, a page each) whose first packet claims count header packets, each
// a comment packet of a title.
QByteArray oggFlacWithCommentPackets(const QByteArray &ogg, int count)
{
    const QList<OggPageParts> pages = oggPagesOf(ogg);
    if (pages.size() < 3 || !pages[0].body.startsWith("\x7F"
                                                      "FLAC"))
        return QByteArray();
    const quint32 serial = pages[0].serial;
    QByteArray first = pages[0].body;
    qToBigEndian<quint16>(quint16(count), first.data() + 7);
    quint32 sequence = 0;
    QByteArray out = oggPage(2, 0, serial, sequence++, pages[0].lacing, first);
    QByteArray lacing, body;
    for (int i = 0; i < count; ++i) {
        QByteArray comment(8, '\0');
        qToLittleEndian<quint32>(1, comment.data() + 4);
        const QByteArray title = ("TITLE=t" + QByteArray::number(i)).leftJustified(30, 'x');
        QByteArray length(4, '\0');
        qToLittleEndian<quint32>(quint32(title.size()), length.data());
        comment += length + title;
        QByteArray size(4, '\0');
        qToBigEndian<quint32>(quint32(comment.size()), size.data());
        const QByteArray packet = char(i + 1 == count ? 0x84 : 0x04) + size.mid(1) + comment;
        lacing += char(packet.size());
        body += packet;
        if (lacing.size() == 255 || i + 1 == count) {
            out += oggPage(0, 0, serial, sequence++, lacing, body);
            lacing.clear();
            body.clear();
        }
    }
    for (qsizetype i = 2; i < pages.size(); ++i)
        out += oggPage(pages[i].flags, pages[i].granule, serial, sequence++, pages[i].lacing, pages[i].body);
    return out;
}

// An Opus file (FFmpeg's: its two header pages) with pages of audio after
// them, bytes in all: packets of 2.5 ms whose bytes, all but the first, look
// like first pages of streams that claim 64 KiB. Its frames (less the
// pre-skip) go to frames.
QByteArray opusWithPageLookalikes(const QByteArray &ogg, qint64 bytes, qint64 *frames)
{
    const QList<OggPageParts> pages = oggPagesOf(ogg);
    if (pages.size() < 3 || !pages[0].body.startsWith("OpusHead"))
        return QByteArray();
    const quint32 serial = pages[0].serial;
    QByteArray out = oggPage(2, 0, serial, 0, pages[0].lacing, pages[0].body) +
                     oggPage(0, 0, serial, 1, pages[1].lacing, pages[1].body);
    QByteArray lookalike = QByteArray("OggS\0\x02", 6) + QByteArray(8, '\0');
    lookalike += QByteArray("\x34\x12\0\0", 4) + QByteArray(8, '\0') + QByteArray(2, '\xFF');
    // CELT, full band, 2.5 ms, one frame: any bytes decode.
    const QByteArray packet = '\xE0' + lookalike.repeated(46).left(1273);
    const QByteArray lacing = QByteArray("\xFF\xFF\xFF\xFF\xFE", 5).repeated(51);
    const QByteArray body = packet.repeated(51);
    qint64 granule = 0;
    for (quint32 sequence = 2; out.size() < bytes; ++sequence) {
        granule += 51 * 120;
        const bool last = out.size() + 27 + lacing.size() + body.size() >= bytes;
        out += oggPage(last ? 4 : 0, granule, serial, sequence, lacing, body);
    }
    *frames = granule - qFromLittleEndian<quint16>(pages[0].body.constData() + 10);
    return out;
}

// A 48 KB WAV of silence whose LIST chunk (after the samples) claims nearly
// 4 GB and holds an INFO entry claiming 700 MB.
QByteArray wavWithHugeList()
{
    auto le32 = [](quint32 v) {
        QByteArray bytes(4, '\0');
        qToLittleEndian(v, bytes.data());
        return bytes;
    };
    auto le16 = [](quint16 v) {
        QByteArray bytes(2, '\0');
        qToLittleEndian(v, bytes.data());
        return bytes;
    };
    const QByteArray samples(40000, '\0'); // 2.5 s of 8 kHz mono 16-bit
    QByteArray body = QByteArray("WAVEfmt ") + le32(16) + le16(1) + le16(1) + le32(8000) + le32(16000) + le16(2) +
                      le16(16) + QByteArray("data") + le32(quint32(samples.size())) + samples;
    body += QByteArray("LIST") + le32(0xFFFFFFF0u) + QByteArray("INFOINAM") + le32(700u << 20) + QByteArray(100, 'x');
    body += QByteArray(48 * 1024 - 8 - body.size(), '\0');
    return QByteArray("RIFF") + le32(quint32(body.size())) + body;
}

// The AIFF file with a NAME chunk after its samples that claims 700 MB.
QByteArray aiffWithHugeName(QByteArray aiff)
{
    aiff += QByteArray("NAME") + bigEndian32(700u << 20) + QByteArray(100, 'n');
    aiff.replace(4, 4, bigEndian32(quint32(aiff.size() - 8)));
    return aiff;
}

// The MP3's audio behind an ID3v2 tag that claims 256 MB, whose first frame,
// a picture, claims 200 MB.
QByteArray mp3WithHugeTag(const QByteArray &mp3)
{
    return QByteArray("ID3\x03\x00\x00\x7f\x7f\x7f\x7f", 10) + QByteArray("APIC") + bigEndian32(200u << 20) +
           QByteArray(2, '\0') + QByteArray("\0image/png\0\x03\0", 13) + mp3;
}

// head, then text repeated, up to inflated bytes, compressed with zlib.
QByteArray deflated(const QByteArray &head, const QByteArray &text, qint64 inflated)
{
    QByteArray compressed;
    z_stream stream{};
    if (deflateInit(&stream, 9) != Z_OK)
        return QByteArray();
    QByteArray out(1 << 16, '\0');
    for (qint64 fed = 0; fed < inflated;) {
        const QByteArray &part = fed == 0 && !head.isEmpty() ? head : text;
        stream.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(part.constData()));
        stream.avail_in = uInt(std::min<qint64>(part.size(), inflated - fed));
        fed += stream.avail_in;
        const int flush = fed >= inflated ? Z_FINISH : Z_NO_FLUSH;
        do {
            stream.next_out = reinterpret_cast<Bytef *>(out.data());
            stream.avail_out = uInt(out.size());
            deflate(&stream, flush);
            compressed.append(out.constData(), out.size() - qsizetype(stream.avail_out));
        } while (stream.avail_out == 0);
    }
    deflateEnd(&stream);
    return compressed;
}

QByteArray synchsafe(quint32 value)
{
    QByteArray bytes;
    for (int shift : {21, 14, 7, 0})
        bytes.append(char((value >> shift) & 0x7f));
    return bytes;
}

// The MP3 behind an ID3v2.3 tag whose one frame, a zlib-compressed TXXX of a
// few hundred kilobytes, inflates to 256 MiB.
QByteArray mp3WithCompressedBomb(const QByteArray &mp3)
{
    constexpr qint64 inflated = qint64(256) << 20;
    const QByteArray compressed =
        deflated(QByteArray(), QByteArray("\0bomb\0", 6) + QByteArray((1 << 20) - 6, 'a'), inflated);
    const QByteArray frame = QByteArray("TXXX") + bigEndian32(quint32(4 + compressed.size())) +
                             QByteArray("\0\x80", 2) + bigEndian32(quint32(inflated)) + compressed;
    return QByteArray("ID3\x03\x00\x00", 6) + synchsafe(quint32(frame.size())) + frame + mp3;
}

// An ID3v2.4 tag of zlib-compressed TXXX frames (six unless told), each of
// some hundred kilobytes that inflate to a text of 100 MiB.
QByteArray id3v24WithCompressedFrames(int count = 6)
{
    constexpr qint64 inflated = qint64(100) << 20;
    static const QByteArray compressed = deflated(QByteArray("\0bomb\0", 6), QByteArray(1 << 20, 'a'), inflated);
    QByteArray frames;
    for (int i = 0; i < count; ++i) {
        // Compressed, with the length indicator that ID3v2.4 requires then.
        frames += QByteArray("TXXX") + synchsafe(quint32(4 + compressed.size())) + QByteArray("\0\x09", 2) +
                  synchsafe(quint32(inflated)) + compressed;
    }
    return QByteArray("ID3\x04\x00\x00", 6) + synchsafe(quint32(frames.size())) + frames;
}

// Tags whose one compressed frame inflates to some hundred MiB, laid out so
// that a reader trusting the frame's claims, or walking the tag by other
// rules than its own, inflates it.
enum class Layout {
    // A v2.4 frame whose size counts its data length and one byte of the
    // zlib stream; the rest of the stream follows in the tag.
    shortFrame,
    // A v2.4 frame whose size runs 10 bytes past the end of the tag.
    pastTheTag,
    // A v2.3 extended header of 10 bytes after its size (flags, padding
    // size, CRC): read as v2.4 reads its own, the frames begin at the CRC,
    // where this one holds a compressed frame.
    extendedHeader,
};

// The frame (its id, and what its content begins with) in that layout.
QByteArray hostileTag(Layout layout, const QByteArray &id, const QByteArray &head, qint64 inflated)
{
    const QByteArray stream = deflated(head, QByteArray(1 << 20, 'a'), inflated);
    const QByteArray compressedWithLength = QByteArray("\0\x09", 2) + synchsafe(quint32(inflated)) + stream;
    QByteArray frame;
    switch (layout) {
    case Layout::shortFrame:
        frame = id + synchsafe(5) + compressedWithLength;
        break;
    case Layout::pastTheTag:
        frame = id + synchsafe(quint32(compressedWithLength.size() - 2 + 10)) + compressedWithLength;
        break;
    case Layout::extendedHeader: {
        const QByteArray body = bigEndian32(10) + QByteArray("\x80\0", 2) + bigEndian32(0) + id +
                                bigEndian32(quint32(4 + stream.size())) + QByteArray("\0\x80", 2) +
                                bigEndian32(quint32(inflated)) + stream;
        return QByteArray("ID3\x03\x00\x40", 6) + synchsafe(quint32(body.size())) + body;
    }
    }
    return QByteArray("ID3\x04\x00\x00", 6) + synchsafe(quint32(frame.size())) + frame;
}

// The tag with its size field claiming 256 MB, followed by the file.
QByteArray behindTagClaimingMore(const QByteArray &tag, const QByteArray &file)
{
    return tag.left(6) + QByteArray("\x7f\x7f\x7f\x7f", 4) + tag.mid(10) + file;
}

// The raw AAC file with the tag between its frames, at a third and at two
// thirds of them.
QByteArray aacWithTagsBetweenFrames(const QByteArray &aac, const QByteArray &tag)
{
    QList<qsizetype> frameStarts;
    for (qsizetype at = 0; at + 7 <= aac.size() && quint8(aac[at]) == 0xff;) {
        frameStarts.append(at);
        at += ((quint8(aac[at + 3]) & 3) << 11) | (quint8(aac[at + 4]) << 3) | (quint8(aac[at + 5]) >> 5);
    }
    if (frameStarts.size() < 3)
        return QByteArray();
    const qsizetype third = frameStarts[frameStarts.size() / 3], twoThirds = frameStarts[2 * frameStarts.size() / 3];
    return aac.left(third) + tag + aac.mid(third, twoThirds - third) + tag + aac.mid(twoThirds);
}

// The WAV or AIFF file with a chunk of that id holding the tag, after the samples.
QByteArray withTagChunk(QByteArray file, const QByteArray &id, const QByteArray &tag)
{
    const bool bigEndian = file.startsWith("FORM");
    QByteArray size(4, '\0');
    if (bigEndian)
        qToBigEndian(quint32(tag.size()), size.data());
    else
        qToLittleEndian(quint32(tag.size()), size.data());
    file += id + size + tag;
    if (tag.size() & 1)
        file += '\0';
    if (bigEndian)
        qToBigEndian(quint32(file.size() - 8), file.data() + 4);
    else
        qToLittleEndian(quint32(file.size() - 8), file.data() + 4);
    return file;
}

// The FLAC file with a VORBIS_COMMENT block of count comments, each of a
// field of its own.
QByteArray flacWithComments(const QByteArray &flac, int count)
{
    QByteArray comments;
    auto le32 = [](quint32 v) {
        QByteArray bytes(4, '\0');
        qToLittleEndian(v, bytes.data());
        return bytes;
    };
    comments += le32(6) + QByteArray("vendor") + le32(quint32(count));
    for (int i = 0; i < count; ++i) {
        const QByteArray entry = "F" + QByteArray::number(i) + "=v";
        comments += le32(quint32(entry.size())) + entry;
    }
    // The blocks as they were, but the comment block in place of theirs.
    QList<std::pair<int, QByteArray>> blocks;
    qsizetype at = 4;
    bool last = false;
    while (!last && at + 4 <= flac.size()) {
        const int type = quint8(flac[at]) & 0x7f;
        last = quint8(flac[at]) & 0x80;
        const qsizetype length =
            (qsizetype(quint8(flac[at + 1])) << 16) | (quint8(flac[at + 2]) << 8) | quint8(flac[at + 3]);
        if (type != 4)
            blocks.append({type, flac.mid(at + 4, length)});
        at += 4 + length;
    }
    blocks.insert(1, {4, comments});
    QByteArray out("fLaC");
    for (qsizetype i = 0; i < blocks.size(); ++i) {
        const QByteArray &data = blocks[i].second;
        out += char(blocks[i].first | (i + 1 == blocks.size() ? 0x80 : 0));
        out += char((data.size() >> 16) & 0xff);
        out += char((data.size() >> 8) & 0xff);
        out += char(data.size() & 0xff);
        out += data;
    }
    return out + flac.mid(at);
}

// The MP4 file followed by a udta box holding a udta box, and so on,
// depth deep.
QByteArray mp4WithNestedBoxes(const QByteArray &mp4, int depth)
{
    QByteArray nest(qsizetype(depth) * 8, '\0');
    for (int level = 0; level < depth; ++level) {
        const QByteArray header = bigEndian32(quint32((depth - level) * 8)) + QByteArray("udta");
        nest.replace(qsizetype(level) * 8, 8, header);
    }
    return mp4 + nest;
}

// The AIFF file whose COMM chunk declares 0xFFFFFFFF sample frames.
QByteArray aiffWithEndlessFrames(QByteArray aiff)
{
    const qsizetype comm = aiff.indexOf("COMM");
    if (comm < 0)
        return QByteArray();
    aiff.replace(comm + 10, 4, bigEndian32(0xFFFFFFFFu));
    return aiff;
}

// The MP4 file whose chunk offset table claims 2^29 entries.
QByteArray mp4WithHugeChunkTable(QByteArray mp4)
{
    const qsizetype stco = mp4.indexOf("stco");
    if (stco < 0)
        return QByteArray();
    mp4.replace(stco + 8, 4, bigEndian32(1u << 29));
    return mp4;
}

// A text frame's content whose texts inflate to about 16 MiB (the most a
// frame may): head (the encoding byte, and what comes before the texts),
// then unit (a text and its NUL) over and over.
QByteArray inflatingTexts(const QByteArray &head, const QByteArray &unit)
{
    QByteArray block;
    while (block.size() < (64 << 10))
        block += unit;
    return head + block.repeated(255);
}

// An ID3v2.4 frame, its content zlib-compressed (with the data length that
// v2.4 requires then) or as it is.
QByteArray frame24(const QByteArray &id, const QByteArray &content, bool compressed = true)
{
    if (!compressed)
        return id + synchsafe(quint32(content.size())) + QByteArray(2, '\0') + content;
    const QByteArray stream = deflated(QByteArray(), content, content.size());
    return id + synchsafe(quint32(4 + stream.size())) + QByteArray("\0\x09", 2) + synchsafe(quint32(content.size())) +
           stream;
}

QByteArray tag24(const QByteArray &frames, bool footer = false)
{
    const QByteArray size = synchsafe(quint32(frames.size()));
    return QByteArray("ID3\x04\x00", 5) + char(footer ? 0x10 : 0) + size + frames +
           (footer ? QByteArray("3DI\x04\x00\x10", 6) + size : QByteArray());
}

// "a a a …" as a title of many fields "a" is shown.
QString shownLetters()
{
    return TagReading::readableText(QStringLiteral("a ").repeated(2000).trimmed());
}

// The MP4 file whose every track's tables claim samples of 100 bytes each,
// 10,000,000 of them (no table of sizes), all in the first chunk: box sizes
// unchanged.
QByteArray mp4ClaimingSamples(QByteArray mp4)
{
    constexpr quint32 samples = 10'000'000;
    int tracks = 0;
    for (qsizetype at = mp4.indexOf("stsz"); at >= 4; at = mp4.indexOf("stsz", at + 4)) {
        mp4.replace(at + 8, 8, bigEndian32(100) + bigEndian32(samples));
        ++tracks;
    }
    for (qsizetype at = mp4.indexOf("stts"); at >= 4; at = mp4.indexOf("stts", at + 4))
        mp4.replace(at + 8, 12, bigEndian32(1) + bigEndian32(samples) + bigEndian32(1024));
    for (qsizetype at = mp4.indexOf("stsc"); at >= 4; at = mp4.indexOf("stsc", at + 4))
        mp4.replace(at + 8, 16, bigEndian32(1) + bigEndian32(1) + bigEndian32(samples) + bigEndian32(1));
    return tracks > 0 ? mp4 : QByteArray();
}

// The WAV file with a LIST/INFO chunk of count entries of distinct ids
// after its samples.
QByteArray wavWithInfoEntries(QByteArray wav, int count)
{
    QByteArray entries("INFO");
    entries.reserve(4 + qsizetype(count) * 10);
    for (int i = 0; i < count; ++i) {
        const char id[4] = {char('A' + i / 17576 % 26), char('a' + i / 676 % 26), char('A' + i / 26 % 26),
                            char('a' + i % 26)};
        entries += QByteArray(id, 4) + QByteArray("\x02\0\0\0v\0", 6);
    }
    QByteArray size(4, '\0');
    qToLittleEndian(quint32(entries.size()), size.data());
    wav += QByteArray("LIST") + size + entries;
    qToLittleEndian(quint32(wav.size() - 8), wav.data() + 4);
    return wav;
}

// The AIFF file with count text chunks (NAME, AUTH, ANNO, (c) in turn)
// after its samples.
QByteArray aiffWithTextChunks(QByteArray aiff, int count)
{
    static const char *const ids[] = {"NAME", "AUTH", "ANNO", "(c) "};
    for (int i = 0; i < count; ++i)
        aiff += QByteArray(ids[i % 4], 4) + bigEndian32(4) + QByteArray("text");
    qToBigEndian(quint32(aiff.size() - 8), aiff.data() + 4);
    return aiff;
}

// The raw AAC followed by an APEv2 tag (footer only) of that many text
// items, each of its own key.
QByteArray aacWithApeTag(const QByteArray &aac, int items)
{
    auto le32 = [](quint32 v) {
        QByteArray bytes(4, '\0');
        qToLittleEndian(v, bytes.data());
        return bytes;
    };
    QByteArray tag;
    for (int i = 0; i < items; ++i) {
        const QByteArray value = QByteArray::number(i);
        tag += le32(quint32(value.size())) + le32(0) + "K" + QByteArray::number(i) + QByteArray(1, '\0') + value;
    }
    constexpr int footer = 32;
    tag += QByteArray("APETAGEX") + le32(2000) + le32(quint32(tag.size() + footer)) + le32(quint32(items)) + le32(0) +
           QByteArray(8, '\0');
    return aac + tag;
}

// The CPU time this thread has taken, in seconds.
double threadCpuSeconds()
{
    timespec now{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) + double(now.tv_nsec) / 1e9;
}

// What a reader must make of a file.
struct Expected
{
    // Playback refuses the file with this reason (and peaks give the
    // placeholder, tags no duration); empty: the valid part is read.
    QString refusal;
    double seconds = 0; // the valid part's length
    int sampleRate = 0;
    // Tag reading may find no duration, as for a length that cannot be right.
    bool durationMayBeUnknown = false;
    // Tag reading estimates the length from the size (raw AAC): any will do.
    bool durationEstimated = false;
    // The title and genre the tags show; absent: any.
    std::optional<QString> title = {}, genre = {};
    // The most CPU time (seconds) reading the tags, or opening the file to
    // play it, may take; 0: unchecked.
    double cpuSeconds = 0;
};

} // namespace

Q_DECLARE_METATYPE(Reader)
Q_DECLARE_METATYPE(Expected)

class HostileFilesTest : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;
    // Where ORVANTIS_HOSTILE_FILES_INTO names a folder, the files are made
    // there and kept, and no test runs: the desktop test lists them in the
    // real window.
    const QString m_keptIn = qEnvironmentVariable("ORVANTIS_HOSTILE_FILES_INTO");
    QMap<QString, std::pair<QString, Expected>> m_files; // row name: path, expectation

    QString path(const QString &name) const
    {
        return m_keptIn.isEmpty() ? m_dir.filePath(name) : QDir(m_keptIn).filePath(name);
    }

    // Files whose containers claim, or hold, more than a reader may build
    // from them: metadata FFmpeg would keep entry by entry, whatever the
    // file's name, and sample tables claiming what the file does not hold.
    void addContainerFiles()
    {
        QString why;
        Fixtures::AudioRecipe flac;
        QFile flacSource(Fixtures::cachedAudio(flac, &why));
        QVERIFY2(flacSource.open(QIODevice::ReadOnly), qPrintable(why));
        const QByteArray commented = flacWithComments(flacSource.readAll(), 50000);
        for (const char *name : {"comments-flac.mp3", "comments-flac.m4a"}) {
            QVERIFY(write(QLatin1String(name), commented));
            m_files[QStringLiteral("flac named %1 with 50,000 comments").arg(QLatin1String(name).mid(14))] = {
                path(QLatin1String(name)), Expected{QString(), 1.0, 44100}};
        }
        Fixtures::AudioRecipe wav;
        wav.format = QStringLiteral("wav");
        QFile wavSource(Fixtures::cachedAudio(wav, &why));
        QVERIFY2(wavSource.open(QIODevice::ReadOnly), qPrintable(why));
        const QByteArray info = wavWithInfoEntries(wavSource.readAll(), 50000);
        for (const char *name : {"info.wav", "info-wav.mp3"}) {
            QVERIFY(write(QLatin1String(name), info));
            m_files[QStringLiteral("wav named %1 with 50,000 INFO ids").arg(QLatin1String(name))] = {
                path(QLatin1String(name)), Expected{QString(), 1.0, 44100}};
        }
        Fixtures::AudioRecipe aiff;
        aiff.format = QStringLiteral("aiff");
        QFile aiffSource(Fixtures::cachedAudio(aiff, &why));
        QVERIFY2(aiffSource.open(QIODevice::ReadOnly), qPrintable(why));
        QVERIFY(write(QStringLiteral("texts.aiff"), aiffWithTextChunks(aiffSource.readAll(), 50000)));
        m_files[QStringLiteral("aiff with 50,000 text chunks")] = {path(QStringLiteral("texts.aiff")),
                                                                   Expected{QString(), 1.0, 44100}};

        const QString claims = QStringLiteral("its headers claim more than the file holds");
        Fixtures::AudioRecipe m4a;
        m4a.format = QStringLiteral("m4a");
        QFile m4aSource(Fixtures::cachedAudio(m4a, &why));
        QVERIFY2(m4aSource.open(QIODevice::ReadOnly), qPrintable(why));
        const QByteArray claiming = mp4ClaimingSamples(m4aSource.readAll());
        QVERIFY(!claiming.isEmpty());
        QVERIFY(write(QStringLiteral("claiming.m4a"), claiming));
        m_files[QStringLiteral("m4a whose track claims 10,000,000 samples of 100 bytes")] = {
            path(QStringLiteral("claiming.m4a")), Expected{claims}};
        const QString eight = path(QStringLiteral("eight-source.m4a"));
        QStringList arguments{QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                              QStringLiteral("sine=duration=1")};
        for (int i = 0; i < 8; ++i)
            arguments << QStringLiteral("-map") << QStringLiteral("0:a");
        arguments << QStringLiteral("-c:a") << QStringLiteral("aac") << QStringLiteral("-f") << QStringLiteral("mp4")
                  << eight;
        QCOMPARE(Fixtures::runFfmpeg(arguments, &why), 0);
        QFile eightSource(eight);
        QVERIFY(eightSource.open(QIODevice::ReadOnly));
        const QByteArray eightClaiming = mp4ClaimingSamples(eightSource.readAll());
        QVERIFY(!eightClaiming.isEmpty());
        QVERIFY(write(QStringLiteral("claiming-eight.m4a"), eightClaiming));
        m_files[QStringLiteral("m4a of 8 tracks each claiming 10,000,000 samples")] = {
            path(QStringLiteral("claiming-eight.m4a")), Expected{claims}};
    }

    // Ogg files that would keep a reader busy: header packets by the ten
    // thousand, bytes in the audio that look like first pages everywhere.
    void addOggFiles()
    {
        QString why;
        const QString flacOgg = path(QStringLiteral("flac-source.ogg"));
        QCOMPARE(Fixtures::runFfmpeg({QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                                      QStringLiteral("sine=duration=1"), QStringLiteral("-c:a"), QStringLiteral("flac"),
                                      QStringLiteral("-f"), QStringLiteral("ogg"), flacOgg},
                                     &why),
                 0);
        QFile flacSource(flacOgg);
        QVERIFY(flacSource.open(QIODevice::ReadOnly));
        const QByteArray headerPackets = oggFlacWithCommentPackets(flacSource.readAll(), 50000);
        QVERIFY(headerPackets.size() > 2200000);
        QVERIFY(write(QStringLiteral("header-packets.ogg"), headerPackets));
        Expected headers{QString(), 1.0, 44100};
        headers.cpuSeconds = 1.0;
        m_files[QStringLiteral("ogg flac claiming 50,000 header packets, each a comment")] = {
            path(QStringLiteral("header-packets.ogg")), headers};

        const QString opusOgg = path(QStringLiteral("opus-source.ogg"));
        QCOMPARE(Fixtures::runFfmpeg({QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                                      QStringLiteral("sine=duration=1"), QStringLiteral("-c:a"),
                                      QStringLiteral("libopus"), opusOgg},
                                     &why),
                 0);
        QFile opusSource(opusOgg);
        QVERIFY(opusSource.open(QIODevice::ReadOnly));
        qint64 frames = 0;
        const QByteArray lookalikes = opusWithPageLookalikes(opusSource.readAll(), qint64(20) << 20, &frames);
        QVERIFY(!lookalikes.isEmpty());
        QVERIFY(write(QStringLiteral("lookalikes.opus"), lookalikes));
        Expected lookalike{QString(), double(frames) / 48000, 48000};
        lookalike.cpuSeconds = 1.0;
        m_files[QStringLiteral("opus whose audio looks like first pages")] = {path(QStringLiteral("lookalikes.opus")),
                                                                              lookalike};

        // 2 s of Opus, a gigabyte of nothing (sparse: no disk), and a last
        // page of another stream's: no walk reads the gigabyte.
        opusSource.seek(0);
        const QByteArray opus = opusSource.readAll();
        QList<OggPageParts> opusPages = oggPagesOf(opus);
        QVERIFY(!opusPages.isEmpty());
        QFile gigabyte(path(QStringLiteral("gigabyte.opus")));
        QVERIFY(gigabyte.open(QIODevice::WriteOnly));
        QVERIFY(gigabyte.write(opus) == opus.size());
        QVERIFY(gigabyte.seek(opus.size() + (qint64(1) << 30)));
        const QByteArray other = oggPage(6, 0, opusPages[0].serial + 1, 0, opusPages[0].lacing, opusPages[0].body);
        QVERIFY(gigabyte.write(other) == other.size());
        gigabyte.close();
        Expected sparse{QString(), 1.0, 48000, true};
        sparse.cpuSeconds = 2.0;
        m_files[QStringLiteral("opus, a gigabyte, then another stream's page")] = {gigabyte.fileName(), sparse};
    }

    // Files that would keep a reader busy for many seconds of CPU time, by
    // name: each read of them stays within a second.
    QStringList m_timedFiles;

    void addBudgetFiles()
    {
        QString why;
        Fixtures::AudioRecipe aac;
        aac.format = QStringLiteral("aac");
        QFile aacSource(Fixtures::cachedAudio(aac, &why));
        QVERIFY2(aacSource.open(QIODevice::ReadOnly), qPrintable(why));
        const QByteArray apeTagged = aacWithApeTag(aacSource.readAll(), 65536);
        QVERIFY(write(QStringLiteral("ape.aac"), apeTagged));
        const QString ape = QStringLiteral("aac with an APE tag of 65,536 items");
        m_files[ape] = {path(QStringLiteral("ape.aac")), Expected{QString(), 1.0, 44100, false, true}};
        m_timedFiles << ape;
    }

    bool write(const QString &name, const QByteArray &bytes) const
    {
        QFile file(path(name));
        return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
#ifndef __SANITIZE_ADDRESS__ // which maps terabytes of shadow memory
        rlimit limit{};
        QCOMPARE(::getrlimit(RLIMIT_AS, &limit), 0);
        limit.rlim_cur = rlim_t((statusKilobytes("VmSize:") << 10) + addressSpaceGrowth);
        QCOMPARE(::setrlimit(RLIMIT_AS, &limit), 0);
#endif
        const QString notRegular = QStringLiteral("not a regular file");
        const QString notAudio = QStringLiteral("not an audio file");

        QCOMPARE(::mkfifo(QFile::encodeName(path(QStringLiteral("fifo.flac"))).constData(), 0600), 0);
        m_files[QStringLiteral("fifo")] = {path(QStringLiteral("fifo.flac")), Expected{notRegular}};
        QVERIFY(QFile::link(QStringLiteral("/dev/zero"), path(QStringLiteral("zero.flac"))));
        m_files[QStringLiteral("link to /dev/zero")] = {path(QStringLiteral("zero.flac")), Expected{notRegular}};

        QString why;
        Fixtures::AudioRecipe mp3;
        mp3.format = QStringLiteral("mp3");
        QVERIFY(Fixtures::copyAudio(mp3, path(QStringLiteral("real.mp3")), &why));
        QVERIFY(write(QStringLiteral("self.mp3"), "ffconcat version 1.0\nfile self.mp3\nfile self.mp3\n"));
        m_files[QStringLiteral("ffconcat naming itself")] = {path(QStringLiteral("self.mp3")), Expected{notAudio}};
        QCOMPARE(::mkfifo(QFile::encodeName(path(QStringLiteral("pipe.mp3"))).constData(), 0600), 0);
        QVERIFY(write(QStringLiteral("concat-fifo.mp3"), "ffconcat version 1.0\nfile pipe.mp3\n"));
        m_files[QStringLiteral("ffconcat naming a fifo")] = {path(QStringLiteral("concat-fifo.mp3")),
                                                             Expected{notAudio}};
        QVERIFY(write(QStringLiteral("concat-real.mp3"), "ffconcat version 1.0\nfile real.mp3\n"));
        m_files[QStringLiteral("ffconcat naming an mp3")] = {path(QStringLiteral("concat-real.mp3")),
                                                             Expected{notAudio}};
        QVERIFY(write(QStringLiteral("playlist.mp3"), "#EXTM3U\n#EXT-X-VERSION:3\n#EXT-X-TARGETDURATION:10\n"
                                                      "#EXTINF:10.0,\nreal.mp3\n#EXT-X-ENDLIST\n"));
        m_files[QStringLiteral("hls naming a local segment")] = {path(QStringLiteral("playlist.mp3")),
                                                                 Expected{notAudio}};

        // A pre-allocated download that stopped after 5 s of FLAC, and one
        // that never started: sparse, so they cost no disk.
        Fixtures::AudioRecipe flac;
        flac.samples = 5 * 44100;
        QVERIFY(Fixtures::copyAudio(flac, path(QStringLiteral("tail.flac")), &why));
        QVERIFY(QFile::resize(path(QStringLiteral("tail.flac")), qint64(4) << 30));
        m_files[QStringLiteral("flac with 4 GB of zeros behind")] = {path(QStringLiteral("tail.flac")),
                                                                     Expected{QString(), 5.0, 44100}};
        QVERIFY(write(QStringLiteral("zeros.flac"), QByteArray()));
        QVERIFY(QFile::resize(path(QStringLiteral("zeros.flac")), qint64(4) << 30));
        m_files[QStringLiteral("4 GB of zeros")] = {path(QStringLiteral("zeros.flac")), Expected{notAudio}};

        QVERIFY(write(QStringLiteral("list.wav"), wavWithHugeList()));
        Fixtures::AudioRecipe aiff;
        aiff.format = QStringLiteral("aiff");
        QFile aiffSource(Fixtures::cachedAudio(aiff, &why));
        QVERIFY2(aiffSource.open(QIODevice::ReadOnly), qPrintable(why));
        QVERIFY(write(QStringLiteral("name.aiff"), aiffWithHugeName(aiffSource.readAll())));
        m_files[QStringLiteral("aiff with a 700 MB NAME chunk")] = {path(QStringLiteral("name.aiff")),
                                                                    Expected{QString(), 1.0, 44100}};
        QFile mp3Source(path(QStringLiteral("real.mp3")));
        QVERIFY(mp3Source.open(QIODevice::ReadOnly));
        QVERIFY(write(QStringLiteral("tag.mp3"), mp3WithHugeTag(mp3Source.readAll())));
        m_files[QStringLiteral("mp3 whose tag claims 256 MB")] = {path(QStringLiteral("tag.mp3")), Expected{notAudio}};
        m_files[QStringLiteral("wav with a 4 GB LIST chunk")] = {path(QStringLiteral("list.wav")),
                                                                 Expected{QString(), 2.5, 8000}};

        // 3 s of MP3 with 60 MB of zeros behind (a pre-allocated download),
        // and one whose Info header counts its first 3 s of 63 (two files
        // put end to end): listed as long as they play.
        Fixtures::AudioRecipe threeSeconds = mp3;
        threeSeconds.samples = 3 * 44100;
        QVERIFY(Fixtures::copyAudio(threeSeconds, path(QStringLiteral("zeros-behind.mp3")), &why));
        QFile threeSecondsFile(path(QStringLiteral("zeros-behind.mp3")));
        QVERIFY(threeSecondsFile.open(QIODevice::ReadOnly));
        const QByteArray threeSecondsBytes = threeSecondsFile.readAll();
        QVERIFY(QFile::resize(threeSecondsFile.fileName(), threeSecondsBytes.size() + (qint64(60) << 20)));
        m_files[QStringLiteral("mp3 with 60 MB of zeros behind")] = {threeSecondsFile.fileName(),
                                                                     Expected{QString(), 3.0, 44100}};
        const QString sixty = path(QStringLiteral("sixty.mp3"));
        QCOMPARE(Fixtures::runFfmpeg({QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                                      QStringLiteral("sine=duration=60:sample_rate=44100"), QStringLiteral("-ac"),
                                      QStringLiteral("2"), QStringLiteral("-b:a"), QStringLiteral("128k"),
                                      QStringLiteral("-write_xing"), QStringLiteral("0"), sixty},
                                     &why),
                 0);
        QFile sixtyFile(sixty);
        QVERIFY(sixtyFile.open(QIODevice::ReadOnly));
        QVERIFY(write(QStringLiteral("end-to-end.mp3"), threeSecondsBytes + sixtyFile.readAll()));
        m_files[QStringLiteral("mp3 whose header counts 3 s of 63")] = {path(QStringLiteral("end-to-end.mp3")),
                                                                        Expected{QString(), 63.0, 44100}};

        QFile realMp3(path(QStringLiteral("real.mp3")));
        QVERIFY(realMp3.open(QIODevice::ReadOnly));
        QVERIFY(write(QStringLiteral("bomb.mp3"), mp3WithCompressedBomb(realMp3.readAll())));
        m_files[QStringLiteral("mp3 whose compressed frame inflates to 256 MiB")] = {path(QStringLiteral("bomb.mp3")),
                                                                                     Expected{QString(), 1.0, 44100}};

        // A 1 MB WAV and AIFF whose ID3v2 chunk inflates to 600 MiB: the
        // tag reader keeps to its budget, and FFmpeg never sees the chunk.
        const QByteArray inflating = id3v24WithCompressedFrames();
        Fixtures::AudioRecipe wav;
        wav.format = QStringLiteral("wav");
        wav.samples = 6 * 44100;
        QFile wavSource(Fixtures::cachedAudio(wav, &why));
        QVERIFY2(wavSource.open(QIODevice::ReadOnly), qPrintable(why));
        const QByteArray wavBytes = wavSource.readAll();
        QVERIFY(write(QStringLiteral("id3-chunk.wav"), withTagChunk(wavBytes, "id3 ", inflating)));
        m_files[QStringLiteral("wav whose id3 chunk inflates to 600 MiB")] = {path(QStringLiteral("id3-chunk.wav")),
                                                                              Expected{QString(), 6.0, 44100}};
        QVERIFY(write(QStringLiteral("ID3-chunk.wav"), withTagChunk(wavBytes, "ID3 ", inflating)));
        m_files[QStringLiteral("wav whose ID3 chunk inflates to 600 MiB")] = {path(QStringLiteral("ID3-chunk.wav")),
                                                                              Expected{QString(), 6.0, 44100}};
        Fixtures::AudioRecipe longAiff = aiff;
        longAiff.samples = 6 * 44100;
        QFile longAiffSource(Fixtures::cachedAudio(longAiff, &why));
        QVERIFY2(longAiffSource.open(QIODevice::ReadOnly), qPrintable(why));
        QVERIFY(write(QStringLiteral("id3-chunk.aiff"), withTagChunk(longAiffSource.readAll(), "ID3 ", inflating)));
        m_files[QStringLiteral("aiff whose ID3 chunk inflates to 600 MiB")] = {path(QStringLiteral("id3-chunk.aiff")),
                                                                               Expected{QString(), 6.0, 44100}};

        // FFmpeg's own tag reader would inflate three frames of 100 MiB
        // each: wherever FFmpeg could come across such a tag, it passes over
        // it unread.
        const QByteArray threeInflating = id3v24WithCompressedFrames(3);
        realMp3.seek(0);
        QVERIFY(write(QStringLiteral("claiming.mp3"), behindTagClaimingMore(threeInflating, realMp3.readAll())));
        m_files[QStringLiteral("mp3 whose compressed tag claims more than the file")] = {
            path(QStringLiteral("claiming.mp3")), Expected{notAudio}};
        Fixtures::AudioRecipe aac;
        aac.format = QStringLiteral("aac");
        QFile aacSource(Fixtures::cachedAudio(aac, &why));
        QVERIFY2(aacSource.open(QIODevice::ReadOnly), qPrintable(why));
        const QByteArray taggedAac = aacWithTagsBetweenFrames(aacSource.readAll(), threeInflating);
        QVERIFY(!taggedAac.isEmpty());
        QVERIFY(write(QStringLiteral("between.aac"), taggedAac));
        m_files[QStringLiteral("aac with compressed tags between its frames")] = {
            path(QStringLiteral("between.aac")), Expected{QString(), 1.0, 44100, false, true}};
        QByteArray smallTags;
        for (int i = 0; i < 17; ++i)
            smallTags += QByteArray("ID3\x04\0\0\0\0\0\x10", 10) + QByteArray(16, '\0');
        realMp3.seek(0);
        QVERIFY(write(QStringLiteral("seventeen.mp3"), smallTags + threeInflating + realMp3.readAll()));
        m_files[QStringLiteral("mp3 behind 17 small tags and a compressed one")] = {
            path(QStringLiteral("seventeen.mp3")), Expected{QString(), 1.0, 44100}};

        // The same tag in every place a tag reader meets one: before the
        // MP3's audio, in a WAV's and an AIFF's chunk, before a FLAC's
        // "fLaC". Each is read without inflating the frame.
        QFile flacTagged(Fixtures::cachedAudio(flac, &why));
        QVERIFY2(flacTagged.open(QIODevice::ReadOnly), qPrintable(why));
        const QByteArray flacBytes = flacTagged.readAll();
        longAiffSource.seek(0);
        const QByteArray aiffBytes = longAiffSource.readAll();
        realMp3.seek(0);
        const QByteArray mp3Bytes = realMp3.readAll();
        const struct
        {
            const char *name;
            Layout layout;
            QByteArray id, head;
            qint64 inflated;
        } tags[] = {
            {"text frame of 5 bytes before its stream", Layout::shortFrame, "TXXX", QByteArray("\0bomb\0", 6),
             qint64(100) << 20},
            {"last frame running past the tag", Layout::pastTheTag, "TXXX", QByteArray("\0bomb\0", 6),
             qint64(100) << 20},
            {"v2.3 extended header read as v2.4's", Layout::extendedHeader, "TXXX", QByteArray("\0bomb\0", 6),
             qint64(100) << 20},
            {"cover frame of 5 bytes before its stream", Layout::shortFrame, "APIC",
             QByteArray("\0image/png\0\x03\0", 13), qint64(100) << 20},
            {"title frame of 5 bytes inflating to 150 MiB", Layout::shortFrame, "TIT2", QByteArray(1, '\0'),
             qint64(150) << 20},
        };
        int written = 0;
        for (const auto &tag : tags) {
            const QByteArray bytes = hostileTag(tag.layout, tag.id, tag.head, tag.inflated);
            const auto add = [&](const char *container, const char *extension, const QByteArray &file, double seconds) {
                const QString name = QStringLiteral("layout%1.%2").arg(++written).arg(QLatin1String(extension));
                QVERIFY(write(name, file));
                m_files[QStringLiteral("%1, %2").arg(QLatin1String(container), QLatin1String(tag.name))] = {
                    path(name), Expected{QString(), seconds, 44100}};
            };
            add("mp3", "mp3", bytes + mp3Bytes, 1.0);
            add("wav id3 chunk", "wav", withTagChunk(wavBytes, "id3 ", bytes), 6.0);
            add("aiff ID3 chunk", "aiff", withTagChunk(aiffBytes, "ID3 ", bytes), 6.0);
            add("flac", "flac", bytes + flacBytes, 5.0);
        }

        // Texts within the caps that a tag library would turn into lists of
        // millions of strings (a few hundred bytes each): frames inflating to
        // 16 MiB of one-letter texts, or of one text, in every layout and
        // place; and a genre of 250,000 values. Read as they are shown.
        const QByteArray letters = inflatingTexts(QByteArray(1, '\0'), QByteArray("a\0", 2));
        const QByteArray title = tag24(frame24("TIT2", letters));
        // UTF-16: a description, then one text.
        const QByteArray oneText = inflatingTexts(QByteArray("\x01"
                                                             "eng\xff\xfe\0\0\xff\xfe",
                                                             10),
                                                  QByteArray("a\0", 2));
        QByteArray genres("\0", 1);
        for (int i = 0; i < 250000; ++i)
            genres += (i ? QByteArray("\0g", 2) : QByteArray("g")) + QByteArray::number(i);
        QStringList genreNames;
        for (int i = 0; i < 1000; ++i)
            genreNames << QStringLiteral("g%1").arg(i);
        QByteArray wavWithTags = wavBytes, leadingTags;
        for (int i = 0; i < 50; ++i) {
            wavWithTags = withTagChunk(wavWithTags, "id3 ", title);
            leadingTags += title;
        }
        aacSource.seek(0);
        const QByteArray aacBytes = aacSource.readAll();
        QVERIFY(!aacBytes.isEmpty());
        // A chapter holds frames of its own, which a tag library would
        // inflate by its own rules: here a title of 200 MiB.
        constexpr qint64 chapterTitle = qint64(200) << 20;
        const QByteArray chapterStream = deflated(QByteArray(1, '\0'), QByteArray(1 << 20, 'a'), chapterTitle);
        const QByteArray chapterFrame = "TIT2" + synchsafe(quint32(4 + chapterStream.size())) +
                                        QByteArray("\0\x09", 2) + synchsafe(quint32(chapterTitle)) + chapterStream;
        const QByteArray chapter = frame24("CHAP", QByteArray("c1\0", 3) + QByteArray(16, '\0') + chapterFrame, false);
        const struct
        {
            const char *name, *extension;
            QByteArray bytes;
            double seconds;
            std::optional<QString> title = {}, genre = {};
        } texts[] = {
            {"mp3, title of 8 million fields", "mp3", title + mp3Bytes, 1.0, shownLetters()},
            {"mp3, three frames of 8 million fields", "mp3",
             tag24(frame24("TIT2", letters) + frame24("TPE1", letters) + frame24("TALB", letters)) + mp3Bytes, 1.0,
             shownLetters()},
            {"mp3, UTF-16 title of 4 million fields", "mp3",
             tag24(
                 frame24("TIT2", inflatingTexts("\x01\xff\xfe" + QByteArray("a\0\0\0", 4), QByteArray("a\0\0\0", 4)))) +
                 mp3Bytes,
             1.0, shownLetters()},
            {"mp3, TXXX of 8 million fields", "mp3",
             tag24(frame24("TXXX", inflatingTexts(QByteArray("\0d\0", 3), QByteArray("a\0", 2)))) + mp3Bytes, 1.0},
            {"mp3, 50 tags of a title of 8 million fields", "mp3", leadingTags + mp3Bytes, 1.0, shownLetters()},
            {"mp3, title of 8 million fields, tag with a footer", "mp3",
             tag24(frame24("TIT2", letters), true) + mp3Bytes, 1.0, shownLetters()},
            {"flac, title of 8 million fields before fLaC", "flac", title + flacBytes, 5.0, shownLetters()},
            {"aiff, title of 8 million fields in the ID3 chunk", "aiff", withTagChunk(aiffBytes, "ID3 ", title), 6.0,
             shownLetters()},
            {"wav, 50 id3 chunks of a title of 8 million fields", "wav", wavWithTags, 6.0, shownLetters()},
            {"mp3, UTF-16 comment of 16 MiB", "mp3", tag24(frame24("COMM", oneText)) + mp3Bytes, 1.0},
            {"mp3, UTF-16 lyrics of 16 MiB", "mp3", tag24(frame24("USLT", oneText)) + mp3Bytes, 1.0},
            {"mp3, TXXX comment of 16 MiB", "mp3",
             tag24(frame24("TXXX", inflatingTexts(QByteArray("\0comment\0", 9), "a"))) + mp3Bytes, 1.0},
            {"mp3, two titles of 15 MiB of fields", "mp3",
             tag24(frame24("TIT2", letters.first(15 << 20)) + frame24("TPE1", letters.first(15 << 20))) + mp3Bytes, 1.0,
             shownLetters()},
            {"mp3, chapter holding a compressed title of 200 MiB", "mp3", tag24(chapter) + mp3Bytes, 1.0},
            {"mp3, genre of 250,000 values", "mp3", tag24(frame24("TCON", genres, false)) + mp3Bytes, 1.0, std::nullopt,
             TagReading::readableText(genreNames.join(QLatin1Char(' ')))},
        };
        for (const auto &text : texts) {
            const QString name = QStringLiteral("texts%1.%2").arg(++written).arg(QLatin1String(text.extension));
            QVERIFY(text.bytes.size() < (2 << 20));
            QVERIFY(write(name, text.bytes));
            m_files[QLatin1String(text.name)] = {
                path(name), Expected{QString(), text.seconds, 44100, false, false, text.title, text.genre}};
        }
        const QString adts = QStringLiteral("texts%1.aac").arg(++written);
        QVERIFY(write(adts, title + aacBytes));
        m_files[QStringLiteral("aac, title of 8 million fields before the frames")] = {
            path(adts), Expected{QString(), 1.0, 44100, false, true, shownLetters()}};

        QFile flacSource(Fixtures::cachedAudio(flac, &why));
        QVERIFY2(flacSource.open(QIODevice::ReadOnly), qPrintable(why));
        // Read in time linear in the comments (in the square of them, 100,000
        // took over 10 s).
        QVERIFY(write(QStringLiteral("comments.flac"), flacWithComments(flacSource.readAll(), 100000)));
        m_files[QStringLiteral("flac with 100,000 comments")] = {path(QStringLiteral("comments.flac")),
                                                                 Expected{QString(), 5.0, 44100}};

        Fixtures::AudioRecipe m4a;
        m4a.format = QStringLiteral("m4a");
        QFile m4aSource(Fixtures::cachedAudio(m4a, &why));
        QVERIFY2(m4aSource.open(QIODevice::ReadOnly), qPrintable(why));
        const QByteArray m4aBytes = m4aSource.readAll();
        QVERIFY(write(QStringLiteral("nested.m4a"), mp4WithNestedBoxes(m4aBytes, 100000)));
        m_files[QStringLiteral("m4a with boxes nested 100,000 deep")] = {path(QStringLiteral("nested.m4a")),
                                                                         Expected{notAudio}};
        const QByteArray hugeTable = mp4WithHugeChunkTable(m4aBytes);
        QVERIFY(!hugeTable.isEmpty());
        QVERIFY(write(QStringLiteral("table.m4a"), hugeTable));
        m_files[QStringLiteral("m4a whose chunk table claims 2^29 entries")] = {
            path(QStringLiteral("table.m4a")), Expected{QStringLiteral("its headers claim more than the file holds")}};

        aiffSource.seek(0);
        const QByteArray endless = aiffWithEndlessFrames(aiffSource.readAll());
        QVERIFY(!endless.isEmpty());
        QVERIFY(write(QStringLiteral("frames.aiff"), endless));
        m_files[QStringLiteral("aiff whose COMM claims 2^32 - 1 frames")] = {path(QStringLiteral("frames.aiff")),
                                                                             Expected{QString(), 1.0, 44100}};

        const QString opus = path(QStringLiteral("source.ogg"));
        QCOMPARE(Fixtures::runFfmpeg({QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                                      QStringLiteral("sine=duration=2"), QStringLiteral("-c:a"),
                                      QStringLiteral("libopus"), opus},
                                     &why),
                 0);
        QFile source(opus);
        QVERIFY(source.open(QIODevice::ReadOnly));
        const QByteArray endlessOgg = withEndlessLastPage(source.readAll());
        QVERIFY(!endlessOgg.isEmpty());
        QVERIFY(write(QStringLiteral("endless.ogg"), endlessOgg));
        m_files[QStringLiteral("opus whose last page ends at 2^63")] = {path(QStringLiteral("endless.ogg")),
                                                                        Expected{QString(), 2.0, 48000, true}};
        addContainerFiles();
        addOggFiles();
        addBudgetFiles();
        if (!m_keptIn.isEmpty())
            QSKIP("the files are made and kept for another test");
    }

    // Files of the kernel look regular: each reader refuses them before it
    // reads a byte of them (a read of /proc/self/mem reads memory, one of a
    // /sys file may never end).
    void kernelFilesAreNotRead_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<Reader>("reader");
        const QString link = path(QStringLiteral("status.m4a"));
        if (!QFile::exists(link))
            QVERIFY(QFile::link(QStringLiteral("/proc/self/status"), link));
        for (const QString &file :
             {QStringLiteral("/proc/self/mem"), link, QStringLiteral("/sys/kernel/uevent_seqnum")}) {
            QTest::addRow("%s: tags", qPrintable(file)) << file << Reader::tags;
            QTest::addRow("%s: peaks", qPrintable(file)) << file << Reader::peaks;
            QTest::addRow("%s: playback", qPrintable(file)) << file << Reader::playback;
        }
    }

    void kernelFilesAreNotRead()
    {
        QFETCH(QString, file);
        QFETCH(Reader, reader);
        // Loaded ahead: loading a library reads it.
        QVERIFY(!AudioFile::open(QString()));
        const qint64 before = readCalls();
        QCOMPARE(readCalls() - before, qint64(1));
        const qint64 start = readCalls();
        QString error;
        switch (reader) {
        case Reader::tags:
            QVERIFY(!(TagReading::readMetadata(QUrl::fromLocalFile(file)).duration > 0));
            break;
        case Reader::peaks:
            QVERIFY(isPlaceholder(WaveformExtractor::shared().extractPeaks(QUrl::fromLocalFile(file), 160).result()));
            break;
        case Reader::playback: {
            const OpenedFile opened =
                FileOpener::openNow(Track(Track::Fields{.url = Paths::fileURL(file)}),
                                    [](const QString &path, QString *why) { return AudioFile::open(path, why); });
            QVERIFY(!opened.file);
            error = opened.error;
            break;
        }
        }
        QCOMPARE(readCalls() - start, qint64(1));
        if (reader == Reader::playback)
            QVERIFY2(error.contains(QStringLiteral("a file of the system")), qPrintable(error));
    }

    // Real files with a big cover, within what FFmpeg may allocate at
    // once: listed with their cover and length, and played.
    void bigCoversStayWhole_data()
    {
        QTest::addColumn<QString>("format");
        for (const char *format : {"flac", "mp3", "m4a"})
            QTest::newRow(format) << QString::fromLatin1(format);
    }

    void bigCoversStayWhole()
    {
        QFETCH(QString, format);
        static const QByteArray cover = Fixtures::noiseCover(2240);
        QVERIFY(cover.size() > 15'000'000);
        Fixtures::AudioRecipe recipe;
        recipe.format = format;
        recipe.title = QStringLiteral("Covered");
        recipe.cover = cover;
        QString why;
        const QString path = Fixtures::cachedAudio(recipe, &why);
        QVERIFY2(!path.isEmpty(), qPrintable(why));

        const MediaAsset asset = MediaAsset::open(path);
        QVERIFY(asset.loadDuration());
        QVERIFY2(std::abs(*asset.loadDuration() - 1.0) < 0.1, qPrintable(QString::number(*asset.loadDuration())));
        QList<qsizetype> covers;
        for (const MetadataItem &item : asset.loadMetadata().value_or(QList<MetadataItem>())) {
            if (item.commonKey == MetadataCommonKey::artwork && item.dataValue)
                covers.append(item.dataValue->size());
        }
        QCOMPARE(covers, QList<qsizetype>{cover.size()});

        const Outcome played = read(Reader::playback, path);
        QVERIFY2(played.error.isEmpty(), qPrintable(played.error));
        QVERIFY2(std::abs(played.seconds - 1.0) < 0.1, qPrintable(QString::number(played.seconds)));
    }

    // Texts as taggers write them read as they are shown, whole where they
    // are shorter than the cut (the same texts as the reader of hostile
    // ones keeps only the start of): many values, long texts, every encoding,
    // compressed or not.
    void legitimateTextsReadAsShown_data()
    {
        QTest::addColumn<QByteArray>("frame");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("genre");
        const auto utf16 = [](const QString &text) {
            return QByteArray("\xff\xfe", 2) +
                   QByteArray(reinterpret_cast<const char *>(text.utf16()), text.size() * 2);
        };
        const QString accents = QStringLiteral("\u00e9t\u00e9 \U0001F600 ").repeated(400);
        const QString genres = QStringLiteral("Rock Jazz Blues Pop Ambient Folk");
        for (const bool compressed : {false, true}) {
            const char *how = compressed ? "compressed" : "plain";
            const auto row = [&](const char *name, const QByteArray &frames, const QString &title,
                                 const QString &genre = QString()) {
                QTest::addRow("%s, %s", name, how) << frames << title << genre;
            };
            row("title of 999 letters", frame24("TIT2", '\0' + QByteArray(999, 'x'), compressed), QString(999, 'x'));
            row("title of 1,064 letters", frame24("TIT2", '\0' + QByteArray(1064, 'x'), compressed),
                TagReading::readableText(QString(1064, 'x')));
            row("UTF-16 title of 20,000 units", frame24("TIT2", '\x01' + utf16(QString(20000, 'y')), compressed),
                TagReading::readableText(QString(20000, 'y')));
            row("UTF-8 title of accents and emoji", frame24("TIT2", '\x03' + accents.toUtf8(), compressed),
                TagReading::readableText(accents));
            row("UTF-16 title of 600 values",
                frame24("TIT2", '\x01' + (utf16(QStringLiteral("ab")) + QByteArray(2, '\0')).repeated(600), compressed),
                TagReading::readableText(QStringLiteral("ab ").repeated(600).trimmed()));
            row("title of two values far apart",
                frame24("TIT2", QByteArray("\0one", 4) + QByteArray(20000, '\0') + "two", compressed),
                QStringLiteral("one two"));
            row("genre of six values, each twice",
                frame24("TCON", '\0' + (genres.toLatin1().replace(' ', '\0') + '\0').repeated(2), compressed) +
                    frame24("TIT2", QByteArray("\0Song", 5), compressed),
                QStringLiteral("Song"), genres);
            row("title after 200 comments of 8 KB",
                frame24("COMM", QByteArray("\0eng\0", 5) + QByteArray(8000, 'c'), compressed).repeated(200) +
                    frame24("TIT2", QByteArray("\0Song", 5), compressed),
                QStringLiteral("Song"));
            // The frames the rules read are never starved by others of
            // their kind, and a text is cut only after its empty values go.
            row("title after four album-artist frames of 65,000 values",
                frame24("TPE2", '\0' + QByteArray("a\0", 2).repeated(65000), compressed).repeated(4) +
                    frame24("TIT2", QByteArray("\0Real Title", 11), compressed) +
                    frame24("TPE1", QByteArray("\0Real Artist", 12), compressed),
                QStringLiteral("Real Title"));
            row("title of one letter, 131,080 empty values, then 100 letters",
                frame24("TIT2", QByteArray("\0A", 2) + QByteArray(131081, '\0') + QByteArray(100, 'B'), compressed),
                QStringLiteral("A ") + QString(100, QLatin1Char('B')));
            row("genre numbers",
                frame24("TCON",
                        QByteArray("\0"
                                   "17\0"
                                   "8\0"
                                   "Rock",
                                   10),
                        compressed),
                QStringLiteral("legitimate"), QStringLiteral("Rock Jazz"));
        }
    }

    void legitimateTextsReadAsShown()
    {
        QFETCH(QByteArray, frame);
        QFETCH(QString, title);
        QFETCH(QString, genre);
        QFile mp3(path(QStringLiteral("real.mp3")));
        QVERIFY(mp3.open(QIODevice::ReadOnly));
        QVERIFY(write(QStringLiteral("legitimate.mp3"), tag24(frame) + mp3.readAll()));
        const Track track = TagReading::readMetadata(QUrl::fromLocalFile(path(QStringLiteral("legitimate.mp3"))));
        QCOMPARE(track.title, title);
        QCOMPARE(track.genre.value_or(QString()), genre);
    }

    // An MP4 whose audio is not its first track: FFmpeg is shown the audio
    // track alone, which lists and plays whole, every sample as ffmpeg
    // decodes it.
    void otherTracksHidden_data()
    {
        QTest::addColumn<QStringList>("first");
        const QString subtitles = path(QStringLiteral("lines.srt"));
        QVERIFY(write(QStringLiteral("lines.srt"), "1\n00:00:00,000 --> 00:00:00,500\nA line\n"));
        QTest::newRow("video track first")
            << QStringList{QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                           QStringLiteral("testsrc=size=32x32:rate=5:duration=1")};
        QTest::newRow("text track first") << QStringList{QStringLiteral("-i"), subtitles};
    }

    void otherTracksHidden()
    {
        QFETCH(QStringList, first);
        const QString file = path(QStringLiteral("%1.m4a").arg(QLatin1String(QTest::currentDataTag()).left(4)));
        QString why;
        const int made = Fixtures::runFfmpeg(
            first + QStringList{QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                                QStringLiteral("sine=duration=1"), QStringLiteral("-map"), QStringLiteral("0"),
                                QStringLiteral("-map"), QStringLiteral("1:a"), QStringLiteral("-c:a"),
                                QStringLiteral("alac"), QStringLiteral("-c:v"), QStringLiteral("mpeg4"),
                                QStringLiteral("-c:s"), QStringLiteral("mov_text"), QStringLiteral("-f"),
                                QStringLiteral("mp4"), file},
            &why);
        QVERIFY2(made == 0, qPrintable(why));
        const Outcome tags = read(Reader::tags, file);
        QVERIFY2(std::abs(tags.seconds - 1.0) < 0.01, qPrintable(QString::number(tags.seconds)));
        QCOMPARE(tags.sampleRate, 44100);

        QString error;
        const std::unique_ptr<AudioFile> audio = AudioFile::open(file, &error);
        QVERIFY2(audio, qPrintable(error));
        QCOMPARE(audio->length(), qint64(44100));
        std::vector<float> decoded(size_t(44100 + 4096) * size_t(audio->channelCount()));
        decoded.resize(size_t(audio->read(decoded.data(), 44100 + 4096) * audio->channelCount()));
        const QByteArray expected = Fixtures::decodeWithFfmpeg(file, audio->channelCount());
        QCOMPARE(qsizetype(decoded.size() * sizeof(float)), expected.size());
        QVERIFY(std::memcmp(decoded.data(), expected.constData(), size_t(expected.size())) == 0);
    }

    // Tag reading and the opening for playback each take well under the
    // file's CPU budget, whatever the file's tags hold.
    void readsWithinTheirCpuTime_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<Reader>("reader");
        for (const QString &file : std::as_const(m_timedFiles)) {
            QTest::addRow("%s: tags", qPrintable(file)) << file << Reader::tags;
            QTest::addRow("%s: playback", qPrintable(file)) << file << Reader::playback;
        }
    }

    void readsWithinTheirCpuTime()
    {
        QFETCH(QString, file);
        QFETCH(Reader, reader);
        const QString path = m_files.value(file).first;
        const std::optional<double> seconds = endedWithin([reader, path] {
            // Loading FFmpeg is no part of what the file costs.
            FFmpegLibrary::available();
            const double start = threadCpuSeconds();
            if (reader == Reader::tags) {
                TagReading::readMetadata(QUrl::fromLocalFile(path));
            } else {
                QString error;
                const std::unique_ptr<AudioFile> opened = AudioFile::open(path, &error);
            }
            return threadCpuSeconds() - start;
        });
        QVERIFY2(seconds, "the reader did not end");
        qInfo("%.3f s of CPU time", *seconds);
        QVERIFY2(*seconds < 1.0 * sanitizerSlowdown, qPrintable(QString::number(*seconds)));
    }

    // A FLAC file whose STREAMINFO claims more than it holds has its last
    // whole frame searched for near its end: megabytes of frame headers
    // whose CRC-8 holds and whose frames never do end the search in well
    // under the file's CPU time.
    void flacEndOfFalseFrameHeadersIsSearchedInTime()
    {
        // 2^35 samples of 16-bit stereo at 44.1 kHz in blocks of 4,096, no largest frame told.
        QByteArray bytes = QByteArray("fLaC") + QByteArray::fromHex("80000022");
        QByteArray info(34, '\0');
        info[0] = 0x10;
        info[2] = 0x10;
        const QByteArray rateChannelsBits = QByteArray::fromHex("0ac442f8");
        info.replace(10, 4, rateChannelsBits);
        bytes += info;
        // Frame 0 of 4,096 samples, its CRC-8, then bytes no frame's CRC-16 holds for.
        QByteArray header = QByteArray::fromHex("fff8c01000");
        quint8 crc = 0;
        for (const char byte : std::as_const(header)) {
            crc ^= quint8(byte);
            for (int bit = 0; bit < 8; ++bit)
                crc = quint8((crc & 0x80) ? (crc << 1) ^ 0x07 : crc << 1);
        }
        header += char(crc);
        const QByteArray falseFrame = header + QByteArray(10, char(0x55));
        bytes += falseFrame.repeated(qsizetype(4 << 20) / falseFrame.size());
        QVERIFY(write(QStringLiteral("false-frames.flac"), bytes));
        const std::unique_ptr<MediaInput> input = MediaInput::open(path(QStringLiteral("false-frames.flac")));
        QVERIFY(input);
        const double start = threadCpuSeconds();
        const std::optional<qint64> held = FlacLength::frames(*input, 0);
        const double seconds = threadCpuSeconds() - start;
        qInfo("%.3f s of CPU time", seconds);
        QVERIFY(!held || *held <= (qint64(1) << 35));
        QVERIFY2(seconds < 0.5 * sanitizerSlowdown, qPrintable(QString::number(seconds)));
    }

    // A file whose reading takes all its CPU time is listed with what was
    // read by then (its name here: the time ran out before its tags), the
    // log says why, and it is not read again: its next listing opens nothing.
    // Each read of the disk here takes CPU time, as a library spinning over
    // the file's bytes would.
    void fileOutOfTimeIsListedOnce()
    {
        QString why;
        const QString file = path(QStringLiteral("out of time.flac"));
        QCOMPARE(Fixtures::runFfmpeg({QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                                      QStringLiteral("sine=duration=1"), QStringLiteral("-metadata"),
                                      QStringLiteral("title=Title"), file},
                                     &why),
                 0);
        static std::atomic<int> reads{0};
        MediaReads::setFunction([](int fd, void *into, size_t length, off_t offset) -> ssize_t {
            ++reads;
            const double start = threadCpuSeconds();
            while (threadCpuSeconds() - start < 0.015) {
            }
            return ::pread(fd, into, length, offset);
        });
        CpuBudget::setForTests(1);
        const auto restore = qScopeGuard([] {
            MediaReads::setFunction(nullptr);
            CpuBudget::setForTests(0);
        });
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("took more than its .* CPU time")));
        const double start = threadCpuSeconds();
        const Track first = TagReading::readMetadata(QUrl::fromLocalFile(file));
        QVERIFY2(threadCpuSeconds() - start < 1.0, qPrintable(QString::number(threadCpuSeconds() - start)));
        QVERIFY(reads > 0);
        QCOMPARE(first.title, QStringLiteral("out of time"));
        QCOMPARE(first.duration, 0.0);
        QVERIFY(first.fileSize > 0);

        reads = 0;
        const Track again = TagReading::readMetadata(QUrl::fromLocalFile(file));
        QCOMPARE(reads.load(), 0);
        QCOMPARE(again.title, first.title);
        QCOMPARE(again.fileSize, first.fileSize);

        // Played, it says why it cannot be.
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("took more than its .* CPU time")));
        QString error;
        QVERIFY(!AudioFile::open(file, &error));
        QVERIFY2(error.contains(QStringLiteral("takes too long")), qPrintable(error));
    }

    void readers_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<Reader>("reader");
        for (auto it = m_files.cbegin(); it != m_files.cend(); ++it) {
            QTest::addRow("%s: tags", qPrintable(it.key())) << it.key() << Reader::tags;
            QTest::addRow("%s: peaks", qPrintable(it.key())) << it.key() << Reader::peaks;
            QTest::addRow("%s: playback", qPrintable(it.key())) << it.key() << Reader::playback;
        }
    }

    void readers()
    {
        QFETCH(QString, file);
        QFETCH(Reader, reader);
        const auto &[path, expected] = m_files.value(file);
        const qsizetype descriptors = openDescriptors();
        resetPeak();
        const qint64 peakBefore = peakKilobytes();
        QElapsedTimer clock;
        clock.start();
        const std::optional<Outcome> outcome = readWithin(reader, path);
        QVERIFY2(outcome, "the reader did not end");
        qInfo("ended after %lld ms", clock.elapsed());
        QVERIFY2(peakKilobytes() - peakBefore < memoryGrowthLimit,
                 qPrintable(QStringLiteral("%1 KB more").arg(peakKilobytes() - peakBefore)));
        // None left open (one the previous row's output still held may
        // close meanwhile).
        QVERIFY2(openDescriptors() <= descriptors,
                 qPrintable(QStringLiteral("%1 open, %2 before").arg(openDescriptors()).arg(descriptors)));

        if (expected.cpuSeconds > 0 && reader != Reader::peaks)
            qInfo("%.3f s of CPU", outcome->cpuSeconds);
        if (expected.cpuSeconds > 0)
            QVERIFY2(outcome->cpuSeconds < expected.cpuSeconds,
                     qPrintable(QStringLiteral("%1 s of CPU").arg(outcome->cpuSeconds)));
        const bool refused = !expected.refusal.isEmpty();
        switch (reader) {
        case Reader::tags:
            if (refused) {
                QVERIFY2(!(outcome->seconds > 0), qPrintable(QString::number(outcome->seconds)));
                QCOMPARE(outcome->sampleRate, 0);
            } else {
                if (expected.durationEstimated)
                    QVERIFY2(outcome->seconds > 0, qPrintable(QString::number(outcome->seconds)));
                else if (!expected.durationMayBeUnknown || std::isfinite(outcome->seconds))
                    QVERIFY2(std::abs(outcome->seconds - expected.seconds) < 0.1,
                             qPrintable(QString::number(outcome->seconds, 'g', 17)));
                QCOMPARE(outcome->sampleRate, expected.sampleRate);
                if (expected.title)
                    QCOMPARE(outcome->title, *expected.title);
                if (expected.genre)
                    QCOMPARE(outcome->genre, *expected.genre);
            }
            break;
        case Reader::peaks:
            QCOMPARE(outcome->placeholder, refused);
            break;
        case Reader::playback:
            if (refused) {
                QVERIFY2(outcome->error.contains(expected.refusal), qPrintable(outcome->error));
            } else {
                QVERIFY2(outcome->error.isEmpty(), qPrintable(outcome->error));
                QCOMPARE(outcome->sampleRate, expected.sampleRate);
                QVERIFY2(std::abs(double(outcome->length) / outcome->sampleRate - expected.seconds) < 0.1,
                         qPrintable(QString::number(outcome->length)));
                QVERIFY2(std::abs(outcome->seconds - expected.seconds) < 0.1,
                         qPrintable(QString::number(outcome->seconds)));
                QCOMPARE(outcome->readAfterSeek, qint64(4096));
            }
            break;
        }
    }
};

QTEST_GUILESS_MAIN(HostileFilesTest)
#include "tst_hostilefiles.moc"
