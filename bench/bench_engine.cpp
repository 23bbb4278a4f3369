// Playback engine figures, run by bench/bench_engine.sh under the test
// services (a PulseAudio server with the null sink orvantis_a):
//   cpu      CPU time to play 60 s of FLAC through the null sink, and the same
//            for `mpv --no-video --ao=pulse` on the same file;
//   buffer   how far ahead the decoder stays while playing, and the memory a
//            scheduled file costs;
//   latency  from load(..., autoplay: true) to the first non-silent sample
//            recorded from the sink's monitor;
//   seek     from seek(to:) out of a silent stretch into sound to the first
//            non-silent sample recorded;
//   decode   AudioFile decoding a 5-minute FLAC and MP3 against
//            `ffmpeg -v quiet -i FILE -f null -`.
// With no argument it runs all five.

#include "audio/engine/AudioEngineManager.h"
#include "platform/foundation/Paths.h"
#include "platform/sound/AudioEngine.h"
#include "platform/sound/AudioFile.h"
#include "platform/sound/PlayerNode.h"
#include "platform/sound/PulseOutput.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <sys/resource.h>
#include <vector>

namespace {

// User plus system time, in seconds. RUSAGE_SELF covers all threads of this process;
// RUSAGE_CHILDREN covers only children that have ended and been waited for. Both totals only grow,
// so callers take a reading before and after and use the difference.
double cpuSeconds(int who)
{
    rusage usage{};
    getrusage(who, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// Takes the VmRSS line of /proc/self/status: mid(6) drops the label, and the first field left is
// the number in KiB. Gives 0 when the file cannot be opened or has no such line.
long residentKiB()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toLong();
    }
    return 0;
}

// Waits for the program and is true only if it started within 10 s, ended within the limit and
// exited normally with code 0. Its standard output is dropped, while its errors reach the
// terminal. The wait also reaps the child, which is what makes its CPU time show up under
// RUSAGE_CHILDREN in benchCpu.
bool run(const QString &program, const QStringList &arguments, int timeoutMs = 600000)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process.setStandardOutputFile(QProcess::nullDevice());
    process.start(program, arguments);
    return process.waitForStarted(10000) && process.waitForFinished(timeoutMs) &&
           process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

// Pink noise in 48 kHz stereo, with a fixed seed so that the signal does not vary by design from
// run to run. It is loud from the start, which firstSound relies on when it times a load. Returns
// the path, or an empty string when ffmpeg fails.
QString makeAudio(const QString &dir, const QString &name, int seconds, const QStringList &codec)
{
    const QString path = dir + QLatin1Char('/') + name;
    QStringList arguments{QStringLiteral("-v"),
                          QStringLiteral("error"),
                          QStringLiteral("-y"),
                          QStringLiteral("-f"),
                          QStringLiteral("lavfi"),
                          QStringLiteral("-i"),
                          QStringLiteral("anoisesrc=r=48000:a=0.3:c=pink:seed=3:d=%1").arg(seconds),
                          QStringLiteral("-ac"),
                          QStringLiteral("2")};
    // The codec options follow the input and precede the path, so ffmpeg applies them to the
    // output file.
    arguments << codec << path;
    return run(QStringLiteral("ffmpeg"), arguments) ? path : QString();
}

// The format is fixed, so this suits FLAC files alone; benchDecode, which also reads an MP3, opens
// its paths directly instead.
Track trackFor(const QString &path)
{
    return Track(Track::Fields{.url = Paths::fileURL(path), .format = QStringLiteral("FLAC")});
}

// Runs the event loop until done() or the time-out, waking every 20 ms.
template<typename Done>
void spin(Done done, int timeoutMs)
{
    QElapsedTimer timer;
    timer.start();
    QTimer wake;
    // WaitForMoreEvents blocks while nothing happens; without this timer an idle loop would check
    // neither done() nor the time-out.
    wake.start(20);
    while (!done() && timer.elapsed() < timeoutMs)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
}

void benchCpu(const QString &flac)
{
    double ours = 0;
    {
        // The inner scope destroys the engine before mpv starts, so the two never play at the same
        // time.
        AudioEngineManager engine;
        bool ended = false;
        engine.onPlaybackEnded = [&ended] { ended = true; };
        // Read after the engine is built and before the load, so opening and decoding count but
        // construction does not. Playback runs in real time: 1.2 s of CPU over the 60 s would
        // print as 2 % of one core.
        const double before = cpuSeconds(RUSAGE_SELF);
        engine.load(trackFor(flac), 0, true);
        spin([&ended] { return ended; }, 120000);
        ours = cpuSeconds(RUSAGE_SELF) - before;
        if (!ended)
            std::printf("cpu: playback did not end\n");
    }
    std::printf("cpu: engine played 60 s of FLAC in %.3f s of CPU (%.2f %% of one core)\n", ours, ours / 60 * 100);

    // The children's total already holds the ffmpeg runs that made the audio, hence the
    // difference. Unlike the engine's figure, mpv's covers its whole process, start and exit
    // included.
    const double before = cpuSeconds(RUSAGE_CHILDREN);
    if (!run(QStringLiteral("mpv"),
             {QStringLiteral("--no-video"), QStringLiteral("--ao=pulse"), QStringLiteral("--no-terminal"), flac})) {
        std::printf("cpu: mpv did not run (is it installed?)\n");
        return;
    }
    const double mpv = cpuSeconds(RUSAGE_CHILDREN) - before;
    std::printf("cpu: mpv --no-video --ao=pulse: %.3f s of CPU (%.2f %% of one core); engine/mpv = %.2f\n", mpv,
                mpv / 60 * 100, mpv > 0 ? ours / mpv : 0.0);
}

// Resident memory with two copies of path scheduled, after a few seconds of play.
long residentWhilePlaying(const QString &path)
{
    AudioEngineManager engine;
    engine.load(trackFor(path), 0, true);
    engine.setNextTrack(trackFor(path));
    QElapsedTimer timer;
    timer.start();
    // The condition ends this after 3 s; the 5 s limit is only a backstop.
    spin([&timer] { return timer.elapsed() > 3000; }, 5000);
    return residentKiB();
}

// Compares memory for short and long files first: if whole files were decoded into memory, the
// 5-minute pair would stand far above the 60 s pair. Then it plays one pair for 20 s, sampling the
// decoder's lead and the resident memory.
void benchBuffer(const QString &flac, const QString &longFlac)
{
    std::printf("buffer: resident memory with two files scheduled, after 3 s of play: %ld KiB (60 s files), %ld KiB "
                "(5 min files)\n",
                residentWhilePlaying(flac), residentWhilePlaying(longFlac));
    const long residentBefore = residentKiB();
    AudioEngineManager engine;
    engine.load(trackFor(flac), 0, true);
    engine.setNextTrack(trackFor(flac));
    const long residentScheduled = residentKiB();
    QElapsedTimer timer;
    timer.start();
    std::vector<double> ahead;
    long residentMax = residentScheduled;
    // The condition doubles as the sampler: spin calls it on each pass, so readings come at least
    // about every 20 ms while the loop is free.
    spin(
        [&] {
            // The first half second is left out, so the initial filling of the buffer does not set
            // the minimum. Frames over the sample rate give seconds: 96000 at 48000 Hz is 2 s.
            if (timer.elapsed() > 500)
                ahead.push_back(double(engine.playerNode().bufferedFrames()) / engine.playerNode().outputSampleRate());
            residentMax = std::max(residentMax, residentKiB());
            return timer.elapsed() > 20000;
        },
        30000);
    // Without a reading there is no minimum to dereference and the average would divide by zero.
    if (ahead.empty())
        return;
    const double least = *std::min_element(ahead.begin(), ahead.end());
    double sum = 0;
    for (double a : ahead)
        sum += a;
    std::printf("buffer: decoded ahead while playing: at least %.2f s, on average %.2f s (%zu readings)\n", least,
                sum / double(ahead.size()), ahead.size());
    // The comparison value is 60 s x 48000 frames x 2 channels x 4 bytes / 1024 = 22500 KiB.
    std::printf("buffer: resident memory %ld KiB before, %ld KiB with two 60 s files scheduled, at most %ld KiB while "
                "playing (a whole decoded file would be %ld KiB)\n",
                residentBefore, residentScheduled, residentMax, long(60L * 48000 * 2 * 4 / 1024));
    // Only a PulseOutput can report server underflows; with another output the cast gives null and
    // -1 is printed.
    const auto *pulse = dynamic_cast<const PulseOutput *>(&engine.audioEngine().output());
    std::printf("buffer: decoder underrun frames %lld, server underflows %lld\n",
                (long long)engine.playerNode().underrunFrames(), pulse ? (long long)pulse->underruns() : -1LL);
}

// Records the sink's monitor with a short latency.
void startRecorder(QProcess &recorder)
{
    recorder.start(QStringLiteral("parec"),
                   {QStringLiteral("--device=orvantis_a.monitor"), QStringLiteral("--format=float32le"),
                    QStringLiteral("--rate=48000"), QStringLiteral("--channels=2"), QStringLiteral("--latency-msec=5"),
                    QStringLiteral("--raw")});
    recorder.waitForStarted(10000);
    // At 48000 frames of 8 bytes a second, 48000 bytes are an eighth of a second: proof that the
    // recording is flowing. That backlog is then thrown away, so later reads start near the
    // present.
    spin([&] { return recorder.bytesAvailable() > 48000; }, 5000);
    recorder.readAll();
}

// Milliseconds on clock when the recorder delivers the first sound (-1: none in 5 s).
double firstSound(QProcess &recorder, const QElapsedTimer &clock)
{
    // The 5 s count from when the caller started the clock, so time spent in load() or seek() is
    // part of both the limit and the result.
    while (clock.elapsed() < 5000) {
        // Files open on threads of their own and report back through the event loop.
        QCoreApplication::processEvents();
        recorder.waitForReadyRead(2);
        // Rounds down to whole floats: of 4099 bytes 4096 are read, and the other 3 stay queued
        // for the next pass. Otherwise the samples would lose their alignment.
        const QByteArray pending = recorder.read(recorder.bytesAvailable() / 4 * 4);
        const auto *samples = reinterpret_cast<const float *>(pending.constData());
        for (qsizetype i = 0; i < pending.size() / 4; ++i) {
            // The threshold is about -60 dB of full scale. The time returned is that of the
            // chunk's arrival, not of the sample's place within it.
            if (std::abs(samples[i]) > 1e-3f)
                return double(clock.nsecsElapsed()) / 1e6;
        }
    }
    return -1;
}

// Sorts its own copy, so the list is printed in ascending order, not by round. Needs at least one
// figure; of five, the median is index 2. A round without sound appears as -1 and sorts first.
void printFigures(const char *what, std::vector<double> figures)
{
    std::sort(figures.begin(), figures.end());
    std::printf("%s: median %.1f (min %.1f, max %.1f); all:", what, figures[figures.size() / 2], figures.front(),
                figures.back());
    for (double f : figures)
        std::printf(" %.1f", f);
    std::printf("\n");
}

// From seek(to:) out of silence into sound to the first sound recorded.
void benchSeek(const QString &silenceThenSound)
{
    std::vector<double> figures;
    for (int round = 0; round < 5; ++round) {
        AudioEngineManager engine;
        QProcess recorder;
        startRecorder(recorder);
        engine.load(trackFor(silenceThenSound), 0, true);
        // A condition that is never true makes this a plain 1.5 s of playing, well inside the 5 s
        // of silence at the start of the file. What was recorded meanwhile is then dropped, so
        // only sound after the seek can end the measurement.
        spin([] { return false; }, 1500);
        recorder.readAll();
        QElapsedTimer clock;
        clock.start();
        // The sound starts at 5 s, so this lands one second into it.
        engine.seek(6.0);
        figures.push_back(firstSound(recorder, clock));
        // The recorder has no end of its own, so it is killed and waited for before the next round
        // starts a fresh one.
        recorder.kill();
        recorder.waitForFinished(5000);
    }
    printFigures("seek: seek(to:) from silence into sound to the first non-silent recorded sample, ms", figures);
}

void benchLatency(const QString &flac)
{
    std::vector<double> figures;
    std::vector<double> loadTimes;
    for (int round = 0; round < 5; ++round) {
        AudioEngineManager engine;
        QProcess recorder;
        startRecorder(recorder);
        // Silence flows now; the engine is started once (as at the first load).
        QElapsedTimer clock;
        clock.start();
        engine.load(trackFor(flac), 0, true);
        // Taken from the same clock as the first sound, so it is a part of that figure and not an
        // addition to it.
        const double loaded = double(clock.nsecsElapsed()) / 1e6;
        figures.push_back(firstSound(recorder, clock));
        recorder.kill();
        recorder.waitForFinished(5000);
        loadTimes.push_back(loaded);
    }
    printFigures("latency: load(autoplay) to the first non-silent recorded sample, ms", figures);
    printFigures("latency: of which load() returning (the file opens on a thread of its own), ms", loadTimes);
}

// Wall time for a full decode of each file. AudioFile's share includes the open, ffmpeg's includes
// starting its process; a ratio below 1 means AudioFile was faster.
void benchDecode(const QString &flac, const QString &mp3)
{
    for (const QString &path : {flac, mp3}) {
        QElapsedTimer timer;
        timer.start();
        auto file = AudioFile::open(path);
        std::vector<float> buffer(size_t(4096) * file->channelCount());
        qint64 frames = 0;
        // A read of 0 frames ends the loop; the buffer holds 4096 frames of all channels.
        while (const qint64 got = file->read(buffer.data(), 4096))
            frames += got;
        const double ours = double(timer.nsecsElapsed()) / 1e9;
        timer.restart();
        run(QStringLiteral("ffmpeg"), {QStringLiteral("-v"), QStringLiteral("quiet"), QStringLiteral("-i"), path,
                                       QStringLiteral("-f"), QStringLiteral("null"), QStringLiteral("-")});
        const double ffmpeg = double(timer.nsecsElapsed()) / 1e9;
        std::printf("decode: %s, %lld frames: AudioFile %.3f s, ffmpeg -f null %.3f s, ratio %.2f\n",
                    qPrintable(path.section(QLatin1Char('.'), -1)), (long long)frames, ours, ffmpeg, ours / ffmpeg);
    }
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QString what = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("all");
    QTemporaryDir dir;
    const QString flac60 =
        makeAudio(dir.path(), QStringLiteral("sixty.flac"), 60, {QStringLiteral("-c:a"), QStringLiteral("flac")});
    // Made whatever the argument, since latency, buffer and cpu all play it; no benchmark runs
    // without it.
    if (flac60.isEmpty()) {
        std::printf("cannot make the test audio (ffmpeg)\n");
        return 1;
    }
    // Each benchmark runs when named or under "all"; any other word matches none, and the program
    // ends with 0 and no figures.
    if (what == QLatin1String("all") || what == QLatin1String("latency"))
        benchLatency(flac60);
    if (what == QLatin1String("all") || what == QLatin1String("seek")) {
        const QString path = dir.filePath(QStringLiteral("silence-then-sound.flac"));
        // Ten seconds of noise with the volume held at 0 while t < 5, the layout benchSeek's times
        // depend on. The seek benchmark is skipped if ffmpeg fails.
        if (run(QStringLiteral("ffmpeg"),
                {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-y"), QStringLiteral("-f"),
                 QStringLiteral("lavfi"), QStringLiteral("-i"),
                 QStringLiteral("anoisesrc=r=48000:a=0.3:c=pink:seed=3:d=10,volume=enable='lt(t,5)':volume=0"),
                 QStringLiteral("-ac"), QStringLiteral("2"), QStringLiteral("-c:a"), QStringLiteral("flac"), path}))
            benchSeek(path);
    }
    if (what == QLatin1String("all") || what == QLatin1String("buffer"))
        benchBuffer(flac60, makeAudio(dir.path(), QStringLiteral("long.flac"), 300,
                                      {QStringLiteral("-c:a"), QStringLiteral("flac")}));
    if (what == QLatin1String("all") || what == QLatin1String("cpu"))
        benchCpu(flac60);
    if (what == QLatin1String("all") || what == QLatin1String("decode")) {
        const QString flac =
            makeAudio(dir.path(), QStringLiteral("five.flac"), 300, {QStringLiteral("-c:a"), QStringLiteral("flac")});
        const QString mp3 = makeAudio(
            dir.path(), QStringLiteral("five.mp3"), 300,
            {QStringLiteral("-c:a"), QStringLiteral("libmp3lame"), QStringLiteral("-b:a"), QStringLiteral("192k")});
        benchDecode(flac, mp3);
    }
    return 0;
}
