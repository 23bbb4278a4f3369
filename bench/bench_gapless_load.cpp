// Gapless playback on a busy machine, run by bench/run_gapless_load.sh under
// the test services (a PulseAudio server with the null sink orvantis_a).
//
// A folder of short tracks (MP3, FLAC and AAC in MP4, 48 kHz pink noise, so
// that the music itself is never silent) is played to its end while
// 2 x nproc busy loops run at the players' own priority, by the engine and then
// by mpv and Audacious on the same folder under the same load; the null sink's
// monitor is recorded for each. Counted in each recording:
//   gaps     runs of silence of 2 ms or more between the first and the last
//            sound (the same measure for every player);
//   departs  for the engine, places where the recording departs from the
//            decoded files (each file decoded by the engine's own decoder,
//            joined end to end) before it matches them again.
// It prints the CPU time of each player too.
//
// Usage: bench_gapless_load [MINUTES] [PLAYERS]   (default 10, "engine,mpv,audacious")

#include "audio/engine/AudioEngineManager.h"
#include "platform/foundation/Paths.h"
#include "platform/sound/AudioFile.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <sys/resource.h>
#include <thread>
#include <vector>

namespace {

constexpr int kRate = 48000;
constexpr int kSilentRunFrames = kRate / 500; // 2 ms
constexpr int kSilentLevel = 3;               // of 32767
constexpr int kTolerance = 3;                 // the sink's 16-bit rounding, and the decoders'

double cpuSeconds(int who)
{
    rusage usage{};
    getrusage(who, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

bool run(const QString &program, const QStringList &arguments)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process.setStandardOutputFile(QProcess::nullDevice());
    process.start(program, arguments);
    return process.waitForStarted(10000) && process.waitForFinished(600000) &&
           process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

// The folder: tracks of 8 to 12 s cycling through the three formats.
QStringList makeFolder(const QString &dir, int minutes)
{
    QStringList files;
    const QStringList formats{QStringLiteral("mp3"), QStringLiteral("flac"), QStringLiteral("m4a")};
    double total = 0;
    for (int i = 0; total < minutes * 60.0; ++i) {
        const double seconds = 8.0 + (i * 7 % 5);
        const QString format = formats[i % 3];
        const QString path = QStringLiteral("%1/%2 track.%3").arg(dir).arg(i + 1, 3, 10, QLatin1Char('0')).arg(format);
        QStringList arguments{QStringLiteral("-v"),
                              QStringLiteral("error"),
                              QStringLiteral("-y"),
                              QStringLiteral("-f"),
                              QStringLiteral("lavfi"),
                              QStringLiteral("-i"),
                              QStringLiteral("anoisesrc=r=48000:a=0.3:c=pink:seed=%1:d=%2").arg(i + 7).arg(seconds),
                              QStringLiteral("-ac"),
                              QStringLiteral("2")};
        if (format == QLatin1String("mp3"))
            arguments << QStringLiteral("-c:a") << QStringLiteral("libmp3lame") << QStringLiteral("-b:a")
                      << QStringLiteral("192k");
        else if (format == QLatin1String("m4a"))
            arguments << QStringLiteral("-c:a") << QStringLiteral("aac") << QStringLiteral("-b:a")
                      << QStringLiteral("192k");
        arguments << path;
        if (!run(QStringLiteral("ffmpeg"), arguments))
            return {};
        files << path;
        total += seconds;
    }
    return files;
}

// The files as the engine decodes them, joined, as the sink's 16-bit samples.
std::vector<qint16> decodedJoined(const QStringList &files)
{
    std::vector<qint16> joined;
    std::vector<float> block(size_t(4096) * 2);
    for (const QString &path : files) {
        auto file = AudioFile::open(path);
        if (!file || file->channelCount() != 2 || file->sampleRate() != kRate)
            return {};
        while (const qint64 got = file->read(block.data(), 4096)) {
            for (qint64 i = 0; i < got * 2; ++i)
                joined.push_back(qint16(std::lrint(std::clamp(block[size_t(i)], -1.0f, 1.0f) * 32767.0f)));
        }
    }
    return joined;
}

// Busy loops as processes of their own, at the players' priority.
class BusyLoops
{
public:
    explicit BusyLoops(int count)
    {
        for (int i = 0; i < count; ++i) {
            auto *process = new QProcess;
            process->start(QStringLiteral("sh"), {QStringLiteral("-c"), QStringLiteral("while :; do :; done")});
            m_processes.push_back(process);
        }
    }
    ~BusyLoops()
    {
        for (QProcess *process : m_processes) {
            process->kill();
            process->waitForFinished(5000);
            delete process;
        }
    }

private:
    std::vector<QProcess *> m_processes;
};

class Recording
{
public:
    explicit Recording(const QString &path) : m_path(path)
    {
        m_process.setStandardOutputFile(path);
        m_process.start(QStringLiteral("parec"),
                        {QStringLiteral("--device=orvantis_a.monitor"), QStringLiteral("--format=s16le"),
                         QStringLiteral("--rate=48000"), QStringLiteral("--channels=2"),
                         QStringLiteral("--latency-msec=100"), QStringLiteral("--raw")});
        m_process.waitForStarted(10000);
        QThread::msleep(500);
    }
    std::vector<qint16> stop()
    {
        QThread::msleep(1500); // what was heard last reaches the recorder
        m_process.terminate();
        m_process.waitForFinished(10000);
        QFile file(m_path);
        std::vector<qint16> samples;
        if (file.open(QIODevice::ReadOnly)) {
            const QByteArray bytes = file.readAll();
            samples.resize(size_t(bytes.size()) / sizeof(qint16) / 2 * 2);
            std::memcpy(samples.data(), bytes.constData(), samples.size() * sizeof(qint16));
        }
        QFile::remove(m_path);
        return samples;
    }

private:
    QString m_path;
    QProcess m_process;
};

bool silentFrame(const std::vector<qint16> &s, size_t frame)
{
    return std::abs(s[frame * 2]) <= kSilentLevel && std::abs(s[frame * 2 + 1]) <= kSilentLevel;
}

struct Gaps
{
    int count = 0;
    double longestMs = 0;
    double totalMs = 0;
    double soundSeconds = 0;
};

Gaps silentRuns(const std::vector<qint16> &s)
{
    Gaps gaps;
    const size_t frames = s.size() / 2;
    size_t first = 0, last = frames;
    while (first < frames && silentFrame(s, first))
        ++first;
    while (last > first && silentFrame(s, last - 1))
        --last;
    gaps.soundSeconds = double(last - first) / kRate;
    size_t run = 0;
    for (size_t i = first; i <= last; ++i) {
        if (i < last && silentFrame(s, i)) {
            ++run;
            continue;
        }
        if (run >= size_t(kSilentRunFrames)) {
            ++gaps.count;
            const double ms = double(run) * 1000.0 / kRate;
            gaps.longestMs = std::max(gaps.longestMs, ms);
            gaps.totalMs += ms;
        }
        run = 0;
    }
    return gaps;
}

bool matches(const std::vector<qint16> &rec, size_t r, const std::vector<qint16> &exp, size_t e, size_t frames)
{
    if ((r + frames) * 2 > rec.size() || (e + frames) * 2 > exp.size())
        return false;
    for (size_t i = 0; i < frames * 2; ++i) {
        if (std::abs(int(rec[r * 2 + i]) - int(exp[e * 2 + i])) > kTolerance)
            return false;
    }
    return true;
}

// Places where the recording departs from expected and, after it, the frame
// of expected it went on with (-1: it never matched again).
struct Departures
{
    int count = 0;
    qint64 matchedFrames = 0;
    QStringList where;
};

Departures departures(const std::vector<qint16> &rec, const std::vector<qint16> &exp)
{
    Departures result;
    const size_t recFrames = rec.size() / 2, expFrames = exp.size() / 2;
    constexpr size_t kProbe = 64;
    size_t r = 0;
    while (r < recFrames && !matches(rec, r, exp, 0, kProbe))
        ++r;
    size_t e = 0;
    while (r < recFrames && e < expFrames) {
        if (matches(rec, r, exp, e, 1)) {
            ++r;
            ++e;
            ++result.matchedFrames;
            continue;
        }
        ++result.count;
        const size_t departedAt = e;
        while (r < recFrames && silentFrame(rec, r))
            ++r;
        // Back on the track: the same frame (a pause), or one within 10 s
        // either side (frames lost or played twice).
        size_t found = SIZE_MAX;
        for (size_t d = 0; d < size_t(10 * kRate) && found == SIZE_MAX; ++d) {
            if (matches(rec, r, exp, e + d, kProbe))
                found = e + d;
            else if (d > 0 && d <= e && matches(rec, r, exp, e - d, kProbe))
                found = e - d;
        }
        result.where << QStringLiteral("%1 s%2")
                            .arg(double(departedAt) / kRate, 0, 'f', 3)
                            .arg(found == SIZE_MAX
                                     ? QStringLiteral(" (never again)")
                                     : QStringLiteral(" (on at %1 s)").arg(double(found) / kRate, 0, 'f', 3));
        if (found == SIZE_MAX)
            break;
        e = found;
    }
    return result;
}

Track trackFor(const QString &path)
{
    return Track(Track::Fields{.url = Paths::fileURL(path)});
}

// The engine plays the folder as the application state chains it: the next
// track is handed over at the start and after every gapless hand-over.
bool playWithEngine(const QStringList &files)
{
    AudioEngineManager engine;
    int current = 0;
    bool ended = false;
    engine.onPlaybackEnded = [&ended] { ended = true; };
    engine.onGaplessTransition = [&](const Track &) {
        ++current;
        if (current + 1 < files.size())
            engine.setNextTrack(trackFor(files[current + 1]));
    };
    engine.load(trackFor(files[0]), 0, true);
    engine.setNextTrack(trackFor(files[1]));
    QElapsedTimer timer;
    timer.start();
    QTimer wake;
    wake.start(50);
    while (!ended && timer.elapsed() < 3600000)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    return ended && current == files.size() - 1;
}

bool playWith(const QString &player, const QStringList &files)
{
    if (player == QLatin1String("mpv"))
        return run(QStringLiteral("mpv"), QStringList{QStringLiteral("--no-video"), QStringLiteral("--no-terminal"),
                                                      QStringLiteral("--no-config"), QStringLiteral("--ao=pulse"),
                                                      QStringLiteral("--gapless-audio=yes")} +
                                              files);
    return run(QStringLiteral("audacious"),
               QStringList{QStringLiteral("--headless"), QStringLiteral("--quit-after-play")} + files);
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const int minutes = argc > 1 ? std::max(1, QString::fromLocal8Bit(argv[1]).toInt()) : 10;
    const QStringList players =
        (argc > 2 ? QString::fromLocal8Bit(argv[2]) : QStringLiteral("engine,mpv,audacious")).split(QLatin1Char(','));
    QTemporaryDir dir;
    const QStringList files = makeFolder(dir.path(), minutes);
    if (files.size() < 2) {
        std::printf("cannot make the folder (ffmpeg)\n");
        return 1;
    }
    const std::vector<qint16> expected = decodedJoined(files);
    const int loops = 2 * int(std::thread::hardware_concurrency());
    double load[3] = {};
    std::printf("folder: %lld tracks, %.1f min; load: %d busy loops\n", (long long)files.size(),
                double(expected.size() / 2) / kRate / 60, loops);
    for (const QString &player : players) {
        Recording recording(dir.filePath(QStringLiteral("monitor.raw")));
        bool played = false;
        double cpu = 0;
        {
            BusyLoops busy(loops);
            if (player == QLatin1String("engine")) {
                const double before = cpuSeconds(RUSAGE_SELF);
                played = playWithEngine(files);
                cpu = cpuSeconds(RUSAGE_SELF) - before;
            } else {
                const double before = cpuSeconds(RUSAGE_CHILDREN);
                played = playWith(player, files);
                cpu = cpuSeconds(RUSAGE_CHILDREN) - before;
            }
        }
        getloadavg(load, 3);
        const std::vector<qint16> captured = recording.stop();
        const Gaps gaps = silentRuns(captured);
        std::printf("%s: %s; %.1f s of sound recorded; gaps of 2 ms or more: %d (longest %.1f ms, %.1f ms in all); "
                    "CPU %.2f s; load average after it %.1f\n",
                    qPrintable(player), played ? "played to the end" : "did NOT play to the end", gaps.soundSeconds,
                    gaps.count, gaps.longestMs, gaps.totalMs, cpu, load[0]);
        if (player == QLatin1String("engine")) {
            const Departures d = departures(captured, expected);
            std::printf("engine: the recording matches the decoded files for %.1f of %.1f s; departs %d times%s%s\n",
                        double(d.matchedFrames) / kRate, double(expected.size() / 2) / kRate, d.count,
                        d.where.isEmpty() ? "" : ": ", qPrintable(d.where.mid(0, 10).join(QStringLiteral(", "))));
        }
        std::fflush(stdout);
    }
    return 0;
}
