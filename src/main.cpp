#include "services/testrunner/TestRunner.h"
#include "views/MainWindow.h"

#include <QApplication>
#include <QCoro/QCoroTask>

namespace {

// The self-test runs beside the interface; the process then ends, with
// status 1 when a check failed.
QCoro::Task<> runSelfTestThenExit()
{
    const TestRunner::Summary summary = co_await TestRunner::runAllTests();
    QCoreApplication::exit(summary.failed == 0 ? 0 : 1);
}

} // namespace

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Orvantis"));
    QApplication::setOrganizationName(QStringLiteral("Orvantis"));

    // Kept until the event loop ends: the run refers to its task.
    QCoro::Task<> selfTest;
    if (QCoreApplication::arguments().contains(QStringLiteral("--test")))
        selfTest = runSelfTestThenExit();

    MainWindow window;
    window.show();
    return app.exec();
}
