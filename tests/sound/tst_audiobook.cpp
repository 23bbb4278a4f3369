// A hundred-hour audiobook (AAC in MP4, 48 kHz): its sample index is larger
// than FFmpeg's usual allocation limit, and it still plays from the start and
// after a seek, also with the edit list an encoder writes for its delay, up
// to its last hour, with one index held at a time, played by the engine
// from a position restored near its end and sought in without opening it
// again. A file whose audio never comes fails to open with a reason instead
// of playing silence.
//
// The book is written here, box by box, from one AAC frame made by the
// ffmpeg command: muxing a hundred hours with ffmpeg takes minutes.
#include "Fixtures.h"
#include "Mutagen.h"
#include "SoundTestSupport.h"
#include "audio/engine/AudioEngineManager.h"
#include "platform/media/FFmpegLibrary.h"
#include "platform/media/MediaAsset.h"
#include "platform/media/MediaInput.h"
#include "platform/media/StreamProbe.h"
#include "platform/sound/AudioFile.h"
#include "platform/sound/NullOutput.h"

#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QtTest>

extern "C" {
#include <libavformat/avformat.h>
}

#include <atomic>
#include <cstring>
#include <limits>
#include <optional>
#include <vector>

namespace {

constexpr int rate = 48000;
constexpr qint64 samplesPerFrame = 1024;

QByteArray be(quint64 value, int bytes)
{
    QByteArray out;
    for (int shift = 8 * (bytes - 1); shift >= 0; shift -= 8)
        out.append(shift < 64 ? char((value >> shift) & 0xFF) : '\0');
    return out;
}

QByteArray box(const char *type, const QByteArray &payload)
{
    return be(quint64(8 + payload.size()), 4) + QByteArray(type, 4) + payload;
}

QByteArray fullBox(const char *type, int version, const QByteArray &payload)
{
    return box(type, be(quint64(version) << 24, 4) + payload);
}

QByteArray descriptor(int tag, const QByteArray &payload)
{
    return be(quint64(tag), 1) + be(quint64(payload.size()), 1) + payload;
}

struct AacFrame
{
    QByteArray bytes;
    QByteArray config; // AudioSpecificConfig
};

// One frame from the middle of an ADTS stream made by ffmpeg: of silence,
// or of a tone (a book of it decodes to the same sound at every frame after
// the first few).
std::optional<AacFrame> middleFrame(const QString &dir, const QString &source)
{
    const QString path = dir + QStringLiteral("/frame.aac");
    if (Fixtures::runFfmpeg({"-v", "error", "-y", "-f", "lavfi", "-i", source, "-t", "1", "-c:a", "aac", "-b:a", "8k",
                             "-f", "adts", path}) != 0)
        return std::nullopt;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QByteArray adts = file.readAll();
    qint64 at = 0;
    for (int frame = 0; at + 7 <= adts.size(); ++frame) {
        const auto *h = reinterpret_cast<const unsigned char *>(adts.constData() + at);
        const int length = ((h[3] & 3) << 11) | (h[4] << 3) | (h[5] >> 5);
        const int header = (h[1] & 1) ? 7 : 9;
        if (length <= header || at + length > adts.size())
            return std::nullopt;
        if (frame == 10) {
            const int objectType = (h[2] >> 6) + 1;
            const int rateIndex = (h[2] >> 2) & 0xF;
            const int channels = ((h[2] & 1) << 2) | (h[3] >> 6);
            return AacFrame{adts.mid(int(at + header), length - header),
                            be(quint64((objectType << 11) | (rateIndex << 7) | (channels << 3)), 2)};
        }
        at += length;
    }
    return std::nullopt;
}

// An M4B of frames copies of the frame; chunkShift moves every chunk's
// offset by that many bytes (past the end of the file: audio that never
// comes). With delay, an edit list skips that many samples at the start, as
// encoders write it for their delay.
bool writeBook(const QString &path, const AacFrame &aac, qint64 frames, qint64 chunkShift = 0, qint64 delay = 0)
{
    constexpr qint64 framesPerChunk = 1000;
    const qint64 chunks = (frames + framesPerChunk - 1) / framesPerChunk;
    if (chunks * framesPerChunk != frames)
        return false;
    const qint64 seconds = frames * samplesPerFrame / rate;
    const QByteArray ftyp = box("ftyp", QByteArray("M4B ") + be(0, 4) + QByteArray("M4B M4A mp42isom"));
    const QByteArray matrix = be(0x10000, 4) + be(0, 8) + be(0x10000, 4) + be(0, 8) + be(0x40000000, 4);
    const QByteArray mvhd = fullBox("mvhd", 0,
                                    be(0, 8) + be(1000, 4) + be(quint64(seconds) * 1000, 4) + be(0x10000, 4) +
                                        be(0x100, 2) + QByteArray(10, 0) + matrix + QByteArray(24, 0) + be(2, 4));
    const QByteArray tkhd = box("tkhd", be(3, 4) + be(0, 8) + be(1, 4) + be(0, 4) + be(quint64(seconds) * 1000, 4) +
                                            be(0, 8) + be(0, 4) + be(0x100, 2) + be(0, 2) + matrix + be(0, 8));
    const QByteArray mdhd = fullBox(
        "mdhd", 1, be(0, 16) + be(rate, 4) + be(quint64(frames * samplesPerFrame), 8) + be(0x55C4, 2) + be(0, 2));
    const QByteArray hdlr = fullBox("hdlr", 0, be(0, 4) + QByteArray("soun") + QByteArray(12, 0) + QByteArray(1, 0));
    const QByteArray esds = fullBox("esds", 0,
                                    descriptor(3, be(0, 2) + be(0, 1) +
                                                      descriptor(4, be(0x40, 1) + be(0x15, 1) + be(0, 3) + be(8000, 4) +
                                                                        be(8000, 4) + descriptor(5, aac.config)) +
                                                      descriptor(6, be(2, 1))));
    const QByteArray mp4a = box("mp4a", QByteArray(6, 0) + be(1, 2) + be(0, 8) + be(1, 2) + be(16, 2) + be(0, 4) +
                                            be(quint64(rate) << 16, 4) + esds);
    QByteArray sizes(qsizetype(frames * 4), Qt::Uninitialized);
    const QByteArray size = be(quint64(aac.bytes.size()), 4);
    for (qint64 i = 0; i < frames; ++i)
        std::memcpy(sizes.data() + i * 4, size.constData(), 4);
    auto stbl = [&](qint64 dataStart) {
        QByteArray offsets;
        for (qint64 i = 0; i < chunks; ++i)
            offsets.append(be(quint64(dataStart + chunkShift + i * framesPerChunk * aac.bytes.size()), 4));
        return box("stbl", fullBox("stsd", 0, be(1, 4) + mp4a) +
                               fullBox("stts", 0, be(1, 4) + be(quint64(frames), 4) + be(samplesPerFrame, 4)) +
                               fullBox("stsc", 0, be(1, 4) + be(1, 4) + be(framesPerChunk, 4) + be(1, 4)) +
                               fullBox("stsz", 0, be(0, 4) + be(quint64(frames), 4) + sizes) +
                               fullBox("stco", 0, be(quint64(chunks), 4) + offsets));
    };
    auto moov = [&](qint64 dataStart) {
        const QByteArray minf =
            box("minf", fullBox("smhd", 0, be(0, 4)) +
                            box("dinf", fullBox("dref", 0, be(1, 4) + box("url ", be(1, 4)))) + stbl(dataStart));
        // The edit's duration in the movie's milliseconds, cut short as muxers round it.
        const QByteArray edts =
            delay > 0
                ? box("edts", fullBox("elst", 0,
                                      be(1, 4) + be(quint64((frames * samplesPerFrame - delay) * 1000 / rate), 4) +
                                          be(quint64(delay), 4) + be(0x10000, 4)))
                : QByteArray();
        return box("moov", mvhd + box("trak", tkhd + edts + box("mdia", mdhd + hdlr + minf)));
    };
    const qint64 moovSize = moov(0).size();
    const qint64 dataStart = ftyp.size() + moovSize + 8;
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    file.write(ftyp);
    file.write(moov(dataStart));
    const qint64 dataSize = frames * aac.bytes.size();
    file.write(be(quint64(8 + dataSize), 4) + QByteArray("mdat"));
    QByteArray block;
    for (int i = 0; i < 4096; ++i)
        block.append(aac.bytes);
    for (qint64 written = 0; written < dataSize;) {
        const qint64 n = std::min<qint64>(block.size(), dataSize - written);
        if (file.write(block.constData(), n) != n)
            return false;
        written += n;
    }
    return file.flush();
}

// What the listing finds of a file: its length, rate and bit rate.
QString listing(const QString &path)
{
    const std::unique_ptr<MediaInput> input = MediaInput::open(path);
    if (!input)
        return QString();
    const StreamProbe probe = StreamProbe::probe(*input);
    const bool audio = probe.audioTracks && !probe.audioTracks->isEmpty();
    return QStringLiteral("%1 s, %2 Hz, %3 bit/s")
        .arg(probe.duration.value_or(-1), 0, 'g', 17)
        .arg(audio ? probe.audioTracks->front().formatDescriptionSampleRates->front().value_or(-1) : -1)
        .arg(audio ? double(probe.audioTracks->front().estimatedDataRate.value_or(-1)) : -1.0);
}

} // namespace

class AudiobookTest : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_dir;
    std::optional<AacFrame> m_frame;
    std::optional<AacFrame> m_tone;
    static constexpr qint64 bookFrames = qint64(100) * 3600 * rate / samplesPerFrame;
    static constexpr qint64 delay = samplesPerFrame;

    // The hundred hours of the tone, with an edit list, written once.
    QString toneBook()
    {
        const QString path = m_dir.filePath(QStringLiteral("tone.m4b"));
        if (!QFileInfo::exists(path) && !writeBook(path, *m_tone, bookFrames, 0, delay))
            return QString();
        return path;
    }

    // What ffmpeg decodes of the tone once it is steady: a frame's worth
    // from a short book of the same frames.
    std::vector<float> steadyTone()
    {
        const QString path = m_dir.filePath(QStringLiteral("short.m4b"));
        if (!writeBook(path, *m_tone, 1000, 0, delay))
            return {};
        const QByteArray pcm = Fixtures::decodeWithFfmpeg(path, 1);
        constexpr qint64 from = 100 * samplesPerFrame;
        if (pcm.size() < qsizetype((from + 4096) * sizeof(float)))
            return {};
        std::vector<float> samples(4096);
        std::memcpy(samples.data(), pcm.constData() + from * sizeof(float), samples.size() * sizeof(float));
        return samples;
    }

    // The tone book and its steady sound, the indexes held counted from now.
    std::pair<QString, std::vector<float>> toneBookFromNow()
    {
        std::pair<QString, std::vector<float>> book{toneBook(), steadyTone()};
        FFmpegLibrary::mostLargerAllocationsAtOnce();
        return book;
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        m_frame = middleFrame(m_dir.path(), QStringLiteral("anullsrc=r=%1:cl=mono").arg(rate));
        QVERIFY(m_frame);
        m_tone = middleFrame(m_dir.path(), QStringLiteral("sine=frequency=375:sample_rate=%1").arg(rate));
        QVERIFY(m_tone);
    }

    void hundredHoursPlay()
    {
        const qint64 frames = qint64(100) * 3600 * rate / samplesPerFrame;
        const QString path = m_dir.filePath(QStringLiteral("book.m4b"));
        QElapsedTimer clock;
        clock.start();
        QVERIFY(writeBook(path, *m_frame, frames));
        qInfo() << "written in" << clock.elapsed() << "ms," << QFileInfo(path).size() << "bytes";

        const MediaAsset asset = MediaAsset::open(path);
        QVERIFY(asset.loadDuration());
        QVERIFY(qAbs(*asset.loadDuration() - 360000.0) < 1.0);

        QString error;
        const std::unique_ptr<AudioFile> file = AudioFile::open(path, &error);
        QVERIFY2(file, qPrintable(error));
        QCOMPARE(file->length(), frames * samplesPerFrame);
        std::vector<float> buffer(size_t(4096) * size_t(file->channelCount()));
        QCOMPARE(file->read(buffer.data(), 4096), qint64(4096));
        // Near its end, and back to its middle.
        for (const qint64 hour : {99, 50}) {
            const qint64 target = hour * 3600 * rate;
            QVERIFY(file->seek(target));
            QCOMPARE(file->framePosition(), target);
            QCOMPARE(file->read(buffer.data(), 4096), qint64(4096));
            QCOMPARE(file->framePosition(), target + 4096);
        }
        QVERIFY2(!file->hasError(), qPrintable(file->errorString()));
    }

    // An edit list as encoders write it: FFmpeg, applying it in full, built
    // its index twice over and broke it off near 74 hours, past which the
    // book ended. Each hour up to the last plays what ffmpeg decodes there,
    // and the file holds one index at a time.
    void editedBookPlaysToItsLastHour_data()
    {
        QTest::addColumn<double>("hour");
        QTest::newRow("10 h") << 10.0;
        QTest::newRow("74 h") << 74.0;
        QTest::newRow("90 h") << 90.0;
        QTest::newRow("97 h") << 97.0;
        QTest::newRow("99 h") << 99.0;
    }

    void editedBookPlaysToItsLastHour()
    {
        QFETCH(double, hour);
        const auto [path, expected] = toneBookFromNow();
        QVERIFY(!path.isEmpty() && !expected.empty());

        QString error;
        const std::unique_ptr<AudioFile> file = AudioFile::open(path, &error);
        QVERIFY2(file, qPrintable(error));
        QCOMPARE(file->length(), bookFrames * samplesPerFrame - delay);
        const qint64 target = qint64(hour * 3600) * rate;
        QVERIFY(file->seek(target));
        std::vector<float> samples(4096);
        QCOMPARE(file->read(samples.data(), 4096), qint64(4096));
        QVERIFY2(!file->hasError(), qPrintable(file->errorString()));
        for (size_t i = 0; i < samples.size(); ++i)
            QVERIFY2(std::abs(samples[i] - expected[i]) < 1e-6f, qPrintable(QString::number(i)));
        QCOMPARE(FFmpegLibrary::mostLargerAllocationsAtOnce(), 1);
    }

    // The listing of the book with an edit list: its full length, the
    // length the player plays (the edit, in milliseconds, ends less than
    // one before the last sample: too coarse to cut it), from its tables,
    // with no index built (FFmpeg applying the edit list built its index
    // twice over and broke the second off near 74 hours).
    void editedBookListsItsFullLength()
    {
        const QString path = toneBook();
        QVERIFY(!path.isEmpty());
        FFmpegLibrary::mostLargerAllocationsAtOnce();
        const MediaAsset asset = MediaAsset::open(path);
        QVERIFY(asset.loadDuration());
        QCOMPARE(*asset.loadDuration(), double(bookFrames * samplesPerFrame - delay) / rate);
        QCOMPARE(FFmpegLibrary::mostLargerAllocationsAtOnce(), 0);
        // What it lists from its tables is what FFmpeg's index gives.
        const QString fromTables = listing(path);
        const qint64 usual = FormatInput::manySamples();
        FormatInput::setManySamples(std::numeric_limits<qint64>::max());
        const QString indexed = listing(path);
        FormatInput::setManySamples(usual);
        QCOMPARE(fromTables, indexed);
    }

    // The engine, as the player restores the book near its end: it plays
    // from there, and seeks, however many, read the open file again.
    void restoredNearItsEndAndSought()
    {
        const QString path = toneBook();
        QVERIFY(!path.isEmpty());
        const double start = 99 * 3600.0;
        auto output = std::make_unique<NullOutput>(NullOutput::Clock::test, rate);
        NullOutput *clock = output.get();
        AudioEngineManager engine(std::move(output), nullptr, m_dir.filePath(QStringLiteral("settings.conf")));
        std::atomic<int> opens{0};
        engine.setFileOpenFunction([&opens](const QString &opened, QString *error) {
            ++opens;
            return AudioFile::open(opened, error);
        });
        QStringList failures;
        engine.onLoadFailed = [&failures](const Track &, const QString &error) { failures << error; };
        FFmpegLibrary::mostLargerAllocationsAtOnce();

        engine.load(Track(Track::Fields{.url = QUrl::fromLocalFile(path)}), start, false);
        QTRY_VERIFY_WITH_TIMEOUT(!engine.isOpening(), 120000);
        QVERIFY2(failures.isEmpty(), qPrintable(failures.join(u'\n')));
        QCOMPARE(engine.currentTime(), start);
        engine.resume();
        QSignalSpy reading(&engine, &AudioEngineManager::currentTimeChanged);
        QVERIFY(reading.wait(5000));
        clock->advance(rate);
        QTRY_VERIFY(engine.currentTime() >= start + 1.0);
        QVERIFY(engine.currentTime() < start + 2.0);

        for (int hour = 90; hour > 80; --hour)
            engine.seek(hour * 3600.0);
        QTRY_VERIFY(!engine.isOpening());
        QCOMPARE(engine.currentTime(), 81 * 3600.0);
        QVERIFY(engine.isPlaying());
        QVERIFY(reading.wait(5000));
        clock->advance(rate);
        QTRY_VERIFY(engine.currentTime() >= 81 * 3600.0 + 1.0);
        QCOMPARE(opens.load(), 1);
        QCOMPARE(FFmpegLibrary::mostLargerAllocationsAtOnce(), 1);
        QVERIFY(failures.isEmpty());
    }

    // Reading the book from its start, as the waveform does and as a book
    // queued next plays until sought in, builds no index: its samples come
    // from its tables. Beside a copy that seeks (and so holds one), there
    // is still one at a time.
    void readFromItsStartWithoutAnIndex()
    {
        const auto [path, expected] = toneBookFromNow();
        QVERIFY(!path.isEmpty() && !expected.empty());
        QString error;
        const std::unique_ptr<AudioFile> sought = AudioFile::open(path, &error);
        QVERIFY2(sought, qPrintable(error));
        QVERIFY(sought->seek(qint64(99) * 3600 * rate));
        const std::unique_ptr<AudioFile> file = AudioFile::open(path, &error);
        QVERIFY2(file, qPrintable(error));
        QCOMPARE(file->length(), bookFrames * samplesPerFrame - delay);
        std::vector<float> samples(size_t(rate) * 60);
        for (int minute = 0; minute < 10; ++minute)
            QCOMPARE(file->read(samples.data(), qint64(samples.size())), qint64(samples.size()));
        QVERIFY2(!file->hasError(), qPrintable(file->errorString()));
        // The tone repeats frame by frame: from the first frame's start in the tenth minute.
        const size_t frameStart = size_t(samplesPerFrame - (9 * 60 * rate) % samplesPerFrame) % samplesPerFrame;
        for (size_t i = 0; i < expected.size(); ++i)
            QVERIFY2(std::abs(samples[frameStart + i] - expected[i]) < 1e-6f, qPrintable(QString::number(i)));
        QCOMPARE(FFmpegLibrary::mostLargerAllocationsAtOnce(), 1);
    }

    // A track read from its tables (any track, here) against the same
    // track indexed by FFmpeg: the listing's figures, every decoded sample,
    // and the samples after seeks (the first of which indexes the track) are
    // the same. AAC and ALAC, the movie box first or last, with an edit
    // list, with the delay in an iTunSMPB item instead, or with neither.
    void readFromTablesAsIndexed_data()
    {
        QTest::addColumn<QString>("format");
        QTest::addColumn<QStringList>("remux");
        QTest::addColumn<bool>("gaplessItem");
        const QStringList none;
        const QStringList faststart{"-movflags", "+faststart"};
        const QStringList noEdits{"-use_editlist", "0"};
        QTest::newRow("aac") << "m4a" << none << false;
        QTest::newRow("aac, movie box first") << "m4a" << faststart << false;
        QTest::newRow("aac, no edit list") << "m4a" << noEdits << false;
        QTest::newRow("aac, iTunSMPB") << "m4a" << noEdits << true;
        QTest::newRow("aac, edit list and iTunSMPB") << "m4a" << none << true;
        QTest::newRow("alac") << "alac" << none << false;
        QTest::newRow("alac, movie box first") << "alac" << faststart << false;
    }

    void readFromTablesAsIndexed()
    {
        QFETCH(QString, format);
        QFETCH(QStringList, remux);
        QFETCH(bool, gaplessItem);
        Fixtures::AudioRecipe recipe;
        recipe.format = format;
        recipe.signal = QStringLiteral("noise");
        recipe.samples = 5 * 44100 + 77;
        QString error;
        const QString made = Fixtures::cachedAudio(recipe, &error);
        QVERIFY2(!made.isEmpty(), qPrintable(error));
        const QString path = m_dir.filePath(QStringLiteral("%1.m4a").arg(QString::fromLatin1(QTest::currentDataTag())));
        QFile::remove(path);
        // AAC is encoded again without noise substitution, whose decoder
        // draws random numbers: a seek then decodes as the full read does
        // whichever packet before its target the demuxer starts from
        // (FFmpeg applying the edit list, or the player).
        QStringList arguments{"-v", "error", "-y", "-i", made};
        arguments << (format == QLatin1String("m4a") ? QStringList{"-c:a", "aac", "-aac_pns", "0", "-b:a", "128k"}
                                                     : QStringList{"-c", "copy"});
        QCOMPARE(Fixtures::runFfmpeg(arguments + remux + QStringList{path}), 0);
        if (gaplessItem) {
            bool ok = false;
            const QString out = Mutagen::run(
                QStringLiteral("import sys\nfrom mutagen.mp4 import MP4, MP4FreeForm\nf = MP4(sys.argv[1])\n"
                               "f['----:com.apple.iTunes:iTunSMPB'] = [MP4FreeForm(b' 00000000 00000840 "
                               "000001A0 0000000000035A59 00000000 00000000 00000000 00000000')]\n"
                               "f.save()\n"),
                {path}, &ok);
            QVERIFY2(ok, qPrintable(out));
        }

        struct Reading
        {
            QString listed;
            qint64 length = 0;
            std::vector<float> whole, afterSeeks;
        };
        const auto readAll = [&path](qint64 manySamples) {
            FormatInput::setManySamples(manySamples);
            Reading reading;
            reading.listed = listing(path);
            QString error;
            std::unique_ptr<AudioFile> file = AudioFile::open(path, &error);
            if (!file)
                return reading;
            reading.length = file->length();
            reading.whole.resize(size_t(file->length() + 4096) * size_t(file->channelCount()));
            reading.whole.resize(size_t(file->read(reading.whole.data(), file->length() + 4096)) *
                                 size_t(file->channelCount()));
            // Read on from the start again, then into the middle and back.
            file = AudioFile::open(path, &error);
            std::vector<float> part(size_t(8192) * size_t(file->channelCount()));
            for (const qint64 frame : {qint64(0), qint64(3 * 44100 + 5), qint64(44100), qint64(0)}) {
                if (!file->seek(frame) || file->read(part.data(), 8192) != 8192)
                    return reading;
                reading.afterSeeks.insert(reading.afterSeeks.end(), part.begin(), part.end());
            }
            if (file->hasError())
                reading.afterSeeks.clear();
            return reading;
        };
        const qint64 usual = FormatInput::manySamples();
        const Reading indexed = readAll(usual);
        const Reading fromTables = readAll(0);
        {
            const std::unique_ptr<MediaInput> input = MediaInput::open(path);
            QVERIFY(input);
            const FormatInput read(*input, FormatInput::Detection::settledOrDetected, {},
                                   FormatInput::Samples::firstOnlyWhenMany);
            QVERIFY(read.mp4Tables());
            QCOMPARE(avformat_index_get_entries_count(read.context()->streams[0]), 1);
        }
        FormatInput::setManySamples(usual);
        qInfo().noquote() << indexed.listed;
        QVERIFY(!indexed.listed.isEmpty());
        QCOMPARE(fromTables.listed, indexed.listed);
        QVERIFY(indexed.length > 0);
        QCOMPARE(fromTables.length, indexed.length);
        QCOMPARE(qint64(fromTables.whole.size()), qint64(indexed.whole.size()));
        QVERIFY(fromTables.whole == indexed.whole);
        QCOMPARE(qint64(fromTables.afterSeeks.size()), qint64(4 * 8192 * 2));
        QVERIFY(fromTables.afterSeeks == indexed.afterSeeks);
    }

    // A track read from its tables whose chunk table claims far more than
    // the file holds: it plays what it has, and the seek that would index
    // it (refused: the index would be gigabytes) fails the file with the
    // reason, after which it reads as ended.
    void aSeekThatCannotIndexFailsTheFile()
    {
        Fixtures::AudioRecipe recipe;
        recipe.format = QStringLiteral("m4a");
        recipe.samples = 3 * 44100;
        QString error;
        const QString made = Fixtures::cachedAudio(recipe, &error);
        QVERIFY2(!made.isEmpty(), qPrintable(error));
        QFile source(made);
        QVERIFY(source.open(QIODevice::ReadOnly));
        QByteArray bytes = source.readAll();
        const qsizetype at = bytes.indexOf("stco");
        QVERIFY(at > 0);
        bytes.replace(at + 8, 4, be(quint64(1) << 29, 4));
        const QString path = m_dir.filePath(QStringLiteral("claims.m4a"));
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size());
        file.close();

        const qint64 usual = FormatInput::manySamples();
        FormatInput::setManySamples(0);
        const std::unique_ptr<AudioFile> opened = AudioFile::open(path, &error);
        FormatInput::setManySamples(usual);
        QVERIFY2(opened, qPrintable(error));
        std::vector<float> samples(size_t(4096) * size_t(opened->channelCount()));
        QCOMPARE(opened->read(samples.data(), 4096), qint64(4096));
        QVERIFY(!opened->seek(2 * 44100));
        QVERIFY(opened->hasError());
        QVERIFY2(opened->errorString().contains(QLatin1String("claims.m4a")), qPrintable(opened->errorString()));
        QCOMPARE(opened->read(samples.data(), 4096), qint64(0));
    }

    // Headers that tell a minute of audio whose chunks all lie past the end
    // of the file: opening says why rather than playing a minute of nothing.
    void audioThatNeverComes()
    {
        const QString path = m_dir.filePath(QStringLiteral("nowhere.m4a"));
        QVERIFY(writeBook(path, *m_frame, 3000, qint64(1) << 30));
        QString error;
        const std::unique_ptr<AudioFile> file = AudioFile::open(path, &error);
        QVERIFY(!file);
        QVERIFY2(error.contains(QLatin1String("nowhere.m4a")), qPrintable(error));
    }
};

QTEST_GUILESS_MAIN(AudiobookTest)
#include "tst_audiobook.moc"
