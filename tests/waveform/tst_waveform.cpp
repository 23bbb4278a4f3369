// Waveform peaks of files whose answer is known: float WAVs written sample by
// sample here, and lossless fixtures of the same source.
#include "Fixtures.h"
#include "audio/waveform/WaveformExtractor.h"

#include <QtEndian>
#include <QtTest>

#include <cmath>

using Heights = QList<float>;

namespace {

// A 32-bit float WAV; frames holds the interleaved samples.
bool writeFloatWav(const QString &path, const QList<float> &frames, int channels, int rate = 44100)
{
    // Each sample is stored by its exact bit pattern, lowest byte first, so no rounding comes
    // between the values a case lists and the ones in the file.
    QByteArray data;
    for (float sample : frames) {
        const quint32 bits = std::bit_cast<quint32>(sample);
        char le[4];
        qToLittleEndian(bits, le);
        data.append(le, 4);
    }
    // The header fields of a WAV are little-endian whatever the host, so both helpers convert
    // explicitly instead of copying the integer's memory.
    auto u32 = [](quint32 v) {
        char b[4];
        qToLittleEndian(v, b);
        return QByteArray(b, 4);
    };
    auto u16 = [](quint16 v) {
        char b[2];
        qToLittleEndian(v, b);
        return QByteArray(b, 2);
    };
    // Format tag 3 means IEEE float samples, 4 bytes each. Two channels at 44100 give 352800 bytes
    // per second and 8 bytes per frame; these derived fields must agree with the channel count and
    // the 32 bits at the end.
    QByteArray fmt = u16(3) + u16(quint16(channels)) + u32(quint32(rate)) + u32(quint32(rate * channels * 4)) +
                     u16(quint16(channels * 4)) + u16(32);
    // The RIFF size counts everything from "WAVE" onwards, so the body is built first and measured
    // afterwards. Both chunks have even lengths, which is why no padding byte is written.
    QByteArray body =
        QByteArray("WAVE") + "fmt " + u32(quint32(fmt.size())) + fmt + "data" + u32(quint32(data.size())) + data;
    QFile file(path);
    // The write only runs if the open succeeded. The local QFile closes and flushes when the
    // function returns, so a caller can decode the file straight away.
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) &&
           file.write(QByteArray("RIFF") + u32(quint32(body.size())) + body) > 0;
}

QList<float> constant(qsizetype count, float value)
{
    return QList<float>(count, value);
}

// Waits for the future's result, so the cases read as plain synchronous calls. All of them go
// through the one shared extractor and therefore share what it remembers.
Heights extract(const QString &path, qsizetype count)
{
    return WaveformExtractor::shared().extractPeaks(QUrl::fromLocalFile(path), count).result();
}

// Expected placeholder height of bar i: a sine around 0.5 that swings between 0.1 and 0.9. It is
// computed in double and narrowed last; bar 0 gives 0.5.
float fallback(int i)
{
    return float(std::clamp(std::sin(i * 0.2) * 0.4 + 0.5, 0.1, 1.0));
}

} // namespace

class WaveformTest : public QObject
{
    Q_OBJECT
private:
    QTemporaryDir m_dir;
    // Results are remembered per path for the life of the process: every
    // case uses its own file name.
    QString path(const QString &name) const { return m_dir.filePath(name); }

private Q_SLOTS:
    void initTestCase() { QVERIFY(m_dir.isValid()); }

    void knownAnswers_data()
    {
        QTest::addColumn<QList<float>>("samples");
        QTest::addColumn<int>("channels");
        QTest::addColumn<int>("count");
        QTest::addColumn<Heights>("expected");

        // Left 0.5, right 0: every frame's loudness 0.25, scaled to 1.0.
        QList<float> halfLeft;
        for (int i = 0; i < 1000; ++i)
            halfLeft << 0.5f << 0.0f;
        QTest::newRow("stereo half left") << halfLeft << 2 << 160 << constant(160, 1.0f);

        // 100 frames for 160 bars: one frame per bar, the rest raised to 0.08.
        QList<float> ramp;
        Heights rampHeights;
        // The last frame is 1.0, so scaling to the loudest changes nothing, and only the first
        // seven values, 0.01 to 0.07, are lifted to 0.08.
        for (int i = 0; i < 100; ++i) {
            ramp << float(i + 1) / 100.0f;
            rampHeights << std::max(float(i + 1) / 100.0f, 0.08f);
        }
        QTest::newRow("fewer frames than bars") << ramp << 1 << 160 << rampHeights + constant(60, 0.08f);

        // 1,000 frames for 160 bars: 6 per bar, the last bar takes 46.
        QList<float> spikes = constant(1000, 0.1f);
        // The spikes sit at bar edges, so an off-by-one moves a height to the neighbouring bar:
        // frame 5 ends bar 0, frame 6 starts bar 1, and 953 ends bar 158 (948 to 953). The 1.0
        // keeps the scale at 1.
        spikes[5] = 0.6f;   // bar 0
        spikes[6] = 0.3f;   // bar 1
        spikes[953] = 0.9f; // bar 158
        spikes[955] = 1.0f; // bar 159 (its first frame is 954)
        Heights spikeHeights = constant(160, 0.1f);
        spikeHeights[0] = 0.6f;
        spikeHeights[1] = 0.3f;
        spikeHeights[158] = 0.9f;
        spikeHeights[159] = 1.0f;
        QTest::newRow("last bar takes the rest") << spikes << 1 << 160 << spikeHeights;

        // A loud bar of 0.5 and a quiet one of 0.02 (0.04 after scaling).
        QList<float> loudQuiet = constant(10, 0.5f) + constant(10, 0.02f);
        QTest::newRow("quiet bar raised") << loudQuiet << 1 << 2 << Heights{1.0f, 0.08f};

        // Silence has no loudest value to scale by; the bars are still expected at the minimum
        // height, not as the placeholder.
        QTest::newRow("silence") << constant(500, 0.0f) << 1 << 4 << constant(4, 0.08f);
        // Two frames per bar give peaks of 0.8 and 0.2. Scaled by the loudest, the second becomes
        // 0.2 / 0.8 = 0.25.
        QTest::newRow("negative samples count by size")
            << QList<float>{-0.8f, 0.4f, -0.2f, 0.1f} << 1 << 2 << Heights{1.0f, 0.25f};
        // Three channels: the mean of absolute values.
        QTest::newRow("three channels") << QList<float>{0.3f, -0.3f, 0.3f, 0.6f, 0.0f, 0.0f} << 3 << 2
                                        << Heights{1.0f, 0.2f / 0.3f};

        // Bars that straddle the decoder's 65,536-frame reads.
        QList<float> longFile = constant(200000, 0.05f);
        // Each bar holds 66,666 frames, the last two more. Frame 65536 opens the second read yet
        // belongs to bar 0, frame 131071 closes that read within bar 1, and 199999 is the very
        // last frame.
        longFile[65536] = 0.9f;
        longFile[131071] = 0.7f;
        longFile[199999] = 1.0f;
        QTest::newRow("across reads") << longFile << 1 << 3 << Heights{0.9f, 0.7f, 1.0f};
    }
    void knownAnswers()
    {
        QFETCH(QList<float>, samples);
        QFETCH(int, channels);
        QFETCH(int, count);
        QFETCH(Heights, expected);
        const QString file = path(QString::fromLatin1(QTest::currentDataTag()) + QStringLiteral(".wav"));
        QVERIFY(writeFloatWav(file, samples, channels));
        const Heights heights = extract(file, count);
        // The sizes must match before the loop indexes both lists. The heights are compared
        // fuzzily because scaling rounds, as in 0.2 / 0.3.
        QCOMPARE(heights.size(), expected.size());
        for (qsizetype i = 0; i < heights.size(); ++i)
            QVERIFY2(qFuzzyCompare(heights[i], expected[i]),
                     qPrintable(QStringLiteral("bar %1: %2, expected %3").arg(i).arg(heights[i]).arg(expected[i])));
    }

    void zeroCountForAReadableFile()
    {
        const QString file = path(QStringLiteral("zero-count.wav"));
        QVERIFY(writeFloatWav(file, constant(100, 0.5f), 1));
        QCOMPARE(extract(file, 0), Heights());
    }

    // The same path and count are answered from memory, without the file;
    // another count is decoded anew.
    void rememberedPerPathAndCount()
    {
        const QString file = path(QStringLiteral("remembered.wav"));
        // Ten frames per bar. The single 1.0 fixes the scale, so the other bars stay at 0.2
        // instead of being raised to 1.0.
        QList<float> first = constant(1600, 0.2f);
        first[0] = 1.0f;
        QVERIFY(writeFloatWav(file, first, 1));
        const Heights at160 = extract(file, 160);
        QCOMPARE(at160[0], 1.0f);
        QCOMPARE(at160[1], 0.2f);

        // The file is now silent, so a fresh decode would give 0.08 everywhere. That tells a
        // remembered answer (160 bars) from a new one (120 bars).
        QVERIFY(writeFloatWav(file, constant(1600, 0.0f), 1));
        QCOMPARE(extract(file, 160), at160);
        QCOMPARE(extract(file, 120), constant(120, 0.08f));
        QVERIFY(QFile::remove(file));
        QCOMPARE(extract(file, 160), at160);
    }

    // However many files go by, only the latest results are remembered: the
    // oldest is decoded anew, the latest still answered from memory.
    void rememberedAreTheLatestOnly()
    {
        const qsizetype files = WaveformExtractor::mostRemembered + 6;
        const auto name = [this](qsizetype i) { return path(QStringLiteral("latest-%1.wav").arg(i)); };
        for (qsizetype i = 0; i < files; ++i) {
            QVERIFY(writeFloatWav(name(i), constant(160, 0.5f), 1));
            QCOMPARE(extract(name(i), 16), constant(16, 1.0f));
        }
        QCOMPARE(WaveformExtractor::shared().rememberedCount(), WaveformExtractor::mostRemembered);
        QList<float> changed = constant(160, 0.1f);
        // Without this one loud frame the constant 0.1 would scale to 1.0 and look just like the
        // old content.
        changed[0] = 1.0f;
        QVERIFY(writeFloatWav(name(0), changed, 1));
        QVERIFY(writeFloatWav(name(files - 1), changed, 1));
        // The latest file is asked for first, because decoding name(0) again adds a result and
        // pushes another out. The count therefore stays at the limit afterwards.
        QCOMPARE(extract(name(files - 1), 16), constant(16, 1.0f));
        QCOMPARE(extract(name(0), 16)[1], 0.1f);
        QCOMPARE(WaveformExtractor::shared().rememberedCount(), WaveformExtractor::mostRemembered);
    }

    // Undecodable files get the placeholder, and are tried again next time.
    void placeholderIsNeverRemembered()
    {
        const QString file = path(QStringLiteral("notes.mp3"));
        QFile text(file);
        QVERIFY(text.open(QIODevice::WriteOnly));
        text.write(QByteArray("These are words, not sound.\n").repeated(50));
        text.close();

        const Heights placeholder = extract(file, 160);
        QCOMPARE(placeholder.size(), 160);
        QCOMPARE(placeholder[0], 0.5f);
        QCOMPARE(placeholder[15], float(std::sin(3.0) * 0.4 + 0.5));
        for (int i = 0; i < 160; ++i)
            QCOMPARE(placeholder[i], fallback(i));

        Fixtures::AudioRecipe recipe;
        recipe.format = QStringLiteral("mp3");
        // The real audio takes the same path and is asked for with the same count, so a remembered
        // placeholder would show up here.
        QVERIFY(Fixtures::copyAudio(recipe, file));
        const Heights real = extract(file, 160);
        QCOMPARE(real.size(), 160);
        QVERIFY(real != placeholder);
        // Real peaks are scaled until the loudest is 1.0, a height the placeholder never reaches.
        QCOMPARE(*std::max_element(real.begin(), real.end()), 1.0f);
    }

    void unreadableFiles_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<int>("count");
        QTest::newRow("missing") << QByteArray() << 160;
        QTest::newRow("zero bytes") << QByteArray("") << 120;
        // The explicit length is needed because the literal contains zero bytes, at which a plain
        // C string would end.
        QTest::newRow("garbage flac") << QByteArray("fLaC\0\0\0\x22", 8).repeated(20) << 160;
        QTest::newRow("no frames") << QByteArray() << 0;
    }
    void unreadableFiles()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(int, count);
        const QString file =
            path(QStringLiteral("unreadable-%1.flac")
                     .arg(QString::fromLatin1(QTest::currentDataTag()).replace(QLatin1Char(' '), QLatin1Char('-'))));
        // A null array means no file is created at all, while the empty but non-null one creates a
        // file of zero bytes. The inner scope closes the file before it is extracted.
        if (!bytes.isNull()) {
            QFile out(file);
            QVERIFY(out.open(QIODevice::WriteOnly));
            out.write(bytes);
        }
        Heights expected;
        for (int i = 0; i < count; ++i)
            expected << fallback(i);
        QCOMPARE(extract(file, count), expected);
    }

    // A lossless file gives the peaks of its samples as the ffmpeg command
    // decodes them, bar by bar and frame by frame.
    void losslessFormatsMatchTheirSamples_data()
    {
        QTest::addColumn<QString>("format");
        QTest::newRow("flac") << QStringLiteral("flac");
        QTest::newRow("alac") << QStringLiteral("alac");
        QTest::newRow("aiff") << QStringLiteral("aiff");
        QTest::newRow("wav") << QStringLiteral("wav");
    }
    void losslessFormatsMatchTheirSamples()
    {
        QFETCH(QString, format);
        Fixtures::AudioRecipe recipe;
        recipe.signal = QStringLiteral("noise");
        // Not a multiple of 160: 625 frames per bar leave 3 over, so the last bar takes 628.
        recipe.samples = 100003;
        recipe.format = format;
        const QString file = Fixtures::cachedAudio(recipe);
        QVERIFY(!file.isEmpty());
        const QByteArray pcm = Fixtures::decodeWithFfmpeg(file, 2);
        const auto *samples = reinterpret_cast<const float *>(pcm.constData());
        // The decoded bytes are interleaved stereo floats, 8 bytes per frame.
        const qint64 frames = pcm.size() / qint64(2 * sizeof(float));
        QCOMPARE(frames, recipe.samples);

        const int count = 160;
        const qint64 perBar = frames / count;
        Heights expected(count, 0.0f);
        for (qint64 f = 0; f < frames; ++f) {
            // The leftover frames would land in bar 160, past the end of the list, so they are
            // folded into bar 159.
            const qsizetype bar = qsizetype(std::min<qint64>(f / perBar, count - 1));
            expected[bar] = std::max(expected[bar], (std::fabs(samples[2 * f]) + std::fabs(samples[2 * f + 1])) / 2.0f);
        }
        // Scaling multiplies by the reciprocal, which can differ in the last bit from dividing
        // directly. The clamp comes after scaling, so the minimum applies to the final height.
        const float loudest = *std::max_element(expected.begin(), expected.end());
        for (float &height : expected)
            height = std::clamp(height * (1.0f / loudest), 0.08f, 1.0f);
        QCOMPARE(extract(file, count), expected);
    }
};

// Runs the cases under a QCoreApplication, without a display. The moc include below is needed
// because the Q_OBJECT class is declared in a source file.
QTEST_GUILESS_MAIN(WaveformTest)
#include "tst_waveform.moc"
