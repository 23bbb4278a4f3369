#include "services/testrunner/TestRunner.h"
#include "views/MainWindow.h"

#include <QApplication>
#include <QCoro/QCoroTask>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Orvantis"));
    QApplication::setOrganizationName(QStringLiteral("Orvantis"));

    // "--test" runs the self-test beside the interface; the process then
    // ends, with status 1 when a check failed.
    if (QCoreApplication::arguments().contains(QStringLiteral("--test"))) {
        QCoro::connect(TestRunner::runAllTests(), &app, [](const TestRunner::Summary &summary) {
            QCoreApplication::exit(summary.failed == 0 ? 0 : 1);
        });
    }

    MainWindow window;
    window.show();
    return app.exec();
}
