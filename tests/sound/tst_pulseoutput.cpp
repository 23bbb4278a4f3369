// The engine through the real sound server: what the null sink's monitor
// records is compared with the decoded files.
#include "SoundTestSupport.h"
#include "platform/sound/AudioEngine.h"
#include "platform/sound/PlayerNode.h"
#include "platform/sound/PulseOutput.h"

#include <QDir>
#include <QElapsedTimer>
#include <QRegularExpression>
#include <QtTest>

#include <pulse/def.h>

#include <atomic>
#include <climits>
#include <csignal>
#include <cstdio>
#include <sched.h>
#include <sys/resource.h>
#include <thread>
#include <vector>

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

// A node on the server's stream with the sink recorded.
struct Session
{
    PlayerNode node;
    AudioEngine engine{std::make_unique<PulseOutput>()};
    SoundTest::Recorder recorder;
    Played played;

    QString start()
    {
        engine.attach(node);
        QString error;
        if (!engine.start(&error))
            return error;
        if (engine.outputSampleRate() != 48000)
            return QStringLiteral("the sink does not run at 48 kHz");
        return recorder.start() ? QString() : QStringLiteral("parec does not record");
    }
    PulseOutput &output() { return static_cast<PulseOutput &>(engine.output()); }
    bool waitPlayed(int items)
    {
        QElapsedTimer timer;
        timer.start();
        while (played.count < items && timer.elapsed() < 30000)
            QTest::qWait(20);
        if (played.count < items)
            return false;
        // What was heard last reaches the recorder a little later, the more
        // so on a busy machine: record until the sink has gone quiet.
        recorder.waitForSilence(48000 / 5);
        return true;
    }
};

// Runs attempt on a new session until it passes (see SoundTest::retried).
// These tests are not about a busy machine (gaplessUnderLoad is): an attempt
// in which the server ran out proves nothing.
QString withRetries(const std::function<QString(Session &)> &attempt)
{
    return SoundTest::retried([&](int) -> SoundTest::Attempt {
        Session session;
        if (const QString error = session.start(); !error.isEmpty())
            return {error, false, true};
        const QString failure = attempt(session);
        return {failure, session.output().underruns() != 0};
    });
}

// Schedules with schedule(), plays, and compares the recording with expected.
QString playAndCompare(const std::function<int(PlayerNode &, Played &)> &schedule, const std::vector<float> &expected)
{
    return withRetries([&](Session &session) {
        const int items = schedule(session.node, session.played);
        session.node.play();
        const bool finished = session.waitPlayed(items);
        const std::vector<float> captured = session.recorder.stop();
        if (!finished)
            return QStringLiteral("not every file was played back");
        const qint64 start = SoundTest::findStart(captured, expected, 0, kSinkTolerance);
        if (start < 0)
            return QStringLiteral("the start was not recorded");
        const qint64 difference = SoundTest::firstDifference(captured, start, expected, kSinkTolerance);
        return difference < 0 ? QString() : QStringLiteral("recorded sound differs at frame %1").arg(difference);
    });
}

// Where the recording holds a pause of at least half a second inside
// expected: empty when the sound before it and after it is expected whole,
// going on after the pause with the very next frame. heardBefore gets the
// frames heard before the pause.
QString goesOnWhereItStopped(const std::vector<float> &captured, const std::vector<float> &expected,
                             qint64 *heardBefore = nullptr)
{
    const qint64 start = SoundTest::findStart(captured, expected, 0, kSinkTolerance);
    const qint64 silence = SoundTest::findSilence(captured, std::max<qint64>(start, 0), 48000 / 2);
    if (start < 0 || silence <= start)
        return QStringLiteral("no pause was recorded");
    const qint64 heard = silence - start;
    if (heardBefore)
        *heardBefore = heard;
    const std::vector<float> before(expected.begin(), expected.begin() + heard * 2);
    const std::vector<float> rest(expected.begin() + heard * 2, expected.end());
    const qint64 resumed = SoundTest::findStart(captured, rest, silence, kSinkTolerance);
    if (SoundTest::firstDifference(captured, start, before, kSinkTolerance) >= 0 || resumed <= silence ||
        SoundTest::firstDifference(captured, resumed, rest, kSinkTolerance) >= 0)
        return QStringLiteral("the sound did not go on where it stopped");
    return QString();
}

// The test run again as a player of its own: plays one file through the
// server, then prints how often the server ran out, and how far its sample
// time was ahead of the time since the first stall of the process at most
// in the first 200 ms after it.
constexpr const char *kPlayAlone = "ORVANTIS_TEST_PLAY_ALONE";

int playAlone(const QString &path)
{
    PlayerNode node;
    AudioEngine engine(std::make_unique<PulseOutput>());
    engine.attach(node);
    if (!engine.start())
        return 2;
    std::atomic_bool done{false};
    node.scheduleFile(std::shared_ptr<AudioFile>(AudioFile::open(path)), Type::dataPlayedBack, [&done](Type type) {
        if (type == Type::dataPlayedBack)
            done = true;
    });
    node.play();
    std::printf("playing\n");
    std::fflush(stdout);
    QElapsedTimer clock;
    clock.start();
    qint64 last = 0;
    qint64 stallEnded = -1;
    qint64 afterStall = -1;
    while (!done) {
        QTest::qWait(20);
        const qint64 now = clock.elapsed();
        if (now - last > 1000 && stallEnded < 0)
            stallEnded = now;
        last = now;
        if (stallEnded >= 0 && now - stallEnded <= 200) {
            const qint64 lead = node.sampleTime().value_or(0) - (now - stallEnded) * 48;
            afterStall = std::max(afterStall, lead);
        }
    }
    QTest::qWait(100); // the last event reaches the log
    std::printf("after the stall %lld\n", static_cast<long long>(afterStall));
    std::printf("underruns %lld\n", static_cast<long long>(engine.output().underruns()));
    return 0;
}

// The task of this process named name, or 0.
pid_t threadNamed(const QString &name)
{
    const QDir tasks(QStringLiteral("/proc/self/task"));
    for (const QString &task : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile comm(tasks.filePath(task + QStringLiteral("/comm")));
        if (comm.open(QIODevice::ReadOnly) && QString::fromUtf8(comm.readAll()).trimmed() == name)
            return pid_t(task.toInt());
    }
    return 0;
}

// The thread runs as the outcome says.
QString runsAs(pid_t tid, const ThreadPriority::Outcome &outcome)
{
    const bool realtime = (sched_getscheduler(tid) & ~SCHED_RESET_ON_FORK) == SCHED_RR;
    switch (outcome.kind) {
    case ThreadPriority::Outcome::Kind::realtime:
        return realtime ? QString() : QStringLiteral("not real-time");
    case ThreadPriority::Outcome::Kind::raised:
        return !realtime && getpriority(PRIO_PROCESS, id_t(tid)) == outcome.value
                   ? QString()
                   : QStringLiteral("not at nice level %1").arg(outcome.value);
    case ThreadPriority::Outcome::Kind::unchanged:
        break;
    }
    return !realtime && getpriority(PRIO_PROCESS, id_t(tid)) == 0 ? QString() : QStringLiteral("changed");
}

// Busy loops at the player's own priority, twice as many as there are cores,
// for as long as the object lives.
class BusyLoops
{
public:
    BusyLoops()
    {
        const unsigned count = 2 * std::max(1u, std::thread::hardware_concurrency());
        for (unsigned i = 0; i < count; ++i) {
            m_threads.emplace_back([this] {
                volatile unsigned long spin = 0;
                while (!m_stop.load(std::memory_order_relaxed))
                    spin = spin + 1;
            });
        }
    }
    ~BusyLoops()
    {
        m_stop = true;
        for (std::thread &thread : m_threads)
            thread.join();
    }

private:
    std::atomic_bool m_stop{false};
    std::vector<std::thread> m_threads;
};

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
        const auto a = SoundTest::recipe(first, firstRate, 2, firstRate + 321);
        const auto b = SoundTest::recipe(second, 48000, 2, 36000 + 5);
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

    void gaplessUnderLoad()
    {
        // Every core is kept busy by loops of the player's own priority while
        // five files play one after another: the recording holds them whole,
        // with no silence at the joins or inside the files.
        const QStringList formats{QStringLiteral("flac"), QStringLiteral("mp3"), QStringLiteral("m4a"),
                                  QStringLiteral("flac"), QStringLiteral("mp3")};
        std::vector<Fixtures::AudioRecipe> recipes;
        std::vector<float> expected;
        for (int i = 0; i < formats.size(); ++i) {
            recipes.push_back(SoundTest::recipe(formats[i], 48000, 2, 4 * 48000 + 101 * i));
            const std::vector<float> part = SoundTest::asStream(Fixtures::cachedAudio(recipes.back()), 48000);
            QVERIFY(!part.empty());
            expected.insert(expected.end(), part.begin(), part.end());
        }
        Session session;
        const QString error = session.start();
        QVERIFY2(error.isEmpty(), qPrintable(error));
        QString failure;
        {
            BusyLoops load;
            for (const auto &recipe : recipes)
                session.node.scheduleFile(SoundTest::open(recipe), Type::dataPlayedBack, session.played.handler());
            session.node.play();
            if (!session.waitPlayed(int(recipes.size())))
                failure = QStringLiteral("not every file was played back");
        }
        const std::vector<float> captured = session.recorder.stop();
        if (failure.isEmpty()) {
            const qint64 start = SoundTest::findStart(captured, expected, 0, kSinkTolerance);
            const qint64 difference =
                start < 0 ? 0 : SoundTest::firstDifference(captured, start, expected, kSinkTolerance);
            if (difference >= 0)
                failure = QStringLiteral("the recording differs from the files at frame %1 of %2 (the server ran "
                                         "out %3 times, the decoder was short of %4 frames)")
                              .arg(difference)
                              .arg(expected.size() / 2)
                              .arg(session.output().underruns())
                              .arg(session.node.underrunFrames());
        }
        QVERIFY2(failure.isEmpty(), qPrintable(failure));
    }

    void underrunPausesAndGoesOnWhereItStopped()
    {
        // The whole player stops for longer than the server holds (as on a
        // machine too busy to run it): the server runs dry, the listener hears
        // a pause, and the sound goes on with the next frame. The underrun is
        // counted and logged.
        const auto a = SoundTest::recipe(QStringLiteral("flac"), 48000, 2, 8 * 48000);
        const QString path = Fixtures::cachedAudio(a);
        const std::vector<float> expected = SoundTest::asStream(path, 48000);
        SoundTest::Recorder recorder;
        QVERIFY(recorder.start());
        QProcess player;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QString::fromLatin1(kPlayAlone), path);
        player.setProcessEnvironment(environment);
        player.start(QCoreApplication::applicationFilePath(), {});
        QVERIFY(player.waitForStarted(10000));
        QTRY_VERIFY_WITH_TIMEOUT(player.canReadLine(), 10000);
        QCOMPARE(player.readLine().trimmed(), QByteArray("playing"));
        QTest::qWait(1500);
        ::kill(pid_t(player.processId()), SIGSTOP);
        QTest::qWait(3500);
        ::kill(pid_t(player.processId()), SIGCONT);
        // Waiting in the event loop keeps reading the recording: a blocking
        // wait leaves seconds of it unread, and the pause in that backlog
        // would pass for the end of the sound.
        QTRY_VERIFY_WITH_TIMEOUT(player.state() == QProcess::NotRunning, 30000);
        recorder.waitForSilence(48000 / 5);
        const std::vector<float> captured = recorder.stop();
        const QString output = QString::fromUtf8(player.readAllStandardOutput());
        const QString log = QString::fromUtf8(player.readAllStandardError());
        QCOMPARE(player.exitCode(), 0);

        qint64 heard = 0;
        const QString failure = goesOnWhereItStopped(captured, expected, &heard);
        QVERIFY2(failure.isEmpty(), qPrintable(failure));
        // The sample time does not run on through the pause: it stays with
        // what was heard (the timeline, and the ends of the files, follow it).
        const QRegularExpressionMatch stalled =
            QRegularExpression(QStringLiteral("after the stall (-?\\d+)")).match(output);
        QVERIFY2(stalled.hasMatch(), qPrintable(output));
        QVERIFY2(
            stalled.captured(1).toLongLong() <= heard + 48000 / 20,
            qPrintable(
                QStringLiteral("sample time %1 after the stall, %2 frames heard").arg(stalled.captured(1)).arg(heard)));
        const QRegularExpressionMatch counted = QRegularExpression(QStringLiteral("underruns (\\d+)")).match(output);
        QVERIFY2(counted.hasMatch() && counted.captured(1).toInt() >= 1, qPrintable(output));
        const QString logged = QStringLiteral("The sound server ran out of sound to play (%1 times so far); playback "
                                              "goes on where it stopped")
                                   .arg(counted.captured(1));
        QVERIFY2(log.contains(logged), qPrintable(log));
    }

    void volumeReachesWhatTheServerHolds()
    {
        // The server holds seconds of the stream: a change of volume is heard
        // at once all the same, and every frame after it has the new gain.
        const auto a = SoundTest::recipe(QStringLiteral("flac"), 48000, 2, 6 * 48000);
        const std::vector<float> expected = SoundTest::asStream(Fixtures::cachedAudio(a), 48000);
        constexpr qint64 kSoon = 48000 * 15 / 100; // 150 ms
        const QString failure = withRetries([&](Session &session) {
            session.node.scheduleFile(SoundTest::open(a), Type::dataPlayedBack, session.played.handler());
            session.node.play();
            QTest::qWait(1500);
            const qint64 firstAt = session.node.sampleTime().value_or(0);
            session.node.setVolume(0.25f);
            // A second change close behind the first comes a moment later.
            QTest::qWait(10);
            const qint64 secondAt = session.node.sampleTime().value_or(0);
            session.node.setVolume(0.5f);
            const bool finished = session.waitPlayed(1);
            const std::vector<float> captured = session.recorder.stop();
            if (!finished)
                return QStringLiteral("the file was not played back");
            const qint64 start = SoundTest::findStart(captured, expected, 0, kSinkTolerance);
            if (start < 0)
                return QStringLiteral("the start was not recorded");
            const qint64 changed = SoundTest::firstDifference(captured, start, expected, kSinkTolerance);
            if (changed < firstAt - kSoon / 4 || changed > firstAt + kSoon)
                return QStringLiteral("the volume changed at frame %1, asked for at %2").arg(changed).arg(firstAt);
            std::vector<float> half(expected.begin() + (secondAt + kSoon) * 2, expected.end());
            for (float &sample : half)
                sample *= 0.5f;
            if (const qint64 at = SoundTest::firstDifference(captured, start + secondAt + kSoon, half, kSinkTolerance);
                at >= 0)
                return QStringLiteral("%1 frames after the second change the gain is not 0.5").arg(kSoon + at);
            return QString();
        });
        QVERIFY2(failure.isEmpty(), qPrintable(failure));
    }

    void playbackThreadsAskForPriority()
    {
        Session session;
        const QString error = session.start();
        QVERIFY2(error.isEmpty(), qPrintable(error));
        QTRY_VERIFY(session.output().feedingPriority().has_value());
        QTRY_VERIFY(session.node.decoderPriority().has_value());
        QVERIFY(session.output().feedingThread() != 0);
        QCOMPARE(runsAs(session.output().feedingThread(), *session.output().feedingPriority()), QString());
        // The decoder never runs in real time: it works in long stretches.
        QVERIFY(session.node.decoderPriority()->kind != ThreadPriority::Outcome::Kind::realtime);
        QCOMPARE(runsAs(threadNamed(QStringLiteral("orvantis-decode")), *session.node.decoderPriority()), QString());
    }

    void pauseStopsTheSoundAndLosesNothing()
    {
        const auto a = SoundTest::recipe(QStringLiteral("flac"), 48000, 2, 3 * 48000);
        const std::vector<float> expected = SoundTest::asStream(Fixtures::cachedAudio(a), 48000);
        const QString failure = withRetries([&](Session &session) {
            session.node.scheduleFile(SoundTest::open(a), Type::dataPlayedBack, session.played.handler());
            session.node.play();
            QTest::qWait(800);
            session.node.pause();
            const std::optional<qint64> pausedAt = session.node.sampleTime();
            QTest::qWait(700);
            if (session.node.sampleTime() != pausedAt)
                return QStringLiteral("the sample time moved while paused");
            session.node.play();
            const bool finished = session.waitPlayed(1);
            const std::vector<float> captured = session.recorder.stop();
            if (!finished)
                return QStringLiteral("the file was not played back");
            // The sound stops for the pause, and goes on with the next sample.
            return goesOnWhereItStopped(captured, expected);
        });
        QVERIFY2(failure.isEmpty(), qPrintable(failure));
    }

    void stopAndSegmentStartOnTheFrame()
    {
        const auto a = SoundTest::recipe(QStringLiteral("flac"), 48000, 2, 4 * 48000);
        const std::vector<float> all = SoundTest::asStream(Fixtures::cachedAudio(a), 48000);
        const qint64 target = 2 * 48000 + 4321;
        const std::vector<float> expected(all.begin() + target * 2, all.begin() + (target + 48000) * 2);
        const QString failure = withRetries([&](Session &session) {
            session.node.scheduleFile(SoundTest::open(a), Type::dataPlayedBack, nullptr);
            session.node.play();
            QTest::qWait(500);
            // A seek: everything scheduled goes, the segment plays from its frame.
            session.node.stop();
            session.node.scheduleSegment(SoundTest::open(a), target, 48000, Type::dataPlayedBack,
                                         session.played.handler());
            session.node.play();
            const bool finished = session.waitPlayed(1);
            const std::vector<float> captured = session.recorder.stop();
            if (!finished)
                return QStringLiteral("the segment was not played back");
            const qint64 start = SoundTest::findStart(captured, expected, 0, kSinkTolerance);
            if (start < 0 || SoundTest::firstDifference(captured, start, expected, kSinkTolerance) >= 0)
                return QStringLiteral("the segment was not recorded whole");
            return QString();
        });
        QVERIFY2(failure.isEmpty(), qPrintable(failure));
    }

    void devicesAndMovingTheStream()
    {
        PlayerNode node;
        AudioEngine engine(std::make_unique<PulseOutput>());
        engine.attach(node);
        QVERIFY(engine.start());
        AudioOutput &output = engine.output();
        QStringList names;
        for (const OutputSink &sink : output.sinks())
            names << sink.name;
        QVERIFY(names.contains(QStringLiteral("orvantis_a")) && names.contains(QStringLiteral("orvantis_b")));
        QCOMPARE(output.defaultSinkName(), QStringLiteral("orvantis_a"));
        QCOMPARE(output.currentSinkName(), QStringLiteral("orvantis_a"));
        QVERIFY(output.streamIndex().has_value());

        QList<AudioOutput::Event> events;
        engine.setEventHandler([&events](AudioOutput::Event event) { events.append(event); });
        // The move is answered on the main thread, after moveToSink() returned.
        const auto moved = [&engine](const QString &sink) {
            auto status = std::make_shared<std::optional<int>>();
            bool returned = false;
            engine.moveToSink(sink, [status, &returned](int result) {
                if (returned)
                    *status = result;
            });
            returned = true;
            return QTest::qWaitFor([status] { return status->has_value(); }, 20000) ? status->value() : INT_MIN;
        };
        QCOMPARE(moved(QStringLiteral("orvantis_b")), 0);
        QCOMPARE(output.currentSinkName(), QStringLiteral("orvantis_b"));
        QTRY_VERIFY(events.contains(AudioOutput::Event::streamMoved));
        // No such sink: the server's "no such entity", and the stream stays.
        QCOMPARE(moved(QStringLiteral("no_such_sink")), int(PA_ERR_NOENTITY));
        QCOMPARE(output.currentSinkName(), QStringLiteral("orvantis_b"));
        QCOMPARE(moved(QString()), int(PA_ERR_NOENTITY));

        // What plays now is heard on the other sink.
        SoundTest::Recorder recorder(QStringLiteral("orvantis_b"));
        QVERIFY(recorder.start());
        Played played;
        node.scheduleFile(SoundTest::open(SoundTest::recipe(QStringLiteral("flac"), 48000, 2, 24000)),
                          Type::dataPlayedBack, played.handler());
        node.play();
        QTRY_COMPARE_WITH_TIMEOUT(played.count.load(), 1, 20000);
        QTest::qWait(200);
        const std::vector<float> captured = recorder.stop();
        QVERIFY(SoundTest::findSilence(captured, 0, qint64(captured.size() / 2)) < 0);
        QCOMPARE(moved(QStringLiteral("orvantis_a")), 0);
    }

    // The connection begun while a file opens is the one the start uses; one
    // begun and dropped at once, or begun with no server, leaves the start as
    // it was.
    void aConnectionBegunAheadIsTheOneStarted()
    {
        const auto clients = [] {
            return Fixtures::pactl({QStringLiteral("list"), QStringLiteral("clients")})
                .count(QStringLiteral("application.name = \"Orvantis\""));
        };
        const qsizetype before = clients();
        {
            PlayerNode node;
            AudioEngine engine(std::make_unique<PulseOutput>());
            engine.attach(node);
            engine.prepare();
            QTRY_COMPARE_WITH_TIMEOUT(clients(), before + 1, 20000);
            QString error;
            QVERIFY2(engine.start(&error), qPrintable(error));
            engine.prepare(); // running: nothing more
            QCOMPARE(clients(), before + 1);
        }
        for (int i = 0; i < 20; ++i)
            PulseOutput().prepare();
        QTRY_COMPARE_WITH_TIMEOUT(clients(), before, 20000);

        PlayerNode node;
        AudioEngine engine(std::make_unique<PulseOutput>(QStringLiteral("unix:/nonexistent/orvantis-no-server")));
        engine.attach(node);
        engine.prepare();
        QString error;
        QVERIFY(!engine.start(&error));
        QVERIFY2(error.startsWith(QStringLiteral("The audio server is not available")), qPrintable(error));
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

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    if (qEnvironmentVariableIsSet(kPlayAlone))
        return playAlone(qEnvironmentVariable(kPlayAlone));
    PulseOutputTest test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}
#include "tst_pulseoutput.moc"
