// Cover normalisation: JPEG and PNG kept byte for byte, other pictures
// re-encoded as PNG of the same pixels, anything else refused.
#include "Fixtures.h"
#include "services/artwork/Artwork.h"

#include <QBuffer>
#include <QFile>
#include <QImage>
#include <QTemporaryDir>
#include <QtConcurrent>
#include <QtTest>

using Artwork::normalizedArtworkData;
using Normalized = std::optional<Artwork::NormalizedArtwork>;

namespace {

// Every pixel gets its own colour and the blue checkerboard flips between neighbours, so a
// shifted, scaled or mirrored result cannot compare equal. The factors keep channels within 0 to
// 255: the last column gives 19 * 12 = 228, the last row 11 * 20 = 220.
QImage picture()
{
    QImage image(20, 12, QImage::Format_RGB32);
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x)
            image.setPixelColor(x, y, QColor(x * 12, y * 20, (x + y) % 2 ? 255 : 0));
    }
    return image;
}

QByteArray encoded(const QImage &image, const char *format)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format);
    return bytes;
}

// Qt reads GIF but does not write it: ffmpeg draws one frame of its test
// pattern.
QByteArray gifPicture()
{
    // The static runs ffmpeg once, however many tests ask. The file is read whole before the
    // lambda ends, because the temporary folder is deleted with it; an unreadable file gives an
    // empty array.
    static const QByteArray bytes = [] {
        QTemporaryDir folder;
        const QString path = folder.filePath(QStringLiteral("pattern.gif"));
        Fixtures::runFfmpeg({QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                             QStringLiteral("testsrc=size=24x16"), QStringLiteral("-frames:v"), QStringLiteral("1"),
                             path});
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }();
    return bytes;
}

// Brings both sides to one pixel format, since QImage equality also looks at the format and two
// decoders may choose different ones for the same colours.
QImage pixels(const QByteArray &bytes)
{
    return QImage::fromData(bytes).convertToFormat(QImage::Format_ARGB32);
}

} // namespace

class ArtworkTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void keptOrConverted_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("mimeType");
        QTest::addColumn<bool>("unchanged");
        const QImage image = picture();
        QTest::newRow("jpeg") << encoded(image, "JPEG") << "image/jpeg" << true;
        QTest::newRow("png") << encoded(image, "PNG") << "image/png" << true;
        QTest::newRow("bmp") << encoded(image, "BMP") << "image/png" << false;
        QTest::newRow("tiff") << encoded(image, "TIFF") << "image/png" << false;
        QTest::newRow("gif") << gifPicture() << "image/png" << false;
    }

    void keptOrConverted()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, mimeType);
        QFETCH(bool, unchanged);
        // A missing image plugin or a failed ffmpeg run stops here, before it can be mistaken for
        // a refusal by the normalisation.
        QVERIFY2(!QImage::fromData(bytes).isNull(), "the fixture decodes");

        const Normalized result = normalizedArtworkData(bytes);
        QVERIFY(result);
        QCOMPARE(result->mimeType, mimeType);
        if (unchanged) {
            QCOMPARE(result->data, bytes);
        } else {
            QVERIFY(result->data.startsWith("\x89PNG\r\n\x1a\n"));
            QCOMPARE(pixels(result->data), pixels(bytes));
        }
    }

    void refused_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        const QByteArray png = encoded(picture(), "PNG");
        QTest::newRow("empty") << QByteArray();
        QTest::newRow("text") << QByteArray("<html>no picture</html>");
        QTest::newRow("jpeg signature, no picture") << QByteArray("\xFF\xD8\xFF\xE0 garbage after the marker");
        QTest::newRow("png signature, no picture") << QByteArray("\x89PNG\r\n\x1a\n garbage");
        // 30 bytes cover the 8-byte signature, the 8 bytes of chunk length and type, the 13 bytes
        // of IHDR fields and one checksum byte: the size can be read, but there is no pixel data.
        QTest::newRow("png cut after its header") << png.left(30);
        QTest::newRow("zeros") << QByteArray(4096, '\0');
    }

    void refused()
    {
        QFETCH(QByteArray, bytes);
        QCOMPARE(normalizedArtworkData(bytes), std::nullopt);
    }

    void worksOffTheMainThread()
    {
        // One call mixes the three outcomes: converted (BMP, GIF), kept (JPEG) and refused (text).
        const QList<QByteArray> inputs{encoded(picture(), "BMP"), encoded(picture(), "JPEG"), gifPicture(),
                                       QByteArray("nothing")};
        // blockingMapped returns results in input order, so each can be compared by index with the
        // same call made on the main thread.
        const QList<Normalized> results = QtConcurrent::blockingMapped(inputs, normalizedArtworkData);
        QCOMPARE(results.size(), inputs.size());
        for (qsizetype index = 0; index < inputs.size(); ++index)
            QCOMPARE(results.at(index), normalizedArtworkData(inputs.at(index)));
    }
};

// QImage needs no QGuiApplication, so the test runs without a display.
QTEST_GUILESS_MAIN(ArtworkTest)
#include "tst_artwork.moc"
