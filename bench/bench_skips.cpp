// Skipping through many different tracks, each with its own cover, in the
// main window (offscreen, null audio output): Next pressed once per track,
// each track given time to start and show its cover. Every 100 skips it
// prints the resident memory and what the caches hold (decoded covers and
// their bytes, shared path texts), so what grows with the tracks played
// shows by name; at the end the CPU time per skip. Then the same tracks
// are played again: a bounded player adds nothing the second time round.
//
// Run: scripts/test-services.sh -- BUILD_DIR/bench/bench_skips [TRACKS]
// (default 1500). Goal: memory levels off; the second pass adds nothing.

#include "BenchEnvironment.h"
#include "BenchLoop.h"
#include "BenchTags.h"
#include "app/AppState.h"
#include "audio/engine/AudioEngineManager.h"
#include "audio/waveform/WaveformExtractor.h"
#include "platform/foundation/PathTexts.h"
#include "services/nowplaying/CoverImages.h"
#include "views/covermode/CoverModeView.h"
#include "views/mainwindow/MainView.h"

#include <QApplication>
#include <QBuffer>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QImage>
#include <QPainter>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <sys/resource.h>

namespace {

// A cover of its own for each track: 500 x 500, a usual size for a file's
// embedded picture.
QByteArray cover(int seed)
{
    QImage image(500, 500, QImage::Format_RGB32);
    image.fill(QColor::fromHsv((seed * 37) % 360, 160, 200));
    QPainter painter(&image);
    painter.setPen(QPen(Qt::black, 9));
    painter.drawText(image.rect(), Qt::AlignCenter, QString::number(seed));
    painter.drawEllipse(QPoint(seed % 500, (seed * 7) % 500), 80, 60);
    painter.end();
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPEG", 85);
    return bytes;
}

bool makeTracks(const QString &folder, int count)
{
    const QByteArray sound = benchToneMp3(folder + QStringLiteral("/tone.mp3"), 20);
    if (sound.isEmpty())
        return false;
    for (int i = 0; i < count; ++i) {
        const QByteArray frames = id3v23TextFrame("TIT2", QStringLiteral("Track %1").arg(i + 1).toLatin1()) +
                                  id3v23TextFrame("TPE1", QStringLiteral("Artist %1").arg(i % 40).toLatin1()) +
                                  id3v23TextFrame("TALB", QStringLiteral("Album %1").arg(i).toLatin1()) +
                                  id3v23Frame("APIC", QByteArray("\0image/jpeg\0\x03\0", 14) + cover(i));
        QFile file(folder + QStringLiteral("/%1 Track.mp3").arg(i + 1, 4, 10, QLatin1Char('0')));
        if (!file.open(QIODevice::WriteOnly) || file.write(id3v23Tag(frames) + sound) <= 0)
            return false;
    }
    return true;
}

qint64 residentKiB()
{
    QFile file(QStringLiteral("/proc/self/status"));
    if (!file.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : file.readAll().split('\n')) {
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').first().toLongLong();
    }
    return -1;
}

double cpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

void report(const char *pass, int skips)
{
    const TrackPicture::KeptBytes pictures = TrackPicture::keptBytes();
    std::printf("%s %5d skips: RSS %7.1f MiB  cover images %5lld (%5.1f MiB)  picture bytes %4lld (%5.1f MiB)  "
                "waveforms %5lld  path texts %6lld\n",
                pass, skips, residentKiB() / 1024.0, qint64(CoverImages::shared().keptCount()),
                CoverImages::shared().keptBytes() / 1048576.0, qint64(pictures.pictures), pictures.bytes / 1048576.0,
                qint64(WaveformExtractor::shared().rememberedCount()), qint64(PathTexts::count()));
    std::fflush(stdout);
}

} // namespace

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("ORVANTIS_AUDIO_OUTPUT", "null");
    QApplication app(argc, argv);
    const int count = argc > 1 ? QString::fromLocal8Bit(argv[1]).toInt() : 1500;

    QTemporaryDir home;
    const QString folder = home.filePath(QStringLiteral("Library/Mix"));
    QDir().mkpath(folder);
    std::printf("making %d tracks with covers of their own...\n", count);
    std::fflush(stdout);
    if (!makeTracks(folder, count)) {
        std::fprintf(stderr, "could not make the tracks (is ffmpeg there?)\n");
        return 1;
    }

    SystemAppearance appearance{benchAppearanceBus()};
    AppState state(benchEnvironment(home, appearance));
    MainView view(&state);
    view.setCoverModeFactory(
        [](AppState *coverState, QWidget *parent) -> QWidget * { return new CoverModeView(coverState, parent); });
    view.resize(1100, 700);
    view.show();
    runFor(100);
    state.openDirectory(QUrl::fromLocalFile(folder));
    if (!runUntil([&] { return !state.playbackQueue().isEmpty(); }, 60000)) {
        std::fprintf(stderr, "the folder was not listed\n");
        return 1;
    }
    runUntil(
        [&] {
            return std::all_of(state.playbackQueue().cbegin(), state.playbackQueue().cend(),
                               [](const Track &t) { return t.duration > 0; });
        },
        120000);
    const QList<Track> tracks = state.playbackQueue();
    std::printf("listed %lld tracks\n", qint64(tracks.size()));
    report("start", 0);

    for (const char *pass : {"first ", "second"}) {
        const double cpuBefore = cpuSeconds();
        QElapsedTimer wall;
        wall.start();
        state.play(tracks.first());
        for (int i = 1; i < tracks.size(); ++i) {
            state.playNext();
            const QString expected = tracks.at(i).id();
            if (!runUntil([&] {
                    const auto &current = state.audioEngine()->currentTrack();
                    return current && current->id() == expected;
                })) {
                std::fprintf(stderr, "skip %d did not arrive\n", i);
                return 1;
            }
            runFor(10);
            if (i % 100 == 0)
                report(pass, i);
        }
        runFor(500);
        report(pass, int(tracks.size()) - 1);
        std::printf("%s pass: %.2f ms of CPU per skip, %.1f s of wall time\n", pass,
                    (cpuSeconds() - cpuBefore) * 1000 / std::max<qsizetype>(1, tracks.size() - 1),
                    wall.elapsed() / 1000.0);
    }
    return 0;
}
