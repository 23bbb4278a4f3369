// Start-up with many library folders: the application state's constructor with
// N stored library folders (A), against the work no start-up can avoid for
// them (B): resolving each folder's bookmark and sorting the folders by name
// once. Rounds alternate A B A B in one run; the figure is A / B per round,
// median with min-max, for N = 500 and N = 2,000. Linear registration keeps the
// ratio about the same for both N; a registration that re-sorts every time
// makes it grow with N.
//
// Run: bench_startup_folders [rounds]   (default 7)

#include "BenchEnvironment.h"
#include "app/AppState.h"
#include "models/FolderItem.h"
#include "platform/files/Bookmark.h"
#include "platform/foundation/Paths.h"
#include "platform/foundation/Text.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

struct Library
{
    QString settingsPath;
    QList<QByteArray> bookmarks;
};

// N empty folders with names in no particular order, stored as library folders.
Library makeLibrary(const QTemporaryDir &dir, int count)
{
    Library library;
    const QString root = dir.filePath(QStringLiteral("Library%1").arg(count));
    QStringList paths;
    QVariantMap bookmarks;
    QRandomGenerator random(7);
    for (int i = 0; i < count; ++i) {
        const QString path =
            QStringLiteral("%1/Folder %2 %3").arg(root).arg(random.bounded(100000)).arg(i, 4, 10, QLatin1Char('0'));
        QDir().mkpath(path);
        const QByteArray bookmark = *Bookmark::create(path);
        paths.append(path);
        bookmarks.insert(path, bookmark);
        library.bookmarks.append(bookmark);
    }
    library.settingsPath = dir.filePath(QStringLiteral("config%1/Orvantis.conf").arg(count));
    Settings settings(library.settingsPath);
    settings.setValue(QStringLiteral("LibraryFolderPaths"), paths);
    settings.setValue(QStringLiteral("LibraryFolderBookmarkMap"), bookmarks);
    settings.sync();
    return library;
}

double startUp(const QTemporaryDir &dir, const Library &library, SystemAppearance &appearance)
{
    AppState::Environment environment = benchEnvironment(dir, appearance);
    environment.settingsFilePath = library.settingsPath;
    QElapsedTimer timer;
    timer.start();
    auto state = std::make_unique<AppState>(environment);
    const double ms = timer.nsecsElapsed() / 1e6;
    state.reset();
    QCoreApplication::processEvents();
    return ms;
}

double baseline(const Library &library)
{
    QElapsedTimer timer;
    timer.start();
    QList<FolderItem> roots;
    for (const QByteArray &bookmark : library.bookmarks) {
        if (const std::optional<QString> path = Bookmark::resolve(bookmark))
            roots.append(FolderItem(Paths::fileURL(Paths::standardize(*path)), true));
    }
    std::stable_sort(roots.begin(), roots.end(), [](const FolderItem &a, const FolderItem &b) {
        return Text::localizedStandardCompare(a.name(), b.name()) < 0;
    });
    return timer.nsecsElapsed() / 1e6;
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

} // namespace

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("ORVANTIS_AUDIO_OUTPUT", "null");
    QGuiApplication app(argc, argv);
    const int rounds = argc > 1 ? std::max(1, atoi(argv[1])) : 7;
    QTemporaryDir dir;
    SystemAppearance appearance(benchAppearanceBus());

    for (const int count : {500, 2000}) {
        const Library library = makeLibrary(dir, count);
        startUp(dir, library, appearance); // warm: caches, collator, first launch
        std::vector<double> a, b, ratio;
        for (int round = 0; round < rounds; ++round) {
            a.push_back(startUp(dir, library, appearance));
            b.push_back(baseline(library));
            ratio.push_back(a.back() / b.back());
        }
        std::printf("%5d folders: start-up %.1f ms, baseline %.1f ms (medians); ratio %.2f (min %.2f, max %.2f) "
                    "over %d rounds\n",
                    count, median(a), median(b), median(ratio), *std::min_element(ratio.begin(), ratio.end()),
                    *std::max_element(ratio.begin(), ratio.end()), rounds);
        std::fflush(stdout);
    }
    return 0;
}
