// How long the window goes silent while it shows a track whose title holds
// 1.8 million characters (a plain ID3v2.3 frame in a 1.9 MB MP3):
//   A: that file;
//   B: the same audio with a short title (the baseline: the same steps).
// Each round builds a fresh main window over a library folder holding the
// one file, then: the folder listed and its tags read, the track played
// (player bar, now playing, history), a search, the history panel, cover
// mode, the track editor opened and closed, and tooltips asked of the track
// list. A timer asks the event loop every 2 ms; the longest gap between two
// of its turns is the longest the window stayed silent. Rounds alternate A
// and B in one run; medians with min-max are printed.
//
// Run: scripts/test-services.sh -- BUILD_DIR/bench/bench_long_tag_texts [ROUNDS]
// Goal: A's longest silence under 150 ms.

#include "BenchEnvironment.h"
#include "BenchFigures.h"
#include "BenchLoop.h"
#include "BenchTags.h"
#include "app/AppState.h"
#include "views/covermode/CoverModeView.h"
#include "views/editors/TagEditorView.h"
#include "views/mainwindow/MainView.h"
#include "views/tracklist/TrackListView.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QHelpEvent>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>

#include <cstdio>
#include <functional>

namespace {

constexpr qsizetype longLength = 1800000;

// An MP3 of a few seconds of tone with an ID3v2.3 tag holding the title.
bool makeFile(const QString &path, const QByteArray &title)
{
    const QByteArray sound = benchToneMp3(path + QStringLiteral(".tone.mp3"), 6);
    if (sound.isEmpty())
        return false;
    const QByteArray frames = id3v23TextFrame("TIT2", title) + id3v23TextFrame("TPE1", "Harbour Lights") +
                              id3v23TextFrame("TALB", "Northern Sea");
    QFile out(path);
    return out.open(QIODevice::WriteOnly) && out.write(id3v23Tag(frames) + sound) > 0;
}

// The longest time between two turns of the event loop while it runs.
class SilenceProbe : public QObject
{
public:
    SilenceProbe()
    {
        m_timer.setInterval(2);
        QObject::connect(&m_timer, &QTimer::timeout, this, [this] {
            const qint64 now = m_clock.nsecsElapsed();
            m_longest = std::max(m_longest, now - m_last);
            m_last = now;
        });
    }
    void start()
    {
        m_clock.start();
        m_last = 0;
        m_longest = 0;
        m_timer.start();
    }
    double stopMs()
    {
        m_timer.stop();
        m_longest = std::max(m_longest, m_clock.nsecsElapsed() - m_last);
        return m_longest / 1e6;
    }

private:
    QTimer m_timer;
    QElapsedTimer m_clock;
    qint64 m_last = 0;
    qint64 m_longest = 0;
};

// One round over the folder; the longest silence in ms, or -1 when a step
// did not happen.
double round(AppState &state, const QString &folder)
{
    SilenceProbe probe;
    MainView view(&state);
    view.setCoverModeFactory(
        [](AppState *coverState, QWidget *parent) -> QWidget * { return new CoverModeView(coverState, parent); });
    view.resize(1100, 700);
    view.show();
    runFor(50);

    probe.start();
    state.openDirectory(QUrl::fromLocalFile(folder));
    const bool listed =
        runUntil([&] { return !state.playbackQueue().isEmpty() && state.playbackQueue().first().duration > 0; });
    if (!listed)
        return -1;
    runFor(300);
    const Track track = state.playbackQueue().first();
    state.play(track);
    runFor(600);
    state.setSearchQuery(QStringLiteral("la la"));
    runFor(300);
    state.setSearchQuery(QString());
    state.setIsPlaybackQueuePresented(true);
    runFor(300);
    state.setIsPlaybackQueuePresented(false);
    state.setIsCoverModePresented(true);
    runFor(400);
    state.setIsCoverModePresented(false);
    runFor(100);
    state.setSelectedTrackIDs({track.id()});
    state.setSelectedTrack(track);
    if (QDialog *editor = TagEditorView::present(&state, &view)) {
        runFor(400);
        editor->reject();
        runFor(100);
    }
    if (QAbstractItemView *list = view.trackList()->findChild<QAbstractItemView *>()) {
        const QRect row = list->visualRect(list->model()->index(0, 0));
        QHelpEvent help(QEvent::ToolTip, row.center(), list->viewport()->mapToGlobal(row.center()));
        QApplication::sendEvent(list->viewport(), &help);
        runFor(200);
    }
    state.audioEngine()->stop();
    runFor(100);
    return probe.stopMs();
}

} // namespace

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("ORVANTIS_AUDIO_OUTPUT", "null");
    QApplication app(argc, argv);
    const int rounds = argc > 1 ? QString::fromLocal8Bit(argv[1]).toInt() : 5;

    QTemporaryDir home;
    QByteArray longTitle = "Long";
    while (longTitle.size() < longLength)
        longTitle += " la";
    longTitle.truncate(longLength);
    const QString longFolder = home.filePath(QStringLiteral("Long"));
    const QString shortFolder = home.filePath(QStringLiteral("Short"));
    QDir().mkpath(longFolder);
    QDir().mkpath(shortFolder);
    if (!makeFile(longFolder + QStringLiteral("/01 long.mp3"), longTitle) ||
        !makeFile(shortFolder + QStringLiteral("/01 short.mp3"), "Short la")) {
        std::fprintf(stderr, "could not make the files (is ffmpeg there?)\n");
        return 1;
    }
    std::printf("file A: %.2f MB, title of %lld characters\n",
                QFileInfo(longFolder + QStringLiteral("/01 long.mp3")).size() / 1e6, qint64(longLength));

    Figures a, b;
    for (int i = 0; i < rounds; ++i) {
        for (const bool isLong : {true, false}) {
            QTemporaryDir stateHome;
            SystemAppearance appearance{benchAppearanceBus()};
            AppState state(benchEnvironment(stateHome, appearance));
            runFor(50);
            const double ms = round(state, isLong ? longFolder : shortFolder);
            if (ms < 0) {
                std::fprintf(stderr, "a step did not happen\n");
                return 1;
            }
            (isLong ? a : b).add(ms);
            std::printf("round %d %s: longest silence %.1f ms\n", i + 1, isLong ? "A" : "B", ms);
            std::fflush(stdout);
        }
    }
    print("longest silence of the window", a, b, "ms");
    std::printf("rounds: %d, alternating A B\n", rounds);
    return 0;
}
