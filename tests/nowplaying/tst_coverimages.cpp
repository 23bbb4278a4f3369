// The covers kept as tracks go by: however many different pictures were
// read and shown, the picture bytes and the decoded covers kept stay within
// their counts, the latest among them.
#include "services/nowplaying/CoverImages.h"

#include <QBuffer>
#include <QImage>
#include <QtTest>

namespace {

QByteArray png(int seed)
{
    QImage image(8, 8, QImage::Format_RGB32);
    image.fill(QColor::fromRgb(seed & 0xff, (seed >> 8) & 0xff, 77));
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// A picture "in its file", read from memory, counting its reads.
class InMemory : public TrackPicture::Source
{
public:
    explicit InMemory(QByteArray bytes) : m_bytes(std::move(bytes)) {}
    std::optional<QByteArray> read() const override
    {
        ++reads;
        return m_bytes;
    }
    std::shared_ptr<const Source> relocated(const QString &) const override
    {
        return std::make_shared<InMemory>(m_bytes);
    }
    static inline int reads = 0;

private:
    QByteArray m_bytes;
};

} // namespace

class CoverImagesTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void manyPicturesKeepACount()
    {
        CoverImages &covers = CoverImages::shared();
        covers.forget();
        const QSize size(40, 40);
        QList<TrackPicture> pictures;
        for (int i = 0; i < 1500; ++i)
            pictures.append(TrackPicture(png(i)));
        for (const TrackPicture &picture : std::as_const(pictures)) {
            QVERIFY(!covers.image(picture, size, CoverImages::Shape::filled).result().isNull());
            QVERIFY(covers.keptCount() <= CoverImages::mostKept);
        }
        QCOMPARE(covers.keptCount(), CoverImages::mostKept);
        QVERIFY(covers.keptBytes() <= CoverImages::mostKept * size.width() * size.height() * 4);
        QVERIFY(covers.kept(pictures.last(), size, CoverImages::Shape::filled));
        QVERIFY(!covers.kept(pictures.first(), size, CoverImages::Shape::filled));
    }

    // The bytes of pictures read from their files are kept for a few dozen
    // pictures, however small, the latest among them.
    void manyPicturesReadKeepACount()
    {
        TrackPicture::forgetKeptBytes();
        QList<TrackPicture> pictures;
        for (int i = 0; i < 500; ++i) {
            const QByteArray bytes = png(i);
            pictures.append(TrackPicture::inFile(bytes, std::make_shared<InMemory>(bytes)));
        }
        for (const TrackPicture &picture : std::as_const(pictures)) {
            QVERIFY(!picture.readBytes().isEmpty());
            QVERIFY(TrackPicture::keptBytes().pictures <= TrackPicture::mostKept);
        }
        QCOMPARE(TrackPicture::keptBytes().pictures, TrackPicture::mostKept);
        const int readsBefore = InMemory::reads;
        QVERIFY(!pictures.last().readBytes().isEmpty());
        QCOMPARE(InMemory::reads, readsBefore);
        QVERIFY(!pictures.first().readBytes().isEmpty());
        QCOMPARE(InMemory::reads, readsBefore + 1);
    }
};

QTEST_GUILESS_MAIN(CoverImagesTest)
#include "tst_coverimages.moc"
