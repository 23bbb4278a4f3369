#include "app/shell/OrvantisApp.h"

#include <QApplication>

int main(int argc, char *argv[])
{
    OrvantisApp::prepareProcess(argc, argv);
    QApplication application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Orvantis"));
    QApplication::setOrganizationName(QStringLiteral("Orvantis"));
    QApplication::setDesktopFileName(QStringLiteral("orvantis"));

    OrvantisApp app;
    if (const std::optional<int> status = app.handOverToRunningInstance())
        return *status;
    app.start();
    return QApplication::exec();
}
