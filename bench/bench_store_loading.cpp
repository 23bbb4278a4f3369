// What loading a store costs by its size, and how long it holds the
// interface thread: the playlists and the relocation records files of a
// generated library (realistic paths, fingerprints and bookmarks) at several
// sizes. Each round alternates
//   A  the store read on the calling thread (as the self-test does): the
//      whole load holds that thread;
//   B  the store read on a worker (as the window does): the longest the
//      calling thread's event loop went without a turn, from construction
//      until the content arrived (a 1 ms timer ticks meanwhile), and the
//      time until it arrived;
//   C  a bare read and JSON parse of the same bytes, the baseline of the
//      decode.
// For the playlists, the per-URL work of the decode is also timed against
// the same work done as before (every URL parsed twice). Medians with
// min-max.
// Usage: bench_store_loading [rounds]

#include "platform/foundation/Paths.h"
#include "services/playlists/PlaylistManager.h"
#include "services/relocation/RelocationStore.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <memory>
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

// The longest the event loop went without a turn while a store was read on
// a worker (open makes it and has it call arrived); the time until its
// content arrived in *until.
using Open = std::function<std::shared_ptr<void>(const std::function<void()> &arrived)>;
double longestStall(const Open &open, double *until)
{
    QElapsedTimer clock;
    clock.start();
    qint64 last = 0, longest = 0;
    QTimer ticks;
    ticks.setInterval(1);
    QObject::connect(&ticks, &QTimer::timeout, [&] {
        const qint64 now = clock.nsecsElapsed();
        longest = std::max(longest, now - last);
        last = now;
    });
    QEventLoop loop;
    bool done = false;
    const std::shared_ptr<void> store = open([&] {
        done = true;
        loop.quit();
    });
    ticks.start();
    if (!done)
        loop.exec();
    *until = double(clock.nsecsElapsed()) / 1e6;
    longest = std::max(longest, clock.nsecsElapsed() - last);
    return double(longest) / 1e6;
}

// The URL texts of a playlists file.
QStringList urlTexts(const QByteArray &json)
{
    QStringList texts;
    for (const QJsonValue p : QJsonDocument::fromJson(json).array()) {
        for (const QJsonValue u : p.toObject().value(QStringLiteral("trackURLs")).toArray())
            texts.append(u.toString());
    }
    return texts;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const int rounds = argc > 1 ? std::max(1, atoi(argv[1])) : 5;
    QTemporaryDir dir;
    std::printf("ms, median (min-max) of %d rounds\n", rounds);
    std::printf("%-10s %5s %22s %22s %22s %22s\n", "store", "MB", "A held: read here", "B held: on a worker",
                "B until arrived", "C read+parse");
    const auto cell = [](Figures &f) {
        const double m = f.median();
        std::printf(" %9.1f (%5.0f-%5.0f)", m, f.ms.front(), f.ms.back());
    };
    for (const bool isPlaylists : {true, false}) {
        for (const int mb : {1, 4, 16, 32, 48}) {
            const QString path =
                dir.filePath(isPlaylists ? QStringLiteral("playlists.json") : QStringLiteral("relocation.json"));
            const QByteArray bytes = isPlaylists ? playlists(qint64(mb) << 20) : records(qint64(mb) << 20);
            QFile file(path);
            if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size())
                return 1;
            file.close();
            Figures here, stall, arrived, baseline;
            for (int r = 0; r < rounds; ++r) {
                here.add(timed([&] {
                    if (isPlaylists)
                        PlaylistManager(QUrl::fromLocalFile(path));
                    else
                        RelocationStore(QUrl::fromLocalFile(path));
                }));
                double until = 0;
                stall.add(longestStall(
                    [&](const std::function<void()> &done) -> std::shared_ptr<void> {
                        const QUrl url = QUrl::fromLocalFile(path);
                        if (isPlaylists) {
                            auto manager =
                                std::make_shared<PlaylistManager>(url, nullptr, PlaylistManager::Loading::InBackground);
                            QObject::connect(manager.get(), &PlaylistManager::loaded, done);
                            return manager;
                        }
                        auto store = std::make_shared<RelocationStore>(url, RelocationStore::Loading::InBackground);
                        store->whenLoaded(done);
                        return store;
                    },
                    &until));
                arrived.add(until);
                baseline.add(timed([&] {
                    QFile f(path);
                    f.open(QIODevice::ReadOnly);
                    (void)QJsonDocument::fromJson(f.readAll()).array().size();
                }));
            }
            std::printf("%-10s %5.1f", isPlaylists ? "playlists" : "relocation", double(bytes.size()) / (1 << 20));
            for (Figures *f : {&here, &stall, &arrived, &baseline})
                cell(*f);
            std::printf("\n");
            std::fflush(stdout);
        }
    }

    // The per-URL work of the playlists decode, now and as before.
    const QStringList texts = urlTexts(playlists(qint64(16) << 20));
    Figures now, before;
    std::size_t sink = 0;
    for (int r = 0; r < rounds; ++r) {
        now.add(timed([&] {
            for (const QString &text : texts) {
                QUrl url(text, QUrl::StrictMode);
                const QString written = url.toString(QUrl::FullyEncoded);
                sink += (written == text ? Paths::parsedURL(std::move(url)) : Paths::url(written)).isValid();
            }
        }));
        before.add(timed([&] {
            for (const QString &text : texts)
                sink += Paths::url(QUrl(text, QUrl::StrictMode).toString(QUrl::FullyEncoded)).isValid();
        }));
    }
    std::printf("per-URL work of %lld URLs (16 MB of playlists): now", qlonglong(texts.size()));
    cell(now);
    std::printf(", as before");
    cell(before);
    std::printf(" (%zu)\n", sink % 2);
    return 0;
}
