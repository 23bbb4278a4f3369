// A process whose allocator is preloaded (jemalloc, as users and profilers
// do): FFmpeg and its dependencies allocate and free with that allocator, so
// tags read and files play as without it. The test runs itself again with
// the allocator preloaded; that run reads and plays in readAndPlay().
#include "Fixtures.h"
#include "platform/media/MediaAsset.h"
#include "platform/sound/AudioEngine.h"
#include "platform/sound/AudioFile.h"
#include "platform/sound/NullOutput.h"
#include "platform/sound/PlayerNode.h"

#include <QFile>
#include <QProcess>
#include <QtTest>

#include <algorithm>
#include <atomic>
#include <cmath>

namespace {

// Names the variable through which withPreloadedAllocator() tells its child which library to look
// for. In a plain run it is unset and readAndPlay() skips that check.
const char expectedPreload[] = "ORVANTIS_EXPECTED_PRELOAD";

// A second of a tone, titled, in format.
QString titledTone(const QString &format)
{
    Fixtures::AudioRecipe recipe;
    recipe.format = format;
    recipe.sampleRate = 48000;
    // 48000 samples at 48000 Hz make one second, the duration readAndPlay() expects.
    recipe.samples = 48000;
    recipe.title = QStringLiteral("Tone");
    QString error;
    const QString path = Fixtures::cachedAudio(recipe, &error);
    if (path.isEmpty())
        qWarning() << error;
    return path;
}

} // namespace

class FFmpegAllocatorTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void formats_data()
    {
        QTest::addColumn<QString>("format");
        for (const char *format : {"flac", "mp3", "m4a"})
            QTest::newRow(format) << QString::fromLatin1(format);
    }

    // Run here without the preload, and by withPreloadedAllocator() with it.
    void readAndPlay_data() { formats_data(); }
    void readAndPlay()
    {
        QFETCH(QString, format);
        if (const QByteArray preload = qgetenv(expectedPreload); !preload.isEmpty()) {
            QFile maps(QStringLiteral("/proc/self/maps"));
            // The dynamic loader only warns when it cannot preload a library and then runs the
            // program without it, so the child looks for the library's path among its own
            // mappings. Without this the run could pass on the usual allocator.
            QVERIFY(maps.open(QIODevice::ReadOnly));
            QVERIFY2(maps.readAll().contains(preload), "the allocator is not in use");
        }
        const QString path = titledTone(format);
        QVERIFY(!path.isEmpty());

        const MediaAsset asset = MediaAsset::open(path);
        QStringList titles;
        for (const MetadataItem &item : asset.contents().metadata.value_or(QList<MetadataItem>())) {
            if (item.commonKey == MetadataCommonKey::title)
                titles.append(item.stringValue.value_or(QString()));
        }
        QCOMPARE(titles, QStringList{QStringLiteral("Tone")});
        QVERIFY(asset.contents().duration);
        // Lossy encoders may pad the sound, so the duration is compared in whole seconds: 1.05
        // counts as 1.
        QCOMPARE(std::round(*asset.contents().duration), 1.0);

        QString error;
        const std::shared_ptr<AudioFile> file = AudioFile::open(path, &error);
        QVERIFY2(file, qPrintable(error));
        // The engine goes first: it plays the node.
        PlayerNode node;
        auto owned = std::make_unique<NullOutput>(NullOutput::Clock::test, 48000);
        // The engine takes ownership of the output on the next lines; this pointer lets the test
        // go on driving it and read its capture.
        NullOutput *output = owned.get();
        output->setCapturing(true);
        AudioEngine engine(std::move(owned));
        engine.attach(node);
        QVERIFY(engine.start());
        std::atomic_bool played{false};
        node.scheduleFile(file, PlayerNode::CompletionCallbackType::dataPlayedBack,
                          [&played](PlayerNode::CompletionCallbackType) { played = true; });
        node.play();
        // The file's 48000 frames take 48 steps of 1000; the limit of 60000 leaves a quarter of a
        // second for padding. The wait in each step lets events and other threads run.
        for (int frames = 0; frames < 60000 && !played; frames += 1000) {
            output->advance(1000);
            QTest::qWait(1);
        }
        QTRY_VERIFY(played);
        const std::vector<float> &heard = *output->capture();
        // The largest absolute sample. It starts from 0, so an empty capture fails the check
        // below.
        const float loudest = std::transform_reduce(
            heard.begin(), heard.end(), 0.0f, [](float a, float b) { return std::max(a, b); },
            [](float sample) { return std::abs(sample); });
        QVERIFY2(loudest > 0.3f, qPrintable(QString::number(loudest)));
        node.stop();
        engine.stop();
    }

    void withPreloadedAllocator()
    {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
        QSKIP("The sanitizers bring an allocator of their own, which must come first.");
#endif
        const QString allocator = QStringLiteral("/usr/lib/x86_64-linux-gnu/libjemalloc.so.2");
        QVERIFY2(QFile::exists(allocator), "libjemalloc2 is not installed (scripts/deps.sh)");
        QProcess child;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("LD_PRELOAD"), allocator);
        // The same path goes into both variables, so the child checks for the very library it was
        // told to preload.
        env.insert(QString::fromLatin1(expectedPreload), allocator);
        child.setProcessEnvironment(env);
        child.setProcessChannelMode(QProcess::MergedChannels);
        // Naming the one function keeps the child from running withPreloadedAllocator() again and
        // starting children of its own.
        child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("readAndPlay")});
        QVERIFY(child.waitForFinished(120000));
        const QString output = QString::fromLocal8Bit(child.readAll());
        // A QtTest program exits with its number of failures, so 0 means that none failed; a crash
        // shows in the exit status instead.
        QVERIFY2(child.exitStatus() == QProcess::NormalExit && child.exitCode() == 0, qPrintable(output));
    }
};

QTEST_GUILESS_MAIN(FFmpegAllocatorTest)
#include "tst_ffmpegallocator.moc"
