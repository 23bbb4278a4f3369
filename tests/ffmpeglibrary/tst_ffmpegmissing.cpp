// A system where the FFmpeg libraries cannot be loaded: reading and playing
// fail like an unreadable file, with the reason logged once, and nothing
// crashes. TagLib's tags still read.
#include "Fixtures.h"
#include "platform/media/FFmpegLibrary.h"
#include "platform/media/MediaAsset.h"
#include "platform/sound/AudioFile.h"

#include <QtTest>

#include <cstring>
#include <dlfcn.h>

// Refuses FFmpeg's libraries; every other load goes through.
extern "C" void *dlopen(const char *file, int mode)
{
    static const auto real = reinterpret_cast<void *(*)(const char *, int)>(dlsym(RTLD_NEXT, "dlopen"));
    if (file && (std::strncmp(file, "libav", 5) == 0 || std::strncmp(file, "libsw", 5) == 0))
        return nullptr;
    return real(file, mode);
}

// A one-second file of the format, titled "Title"; "" when it cannot be made.
static QString titledFile(const QString &format)
{
    Fixtures::AudioRecipe recipe;
    recipe.format = format;
    recipe.title = QStringLiteral("Title");
    QString error;
    const QString path = Fixtures::cachedAudio(recipe, &error);
    if (path.isEmpty())
        qWarning() << error;
    return path;
}

class FFmpegMissingTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        QTest::ignoreMessage(QtWarningMsg,
                             QRegularExpression(QStringLiteral("^Audio files cannot be read or played: the FFmpeg "
                                                               "libraries could not be loaded \\(libav")));
        QVERIFY(!FFmpegLibrary::available());
        // Said once, not at every file.
        QVERIFY(!FFmpegLibrary::available());
    }

    void formats_data()
    {
        QTest::addColumn<QString>("format");
        for (const char *format : {"mp3", "flac", "m4a"})
            QTest::newRow(format) << QString::fromLatin1(format);
    }

    void readingGivesTagsWithoutStreams_data() { formats_data(); }
    void readingGivesTagsWithoutStreams()
    {
        QFETCH(QString, format);
        const QString path = titledFile(format);
        QVERIFY(!path.isEmpty());
        const MediaAsset asset = MediaAsset::open(path);
        QVERIFY(!asset.contents().duration);
        QVERIFY(!asset.loadAudioTracks());
        QStringList titles;
        for (const MetadataItem &item : asset.contents().metadata.value_or(QList<MetadataItem>())) {
            if (item.commonKey == MetadataCommonKey::title)
                titles.append(item.stringValue.value_or(QString()));
        }
        QCOMPARE(titles, QStringList{QStringLiteral("Title")});
    }

    void playingFailsWithTheReason_data() { formats_data(); }
    void playingFailsWithTheReason()
    {
        QFETCH(QString, format);
        const QString path = titledFile(format);
        QVERIFY(!path.isEmpty());
        QString error;
        QVERIFY(!AudioFile::open(path, &error));
        QVERIFY2(error.contains(QStringLiteral("the FFmpeg libraries could not be loaded")), qPrintable(error));
    }
};

QTEST_GUILESS_MAIN(FFmpegMissingTest)
#include "tst_ffmpegmissing.moc"
