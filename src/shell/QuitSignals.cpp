/*
 * Turns quit signals into an ordinary quit by way of a pipe, the one thing the handler and the
 * event loop share. install() opens the pipe and sets up its notifier before it sets a handler, so
 * no handled signal finds the pipe missing.
 */
#include "shell/QuitSignals.h"

#include "platform/foundation/Logging.h"

#include <QCoreApplication>
#include <QSocketNotifier>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace {

constexpr int quitSignals[] = {SIGTERM, SIGINT, SIGHUP};

// Never closed: a signal may come in at any moment until the process ends.
int wakePipe[2] = {-1, -1};

void onSignal(int signal)
{
    // write() may change errno, which the interrupted code could be about to read.
    const int savedErrno = errno;
    const char number = char(signal);
    // A full pipe already holds a wake-up.
    [[maybe_unused]] const ssize_t written = ::write(wakePipe[1], &number, 1);
    errno = savedErrno;
}

void quitOnSignals()
{
    char numbers[16];
    ssize_t count = 0;
    int last = 0;
    // Reads until the non-blocking pipe is empty. Only the last signal is named: SIGTERM followed
    // by SIGINT in one batch logs SIGINT.
    while ((count = ::read(wakePipe[0], numbers, sizeof numbers)) > 0)
        last = numbers[count - 1];
    const char *name = sigabbrev_np(last);
    qCInfo(lcApp).noquote() << "Quitting on SIG" + QString::fromLatin1(name ? name : "?");
    QCoreApplication::quit();
}

} // namespace

namespace QuitSignals {

void install()
{
    // An open read end means an earlier call already installed the handlers.
    if (wakePipe[0] >= 0 || !QCoreApplication::instance())
        return;
    if (::pipe2(wakePipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        qCWarning(lcApp) << "Signals cannot be handled; they end the player at once:" << std::strerror(errno);
        return;
    }
    auto *notifier = new QSocketNotifier(wakePipe[0], QSocketNotifier::Read, QCoreApplication::instance());
    QObject::connect(notifier, &QSocketNotifier::activated, notifier, quitOnSignals);

    struct sigaction action = {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    // System calls that can be restarted resume after the handler instead of failing with EINTR.
    action.sa_flags = SA_RESTART;
    for (const int signal : quitSignals) {
        struct sigaction previous = {};
        if (::sigaction(signal, nullptr, &previous) == 0 && previous.sa_handler == SIG_IGN)
            continue;
        ::sigaction(signal, &action, nullptr);
    }
}

} // namespace QuitSignals
