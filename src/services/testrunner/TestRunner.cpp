/*
 * Runs the self-test suites one after another on a thread made for the run, then returns the
 * passed and failed counts on the thread that asked for them.
 */
#include "services/testrunner/TestRunner.h"

#include "services/testrunner/SelfTestRun.h"
#include "services/testrunner/TestMusicFolder.h"
#include "services/testrunner/TestReport.h"

#include <QCoro/QCoroThread>
#include <QThread>

#include <memory>

QCoro::Task<TestRunner::Summary> TestRunner::runAllTests()
{
    // Taken before the first hop; afterwards currentThread() would name the run's own thread.
    QThread *caller = QThread::currentThread();
    // The run's own thread keeps file and service waits off the interface.
    auto runThread = std::make_unique<QThread>();
    runThread->setObjectName(QStringLiteral("Self-test"));
    runThread->start();
    co_await QCoro::moveToThread(runThread.get());

    TestReport report;
    const QString folder = TestMusicFolder::path();
    report.printBanner(folder);

    SelfTestRun run(folder, report);
    run.directoryTraversal();
    co_await run.tagServiceMetadata();
    co_await run.waveformPeaks();
    run.playlistExport();
    co_await run.audioEngine();

    report.printSummary();
    const Summary summary{report.passed(), report.failed()};

    // The hop back comes before quit() and wait(): a thread cannot wait for itself, and destroying
    // a QThread that still runs aborts the program.
    co_await QCoro::moveToThread(caller);
    runThread->quit();
    runThread->wait();
    co_return summary;
}
