// The playback engine on the silent output with a test clock: nothing moves
// unless the test advances the clock, so every step is deterministic.
#include "DiskFaults.h"
#include "Fixtures.h"
#include "audio/engine/AudioEngineManager.h"
#include "platform/foundation/Paths.h"
#include "platform/sound/NullOutput.h"
#include "platform/sound/PlayerNode.h"

#include <QBasicTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <atomic>
#include <cmath>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The silent output and the fixtures run at this one rate, so frames turn into seconds by a plain
// division: kRate / 5 is 9600 frames or 0.2 s, kRate * 3 / 10 is 14400 frames or 0.3 s, kRate * 2
// is 2 s.
constexpr int kRate = 48000;

// An empty title becomes no title at all rather than an empty one. The format label is "flac"
// whatever the file holds, so the WAV and MP3 tests hand the engine a label that does not match
// their content.
Track makeTrack(const QString &path, double duration = 0, const QString &title = QString())
{
    return Track(Track::Fields{.url = Paths::fileURL(path),
                               .title = title.isEmpty() ? std::nullopt : std::optional<QString>(title),
                               .duration = duration,
                               .format = QStringLiteral("flac")});
}

// The same recipe is asked for by many tests, which share what comes back. A test that renames,
// removes, locks or breaks its file therefore copies the fixture into its own temporary folder
// first.
QString fixture(const QString &format, qint64 samples, int frequency = 440)
{
    Fixtures::AudioRecipe recipe;
    recipe.format = format;
    recipe.sampleRate = kRate;
    recipe.samples = samples;
    recipe.frequency = frequency;
    return Fixtures::cachedAudio(recipe);
}

// Everything the engine tells its observers, in order.
struct Log
{
    // Each entry is "name=value" as QString::arg writes it: a bool gives 0 or 1, and a double
    // drops needless digits, so 2.0 reads "duration=2" and 0.3 reads "duration=0.3". The tests
    // compare against these exact spellings.
    QStringList events;
    QList<QPair<Track, QString>> failures;
    QList<Track> transitions;
    int ended = 0;

    // The lambdas keep a pointer to this Log and are connected without a context object, so the
    // connections last as long as the engine does. The Log must outlive the engine it is attached
    // to.
    void attach(AudioEngineManager &engine)
    {
        QObject::connect(&engine, &AudioEngineManager::isPlayingChanged,
                         [this](bool v) { events << QStringLiteral("isPlaying=%1").arg(v); });
        QObject::connect(&engine, &AudioEngineManager::currentTimeChanged,
                         [this](double v) { events << QStringLiteral("currentTime=%1").arg(v); });
        QObject::connect(&engine, &AudioEngineManager::durationChanged,
                         [this](double v) { events << QStringLiteral("duration=%1").arg(v); });
        QObject::connect(&engine, &AudioEngineManager::currentTrackChanged, [this](const std::optional<Track> &t) {
            events << QStringLiteral("currentTrack=%1")
                          .arg(t ? Paths::lastPathComponent(t->id()) : QStringLiteral("none"));
        });
        QObject::connect(&engine, &AudioEngineManager::volumeChanged,
                         [this](float v) { events << QStringLiteral("volume=%1").arg(v); });
        QObject::connect(&engine, &AudioEngineManager::isMutedChanged,
                         [this](bool v) { events << QStringLiteral("isMuted=%1").arg(v); });
        // These three are plain function members, not signals: assigning them replaces whatever
        // was there. A test that sets one of its own after this takes the recording away.
        engine.onLoadFailed = [this](const Track &track, const QString &error) {
            failures.append({track, error});
            events << QStringLiteral("onLoadFailed");
        };
        engine.onPlaybackEnded = [this] {
            ++ended;
            events << QStringLiteral("onPlaybackEnded");
        };
        engine.onGaplessTransition = [this](const Track &track) {
            transitions.append(track);
            events << QStringLiteral("onGaplessTransition");
        };
    }
};

// An engine on a test-clock output with its events recorded. The member order matters: members are
// destroyed from last to first, so the engine goes before the log its callbacks write to.
struct Rig
{
    Log log;
    // Not owned: the engine is handed the output, and this pointer is kept to drive the clock and
    // the output's switches. It is good for as long as the engine lives.
    NullOutput *output = nullptr;
    std::unique_ptr<AudioEngineManager> engine;

    // The raw pointer is taken before the move, since out is empty afterwards. The log is attached
    // before any request is made, so it sees the first event of every test.
    Rig()
    {
        auto out = std::make_unique<NullOutput>(NullOutput::Clock::test, kRate);
        output = out.get();
        engine = std::make_unique<AudioEngineManager>(std::move(out));
        log.attach(*engine);
    }

    // The engine opens files away from the main thread: each of these
    // returns once the files asked for are open and in effect.
    void settle()
    {
        // Waiting runs the event loop, which is what lets the result of an open reach the engine.
        // On a timeout QVERIFY records the failure but returns from settle alone, so the calling
        // test still runs on to its own checks.
        QVERIFY(QTest::qWaitFor([this] { return !engine->isOpening(); }, 10000));
    }
    // A test that wants to look at the engine while the file is still being opened calls
    // engine->load directly instead, and settles later by itself.
    void load(const Track &track, double position, bool autoplay)
    {
        engine->load(track, position, autoplay);
        settle();
    }
    void setNextTrack(const std::optional<Track> &track)
    {
        engine->setNextTrack(track);
        settle();
    }
    void preload(const Track &track)
    {
        engine->preloadNextTrackIfNeeded(track);
        settle();
    }
    void seek(double position)
    {
        engine->seek(position);
        settle();
    }

    // Plays frames of the test clock in blocks. While playing, the first
    // progress reading after a (re)schedule fixes where the clock counts
    // from, so one is awaited first.
    void play(qint64 frames)
    {
        // While paused or stopped no reading is due, so nothing is waited for and the frames are
        // simply advanced. That is how the tests show that a resting engine does not count them.
        if (engine->isPlaying()) {
            QSignalSpy reading(engine.get(), &AudioEngineManager::currentTimeChanged);
            // The spy sees just the readings made after it was set up, so this waits for a fresh
            // one. The result is not checked: after 2 s without a reading the frames are played
            // all the same.
            reading.wait(2000);
        }
        while (frames > 0) {
            // At most 4800 frames, 0.1 s, go out at a time, and the last block is the remainder:
            // 10560 frames are played as 4800, 4800 and 960. No event loop runs between blocks, so
            // what the engine queues for the main thread waits until the test turns the loop.
            const qint64 block = std::min<qint64>(frames, 4800);
            output->advance(block);
            frames -= block;
        }
    }
};

// Opens files as the engine does, except that an open of a path the test
// holds waits until the test lets go of it.
class HeldOpener
{
public:
    ~HeldOpener() { releaseAll(); }

    // The returned function runs on the engine's opening threads while the test calls hold and
    // releaseAll on the main thread, hence the mutex around everything they share.
    FileOpener::OpenFunction function()
    {
        return [this](const QString &path, QString *error) {
            {
                std::unique_lock lock(m_mutex);
                // An open of a path that is not held goes up and down again under one lock, as the
                // wait returns without letting go of the mutex. So waiting() reports just the
                // opens that are really blocked.
                ++m_waiting;
                // The wait gives up the mutex while it sleeps, so hold, releaseAll and waiting can
                // run meanwhile. The condition looks at this open's own path again at every
                // wake-up, so a stray wake-up does not let it through.
                m_changed.wait(lock, [&] { return !m_held.contains(path); });
                --m_waiting;
            }
            // The real open happens after the lock is released; otherwise one slow file would
            // block every other open and the test's own calls.
            return AudioFile::open(path, error);
        };
    }
    // Takes effect for opens that reach the wait from now on. One that has already passed it is
    // not called back, so the tests hold a path before they make the request that opens it.
    void hold(const QString &path)
    {
        std::lock_guard lock(m_mutex);
        m_held.insert(path);
    }
    void releaseAll()
    {
        {
            std::lock_guard lock(m_mutex);
            m_held.clear();
        }
        // All waiters are woken, as several opens may be blocked at once. It is done after the
        // lock's scope has ended, so that a woken thread can take the mutex straight away.
        m_changed.notify_all();
    }
    int waiting()
    {
        std::lock_guard lock(m_mutex);
        return m_waiting;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    QSet<QString> m_held;
    int m_waiting = 0;
};

// Turns of the main thread's event loop over a stretch of time: each
// 10 ms timer that got its turn.
class MainThreadTurns : public QObject
{
public:
    // The timer belongs to the thread that builds the object, so it ticks just when that thread's
    // event loop gets a turn. Over 300 ms about 30 ticks are due; the tests ask for 10, which
    // leaves room for a busy machine but not for a blocked loop.
    MainThreadTurns() { m_timer.start(10, this); }
    int count = 0;

protected:
    void timerEvent(QTimerEvent *) override { ++count; }

private:
    QBasicTimer m_timer;
};

// Times the decoder thread has gone to sleep and been woken (its voluntary
// context switches); -1 when it is not found.
qint64 decoderWakeUps()
{
    const QDir tasks(QStringLiteral("/proc/self/task"));
    for (const QString &task : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile comm(tasks.filePath(task + QStringLiteral("/comm")));
        // A comm file ends in a newline, hence the trim. The name compared is 15 characters long,
        // the most that Linux keeps for a thread. A thread that ends during the walk fails to open
        // and is passed over.
        if (!comm.open(QIODevice::ReadOnly) || comm.readAll().trimmed() != "orvantis-decode")
            continue;
        QFile status(tasks.filePath(task + QStringLiteral("/status")));
        if (!status.open(QIODevice::ReadOnly))
            return -1;
        for (const QByteArray &line : status.readAll().split('\n')) {
            // Matching from the start of the line keeps the "nonvoluntary_ctxt_switches:" line
            // out. From "voluntary_ctxt_switches:", a tab and 123, what follows the colon is
            // trimmed and read as 123.
            if (line.startsWith("voluntary_ctxt_switches:"))
                return line.mid(line.indexOf(':') + 1).trimmed().toLongLong();
        }
    }
    return -1;
}

// Counts the timer events that reach an object or its children.
class TimerEventCounter : public QObject
{
public:
    // The filter sits on the application object, which sees the events of every object on the main
    // thread before they are delivered. That way the engine's timers are counted without the
    // engine knowing of it.
    explicit TimerEventCounter(QObject *watched) : m_watched(watched)
    {
        QCoreApplication::instance()->installEventFilter(this);
    }
    ~TimerEventCounter() override { QCoreApplication::instance()->removeEventFilter(this); }
    int count = 0;

protected:
    bool eventFilter(QObject *receiver, QEvent *event) override
    {
        // A timer event goes either to the object that started the timer or to a QTimer, which is
        // then the receiver with the watched object as its parent. Deeper descendants are not
        // counted.
        if (event->type() == QEvent::Timer && (receiver == m_watched || receiver->parent() == m_watched))
            ++count;
        // False lets the event travel on, so the engine behaves as it would without the counter.
        return false;
    }

private:
    QObject *m_watched;
};

// The child process of quitWaitsForTheOpensUnderWay: starts a load whose
// open is slow ("slow": the open function returns after 300 ms, then marks
// marker) or never ends ("hang"), and quits at once.
int quitWhileOpening(int argc, char *argv[])
{
    // The arguments are the option itself, the marker's path, "slow" or "hang", and the audio
    // file, which with the program's name makes five. Exit code 2 is kept apart from the 0 and
    // EXIT_FAILURE that the parent test looks for.
    if (argc < 5)
        return 2;
    QCoreApplication application(argc, argv);
    const QString marker = QString::fromLocal8Bit(argv[2]);
    const bool hang = qstrcmp(argv[3], "hang") == 0;
    AudioEngineManager engine(std::make_unique<NullOutput>(NullOutput::Clock::test, kRate));
    std::atomic_bool started{false};
    // marker and hang are captured by value because the open is still using them when this
    // function returns. started is captured by reference, and is written before the long sleep,
    // while the function is still waiting for it.
    engine.setFileOpenFunction([marker, hang, &started](const QString &path, QString *error) {
        started = true;
        // With hang false the body runs once, for 300 ms. With hang true it never leaves the loop,
        // so the marker is never made.
        do
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
        while (hang);
        std::unique_ptr<AudioFile> file = AudioFile::open(path, error);
        // Opening for writing creates the empty file, and the temporary QFile closes it at the end
        // of the line. It comes after the open, so its existence proves that the open ran to its
        // end.
        QFile(marker).open(QIODevice::WriteOnly);
        return file;
    });
    engine.load(makeTrack(QString::fromLocal8Bit(argv[4])), 0, true);
    // Quitting before the open had begun would test nothing. The loop also makes sure that the
    // write to started is done before that variable goes out of scope. No event loop runs here, so
    // the load's result is never taken up.
    while (!started)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return 0;
}

} // namespace

// Each test builds its own Rig, so no engine state passes from one to the next. Qt Test runs a
// slot once for each row of the slot of the same name with _data added. What a call changes on the
// spot is checked with QCOMPARE; what arrives through the event loop, such as progress readings,
// the end and the hand-over, is awaited with QTRY_COMPARE.
class AudioEngineManagerTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // Makes the three shared files once, before the first test: 0.2 s of WAV, 0.3 s and 2 s of
    // FLAC. If one cannot be made this slot fails, and Qt Test then skips the rest instead of
    // reporting the same trouble in each of them.
    void initTestCase()
    {
        QVERIFY(!fixture(QStringLiteral("wav"), kRate / 5).isEmpty());
        QVERIFY(!fixture(QStringLiteral("flac"), kRate * 3 / 10, 660).isEmpty());
        QVERIFY(!fixture(QStringLiteral("flac"), kRate * 2, 880).isEmpty());
    }

    void loadPublishesInOrder()
    {
        Rig rig;
        const Track a = makeTrack(fixture(QStringLiteral("flac"), kRate * 2, 880));
        rig.load(a, 0.5, true);
        // isPlaying comes last, so an observer that reacts to it already finds the new track, its
        // length and its position in place. The comparison covers the whole log: an extra or
        // repeated event fails it too.
        QCOMPARE(rig.log.events, (QStringList{QStringLiteral("currentTrack=") + Paths::lastPathComponent(a.id()),
                                              QStringLiteral("duration=2"), QStringLiteral("currentTime=0.5"),
                                              QStringLiteral("isPlaying=1")}));
        QVERIFY(rig.engine->isPlaying());
        QCOMPARE(rig.engine->scheduledCount(), 1);
    }

    // A start outside the track falls back to the beginning, and the end itself counts as outside:
    // 2.0 in a 2 s file gives 0. A seek differs, as one past the end lands at the end (see
    // seekPastTheEndEndsAtOnce).
    void startPosition_data()
    {
        QTest::addColumn<double>("requested");
        QTest::addColumn<double>("expected");
        QTest::newRow("inside") << 0.5 << 0.5;
        QTest::newRow("negative") << -5.0 << 0.0;
        QTest::newRow("at the end") << 2.0 << 0.0;
        QTest::newRow("past the end") << 7.0 << 0.0;
        QTest::newRow("not a number") << std::nan("") << 0.0;
    }

    void startPosition()
    {
        QFETCH(double, requested);
        QFETCH(double, expected);
        Rig rig;
        rig.load(makeTrack(fixture(QStringLiteral("flac"), kRate * 2, 880)), requested, false);
        QCOMPARE(rig.engine->currentTime(), expected);
        QVERIFY(!rig.engine->isPlaying());
        // Waiting there, then continuing from there.
        rig.engine->resume();
        // 4800 frames are 0.1 s, so a start at 0.5 must read 0.6. Starting the count from the
        // requested 7.0 or -5.0 instead of the corrected position would show up here.
        rig.play(kRate / 10);
        QTRY_COMPARE(rig.engine->currentTime(), expected + 0.1);
    }

    // These are the lengths given by the tags, used because the file itself has none to offer. A
    // negative one or one that is not a number counts as 0.
    void durationRule_data()
    {
        QTest::addColumn<double>("tagDuration");
        QTest::addColumn<double>("expected");
        QTest::newRow("tag duration") << 12.5 << 12.5;
        QTest::newRow("negative tag duration") << -3.0 << 0.0;
        QTest::newRow("tag duration not a number") << std::nan("") << 0.0;
    }

    void durationRule()
    {
        // A WAV that holds no frames: the duration comes from the tags, and
        // any position starts at 0.
        QFETCH(double, tagDuration);
        QFETCH(double, expected);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("empty.wav"));
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        // The length 44 is given because the literal contains zero bytes; without it QByteArray
        // would stop at the first of them.
        QByteArray header(
            "RIFF\x24\0\0\0WAVEfmt \x10\0\0\0\x01\0\x02\0\x80\xbb\0\0\0\xee\x02\0\x04\0\x10\0data\0\0\0\0", 44);
        file.write(header);
        file.close();
        Rig rig;
        rig.load(makeTrack(path, tagDuration), 3, false);
        QVERIFY2(rig.log.failures.isEmpty(), qPrintable(rig.log.failures.value(0).second));
        QCOMPARE(rig.engine->duration(), expected);
        // With a length of 12.5 the start at 3 lies inside the track and is kept. With a length of
        // 0 every position is at or past the end, so the same start becomes 0.
        QCOMPARE(rig.engine->currentTime(), expected > 0 ? 3.0 : 0.0);
    }

    void missingFileLeavesThePlayingSchedule()
    {
        Rig rig;
        const Track a = makeTrack(fixture(QStringLiteral("flac"), kRate * 2, 880));
        rig.load(a, 0, true);
        // Clears what the good load published, so that what follows shows the failed one by
        // itself.
        rig.log.events.clear();
        QTemporaryDir dir;
        const Track missing = makeTrack(dir.filePath(QStringLiteral("gone.flac")));
        rig.load(missing, 0, true);
        // No currentTrack, duration or isPlaying event may appear: a load that fails must not
        // touch what observers already show. The message names the file alone, without its folder.
        QCOMPARE(rig.log.events, QStringList{QStringLiteral("onLoadFailed")});
        QCOMPARE(rig.log.failures.at(0).second, QStringLiteral("File not found: gone.flac"));
        QCOMPARE(rig.log.failures.at(0).first, missing);
        QCOMPARE(rig.engine->currentTrack(), std::optional<Track>(a));
        QVERIFY(rig.engine->isPlaying());
        QCOMPARE(rig.engine->scheduledCount(), 1);
    }

    // Three kinds of content, all written under the name bad.m4a: plain text, an MP4 beginning
    // followed by filler, and a file of just four bytes.
    void unreadableFile_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::newRow("text") << QByteArray("not audio at all\n").repeated(20);
        // The literal is split after \x18 because the next letter, f, is a hexadecimal digit and
        // would be read as part of the escape. The length 16 is given since the text starts with
        // zero bytes.
        QTest::newRow("damaged MP4") << (QByteArray("\0\0\0\x18"
                                                    "ftypM4A \0\0\0\0",
                                                    16) +
                                         QByteArray(300, '\x11'));
        QTest::newRow("shorter than 8 bytes") << QByteArray("ftyp");
    }

    void unreadableFile()
    {
        // Reported with the reader's error, naming the user's file (not a
        // temporary link to it); no link is left behind.
        QFETCH(QByteArray, content);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("bad.m4a"));
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(content);
        file.close();
        const QString aliases = AudioEngineManager::temporaryAliasFolder();
        QVERIFY(!aliases.isEmpty());
        // The folder may already hold entries from elsewhere, so its listing is compared with the
        // one taken before, not with an empty list. QDir::System makes the listing include links
        // whose target does not exist, which would otherwise go unseen.
        const QStringList before = QDir(aliases).entryList(QDir::NoDotAndDotDot | QDir::AllEntries | QDir::System);
        Rig rig;
        rig.load(makeTrack(path), 0, true);
        QCOMPARE(rig.log.failures.size(), 1);
        const QString error = rig.log.failures.at(0).second;
        QVERIFY2(error.startsWith(QStringLiteral("\u201cbad.m4a\u201d could not be opened: ")), qPrintable(error));
        // Nothing was loaded before, so after the failure there is still no current track; the
        // unreadable one must not be left standing as current.
        QVERIFY(!rig.engine->currentTrack());
        QCOMPARE(QDir(aliases).entryList(QDir::NoDotAndDotDot | QDir::AllEntries | QDir::System), before);
    }

    // The number of samples is chosen to fit the rate: 30 at 15 Hz and 4 at 2 Hz both last 2 s,
    // and 76800 at 768000 Hz last 0.1 s. The last row's rate must be refused at load.
    void sampleRateFromAHeader_data()
    {
        QTest::addColumn<quint32>("rate");
        QTest::addColumn<qint64>("samples");
        QTest::addColumn<bool>("plays");
        QTest::newRow("15 Hz plays for its two seconds") << quint32(15) << qint64(30) << true;
        QTest::newRow("2 Hz plays for its two seconds") << quint32(2) << qint64(4) << true;
        QTest::newRow("768 kHz plays") << quint32(768000) << qint64(76800) << true;
        QTest::newRow("920581248 Hz is refused") << quint32(920581248) << qint64(1000) << false;
    }

    void sampleRateFromAHeader()
    {
        // A damaged header can give any rate: the file plays to its end and
        // ends, or its load fails with a reason; it never stalls the engine.
        QFETCH(quint32, rate);
        QFETCH(qint64, samples);
        QFETCH(bool, plays);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("header.wav"));
        Fixtures::AudioRecipe recipe;
        recipe.format = QStringLiteral("wav");
        recipe.samples = samples;
        QVERIFY(Fixtures::copyAudio(recipe, path));
        // The file is first made as an ordinary WAV and the rate in its header is overwritten
        // afterwards, so the samples stay as they were and just the header's claim changes.
        QVERIFY(Fixtures::setWavSampleRate(path, rate));
        Rig rig;
        const Track track = makeTrack(path);
        rig.load(track, 0, true);
        if (!plays) {
            QCOMPARE(rig.log.failures.size(), 1);
            // The reason must quote the rate found in the header, here "920581248 Hz", so that the
            // user can see what is wrong with the file.
            QVERIFY2(rig.log.failures.at(0).second.contains(QStringLiteral("%1 Hz").arg(rate)),
                     qPrintable(rig.log.failures.at(0).second));
            QVERIFY(!rig.engine->currentTrack());
            QVERIFY(!rig.engine->isPlaying());
            return;
        }
        QCOMPARE(rig.log.failures.size(), 0);
        const double seconds = double(samples) / rate;
        QCOMPARE(rig.engine->duration(), seconds);
        // The test clock runs at kRate whatever the file's rate, so the length is turned into
        // output frames: 2 s are 96000 frames, plus 4800 more to carry the clock past the end.
        rig.play(qint64(seconds * kRate) + kRate / 10);
        QTRY_COMPARE(rig.log.ended, 1);
        QCOMPARE(rig.engine->currentTime(), seconds);
        QVERIFY(!rig.engine->isPlaying());
        QCOMPARE(rig.log.failures.size(), 0);
    }

    void fileOutOfReachIsNotMissing_data()
    {
        QTest::addColumn<QString>("locked"); // what loses its permissions
        QTest::newRow("its folder") << "folder";
        QTest::newRow("the file") << "file";
    }

    void fileOutOfReachIsNotMissing()
    {
        // A file that is there but cannot be read is reported as such, not
        // as "File not found".
        QFETCH(QString, locked);
        QTemporaryDir dir;
        // QTemporaryDir makes its folder for the owner alone. Other users get the right to pass
        // through it, so that the refusal met later comes from the locked folder or file and not
        // from the folder around them.
        QVERIFY(::chmod(QFile::encodeName(dir.path()).constData(), 0711) == 0);
        QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("Locked")));
        const QString folder = dir.filePath(QStringLiteral("Locked"));
        const QString path = folder + QStringLiteral("/song.flac");
        QVERIFY(QFile::copy(fixture(QStringLiteral("flac"), kRate * 3 / 10, 660), path));
        // Mode 0 takes all rights away from one of the two: on the folder the file cannot even be
        // looked up, on the file it is found but cannot be opened. Both must lead to the same kind
        // of message.
        QVERIFY(::chmod(QFile::encodeName(locked == QLatin1String("folder") ? folder : path).constData(), 0) == 0);
        Rig rig;
        {
            // The other identity lasts just for this block, so the load runs under it and the
            // folder's rights are given back under the test's own. Without those rights
            // QTemporaryDir could not clear the folder away.
            Fixtures::ActingAsNobody nobody;
            if (!nobody.bound())
                QSKIP("permissions cannot be taken away here");
            rig.load(makeTrack(path), 0, true);
        }
        ::chmod(QFile::encodeName(folder).constData(), 0700);
        QCOMPARE(rig.log.failures.size(), 1);
        const QString error = rig.log.failures.at(0).second;
        QVERIFY2(!error.contains(QStringLiteral("not found")), qPrintable(error));
        // The words are matched without regard to case, as their spelling comes with the system's
        // error text. The file's name must be there too, so that the message says which file is
        // meant.
        QVERIFY2(error.contains(QStringLiteral("song.flac")) &&
                     error.contains(QStringLiteral("permission denied"), Qt::CaseInsensitive),
                 qPrintable(error));
        QVERIFY(!rig.engine->currentTrack());
    }

    void aliasFolderIsPrivate()
    {
        const QString folder = AudioEngineManager::temporaryAliasFolder();
        QVERIFY(folder.endsWith(QStringLiteral("/OrvantisPlaybackAliases")));
        const QFileInfo parent(QFileInfo(folder).path());
        // It is the parent folder that is checked: with no rights there for the group or others,
        // nobody else can reach the aliases whatever the mode of the folder inside. The mask
        // leaves the owner's bits out of the comparison.
        QCOMPARE(parent.permissions() & (QFileDevice::ReadGroup | QFileDevice::WriteGroup | QFileDevice::ExeGroup |
                                         QFileDevice::ReadOther | QFileDevice::WriteOther | QFileDevice::ExeOther),
                 QFileDevice::Permissions());
    }

    void gaplessHandOverPublishesFirst()
    {
        Rig rig;
        const Track a = makeTrack(fixture(QStringLiteral("wav"), kRate / 5));
        const Track b = makeTrack(fixture(QStringLiteral("flac"), kRate * 3 / 10, 660));
        rig.load(a, 0, true);
        rig.setNextTrack(b);
        QCOMPARE(rig.engine->scheduledCount(), 2);
        rig.log.events.clear();
        // 9600 frames are the whole of the first file and nothing of the second, so the hand-over
        // falls exactly at the end of this call.
        rig.play(kRate / 5);
        QTRY_COMPARE(rig.log.transitions.size(), 1);
        QCOMPARE(rig.log.transitions.at(0), b);
        // Readings of the first track may come before, in any number, so the log is cut at the
        // change of track. From there on exactly four events are allowed, and the callback is the
        // last: whoever handles it already finds the new track, its length and its position
        // published.
        QCOMPARE(rig.log.events.mid(
                     rig.log.events.indexOf(QStringLiteral("currentTrack=") + Paths::lastPathComponent(b.id()))),
                 (QStringList{QStringLiteral("currentTrack=") + Paths::lastPathComponent(b.id()),
                              QStringLiteral("duration=0.3"), QStringLiteral("currentTime=0"),
                              QStringLiteral("onGaplessTransition")}));
        QVERIFY(rig.engine->isPlaying());
        // The finished file has left the schedule and the second one is now the current one, with
        // nothing queued behind it. The engine does not stop in between.
        QCOMPARE(rig.engine->scheduledCount(), 1);
        QCOMPARE(rig.engine->currentTrack(), std::optional<Track>(b));

        // The clock counts the new track from the hand-over.
        rig.play(kRate / 10);
        QTRY_COMPARE(rig.engine->currentTime(), 0.1);
    }

    void lastFileEnds()
    {
        Rig rig;
        const Track a = makeTrack(fixture(QStringLiteral("wav"), kRate / 5));
        rig.load(a, 0, true);
        rig.log.events.clear();
        // A full second is played on a 0.2 s file. The extra frames must not be counted: the last
        // reading is 0.2 and the end is reported once.
        rig.play(kRate);
        QTRY_COMPARE(rig.log.ended, 1);
        // Awaiting the end first makes sure that the three events are there. The final position
        // comes before isPlaying=0, and the callback last, so a handler may start the next track
        // knowing that this one is closed.
        const QStringList tail = rig.log.events.mid(rig.log.events.size() - 3);
        QCOMPARE(tail, (QStringList{QStringLiteral("currentTime=0.2"), QStringLiteral("isPlaying=0"),
                                    QStringLiteral("onPlaybackEnded")}));
        // Reaching the end empties the schedule but keeps the track and its length, which is what
        // lets play start the same track again below.
        QCOMPARE(rig.engine->currentTrack(), std::optional<Track>(a));
        QCOMPARE(rig.engine->duration(), 0.2);
        QCOMPARE(rig.engine->scheduledCount(), 0);

        // Play after the end plays the track again from its start.
        rig.engine->resume();
        // The files were let go at the end, so resuming has to open this one again, and that is
        // not finished when the call returns.
        rig.settle();
        QCOMPARE(rig.engine->currentTime(), 0.0);
        QVERIFY(rig.engine->isPlaying());
        rig.play(kRate / 10);
        QTRY_COMPARE(rig.engine->currentTime(), 0.1);
    }

    void staleCompletionIsIgnored()
    {
        // The first file is heard to its end, but before its completion
        // reaches the engine the schedule is dropped: the completion is.
        Rig rig;
        const Track a = makeTrack(fixture(QStringLiteral("wav"), kRate / 5));
        rig.load(a, 0, true);
        rig.play(kRate / 2);
        // sleep_for blocks the main thread without turning its event loop, so the completion lies
        // in the queue undelivered. A QTest::qWait here would deliver it and end the track before
        // stop is called.
        std::this_thread::sleep_for(std::chrono::milliseconds(300)); // the completion is queued meanwhile
        rig.engine->stop();
        // Now the loop runs and the old completion is delivered. If the engine did not notice that
        // it belongs to a schedule already dropped, ended would become 1.
        QTest::qWait(200);
        QCOMPARE(rig.log.ended, 0);
        QCOMPARE(rig.engine->currentTrack(), std::optional<Track>(a));
        QCOMPARE(rig.engine->scheduledCount(), 0);
    }

    // A missing next file is passed over in silence, while one that is there but unreadable is
    // reported as a failure. Both leave the current file scheduled alone. Giving no track takes a
    // queued file out again, from two scheduled files to one.
    void setNextTrack_data()
    {
        QTest::addColumn<int>("queuedBefore"); // 0: only the current file, 1: a queued file
        QTest::addColumn<QString>("next");     // "", "same", "same-retagged", "other", "missing", "unreadable"
        QTest::addColumn<int>("scheduledAfter");
        QTest::addColumn<QString>("queuedTitle");
        QTest::addColumn<int>("failures");
        QTest::newRow("single, none") << 0 << "" << 1 << "" << 0;
        QTest::newRow("single, a track") << 0 << "other" << 2 << "Other" << 0;
        QTest::newRow("single, missing file") << 0 << "missing" << 1 << "" << 0;
        QTest::newRow("single, unreadable") << 0 << "unreadable" << 1 << "" << 1;
        QTest::newRow("chained, same file new tags") << 1 << "same-retagged" << 2 << "Retagged" << 0;
        QTest::newRow("chained, another track") << 1 << "other" << 2 << "Other" << 0;
        QTest::newRow("chained, none") << 1 << "" << 1 << "" << 0;
    }

    void setNextTrack()
    {
        QFETCH(int, queuedBefore);
        QFETCH(QString, next);
        QFETCH(int, scheduledAfter);
        QFETCH(QString, queuedTitle);
        QFETCH(int, failures);
        QTemporaryDir dir;
        const QString queuedPath = fixture(QStringLiteral("wav"), kRate / 5);
        const QString otherPath = dir.filePath(QStringLiteral("other.flac"));
        QVERIFY(QFile::copy(fixture(QStringLiteral("flac"), kRate * 3 / 10, 660), otherPath));
        const QString unreadablePath = dir.filePath(QStringLiteral("unreadable.flac"));
        QFile unreadable(unreadablePath);
        QVERIFY(unreadable.open(QIODevice::WriteOnly));
        unreadable.write("no audio here");
        unreadable.close();

        Rig rig;
        rig.load(makeTrack(fixture(QStringLiteral("flac"), kRate * 2, 880)), 0, true);
        if (queuedBefore)
            rig.setNextTrack(makeTrack(queuedPath, 0, QStringLiteral("Queued")));
        // The current track is moved to 0.1 s first. At position 0 a rebuild that wrongly started
        // the track again from its beginning could not be told from a right one.
        rig.play(kRate / 10);
        QTRY_COMPARE(rig.engine->currentTime(), 0.1);
        const double position = rig.engine->currentTime();

        // Stays without a value for the "" rows, which is how the engine is told that nothing
        // comes next.
        std::optional<Track> track;
        if (next == QLatin1String("same-retagged"))
            track = makeTrack(queuedPath, 0, QStringLiteral("Retagged"));
        else if (next == QLatin1String("other"))
            track = makeTrack(otherPath, 0, QStringLiteral("Other"));
        else if (next == QLatin1String("missing"))
            track = makeTrack(dir.filePath(QStringLiteral("missing.flac")));
        else if (next == QLatin1String("unreadable"))
            track = makeTrack(unreadablePath);
        rig.setNextTrack(track);

        QCOMPARE(rig.engine->scheduledCount(), scheduledAfter);
        // For "same-retagged" the path equals the queued one and just the title differs: the count
        // stays at 2 but the queued track must carry the new title, "Retagged". With nothing
        // queued the title reads as empty.
        QCOMPARE(rig.engine->queuedNextTrack() ? rig.engine->queuedNextTrack()->title : QString(), queuedTitle);
        QCOMPARE(rig.log.failures.size(), failures);
        // A rebuild reschedules from the position reached; nothing else moves it.
        QCOMPARE(rig.engine->currentTime(), position);
        QVERIFY(rig.engine->isPlaying());
        rig.play(kRate / 10);
        QTRY_COMPARE(rig.engine->currentTime(), position + 0.1);
    }

    // Without a current track there is nothing to queue behind: both ways of naming a next file
    // leave the schedule empty and publish nothing, not even a failure.
    void setNextTrackWithoutTrackDoesNothing()
    {
        Rig rig;
        rig.setNextTrack(makeTrack(fixture(QStringLiteral("wav"), kRate / 5)));
        rig.preload(makeTrack(fixture(QStringLiteral("wav"), kRate / 5)));
        QCOMPARE(rig.engine->scheduledCount(), 0);
        QVERIFY(rig.log.events.isEmpty());
    }

    // The two ways of naming the next file differ here: setNextTrack replaces what is queued,
    // while a preload gives way to it, so the title stays "First".
    void preloadKeepsAQueuedFile()
    {
        Rig rig;
        rig.load(makeTrack(fixture(QStringLiteral("flac"), kRate * 2, 880)), 0, true);
        rig.preload(makeTrack(fixture(QStringLiteral("wav"), kRate / 5), 0, QStringLiteral("First")));
        rig.preload(makeTrack(fixture(QStringLiteral("wav"), kRate / 5), 0, QStringLiteral("Second")));
        QCOMPARE(rig.engine->scheduledCount(), 2);
        QCOMPARE(rig.engine->queuedNextTrack()->title, QStringLiteral("First"));
    }

    void pauseFreezesTheClock()
    {
        Rig rig;
        rig.load(makeTrack(fixture(QStringLiteral("flac"), kRate * 2, 880)), 0, true);
        rig.play(kRate / 4);
        rig.engine->pause();
        // Checked at once with no waiting: pause itself must bring the time up to the 12000 frames
        // played, 0.25 s, rather than leave it at the last progress reading.
        QCOMPARE(rig.engine->currentTime(), 0.25);
        QVERIFY(!rig.engine->isPlaying());
        // The engine is paused, so this waits for no reading and the output's clock runs on by
        // another 0.25 s. The wait after it gives a progress timer left running the chance to show
        // itself. Once playing again, the count goes on from 0.25, not from 0.5.
        rig.play(kRate / 4);
        QTest::qWait(250);
        QCOMPARE(rig.engine->currentTime(), 0.25);
        rig.engine->togglePlayPause();
        QVERIFY(rig.engine->isPlaying());
        rig.play(kRate / 4);
        QTRY_COMPARE(rig.engine->currentTime(), 0.5);
    }

    void idleEngineNeverWakes_data()
    {
        QTest::addColumn<QString>("how");
        QTest::newRow("paused") << "pause";
        QTest::newRow("stopped") << "stop";
        QTest::newRow("played to the end") << "end";
    }

    void idleEngineNeverWakes()
    {
        // While nothing plays, neither the progress clock nor the decoder
        // wakes: an idle player costs no wake-ups at all.
        QFETCH(QString, how);
        Rig rig;
        rig.load(makeTrack(fixture(QStringLiteral("flac"), kRate * 3 / 10, 660)), 0, true);
        TimerEventCounter timers(rig.engine.get());
        // Shows that the counter really sees the engine's clock. Without this a count of 0 later
        // on could just as well mean that the filter was looking in the wrong place.
        QTRY_VERIFY(timers.count > 0); // the clock ticks while playing
        if (how == QLatin1String("pause"))
            rig.engine->pause();
        else if (how == QLatin1String("stop"))
            rig.engine->stop();
        else
            rig.play(kRate / 2);
        QTRY_VERIFY(!rig.engine->isPlaying());
        for (const QTimer *timer : rig.engine->findChildren<QTimer *>())
            QVERIFY(!timer->isActive());

        // Once the decoder has settled (two readings apart agree), a second
        // goes by with no wake-up of either.
        qint64 before = decoderWakeUps();
        // -1 means that the decoder thread was not found. Two such readings would agree with each
        // other, and the test would pass without having measured anything.
        QVERIFY(before >= 0);
        // Up to 50 readings 300 ms apart, so at most some 15 s. The decoder may still be filling
        // its buffers when playing stops, and those wake-ups are not held against it.
        for (int i = 0; i < 50; ++i) {
            QTest::qWait(300);
            const qint64 now = decoderWakeUps();
            // exchange stores the new reading in before and gives back the old one, so the
            // comparison is between neighbouring readings, and before ends up holding the last one
            // for the check below.
            if (std::exchange(before, now) == now)
                break;
        }
        timers.count = 0;
        QTest::qWait(1000);
        QCOMPARE(timers.count, 0);
        QCOMPARE(decoderWakeUps(), before);
    }

    // Targets below 0 are raised to 0, and 0 itself is a proper target. What happens past the end
    // is tested in seekPastTheEndEndsAtOnce.
    void seek_data()
    {
        QTest::addColumn<double>("target");
        QTest::addColumn<double>("expected");
        QTest::newRow("inside") << 1.25 << 1.25;
        QTest::newRow("negative") << -1.0 << 0.0;
        QTest::newRow("start") << 0.0 << 0.0;
    }

    void seek()
    {
        QFETCH(double, target);
        QFETCH(double, expected);
        Rig rig;
        const Track next = makeTrack(fixture(QStringLiteral("wav"), kRate / 5), 0, QStringLiteral("Queued"));
        rig.load(makeTrack(fixture(QStringLiteral("flac"), kRate * 2, 880)), 0, true);
        rig.setNextTrack(next);
        rig.play(kRate / 10);
        rig.seek(target);
        QCOMPARE(rig.engine->currentTime(), expected);
        QVERIFY(rig.engine->isPlaying());
        // The queued file stays queued.
        QCOMPARE(rig.engine->scheduledCount(), 2);
        QCOMPARE(rig.engine->queuedNextTrack()->title, QStringLiteral("Queued"));
        QTest::qWait(250);
        // The output's clock has not moved since the seek, so the 4800 frames played before it
        // must not be added to the target: after a seek to 1.25 the time stays 1.25, not 1.35.
        QCOMPARE(rig.engine->currentTime(), expected); // the first reading counts from the target
        rig.play(kRate / 10);
        QTRY_COMPARE(rig.engine->currentTime(), expected + 0.1);
    }

    void seekPastTheEndEndsAtOnce()
    {
        Rig rig;
        rig.load(makeTrack(fixture(QStringLiteral("flac"), kRate * 2, 880)), 0, true);
        rig.seek(10);
        // 10 is brought down to the track's length of 2 s. The seek does not itself report the
        // end; that follows with the next frames played.
        QCOMPARE(rig.engine->currentTime(), 2.0);
        // 100 frames, about 2 ms, are enough, since nothing of the track is left to play.
        rig.play(100);
        QTRY_COMPARE(rig.log.ended, 1);
        QVERIFY(rig.engine->currentTime() <= rig.engine->duration());
    }

    void seekWhilePaused()
    {
        Rig rig;
        rig.load(makeTrack(fixture(QStringLiteral("flac"), kRate * 2, 880)), 0, true);
        rig.engine->pause();
        // Moves the position but must not start playing. The frames advanced while paused, just
        // below, must not move it either, so resuming counts from 1.5 to 1.6.
        rig.seek(1.5);
        QVERIFY(!rig.engine->isPlaying());
        QCOMPARE(rig.engine->currentTime(), 1.5);
        rig.play(kRate / 10);
        QTest::qWait(250);
        QCOMPARE(rig.engine->currentTime(), 1.5);
        rig.engine->resume();
        rig.play(kRate / 10);
        QTRY_COMPARE(rig.engine->currentTime(), 1.6);
    }

    void stopKeepsTheTrack()
    {
        Rig rig;
        const Track a = makeTrack(fixture(QStringLiteral("flac"), kRate * 2, 880));
        rig.load(a, 0, true);
        rig.play(kRate / 2);
        rig.engine->stop();
        QVERIFY(!rig.engine->isPlaying());
        // stop goes back to the start and empties the schedule, but the track and its length stay,
        // so the player can still show them and play them again.
        QCOMPARE(rig.engine->currentTime(), 0.0);
        QCOMPARE(rig.engine->currentTrack(), std::optional<Track>(a));
        QCOMPARE(rig.engine->duration(), 2.0);
        QCOMPARE(rig.engine->scheduledCount(), 0);
        rig.play(kRate);
        QTest::qWait(250);
        // A stop is not an end. The second of clock played after it would have reached into the
        // track, and must lead neither to a reading nor to onPlaybackEnded.
        QCOMPARE(rig.log.ended, 0);
        // Play after stop plays from the start.
        rig.engine->togglePlayPause();
        // Nothing is scheduled after a stop, so play has to set the file up again. The request is
        // waited for before its effect is checked.
        rig.settle();
        QVERIFY(rig.engine->isPlaying());
        QCOMPARE(rig.engine->scheduledCount(), 1);
        rig.play(kRate / 10);
        QTRY_COMPARE(rig.engine->currentTime(), 0.1);
    }

    // With nothing loaded, toggling, resuming and seeking do nothing and publish nothing, so the
    // controls may call them at any time.
    void togglePlayPauseWithoutTrack()
    {
        Rig rig;
        rig.engine->togglePlayPause();
        rig.engine->resume();
        rig.seek(3);
        QVERIFY(rig.log.events.isEmpty());
        QVERIFY(!rig.engine->isPlaying());
    }

    void clockNeverPassesTheDuration()
    {
        Rig rig;
        rig.load(makeTrack(fixture(QStringLiteral("wav"), kRate / 5)), 0, true);
        // QVERIFY inside the lambda returns from the lambda alone, but it still marks the test as
        // failed. Every reading is checked this way, not just the last.
        QObject::connect(rig.engine.get(), &AudioEngineManager::currentTimeChanged,
                         [&rig](double time) { QVERIFY(time <= rig.engine->duration()); });
        // Ten steps of 2400 frames make 0.5 s for a file of 0.2 s, so the clock goes well past the
        // end. The pause after each step lets readings fall between the steps, among them any made
        // around the end.
        for (int i = 0; i < 10; ++i) {
            rig.play(kRate / 20);
            QTest::qWait(120);
        }
        QTRY_COMPARE(rig.log.ended, 1);
    }

    // The volume asked for and the one the player node gets are separate: muting sets the node to
    // 0 and leaves the other alone. A new volume lifts the mute, except 0, which leaves it on.
    // Values outside 0 to 1 are passed on unchanged, not cut to the range.
    void volumeAndMute_data()
    {
        QTest::addColumn<QStringList>("steps"); // "volume=<v>" or "toggleMute"
        QTest::addColumn<float>("volume");
        QTest::addColumn<bool>("muted");
        QTest::addColumn<float>("nodeVolume");
        QTest::newRow("half") << QStringList{"volume=0.5"} << 0.5f << false << 0.5f;
        QTest::newRow("mute keeps the volume") << QStringList{"volume=0.8", "toggleMute"} << 0.8f << true << 0.0f;
        QTest::newRow("unmute restores it")
            << QStringList{"volume=0.8", "toggleMute", "toggleMute"} << 0.8f << false << 0.8f;
        QTest::newRow("a volume unmutes") << QStringList{"toggleMute", "volume=0.5"} << 0.5f << false << 0.5f;
        QTest::newRow("volume 0 stays muted") << QStringList{"toggleMute", "volume=0"} << 0.0f << true << 0.0f;
        QTest::newRow("muted at 0, unmuted")
            << QStringList{"volume=0", "toggleMute", "toggleMute"} << 0.0f << false << 0.0f;
        QTest::newRow("above 1 passed on") << QStringList{"volume=1.5"} << 1.5f << false << 1.5f;
        QTest::newRow("below 0 passed on") << QStringList{"volume=-0.25"} << -0.25f << false << -0.25f;
    }

    void volumeAndMute()
    {
        QFETCH(QStringList, steps);
        QFETCH(float, volume);
        QFETCH(bool, muted);
        QFETCH(float, nodeVolume);
        Rig rig;
        for (const QString &step : steps) {
            if (step == QLatin1String("toggleMute"))
                rig.engine->toggleMute();
            else
                rig.engine->setVolume(step.section(QLatin1Char('='), 1).toFloat());
        }
        QCOMPARE(rig.engine->volume(), volume);
        QCOMPARE(rig.engine->isMuted(), muted);
        QCOMPARE(rig.engine->playerNode().volume(), nodeVolume);
    }

    void everyAssignmentNotifies()
    {
        Rig rig;
        rig.engine->setVolume(1.0f);
        rig.engine->setVolume(1.0f);
        // Setting the same volume twice publishes it twice: the engine does not compare with the
        // old value, and each setVolume reports the volume and then the mute state. Observers must
        // cope with repeated values.
        QCOMPARE(rig.log.events, (QStringList{"volume=1", "isMuted=0", "volume=1", "isMuted=0"}));
        rig.log.events.clear();
        rig.engine->setVolume(0.8f);
        rig.engine->toggleMute();
        rig.engine->toggleMute();
        // setVolume gives the first two events and muting the third. Unmuting gives the last
        // three, because it clears the mute and then publishes the volume and the mute state
        // again, as setVolume does.
        QCOMPARE(rig.log.events,
                 (QStringList{"volume=0.8", "isMuted=0", "isMuted=1", "isMuted=0", "volume=0.8", "isMuted=0"}));
    }

    void mutedPlaysSilence()
    {
        Rig rig;
        // Capturing is turned on before the load, so that the record begins with the first frame
        // played.
        rig.output->setCapturing(true);
        rig.load(makeTrack(fixture(QStringLiteral("flac"), kRate * 2, 880)), 0, true);
        rig.engine->toggleMute();
        rig.play(kRate / 10);
        rig.play(kRate / 10);
        const std::vector<float> &captured = *rig.output->capture();
        // The first 9600 captured values are left out of the check. From there on each one must be
        // exactly 0, not merely quiet.
        for (size_t i = kRate / 10 * 2; i < captured.size(); ++i)
            QCOMPARE(captured[i], 0.0f);
    }

    void relocatePaths()
    {
        QTemporaryDir dir;
        QVERIFY(QDir().mkpath(dir.filePath(QStringLiteral("Old"))));
        const QString current = dir.filePath(QStringLiteral("Old/a.flac"));
        const QString queued = dir.filePath(QStringLiteral("Old/b.wav"));
        QVERIFY(QFile::copy(fixture(QStringLiteral("flac"), kRate * 2, 880), current));
        QVERIFY(QFile::copy(fixture(QStringLiteral("wav"), kRate / 5), queued));
        Rig rig;
        rig.load(makeTrack(current), 0, true);
        rig.setNextTrack(makeTrack(queued));
        rig.log.events.clear();

        rig.engine->relocatePaths({{dir.filePath(QStringLiteral("Elsewhere")), dir.filePath(QStringLiteral("There"))}});
        // The first move concerns a folder that neither track lies in, so it must change and
        // publish nothing.
        QVERIFY(rig.log.events.isEmpty());

        const QString newFolder = dir.filePath(QStringLiteral("New"));
        // The folder is really renamed before the engine is told, as happens when the user moves
        // it. On Unix an open file stays readable under its new path, so playing need not be
        // interrupted.
        QVERIFY(QDir().rename(dir.filePath(QStringLiteral("Old")), newFolder));
        rig.engine->relocatePaths({{dir.filePath(QStringLiteral("Old")), newFolder}});
        // One event for the current track and none for the queued one, whose new path is checked
        // through its id below. The log shows the file's name alone, so it reads a.flac before and
        // after.
        QCOMPARE(rig.log.events, QStringList{QStringLiteral("currentTrack=a.flac")});
        QCOMPARE(rig.engine->currentTrack()->id(), newFolder + QStringLiteral("/a.flac"));
        QCOMPARE(rig.engine->queuedNextTrack()->id(), newFolder + QStringLiteral("/b.wav"));
        // The open files play on.
        rig.play(kRate / 10);
        QTRY_COMPARE(rig.engine->currentTime(), 0.1);
    }

    // These are the four requests that need a file opened: two for a new file, and two for the
    // same file once the end has let it go.
    void eachOpenLeavesTheMainThread_data()
    {
        QTest::addColumn<QString>("operation");
        QTest::newRow("load") << "load";
        QTest::newRow("the next file") << "next";
        QTest::newRow("seek after the end") << "seek";
        QTest::newRow("play after the end") << "replay";
    }

    void eachOpenLeavesTheMainThread()
    {
        // A file that takes long to open holds up neither the main thread
        // nor what plays; the operation takes effect once it is open.
        QFETCH(QString, operation);
        QTemporaryDir dir;
        const QString first = dir.filePath(QStringLiteral("first.flac"));
        const QString second = dir.filePath(QStringLiteral("second.flac"));
        QVERIFY(QFile::copy(fixture(QStringLiteral("flac"), kRate * 2, 880), first));
        QVERIFY(QFile::copy(fixture(QStringLiteral("flac"), kRate * 3 / 10, 660), second));
        const Track a = makeTrack(first, 0, QStringLiteral("First"));
        const Track b = makeTrack(second, 0, QStringLiteral("Second"));
        Rig rig;
        HeldOpener opener;
        rig.engine->setFileOpenFunction(opener.function());
        // The first file goes through the opener too, so no path may be held until it has been
        // loaded.
        rig.load(a, 0, true);
        // After the end the files are let go: a seek or a play opens the file again.
        if (operation == QLatin1String("replay") || operation == QLatin1String("seek")) {
            // From 1.9 s, 0.2 s of playing passes the end at 2 s. That brings the engine to the
            // state after the end without playing the whole track.
            rig.seek(1.9);
            rig.play(kRate / 5);
            QTRY_COMPARE(rig.log.ended, 1);
        } else {
            rig.play(kRate / 10);
        }
        // Track, schedule and playing state are noted here and compared again while the open is
        // blocked, so whatever was the case before the request must still hold until the file is
        // there.
        const std::optional<Track> before = rig.engine->currentTrack();
        const int scheduled = rig.engine->scheduledCount();
        const bool playing = rig.engine->isPlaying();

        // A load and a next file open the second path; a seek or play after the end opens the
        // first one again. Holding the wrong one would let the request through at once.
        opener.hold(operation == QLatin1String("load") || operation == QLatin1String("next") ? second : first);
        QElapsedTimer call;
        call.start();
        if (operation == QLatin1String("load"))
            rig.engine->load(b, 0, true);
        else if (operation == QLatin1String("next"))
            rig.engine->setNextTrack(b);
        else if (operation == QLatin1String("seek"))
            rig.engine->seek(1.0);
        else
            rig.engine->resume();
        QVERIFY2(call.elapsed() < 50, qPrintable(QStringLiteral("the call took %1 ms").arg(call.elapsed())));
        // The request reaches the opener on another thread, some time after the call has returned.
        // Waiting for it makes sure that the turns counted next fall in the time the open is
        // really blocked.
        QTRY_COMPARE(opener.waiting(), 1);
        MainThreadTurns turns;
        QTest::qWait(300);
        QVERIFY2(turns.count >= 10, qPrintable(QStringLiteral("%1 turns in 300 ms").arg(turns.count)));
        QVERIFY(rig.engine->isOpening());
        QCOMPARE(rig.engine->currentTrack(), before);
        QCOMPARE(rig.engine->scheduledCount(), scheduled);
        QCOMPARE(rig.engine->isPlaying(), playing);

        opener.releaseAll();
        rig.settle();
        QVERIFY(rig.log.failures.isEmpty());
        if (operation == QLatin1String("load")) {
            QCOMPARE(rig.engine->currentTrack(), std::optional<Track>(b));
        } else if (operation == QLatin1String("next")) {
            QCOMPARE(rig.engine->scheduledCount(), 2);
            QCOMPARE(rig.engine->queuedNextTrack(), std::optional<Track>(b));
        } else if (operation == QLatin1String("seek")) {
            // After the end a seek sets the track up again at the target with one file scheduled,
            // but leaves it silent until play is asked for. That is why this case returns before
            // the last check.
            QCOMPARE(rig.engine->currentTime(), 1.0);
            QCOMPARE(rig.engine->scheduledCount(), 1);
            return; // a seek does not play
        } else {
            QCOMPARE(rig.engine->currentTime(), 0.0);
        }
        QVERIFY(rig.engine->isPlaying());
    }

    void playAgainAndASeekAfterTheEndBothLand_data()
    {
        QTest::addColumn<bool>("seekFirst");
        QTest::newRow("play, then seek") << false;
        QTest::newRow("seek, then play") << true;
    }

    void playAgainAndASeekAfterTheEndBothLand()
    {
        // After the end, play and a seek asked for while the file is being
        // opened again: the track plays, from the seek's position.
        QFETCH(bool, seekFirst);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("a.flac"));
        QVERIFY(QFile::copy(fixture(QStringLiteral("flac"), kRate * 2, 880), path));
        Rig rig;
        HeldOpener opener;
        rig.engine->setFileOpenFunction(opener.function());
        rig.load(makeTrack(path), 0, true);
        rig.seek(1.9);
        rig.play(kRate / 5);
        QTRY_COMPARE(rig.log.ended, 1);

        opener.hold(path);
        if (seekFirst) {
            // Neither call waits for the file, so the second one is made while the first is still
            // open. Whichever comes second must add to the first rather than replace it.
            rig.engine->seek(0.5);
            rig.engine->resume();
        } else {
            rig.engine->resume();
            rig.engine->seek(0.5);
        }
        // At least one: whether the two requests share one open or make one each is left to the
        // engine.
        QTRY_VERIFY(opener.waiting() >= 1);
        opener.releaseAll();
        rig.settle();
        QVERIFY(rig.engine->isPlaying());
        // 0.5 in both orders. A play that dropped the seek would give 0, and a seek that dropped
        // the play would leave the engine silent.
        QCOMPARE(rig.engine->currentTime(), 0.5);
        rig.play(kRate / 10);
        QTRY_COMPARE(rig.engine->currentTime(), 0.6);
    }

    void aSeekReadsTheOpenFilesAgain_data()
    {
        QTest::addColumn<bool>("stays");
        QTest::newRow("the file stays") << true;
        QTest::newRow("the file is gone") << false;
    }

    void aSeekReadsTheOpenFilesAgain()
    {
        // A seek in the first file lands at once, however long opening it
        // would take: the open file is read again from there (a long
        // audiobook's index is not built again), and the next file stays
        // queued behind it, so the hand-over still happens.
        QFETCH(bool, stays);
        QTemporaryDir dir;
        const QString first = dir.filePath(QStringLiteral("first.flac"));
        QVERIFY(QFile::copy(fixture(QStringLiteral("flac"), kRate * 3 / 10, 660), first));
        const Track a = makeTrack(first, 0, QStringLiteral("First"));
        const Track b = makeTrack(fixture(QStringLiteral("wav"), kRate / 5), 0, QStringLiteral("Second"));
        Rig rig;
        HeldOpener opener;
        rig.engine->setFileOpenFunction(opener.function());
        rig.load(a, 0, true);
        rig.setNextTrack(b);
        QCOMPARE(rig.engine->scheduledCount(), 2);
        rig.play(kRate / 10);

        // Any new open of this path would block from here on. The file may also be removed: on
        // Unix its content stays readable through the handle that the schedule already holds.
        opener.hold(first);
        if (!stays)
            QVERIFY(QFile::remove(first));
        // This settles as well, so a seek that went through the opener would run into the 10 s
        // limit. waiting() being 0 afterwards shows that none did.
        rig.seek(0.1);
        QCOMPARE(opener.waiting(), 0);
        QCOMPARE(rig.engine->currentTrack(), std::optional<Track>(a));
        QCOMPARE(rig.engine->currentTime(), 0.1);
        QCOMPARE(rig.engine->queuedNextTrack(), std::optional<Track>(b));
        QCOMPARE(rig.engine->scheduledCount(), 2);
        QVERIFY(rig.log.failures.isEmpty());
        // 0.2 s are left of the first file after the seek to 0.1, and 960 frames more carry the
        // clock 0.02 s into the second, which is enough for the hand-over.
        rig.play(kRate / 5 + kRate / 50);
        QTRY_COMPARE(rig.log.transitions, QList<Track>{b});
        QCOMPARE(rig.engine->currentTrack(), std::optional<Track>(b));
        QVERIFY(rig.engine->isPlaying());
    }

    void aBurstOfSeeksOpensNothing()
    {
        // Each open of a long audiobook builds its index of every packet:
        // seeks, however many, use the files the schedule holds.
        std::atomic<int> opens{0};
        Rig rig;
        rig.engine->setFileOpenFunction([&opens](const QString &path, QString *error) {
            // Atomic because the open function runs away from the main thread, which reads the
            // count.
            ++opens;
            return AudioFile::open(path, error);
        });
        rig.load(makeTrack(fixture(QStringLiteral("flac"), kRate * 2, 880)), 0, true);
        rig.setNextTrack(makeTrack(fixture(QStringLiteral("wav"), kRate / 5), 0, QStringLiteral("Queued")));
        QCOMPARE(opens.load(), 2);
        // Targets 0, 0.05, 0.1 and so on up to 0.95, asked for with no waiting in between. The
        // last one must win, and the count of opens must stay at the two made for the current and
        // the queued file.
        for (int i = 0; i < 20; ++i)
            rig.engine->seek(0.05 * i);
        rig.settle();
        QCOMPARE(opens.load(), 2);
        QCOMPARE(rig.engine->currentTime(), 0.95);
        QCOMPARE(rig.engine->queuedNextTrack()->title, QStringLiteral("Queued"));
        rig.play(kRate / 10);
        QTRY_COMPARE(rig.engine->currentTime(), 1.05);
    }

    void quitWaitsForTheOpensUnderWay_data()
    {
        QTest::addColumn<QString>("open");
        QTest::newRow("an open that ends") << "slow";
        QTest::newRow("an open that never ends") << "hang";
    }

    void quitWaitsForTheOpensUnderWay()
    {
        // Quitting while a file is being opened: nothing opens on while the
        // program's statics are destroyed. An open that ends is waited for;
        // one stuck for good ends the process at once after a while.
        QFETCH(QString, open);
        QTemporaryDir dir;
        const QString marker = dir.filePath(QStringLiteral("opened"));
        QProcess child;
        // The child writes straight into this test's output, so its messages can be read when it
        // fails.
        child.setProcessChannelMode(QProcess::ForwardedChannels);
        QElapsedTimer clock;
        clock.start();
        // The child is this same program: main sees the option first and runs quitWhileOpening
        // instead of the tests. A process of its own is needed since it is the ending of the
        // process that is tested.
        child.start(QCoreApplication::applicationFilePath(),
                    {QStringLiteral("--quit-while-opening"), marker, open, fixture(QStringLiteral("wav"), kRate / 5)});
        QVERIFY(child.waitForFinished(30000));
        // NormalExit rules out a crash in either case. Even the open that is stuck for good must
        // lead to a regular exit with a code.
        QCOMPARE(child.exitStatus(), QProcess::NormalExit);
        if (open == QLatin1String("slow")) {
            QCOMPARE(child.exitCode(), 0);
            // The marker is made after the slow open has finished, so its presence together with
            // exit code 0 shows that quitting waited for it.
            QVERIFY(QFile::exists(marker));
        } else {
            QCOMPARE(child.exitCode(), EXIT_FAILURE);
            // The clock was started before the child, so the time includes its start-up. It shows
            // that the process did not give up on the open before the time allowed for it had
            // passed.
            QVERIFY(clock.elapsed() >= FileOpener::kQuitWaitMs);
            QVERIFY(!QFile::exists(marker));
        }
    }

    void anOpenThatNeverEndsHoldsUpNothing()
    {
        // A FIFO nobody writes: its open never returns. The track playing
        // plays on, and the next load takes effect as if it were not there.
        QTemporaryDir dir;
        const QString pipe = dir.filePath(QStringLiteral("pipe.flac"));
        QCOMPARE(::mkfifo(QFile::encodeName(pipe).constData(), 0600), 0);
        const Track a = makeTrack(fixture(QStringLiteral("flac"), kRate * 2, 880), 0, QStringLiteral("First"));
        const Track b = makeTrack(fixture(QStringLiteral("flac"), kRate * 3 / 10, 660), 0, QStringLiteral("Second"));
        Rig rig;
        rig.load(a, 0, true);
        // Called on the engine itself and not through the Rig, whose load would first wait for
        // this one to be over.
        rig.engine->load(makeTrack(pipe), 0, true);
        rig.engine->setNextTrack(b); // made once the load has taken effect, or failed
        MainThreadTurns turns;
        QTest::qWait(300);
        QVERIFY2(turns.count >= 10, qPrintable(QStringLiteral("%1 turns in 300 ms").arg(turns.count)));
        // The first track must still be current: naming a next track must not bring in the second
        // one early. The load of it just below is what replaces the first, whatever became of the
        // FIFO.
        QCOMPARE(rig.engine->currentTrack(), std::optional<Track>(a));
        QVERIFY(rig.engine->isPlaying());
        rig.load(b, 0, true);
        QCOMPARE(rig.engine->currentTrack(), std::optional<Track>(b));
        QVERIFY(rig.engine->isPlaying());
        QVERIFY(!rig.engine->isOpening());
        // Let the stuck open end (at end of file): its late result changes nothing.
        const int writer = ::open(QFile::encodeName(pipe).constData(), O_WRONLY | O_NONBLOCK);
        // Opening a FIFO for writing with O_NONBLOCK fails at once when nobody has it open for
        // reading, so a failure here is allowed. If it succeeds, closing it again gives the reader
        // its end of file.
        if (writer >= 0)
            ::close(writer);
        QTest::qWait(200);
        QCOMPARE(rig.engine->currentTrack(), std::optional<Track>(b));
    }

    // Neither kind is a regular file: one gives no data until somebody writes to it, the other
    // gives zeros without end. Reading from either could go on for ever.
    void notARegularFileFailsAndWhatPlaysGoesOn_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::newRow("FIFO") << "fifo";
        QTest::newRow("link to a device") << "device";
    }

    void notARegularFileFailsAndWhatPlaysGoesOn()
    {
        // Refused at once with a clear error, nothing read from it; the track
        // playing plays on and the next load plays.
        QFETCH(QString, kind);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("hostile.flac"));
        if (kind == QLatin1String("fifo"))
            QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
        else
            QCOMPARE(::symlink("/dev/zero", QFile::encodeName(path).constData()), 0);
        const Track a = makeTrack(fixture(QStringLiteral("flac"), kRate * 2, 880), 0, QStringLiteral("First"));
        const Track b = makeTrack(fixture(QStringLiteral("flac"), kRate * 3 / 10, 660), 0, QStringLiteral("Second"));
        Rig rig;
        rig.load(a, 0, true);
        // This waits for the load to be over, so a load stuck on such a path would fail here as
        // well. The failure must be reported once and must not replace or stop the first track.
        rig.load(makeTrack(path), 0, true);
        QCOMPARE(rig.log.failures.size(), 1);
        const QString error = rig.log.failures.at(0).second;
        // The path does exist, so the message must not claim that the file was not found.
        QVERIFY2(!error.isEmpty() && !error.contains(QStringLiteral("not found")), qPrintable(error));
        QCOMPARE(rig.engine->currentTrack(), std::optional<Track>(a));
        QVERIFY(rig.engine->isPlaying());
        rig.load(b, 0, true);
        QCOMPARE(rig.engine->currentTrack(), std::optional<Track>(b));
        QVERIFY(rig.engine->isPlaying());
    }

    void aReadErrorMidTrackIsSaidAndTheNextPlays()
    {
        // A disk that fails halfway through the file: the track ends there,
        // the failure is said as a failed load is, and the next track plays.
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("broken.flac"));
        QVERIFY(QFile::copy(fixture(QStringLiteral("flac"), kRate * 6, 880), path));
        const qint64 size = QFileInfo(path).size();
        DiskFaults::Fault fault;
        fault.marker = QFile::encodeName(path);
        // The fault lies two thirds of the way into the bytes of a 6 s file, so the beginning
        // opens and plays normally and the error is met on the way.
        fault.failFrom = size * 2 / 3;
        fault.failTo = fault.failFrom + 1;
        const DiskFaults disk({fault});
        const Track a = makeTrack(path);
        const Track b = makeTrack(fixture(QStringLiteral("flac"), kRate * 3 / 10, 660));
        Rig rig;
        rig.load(a, 0, true);
        rig.setNextTrack(b);
        // Checked before any playing: the load and the queued file must both have succeeded, so
        // that the one failure counted below is the one from reading.
        QVERIFY2(rig.log.failures.isEmpty(), qPrintable(rig.log.failures.value(0).second));
        // 5 s are less than the full 6 s, so the hand-over below cannot come from the first file
        // reaching its proper end. It comes from the track being cut short at the error.
        rig.play(kRate * 5);
        QTRY_COMPARE(rig.log.failures.size(), 1);
        // The failure names the broken track even though the engine goes on to the next one, which
        // then takes over by the ordinary gapless way.
        QCOMPARE(rig.log.failures.at(0).first, a);
        QCOMPARE(rig.log.failures.at(0).second,
                 QStringLiteral("\u201cbroken.flac\u201d could not be read: Input/output error"));
        QTRY_COMPARE(rig.log.transitions.size(), 1);
        QCOMPARE(rig.log.transitions.at(0), b);
        QCOMPARE(rig.engine->currentTrack(), std::optional<Track>(b));
    }

    void aLengthIsCountedWhileTheFilePlays()
    {
        // An MP3 whose Info header counts 2 s of its 32 plays before its
        // frames are counted (the reads of the middle of its second half wait
        // meanwhile): the duration is the listed one until the count, then
        // the count's.
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("joined.mp3"));
        QString why;
        // Parts of 2 s and 30 s, so the true length is 32 s while the header speaks for the first
        // 2.
        QVERIFY2(Fixtures::makeJoinedMp3(path, 2, 30, &why), qPrintable(why));
        DiskFaults::Fault fault;
        fault.marker = QFile::encodeName(path);
        const qint64 size = QFileInfo(path).size();
        // Reads between the half and three quarters of the file are held back. Playing starts from
        // the beginning and does not need them, whereas counting the frames has to pass through
        // them.
        fault.holdFrom = size / 2;
        fault.holdTo = size * 3 / 4;
        const DiskFaults disk({fault});
        Rig rig;
        rig.load(makeTrack(path, 2), 0, true);
        QVERIFY2(rig.log.failures.isEmpty(), qPrintable(rig.log.failures.value(0).second));
        QVERIFY(rig.engine->isPlaying());
        QCOMPARE(rig.engine->duration(), 2.0);
        rig.play(kRate / 2);
        QTRY_VERIFY(rig.engine->currentTime() >= 0.5);
        // Shows that the count really was held up while the track played. Otherwise the 2.0 read
        // above might just be a count that had not begun.
        QVERIFY(DiskFaults::heldReads() > 0);
        DiskFaults::releaseHeldReads();
        // The count works in whole MP3 frames, so the length is compared with a margin of 0.1 s
        // rather than exactly.
        QTRY_VERIFY2(std::abs(rig.engine->duration() - 32) < 0.1, qPrintable(QString::number(rig.engine->duration())));
    }

    void aLaterLoadReplacesOneStillOpening()
    {
        // Loads are taken in the order asked for: the older one, still
        // waiting for its file, is dropped (its caller is told) and never
        // takes effect, even when its file comes last.
        QTemporaryDir dir;
        const QString slow = dir.filePath(QStringLiteral("slow.flac"));
        QVERIFY(QFile::copy(fixture(QStringLiteral("flac"), kRate * 2, 880), slow));
        const Track held = makeTrack(slow, 0, QStringLiteral("Held"));
        const Track quick = makeTrack(fixture(QStringLiteral("flac"), kRate * 3 / 10, 660), 0, QStringLiteral("Quick"));
        Rig rig;
        HeldOpener opener;
        rig.engine->setFileOpenFunction(opener.function());
        opener.hold(slow);
        QList<AudioEngineManager::LoadResult::Status> settled;
        // Collects how each load ended, in order. The same recorder is given to both loads, so the
        // list shows their order as well as their results.
        const auto record = [&settled](const AudioEngineManager::LoadResult &result) { settled.append(result.status); };
        rig.engine->load(held, 0, true, record);
        QCOMPARE(rig.engine->loadingTrack(), std::optional<Track>(held));
        rig.engine->load(quick, 0, true, record);
        // Checked without turning the event loop: the older load's caller is told during the very
        // call that replaces it.
        QCOMPARE(settled, QList{AudioEngineManager::LoadResult::Status::dropped});
        rig.settle();
        QCOMPARE(rig.engine->currentTrack(), std::optional<Track>(quick));
        opener.releaseAll();
        // Gives the old open, now released, time to deliver its file. It must neither change the
        // track nor report a second result, so the list ends with just dropped and loaded.
        QTest::qWait(200);
        QCOMPARE(rig.engine->currentTrack(), std::optional<Track>(quick));
        QCOMPARE(settled, (QList{AudioEngineManager::LoadResult::Status::dropped,
                                 AudioEngineManager::LoadResult::Status::loaded}));
    }

    void playAndPauseWhileALoadWaits()
    {
        // What the transport asks for while a load waits for its file is
        // what the load does once it is open.
        QTemporaryDir dir;
        const QString slow = dir.filePath(QStringLiteral("slow.flac"));
        QVERIFY(QFile::copy(fixture(QStringLiteral("flac"), kRate * 2, 880), slow));
        Rig rig;
        HeldOpener opener;
        rig.engine->setFileOpenFunction(opener.function());
        opener.hold(slow);
        // The load asks not to play, and the toggle made while it waits turns that round. The
        // start at 3 lies past the end of the 2 s file and falls back to 0.
        rig.engine->load(makeTrack(slow), 3, false);
        rig.engine->togglePlayPause();
        opener.releaseAll();
        rig.settle();
        QVERIFY(rig.engine->isPlaying());

        // releaseAll emptied the set of held paths, so the path has to be held again for the
        // second half, which tests the opposite: a load that would play is paused while it waits,
        // and keeps its start at 0.5.
        opener.hold(slow);
        rig.engine->load(makeTrack(slow), 0.5, true);
        rig.engine->pause();
        opener.releaseAll();
        rig.settle();
        QVERIFY(!rig.engine->isPlaying());
        QCOMPARE(rig.engine->currentTime(), 0.5);
    }

    void engineThatCannotStart()
    {
        Rig rig;
        const Track a = makeTrack(fixture(QStringLiteral("flac"), kRate * 2, 880));
        // The output is made unavailable before the load, so the file opens but nothing can be
        // played.
        rig.output->setAvailable(false);
        rig.load(a, 0.5, true);
        QCOMPARE(rig.log.failures.size(), 1);
        // Unlike a file that cannot be opened, an output that cannot start does not undo the load:
        // the track and the position are kept, with an empty schedule, so that play can try again
        // from there.
        QCOMPARE(rig.engine->currentTrack(), std::optional<Track>(a));
        QCOMPARE(rig.engine->currentTime(), 0.5);
        QCOMPARE(rig.engine->scheduledCount(), 0);
        QVERIFY(!rig.engine->isPlaying());
        // Once the output is back, play plays.
        rig.output->setAvailable(true);
        rig.engine->resume();
        rig.settle();
        // The count is still the 1 from before: the second attempt succeeds without another
        // failure. Playing then goes on from 0.5, and 0.1 s later the time reads 0.6.
        QCOMPARE(rig.log.failures.size(), 1);
        QVERIFY(rig.engine->isPlaying());
        rig.play(kRate / 10);
        QTRY_COMPARE(rig.engine->currentTime(), 0.6);
    }
};

int main(int argc, char *argv[])
{
    // Looked at before Qt Test sees the arguments, since the option means nothing to it. The child
    // makes its own application object, so this must also come before the one below.
    if (argc > 1 && qstrcmp(argv[1], "--quit-while-opening") == 0)
        return quitWhileOpening(argc, argv);
    // Timers, queued results and the event filter all need an application object, and it has to
    // exist before the first test builds an engine.
    QCoreApplication application(argc, argv);
    AudioEngineManagerTest test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}
#include "tst_audioenginemanager.moc"
