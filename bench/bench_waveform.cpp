// Waveform extraction speed: extractPeaks of a 5-minute FLAC and MP3 against
// `ffmpeg -v quiet -i FILE -f null -` on the same file, in the same run.
// Goal: at most 1.3x.
//
//   bench_waveform [SECONDS]    (default 300; needs the ffmpeg command)
//
// Rounds alternate; each figure is the median round. Every extraction asks
// for a count not asked before, so none is answered from memory.
#include "audio/waveform/WaveformExtractor.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QList>
#include <QProcess>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <vector>

namespace {

int runFfmpeg(const QStringList &arguments)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process.start(QStringLiteral("ffmpeg"), arguments);
    if (!process.waitForFinished(600000))
        return -1;
    return process.exitCode();
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

double milliseconds(const std::function<void()> &work)
{
    QElapsedTimer timer;
    timer.start();
    work();
    return timer.nsecsElapsed() / 1e6;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const int seconds = argc > 1 ? std::max(1, atoi(argv[1])) : 300;
    QTemporaryDir dir;
    struct Case
    {
        const char *name;
        QStringList codec;
    };
    const std::vector<Case> cases{
        {"flac", {QStringLiteral("-c:a"), QStringLiteral("flac")}},
        {"mp3", {QStringLiteral("-c:a"), QStringLiteral("libmp3lame"), QStringLiteral("-b:a"), QStringLiteral("192k")}},
    };
    int nextCount = 160;
    bool allMet = true;
    for (const Case &c : cases) {
        const QString file = dir.filePath(QStringLiteral("music.%1").arg(QString::fromLatin1(c.name)));
        // Music-like: pink noise under a tone, stereo 44.1 kHz.
        if (runFfmpeg(QStringList{QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-nostdin"),
                                  QStringLiteral("-y"), QStringLiteral("-f"), QStringLiteral("lavfi"),
                                  QStringLiteral("-i"),
                                  QStringLiteral("anoisesrc=c=pink:r=44100:a=0.3:d=%1").arg(seconds),
                                  QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                                  QStringLiteral("sine=frequency=330:r=44100:d=%1").arg(seconds),
                                  QStringLiteral("-filter_complex"),
                                  QStringLiteral("amix=inputs=2,aformat=channel_layouts=stereo")} +
                      c.codec + QStringList{file}) != 0) {
            std::fprintf(stderr, "could not make %s (is ffmpeg installed?)\n", c.name);
            return 1;
        }
        const QStringList decodeOnly{
            QStringLiteral("-v"), QStringLiteral("quiet"), QStringLiteral("-nostdin"), QStringLiteral("-i"), file,
            QStringLiteral("-f"), QStringLiteral("null"),  QStringLiteral("-")};
        std::vector<double> ours, theirs;
        runFfmpeg(decodeOnly); // warm the file
        for (int round = 0; round < 5; ++round) {
            const int count = nextCount++;
            QList<float> heights;
            ours.push_back(milliseconds([&] {
                heights = WaveformExtractor::shared().extractPeaks(QUrl::fromLocalFile(file), count).result();
            }));
            // The placeholder never reaches 1.0: this was decoded.
            if (heights.size() != count || *std::max_element(heights.begin(), heights.end()) != 1.0f) {
                std::fprintf(stderr, "%s was not decoded\n", c.name);
                return 1;
            }
            theirs.push_back(milliseconds([&] { runFfmpeg(decodeOnly); }));
        }
        const double a = median(ours), b = median(theirs);
        const bool met = a <= 1.3 * b;
        allMet = allMet && met;
        std::printf("%s, %d s: extractPeaks %.1f ms, ffmpeg -f null %.1f ms -> ratio %.2fx (goal <= 1.3x: %s)\n",
                    c.name, seconds, a, b, a / b, met ? "met" : "MISSED");
    }
    return allMet ? 0 : 3;
}
