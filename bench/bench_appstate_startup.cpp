// Start-up of the application state over a large library: 20 library folders
// holding 50,000 tracks in 2,000 folders. Reports the constructor's time
// (everything on the main thread before the event loop), the time until the
// first relocation check is over and the main thread's CPU share of it.
//
// Run: bench_appstate_startup   (needs ffmpeg)
// Goal: constructor under 50 ms.

#include "app/AppState.h"
#include "platform/files/Bookmark.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDir>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QProcess>
#include <QTemporaryDir>

#include <cstdio>
#include <ctime>
#include <unistd.h>

class AppStateProbe
{
public:
    static bool relocationRunning(const AppState &state) { return state.m_relocationChecks->isRunning(); }
};

namespace {

constexpr int roots = 20;
constexpr int foldersPerRoot = 100;
constexpr int tracksPerFolder = 25;

double threadCPUms()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

bool makeSource(const QString &path)
{
    QProcess ffmpeg;
    ffmpeg.start(QStringLiteral("ffmpeg"), {"-nostdin", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                                            "sine=frequency=440:duration=1", "-c:a", "flac", path});
    return ffmpeg.waitForFinished(60000) && ffmpeg.exitCode() == 0;
}

} // namespace

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    QTemporaryDir dir;
    const QString source = dir.filePath("source.flac");
    if (!makeSource(source)) {
        std::fprintf(stderr, "ffmpeg failed\n");
        return 1;
    }
    QStringList paths;
    QVariantMap bookmarks;
    QString lastTrack;
    for (int r = 0; r < roots; ++r) {
        const QString root = dir.filePath(QStringLiteral("Library/Root%1").arg(r));
        for (int f = 0; f < foldersPerRoot; ++f) {
            const QString folder = QStringLiteral("%1/Album %2").arg(root).arg(f);
            QDir().mkpath(folder);
            for (int t = 0; t < tracksPerFolder; ++t) {
                const QString track = QStringLiteral("%1/%2 Track.flac").arg(folder).arg(t);
                if (::link(source.toLocal8Bit().constData(), track.toLocal8Bit().constData()) != 0)
                    return 1;
                lastTrack = track;
            }
        }
        paths.append(root);
        bookmarks.insert(root, *Bookmark::create(root));
    }
    const QString settingsPath = dir.filePath("config/Orvantis.conf");
    {
        Settings settings(settingsPath);
        settings.setValue("LibraryFolderPaths", paths);
        settings.setValue("LibraryFolderBookmarkMap", bookmarks);
        settings.setValue("MarkedFolderPaths", QStringList({paths.at(3) + "/Album 7"}));
        settings.setValue("PlayerLastTrackPath", lastTrack);
        settings.sync();
    }
    SystemAppearance appearance(QDBusConnection(QStringLiteral("none")));
    AppState::Environment environment;
    environment.settingsFilePath = settingsPath;
    environment.playlistsURL = QUrl::fromLocalFile(dir.filePath("data/playlists.json"));
    environment.relocationURL = QUrl::fromLocalFile(dir.filePath("data/relocation.json"));
    environment.appearance = &appearance;

    // The first launch remembers the library; the second is the one measured;
    // before the third a library folder is renamed (found again through its
    // bookmark, inside the constructor).
    const char *names[] = {"first", "second", "renamed-folder"};
    for (int run = 0; run < 3; ++run) {
        if (run == 2)
            QDir().rename(paths.at(5), paths.at(5) + " renamed");
        QElapsedTimer wall;
        wall.start();
        auto state = std::make_unique<AppState>(environment);
        const double constructor = wall.nsecsElapsed() / 1e6;
        const double cpuStart = threadCPUms();
        QElapsedTimer check;
        check.start();
        while (AppStateProbe::relocationRunning(*state))
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
        const double checkMs = check.nsecsElapsed() / 1e6;
        const double mainCPU = threadCPUms() - cpuStart;
        std::printf(
            "%s launch: constructor %.1f ms; first relocation check %.1f ms, main-thread CPU %.1f ms (%.0f%%)\n",
            names[run], constructor, checkMs, mainCPU, 100.0 * mainCPU / checkMs);
        state.reset();
        QCoreApplication::processEvents();
    }
    return 0;
}
