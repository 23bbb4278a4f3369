#include "app/selftest/TestRunner.h"

#include "app/selftest/SelfTestRun.h"
#include "app/selftest/TestMusicFolder.h"
#include "app/selftest/TestReport.h"
#include "app/selftest/ThreadHop.h"

#include <QObject>
#include <QThread>

#include <memory>

QCoro::Task<TestRunner::Summary> TestRunner::runAllTests()
{
    QObject caller;
    // The run's own thread keeps file and service waits off the interface.
    auto runThread = std::make_unique<QThread>();
    runThread->setObjectName(QStringLiteral("Self-test"));
    auto runContext = std::make_unique<QObject>();
    runContext->moveToThread(runThread.get());
    runThread->start();
    co_await continueIn(runContext.get());

    TestReport report;
    const QString folder = TestMusicFolder::path();
    report.printBanner(folder);

    SelfTestRun run(folder, report, runContext.get());
    run.directoryTraversal();
    co_await run.tagServiceMetadata();
    co_await run.waveformPeaks();
    run.playlistExport();
    co_await run.audioEngine();

    report.printSummary();
    const Summary summary{report.passed(), report.failed()};

    co_await continueIn(&caller);
    runThread->quit();
    runThread->wait();
    // The thread has finished: nothing can be delivered to its context now.
    runContext.reset();
    co_return summary;
}
