#include "services/tagwriting/ID3WriterError.h"
#include "services/tagwriting/TagWriting.h"

#include <QtConcurrent/QtConcurrentRun>
#include <QtTest>

class TagWritingTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void errorDescriptions()
    {
        QCOMPARE(ID3WriterError::ioError(QStringLiteral("Invalid FLAC file")).description(),
                 QStringLiteral("Invalid FLAC file"));
        QCOMPARE(ID3WriterError::ioError(QStringLiteral("File not found: a.mp3")).description(),
                 QStringLiteral("File not found: a.mp3"));
        QCOMPARE(QString::fromUtf8(ID3WriterError::ioError(QStringLiteral("File not found: \u00e9.mp3")).what()),
                 QStringLiteral("File not found: \u00e9.mp3"));
        QVERIFY(ID3WriterError::notAnMP3().isNotAnMP3());
        QVERIFY(ID3WriterError::notAnMP3().message().isEmpty());
    }

    void errorCrossesFuture()
    {
        QFuture<void> future = QtConcurrent::run([] { throw ID3WriterError::ioError(QStringLiteral("Invalid FLAC metadata")); });
        try {
            future.waitForFinished();
            QFAIL("no error arrived");
        } catch (const ID3WriterError &error) {
            QCOMPARE(error, ID3WriterError::ioError(QStringLiteral("Invalid FLAC metadata")));
        }
    }

    void fieldsWithOnlyMimeType()
    {
        const ID3TagFields fields{{}, {}, {}, {}, {}, {}, QStringLiteral("image/png")};
        QVERIFY(!fields.title && !fields.artist && !fields.album && !fields.albumArtist && !fields.year
                && !fields.artworkData);
        QCOMPARE(fields.artworkMimeType, QStringLiteral("image/png"));
    }

    void supportsTagWriting_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("supported");
        QTest::newRow("flac") << "/nowhere/a.flac" << true;
        QTest::newRow("MP3") << "/nowhere/a.MP3" << true;
        QTest::newRow("Mp3") << "/nowhere/b.Mp3" << true;
        QTest::newRow("FLAC") << "/nowhere/b.FLAC" << true;
        QTest::newRow("ogg") << "/nowhere/a.ogg" << false;
        QTest::newRow("m4a") << "/nowhere/a.m4a" << false;
        QTest::newRow("no extension") << "/nowhere/mp3" << false;
    }

    void supportsTagWriting()
    {
        QFETCH(QString, path);
        QFETCH(bool, supported);
        QCOMPARE(TagWriting::supportsTagWriting(QUrl::fromLocalFile(path)), supported);
    }
};

QTEST_GUILESS_MAIN(TagWritingTest)
#include "tst_tagwriting.moc"
