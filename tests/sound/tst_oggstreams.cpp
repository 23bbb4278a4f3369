// Ogg files as FFmpeg decodes them: the player shows FFmpeg their comment
// headers empty, and what it decodes of the rest is FFmpeg's own, sample for
// sample (many pages that go on with a packet among them); a chained file
// plays every stream whole, its length the sum of theirs, and seeks in any
// of them land where a full read has the same samples.
#include "Fixtures.h"
#include "Mutagen.h"
#include "platform/media/HiddenMetadata.h"
#include "platform/media/MediaAsset.h"
#include "platform/media/MediaInput.h"
#include "platform/sound/AudioFile.h"

#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <cmath>
#include <cstring>
#include <ctime>
#include <numeric>
#include <tuple>
#include <utility>
#include <vector>

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/dict.h>
}

namespace {

std::vector<float> readAll(AudioFile &file)
{
    std::vector<float> all;
    std::vector<float> buffer(size_t(4096) * file.channelCount());
    while (true) {
        const qint64 got = file.read(buffer.data(), 4096);
        all.insert(all.end(), buffer.begin(), buffer.begin() + got * file.channelCount());
        if (got < 4096)
            break;
    }
    return all;
}

std::vector<float> ffmpegSamples(const QString &path, int channels)
{
    const QByteArray pcm = Fixtures::decodeWithFfmpeg(path, channels);
    std::vector<float> out(size_t(pcm.size()) / sizeof(float));
    std::memcpy(out.data(), pcm.constData(), out.size() * sizeof(float));
    return out;
}

// The first sample where the two differ, or -1.
qint64 firstDifference(const std::vector<float> &a, const std::vector<float> &b)
{
    for (size_t i = 0; i < std::min(a.size(), b.size()); ++i) {
        if (a[i] != b[i])
            return qint64(i);
    }
    return a.size() == b.size() ? -1 : qint64(std::min(a.size(), b.size()));
}

// Rewrites an Ogg file so that an audio page whose first packet spans
// several segments is two: the packet's start alone on one, and the page
// after going on with it (FFmpeg's muxer never splits a packet).
const char splitPages[] = R"(
import struct, sys
def crc(data):
    c = 0
    for b in data:
        c ^= b << 24
        for _ in range(8):
            c = ((c << 1) ^ 0x04C11DB7) if c & 0x80000000 else c << 1
            c &= 0xFFFFFFFF
    return c
src = open(sys.argv[1], 'rb').read()
pages, at = [], 0
while at < len(src):
    n = src[at + 26]
    lacing = list(src[at + 27:at + 27 + n])
    body = src[at + 27 + n:at + 27 + n + sum(lacing)]
    pages.append((src[at + 5], struct.unpack('<q', src[at + 6:at + 14])[0], src[at + 14:at + 18], lacing, body))
    at += 27 + n + sum(lacing)
out, seq = bytearray(), {}
def page(flags, granule, serial, lacing, body):
    s = seq.get(serial, 0); seq[serial] = s + 1
    head = b'OggS\0' + bytes([flags]) + struct.pack('<q', granule) + serial + struct.pack('<I', s) + b'\0\0\0\0' + bytes([len(lacing)]) + bytes(lacing)
    p = bytearray(head + body)
    p[22:26] = struct.pack('<I', crc(p))
    out.extend(p)
for flags, granule, serial, lacing, body in pages:
    # Pages of audio whose first packet spans segments of 255: its start on a page of its own.
    full = 0
    while full < len(lacing) and lacing[full] == 255:
        full += 1
    if flags & 2 or granule <= 0 or full < 2 or full == len(lacing):
        page(flags, granule, serial, lacing, body)
        continue
    cut = full // 2
    page(flags & 1, -1, serial, lacing[:cut], body[:255 * cut])
    page((flags & 4) | 1, granule, serial, lacing[cut:], body[255 * cut:])
open(sys.argv[2], 'wb').write(out)
)";

// Writes the Ogg files named after the output and the serial numbers, one
// after another, as one chained file: each a link of its own serial number
// (a file named twice is two links), or of the number the list gives it (by
// its place, over and over: "0,1,0"; "-" for a number each), every page's
// checksum made again.
const char chainFiles[] = R"(
import struct, sys
table = []
for i in range(256):
    r = i << 24
    for _ in range(8):
        r = ((r << 1) ^ 0x04C11DB7) if r & 0x80000000 else r << 1
    table.append(r & 0xFFFFFFFF)
def crc(data):
    c = 0
    for b in data:
        c = ((c << 8) & 0xFFFFFFFF) ^ table[((c >> 24) ^ b) & 0xFF]
    return c
out = bytearray()
serials = [] if sys.argv[2] == '-' else [int(n) for n in sys.argv[2].split(',')]
for link, name in enumerate(sys.argv[3:]):
    serial = 0x5EED0000 + (serials[link % len(serials)] if serials else link)
    src = open(name, 'rb').read()
    at = 0
    while at < len(src):
        n = src[at + 26]
        size = 27 + n + sum(src[at + 27:at + 27 + n])
        page = bytearray(src[at:at + size])
        page[14:18] = struct.pack('<I', serial)
        page[22:26] = b'\0\0\0\0'
        page[22:26] = struct.pack('<I', crc(page))
        out.extend(page)
        at += size
open(sys.argv[1], 'wb').write(out)
)";

bool run(const QString &program, const QStringList &arguments, QString *output)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, arguments);
    const bool done =
        process.waitForFinished(-1) && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
    *output = QString::fromLocal8Bit(process.readAll());
    return done;
}

double threadCpuSeconds()
{
    timespec now{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) + double(now.tv_nsec) / 1e9;
}

// The entries FFmpeg holds in the dictionaries of the file and its streams.
qint64 heldByFFmpeg(const AVFormatContext *context)
{
    qint64 held = av_dict_count(context->metadata);
    for (unsigned i = 0; i < context->nb_streams; ++i)
        held += av_dict_count(context->streams[i]->metadata);
    return held;
}

// The most FFmpeg held while it read the rest of the file.
qint64 mostHeldToTheEnd(AVFormatContext *context)
{
    qint64 held = heldByFFmpeg(context);
    AVPacket *packet = av_packet_alloc();
    while (packet && av_read_frame(context, packet) >= 0) {
        av_packet_unref(packet);
        held = std::max(held, heldByFFmpeg(context));
    }
    av_packet_free(&packet);
    return held;
}

// Encodes the index'th stream of a chain: a tone of its own, in Ogg.
int encodeTone(const QString &path, int index, const QString &codec, int rate, const QString &channels,
               const QString &seconds, QString *output)
{
    return Fixtures::runFfmpeg(
        {QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
         QStringLiteral("sine=frequency=%1:sample_rate=%2:duration=%3").arg(330 + 110 * index).arg(rate).arg(seconds),
         QStringLiteral("-ac"), channels, QStringLiteral("-c:a"), codec, QStringLiteral("-f"), QStringLiteral("ogg"),
         path},
        output);
}

// Pages of the file that go on with a packet begun on an earlier page.
int continuedPages(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray bytes = file.readAll();
    int continued = 0;
    for (qsizetype at = bytes.indexOf("OggS"); at >= 0 && at + 6 < bytes.size(); at = bytes.indexOf("OggS", at + 1))
        continued += (bytes[at + 5] & 1) ? 1 : 0;
    return continued;
}

} // namespace

class OggStreamsTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase() { QVERIFY(m_dir.isValid()); }

    void decodedAsFFmpegDecodes_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<int>("blockSize");
        // 96 kHz 24-bit noise in blocks of 16,384 frames: about one page in
        // two goes on with a frame, and at least one such page starts with
        // the byte a FLAC comment header starts with.
        QTest::newRow("ogg flac, blocks of 16384") << QStringLiteral("flac") << 16384;
        QTest::newRow("ogg flac, blocks of 8192") << QStringLiteral("flac") << 8192;
        QTest::newRow("vorbis") << QStringLiteral("vorbis") << 0;
        QTest::newRow("opus") << QStringLiteral("opus") << 0;
    }

    void decodedAsFFmpegDecodes()
    {
        QFETCH(QString, kind);
        QFETCH(int, blockSize);
        const QString source = m_dir.filePath(QStringLiteral("source-%1.wav").arg(kind));
        const QString path = m_dir.filePath(QStringLiteral("noise-%1-%2.ogg").arg(kind).arg(blockSize));
        QString output;
        if (kind == QLatin1String("flac")) {
            QCOMPARE(Fixtures::runFfmpeg({QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                                          QStringLiteral("anoisesrc=d=30:r=96000:a=0.5:seed=7"), QStringLiteral("-ac"),
                                          QStringLiteral("2"), QStringLiteral("-c:a"), QStringLiteral("pcm_s24le"),
                                          QStringLiteral("-map_metadata"), QStringLiteral("-1"), source},
                                         &output),
                     0);
            QVERIFY2(run(QStringLiteral("flac"),
                         {QStringLiteral("-s"), QStringLiteral("-f"), QStringLiteral("--ogg"), QStringLiteral("-b"),
                          QString::number(blockSize), QStringLiteral("-o"), path, source},
                         &output),
                     qPrintable(output));
        } else {
            const bool opus = kind == QLatin1String("opus");
            const QString whole = m_dir.filePath(QStringLiteral("whole-%1.ogg").arg(kind));
            QCOMPARE(Fixtures::runFfmpeg({QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                                          QStringLiteral("anoisesrc=d=10:r=48000:a=0.5:seed=7"), QStringLiteral("-ac"),
                                          QStringLiteral("2"), QStringLiteral("-c:a"),
                                          opus ? QStringLiteral("libopus") : QStringLiteral("libvorbis"),
                                          QStringLiteral("-b:a"), QStringLiteral("320k"),
                                          QStringLiteral("-page_duration"), QStringLiteral("20000"), whole},
                                         &output),
                     0);
            QVERIFY2(run(QStringLiteral("python3"),
                         {QStringLiteral("-c"), QString::fromLatin1(splitPages), whole, path}, &output),
                     qPrintable(output));
        }
        QVERIFY2(continuedPages(path) > 100, qPrintable(QString::number(continuedPages(path))));

        QString error;
        const std::unique_ptr<AudioFile> file = AudioFile::open(path, &error);
        QVERIFY2(file, qPrintable(error));
        const std::vector<float> ours = readAll(*file);
        const std::vector<float> theirs = ffmpegSamples(path, file->channelCount());
        QVERIFY(!theirs.empty());
        QCOMPARE(qint64(ours.size()), qint64(theirs.size()));
        QCOMPARE(firstDifference(ours, theirs), qint64(-1));
    }

    void chainsPlayWhole_data()
    {
        QTest::addColumn<QString>("codec");
        QTest::addColumn<QList<int>>("seconds");
        QTest::addColumn<int>("comments");
        QTest::newRow("vorbis 2 + 1") << QStringLiteral("libvorbis") << QList<int>{2, 1} << 0;
        QTest::newRow("vorbis 1 + 2 + 1") << QStringLiteral("libvorbis") << QList<int>{1, 2, 1} << 0;
        QTest::newRow("vorbis 2 + 1, 20,000 comments in the first")
            << QStringLiteral("libvorbis") << QList<int>{2, 1} << 20000;
        QTest::newRow("opus 2 + 1") << QStringLiteral("libopus") << QList<int>{2, 1} << 0;
        QTest::newRow("ogg flac 2 + 1") << QStringLiteral("flac") << QList<int>{2, 1} << 0;
    }

    void chainsPlayWhole()
    {
        QFETCH(QString, codec);
        QFETCH(QList<int>, seconds);
        QFETCH(int, comments);
        const int rate = codec == QLatin1String("libopus") ? 48000 : 44100;
        const QString name = QString::fromLatin1(QTest::currentDataTag()).replace(QLatin1Char(' '), QLatin1Char('_'));
        const QString path = m_dir.filePath(name + QStringLiteral(".ogg"));
        QFile chained(path);
        QVERIFY(chained.open(QIODevice::WriteOnly));
        // Each stream alone, as the player and FFmpeg read it: a chain reads
        // as they do one after another, with no gap and nothing between.
        std::vector<std::vector<float>> parts;
        std::vector<float> joined;
        qint64 partsLength = 0;
        for (int i = 0; i < seconds.size(); ++i) {
            const QString part = m_dir.filePath(QStringLiteral("%1-part%2.ogg").arg(name).arg(i));
            QString output;
            QCOMPARE(encodeTone(part, i, codec, rate, QStringLiteral("2"), QString::number(seconds[i]), &output), 0);
            if (i == 0 && comments > 0) {
                bool ok = false;
                output = Mutagen::run(
                    QStringLiteral("import sys, mutagen\n"
                                   "f = mutagen.File(sys.argv[1])\n"
                                   "f.tags.extend(('NOTE', 'value %d' % i) for i in range(int(sys.argv[2])))\n"
                                   "f.save()\n"),
                    {part, QString::number(comments)}, &ok);
                QVERIFY2(ok, qPrintable(output));
            }
            QString error;
            const std::unique_ptr<AudioFile> alone = AudioFile::open(part, &error);
            QVERIFY2(alone, qPrintable(error));
            partsLength += alone->length();
            parts.push_back(readAll(*alone));
            QCOMPARE(firstDifference(parts.back(), ffmpegSamples(part, 2)), qint64(-1));
            joined.insert(joined.end(), parts.back().begin(), parts.back().end());
            QFile file(part);
            QVERIFY(file.open(QIODevice::ReadOnly));
            chained.write(file.readAll());
        }
        chained.close();

        QString error;
        const std::unique_ptr<AudioFile> file = AudioFile::open(path, &error);
        QVERIFY2(file, qPrintable(error));
        QCOMPARE(file->length(), partsLength);
        const std::vector<float> whole = readAll(*file);
        QVERIFY(file->atEnd());
        QVERIFY(!file->hasError());
        QCOMPARE(qint64(whole.size()), qint64(joined.size()));
        QCOMPARE(firstDifference(whole, joined), qint64(-1));
        // The listing's length too.
        const MediaAsset asset = MediaAsset::open(path);
        QVERIFY(asset.loadDuration().has_value());
        QCOMPARE(*asset.loadDuration(), double(partsLength) / rate);

        // Seeks into each stream read what the stream alone has there.
        qint64 streamStart = 0;
        for (int i = 0; i < seconds.size(); ++i) {
            for (const qint64 offset : {qint64(rate / 3), qint64(7)}) {
                QVERIFY2(file->seek(streamStart + offset), qPrintable(file->errorString()));
                std::vector<float> buffer(2 * 4000);
                QCOMPARE(file->read(buffer.data(), 4000), qint64(4000));
                const std::vector<float> &expected = parts[size_t(i)];
                for (qint64 s = 0; s < 2 * 4000; ++s) {
                    if (buffer[size_t(s)] != expected[size_t(2 * offset + s)])
                        QFAIL(qPrintable(
                            QStringLiteral("stream %1, seek to %2: differs at %3").arg(i).arg(offset).arg(s)));
                }
            }
            // And on from there to the end, through the joins after it.
            QVERIFY(file->seek(streamStart + 7));
            std::vector<float> rest = readAll(*file);
            const qint64 before =
                std::accumulate(parts.begin(), parts.begin() + i, qint64(0),
                                [](qint64 sum, const std::vector<float> &p) { return sum + qint64(p.size()); });
            QCOMPARE(qint64(rest.size()), qint64(joined.size()) - before - 2 * 7);
            QCOMPARE(firstDifference(rest, std::vector<float>(joined.begin() + before + 2 * 7, joined.end())),
                     qint64(-1));
            QVERIFY(!file->hasError());
            streamStart += qint64(parts[size_t(i)].size()) / 2;
        }
    }

    // A chain reads as its streams read one after another, each as ffmpeg
    // decodes it alone (its own padding trimmed), converted to the first
    // stream's rate and channels; its listed length is what is read, and
    // seeks land where the full read has the same samples.
    void chainsReadAsTheirStreams_data()
    {
        // Each stream: codec, rate, channels, seconds; copies of the list.
        QTest::addColumn<QStringList>("streams");
        QTest::addColumn<int>("copies");
        // The links' serial numbers, by their place, over and over: empty
        // for a number each.
        QTest::addColumn<QList<int>>("serials");
        QTest::newRow("vorbis 1.3 + 0.7 + 2.1 + 0.05 + 1.1 s")
            << QStringList{QStringLiteral("libvorbis 44100 2 1.3"), QStringLiteral("libvorbis 44100 2 0.7"),
                           QStringLiteral("libvorbis 44100 2 2.1"), QStringLiteral("libvorbis 44100 2 0.05"),
                           QStringLiteral("libvorbis 44100 2 1.1")}
            << 1 << QList<int>{};
        QTest::newRow("500 vorbis streams of 0.05 s")
            << QStringList{QStringLiteral("libvorbis 44100 2 0.05")} << 500 << QList<int>{};
        QTest::newRow("vorbis 44.1 kHz, then 48 kHz")
            << QStringList{QStringLiteral("libvorbis 44100 2 2.5"), QStringLiteral("libvorbis 48000 2 2")} << 1
            << QList<int>{};
        QTest::newRow("vorbis stereo, then mono")
            << QStringList{QStringLiteral("libvorbis 44100 2 1.5"), QStringLiteral("libvorbis 44100 1 1")} << 1
            << QList<int>{};
        QTest::newRow("vorbis mono, then stereo")
            << QStringList{QStringLiteral("libvorbis 44100 1 1.5"), QStringLiteral("libvorbis 44100 2 1")} << 1
            << QList<int>{};
        QTest::newRow("opus 1.2 + 0.02 + 2.3 s")
            << QStringList{QStringLiteral("libopus 48000 2 1.2"), QStringLiteral("libopus 48000 2 0.02"),
                           QStringLiteral("libopus 48000 2 2.3")}
            << 1 << QList<int>{};
        QTest::newRow("opus stereo, then mono")
            << QStringList{QStringLiteral("libopus 48000 2 1.2"), QStringLiteral("libopus 48000 1 1.3")} << 1
            << QList<int>{};
        // Seeks far into a long stream go by FFmpeg's own seek within it.
        QTest::newRow("vorbis 1 + 8 + 1 s")
            << QStringList{QStringLiteral("libvorbis 44100 2 1"), QStringLiteral("libvorbis 44100 2 8"),
                           QStringLiteral("libvorbis 44100 2 1")}
            << 1 << QList<int>{};
        QTest::newRow("opus 1 + 8 s") << QStringList{QStringLiteral("libopus 48000 2 1"),
                                                     QStringLiteral("libopus 48000 2 8")}
                                      << 1 << QList<int>{};
        // Vorbis streams whose audio lies on one page, the padding their
        // granule tells of more than their last packet holds.
        QTest::newRow("vorbis 0.2 + 0.3 + 0.2 s")
            << QStringList{QStringLiteral("libvorbis 44100 2 0.2"), QStringLiteral("libvorbis 44100 2 0.3"),
                           QStringLiteral("libvorbis 44100 2 0.2")}
            << 1 << QList<int>{};
        QTest::newRow("vorbis, then opus")
            << QStringList{QStringLiteral("libvorbis 48000 2 1.2"), QStringLiteral("libopus 48000 2 1.3")} << 1
            << QList<int>{};
        // Links that take the number of a link before (the same file twice,
        // or an encoder that numbers every stream alike): the file's last
        // page is of the first stream's number.
        QTest::newRow("vorbis A B A, the first's number again")
            << QStringList{QStringLiteral("libvorbis 44100 2 1.3"), QStringLiteral("libvorbis 44100 2 0.7"),
                           QStringLiteral("libvorbis 44100 2 1.1")}
            << 1 << QList<int>{0, 1, 0};
        QTest::newRow("vorbis A A, one number")
            << QStringList{QStringLiteral("libvorbis 44100 2 1.5")} << 2 << QList<int>{0};
        QTest::newRow("vorbis A B A A B A, one number")
            << QStringList{QStringLiteral("libvorbis 44100 2 0.9"), QStringLiteral("libvorbis 44100 2 0.4")} << 3
            << QList<int>{0};
        QTest::newRow("opus 1.2 + 2.3 + 0.5 s, one number")
            << QStringList{QStringLiteral("libopus 48000 2 1.2"), QStringLiteral("libopus 48000 2 2.3"),
                           QStringLiteral("libopus 48000 2 0.5")}
            << 1 << QList<int>{0};
        QTest::newRow("vorbis 44.1 kHz, then 48 kHz, one number")
            << QStringList{QStringLiteral("libvorbis 44100 2 2.5"), QStringLiteral("libvorbis 48000 2 2")} << 1
            << QList<int>{0};
        QTest::newRow("vorbis stereo, then mono, one number")
            << QStringList{QStringLiteral("libvorbis 44100 2 1.5"), QStringLiteral("libvorbis 44100 1 1")} << 1
            << QList<int>{0};
        QTest::newRow("opus stereo, then mono, the first's number again")
            << QStringList{QStringLiteral("libopus 48000 2 1.2"), QStringLiteral("libopus 48000 1 1.3"),
                           QStringLiteral("libopus 48000 2 0.6")}
            << 1 << QList<int>{0, 1, 0};
        QTest::newRow("vorbis 1 + 8 + 1 s, one number")
            << QStringList{QStringLiteral("libvorbis 44100 2 1"), QStringLiteral("libvorbis 44100 2 8"),
                           QStringLiteral("libvorbis 44100 2 1")}
            << 1 << QList<int>{0};
        // A first link far shorter than the rest.
        QTest::newRow("vorbis 0.2 + 6 s, one number")
            << QStringList{QStringLiteral("libvorbis 44100 2 0.2"), QStringLiteral("libvorbis 44100 2 6")} << 1
            << QList<int>{0};
        QTest::newRow("ogg flac, vorbis, ogg flac, the first's number again")
            << QStringList{QStringLiteral("flac 44100 2 1"), QStringLiteral("libvorbis 44100 2 0.8"),
                           QStringLiteral("flac 44100 2 1.2")}
            << 1 << QList<int>{0, 1, 0};
    }

    void chainsReadAsTheirStreams()
    {
        QFETCH(QStringList, streams);
        QFETCH(int, copies);
        QFETCH(QList<int>, serials);
        const QString name = QString::fromLatin1(QTest::currentDataTag()).replace(QLatin1Char(' '), QLatin1Char('_'));
        const QString path = m_dir.filePath(name + QStringLiteral(".ogg"));
        int rate = 0, channels = 0;
        QStringList parts;
        // Each stream as ffmpeg decodes it alone, at the chain's rate and channels.
        std::vector<std::vector<float>> alone;
        std::vector<bool> converted;
        qint64 expectedLength = 0;
        for (int i = 0; i < streams.size(); ++i) {
            const QStringList fields = streams[i].split(QLatin1Char(' '));
            const int streamRate = fields[1].toInt(), streamChannels = fields[2].toInt();
            if (i == 0)
                std::tie(rate, channels) = std::pair(streamRate, streamChannels);
            const QString part = m_dir.filePath(QStringLiteral("%1-part%2.ogg").arg(name).arg(i));
            QString output;
            QCOMPARE(encodeTone(part, i, fields[0], streamRate, fields[2], fields[3], &output), 0);
            parts << part;
            const std::vector<float> own = ffmpegSamples(part, streamChannels);
            QVERIFY(!own.empty());
            const qint64 ownFrames = qint64(own.size()) / streamChannels;
            // Alone, the stream is listed and read as ffmpeg decodes it.
            QString error;
            const std::unique_ptr<AudioFile> single = AudioFile::open(part, &error);
            QVERIFY2(single, qPrintable(error));
            QCOMPARE(single->length(), ownFrames);
            QCOMPARE(qint64(readAll(*single).size()) / streamChannels, ownFrames);
            QCOMPARE(*MediaAsset::open(part).loadDuration(), double(ownFrames) / streamRate);
            // The resampler's frames for the stream, as the player counts them.
            expectedLength += streamRate == rate ? ownFrames : (ownFrames * rate + streamRate - 1) / streamRate;
            converted.push_back(streamRate != rate || streamChannels != channels);
            if (streamChannels == 1 && channels > 1 && streamRate == rate) {
                // Mono plays in every channel at full level.
                std::vector<float> spread;
                for (const float sample : own)
                    spread.insert(spread.end(), size_t(channels), sample);
                alone.push_back(spread);
            } else {
                const QByteArray pcm = Fixtures::decodeWithFfmpeg(part, channels, rate);
                std::vector<float> samples(size_t(pcm.size()) / sizeof(float));
                std::memcpy(samples.data(), pcm.constData(), samples.size() * sizeof(float));
                alone.push_back(samples);
            }
        }
        QStringList numbers;
        for (const int serial : serials)
            numbers << QString::number(serial);
        QStringList arguments{QStringLiteral("-c"), QString::fromLatin1(chainFiles), path,
                              serials.isEmpty() ? QStringLiteral("-") : numbers.join(QLatin1Char(','))};
        for (int copy = 0; copy < copies; ++copy)
            arguments << parts;
        QString output;
        QVERIFY2(run(QStringLiteral("python3"), arguments, &output), qPrintable(output));
        expectedLength *= copies;

        QString error;
        const std::unique_ptr<AudioFile> file = AudioFile::open(path, &error);
        QVERIFY2(file, qPrintable(error));
        QCOMPARE(file->sampleRate(), rate);
        QCOMPARE(file->channelCount(), channels);
        QCOMPARE(file->length(), expectedLength);
        const std::vector<float> whole = readAll(*file);
        QVERIFY(!file->hasError());
        QCOMPARE(qint64(whole.size()) / channels, expectedLength);
        const MediaAsset asset = MediaAsset::open(path);
        QVERIFY(asset.loadDuration().has_value());
        QCOMPARE(*asset.loadDuration(), double(expectedLength) / rate);

        // Stream by stream: ffmpeg's samples; exact unless converted (then
        // within the resampler's edges, closely).
        size_t at = 0;
        for (int copy = 0; copy < copies; ++copy) {
            for (size_t i = 0; i < alone.size(); ++i) {
                const std::vector<float> &expected = alone[i];
                const QStringList fields = streams[int(i)].split(QLatin1Char(' '));
                const qint64 frames =
                    fields[1].toInt() == rate
                        ? qint64(expected.size()) / channels
                        : (qint64(ffmpegSamples(parts[int(i)], fields[2].toInt()).size()) / fields[2].toInt() * rate +
                           fields[1].toInt() - 1) /
                              fields[1].toInt();
                QVERIFY(at + size_t(frames) * channels <= whole.size());
                if (!converted[i]) {
                    QCOMPARE(qint64(expected.size()) / channels, frames);
                    const std::vector<float> ours(whole.begin() + qint64(at),
                                                  whole.begin() + qint64(at) + frames * channels);
                    if (const qint64 differs = firstDifference(ours, expected); differs >= 0)
                        QFAIL(qPrintable(
                            QStringLiteral("copy %1, stream %2 differs at sample %3").arg(copy).arg(i).arg(differs)));
                } else {
                    // Away from the ends, where ffmpeg's own resampler flushes otherwise.
                    const qint64 edge = 64 * channels;
                    const qint64 compared = std::min<qint64>(frames * channels, qint64(expected.size())) - edge;
                    for (qint64 s = 0; s < compared; ++s) {
                        if (std::abs(whole[at + size_t(s)] - expected[size_t(s)]) > 1e-3f)
                            QFAIL(qPrintable(QStringLiteral("stream %1 differs at sample %2: %3, ffmpeg %4")
                                                 .arg(i)
                                                 .arg(s)
                                                 .arg(whole[at + size_t(s)])
                                                 .arg(expected[size_t(s)])));
                    }
                }
                at += size_t(frames) * channels;
            }
        }
        QCOMPARE(qint64(at), qint64(whole.size()));

        // Seeks: in the first stream, in the middle, in the last stream (and
        // seconds before the end).
        const qint64 total = qint64(whole.size()) / channels;
        for (const qint64 target :
             {qint64(rate / 3), total / 2, total - rate / 2 - 77, std::max<qint64>(0, total - 3 * rate)}) {
            QVERIFY2(file->seek(target), qPrintable(file->errorString()));
            std::vector<float> buffer(size_t(2000) * channels);
            const qint64 wanted = std::min<qint64>(2000, total - target);
            QCOMPARE(file->read(buffer.data(), 2000), wanted);
            for (qint64 s = 0; s < wanted * channels; ++s) {
                // Opus decodes a few units in the last place otherwise after a
                // seek within a stream, as in a file of one stream.
                if (std::abs(buffer[size_t(s)] - whole[size_t(target * channels + s)]) > 1e-6f)
                    QFAIL(qPrintable(QStringLiteral("seek to %1 differs at %2").arg(target).arg(s)));
            }
        }
    }

    // A file of one stream is told from a chain by a few of its pages, not
    // by a walk of them all; the same stream twice, under one serial
    // number, is walked as the chain it is.
    void oneStreamToldByFewPages_data()
    {
        QTest::addColumn<QStringList>("encoding");
        // Pages of 20 ms: a walk of them all reads the whole file.
        const QStringList noise{QStringLiteral("-f"),
                                QStringLiteral("lavfi"),
                                QStringLiteral("-i"),
                                QStringLiteral("anoisesrc=d=60:r=44100:a=0.5:seed=3"),
                                QStringLiteral("-ac"),
                                QStringLiteral("2"),
                                QStringLiteral("-page_duration"),
                                QStringLiteral("20000")};
        QTest::newRow("vorbis") << noise + QStringList{QStringLiteral("-c:a"), QStringLiteral("libvorbis"),
                                                       QStringLiteral("-b:a"), QStringLiteral("320k")};
        QTest::newRow("opus") << noise + QStringList{QStringLiteral("-c:a"), QStringLiteral("libopus"),
                                                     QStringLiteral("-b:a"), QStringLiteral("320k")};
        QTest::newRow("ogg flac") << QStringList{QStringLiteral("-f"),
                                                 QStringLiteral("lavfi"),
                                                 QStringLiteral("-i"),
                                                 QStringLiteral("anoisesrc=d=15:r=44100:a=0.5:seed=3"),
                                                 QStringLiteral("-ac"),
                                                 QStringLiteral("2"),
                                                 QStringLiteral("-c:a"),
                                                 QStringLiteral("flac"),
                                                 QStringLiteral("-frame_size"),
                                                 QStringLiteral("1152"),
                                                 QStringLiteral("-page_duration"),
                                                 QStringLiteral("20000"),
                                                 QStringLiteral("-f"),
                                                 QStringLiteral("ogg")};
    }

    void oneStreamToldByFewPages()
    {
        QFETCH(QStringList, encoding);
        const QString name = QString::fromLatin1(QTest::currentDataTag()).replace(QLatin1Char(' '), QLatin1Char('_'));
        const QString path = m_dir.filePath(QStringLiteral("one-%1.ogg").arg(name));
        const QString twice = m_dir.filePath(QStringLiteral("twice-%1.ogg").arg(name));
        QString output;
        QCOMPARE(Fixtures::runFfmpeg(encoding + QStringList{path}, &output), 0);
        QVERIFY2(run(QStringLiteral("python3"),
                     {QStringLiteral("-c"), QString::fromLatin1(chainFiles), twice, QStringLiteral("0"), path, path},
                     &output),
                 qPrintable(output));
        // Its first pages, a few more, and its last: no look across it.
        constexpr qint64 budget = qint64(96) << 10;
        QVERIFY(QFileInfo(path).size() > 3 * budget);
        {
            const std::unique_ptr<MediaInput> input = MediaInput::open(path, ReadBudget{budget});
            QVERIFY(input);
            QVERIFY(!HiddenMetadata::oggChain(*input));
            QVERIFY(!input->spent());
        }
        {
            const std::unique_ptr<MediaInput> input = MediaInput::open(twice, ReadBudget::whole());
            QVERIFY(input);
            const std::optional<HiddenMetadata::OggChain> chain = HiddenMetadata::oggChain(*input);
            QVERIFY(chain);
            QCOMPARE(int(chain->links.size()), 2);
        }
    }

    // A chain whose last stream's comment header holds more than an
    // ordinary file's: FFmpeg is shown it empty however reading reaches it,
    // played through or after a seek (FFmpeg's own within the stream
    // before, the player's, or FFmpeg's across the whole file), and the
    // samples after a seek are the full read's.
    void commentHeadersShownEmptyAfterSeeks_data()
    {
        QTest::addColumn<QString>("codec");
        QTest::addColumn<int>("rate");
        QTest::newRow("vorbis") << QStringLiteral("libvorbis") << 44100;
        QTest::newRow("opus") << QStringLiteral("libopus") << 48000;
    }

    void commentHeadersShownEmptyAfterSeeks()
    {
        QFETCH(QString, codec);
        QFETCH(int, rate);
        constexpr int comments = 30000;
        const QString name = QStringLiteral("commented-") + QString::fromLatin1(QTest::currentDataTag());
        const QString path = m_dir.filePath(name + QStringLiteral(".ogg"));
        const QList<int> seconds{1, 12, 1};
        QStringList arguments{QStringLiteral("-c"), QString::fromLatin1(chainFiles), path, QStringLiteral("-")};
        for (int i = 0; i < seconds.size(); ++i) {
            const QString part = m_dir.filePath(QStringLiteral("%1-part%2.ogg").arg(name).arg(i));
            QString output;
            QCOMPARE(encodeTone(part, i, codec, rate, QStringLiteral("2"), QString::number(seconds[i]), &output), 0);
            if (i + 1 == seconds.size()) {
                // Each of its own name: FFmpeg's dictionary looks for each among all before.
                bool ok = false;
                output = Mutagen::run(
                    QStringLiteral("import sys, mutagen\n"
                                   "f = mutagen.File(sys.argv[1])\n"
                                   "f.tags.extend(('NOTE%d' % i, 'value') for i in range(int(sys.argv[2])))\n"
                                   "f.save()\n"),
                    {part, QString::number(comments)}, &ok);
                QVERIFY2(ok, qPrintable(output));
            }
            arguments << part;
        }
        QString output;
        QVERIFY2(run(QStringLiteral("python3"), arguments, &output), qPrintable(output));

        std::optional<HiddenMetadata::OggChain> chain;
        {
            const std::unique_ptr<MediaInput> input = MediaInput::open(path, ReadBudget::whole());
            QVERIFY(input);
            chain = HiddenMetadata::oggChain(*input);
        }
        QVERIFY(chain);
        QCOMPARE(int(chain->links.size()), 3);
        const HiddenMetadata::OggLink &middle = chain->links[1];
        // Played through; from FFmpeg's seek within the middle stream on to
        // the end (as the player seeks in a chain); from FFmpeg's seek across
        // the whole file.
        for (const int way : {0, 1, 2}) {
            const std::unique_ptr<MediaInput> input = MediaInput::open(path, ReadBudget::whole());
            QVERIFY(input);
            const Containers::Start start{way == 1 ? middle.offset : 0, "ogg", way == 1 ? middle.end : -1};
            FormatInput format(*input, start);
            AVFormatContext *context = format.context();
            QVERIFY2(context, qPrintable(QStringLiteral("way %1: %2").arg(way).arg(format.error())));
            QVERIFY(avformat_find_stream_info(context, nullptr) >= 0);
            if (way > 0) {
                const AVRational base = context->streams[0]->time_base;
                const int64_t at = av_rescale_q(8 * rate, AVRational{1, rate}, base);
                QVERIFY(av_seek_frame(context, 0, at, AVSEEK_FLAG_BACKWARD) >= 0);
                format.showToTheEnd();
            }
            const qint64 held = mostHeldToTheEnd(context);
            QVERIFY2(held < 1024, qPrintable(QStringLiteral("way %1: %2 held").arg(way).arg(held)));
            // (FFmpeg's seek across the links may not come to the last.)
            QVERIFY2(way == 2 || format.hiddenTags() == 1,
                     qPrintable(QStringLiteral("way %1: %2 shown empty").arg(way).arg(format.hiddenTags())));
            // Read to its end within its budget.
            QVERIFY2(!input->spent(), qPrintable(QStringLiteral("way %1").arg(way)));
        }

        QString error;
        const std::unique_ptr<AudioFile> file = AudioFile::open(path, &error);
        QVERIFY2(file, qPrintable(error));
        QCOMPARE(file->length(), chain->length);
        double cpu = threadCpuSeconds();
        const std::vector<float> whole = readAll(*file);
        const double wholeSeconds = threadCpuSeconds() - cpu;
        QCOMPARE(qint64(whole.size()) / 2, chain->length);
        // Into the middle stream, far enough for FFmpeg's own seek there,
        // then on through the commented stream; and into the first.
        for (const qint64 target : {middle.start + 8 * qint64(rate), qint64(rate / 2)}) {
            cpu = threadCpuSeconds();
            QVERIFY2(file->seek(target), qPrintable(file->errorString()));
            const std::vector<float> rest = readAll(*file);
            const double restSeconds = threadCpuSeconds() - cpu;
            QVERIFY(!file->hasError());
            QCOMPARE(qint64(rest.size()), qint64(whole.size()) - 2 * target);
            QCOMPARE(firstDifference(rest, std::vector<float>(whole.begin() + 2 * target, whole.end())), qint64(-1));
            // No more than reading it all again, with a generous margin.
            QVERIFY2(restSeconds < 2 * wholeSeconds + 0.5,
                     qPrintable(
                         QStringLiteral("%1 s after the seek, %2 s for the whole").arg(restSeconds).arg(wholeSeconds)));
        }
    }

private:
    QTemporaryDir m_dir;
};

QTEST_GUILESS_MAIN(OggStreamsTest)
#include "tst_oggstreams.moc"
