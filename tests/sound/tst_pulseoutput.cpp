// The engine through the real sound server: what the null sink's monitor
// records is compared with the decoded files.
#include "SoundTestSupport.h"
#include "platform/sound/AudioEngine.h"
#include "platform/sound/PlayerNode.h"
#include "platform/sound/PulseOutput.h"

#include <QElapsedTimer>
#include <QtTest>

#include <atomic>

using Type = PlayerNode::CompletionCallbackType;

namespace {

// Tolerance of a float that went through the sink's 16-bit samples.
constexpr float kSinkTolerance = 1.5e-4f;

struct Played
{
    std::atomic_int count{0};
    PlayerNode::CompletionHandler handler()
    {
        return [this](Type type) {
            if (type == Type::dataPlayedBack)
                ++count;
        };
    }
};

// Plays what schedule() hands the node through the server and records the
// sink. The recorder itself can lose a block when the machine is starved;
// such a run is tried again (up to three times), a wrong join never passes.
QString playAndCompare(const std::function<int(PlayerNode &, Played &)> &schedule, const std::vector<float> &expected)
{
    QString why;
    for (int attempt = 0; attempt < 3; ++attempt) {
        PlayerNode node;
        AudioEngine engine(std::make_unique<PulseOutput>());
        engine.attach(node);
        QString error;
        if (!engine.start(&error))
            return error;
        if (engine.outputSampleRate() != 48000)
            return QStringLiteral("the sink does not run at 48 kHz");
        SoundTest::Recorder recorder;
        if (!recorder.start())
            return QStringLiteral("parec does not record");
        Played played;
        const int items = schedule(node, played);
        node.play();
        QElapsedTimer timer;
        timer.start();
        while (played.count < items && timer.elapsed() < 30000)
            QTest::qWait(20);
        QTest::qWait(300);
        const std::vector<float> captured = recorder.stop();
        if (played.count < items)
            return QStringLiteral("not every file was played back");
        if (node.underrunFrames() != 0)
            return QStringLiteral("the decoder fell behind");
        const qint64 start = SoundTest::findStart(captured, expected, 0, kSinkTolerance);
        if (start < 0) {
            why = QStringLiteral("the start was not recorded");
            continue;
        }
        const qint64 difference = SoundTest::firstDifference(captured, start, expected, kSinkTolerance);
        if (difference < 0)
            return QString();
        why = QStringLiteral("recorded sound differs at frame %1").arg(difference);
    }
    return why;
}

} // namespace

class PulseOutputTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void gaplessJoinIsSampleExact_data()
    {
        QTest::addColumn<QString>("first");
        QTest::addColumn<int>("firstRate");
        QTest::addColumn<QString>("second");
        QTest::newRow("flac to flac") << "flac" << 48000 << "flac";
        QTest::newRow("mp3 to mp3") << "mp3" << 48000 << "mp3";
        QTest::newRow("m4a to m4a") << "m4a" << 48000 << "m4a";
        // Resampled for the 48 kHz sink; the 48 kHz file follows on the next frame.
        QTest::newRow("wav 44.1 kHz to flac") << "wav" << 44100 << "flac";
    }

    void gaplessJoinIsSampleExact()
    {
        QFETCH(QString, first);
        QFETCH(int, firstRate);
        QFETCH(QString, second);
        const auto a = SoundTest::spec(first, firstRate, 2, firstRate + 321);
        const auto b = SoundTest::spec(second, 48000, 2, 36000 + 5);
        std::vector<float> expected = SoundTest::asStream(Fixtures::cachedAudio(a), 48000);
        const std::vector<float> tail = SoundTest::asStream(Fixtures::cachedAudio(b), 48000);
        expected.insert(expected.end(), tail.begin(), tail.end());
        const QString failure = playAndCompare(
            [&](PlayerNode &node, Played &played) {
                node.scheduleFile(SoundTest::open(a), Type::dataPlayedBack, played.handler());
                node.scheduleFile(SoundTest::open(b), Type::dataPlayedBack, played.handler());
                return 2;
            },
            expected);
        QVERIFY2(failure.isEmpty(), qPrintable(failure));
    }

    void pauseStopsTheSoundAndLosesNothing()
    {
        const auto a = SoundTest::spec(QStringLiteral("flac"), 48000, 2, 3 * 48000);
        const std::vector<float> expected = SoundTest::asStream(Fixtures::cachedAudio(a), 48000);
        PlayerNode node;
        AudioEngine engine(std::make_unique<PulseOutput>());
        engine.attach(node);
        QVERIFY(engine.start());
        SoundTest::Recorder recorder;
        QVERIFY(recorder.start());
        Played played;
        node.scheduleFile(SoundTest::open(a), Type::dataPlayedBack, played.handler());
        node.play();
        QTest::qWait(800);
        node.pause();
        const std::optional<qint64> pausedAt = node.sampleTime();
        QTest::qWait(700);
        QCOMPARE(node.sampleTime(), pausedAt);
        node.play();
        QTRY_COMPARE_WITH_TIMEOUT(played.count.load(), 1, 20000);
        QTest::qWait(300);
        const std::vector<float> captured = recorder.stop();

        // The sound stops for the pause, and goes on with the next sample.
        const qint64 start = SoundTest::findStart(captured, expected, 0, kSinkTolerance);
        QVERIFY(start >= 0);
        const qint64 silence = SoundTest::findSilence(captured, start, 48000 / 2);
        QVERIFY2(silence > start, "no silence while paused");
        const qint64 heard = silence - start;
        QCOMPARE(SoundTest::firstDifference(captured, start, std::vector<float>(expected.begin(), expected.begin() + heard * 2),
                                            kSinkTolerance),
                 qint64(-1));
        const std::vector<float> rest(expected.begin() + heard * 2, expected.end());
        const qint64 resumed = SoundTest::findStart(captured, rest, silence, kSinkTolerance);
        QVERIFY2(resumed > silence, "the music did not go on where it paused");
        QCOMPARE(SoundTest::firstDifference(captured, resumed, rest, kSinkTolerance), qint64(-1));
    }

    void stopAndSegmentStartOnTheFrame()
    {
        const auto a = SoundTest::spec(QStringLiteral("flac"), 48000, 2, 4 * 48000);
        const std::vector<float> all = SoundTest::asStream(Fixtures::cachedAudio(a), 48000);
        PlayerNode node;
        AudioEngine engine(std::make_unique<PulseOutput>());
        engine.attach(node);
        QVERIFY(engine.start());
        SoundTest::Recorder recorder;
        QVERIFY(recorder.start());
        node.scheduleFile(SoundTest::open(a), Type::dataPlayedBack, nullptr);
        node.play();
        QTest::qWait(500);
        // A seek: everything scheduled goes, the segment plays from its frame.
        node.stop();
        const qint64 target = 2 * 48000 + 4321;
        Played played;
        node.scheduleSegment(SoundTest::open(a), target, 48000, Type::dataPlayedBack, played.handler());
        node.play();
        QTRY_COMPARE_WITH_TIMEOUT(played.count.load(), 1, 20000);
        QTest::qWait(300);
        const std::vector<float> captured = recorder.stop();
        const std::vector<float> expected(all.begin() + target * 2, all.begin() + (target + 48000) * 2);
        const qint64 start = SoundTest::findStart(captured, expected, 0, kSinkTolerance);
        QVERIFY(start >= 0);
        QCOMPARE(SoundTest::firstDifference(captured, start, expected, kSinkTolerance), qint64(-1));
    }

    void noServer()
    {
        PlayerNode node;
        AudioEngine engine(std::make_unique<PulseOutput>(QStringLiteral("unix:/nonexistent/orvantis-no-server")));
        engine.attach(node);
        QString error;
        QVERIFY(!engine.start(&error));
        QVERIFY2(error.startsWith(QStringLiteral("The audio server is not available")), qPrintable(error));
        QVERIFY(!engine.isRunning());
        QVERIFY(!node.sampleTime());
    }
};

QTEST_GUILESS_MAIN(PulseOutputTest)
#include "tst_pulseoutput.moc"
