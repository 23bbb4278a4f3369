// The player node and engine on the silent output with a test clock: gapless
// order, completions, the sample clock, the gain stage and damaged files.
#include "SoundTestSupport.h"
#include "platform/sound/AudioEngine.h"
#include "platform/sound/NullOutput.h"
#include "platform/sound/PlayerNode.h"

#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <atomic>
#include <mutex>

using Type = PlayerNode::CompletionCallbackType;

namespace {

// Collects completions from the decoder thread.
struct Completions
{
    // Guards calls, because a handler may append on another thread while the test thread is
    // reading through list().
    std::mutex mutex;
    QList<QPair<QString, Type>> calls;

    // The returned closure copies the name but keeps a bare this, so the Completions object must
    // outlive the node that holds the handler. The tests declare it before the Rig, and locals are
    // destroyed in reverse order, so the rig goes first.
    PlayerNode::CompletionHandler handler(const QString &name)
    {
        return [this, name](Type type) {
            std::lock_guard lock(mutex);
            calls.append({name, type});
        };
    }
    // Returns a copy made under the lock, so callers can index it without holding the mutex.
    // Entries are only ever appended, so a position seen in one copy means the same in a later
    // one.
    QList<QPair<QString, Type>> list()
    {
        std::lock_guard lock(mutex);
        return calls;
    }
};

// One node attached to an engine on a 48 kHz output that records what it is given. Time moves only
// when a test calls advance(n), by n frames, which makes positions and completions repeatable to
// the frame.
struct Rig
{
    // Borrowed: the engine owns the output, so this pointer is valid only as long as the engine
    // exists.
    NullOutput *output = nullptr;
    std::unique_ptr<AudioEngine> engine;
    PlayerNode node;

    Rig()
    {
        auto out = std::make_unique<NullOutput>(NullOutput::Clock::test, 48000);
        // The raw pointer has to be taken before the move below, which leaves out empty.
        output = out.get();
        // Capturing is on before a test can start the engine, so index 0 of the capture is the
        // first sample put out.
        output->setCapturing(true);
        engine = std::make_unique<AudioEngine>(std::move(out));
        engine->attach(node);
    }
    // Members are destroyed in reverse order, which would take the node before the engine it is
    // attached to. Resetting the engine here makes it go first, while the node still exists.
    ~Rig() { engine.reset(); }
    // A copy of everything recorded so far, as interleaved stereo: frame n sits at indexes 2n and
    // 2n + 1.
    std::vector<float> captured() const { return *output->capture(); }
};

} // namespace

// Slots ending in _data supply rows to the slot of the same name, which runs once for each row
// with a fresh Rig. The usual course is to schedule, play, advance the clock, then compare the
// capture with a separate decode of the same files.
class PlayerNodeTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void filesFollowWithoutGap_data()
    {
        QTest::addColumn<QString>("first");
        QTest::addColumn<QString>("second");
        QTest::addColumn<int>("secondChannels");
        QTest::newRow("flac to flac") << "flac"
                                      << "flac" << 2;
        QTest::newRow("wav to mono flac") << "wav"
                                          << "flac" << 1;
        QTest::newRow("mp3 to mp3") << "mp3"
                                    << "mp3" << 2;
        QTest::newRow("m4a to m4a") << "m4a"
                                    << "m4a" << 2;
    }

    void filesFollowWithoutGap()
    {
        QFETCH(QString, first);
        QFETCH(QString, second);
        QFETCH(int, secondChannels);
        // The odd lengths keep the join off the 1000-frame steps used below: 48111 frames end 111
        // frames into the 49th step, so the change of file happens inside a step.
        const auto a = SoundTest::recipe(first, 48000, 2, 48000 + 111);
        const auto b = SoundTest::recipe(second, 48000, secondChannels, 24000 + 7, QStringLiteral("sine"), 1000);
        std::vector<float> expected = SoundTest::asStream(Fixtures::cachedAudio(a), 48000);
        const std::vector<float> tail = SoundTest::asStream(Fixtures::cachedAudio(b), 48000);
        // Lengths must be exact before the join can be judged; padding left in by a lossy format
        // would show here. The factor 2 holds for the mono file too, since the stream is stereo.
        QCOMPARE(qint64(expected.size()), 2 * a.samples);
        QCOMPARE(qint64(tail.size()), 2 * b.samples);
        expected.insert(expected.end(), tail.begin(), tail.end());

        Completions completions;
        Rig rig;
        QVERIFY(rig.engine->start());
        rig.node.scheduleFile(SoundTest::open(a), Type::dataPlayedBack, completions.handler(QStringLiteral("a")));
        rig.node.scheduleFile(SoundTest::open(b), Type::dataPlayedBack, completions.handler(QStringLiteral("b")));
        rig.node.play();
        const qint64 total = a.samples + b.samples;
        // The total is 72118 frames, so this makes 74 steps, or 74000 frames, and leaves 1882
        // frames after the end for the silence check.
        for (qint64 done = 0; done < total + 1000; done += 1000)
            rig.output->advance(1000);
        const std::vector<float> captured = rig.captured();
        QVERIFY(captured.size() >= expected.size());
        QCOMPARE(captured[0], expected[0]);
        // The result -1 means no difference. The tolerance is zero because nothing is resampled
        // and the volume is full, so the samples must come through unchanged.
        QCOMPARE(SoundTest::firstDifference(captured, 0, expected, 0.0f), qint64(-1));
        // Then silence: nothing repeated after the end.
        for (size_t i = expected.size(); i < captured.size(); ++i)
            QCOMPARE(captured[i], 0.0f);
        // Polled, since the handlers run on another thread and may arrive after the last advance
        // returns.
        QTRY_COMPARE(completions.list().size(), 2);
        QCOMPARE(completions.list().at(0), qMakePair(QStringLiteral("a"), Type::dataPlayedBack));
        QCOMPARE(completions.list().at(1), qMakePair(QStringLiteral("b"), Type::dataPlayedBack));
        QCOMPARE(rig.node.underrunFrames(), qint64(0));
    }

    void segmentPlaysItsFramesOnly()
    {
        const auto a = SoundTest::recipe(QStringLiteral("flac"), 48000, 2, 48000);
        auto file = SoundTest::open(a);
        const std::vector<float> all = SoundTest::decodeAll(*file);
        Completions completions;
        Rig rig;
        QVERIFY(rig.engine->start());
        // The arguments are a start frame and a frame count, here frames 12345 up to but not
        // including 13345.
        rig.node.scheduleSegment(file, 12345, 1000, Type::dataPlayedBack, completions.handler(QStringLiteral("s")));
        rig.node.play();
        rig.output->advance(3000);
        const std::vector<float> captured = rig.captured();
        // Frame positions are doubled to index interleaved samples, giving 2000 values for 1000
        // frames.
        const std::vector<float> expected(all.begin() + 12345 * 2, all.begin() + 13345 * 2);
        QCOMPARE(SoundTest::firstDifference(captured, 0, expected, 0.0f), qint64(-1));
        // Index 2000 is the left sample of frame 1000, the first one past the segment. It would
        // hold sound if the node read on into the file.
        QCOMPARE(captured[2000], 0.0f);
        QTRY_COMPARE(completions.list().size(), 1);
    }

    void completionWaitsUntilHeard()
    {
        const auto a = SoundTest::recipe(QStringLiteral("wav"), 48000, 2, 4800);
        Completions completions;
        Rig rig;
        QVERIFY(rig.engine->start());
        rig.node.scheduleFile(SoundTest::open(a), Type::dataPlayedBack, completions.handler(QStringLiteral("a")));
        rig.node.play();
        // One frame short of the file's 4800, so its last frame has not been heard yet.
        rig.output->advance(4799);
        // A missing call cannot be polled for, so this gives a completion that comes too early
        // time to show up.
        QTest::qWait(100);
        QCOMPARE(completions.list().size(), 0);
        rig.output->advance(1);
        QTRY_COMPARE(completions.list().size(), 1);
    }

    void otherCompletionTypes()
    {
        const auto a = SoundTest::recipe(QStringLiteral("wav"), 48000, 2, 4800);
        Completions completions;
        Rig rig;
        QVERIFY(rig.engine->start());
        rig.node.scheduleFile(SoundTest::open(a), Type::dataConsumed, completions.handler(QStringLiteral("consumed")));
        rig.node.scheduleFile(SoundTest::open(a), Type::dataRendered, completions.handler(QStringLiteral("rendered")));
        rig.node.play();
        // Decoded long before it is heard.
        QTRY_COMPARE(completions.list().size(), 1);
        QCOMPARE(completions.list().at(0).second, Type::dataConsumed);
        // Covers both files of 4800 frames. Until this call the clock has not moved, so the
        // rendered completion had to stay away.
        rig.output->advance(9600);
        QTRY_COMPARE(completions.list().size(), 2);
        QCOMPARE(completions.list().at(1), qMakePair(QStringLiteral("rendered"), Type::dataRendered));
    }

    void stopReleasesPendingCompletions()
    {
        const auto a = SoundTest::recipe(QStringLiteral("flac"), 48000, 2, 48000);
        Completions completions;
        Rig rig;
        QVERIFY(rig.engine->start());
        rig.node.scheduleFile(SoundTest::open(a), Type::dataPlayedBack, completions.handler(QStringLiteral("a")));
        rig.node.scheduleFile(SoundTest::open(a), Type::dataPlayedBack, completions.handler(QStringLiteral("b")));
        rig.node.play();
        // Stops the first file partway, at 1000 of 48000 frames, with the second not yet begun, so
        // both kinds of pending entry are covered.
        rig.output->advance(1000);
        // Both handlers must have run by the time this returns, which is why the count below is
        // compared without polling. A caller must therefore not hold a lock that its handlers
        // take.
        rig.node.stop();
        QCOMPARE(completions.list().size(), 2);
        // Playback to the end was asked for, but a stopped entry reports dataConsumed, so a client
        // can tell a cut from a file that was heard out. Queue order is kept.
        QCOMPARE(completions.list().at(0), qMakePair(QStringLiteral("a"), Type::dataConsumed));
        QCOMPARE(completions.list().at(1), qMakePair(QStringLiteral("b"), Type::dataConsumed));
        QVERIFY(!rig.node.isPlaying());
        QVERIFY(!rig.node.sampleTime());

        // What is scheduled after the stop plays from its own start.
        auto file = SoundTest::open(a);
        const std::vector<float> all = SoundTest::decodeAll(*file);
        // The stop does not clear the capture, so this marks where the output of the next segment
        // begins.
        const size_t before = rig.captured().size();
        rig.node.scheduleSegment(file, 100, 2000, Type::dataPlayedBack, completions.handler(QStringLiteral("c")));
        rig.node.play();
        rig.output->advance(2000);
        const std::vector<float> captured = rig.captured();
        const std::vector<float> after(captured.begin() + long(before), captured.end());
        // Frames 100 to 2100 of the file, doubled for two channels.
        const std::vector<float> expected(all.begin() + 200, all.begin() + 4200);
        QCOMPARE(SoundTest::firstDifference(after, 0, expected, 0.0f), qint64(-1));
        QTRY_COMPARE(completions.list().size(), 3);
        // Being third in the list also shows that the stop did not release its two completions
        // twice.
        QCOMPARE(completions.list().at(2), qMakePair(QStringLiteral("c"), Type::dataPlayedBack));
    }

    void sampleTimeStandsStillWhilePaused()
    {
        const auto a = SoundTest::recipe(QStringLiteral("flac"), 48000, 2, 48000);
        Rig rig;
        // The time is an optional: empty means there is no clock, which differs from a valid time
        // of 0. It stays empty until the engine runs and the node plays, even with a file queued.
        QVERIFY(!rig.node.sampleTime());
        QVERIFY(rig.engine->start());
        rig.node.scheduleFile(SoundTest::open(a), Type::dataPlayedBack, nullptr);
        QVERIFY(!rig.node.sampleTime());
        rig.node.play();
        QCOMPARE(rig.node.sampleTime(), std::optional<qint64>(0));
        rig.output->advance(4800);
        QCOMPARE(rig.node.sampleTime(), std::optional<qint64>(4800));
        rig.node.pause();
        // The output runs on during the pause, but these frames do not count for the node. After
        // 100 more frames of play it must read 4900, not 9700.
        rig.output->advance(4800);
        QCOMPARE(rig.node.sampleTime(), std::optional<qint64>(4800));
        rig.node.play();
        rig.output->advance(100);
        QCOMPARE(rig.node.sampleTime(), std::optional<qint64>(4900));
        rig.node.stop();
        rig.node.scheduleFile(SoundTest::open(a), Type::dataPlayedBack, nullptr);
        rig.node.play();
        rig.output->advance(10);
        // A stop resets the clock, so the new file counts from 0 instead of going on from 4900.
        QCOMPARE(rig.node.sampleTime(), std::optional<qint64>(10));
        // The node itself is still playing here; stopping the engine alone is enough to take its
        // time away.
        rig.engine->stop();
        QVERIFY(!rig.node.sampleTime());
    }

    void gainStage_data()
    {
        QTest::addColumn<float>("volume");
        QTest::addColumn<float>("gain");
        QTest::newRow("full") << 1.0f << 1.0f;
        QTest::newRow("half") << 0.5f << 0.5f;
        QTest::newRow("zero") << 0.0f << 0.0f;
        QTest::newRow("above one is full") << 1.5f << 1.0f;
        QTest::newRow("negative is silence") << -0.5f << 0.0f;
    }

    void gainStage()
    {
        QFETCH(float, volume);
        QFETCH(float, gain);
        const auto a = SoundTest::recipe(QStringLiteral("wav"), 48000, 2, 9600);
        auto file = SoundTest::open(a);
        const std::vector<float> all = SoundTest::decodeAll(*file);
        Rig rig;
        QVERIFY(rig.engine->start());
        rig.node.setVolume(volume);
        // The volume reads back as it was set, even out of range. Only the applied gain is
        // limited: 1.5 is returned as 1.5 but plays as 1.0.
        QCOMPARE(rig.node.volume(), volume);
        rig.node.scheduleFile(file, Type::dataPlayedBack, nullptr);
        rig.node.play();
        rig.output->advance(4800); // the first block ramps from the old gain
        rig.output->advance(4800);
        const std::vector<float> captured = rig.captured();
        // Index 9600 is frame 4800, the start of the second block, where the ramp is over. The
        // tolerance allows for rounding in the multiplication.
        for (size_t i = 9600; i < 19200; ++i)
            QVERIFY(std::abs(captured[i] - all[i] * gain) < 1e-6f);
    }

    void mixedRatesJoin()
    {
        // 44.1 kHz then 48 kHz into a 48 kHz stream: the first is resampled,
        // the second follows on the next frame.
        const auto a = SoundTest::recipe(QStringLiteral("wav"), 44100, 2, 44100, QStringLiteral("sine"), 440);
        const auto b = SoundTest::recipe(QStringLiteral("flac"), 48000, 2, 48000, QStringLiteral("sine"), 440);
        std::vector<float> expected = SoundTest::asStream(Fixtures::cachedAudio(a), 48000);
        // One second at 44.1 kHz should give 48000 frames; the resampler is allowed two either
        // way. The second file is appended wherever the first really ends.
        QVERIFY(std::abs(qint64(expected.size()) / 2 - 48000) <= 2);
        const std::vector<float> tail = SoundTest::asStream(Fixtures::cachedAudio(b), 48000);
        expected.insert(expected.end(), tail.begin(), tail.end());
        Rig rig;
        QVERIFY(rig.engine->start());
        rig.node.scheduleFile(SoundTest::open(a), Type::dataPlayedBack, nullptr);
        rig.node.scheduleFile(SoundTest::open(b), Type::dataPlayedBack, nullptr);
        rig.node.play();
        for (int i = 0; i < 100; ++i)
            rig.output->advance(1000);
        QCOMPARE(SoundTest::firstDifference(rig.captured(), 0, expected, 1e-6f), qint64(-1));
    }

    void resampledCutsJoinLikeTheWhole_data()
    {
        QTest::addColumn<QString>("format");
        QTest::newRow("wav") << "wav";
        QTest::newRow("flac") << "flac";
        QTest::newRow("mp3") << "mp3";
    }

    void resampledCutsJoinLikeTheWhole()
    {
        // Three sample-exact cuts of one 441 Hz tone at 44.1 kHz, played one
        // after another into a 48 kHz stream: the joins fall between output
        // frames, and they must sound exactly like the inside of one file.
        QFETCH(QString, format);
        const QString whole = Fixtures::cachedAudio(
            SoundTest::recipe(QStringLiteral("wav"), 44100, 2, 44100, QStringLiteral("sine"), 441));
        QVERIFY(!whole.isEmpty());
        QTemporaryDir dir;
        // Each cut runs from one entry up to, but not including, the next, so no sample is lost or
        // doubled. Scaled by 48000/44100, the inner joins land at about 14401.09 and 32007.62,
        // between output frames.
        const qint64 cuts[] = {0, 13231, 29407, 44100};
        std::vector<float> joined;
        std::vector<std::shared_ptr<AudioFile>> files;
        for (int i = 0; i < 3; ++i) {
            const QString path = dir.filePath(QStringLiteral("cut%1.%2").arg(i).arg(format));
            QStringList args{QStringLiteral("-i"), whole, QStringLiteral("-af"),
                             QStringLiteral("atrim=start_sample=%1:end_sample=%2").arg(cuts[i]).arg(cuts[i + 1])};
            // The Xing header records the encoder's delay and padding, which a decoder needs to
            // trim an mp3 to its exact length, as checked below.
            if (format == QLatin1String("mp3"))
                args << QStringLiteral("-c:a") << QStringLiteral("libmp3lame") << QStringLiteral("-write_xing")
                     << QStringLiteral("1");
            args << path;
            QCOMPARE(Fixtures::runFfmpeg(args), 0);
            auto decoded = AudioFile::open(path);
            QVERIFY(decoded);
            QCOMPARE(decoded->length(), cuts[i + 1] - cuts[i]);
            const std::vector<float> frames = SoundTest::decodeAll(*decoded);
            // The reference is built from the decoded cuts, not from the whole file, because mp3
            // does not give back the original samples.
            joined.insert(joined.end(), frames.begin(), frames.end());
            files.push_back(std::shared_ptr<AudioFile>(AudioFile::open(path)));
        }
        // Resampling the joined samples in one pass gives a reference with no filter edges at the
        // cuts.
        const std::vector<float> expected = SoundTest::asStream(joined, 44100, 2, 48000);
        QCOMPARE(qint64(expected.size()), 2 * 48000);

        Completions completions;
        Rig rig;
        // All three are queued before the stream starts: the first cut is
        // shorter than the decoder's lead, so on a starved machine it could
        // otherwise be decoded to its end before the next one is queued.
        for (int i = 0; i < 3; ++i)
            rig.node.scheduleFile(files[size_t(i)], Type::dataPlayedBack, completions.handler(QString::number(i)));
        QVERIFY(rig.engine->start());
        rig.node.play();
        // Runs 50000 frames for 48000 of sound, leaving 2000 that must be silent.
        for (int i = 0; i < 50; ++i)
            rig.output->advance(1000);
        const std::vector<float> captured = rig.captured();
        QCOMPARE(SoundTest::firstDifference(captured, 0, expected, 1e-6f), qint64(-1));
        for (size_t i = expected.size(); i < captured.size(); ++i)
            QCOMPARE(captured[i], 0.0f);
        QTRY_COMPARE(completions.list().size(), 3);
        for (int i = 0; i < 3; ++i)
            QCOMPARE(completions.list().at(i), qMakePair(QString::number(i), Type::dataPlayedBack));
        QCOMPARE(rig.node.underrunFrames(), qint64(0));
    }

    void anyRatePlaysToItsEnd_data()
    {
        QTest::addColumn<int>("rate");
        QTest::addColumn<qint64>("samples");
        QTest::addColumn<bool>("damaged");
        QTest::newRow("1000 Hz") << 1000 << qint64(5000) << false;
        QTest::newRow("header says 15 Hz") << 15 << qint64(30) << true;
        QTest::newRow("header says 2 Hz") << 2 << qint64(4) << true;
        QTest::newRow("header says 1 Hz") << 1 << qint64(2) << true;
    }

    void anyRatePlaysToItsEnd()
    {
        // However few frames a second a file holds, it plays for its length
        // and its completion follows.
        QFETCH(int, rate);
        QFETCH(qint64, samples);
        QFETCH(bool, damaged);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("low.wav"));
        QVERIFY(
            Fixtures::copyAudio(SoundTest::recipe(QStringLiteral("wav"), damaged ? 44100 : rate, 2, samples), path));
        // The audio is written at 44.1 kHz and then only the rate in the header is changed, so the
        // same few samples claim to last for seconds.
        if (damaged)
            QVERIFY(Fixtures::setWavSampleRate(path, quint32(rate)));
        std::shared_ptr<AudioFile> file(AudioFile::open(path));
        QVERIFY(file);
        QCOMPARE(file->sampleRate(), rate);
        const std::vector<float> expected = SoundTest::asStream(path, 48000);
        // The division is exact in each row: 30 samples at 15 Hz make 96000 frames, and 5000 at
        // 1000 Hz make 240000.
        const qint64 frames = samples * 48000 / rate;
        QCOMPARE(qint64(expected.size()), 2 * frames);

        Completions completions;
        Rig rig;
        QVERIFY(rig.engine->start());
        rig.node.scheduleFile(file, Type::dataPlayedBack, completions.handler(QStringLiteral("low")));
        rig.node.play();
        for (qint64 done = 0; done < frames + 4800; done += 4800)
            rig.output->advance(4800);
        QTRY_COMPARE(completions.list().size(), 1);
        QCOMPARE(completions.list().at(0), qMakePair(QStringLiteral("low"), Type::dataPlayedBack));
        QCOMPARE(SoundTest::firstDifference(rig.captured(), 0, expected, 1e-6f), qint64(-1));
    }

    void damagedFileEndsEarly()
    {
        // Half of the file is gone: what is there plays, then the next file
        // follows as if this one had been played out.
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("cut.flac"));
        QVERIFY(Fixtures::copyAudio(SoundTest::recipe(QStringLiteral("flac"), 48000, 2, 96000), path));
        QFile cut(path);
        // Halves the compressed file; the header at the front survives, so it must still open.
        QVERIFY(cut.resize(cut.size() / 2));
        std::shared_ptr<AudioFile> damaged(AudioFile::open(path));
        QVERIFY(damaged);
        Completions completions;
        Rig rig;
        QVERIFY(rig.engine->start());
        rig.node.scheduleFile(damaged, Type::dataPlayedBack, completions.handler(QStringLiteral("damaged")));
        rig.node.scheduleFile(SoundTest::open(SoundTest::recipe(QStringLiteral("wav"), 48000, 2, 4800)),
                              Type::dataPlayedBack, completions.handler(QStringLiteral("next")));
        rig.node.play();
        // 110000 frames outlast even the full 96000 of the first file plus the 4800 of the next,
        // so the test does not depend on where the damaged one ends.
        for (int i = 0; i < 110; ++i)
            rig.output->advance(1000);
        QTRY_COMPARE(completions.list().size(), 2);
        // With two completions in all, finding the next file second means that the damaged one was
        // completed before it.
        QCOMPARE(completions.list().at(1), qMakePair(QStringLiteral("next"), Type::dataPlayedBack));
    }
};

// Runs the tests under a QCoreApplication, without a GUI. The moc include after it is needed
// because the Q_OBJECT class is defined in a source file.
QTEST_GUILESS_MAIN(PlayerNodeTest)
#include "tst_playernode.moc"
