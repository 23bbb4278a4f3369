// Loaded into the player by LD_PRELOAD: tells whether any thread reads the
// locale before the main thread has set it from the environment (what
// QApplication's constructor does first), a race with that setting. The main
// thread's setting waits a while first, so that a thread started ahead of it
// reaches its reads meanwhile, every time. Each read seen too early is written
// as a line to the file named by $LOCALE_WATCH_REPORT.
#include <atomic>
#include <clocale>
#include <cstring>
#include <dlfcn.h>
#include <fcntl.h>
#include <langinfo.h>
#include <unistd.h>

namespace {

std::atomic_bool localeSet{false};

bool onMainThread()
{
    return ::gettid() == ::getpid();
}

template<typename Function>
Function next(const char *name)
{
    return reinterpret_cast<Function>(::dlsym(RTLD_NEXT, name));
}

void noteRead(const char *what)
{
    if (localeSet.load() || onMainThread())
        return;
    const char *report = ::getenv("LOCALE_WATCH_REPORT");
    if (!report)
        return;
    const int fd = ::open(report, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0)
        return;
    [[maybe_unused]] ssize_t written = ::write(fd, what, std::strlen(what));
    written = ::write(fd, "\n", 1);
    ::close(fd);
}

} // namespace

extern "C" char *setlocale(int category, const char *locale)
{
    static const auto real = next<char *(*)(int, const char *)>("setlocale");
    noteRead(locale ? "setlocale(category, locale)" : "setlocale(category, NULL)");
    if (locale && onMainThread() && category == LC_ALL && !localeSet.load()) {
        ::usleep(300000);
        char *result = real(category, locale);
        localeSet = true;
        return result;
    }
    return real(category, locale);
}

extern "C" struct lconv *localeconv()
{
    static const auto real = next<struct lconv *(*)()>("localeconv");
    noteRead("localeconv()");
    return real();
}

extern "C" char *nl_langinfo(nl_item item)
{
    static const auto real = next<char *(*)(nl_item)>("nl_langinfo");
    noteRead("nl_langinfo()");
    return real(item);
}
