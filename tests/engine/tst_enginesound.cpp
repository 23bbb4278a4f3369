// The playback engine on the real sound server: seeks land on the frame,
// resampled joins are seamless, and the engine survives its server going away
// and coming back.
#include "Fixtures.h"
#include "audio/engine/AudioEngineManager.h"
#include "platform/foundation/Paths.h"
#include "platform/sound/AudioEngine.h"
#include "platform/sound/AudioFile.h"
#include "platform/sound/PulseOutput.h"

#include "SoundTestSupport.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include <atomic>
#include <chrono>
#include <csignal>
#include <functional>
#include <optional>
#include <thread>

namespace {

// Largest difference per sample still taken as equal when a recording is compared with the
// expected stream. On the -1 to 1 scale it is about five steps of 16-bit audio (5 / 32768 is
// 1.53e-4), so small rounding on the way through the server passes and a wrong or shifted sample
// of a loud tone does not.
constexpr float kSinkTolerance = 1.5e-4f;

Track makeTrack(const QString &path)
{
    return Track(Track::Fields{.url = Paths::fileURL(path), .format = QStringLiteral("FLAC")});
}

// A sound server of the test's own, in its own runtime folder, so that the
// test can take it away and bring it back.
class PrivateServer
{
public:
    // The socket's path is fixed here, before any server runs. address() can therefore be handed
    // to an output early, and it stays the same when the server is stopped and started again.
    PrivateServer() { m_socket = m_dir.filePath(QStringLiteral("native")); }
    ~PrivateServer() { stop(); }

    QString address() const { return QStringLiteral("unix:") + m_socket; }

    // Starts the server and returns true once its socket file exists, or false if the program
    // cannot be run or the socket does not appear in time. It may be called again after stop(),
    // with the same folder and address.
    bool start()
    {
        // A killed server cannot remove its own socket file. Left in place, it would end the wait
        // below at once, before the new server had made its own.
        QFile::remove(m_socket);
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), m_dir.path());
        env.insert(QStringLiteral("PULSE_RUNTIME_PATH"), m_dir.filePath(QStringLiteral("pulse")));
        env.insert(QStringLiteral("PULSE_STATE_PATH"), m_dir.filePath(QStringLiteral("state")));
        env.remove(QStringLiteral("PULSE_SERVER"));
        env.remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS")); // its name belongs to the shared server
        m_process.setProcessEnvironment(env);
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        // Without daemonizing, the server stays the direct child of m_process, so the process id
        // that freeze() and stop() work on is the server's own. -n skips the default startup
        // script, which leaves just the two modules loaded here: the socket and a 48 kHz null sink
        // that needs no hardware. The idle time of -1 keeps the server up while no client is
        // connected.
        m_process.start(QStringLiteral("pulseaudio"),
                        {QStringLiteral("--daemonize=no"), QStringLiteral("-n"), QStringLiteral("--exit-idle-time=-1"),
                         QStringLiteral("--disallow-exit"), QStringLiteral("--use-pid-file=no"),
                         QStringLiteral("--log-target=stderr"), QStringLiteral("--log-level=error"),
                         QStringLiteral("--load=module-native-protocol-unix socket=") + m_socket,
                         QStringLiteral("--load=module-null-sink sink_name=private rate=48000 norewinds=1")});
        if (!m_process.waitForStarted(10000))
            return false;
        QElapsedTimer timer;
        timer.start();
        // The socket file is the sign that the server can be reached. The wait goes by the file
        // alone, so a server that exits early costs the full 15 s before start() returns false.
        while (!QFileInfo::exists(m_socket) && timer.elapsed() < 15000)
            QTest::qWait(50);
        return QFileInfo::exists(m_socket);
    }

    // Does nothing if no server runs, so a test may call it and the destructor call it again.
    void stop()
    {
        // Must come before the kill, while the process id is still valid. It also clears m_frozen,
        // so the next server does not begin marked as frozen.
        thaw();
        if (m_process.state() == QProcess::NotRunning)
            return;
        // The server gets no chance to close its connections in good order. To a client this looks
        // like a crash, which is what the test of a lost server needs.
        m_process.kill();
        m_process.waitForFinished(10000);
    }

    // A server that stops answering: connections are still accepted (the
    // kernel queues them), nothing comes back until thaw().
    void freeze()
    {
        // The state is checked first because processId() is 0 when nothing runs, and kill() with 0
        // signals the caller's whole process group, the test included. m_frozen is set only after
        // the signal was accepted, so isFrozen() tells whether the freeze took effect.
        if (m_process.state() != QProcess::NotRunning && ::kill(pid_t(m_process.processId()), SIGSTOP) == 0)
            m_frozen = true;
    }
    // Sends SIGCONT only after a freeze() that worked, and is otherwise without effect, which lets
    // stop() call it every time.
    void thaw()
    {
        if (m_frozen)
            ::kill(pid_t(m_process.processId()), SIGCONT);
        m_frozen = false;
    }
    bool isFrozen() const { return m_frozen; }

private:
    // Declared first and so destroyed last: the folder is removed after the process that keeps its
    // socket and state there has gone.
    QTemporaryDir m_dir;
    QString m_socket;
    QProcess m_process;
    bool m_frozen = false;
};

// Counts turns of the event loop: a timer that can only fire while the loop runs.
class LoopTurns
{
public:
    // Counting begins at construction, at most one turn every 5 ms. A blocked main thread leaves
    // the count where it is, and a repeating QTimer does not make up for the missed timeouts
    // afterwards.
    LoopTurns()
    {
        m_timer.setInterval(5);
        QObject::connect(&m_timer, &QTimer::timeout, [this] { ++m_turns; });
        m_timer.start();
    }
    int turns() const { return m_turns; }

private:
    QTimer m_timer;
    int m_turns = 0;
};

// After a load made while the server does not answer: true once its file is
// open and the event loop has gone on turning while the load waits for the
// engine to start (it has not settled).
bool loopTurnsWhileTheStartWaits(const AudioEngineManager &engine, const LoopTurns &loop,
                                 const std::function<bool()> &settled)
{
    // The first wait ends when the engine names a current track or the load settles. If neither
    // happens within 10 s the answer is false.
    if (!QTest::qWaitFor([&] { return engine.currentTrack().has_value() || settled(); }, 10000))
        return false;
    // The count is taken after the file is open, so turns made during the opening do not count.
    // With 12 turns here, 17 are needed below.
    const int turns = loop.turns();
    // Had the engine blocked this thread until the server's answer or deadline, the load would
    // settle before five more turns came. Settling ends the wait early, and the last test then
    // turns that into false.
    return QTest::qWaitFor([&] { return settled() || loop.turns() >= turns + 5; }, 20000) && !settled();
}

// The process's resident memory in KiB.
qint64 residentKiB()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    // A line such as "VmRSS:   51200 kB" loses its six-character label and the spaces, is split at
    // the blank, and gives 51200. A file that cannot be opened or has no such line gives -1.
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toLongLong();
    }
    return -1;
}

// Threads of this process named name.
int threadsNamed(const QByteArray &name)
{
    // Each thread has a folder under /proc/self/task whose comm file holds its name and a newline,
    // hence the trimming. A thread may end between the listing and the open; the open then fails
    // and the thread is not counted. Linux keeps 15 characters of a thread's name, so a longer
    // name would find no match.
    int count = 0;
    const QDir tasks(QStringLiteral("/proc/self/task"));
    for (const QString &task : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile comm(tasks.filePath(task + QStringLiteral("/comm")));
        if (comm.open(QIODevice::ReadOnly) && comm.readAll().trimmed() == name)
            ++count;
    }
    return count;
}

} // namespace

// Runs the engine against a real sound server and judges it by recorded sound, by its clock and by
// its callbacks. Tests of what is heard use the default server, record its output and go through
// SoundTest::retried, where an empty failure text means success. Tests of a stalled or lost server
// start a PrivateServer and skip if that fails; they declare it before the engine, so the engine
// is destroyed first, while the server object still exists. Slots ending in _data supply the rows
// for the slot of the same name.
class EngineSoundTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void seekLandsOnTheFrame()
    {
        // What is heard after seek(2.0) starts at frame 96000 of the file,
        // within 48 frames (1 ms).
        const auto recipe = SoundTest::recipe(QStringLiteral("flac"), 48000, 2, 4 * 48000);
        const QString path = Fixtures::cachedAudio(recipe);
        const std::vector<float> all = SoundTest::asStream(path, 48000);
        // Two seconds are frame 96000, and the probe is frame 96048. A start up to 48 frames late
        // still contains the probe, so the excerpt can be found in the recording either way.
        const qint64 target = 2 * 48000;
        const qint64 probe = target + 48;
        // Half a second from the probe on. The samples are interleaved stereo, so a frame number
        // is doubled to get an index; the last frame used, 120047, is well within the file's
        // 192000.
        const std::vector<float> after(all.begin() + probe * 2, all.begin() + (probe + 24000) * 2);

        qint64 landed = -1;
        const QString failure = SoundTest::retried([&](int) -> SoundTest::Attempt {
            auto output = std::make_unique<PulseOutput>();
            // Taken before the output is moved into the engine. The move passes on ownership and
            // leaves the object where it is, so its underrun count can still be read through this
            // reference while the engine keeps it.
            const PulseOutput &server = *output;
            AudioEngineManager engine(std::move(output));
            SoundTest::Recorder recorder;
            if (!recorder.start())
                return {QStringLiteral("parec does not record"), false, true};
            engine.load(makeTrack(path), 0, true);
            if (!QTest::qWaitFor([&] { return engine.isPlaying(); }, 10000))
                return {QStringLiteral("the file does not play"), false, true};
            // Lets sound from before the seek be heard, so that the seek acts on running playback
            // and the recording holds the change from the old position to the new one.
            QTest::qWait(700);
            engine.seek(2.0);
            QTest::qWaitFor([&] { return !engine.isOpening(); }, 10000);
            // The wait above may run out unnoticed; this check decides. 2.0 has an exact value as
            // a double, so a plain comparison works as long as the clock has not moved on from the
            // target.
            if (engine.currentTime() != 2.0)
                return {QStringLiteral("the seek did not land on 2.0"), false, true};
            // Longer than the half second of the excerpt, to leave room for the delay between the
            // engine and the recorder.
            QTest::qWait(1200);
            const std::vector<float> captured = recorder.stop();

            // Both helpers return a frame number or a negative value, with opposite meanings:
            // below 0 is "not found" for findStart and "no difference" for firstDifference.
            const qint64 at = SoundTest::findStart(captured, after, 0, kSinkTolerance);
            if (at < 0 || SoundTest::firstDifference(captured, at, after, kSinkTolerance) >= 0)
                return {QStringLiteral("the sound after the seek was not recorded whole"), server.underruns() != 0};
            // How far before the probe the file's frames reach back in the recording.
            qint64 run = 0;
            // Walks back from the probe, one frame at a time, while both channels still match the
            // file. If playback began at frame 96000, 48 frames match before the sound from before
            // the seek breaks the run, and landed is 96048 - 48 = 96000. The second condition
            // keeps the index inside the recording. The cap of 1000 frames ends a long match at
            // 95048, which is far enough off to fail.
            while (run < 1000 && at - run - 1 >= 0 &&
                   std::abs(captured[size_t((at - run - 1) * 2)] - all[size_t((probe - run - 1) * 2)]) <=
                       kSinkTolerance &&
                   std::abs(captured[size_t((at - run - 1) * 2 + 1)] - all[size_t((probe - run - 1) * 2 + 1)]) <=
                       kSinkTolerance)
                ++run;
            landed = probe - run;
            return {};
        });
        QVERIFY2(failure.isEmpty(), qPrintable(failure));
        QVERIFY2(std::abs(landed - target) <= 48, qPrintable(QStringLiteral("landed on frame %1").arg(landed)));
    }

    void resampledJoinsAreSeamlessOnTheSink()
    {
        // Three cuts of one 441 Hz tone at 44.1 kHz, chained by the engine and
        // recorded from the 48 kHz sink: the recording is the whole tone
        // resampled at once, joins included (each join falls between two
        // output frames).
        const QString whole = Fixtures::cachedAudio(
            SoundTest::recipe(QStringLiteral("wav"), 44100, 2, 198450, QStringLiteral("sine"), 441));
        QVERIFY(!whole.isEmpty());
        QTemporaryDir dir;
        // The end sample of atrim is exclusive, so each cut starts where the one before ended and
        // no sample is lost or doubled. At 48 kHz the joins fall at 66151 * 160 / 147 = 72001.09
        // and 132299 * 160 / 147 = 143998.91. A resampler started afresh for each file would
        // therefore be out of step with the whole tone after a join.
        const qint64 cuts[] = {0, 66151, 132299, 198450};
        QList<Track> tracks;
        for (int i = 0; i < 3; ++i) {
            const QString path = dir.filePath(QStringLiteral("cut%1.flac").arg(i));
            QCOMPARE(Fixtures::runFfmpeg(
                         {QStringLiteral("-i"), whole, QStringLiteral("-af"),
                          QStringLiteral("atrim=start_sample=%1:end_sample=%2").arg(cuts[i]).arg(cuts[i + 1]), path}),
                     0);
            tracks.append(makeTrack(path));
        }
        const std::vector<float> all = SoundTest::asStream(whole, 48000);
        // From 0.1 s in to 0.05 s before the end: the edges of the recording
        // are not at stake here.
        const std::vector<float> expected(all.begin() + 4800 * 2, all.end() - 2400 * 2);

        const QString failure = SoundTest::retried([&](int) -> SoundTest::Attempt {
            auto output = std::make_unique<PulseOutput>();
            const PulseOutput &server = *output;
            AudioEngineManager engine(std::move(output));
            bool ended = false;
            engine.onPlaybackEnded = [&ended] { ended = true; };
            // The third cut is queued when the second takes over, since the load below queues only
            // the second. After the third nothing is queued, so playback comes to its end.
            engine.onGaplessTransition = [&engine, &tracks](const Track &track) {
                if (track == tracks.at(1))
                    engine.setNextTrack(tracks.at(2));
            };
            SoundTest::Recorder recorder;
            // Recording starts before the load, so the beginning of the tone cannot be missed.
            if (!recorder.start())
                return {QStringLiteral("parec does not record"), false, true};
            engine.load(tracks.at(0), 0, true);
            engine.setNextTrack(tracks.at(1));
            QElapsedTimer timer;
            timer.start();
            while (!ended && timer.elapsed() < 20000)
                QTest::qWait(20);
            if (!ended)
                return {QStringLiteral("the three files did not play to their end"), false, true};
            // Gives the end of the tone time to reach the recording. Stopping as soon as the
            // engine reports its end could cut off frames that the comparison needs.
            recorder.waitForSilence(48000 / 5);
            const std::vector<float> captured = recorder.stop();
            // Read after all sound has been played. It goes along with a failure, so that
            // retried() can tell a stream that ran dry from one that was joined wrongly.
            const bool starved = server.underruns() != 0;
            const qint64 at = SoundTest::findStart(captured, expected, 0, kSinkTolerance);
            if (at < 0)
                return {QStringLiteral("the tone was not recorded"), starved};
            const qint64 difference = SoundTest::firstDifference(captured, at, expected, kSinkTolerance);
            if (difference >= 0)
                return {
                    QStringLiteral("the recording departs from the whole tone %1 frames after 0.1 s").arg(difference),
                    starved};
            return {};
        });
        QVERIFY2(failure.isEmpty(), qPrintable(failure));
    }

    void clockFollowsTheSoundAfterAPausedLoad_data()
    {
        QTest::addColumn<bool>("sameTrack");
        QTest::newRow("the paused track played from its start") << true;
        QTest::newRow("another track played") << false;
    }

    // Compares two lengths of time: the position shown after a pause, and the span from the first
    // to the last audible frame of the recording. The two agree only if the clock starts from the
    // new load and not from the paused position.
    void clockFollowsTheSoundAfterAPausedLoad()
    {
        // As after a restart: a track waits paused at 8 s, then a track is
        // played from its start. The position the engine shows is what has
        // been heard.
        QFETCH(bool, sameTrack);
        const QString first = Fixtures::cachedAudio(SoundTest::recipe(QStringLiteral("flac"), 48000, 2, 20 * 48000));
        const QString second = Fixtures::cachedAudio(
            SoundTest::recipe(QStringLiteral("flac"), 48000, 2, 20 * 48000, QStringLiteral("sine"), 550));
        QVERIFY(!first.isEmpty() && !second.isEmpty());

        const QString failure = SoundTest::retried([&](int) -> SoundTest::Attempt {
            auto output = std::make_unique<PulseOutput>();
            const PulseOutput &server = *output;
            AudioEngineManager engine(std::move(output));
            engine.load(makeTrack(first), 8, false);
            if (!QTest::qWaitFor([&] { return engine.currentTrack().has_value(); }, 10000))
                return {QStringLiteral("the paused track was not loaded"), false, true};
            QTest::qWait(1000);

            // Started after the paused load has had time to finish, so what is recorded belongs to
            // the load that follows.
            SoundTest::Recorder recorder;
            if (!recorder.start())
                return {QStringLiteral("parec does not record"), false, true};
            engine.load(makeTrack(sameTrack ? first : second), 0, true);
            if (!QTest::qWaitFor([&] { return engine.isPlaying(); }, 10000))
                return {QStringLiteral("the track does not play"), false, true};
            QTest::qWait(4000);
            engine.pause();
            // Read right after the pause. The recorder runs for another 300 ms, so that sound
            // already on its way to the sink is counted as heard.
            const double shown = engine.currentTime();
            QTest::qWait(300);
            const std::vector<float> captured = recorder.stop();

            qint64 from = -1, to = -1;
            // Looks at the left channel only. A sine passes through zero all the time, but quiet
            // frames inside the tone do not matter, because only the first and last loud ones are
            // kept. With from at 2000 and to at 193999, the span is 192000 frames, or 4 s.
            for (qint64 i = 0; i < qint64(captured.size()) / 2; ++i) {
                if (std::abs(captured[size_t(i * 2)]) > 1e-3f) {
                    if (from < 0)
                        from = i;
                    to = i;
                }
            }
            if (from < 0)
                return {QStringLiteral("nothing was heard"), server.underruns() != 0};
            const double heard = double(to - from + 1) / 48000;
            // A quarter of a second allows for the delay between pausing and silence. A clock that
            // still carried the 8 s of the paused load would show about 12 s against 4 s heard.
            if (std::abs(shown - heard) > 0.25)
                return {QStringLiteral("%1 s heard, %2 s shown").arg(heard).arg(shown), server.underruns() != 0};
            return {};
        });
        QVERIFY2(failure.isEmpty(), qPrintable(failure));
    }

    void aSeekStormLandsOnTheLastSeek()
    {
        // Dragging the position over a track that plays: 200 seeks in 2 s,
        // every open of the file slowed as on a disk that wakes slowly. A
        // handful of opens run at once (each seek outdates the one before),
        // the memory stays where it was and what plays is the last seek.
        constexpr int kHandful = 4;
        const QString path = Fixtures::cachedAudio(SoundTest::recipe(QStringLiteral("flac"), 48000, 2, 30 * 48000));
        QVERIFY(!path.isEmpty());
        // Opens running now, and the highest number seen at once. They are atomic because the
        // opens may run on several threads at the same time.
        struct Count
        {
            std::atomic<int> now{0};
            std::atomic<int> most{0};
        };
        // Shared with the open function, which holds its own copy of the pointer, so an open that
        // is still running can count itself out even if this test has already returned.
        const auto opens = std::make_shared<Count>();
        AudioEngineManager engine(std::make_unique<PulseOutput>());
        QStringList failures;
        engine.onLoadFailed = [&failures](const Track &, const QString &error) { failures << error; };
        engine.setFileOpenFunction([opens](const QString &file, QString *error) {
            const int now = ++opens->now;
            int most = opens->most;
            // Raises the maximum without a lock. When another thread changes it first, the
            // exchange fails and loads the new value into the local variable. With now at 3 and
            // most read as 1, a rival's 2 makes the loop try once more, while a rival's 4 ends it.
            while (now > most && !opens->most.compare_exchange_weak(most, now)) {
            }
            // About ten seeks arrive during one such delay. An engine that opened the file for
            // every seek without a limit would soon have more than kHandful opens running.
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            std::unique_ptr<AudioFile> opened = AudioFile::open(file, error);
            --opens->now;
            return opened;
        });
        engine.load(makeTrack(path), 0, true);
        QTRY_VERIFY_WITH_TIMEOUT(engine.isPlaying(), 10000);
        QTest::qWait(500);
        // Measured once playback is under way, so the memory taken by starting up is not counted
        // as growth.
        const qint64 before = residentKiB();

        int mostThreads = 0;
        double last = 0;
        QElapsedTimer storm;
        storm.start();
        for (int i = 0; i < 200; ++i) {
            // The targets run from 1.0 to 1.0 + 199 * 0.1 = 20.9 s. In a file of 30 s that leaves
            // about nine seconds to play on after the last seek.
            last = 1.0 + i * 0.1;
            engine.seek(last);
            // Runs the event loop between seeks, so that finished opens can be handed back while
            // newer seeks have already outdated them.
            QTest::qWait(10);
            mostThreads = std::max(mostThreads, threadsNamed("orvantis-open"));
        }
        // Waits for the outdated opens as well as for the one that counts, since their files would
        // otherwise still be in the memory measured below.
        QTRY_VERIFY_WITH_TIMEOUT(!engine.isOpening() && opens->now == 0, 20000);
        const double landed = engine.currentTime();
        QVERIFY2(failures.isEmpty(), qPrintable(failures.join(QLatin1Char('\n'))));
        QVERIFY(engine.isPlaying());
        // Playback goes on while the test waits, so the position may be up to a second past the
        // last target but not before it. An outdated seek that won at the end would show an
        // earlier position.
        QVERIFY2(landed >= last && landed < last + 1,
                 qPrintable(QStringLiteral("last seek to %1, playing at %2").arg(last).arg(landed)));
        QTRY_VERIFY_WITH_TIMEOUT(engine.currentTime() > landed + 0.2, 10000);
        QVERIFY2(opens->most <= kHandful, qPrintable(QStringLiteral("%1 opens at once").arg(opens->most.load())));
        QVERIFY2(mostThreads <= kHandful, qPrintable(QStringLiteral("%1 threads opening").arg(mostThreads)));
        const qint64 after = residentKiB();
        qInfo("seek storm: %d opens at once at most, %d threads opening, RSS %lld KiB before, %lld after",
              opens->most.load(), mostThreads, before, after);
#ifndef __SANITIZE_ADDRESS__
        // AddressSanitizer keeps freed blocks in quarantine, so resident memory grows by design there.
        QVERIFY2(after - before < 20 * 1024, qPrintable(QStringLiteral("%1 KiB before, %2 after (%3 ms of seeks)")
                                                            .arg(before)
                                                            .arg(after)
                                                            .arg(storm.elapsed())));
#endif
    }

    void startWaitsForTheServerOffTheMainThread_data()
    {
        QTest::addColumn<bool>("answers");
        QTest::newRow("the server answers late") << true;
        QTest::newRow("the server never answers") << false;
    }

    void startWaitsForTheServerOffTheMainThread()
    {
        // A track is loaded while the sound server does not answer: the event
        // loop goes on turning while the engine waits for the server, and the
        // load then plays once it answers, or fails as before at the deadline.
        QFETCH(bool, answers);
        using Status = AudioEngineManager::LoadResult::Status;
        PrivateServer server;
        if (!server.start())
            QSKIP("cannot start a private sound server here");
        const QString path = Fixtures::cachedAudio(SoundTest::recipe(QStringLiteral("flac"), 48000, 2, 4 * 48000));
        QVERIFY(!path.isEmpty());
        AudioEngineManager engine(std::make_unique<PulseOutput>(server.address()));
        QStringList failures;
        engine.onLoadFailed = [&failures](const Track &, const QString &error) { failures << error; };

        // Must come before the load, so that the engine's first attempt to start already meets a
        // silent server.
        server.freeze();
        QVERIFY(server.isFrozen());
        LoopTurns loop;
        // Empty until the load's callback runs, which keeps "still waiting" apart from any real
        // status.
        std::optional<Status> settled;
        engine.load(makeTrack(path), 0, true, [&settled](const auto &result) { settled = result.status; });
        QVERIFY2(loopTurnsWhileTheStartWaits(engine, loop, [&] { return settled.has_value(); }),
                 "the event loop stood still until the server's answer or deadline");
        QVERIFY(!engine.isPlaying());

        if (answers)
            server.thaw();
        // Covers both rows: the late answer after thaw(), and the engine giving up by itself on a
        // server that stays frozen. In the second row the server is thawed and killed by its
        // destructor, after the engine has gone.
        QTRY_VERIFY_WITH_TIMEOUT(settled.has_value(), 30000);
        if (answers) {
            QCOMPARE(*settled, Status::loaded);
            QVERIFY2(failures.isEmpty(), qPrintable(failures.join(QLatin1Char('\n'))));
            QVERIFY(engine.isPlaying());
            QTRY_VERIFY_WITH_TIMEOUT(engine.currentTime() > 0.2, 10000);
        } else {
            QCOMPARE(*settled, Status::failed);
            QCOMPARE(failures.size(), 1);
            QVERIFY2(failures.at(0).startsWith(QStringLiteral("The audio server is not available")),
                     qPrintable(failures.at(0)));
            QVERIFY(!engine.isPlaying());
            // A failed start must leave nothing scheduled, or the track could begin to play when
            // the server came back.
            QCOMPARE(engine.scheduledCount(), 0);
        }
    }

    void requestsWhileTheServerStalls_data()
    {
        // Both loads ask to play, so an odd number of presses leaves the engine paused and an even
        // number leaves it playing. In the last row the single press comes after the second load
        // and applies to that one.
        QTest::addColumn<int>("presses");
        QTest::addColumn<bool>("another");
        QTest::addColumn<bool>("plays");
        QTest::newRow("play/pause pressed once") << 1 << false << false;
        QTest::newRow("play/pause pressed twice") << 2 << false << true;
        QTest::newRow("another track loaded") << 0 << true << true;
        QTest::newRow("another track loaded, then paused") << 1 << true << false;
    }

    void requestsWhileTheServerStalls()
    {
        // What is asked for while the engine waits for the server holds once
        // it answers: the last play/pause wins, a later load replaces the
        // waiting one (which is told it was dropped), and nothing fails.
        QFETCH(int, presses);
        QFETCH(bool, another);
        QFETCH(bool, plays);
        using Status = AudioEngineManager::LoadResult::Status;
        PrivateServer server;
        if (!server.start())
            QSKIP("cannot start a private sound server here");
        const QString first = Fixtures::cachedAudio(SoundTest::recipe(QStringLiteral("flac"), 48000, 2, 4 * 48000));
        const QString second = Fixtures::cachedAudio(
            SoundTest::recipe(QStringLiteral("flac"), 48000, 2, 4 * 48000, QStringLiteral("sine"), 550));
        QVERIFY(!first.isEmpty() && !second.isEmpty());
        AudioEngineManager engine(std::make_unique<PulseOutput>(server.address()));
        QStringList failures;
        engine.onLoadFailed = [&failures](const Track &, const QString &error) { failures << error; };

        server.freeze();
        LoopTurns loop;
        // Lists rather than flags, so that a callback that ran twice, or first with one status and
        // then with another, fails the comparisons below.
        QList<Status> firstSettled, secondSettled;
        engine.load(makeTrack(first), 0, true, [&](const auto &result) { firstSettled.append(result.status); });
        QVERIFY2(loopTurnsWhileTheStartWaits(engine, loop, [&] { return !firstSettled.isEmpty(); }),
                 "the event loop stood still until the server's answer or deadline");
        const QString expected = another ? second : first;
        if (another) {
            engine.load(makeTrack(second), 0, true, [&](const auto &result) { secondSettled.append(result.status); });
            // The second track becomes current while the server is still frozen. By then the first
            // load must already have been told it was dropped, without waiting for the server.
            QTRY_VERIFY_WITH_TIMEOUT(engine.currentTrack() && engine.currentTrack()->url() == makeTrack(second).url(),
                                     10000);
            QCOMPARE(firstSettled, QList{Status::dropped});
        }
        for (int i = 0; i < presses; ++i)
            engine.togglePlayPause();

        server.thaw();
        QList<Status> &settled = another ? secondSettled : firstSettled;
        // Accepts either outcome, so a failed load ends the wait at once and is then reported by
        // the comparison that follows.
        QTRY_VERIFY_WITH_TIMEOUT(settled.contains(Status::loaded) || settled.contains(Status::failed), 15000);
        QCOMPARE(settled, QList{Status::loaded});
        // Checked again after the thaw, because the server's late answer must not settle the
        // replaced load a second time.
        if (another)
            QCOMPARE(firstSettled, QList{Status::dropped});
        QVERIFY2(failures.isEmpty(), qPrintable(failures.join(QLatin1Char('\n'))));
        QCOMPARE(engine.currentTrack()->url(), makeTrack(expected).url());
        QCOMPARE(engine.isPlaying(), plays);
        // One entry means that the replaced load left nothing behind to play after or along with
        // the second.
        QCOMPARE(engine.scheduledCount(), 1);
        if (plays) {
            QTRY_VERIFY_WITH_TIMEOUT(engine.currentTime() > 0.2, 10000);
        } else {
            // In the rows that end paused, the pause must hold but not block: one more press
            // starts the sound and the clock moves.
            engine.togglePlayPause();
            QVERIFY(engine.isPlaying());
            QTRY_VERIFY_WITH_TIMEOUT(engine.currentTime() > 0.2, 10000);
        }
    }

    void quitWhileTheServerStalls()
    {
        // The engine goes while it waits for a server that does not answer:
        // it does not wait for the server's deadline, and nothing arrives later.
        PrivateServer server;
        if (!server.start())
            QSKIP("cannot start a private sound server here");
        const QString path = Fixtures::cachedAudio(SoundTest::recipe(QStringLiteral("flac"), 48000, 2, 4 * 48000));
        QVERIFY(!path.isEmpty());
        // Held by pointer so that the test can destroy the engine at a chosen moment and time it.
        auto engine = std::make_unique<AudioEngineManager>(std::make_unique<PulseOutput>(server.address()));
        int failures = 0;
        engine->onLoadFailed = [&failures](const Track &, const QString &) { ++failures; };
        server.freeze();
        LoopTurns loop;
        bool settled = false;
        engine->load(makeTrack(path), 0, true, [&settled](const auto &) { settled = true; });
        QVERIFY2(loopTurnsWhileTheStartWaits(*engine, loop, [&] { return settled; }),
                 "the event loop stood still until the server's answer or deadline");

        QElapsedTimer quitting;
        quitting.start();
        engine.reset();
        // Well inside the 5 s the engine would wait to connect.
        QVERIFY2(quitting.elapsed() < 2500, qPrintable(QStringLiteral("%1 ms to quit").arg(quitting.elapsed())));
        // Gives the event loop a few more turns after the engine has gone. A failure report still
        // queued would be delivered here and show in the count.
        const int after = loop.turns();
        QTRY_VERIFY(loop.turns() >= after + 5);
        QCOMPARE(failures, 0);
    }

    void transportWhileTheServerStalls()
    {
        // The server stops answering while a track plays: pause, seek and
        // play return without waiting for it (at most a short bound each),
        // and playback goes on from the seek once it answers again.
        PrivateServer server;
        if (!server.start())
            QSKIP("cannot start a private sound server here");
        const QString path = Fixtures::cachedAudio(SoundTest::recipe(QStringLiteral("flac"), 48000, 2, 10 * 48000));
        QVERIFY(!path.isEmpty());
        AudioEngineManager engine(std::make_unique<PulseOutput>(server.address()));
        QStringList failures;
        engine.onLoadFailed = [&failures](const Track &, const QString &error) { failures << error; };
        engine.load(makeTrack(path), 0, true);
        QTRY_VERIFY_WITH_TIMEOUT(engine.isPlaying(), 10000);
        QTRY_VERIFY_WITH_TIMEOUT(engine.currentTime() > 0.2, 10000);

        server.freeze();
        QElapsedTimer presses;
        presses.start();
        // Four calls in a row with no event loop between them, so the time measured is what the
        // calls themselves block for. They end on a pause, which is the state checked next.
        engine.pause();
        engine.seek(3.0);
        engine.resume();
        engine.pause();
        // Each would otherwise wait up to 3 s for the server's answer.
        QVERIFY2(presses.elapsed() < 1500, qPrintable(QStringLiteral("%1 ms for four presses").arg(presses.elapsed())));
        QVERIFY(!engine.isPlaying());
        // The clock stands exactly on the seek's target: the resume and pause after it must not
        // let time pass that nobody could have heard.
        QCOMPARE(engine.currentTime(), 3.0);

        server.thaw();
        engine.resume();
        QVERIFY(engine.isPlaying());
        QTRY_VERIFY_WITH_TIMEOUT(engine.currentTime() > 3.2, 10000);
        // Playback must carry on from the seek. The upper bound catches a clock that leaps ahead,
        // by the time spent stalled for instance, and still lies within the 10 s file.
        QVERIFY(engine.currentTime() < 8.0);
        QVERIFY2(failures.isEmpty(), qPrintable(failures.join(QLatin1Char('\n'))));
    }

    void serverGoesAwayAndComesBack()
    {
        PrivateServer server;
        if (!server.start())
            QSKIP("cannot start a private sound server here");
        const QString path = Fixtures::cachedAudio(SoundTest::recipe(QStringLiteral("flac"), 48000, 2, 30 * 48000));
        auto output = std::make_unique<PulseOutput>(server.address());
        AudioEngineManager engine(std::move(output));
        QList<AudioOutput::Event> events;
        engine.audioEngine().setEventHandler([&events](AudioOutput::Event event) { events.append(event); });
        QStringList failures;
        engine.onLoadFailed = [&failures](const Track &, const QString &error) { failures << error; };

        engine.load(makeTrack(path), 0, true);
        QTRY_VERIFY_WITH_TIMEOUT(engine.isPlaying(), 10000);
        QVERIFY2(failures.isEmpty(), qPrintable(failures.join(QLatin1Char('\n'))));
        QVERIFY(engine.audioEngine().isRunning());
        QTRY_VERIFY_WITH_TIMEOUT(engine.currentTime() > 0.2, 10000);

        // Kills the server during playback. The engine has to notice by itself, both by no longer
        // running and by sending the serverLost event.
        server.stop();
        QTRY_VERIFY_WITH_TIMEOUT(!engine.audioEngine().isRunning(), 10000);
        QTRY_VERIFY_WITH_TIMEOUT(events.contains(AudioOutput::Event::serverLost), 10000);
        // The clock stands still without a server; play reports the loss.
        engine.pause();
        engine.resume();
        // The failure may arrive after resume() has returned, so the test waits for it. Exactly
        // one is expected, and the comparison after the restart relies on that count.
        QTRY_COMPARE_WITH_TIMEOUT(failures.size(), 1, 15000);
        QVERIFY(!engine.isPlaying());
        QVERIFY2(failures.at(0).startsWith(QStringLiteral("The audio server is not available")),
                 qPrintable(failures.at(0)));

        // The new server listens at the same address. Nothing below asks the engine to connect
        // again, so it must find the server itself and report serverBack.
        QVERIFY(server.start());
        QTRY_VERIFY_WITH_TIMEOUT(engine.audioEngine().isRunning(), 15000);
        QTRY_VERIFY_WITH_TIMEOUT(events.contains(AudioOutput::Event::serverBack), 10000);
        engine.resume();
        // Still the one failure from the time without a server: this resume adds none.
        QCOMPARE(failures.size(), 1);
        QVERIFY(engine.isPlaying());
        // The position is compared with itself a moment later, as the point matters here is that
        // the clock moves again and not where it resumes.
        const double before = engine.currentTime();
        QTRY_VERIFY_WITH_TIMEOUT(engine.currentTime() > before + 0.2, 10000);
    }
};

// Supplies a main() with a QCoreApplication, which needs no display but has the event loop that
// the timers and waits above depend on. The moc output is included after it because the Q_OBJECT
// class is defined in this source and not in a header.
QTEST_GUILESS_MAIN(EngineSoundTest)
#include "tst_enginesound.moc"
