#include "platform/devices/OutputDevices.h"
#include "platform/foundation/Ending.h"
#include "platform/foundation/Text.h"
#include "platform/foundation/Threads.h"
#include "platform/media/FFmpegLibrary.h"
#include "platform/media/MediaInput.h"
#include "shell/OrvantisApp.h"
#include "shell/QuitSignals.h"

#include <QApplication>

#include <cstdio>
#include <cstdlib>
#include <thread>

#include <dlfcn.h>

int main(int argc, char *argv[])
{
    // Registered first, so it runs after the destructors of everything made
    // later: past them, a normal end no longer waits on any worker.
    std::atexit(Ending::cancel);
    OrvantisApp::prepareProcess(argc, argv);
    // First, before any other thread: its constructor sets the locale from
    // the environment, and what is started next reads it (the sound server's
    // client, the font configuration, the collation rules).
    QApplication application(argc, argv);
    // The sound server's handshake goes on while the interface is built.
    OutputDevices::connectSystemAhead();
    // Read beside the building of the interface rather than within it: the
    // font configuration (some fifty files, read the first time a font is
    // needed) and the collation rules lists are sorted by (loaded with the
    // first collator; later ones share them).
    const auto readAhead = [] {
        if (const auto init = reinterpret_cast<int (*)()>(dlsym(RTLD_DEFAULT, "FcInit")))
            init();
        Text::localizedStandardCompare(QStringLiteral("1"), QStringLiteral("2"));
    };
    // Without a thread, read here.
    std::jthread ahead;
    Threads::start(ahead, readAhead, readAhead);
    // The end of a session or a terminal's Ctrl+C quits as the Quit command
    // does: what is still to be saved is written.
    QuitSignals::install();
    // Ahead of the state's own handler, which writes what is pending: the
    // waits of quitting are counted from here.
    QObject::connect(&application, &QCoreApplication::aboutToQuit, [] { Ending::begin(); });
    QApplication::setApplicationName(QStringLiteral("Orvantis"));
    QApplication::setOrganizationName(QStringLiteral("Orvantis"));
    QApplication::setDesktopFileName(QStringLiteral("orvantis"));

    OrvantisApp app;
    if (const std::optional<int> status = app.handOverToRunningInstance())
        return *status;
    if (ahead.joinable())
        ahead.join();
    // Tags read while the state and the window are built wait until the
    // window is shown, when start() begins loading FFmpeg.
    FFmpegLibrary::deferUntilPreload();
    app.start();
    // After the state's own handler, which reads no media file: from here
    // on every read of one fails, so no worker holds the end (a file that
    // keeps FFmpeg busy included; its work stops at its next read).
    QObject::connect(&application, &QCoreApplication::aboutToQuit, [] { MediaReads::endAll(); });
    const int status = QApplication::exec();
    // aboutToQuit wrote what was pending. What remains (the state's and the
    // workers' ends) may wait on a share that stopped answering: the process
    // ends by a deadline whatever it waits on, and gives up its names on the
    // bus first.
    std::fflush(stdout);
    Ending::endBy(status);
    app.leaveSession();
    return status;
}
