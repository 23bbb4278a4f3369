// The start-up deferral: while the program starts, reads on other threads
// wait for preload() instead of loading FFmpeg themselves, then read as
// usual; the deferring thread itself never waits. Each case needs a process
// of its own (CTest runs one case per process).
#include "Fixtures.h"
#include "platform/media/FFmpegLibrary.h"
#include "platform/media/MediaAsset.h"

#include <QtTest>

#include <cmath>
#include <dlfcn.h>
#include <thread>

extern "C" {
#include <libavformat/version.h>
#include <libavutil/macros.h>
}

namespace {

bool formatLibraryLoaded()
{
    return dlopen("libavformat.so." AV_STRINGIFY(LIBAVFORMAT_VERSION_MAJOR), RTLD_LAZY | RTLD_NOLOAD) != nullptr;
}

} // namespace

class FFmpegDeferralTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init()
    {
        if (formatLibraryLoaded())
            QSKIP("FFmpeg is loaded already: this case needs a process of its own");
    }

    void workersWaitForPreload()
    {
        Fixtures::AudioRecipe recipe;
        recipe.format = QStringLiteral("flac");
        recipe.samples = 44100;
        QString error;
        const QString path = Fixtures::cachedAudio(recipe, &error);
        QVERIFY2(!path.isEmpty(), qPrintable(error));

        FFmpegLibrary::deferUntilPreload();
        std::optional<double> durations[2];
        std::thread workers[2];
        for (int i = 0; i < 2; ++i)
            workers[i] = std::thread([&, i] { durations[i] = MediaAsset::open(path).contents().duration; });
        QVERIFY(!formatLibraryLoaded());
        // Longer than a file's reading time (ReadBudget), shorter than the
        // deferral: waiting for the libraries is no part of reading a file.
        QTest::qSleep(1500);
        QVERIFY(!formatLibraryLoaded());
        FFmpegLibrary::preload();
        for (std::thread &worker : workers)
            worker.join();
        QVERIFY(formatLibraryLoaded());
        for (const std::optional<double> &duration : durations) {
            QVERIFY(duration);
            QCOMPARE(std::round(*duration * 1000), 1000.0);
        }
    }

    void deferringThreadLoadsAtOnce()
    {
        FFmpegLibrary::deferUntilPreload();
        // Waiting here would wait for a preload this thread is to start.
        QVERIFY(FFmpegLibrary::available());
        QVERIFY(formatLibraryLoaded());
        // A worker coming later finds them loaded.
        bool available = false;
        std::thread worker([&] { available = FFmpegLibrary::available(); });
        worker.join();
        QVERIFY(available);
    }
};

QTEST_GUILESS_MAIN(FFmpegDeferralTest)
#include "tst_ffmpegdeferral.moc"
