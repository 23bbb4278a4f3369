// What loading a store costs by its size, to place the size past which a
// store is refused unread: the playlists and the relocation records files of
// a generated library (realistic paths, fingerprints and bookmarks) at
// several sizes, loaded by their stores; beside each, a bare read and JSON
// parse of the same bytes as the baseline. Rounds alternate store and
// baseline; medians with min-max.
// Usage: bench_store_loading [rounds]

#include "services/playlists/PlaylistManager.h"
#include "services/relocation/RelocationStore.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <vector>

namespace {

QString trackPath(int i)
{
    return QStringLiteral("/home/listener/Music/Artist %1/Album %2 (Deluxe Edition)/%3 Track Title Number %3.flac")
        .arg(i / 200)
        .arg(i / 12)
        .arg(i % 12 + 1, 2, 10, QLatin1Char('0'));
}

QByteArray playlists(qint64 bytes)
{
    QList<Playlist> list;
    int i = 0;
    qint64 size = 0;
    while (size < bytes) {
        Playlist p(QUuid::createUuid(), QStringLiteral("Playlist %1").arg(list.size()), {});
        for (int k = 0; k < 1000 && size < bytes; ++k, ++i) {
            p.trackURLs.append(QUrl::fromLocalFile(trackPath(i)));
            size += 110;
        }
        list.append(p);
    }
    return PlaylistManager::encode(list);
}

QByteArray records(qint64 bytes)
{
    QList<RelocationStore::Record> list;
    qint64 size = 0;
    for (int i = 0; size < bytes; ++i) {
        RelocationStore::Record r(QUuid::createUuid(), trackPath(i), false);
        r.bookmark = QByteArray(48, char(i));
        r.fingerprint = QStringLiteral("5242880:") + QString(64, QLatin1Char('a' + i % 6));
        r.modified = QDateTime::currentDateTimeUtc();
        list.append(r);
        size += 330;
    }
    return RelocationStore::encode(list);
}

struct Figures
{
    std::vector<double> ms;
    void add(double v) { ms.push_back(v); }
    double median()
    {
        std::sort(ms.begin(), ms.end());
        return ms[ms.size() / 2];
    }
};

double timed(const std::function<void()> &work)
{
    QElapsedTimer timer;
    timer.start();
    work();
    return double(timer.nsecsElapsed()) / 1e6;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const int rounds = argc > 1 ? std::max(1, atoi(argv[1])) : 5;
    QTemporaryDir dir;
    std::printf("%-12s %8s %26s %26s %7s\n", "store", "MB", "store load ms (min-max)", "read+parse ms (min-max)",
                "ratio");
    for (const bool isPlaylists : {true, false}) {
        for (const int mb : {1, 4, 16, 32, 48}) {
            const QString path =
                dir.filePath(isPlaylists ? QStringLiteral("playlists.json") : QStringLiteral("relocation.json"));
            const QByteArray bytes = isPlaylists ? playlists(qint64(mb) << 20) : records(qint64(mb) << 20);
            QFile file(path);
            if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size())
                return 1;
            file.close();
            Figures store, baseline;
            for (int r = 0; r < rounds; ++r) {
                store.add(timed([&] {
                    if (isPlaylists)
                        PlaylistManager(QUrl::fromLocalFile(path));
                    else
                        RelocationStore(QUrl::fromLocalFile(path));
                }));
                baseline.add(timed([&] {
                    QFile f(path);
                    f.open(QIODevice::ReadOnly);
                    (void)QJsonDocument::fromJson(f.readAll()).array().size();
                }));
            }
            const double s = store.median(), b = baseline.median();
            std::printf("%-12s %8.1f %12.1f (%6.1f-%6.1f) %12.1f (%6.1f-%6.1f) %7.2f\n",
                        isPlaylists ? "playlists" : "relocation", double(bytes.size()) / (1 << 20), s, store.ms.front(),
                        store.ms.back(), b, baseline.ms.front(), baseline.ms.back(), s / b);
            std::fflush(stdout);
        }
    }
    return 0;
}
