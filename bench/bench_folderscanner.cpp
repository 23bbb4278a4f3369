// Folder scanner speed against the plain system tools, measured in one run:
//   bench_folderscanner make DIR   builds the test folders below DIR
//   bench_folderscanner run DIR    measures and prints the figures
// bench/run_folderscanner.sh does both in a temporary folder.

#include "services/library/FolderScanner.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QThread>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

namespace {

constexpr int FlatFiles = 10000;
// 40 artists x 49 albums x 50 discs: 40 + 1,960 + 98,000 = 100,000 folders.
constexpr int Artists = 40, Albums = 49, Discs = 50;
const char *const Query = "live";

void makeFile(const std::string &path)
{
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd >= 0) {
        if (::write(fd, "x", 1) < 0) {
        }
        ::close(fd);
    }
}

std::string artistName(int a)
{
    char buffer[64];
    // Every tenth name is not plain ASCII, as in any real library.
    std::snprintf(buffer, sizeof buffer, a % 10 == 3 ? "Bj\xc3\xb6rk %03d" : "Artist %03d", a);
    return buffer;
}

std::string albumName(int b)
{
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, b % 7 == 0 ? "Album %02d (Live)" : "Album %02d", b);
    return buffer;
}

void make(const std::string &dir)
{
    const std::string flat = dir + "/flat";
    ::mkdir(flat.c_str(), 0755);
    const char *const extensions[] = {"mp3", "flac", "m4a", "MP3", "ogg", "txt", "jpg"};
    for (int i = 0; i < FlatFiles; ++i) {
        char name[96];
        std::snprintf(name, sizeof name, "/%04d Some Track Title %d.%s", i % 3000, i, extensions[i % 7]);
        makeFile(flat + name);
    }
    // The worst case for a listing: every entry a playable file.
    const std::string audio = dir + "/flat-audio";
    ::mkdir(audio.c_str(), 0755);
    for (int i = 0; i < FlatFiles; ++i) {
        char name[96];
        std::snprintf(name, sizeof name, "/%04d Some Track Title %d.mp3", i % 3000, i);
        makeFile(audio + name);
    }
    // The library: discs hold only non-playable files, except in the last
    // artist's folders, so a next-folder walk crosses nearly the whole tree.
    const std::string tree = dir + "/tree";
    ::mkdir(tree.c_str(), 0755);
    for (int a = 0; a < Artists; ++a) {
        const std::string artist = tree + "/" + artistName(a);
        ::mkdir(artist.c_str(), 0755);
        for (int b = 0; b < Albums; ++b) {
            const std::string album = artist + "/" + albumName(b);
            ::mkdir(album.c_str(), 0755);
            for (int c = 0; c < Discs; ++c) {
                char disc[32];
                std::snprintf(disc, sizeof disc, "/CD %02d", c);
                const std::string path = album + disc;
                ::mkdir(path.c_str(), 0755);
                makeFile(path + (a == Artists - 1 ? "/01 Track.mp3" : "/cover.jpg"));
                makeFile(path + "/notes.txt");
            }
        }
    }
}

// The bare minimum a listing must do: every entry's name and status.
size_t readdirLstat(const std::string &dir)
{
    size_t count = 0;
    DIR *d = ::opendir(dir.c_str());
    if (!d)
        return 0;
    std::string path = dir + "/";
    const size_t base = path.size();
    struct stat st;
    while (const struct dirent *e = ::readdir(d)) {
        path.resize(base);
        path += e->d_name;
        if (::lstat(path.c_str(), &st) == 0)
            ++count;
    }
    ::closedir(d);
    return count;
}

// Best and median of alternating rounds. The best is the figure compared: on
// a shared machine it is the one least disturbed by other load.
struct Figures
{
    double best = 0, median = 0;
};

Figures figuresOf(std::vector<double> samples)
{
    std::sort(samples.begin(), samples.end());
    return {samples.front(), samples[samples.size() / 2]};
}

void printComparison(const char *what, const char *other, const Figures &ours, const Figures &theirs, double goal)
{
    std::printf(
        "%s: best %.2f ms (median %.2f); %s: best %.2f ms (median %.2f); ratio %.2f (of medians %.2f), goal <= %.1f\n",
        what, ours.best, ours.median, other, theirs.best, theirs.median, ours.best / theirs.best,
        ours.median / theirs.median, goal);
}

double timeMs(const std::function<void()> &work)
{
    QElapsedTimer timer;
    timer.start();
    work();
    return double(timer.nsecsElapsed()) / 1e6;
}

// Starts work, cancels it after `delayMs`, and returns how long it took to stop.
template<typename Start>
double cancelLatencyMs(Start start, int delayMs)
{
    CancellationToken token;
    auto future = start(token);
    QThread::msleep(delayMs);
    QElapsedTimer timer;
    timer.start();
    token.cancel();
    future.waitForFinished();
    const double ms = double(timer.nsecsElapsed()) / 1e6;
    return future.isFinished() ? ms : -1;
}

int run(const QString &dir)
{
    FolderScanner &scanner = FolderScanner::shared();
    const QString tree = dir + QStringLiteral("/tree");
    const int rounds = 15;

    // Listing: a folder of 10,000 files, warm cache, alternating runs.
    const auto compareListing = [&](const QString &folder, const char *what) {
        const std::string path = QFile::encodeName(folder).toStdString();
        std::vector<double> listing, bare;
        qsizetype tracks = 0;
        scanner.listDirectory(QUrl::fromLocalFile(folder)).waitForFinished();
        for (int i = 0; i < rounds; ++i) {
            bare.push_back(timeMs([&] { readdirLstat(path); }));
            listing.push_back(
                timeMs([&] { tracks = scanner.listDirectory(QUrl::fromLocalFile(folder)).result().tracks.size(); }));
        }
        const QByteArray title = QStringLiteral("listDirectory, %1 %2 (%3 tracks)")
                                     .arg(FlatFiles)
                                     .arg(QLatin1String(what))
                                     .arg(tracks)
                                     .toUtf8();
        printComparison(title.constData(), "readdir+lstat", figuresOf(listing), figuresOf(bare), 2);
    };
    compareListing(dir + QStringLiteral("/flat"), "mixed files");
    compareListing(dir + QStringLiteral("/flat-audio"), "playable files");

    // Search: 100,000 folders against find.
    std::vector<double> search, find;
    qsizetype found = 0;
    const auto runFind = [&] {
        QProcess process;
        process.setStandardOutputFile(QProcess::nullDevice());
        process.start(QStringLiteral("find"),
                      {tree, QStringLiteral("-type"), QStringLiteral("d"), QStringLiteral("-iname"),
                       QStringLiteral("*%1*").arg(QLatin1String(Query))});
        process.waitForFinished(-1);
    };
    // The first run warms the cache and checks that both find the same folders.
    {
        QProcess process;
        process.start(QStringLiteral("find"),
                      {tree, QStringLiteral("-type"), QStringLiteral("d"), QStringLiteral("-iname"),
                       QStringLiteral("*%1*").arg(QLatin1String(Query))});
        process.waitForFinished(-1);
        const qsizetype findCount = process.readAllStandardOutput().count('\n');
        const qsizetype ours =
            scanner.searchFolders({QUrl::fromLocalFile(tree)}, QString::fromLatin1(Query)).result().size();
        if (findCount != ours) {
            std::printf("searchFolders found %lld folders, find %lld\n", static_cast<long long>(ours),
                        static_cast<long long>(findCount));
            return 1;
        }
    }
    for (int i = 0; i < 7; ++i) {
        find.push_back(timeMs(runFind));
        search.push_back(timeMs([&] {
            found = scanner.searchFolders({QUrl::fromLocalFile(tree)}, QString::fromLatin1(Query)).result().size();
        }));
    }
    const QByteArray title = QStringLiteral("searchFolders, 100,000 folders (%1 found)").arg(found).toUtf8();
    printComparison(title.constData(), "find -type d -iname", figuresOf(search), figuresOf(find), 1.5);

    // Next-folder walk across the whole tree (only the last artist's discs
    // hold playable files).
    const QUrl first = QUrl::fromLocalFile(tree + QStringLiteral("/Artist 000/Album 01/CD 00"));
    QString nextFound;
    const double walkMs = timeMs([&] {
        const auto next = scanner.nextPlayableFolder(first, {QUrl::fromLocalFile(tree)}).result();
        nextFound = next ? next->folder.id() : QStringLiteral("(none)");
    });
    std::printf("nextPlayableFolder across the tree: %.1f ms, found %s\n", walkMs,
                qPrintable(nextFound.mid(tree.size())));

    // Cancellation: how long from cancel() to the finished future.
    double worstSearch = 0, worstNext = 0;
    for (int i = 0; i < 10; ++i) {
        worstSearch = std::max(worstSearch, cancelLatencyMs(
                                                [&](CancellationToken token) {
                                                    return scanner.searchFolders({QUrl::fromLocalFile(tree)},
                                                                                 QString::fromLatin1(Query), token);
                                                },
                                                20 + 7 * i));
        worstNext =
            std::max(worstNext, cancelLatencyMs(
                                    [&](CancellationToken token) {
                                        return scanner.nextPlayableFolder(first, {QUrl::fromLocalFile(tree)}, token);
                                    },
                                    20 + 7 * i));
    }
    std::printf(
        "cancelled search stops within %.2f ms, cancelled next-folder walk within %.2f ms (goal < 50, worst of 10)\n",
        worstSearch, worstNext);
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() == 3 && args[1] == QLatin1String("make")) {
        make(QFile::encodeName(args[2]).toStdString());
        return 0;
    }
    if (args.size() == 3 && args[1] == QLatin1String("run"))
        return run(QDir(args[2]).absolutePath());
    std::fprintf(stderr, "usage: %s make DIR | run DIR\n", argv[0]);
    return 2;
}
