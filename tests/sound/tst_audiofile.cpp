// AudioFile against real files of every format: exact lengths, content aligned
// with the source, exact seeks, and failures on bad input.
#include "SoundTestSupport.h"
#include "platform/media/MediaInput.h"
#include "platform/media/mp3/MpegInfoTag.h"
#include "platform/sound/AudioFile.h"

#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QtTest>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>
#include <thread>
#include <vector>

#include <unistd.h>

namespace {

// Reads from the current position to the end, chunk frames at a time, and returns the samples
// interleaved. A read that gives fewer frames than asked is taken as the end, so 44100 frames at
// the default chunk take 44 full reads and one of 100. A length that is an exact multiple of chunk
// costs one more read, which returns 0.
std::vector<float> readAll(AudioFile &file, qint64 chunk = 1000)
{
    std::vector<float> all;
    std::vector<float> buffer(size_t(chunk) * file.channelCount());
    while (true) {
        const qint64 got = file.read(buffer.data(), chunk);
        // The buffer keeps its full size, so only the got frames are appended; after a short read
        // the rest still holds samples of the previous chunk.
        all.insert(all.end(), buffer.begin(), buffer.begin() + got * file.channelCount());
        if (got < chunk)
            break;
    }
    return all;
}

// Reinterprets raw bytes as native floats. The bytes are copied because a char array may not be
// read through a float pointer; up to three odd bytes at the end are dropped by the division.
std::vector<float> toFloats(const QByteArray &pcm)
{
    std::vector<float> out(size_t(pcm.size()) / sizeof(float));
    std::memcpy(out.data(), pcm.constData(), out.size() * sizeof(float));
    return out;
}

// The lag (in frames) at which decoded best matches source, searched within
// +-range; 0 means the decoded samples sit where the source had them.
int bestLag(const std::vector<float> &decoded, const std::vector<float> &source, int channels, int range)
{
    // Sizes count samples over all channels, so the shorter one is divided down to frames that
    // both sides have.
    const qint64 frames = qint64(std::min(decoded.size(), source.size())) / channels;
    int best = 0;
    // Starts below any sum that can occur, so that the first lag is taken even when its score is
    // zero or negative.
    double bestScore = -1e300;
    for (int lag = -range; lag <= range; ++lag) {
        double score = 0;
        // Leaving range frames out at both ends keeps i + lag inside the data for each lag, and
        // gives all lags the same number of terms so that their scores compare fairly. Only the
        // first channel of every third frame is summed, to save time. With 2 * range frames or
        // fewer nothing is summed and the result is -range, so callers need longer audio.
        for (qint64 i = range; i < frames - range; i += 3)
            score += double(decoded[size_t(i + lag) * channels]) * source[size_t(i) * channels];
        // The comparison is strict, so among equal scores the smallest lag wins. A positive result
        // means the decoded audio comes late: decoded[i + lag] matches source[i].
        if (score > bestScore) {
            bestScore = score;
            best = lag;
        }
    }
    return best;
}

using SoundTest::recipe;

} // namespace

// Qt Test runs each slot as a test; where a slot has a partner ending in _data, it runs once per
// row of that table and QFETCH picks the columns by name. QVERIFY and QCOMPARE return from the
// enclosing function when they fail, so later lines may rely on what was checked before them. The
// audio comes from recipes through Fixtures; tests that need damaged or unusual files write them
// to a temporary directory of their own.
class AudioFileTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void exactLength_data()
    {
        QTest::addColumn<QString>("format");
        QTest::addColumn<int>("rate");
        QTest::addColumn<int>("channels");
        QTest::addColumn<bool>("lossless");
        const char *formats[] = {"flac", "wav", "aiff", "alac", "ogg", "m4a", "mp3"};
        for (const char *f : formats) {
            // Wrapped in QByteArray so that the text is compared; two plain char pointers would
            // compare addresses. The flag chooses between a sample by sample comparison and an
            // alignment check in exactLength.
            const bool lossless = QByteArray(f) != "ogg" && QByteArray(f) != "m4a" && QByteArray(f) != "mp3";
            QTest::addRow("%s stereo 44100", f) << QString::fromLatin1(f) << 44100 << 2 << lossless;
            QTest::addRow("%s mono 48000", f) << QString::fromLatin1(f) << 48000 << 1 << lossless;
        }
        // MPEG-2 Layer III: 576 samples per frame.
        QTest::newRow("mp3 mono 22050") << QStringLiteral("mp3") << 22050 << 1 << false;
    }

    void exactLength()
    {
        QFETCH(QString, format);
        QFETCH(int, rate);
        QFETCH(int, channels);
        QFETCH(bool, lossless);
        // At 44100 Hz this is 132377 samples: 114 MP3 frames of 1152 and 1049 more. A length
        // rounded up to whole frames would be 132480 and fail the comparison below.
        const qint64 samples = 3 * rate + 77; // not a multiple of any codec's frame size
        QString error;
        const QString path =
            Fixtures::cachedAudio(recipe(format, rate, channels, samples, QStringLiteral("noise")), &error);
        QVERIFY2(!path.isEmpty(), qPrintable(error));
        // The same recipe as WAV is the reference for every format, so lossy files are compared
        // with the signal they were made from, not with another decoding of themselves.
        const QString sourcePath =
            Fixtures::cachedAudio(recipe(QStringLiteral("wav"), rate, channels, samples, QStringLiteral("noise")));
        QVERIFY(!sourcePath.isEmpty());

        auto file = AudioFile::open(path, &error);
        QVERIFY2(file, qPrintable(error));
        QCOMPARE(file->length(), samples);
        QCOMPARE(file->sampleRate(), rate);
        QCOMPARE(file->channelCount(), channels);
        const std::vector<float> decoded = readAll(*file);
        QCOMPARE(qint64(decoded.size()), samples * channels);
        QVERIFY(file->atEnd());
        QVERIFY(!file->hasError());

        const std::vector<float> source = toFloats(Fixtures::decodeWithFfmpeg(sourcePath, channels));
        QCOMPARE(qint64(source.size()), samples * channels);
        if (lossless) {
            // The tolerance leaves room for rounding in the conversion to float. For scale, one
            // step of 16-bit audio is 1/32768, about 0.00003.
            for (size_t i = 0; i < source.size(); ++i)
                QVERIFY2(std::abs(decoded[i] - source[i]) < 1e-4f, qPrintable(QString::number(i)));
        } else {
            // Lossy coding changes the sample values, so only their position is checked. The
            // search reaches 1200 frames each way, more than one MP3 frame of 1152, so audio
            // shifted by a whole frame shows up as a lag other than 0.
            QCOMPARE(bestLag(decoded, source, channels, 1200), 0);
        }
    }

    void seekIsExact_data()
    {
        QTest::addColumn<QString>("format");
        QTest::addColumn<QString>("signal");
        for (const char *f : {"flac", "wav", "aiff", "alac", "ogg", "mp3"})
            QTest::newRow(f) << QString::fromLatin1(f) << QStringLiteral("noise");
        // The AAC encoder codes noise as noise (PNS), which the decoder draws
        // from a generator that a seek restarts: compare on a tone instead.
        QTest::newRow("m4a") << QStringLiteral("m4a") << QStringLiteral("sine");
        QTest::newRow("aac") << QStringLiteral("aac") << QStringLiteral("sine");
    }

    void seekIsExact()
    {
        QFETCH(QString, format);
        QFETCH(QString, signal);
        const qint64 samples = 5 * 44100 + 313;
        const QString path = Fixtures::cachedAudio(recipe(format, 44100, 2, samples, signal));
        QVERIFY(!path.isEmpty());
        auto file = AudioFile::open(path);
        QVERIFY(file);
        // The uninterrupted read is the reference for the seeks. That makes the check hold for
        // lossy formats too, since both sides come from the same decoder.
        const std::vector<float> full = readAll(*file);
        const qint64 length = file->length();
        QCOMPARE(qint64(full.size()), length * 2);

        // The order mixes long and short jumps, forward and back, so that state left from one
        // position would show at the next. The edges are included: 0, the last frame, and length
        // itself, where the seek has to succeed and the read has to return 0.
        const qint64 targets[] = {length / 2,    1,          1151, 44100 + 123, length - 1000, 0,
                                  3 * 44100 + 7, length - 1, 100,  length};
        std::vector<float> buffer(2 * 4000);
        for (qint64 target : targets) {
            QVERIFY(file->seek(target));
            QCOMPARE(file->framePosition(), target);
            const qint64 got = file->read(buffer.data(), 4000);
            // Only the end may shorten a read: at length - 1000 it gives 1000 frames, at length -
            // 1 just one.
            QCOMPARE(got, std::min<qint64>(4000, length - target));
            for (qint64 i = 0; i < got * 2; ++i) {
                // The index i counts samples, two per frame, so target 100 starts at full[200]; i
                // / 2 turns it back into frames for the message.
                if (std::abs(buffer[size_t(i)] - full[size_t(target * 2 + i)]) > 1e-6f)
                    QFAIL(qPrintable(QStringLiteral("target %1 differs at sample %2").arg(target).arg(i / 2)));
            }
        }
    }

    // FLAC in Ogg: after reading to the end, a seek far ahead, back near
    // the start, then forward again lands on the full read's samples (FFmpeg
    // may stamp the first packet after an Ogg seek with the next one's time).
    void oggFlacSeeksExactly_data()
    {
        QTest::addColumn<int>("blockSize");
        QTest::newRow("4608") << 4608;
        QTest::newRow("1152") << 1152;
        QTest::newRow("odd 1001") << 1001;
    }
    void oggFlacSeeksExactly()
    {
        QFETCH(int, blockSize);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("a.oga"));
        QString output;
        // The sine source is mono; -ac 2 makes it the stereo that the factors of 2 below count on.
        QCOMPARE(
            Fixtures::runFfmpeg({QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                                 QStringLiteral("sine=f=440:r=44100:d=2.4"), QStringLiteral("-ac"), QStringLiteral("2"),
                                 QStringLiteral("-c:a"), QStringLiteral("flac"), QStringLiteral("-frame_size"),
                                 QString::number(blockSize), QStringLiteral("-f"), QStringLiteral("ogg"), path},
                                &output),
            0);
        auto file = AudioFile::open(path);
        QVERIFY(file);
        const std::vector<float> full = readAll(*file);
        const qint64 length = file->length();
        QCOMPARE(qint64(full.size()), length * 2);
        std::vector<float> buffer(2 * 4096);
        // For 105840 frames (2.4 s) the targets are 102840, 24343, 64562 and 42336, so the last
        // jump goes back again. None is chosen to fall on a block boundary.
        for (const qint64 target : {length - 3000, length * 23 / 100, length * 61 / 100, length * 40 / 100}) {
            QVERIFY(file->seek(target));
            const qint64 got = file->read(buffer.data(), 4096);
            QCOMPARE(got, std::min<qint64>(4096, length - target));
            for (qint64 i = 0; i < got * 2; ++i) {
                // Exact equality is right here, without a tolerance: FLAC is lossless, so the same
                // frame decodes to the same values however it was reached.
                if (buffer[size_t(i)] != full[size_t(target * 2 + i)])
                    QFAIL(qPrintable(QStringLiteral("target %1 differs at frame %2").arg(target).arg(i / 2)));
            }
        }
    }

    void rawAacCountsItsPackets()
    {
        // ADTS keeps no count: the length is what the decoder produces.
        const QString path =
            Fixtures::cachedAudio(recipe(QStringLiteral("aac"), 44100, 2, 44100, QStringLiteral("sine")));
        auto file = AudioFile::open(path);
        QVERIFY(file);
        const qint64 length = file->length();
        QCOMPARE(qint64(readAll(*file).size()), length * 2);
        // Eight bytes make one frame: two channels of four-byte floats.
        QCOMPARE(length, qint64(Fixtures::decodeWithFfmpeg(path, 2).size() / 8));
    }

    void mp3WithoutInfoHeader()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("plain.mp3"));
        QCOMPARE(Fixtures::runFfmpeg({QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                                      QStringLiteral("sine=f=440:r=44100:d=1"), QStringLiteral("-c:a"),
                                      QStringLiteral("libmp3lame"), QStringLiteral("-write_xing"), QStringLiteral("0"),
                                      path}),
                 0);
        QFile bytes(path);
        QVERIFY(bytes.open(QIODevice::ReadOnly));
        // Confirms the premise. If an info header were present, the length could come from it and
        // the test would prove nothing about files without one.
        QVERIFY(!MpegInfoTag::parse(bytes.readAll()));
        auto file = AudioFile::open(path);
        QVERIFY(file);
        // The file is mono, so samples and frames are the same number, and below four bytes make
        // one frame.
        QCOMPARE(qint64(readAll(*file).size()), file->length());
        QCOMPARE(file->length(), qint64(Fixtures::decodeWithFfmpeg(path, 1).size() / 4));
    }

    // An MP3 whose Info header counts a part of it: opened to be counted
    // afterwards, it opens on its first bytes and reads to its end; its count
    // is what a count while opening finds, and what it plays. The count runs
    // on after the file is gone, and stops when asked.
    void aLengthCountedAfterOpening()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("joined.mp3"));
        QString why;
        QVERIFY2(Fixtures::makeJoinedMp3(path, 2, 30, &why), qPrintable(why));
        const qint64 size = QFileInfo(path).size();

        // Static, so that the lambda can use it without a capture. A static keeps its value
        // between runs, hence the reset on the next line.
        static std::atomic<qint64> bytesRead;
        bytesRead = 0;
        MediaReads::setFunction([](int fd, void *into, size_t length, off_t offset) {
            const ssize_t n = ::pread(fd, into, length, offset);
            // pread returns -1 on failure, which must not lower the total.
            bytesRead += std::max<ssize_t>(n, 0);
            return n;
        });
        auto file = AudioFile::open(path, &why, AudioFile::Counting::afterOpening);
        const qint64 readToOpen = bytesRead;
        // The hook is taken out before the first check, because a failing check returns at once
        // and would leave it in place for the tests that follow.
        MediaReads::setFunction(nullptr);
        QVERIFY2(file, qPrintable(why));
        // Reading less than a quarter of the file shows that opening did not go through all of it
        // to count.
        QVERIFY2(readToOpen < size / 4, qPrintable(QStringLiteral("%1 of %2 bytes").arg(readToOpen).arg(size)));
        QVERIFY(!file->knowsLength());
        // An unknown length is reported as the largest qint64, so callers have to ask
        // knowsLength() before doing arithmetic with it: doubling it for stereo would overflow.
        QCOMPARE(file->length(), std::numeric_limits<qint64>::max());

        const AudioFile::LengthCount count = file->lengthCount();
        QVERIFY(count);
        // The callback is asked whether to stop. A stopped count returns false and leaves the
        // length unknown, and the same function can be called again, as happens below.
        QVERIFY(!count([] { return true; }));
        QVERIFY(!file->knowsLength());
        const qint64 played = qint64(readAll(*file).size()) / 2;
        // The two parts, 2 and 30 seconds, make 1411200 frames, give or take a tenth of a second.
        // Stopping after the first part would give only about 88200.
        QVERIFY(std::abs(played - 32 * 44100) < 44100 / 10);
        // The completed count reaches the open file: knowsLength() changes without the file being
        // opened again, and even though it has already been read to its end.
        QVERIFY(count([] { return false; }));
        QVERIFY(file->knowsLength());
        QCOMPARE(file->length(), AudioFile::open(path)->length());
        // The packets counted hold the encoder's delay and padding, which
        // the decoder leaves out.
        QVERIFY2(std::abs(file->length() - played) < 44100 / 10, qPrintable(QString::number(file->length())));
        // Once the length is known there is nothing left to count, and the function returned is
        // empty.
        QVERIFY(!file->lengthCount());

        auto again = AudioFile::open(path, &why, AudioFile::Counting::afterOpening);
        QVERIFY2(again, qPrintable(why));
        // Fetched before the file is destroyed and called after, so the function has to hold all
        // it needs by itself and may not reach back into the AudioFile.
        const AudioFile::LengthCount later = again->lengthCount();
        again.reset();
        QVERIFY(later([] { return false; }));
    }

    void badInput_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QString>("reason");
        const QString notAudio = QStringLiteral("not an audio file");
        QTest::newRow("empty") << QByteArray() << notAudio;
        QTest::newRow("text") << QByteArray("this is not audio at all\n").repeated(40) << notAudio;
        // The size of 12 is given because the text begins with zero bytes, at which a plain C
        // string would end. The literal is split after \x20 because the f of ftyp is a hex digit
        // and would be read as part of the escape.
        QTest::newRow("ftyp garbage") << (QByteArray("\0\0\0\x20"
                                                     "ftypM4A ",
                                                     12) +
                                          QByteArray(500, '\x07'))
                                      << notAudio;
        // The marker and the header of a block of 0x22 = 34 bytes, none of which follow.
        QTest::newRow("flac header only") << QByteArray("fLaC\0\0\0\x22", 8) << notAudio;
    }

    // Each failure says why, after the file's name.
    void badInput()
    {
        QFETCH(QByteArray, content);
        QFETCH(QString, reason);
        QTemporaryDir dir;
        // Every content gets the same name, so the extension says MP3 even where the bytes begin
        // like another format.
        const QString path = dir.filePath(QStringLiteral("bad.mp3"));
        QFile out(path);
        QVERIFY(out.open(QIODevice::WriteOnly));
        out.write(content);
        // Closing flushes the buffered bytes, so that AudioFile finds them on disk.
        out.close();
        QString error;
        QVERIFY(!AudioFile::open(path, &error));
        QVERIFY2(error.startsWith(QStringLiteral("\u201cbad.mp3\u201d could not be opened: ") + reason),
                 qPrintable(error));
        QVERIFY(!AudioFile::open(dir.filePath(QStringLiteral("missing.flac")), &error));
        QCOMPARE(error, QStringLiteral("\u201cmissing.flac\u201d could not be opened: no such file"));
        QVERIFY(!AudioFile::open(dir.path(), &error));
        QVERIFY2(error.endsWith(QStringLiteral("could not be opened: not a regular file")), qPrintable(error));
    }

    void audioOfRandomBytes_data()
    {
        QTest::addColumn<QString>("format");
        for (const char *f : {"m4a", "mp3", "flac"})
            QTest::newRow(f) << QString::fromLatin1(f);
    }

    // Valid headers over audio that is random bytes: the file fails, at
    // opening or while it is read, in the player's own words. FFmpeg's
    // ("Not yet implemented in FFmpeg, patches welcome", "Invalid data
    // found when processing input") never reach the listener.
    void audioOfRandomBytes()
    {
        QFETCH(QString, format);
        const QString source = Fixtures::cachedAudio(recipe(format, 44100, 2, 44100 * 4, QStringLiteral("sine")));
        QVERIFY(!source.isEmpty());
        QFile in(source);
        QVERIFY(in.open(QIODevice::ReadOnly));
        QByteArray bytes = in.readAll();
        // Where the audio starts: the MP4's media data, the frame after the
        // MP3's first (its info header), the FLAC's first frame.
        qsizetype audio = -1;
        qsizetype end = bytes.size();
        if (format == QLatin1String("m4a")) {
            // The four bytes before the box name hold the box's size, most significant first, and
            // that size includes the eight bytes of header. For example 00 01 00 08 is 65544,
            // which leaves 65536 bytes of audio. What follows the box stays as it was.
            const qsizetype box = bytes.indexOf("mdat") - 4;
            const auto *h = reinterpret_cast<const unsigned char *>(bytes.constData() + box);
            audio = box + 8;
            end = box + qsizetype((quint32(h[0]) << 24) | (h[1] << 16) | (h[2] << 8) | h[3]);
        } else if (format == QLatin1String("mp3")) {
            const qsizetype first = bytes.indexOf("\xff\xfb");
            const auto *h = reinterpret_cast<const unsigned char *>(bytes.constData() + first);
            static const int kbps[] = {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 0};
            static const int rates[] = {44100, 48000, 32000, 0};
            // Frame length of MPEG-1 Layer III: with 0x90 as the third header byte the bit rate
            // index is 9 (128 kbps) and the rate index 0 (44100), so 144000 * 128 / 44100 gives
            // 417 bytes, plus one if the padding bit is set.
            audio = first + 144000 * kbps[h[2] >> 4] / rates[(h[2] >> 2) & 3] + ((h[2] >> 1) & 1);
        } else {
            // Walks the metadata blocks after the four-byte marker. Each has a four-byte header
            // whose top bit marks the last block and whose other three bytes give the length, so a
            // first block of 34 bytes moves at from 4 to 42.
            qsizetype at = 4;
            bool last = false;
            while (!last && at + 4 <= bytes.size()) {
                const auto *h = reinterpret_cast<const unsigned char *>(bytes.constData() + at);
                last = h[0] & 0x80;
                at += 4 + ((h[1] << 16) | (h[2] << 8) | h[3]);
            }
            audio = at;
        }
        // Makes sure that a start was found behind the headers and that more than 4096 bytes are
        // there to overwrite; otherwise the file would be nearly intact and the test would say
        // little.
        QVERIFY(audio > 4 && audio < end - 4096 && end <= bytes.size());
        // A fixed seed gives the same bytes on each run, so a failure can be repeated. The top
        // byte is used because the low bits of such a generator repeat after short periods.
        quint32 seed = 12345;
        for (qsizetype i = audio; i < end; ++i) {
            seed = seed * 1664525u + 1013904223u;
            bytes[i] = char(seed >> 24);
        }
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("random.") + format);
        QFile out(path);
        QVERIFY(out.open(QIODevice::WriteOnly));
        out.write(bytes);
        out.close();

        QString error;
        const std::unique_ptr<AudioFile> file = AudioFile::open(path, &error);
        // If opening failed, error already holds the reason. Otherwise the file is read until
        // nothing more comes, and the reason, if there is one, is taken from the file itself.
        if (file) {
            std::vector<float> buffer(size_t(4096) * file->channelCount());
            while (file->read(buffer.data(), 4096) > 0) {
            }
            error = file->errorString();
        }
        const QString name = QStringLiteral("\u201crandom.") + format + QStringLiteral("\u201d could not be ");
        const QStringList sentences{QStringLiteral("opened: not an audio file"),
                                    QStringLiteral("opened: none of its audio can be decoded"),
                                    QStringLiteral("decoded: none of its audio can be decoded"),
                                    QStringLiteral("decoded: the rest of its audio cannot be decoded")};
        // The test for file matters: a refused file with an empty message is not excused and fails
        // the check below.
        if (file && error.isEmpty())
            return; // random bytes that happen to decode as sound play as such
        QVERIFY2(std::any_of(sentences.cbegin(), sentences.cend(),
                             [&](const QString &sentence) { return error == name + sentence; }),
                 qPrintable(error));
    }

    void truncatedFileEndsEarly_data()
    {
        QTest::addColumn<QString>("format");
        for (const char *f : {"flac", "mp3", "m4a", "ogg", "wav"})
            QTest::newRow(f) << QString::fromLatin1(f);
    }

    void truncatedFileEndsEarly()
    {
        // The header promises more than the file holds: reading ends where the
        // data ends, without a crash or a hang.
        QFETCH(QString, format);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("cut.") + Fixtures::defaultExtension(format));
        QVERIFY(Fixtures::copyAudio(recipe(format, 44100, 2, 3 * 44100, QStringLiteral("noise")), path));
        QFile file(path);
        // Keeps the first 60 percent of the bytes, so the headers at the start remain and go on
        // announcing the full length.
        QVERIFY(file.resize(file.size() * 6 / 10));
        QString error;
        auto audio = AudioFile::open(path, &error);
        if (!audio)
            return; // refusing it is fine too (MP4 keeps its tables at the end)
        const std::vector<float> all = readAll(*audio);
        // Only an upper bound, since length() may still be the count promised by the header.
        QVERIFY(qint64(all.size()) <= audio->length() * 2);
        QVERIFY(audio->atEnd());
        // The middle may or may not lie in what is left of the file. Either the seek works, or the
        // file has to report an error; failing silently is not accepted.
        QVERIFY(audio->seek(audio->length() / 2) || audio->hasError());
    }

    // Megabytes of pictures before the audio are headers, not a run of bytes
    // without audio: the file plays whole.
    void bigPicturesBeforeTheAudio()
    {
        const QString source = Fixtures::cachedAudio(recipe(QStringLiteral("flac"), 44100, 2, 44100));
        QFile in(source);
        QVERIFY(in.open(QIODevice::ReadOnly));
        QByteArray flac = in.readAll();
        QVERIFY(flac.startsWith("fLaC"));
        // After STREAMINFO (which then is no longer the last block): two
        // PICTURE blocks of 10 MB.
        flac[4] = char(flac[4] & 0x7f);
        // Writes the low bytes of value, most significant first: bigEndian(34, 3) gives 00 00 22.
        const auto bigEndian = [](quint32 value, int bytes) {
            QByteArray out;
            for (int shift = 8 * (bytes - 1); shift >= 0; shift -= 8)
                out.append(char((value >> shift) & 0xff));
            return out;
        };
        // The length fields have to match what follows them: 9 for "image/png", 10 << 20 for the
        // picture data. The whole comes to 41 + 10485760 bytes, which still fits the block
        // header's three-byte length (at most 16777215); a single block of 20 MB would not.
        const QByteArray picture = bigEndian(3, 4) + bigEndian(9, 4) + QByteArray("image/png") + bigEndian(0, 4) +
                                   bigEndian(1, 4) + bigEndian(1, 4) + bigEndian(24, 4) + bigEndian(0, 4) +
                                   bigEndian(10 << 20, 4) + QByteArray(10 << 20, '\x5a');
        const QByteArray block = QByteArray(1, '\x06') + bigEndian(quint32(picture.size()), 3) + picture;
        // Offset 42 is the end of the first block: marker, block header and 34 bytes of
        // STREAMINFO. The new blocks have their top bit clear, so the file's own remaining blocks
        // are still read after them.
        flac.insert(4 + 4 + 34, block + block);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("pictures.flac"));
        QFile out(path);
        QVERIFY(out.open(QIODevice::WriteOnly));
        QCOMPARE(out.write(flac), flac.size());
        out.close();

        QString error;
        auto file = AudioFile::open(path, &error);
        QVERIFY2(file, qPrintable(error));
        QCOMPARE(file->length(), qint64(44100));
        QCOMPARE(qint64(readAll(*file).size()), qint64(2 * 44100));
        QVERIFY(!file->hasError());
    }

    void separateThreads()
    {
        // Both files are made before the threads start, so the threads only read them.
        const QString a =
            Fixtures::cachedAudio(recipe(QStringLiteral("flac"), 44100, 2, 2 * 44100, QStringLiteral("noise")));
        const QString b =
            Fixtures::cachedAudio(recipe(QStringLiteral("mp3"), 44100, 2, 2 * 44100, QStringLiteral("noise")));
        qint64 counts[4] = {};
        std::vector<std::thread> threads;
        for (int i = 0; i < 4; ++i) {
            // Even threads read the FLAC, odd ones the MP3, so each file is open twice at the same
            // time. Every thread has its own AudioFile and writes only its own element of counts,
            // which needs no lock. A failed check would only leave the lambda, so a failed open is
            // passed on as -1 and judged on the main thread.
            threads.emplace_back([&counts, i, path = (i % 2 ? b : a)] {
                auto file = AudioFile::open(path);
                counts[i] = file ? qint64(readAll(*file, 777).size() / 2) : -1;
            });
        }
        // All threads are joined before counts is read, and before it goes out of scope.
        for (auto &t : threads)
            t.join();
        for (qint64 c : counts)
            QCOMPARE(c, qint64(2 * 44100));
    }
};

// Runs the tests with a QCoreApplication, so no display is needed. The moc file is included below
// because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(AudioFileTest)
#include "tst_audiofile.moc"
