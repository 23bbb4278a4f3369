// What the liquid-metal finish costs: the waveform view at 1100 x 28 while
// playing, drawn offscreen for a while, once with the animated finish (its
// own frames, at most 30 a second) and once with the plain waveform; both
// get the position ten times a second, as the player bar does. Process CPU
// time over wall time gives each run's share of one core. Runs alternate
// liquid, plain, liquid, plain...; medians with min-max are printed.
//
// Usage: bench_waveform_finish [--seconds S] [--rounds N] [--width W]
#include "views/playerbar/VadedaRedudWaveform.h"
#include "views/playerbar/WaveformView.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <vector>

namespace {

double processCpuSeconds()
{
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

class PaintCounter : public QObject
{
public:
    int paints = 0;

protected:
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::Paint)
            ++paints;
        return false;
    }
};

struct Run
{
    double cpuShare; // of one core
    double framesPerSecond;
};

Run runOnce(bool liquid, double seconds, int width)
{
    QList<float> peaks;
    for (int i = 0; i < 160; ++i)
        peaks.append(float(0.55 + 0.35 * std::sin(0.21 * i)));

    WaveformView view;
    view.resize(width, 28);
    view.setAppearance(liquid ? WaveformView::Appearance::vadedaRedud : WaveformView::Appearance::standard);
    view.setPeaks(peaks);
    view.setIsPlaying(true);
    view.show();
    view.activateWindow();
    PaintCounter counter;
    view.installEventFilter(&counter);
    // Settle: the first exposure and activation.
    QEventLoop settle;
    QTimer::singleShot(300, &settle, &QEventLoop::quit);
    settle.exec();
    if (liquid && !(view.finish() && view.finish()->isAnimating()))
        std::fprintf(stderr, "warning: the finish is not animating (window not active?)\n");

    // A four-minute track's position, ten times a second.
    const double duration = 240;
    double position = 30;
    QTimer progress;
    progress.setTimerType(Qt::PreciseTimer);
    QObject::connect(&progress, &QTimer::timeout, [&] {
        position += 0.1;
        view.setProgress(position / duration);
    });

    counter.paints = 0;
    QEventLoop loop;
    QTimer::singleShot(int(seconds * 1000), Qt::PreciseTimer, &loop, &QEventLoop::quit);
    QElapsedTimer wall;
    const double cpuStart = processCpuSeconds();
    wall.start();
    progress.start(100);
    loop.exec();
    const double cpu = processCpuSeconds() - cpuStart;
    const double elapsed = double(wall.nsecsElapsed()) / 1e9;
    progress.stop();
    return Run{cpu / elapsed, counter.paints / elapsed};
}

struct Summary
{
    double median, min, max;
};

Summary summarise(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    const double median = n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
    return {median, values.front(), values.back()};
}

void print(const char *label, const Summary &s, double scale, const char *unit)
{
    std::printf("%-28s median %8.3f%s  (min %8.3f, max %8.3f)\n", label, s.median * scale, unit, s.min * scale,
                s.max * scale);
}

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);

    double seconds = 10;
    int rounds = 3;
    int width = 1100;
    const QStringList args = QCoreApplication::arguments();
    for (int i = 1; i + 1 < args.size(); ++i) {
        if (args[i] == QLatin1String("--seconds"))
            seconds = args[i + 1].toDouble();
        else if (args[i] == QLatin1String("--rounds"))
            rounds = args[i + 1].toInt();
        else if (args[i] == QLatin1String("--width"))
            width = args[i + 1].toInt();
    }

    std::printf("waveform %d x 28, %g s per run, %d rounds (liquid, plain alternating)\n", width, seconds, rounds);
    std::vector<double> liquid, plain, ratio, extra, liquidFps, plainFps;
    for (int round = 0; round < rounds; ++round) {
        const Run a = runOnce(true, seconds, width);
        const Run b = runOnce(false, seconds, width);
        std::printf("round %d: liquid %.3f%% of a core at %.1f frames/s, plain %.3f%% at %.1f frames/s\n", round + 1,
                    a.cpuShare * 100, a.framesPerSecond, b.cpuShare * 100, b.framesPerSecond);
        std::fflush(stdout);
        liquid.push_back(a.cpuShare);
        plain.push_back(b.cpuShare);
        liquidFps.push_back(a.framesPerSecond);
        plainFps.push_back(b.framesPerSecond);
        ratio.push_back(b.cpuShare > 0 ? a.cpuShare / b.cpuShare : 0);
        extra.push_back(a.cpuShare - b.cpuShare);
    }
    print("liquid, share of one core", summarise(liquid), 100, "%");
    print("plain, share of one core", summarise(plain), 100, "%");
    print("liquid minus plain", summarise(extra), 100, "%");
    print("liquid / plain", summarise(ratio), 1, "x");
    print("liquid frames per second", summarise(liquidFps), 1, "");
    print("plain frames per second", summarise(plainFps), 1, "");
    return 0;
}
