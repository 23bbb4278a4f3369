#include "platform/devices/OutputDevices.h"
#include "platform/media/FFmpegLibrary.h"
#include "shell/OrvantisApp.h"

#include <QApplication>

#include <thread>

#include <dlfcn.h>

int main(int argc, char *argv[])
{
    OrvantisApp::prepareProcess(argc, argv);
    // The sound server's handshake goes on while the interface is built.
    OutputDevices::connectSystemAhead();
    // The font configuration (some fifty files, read the first time a font is
    // needed) is read beside the start of the interface, not within it.
    std::thread fonts([] {
        if (const auto init = reinterpret_cast<int (*)()>(dlsym(RTLD_DEFAULT, "FcInit")))
            init();
    });
    QApplication application(argc, argv);
    fonts.join();
    QApplication::setApplicationName(QStringLiteral("Orvantis"));
    QApplication::setOrganizationName(QStringLiteral("Orvantis"));
    QApplication::setDesktopFileName(QStringLiteral("orvantis"));

    OrvantisApp app;
    if (const std::optional<int> status = app.handOverToRunningInstance())
        return *status;
    // Tags read while the state and the window are built wait until the
    // window is shown, when start() begins loading FFmpeg.
    FFmpegLibrary::deferUntilPreload();
    app.start();
    return QApplication::exec();
}
