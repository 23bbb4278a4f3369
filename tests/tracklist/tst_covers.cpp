// Decoded covers are shared by every view: a picture is decoded once per size
// and shape whichever track or view asks for it, and the least recently used
// results go first.
#include "services/nowplaying/CoverImages.h"
#include "views/tracklist/CoverCache.h"

#include <QBuffer>
#include <QSignalSpy>
#include <QtTest>

#include <atomic>

namespace {

QByteArray png(QColor color, QSize size = QSize(16, 16))
{
    QImage image(size, QImage::Format_RGB32);
    image.fill(color);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// A picture left in a file: counts its reads.
class CountedSource : public TrackPicture::Source
{
public:
    explicit CountedSource(QByteArray bytes) : m_bytes(std::move(bytes)) {}
    std::optional<QByteArray> read() const override
    {
        ++reads;
        return m_bytes;
    }
    std::shared_ptr<const Source> relocated(const QString &) const override
    {
        return std::make_shared<CountedSource>(m_bytes);
    }
    mutable std::atomic<int> reads{0};

private:
    QByteArray m_bytes;
};

Track track(const QString &path, const TrackPicture &picture)
{
    return Track(Track::Fields{.url = QUrl::fromLocalFile(path), .artworkData = picture});
}

} // namespace

class CoversTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void init()
    {
        CoverImages::shared().forget();
        TrackPicture::forgetKeptBytes();
    }

    void anAlbumCoverIsDecodedOncePerSize()
    {
        // Twelve tracks of an album share their cover; the track list, the
        // history and the player bar all show it: one decoding per size.
        const QByteArray bytes = png(Qt::red);
        const auto source = std::make_shared<CountedSource>(bytes);
        QList<Track> album;
        for (int i = 0; i < 12; ++i)
            album.append(track(QStringLiteral("/Album/%1.mp3").arg(i), TrackPicture::inFile(bytes, source)));
        CoverCache list;
        CoverCache history;
        QSignalSpy listReady(&list, &CoverCache::coverReady);
        const int before = CoverImages::shared().decodings();
        for (const Track &t : std::as_const(album)) {
            list.filled(t, QSize(40, 40));
            history.filled(t, QSize(40, 40));
        }
        QTRY_COMPARE(listReady.size(), album.size());
        for (const Track &t : std::as_const(album)) {
            QCOMPARE(list.filled(t, QSize(40, 40)).status, CoverCache::Status::ready);
            QCOMPARE(history.filled(t, QSize(40, 40)).status, CoverCache::Status::ready);
        }
        const std::optional<CoverImages::Picture> bar = CoverImages::picture(album.at(5));
        QVERIFY(bar);
        QCOMPARE(CoverImages::shared().filling(*bar, QSize(40, 40)).result().pixelColor(20, 20), QColor(Qt::red));
        QCOMPARE(CoverImages::shared().decodings() - before, 1);
        QCOMPARE(list.isDecodable(album.at(3)), std::optional<bool>(true));

        // Another size is another decoding; the bytes were read once.
        list.filled(album.at(0), QSize(200, 200));
        QTRY_COMPARE(list.filled(album.at(0), QSize(200, 200)).status, CoverCache::Status::ready);
        QCOMPARE(CoverImages::shared().decodings() - before, 2);
        QCOMPARE(source->reads.load(), 1);
    }

    void bytesThatAreNoPictureAreToldOnce()
    {
        const Track broken = track(QStringLiteral("/a.mp3"), TrackPicture(QByteArray("not a picture")));
        CoverCache covers;
        QSignalSpy ready(&covers, &CoverCache::coverReady);
        QCOMPARE(covers.filled(broken, QSize(40, 40)).status, CoverCache::Status::decoding);
        QTRY_COMPARE(ready.size(), 1);
        QCOMPARE(covers.filled(broken, QSize(40, 40)).status, CoverCache::Status::undecodable);
        QCOMPARE(covers.isDecodable(broken), std::optional<bool>(false));
        QVERIFY(covers.decodeFull(broken).result().isNull());
    }

    void theLeastRecentlyUsedGoFirst()
    {
        // Covers filled to 2048 x 2048 pixels (16 MiB each): four fit in
        // the budget. The one looked at last stays when a fifth comes.
        const QSize big(2048, 2048);
        QList<TrackPicture> pictures;
        for (const QColor color : {Qt::red, Qt::green, Qt::blue, Qt::yellow, Qt::cyan})
            pictures.append(TrackPicture(png(color)));
        CoverImages &covers = CoverImages::shared();
        for (qsizetype i = 0; i < 4; ++i)
            QVERIFY(!covers.image(pictures.at(i), big, CoverImages::Shape::filled).result().isNull());
        QVERIFY(covers.kept(pictures.at(0), big, CoverImages::Shape::filled)); // the oldest, looked at again
        QVERIFY(!covers.image(pictures.at(4), big, CoverImages::Shape::filled).result().isNull());
        QVERIFY(covers.kept(pictures.at(0), big, CoverImages::Shape::filled));
        QVERIFY(!covers.kept(pictures.at(1), big, CoverImages::Shape::filled));
        for (qsizetype i = 2; i < 5; ++i)
            QVERIFY(covers.kept(pictures.at(i), big, CoverImages::Shape::filled));
    }
};

QTEST_GUILESS_MAIN(CoversTest)
#include "tst_covers.moc"
