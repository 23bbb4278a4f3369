// Slow and failing disks under every reader of media: tags with format
// details, waveform peaks and playback. A slow disk makes the answer late,
// never different; a read error is said as such, never taken for the end of
// the file.
#include "DiskFaults.h"
#include "Fixtures.h"
#include "audio/waveform/WaveformExtractor.h"
#include "platform/sound/AudioFile.h"
#include "services/tags/TagReading.h"

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <cmath>
#include <cstdio>
#include <memory>
#include <thread>
#include <vector>

namespace {

enum class Reader {
    tags,
    peaks,
    playback
};

enum class Fault {
    slowFirstRead,
    errorAtTheStart,
    errorInTheMiddle
};

// What one reader made of one file.
struct Outcome
{
    QString title;
    double seconds = 0; // tags: duration; playback: frames read / rate
    int sampleRate = 0;
    bool placeholder = false;
    QString error;
};

bool isPlaceholder(const QList<float> &heights)
{
    return heights.size() == 160 && qFuzzyCompare(heights[0], 0.5f) &&
           qFuzzyCompare(heights[15], float(std::sin(3.0) * 0.4 + 0.5));
}

Outcome read(Reader reader, const QString &path)
{
    Outcome outcome;
    switch (reader) {
    case Reader::tags: {
        const Track track = TagReading::readMetadata(QUrl::fromLocalFile(path));
        outcome.title = track.title;
        outcome.seconds = track.duration;
        outcome.sampleRate = int(track.sampleRate.value_or(0));
        break;
    }
    case Reader::peaks:
        outcome.placeholder =
            isPlaceholder(WaveformExtractor::shared().extractPeaks(QUrl::fromLocalFile(path), 160).result());
        break;
    case Reader::playback: {
        const std::unique_ptr<AudioFile> file = AudioFile::open(path, &outcome.error);
        if (!file)
            break;
        outcome.sampleRate = file->sampleRate();
        std::vector<float> buffer(size_t(4096) * size_t(file->channelCount()));
        qint64 frames = 0;
        while (true) {
            const qint64 n = file->read(buffer.data(), 4096);
            frames += n;
            if (n < 4096)
                break;
        }
        outcome.seconds = double(frames) / file->sampleRate();
        outcome.error = file->errorString();
        break;
    }
    }
    return outcome;
}

// The child process of readsEndWithTheApplication: reader reads path on a
// thread, held in a read at heldAt (the file's start: its open is under
// way); the application object goes meanwhile, and then the disk answers.
// Prints what the reader made of the file.
int readWhileTheApplicationGoes(int argc, char *argv[])
{
    if (argc < 5)
        return 2;
    auto application = std::make_unique<QCoreApplication>(argc, argv);
    const QString path = QString::fromLocal8Bit(argv[2]);
    const Reader reader = qstrcmp(argv[3], "tags") == 0 ? Reader::tags : Reader::playback;
    DiskFaults::Fault held;
    held.marker = QFile::encodeName(path);
    held.holdFrom = QByteArray(argv[4]).toLongLong();
    held.holdTo = held.holdFrom + 1;
    const DiskFaults disk({held});
    Outcome outcome;
    std::thread reading([&] { outcome = read(reader, path); });
    while (DiskFaults::heldReads() == 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    application.reset();
    DiskFaults::releaseHeldReads();
    reading.join();
    std::printf("%s|%.3f|%s\n", outcome.title.toUtf8().constData(), outcome.seconds,
                outcome.error.toUtf8().constData());
    return 0;
}

} // namespace

Q_DECLARE_METATYPE(Reader)
Q_DECLARE_METATYPE(Fault)

class DiskFaultsTest : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        for (const QString &format : {QStringLiteral("mp3"), QStringLiteral("flac")}) {
            Fixtures::AudioRecipe recipe;
            recipe.format = format;
            recipe.samples = 3 * 44100;
            recipe.title = QStringLiteral("Title");
            recipe.artist = QStringLiteral("Artist");
            QString why;
            for (const QString &prefix :
                 {QStringLiteral("slow"), QStringLiteral("eio-start"), QStringLiteral("eio-middle")})
                QVERIFY2(Fixtures::copyAudio(recipe, m_dir.filePath(prefix + QStringLiteral("-a.") + format), &why),
                         qPrintable(why));
        }
    }

    void readers_data()
    {
        QTest::addColumn<QString>("format");
        QTest::addColumn<Fault>("fault");
        QTest::addColumn<Reader>("reader");
        const QList<std::pair<const char *, Fault>> faults{{"first read 1.2 s late", Fault::slowFirstRead},
                                                           {"error at the start", Fault::errorAtTheStart},
                                                           {"error in the middle", Fault::errorInTheMiddle}};
        const QList<std::pair<const char *, Reader>> readers{
            {"tags", Reader::tags}, {"peaks", Reader::peaks}, {"playback", Reader::playback}};
        for (const char *format : {"mp3", "flac"}) {
            for (const auto &[faultName, fault] : faults) {
                for (const auto &[readerName, reader] : readers)
                    QTest::addRow("%s, %s: %s", format, faultName, readerName)
                        << QString::fromLatin1(format) << fault << reader;
            }
        }
    }

    void readers()
    {
        QFETCH(QString, format);
        QFETCH(Fault, fault);
        QFETCH(Reader, reader);
        const char *prefix = fault == Fault::slowFirstRead     ? "slow"
                             : fault == Fault::errorAtTheStart ? "eio-start"
                                                               : "eio-middle";
        const QString path = m_dir.filePath(QLatin1String(prefix) + QStringLiteral("-a.") + format);
        const qint64 size = QFileInfo(path).size();
        DiskFaults::Fault injected;
        injected.marker = QFile::encodeName(path);
        switch (fault) {
        case Fault::slowFirstRead:
            injected.firstReadDelay = std::chrono::milliseconds(1200);
            break;
        case Fault::errorAtTheStart:
            injected.failFrom = 0;
            break;
        case Fault::errorInTheMiddle:
            // One byte halfway, far from the headers and tags at either end.
            injected.failFrom = size / 2;
            injected.failTo = size / 2 + 1;
            break;
        }
        const DiskFaults disk({injected});
        const Outcome outcome = read(reader, path);
        const QString name = QStringLiteral("\u201c%1\u201d").arg(QFileInfo(path).fileName());
        const QString unreadable = name + QStringLiteral(" could not be read: Input/output error");

        switch (reader) {
        case Reader::tags:
            if (fault == Fault::errorAtTheStart) {
                QVERIFY2(!(outcome.seconds > 0), qPrintable(QString::number(outcome.seconds)));
                QCOMPARE(outcome.sampleRate, 0);
            } else {
                QCOMPARE(outcome.title, QStringLiteral("Title"));
                QVERIFY2(std::abs(outcome.seconds - 3.0) < 0.1, qPrintable(QString::number(outcome.seconds)));
                QCOMPARE(outcome.sampleRate, 44100);
            }
            break;
        case Reader::peaks:
            QCOMPARE(outcome.placeholder, fault != Fault::slowFirstRead);
            break;
        case Reader::playback:
            if (fault == Fault::slowFirstRead) {
                QVERIFY2(outcome.error.isEmpty(), qPrintable(outcome.error));
                QVERIFY2(std::abs(outcome.seconds - 3.0) < 0.01, qPrintable(QString::number(outcome.seconds)));
            } else {
                QCOMPARE(outcome.error, unreadable);
                // Cut short where the read failed, not played to the end.
                QVERIFY2(outcome.seconds < 2.0, qPrintable(QString::number(outcome.seconds)));
            }
            break;
        }
        // The fault was met (the tags lie at the ends of the file, never
        // in its middle).
        if (fault == Fault::slowFirstRead)
            QVERIFY(DiskFaults::delayedReads() > 0);
        else if (fault == Fault::errorAtTheStart || reader != Reader::tags)
            QVERIFY(DiskFaults::failedReads() > 0);
    }

    void readsEndWithTheApplication_data()
    {
        QTest::addColumn<QString>("reader");
        QTest::addColumn<bool>("atTheStart");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("error");
        const QString canceled = QStringLiteral("\u201cslow-a.flac\u201d could not be read: Operation canceled");
        // The tags' reader names the track after its file when it reads nothing.
        QTest::newRow("tags, while the file opens") << "tags" << true << "slow-a"
                                                    << "";
        QTest::newRow("playback, while the file opens") << "playback" << true << "" << canceled;
        QTest::newRow("playback, halfway") << "playback" << false << "" << canceled;
    }

    // Once the application object goes, every read of a media file fails:
    // a reader held by a disk that does not answer ends at its next read
    // when the disk answers, FFmpeg's open included, and reads no further.
    void readsEndWithTheApplication()
    {
        QFETCH(QString, reader);
        QFETCH(bool, atTheStart);
        QFETCH(QString, title);
        QFETCH(QString, error);
        const QString path = m_dir.filePath(QStringLiteral("slow-a.flac"));
        const qint64 heldAt = atTheStart ? 0 : QFileInfo(path).size() / 2;
        QProcess child;
        child.start(QCoreApplication::applicationFilePath(),
                    {QStringLiteral("--read-while-the-application-goes"), path, reader, QString::number(heldAt)});
        QVERIFY(child.waitForFinished(60000));
        QCOMPARE(child.exitStatus(), QProcess::NormalExit);
        QCOMPARE(child.exitCode(), 0);
        const QStringList outcome = QString::fromUtf8(child.readAllStandardOutput()).trimmed().split(QLatin1Char('|'));
        QCOMPARE(outcome.size(), 3);
        QCOMPARE(outcome.at(0), title);
        QCOMPARE(outcome.at(2), error);
        // Of the file's 3 s, no more than was read before the disk held.
        QVERIFY2(outcome.at(1).toDouble() < (atTheStart ? 0.001 : 2.0), qPrintable(outcome.at(1)));
    }
};

int main(int argc, char *argv[])
{
    if (argc > 1 && qstrcmp(argv[1], "--read-while-the-application-goes") == 0)
        return readWhileTheApplicationGoes(argc, argv);
    QCoreApplication application(argc, argv);
    DiskFaultsTest test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}
#include "tst_diskfaults.moc"
