#include "platform/media/FFmpegLibrary.h"
#include "shell/OrvantisApp.h"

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
    // Tags read while the window comes up wait for its first paint, which
    // starts loading FFmpeg (see MainWindowRoot::paintEvent).
    FFmpegLibrary::deferUntilPreload();
    app.start();
    return QApplication::exec();
}
