// Relocation and bookmark costs on a generated library in a temporary folder:
//   - Bookmark::resolve when the item is where it was, and when it must be
//     searched for in a 50,000-entry tree;
//   - RelocationStore::prepared for 10,000 files in 500 folders (first pass
//     and a pass over the unchanged library);
//   - RelocationStore::resolvedMoves after one of those folders moved.
// Files are sparse (5 MB each, mostly holes) so the tree is cheap to make
// while every fingerprint still hashes its three 64 KiB windows.
// Usage: bench_relocation [rounds]

#include "platform/files/Bookmark.h"
#include "services/relocation/RelocationStore.h"

#include <QCoreApplication>
#include <QDataStream>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <fcntl.h>
#include <functional>
#include <unistd.h>
#include <vector>

namespace {

bool sparseFile(const QString &path, qint64 size, int seed)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        return false;
    char tag[32];
    const int n = std::snprintf(tag, sizeof tag, "file %d", seed);
    const bool ok = ::pwrite(fd, tag, size_t(n), 0) == n && ::ftruncate(fd, size) == 0;
    ::close(fd);
    return ok;
}

double medianMs(int rounds, const std::function<void()> &work)
{
    std::vector<double> times;
    for (int i = 0; i < rounds; ++i) {
        QElapsedTimer timer;
        timer.start();
        work();
        times.push_back(double(timer.nsecsElapsed()) / 1e6);
    }
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

void report(const char *what, double ms)
{
    std::printf("%-70s %10.3f ms\n", what, ms);
    std::fflush(stdout);
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const int rounds = argc > 1 ? std::max(1, atoi(argv[1])) : 5;
    QTemporaryDir temp;
    if (!temp.isValid())
        return 1;

    // --- Bookmarks in a 50,000-entry tree: 1,000 folders of 49 files. ---
    const QString tree = temp.path() + QStringLiteral("/Tree");
    for (int d = 0; d < 1000; ++d) {
        const QString folder = tree + QStringLiteral("/f%1").arg(d, 4, 10, QLatin1Char('0'));
        QDir().mkpath(folder);
        for (int f = 0; f < 49; ++f)
            sparseFile(folder + QStringLiteral("/%1.flac").arg(f), 0, f);
    }
    const QString item = tree + QStringLiteral("/f0500/Album");
    QDir().mkpath(item);
    const QByteArray mark = *Bookmark::create(item);
    report("Bookmark::resolve, item in place", medianMs(rounds * 200, [&] { Bookmark::resolve(mark); }));

    // Moved under a hidden-free name deep in the same tree: every folder is read.
    const QString moved = tree + QStringLiteral("/f0999/Album renamed");
    ::rename(QFile::encodeName(item).constData(), QFile::encodeName(moved).constData());
    QDir().mkpath(item.section(QLatin1Char('/'), 0, -2)); // the old parent stays
    int found = 0;
    const double searched = medianMs(rounds, [&] { found += Bookmark::resolve(mark) == moved; });
    report("Bookmark::resolve, moved inside a 50,000-entry tree (found)", searched);
    ::rmdir(QFile::encodeName(moved).constData());
    const Bookmark::Limits treeOnly{1, 1000000, std::chrono::milliseconds(60000)};
    report("Bookmark::resolve, deleted, whole 50,000-entry tree read (not found)",
           medianMs(rounds, [&] { Bookmark::resolve(mark, treeOnly); }));
    report("Bookmark::resolve, deleted, default budget (not found)",
           medianMs(rounds, [&] { Bookmark::resolve(mark); }));
    if (found != rounds)
        std::printf("warning: the moved item was found in %d of %d rounds\n", found, rounds);

    // --- Crafted bookmarks whose recorded path is thousands of missing
    // components deep: A resolves a folder renamed in place, B the same folder
    // recorded under 2,000 (or 30,000) missing components; alternated A B A B.
    {
        const QString music = temp.path() + QStringLiteral("/Deep/Music");
        const QString album = music + QStringLiteral("/Album");
        QDir().mkpath(album);
        const QByteArray plain = *Bookmark::create(album);
        ::rename(QFile::encodeName(album).constData(),
                 QFile::encodeName(album + QStringLiteral(" (2019)")).constData());
        auto crafted = [&](int components) {
            QDataStream in(plain.sliced(8));
            in.setVersion(QDataStream::Qt_6_4);
            QString recorded;
            in >> recorded;
            QByteArray data = plain.left(8);
            QDataStream out(&data, QIODevice::WriteOnly | QIODevice::Append);
            out.setVersion(QDataStream::Qt_6_4);
            out << music + QStringLiteral("/a").repeated(components) + QStringLiteral("/Album");
            return data + plain.sliced(8 + int(in.device()->pos()));
        };
        for (const int components : {2000, 30000}) {
            const QByteArray deep = crafted(components);
            std::vector<double> a, b;
            for (int i = 0; i < rounds * 20; ++i) {
                a.push_back(medianMs(1, [&] { Bookmark::resolve(plain); }));
                b.push_back(medianMs(1, [&] { Bookmark::resolve(deep); }));
            }
            std::sort(a.begin(), a.end());
            std::sort(b.begin(), b.end());
            std::printf("Bookmark::resolve, %d missing components: %.3f ms (%.3f-%.3f) against renamed in place "
                        "%.3f ms (%.3f-%.3f), ratio of medians %.2f\n",
                        components, b[b.size() / 2], b.front(), b.back(), a[a.size() / 2], a.front(), a.back(),
                        b[b.size() / 2] / a[a.size() / 2]);
        }
    }

    // --- A library of 10,000 files in 500 folders (25 artists x 20 albums x 20 tracks). ---
    const QString library = temp.path() + QStringLiteral("/Library");
    QSet<QString> files, folders{library};
    int seed = 0;
    for (int a = 0; a < 25; ++a) {
        const QString artist = library + QStringLiteral("/Artist %1").arg(a);
        folders.insert(artist);
        for (int b = 0; b < 20; ++b) {
            const QString album = artist + QStringLiteral("/Album %1").arg(b);
            QDir().mkpath(album);
            folders.insert(album);
            for (int t = 0; t < 20; ++t) {
                const QString file = album + QStringLiteral("/%1 Track.flac").arg(t, 2, 10, QLatin1Char('0'));
                sparseFile(file, 5 * 1000 * 1000, ++seed);
                files.insert(file);
            }
        }
    }
    std::printf("library: %lld files, %lld folders\n", qint64(files.size()), qint64(folders.size()));

    QList<RelocationStore::Record> records;
    report("prepared(records:files:folders:), no records yet",
           medianMs(std::max(1, rounds / 2), [&] { records = RelocationStore::prepared({}, files, folders); }));
    report("prepared(records:files:folders:), unchanged library",
           medianMs(rounds, [&] { records = RelocationStore::prepared(records, files, folders); }));
    report("resolvedMoves, nothing moved", medianMs(rounds, [&] { RelocationStore::resolvedMoves(records); }));

    const QString from = library + QStringLiteral("/Artist 3/Album 7");
    const QString to = library + QStringLiteral("/Artist 21/Album 7 (Remaster)");
    ::rename(QFile::encodeName(from).constData(), QFile::encodeName(to).constData());
    RelocationStore::Moves moves;
    report("resolvedMoves, one album folder of 20 files moved",
           medianMs(rounds, [&] { moves = RelocationStore::resolvedMoves(records); }));
    std::printf("moves found: %lld (expected 21)\n", qint64(moves.size()));
    return moves.size() == 21 ? 0 : 2;
}
