// The application state started over a large favourites store: one
// "Favorites" playlist of N entries below a library folder that holds none of
// them, with the relocation records a first launch made of it. Each run is a
// process of its own (its peak memory is its own):
//   make DIR N   writes the stores under DIR and runs the first launch;
//   start DIR    a launch from a copy of them: the peak resident memory
//                (VmHWM) over the first 20 s, the resident memory then, and
//                the process's CPU from construction to then;
//   read DIR     the CPU of reading the playlists file once (a
//                PlaylistManager reading it on the calling thread), and of
//                reading it and the relocation records once each;
//   quit DIR MS  quits MS after construction (as SIGTERM does: aboutToQuit,
//                then the state's end) and prints when (CLOCK_MONOTONIC):
//                the run script takes the time to the end of the process,
//                and whether the playlists file is as it was.
// bench/run_store_start.sh alternates builds and prints medians with min-max.

#include "app/AppState.h"
#include "platform/foundation/Ending.h"
#include "services/playlists/PlaylistManager.h"
#include "services/relocation/RelocationStore.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDBusConnection>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QGuiApplication>
#include <QTimer>

#include <cstdio>
#include <ctime>
#include <functional>
#include <sys/resource.h>

class AppStateProbe
{
public:
    static bool relocationRunning(const AppState &state) { return state.m_relocationChecks->isRunning(); }
};

namespace {

double processCPUs()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// A line of /proc/self/status, in MiB.
double statusMiB(const char *key)
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith(key))
            return line.mid(qsizetype(qstrlen(key))).trimmed().split(' ').value(0).toDouble() / 1024.0;
    }
    return -1;
}

// The event loop, as the player runs it, until done() (looked at every 50 ms).
void runUntil(const std::function<bool()> &done)
{
    QEventLoop loop;
    QTimer look;
    QObject::connect(&look, &QTimer::timeout, &loop, [&] {
        if (done())
            loop.quit();
    });
    look.start(50);
    if (!done())
        loop.exec();
}

void spin(int ms)
{
    QElapsedTimer t;
    t.start();
    runUntil([&] { return t.elapsed() >= ms; });
}

QByteArray digest(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return QCryptographicHash::hash(f.readAll(), QCryptographicHash::Sha1).toHex();
}

struct Home
{
    QString root;
    QString library() const { return root + QStringLiteral("/Library"); }
    QString store(const char *name) const { return root + QStringLiteral("/store/") + QLatin1String(name); }
    QString run(const char *name) const { return root + QStringLiteral("/run/") + QLatin1String(name); }
};

AppState::Environment environment(const Home &home, SystemAppearance *appearance)
{
    AppState::Environment e;
    e.settingsFilePath = home.run("Orvantis.conf");
    e.playlistsURL = QUrl::fromLocalFile(home.run("playlists.json"));
    e.relocationURL = QUrl::fromLocalFile(home.run("relocation.json"));
    e.appearance = appearance;
    return e;
}

// A fresh copy of the stores to run on.
bool prepareRun(const Home &home)
{
    QDir(home.root + QStringLiteral("/run")).removeRecursively();
    QDir().mkpath(home.root + QStringLiteral("/run"));
    for (const char *name : {"playlists.json", "relocation.json", "Orvantis.conf"}) {
        if (QFile::exists(home.store(name)) && !QFile::copy(home.store(name), home.run(name)))
            return false;
    }
    return true;
}

// Until the file arrived, the favourites were made of it and no relocation
// check runs.
void waitForStart(AppState &state, qsizetype entries)
{
    // With STORE_START_TRACE set, the resident memory as the start goes on.
    QElapsedTimer since;
    since.start();
    const bool trace = qEnvironmentVariableIsSet("STORE_START_TRACE");
    runUntil([&] {
        if (trace)
            std::fprintf(stderr, "%6lld ms rss %5.0f MiB playlists %d relocation %d favourites %lld\n",
                         qlonglong(since.elapsed()), statusMiB("VmRSS:"), int(state.playlistManager()->isLoaded()),
                         int(AppStateProbe::relocationRunning(state)), qlonglong(state.favoriteTrackPaths().size()));
        return state.playlistManager()->isLoaded() && !AppStateProbe::relocationRunning(state) &&
               state.favoriteTrackPaths().size() >= entries;
    });
}

qsizetype entriesOf(const Home &home)
{
    QFile file(home.store("entries"));
    return file.open(QIODevice::ReadOnly) ? file.readAll().trimmed().toLongLong() : 0;
}

int make(const Home &home, int entries)
{
    QDir().mkpath(home.library());
    QDir().mkpath(home.root + QStringLiteral("/store"));
    QList<QUrl> urls;
    urls.reserve(entries);
    for (int n = 0; n < entries; ++n)
        urls.append(QUrl::fromLocalFile(QStringLiteral("%1/Artist %2/Album %3/%4 Song %5.mp3")
                                            .arg(home.library())
                                            .arg(n / 120, 5, 10, QLatin1Char('0'))
                                            .arg((n / 12) % 10, 2, 10, QLatin1Char('0'))
                                            .arg(n % 12 + 1, 2, 10, QLatin1Char('0'))
                                            .arg(n)));
    const QList<Playlist> list{Playlist(QUuid::createUuid(), PlaylistManager::favoritesName, urls)};
    QFile playlists(home.store("playlists.json"));
    if (!playlists.open(QIODevice::WriteOnly) || playlists.write(PlaylistManager::encode(list)) < 0)
        return 1;
    playlists.close();
    {
        QFile settings(home.store("Orvantis.conf"));
        if (!settings.open(QIODevice::WriteOnly))
            return 1;
        settings.write("[General]\nLibraryFolderPaths=" + home.library().toUtf8() + "\n");
    }
    // The first launch makes the relocation records.
    if (!prepareRun(home))
        return 1;
    SystemAppearance appearance(QDBusConnection(QStringLiteral("none")));
    {
        AppState state(environment(home, &appearance));
        waitForStart(state, entries);
    }
    QFile count(home.store("entries"));
    if (!count.open(QIODevice::WriteOnly) || count.write(QByteArray::number(entries)) < 0)
        return 1;
    count.close();
    QFile::remove(home.store("relocation.json"));
    return QFile::copy(home.run("relocation.json"), home.store("relocation.json")) ? 0 : 1;
}

int start(const Home &home)
{
    if (!prepareRun(home))
        return 1;
    const qsizetype entries = entriesOf(home);
    SystemAppearance appearance(QDBusConnection(QStringLiteral("none")));
    const double cpuBefore = processCPUs();
    QElapsedTimer wall;
    wall.start();
    auto state = std::make_unique<AppState>(environment(home, &appearance));
    waitForStart(*state, entries);
    const double startedMs = double(wall.elapsed());
    spin(int(std::max<qint64>(0, 20000 - wall.elapsed())));
    const double cpu = processCPUs() - cpuBefore;
    const double peak = statusMiB("VmHWM:");
    const double settled = statusMiB("VmRSS:");
    std::printf("start entries=%lld started_ms=%.0f peak_mib=%.0f settled_mib=%.0f cpu_s=%.2f\n", qlonglong(entries),
                startedMs, peak, settled, cpu);
    std::fflush(stdout);
    state.reset();
    return 0;
}

// Reading the playlists file once, on the calling thread: the baseline of
// the start's CPU.
int read(const Home &home)
{
    const double before = processCPUs();
    PlaylistManager once(QUrl::fromLocalFile(home.store("playlists.json")));
    const double cpu = processCPUs() - before;
    if (once.playlists().value(0).trackURLs.size() != entriesOf(home))
        return 1;
    // The relocation records are read at every start too: the start's floor
    // is both files read once.
    const double beforeRecords = processCPUs();
    RelocationStore records(QUrl::fromLocalFile(home.store("relocation.json")));
    const double recordsCPU = processCPUs() - beforeRecords;
    if (records.records().isEmpty())
        return 1;
    std::printf("read read_s=%.2f read_both_s=%.2f\n", cpu, cpu + recordsCPU);
    std::fflush(stdout);
    return 0;
}

int quit(const Home &home, int afterMs)
{
    if (!prepareRun(home))
        return 1;
    const QByteArray before = digest(home.run("playlists.json"));
    SystemAppearance appearance(QDBusConnection(QStringLiteral("none")));
    // Ahead of the state's own handler, as the player does.
    QObject::connect(qApp, &QCoreApplication::aboutToQuit, [] { Ending::begin(); });
    auto state = std::make_unique<AppState>(environment(home, &appearance));
    QElapsedTimer quitting;
    QTimer::singleShot(afterMs, [&] {
        // The process may end by quitting's deadline, before main's end:
        // the run script takes the time the process ended.
        timespec now{};
        clock_gettime(CLOCK_MONOTONIC, &now);
        std::printf("quit_began_ns=%lld\n", qlonglong(now.tv_sec) * 1000000000LL + now.tv_nsec);
        std::fflush(stdout);
        quitting.start();
        QCoreApplication::quit();
    });
    QCoreApplication::exec();
    Ending::endBy(0);
    state.reset();
    const qint64 ms = quitting.elapsed();
    const bool kept = digest(home.run("playlists.json")) == before;
    std::printf("quit after_ms=%d quit_ms=%lld file_kept=%d\n", afterMs, qlonglong(ms), int(kept));
    std::fflush(stdout);
    Ending::cancel();
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() < 3) {
        std::fprintf(stderr, "usage: bench_store_start make DIR N | start DIR | quit DIR MS\n");
        return 2;
    }
    const Home home{QDir(args.at(2)).absolutePath()};
    if (args.at(1) == QLatin1String("make") && args.size() > 3)
        return make(home, args.at(3).toInt());
    if (args.at(1) == QLatin1String("start"))
        return start(home);
    if (args.at(1) == QLatin1String("read"))
        return read(home);
    if (args.at(1) == QLatin1String("quit") && args.size() > 3)
        return quit(home, args.at(3).toInt());
    return 2;
}
