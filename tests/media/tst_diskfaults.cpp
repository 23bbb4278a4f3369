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
#include <QTemporaryDir>
#include <QtTest>

#include <cmath>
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
};

QTEST_GUILESS_MAIN(DiskFaultsTest)
#include "tst_diskfaults.moc"
