// Preloaded into the tag-writing tool to stop a save at one of its last
// steps: with ORVANTIS_HOLD_AT set to "flush" (the new file's flush to disk),
// "read" (the first read of the old file after that flush: the last check)
// or "name" (naming the new file), the process says "held at STEP" on stderr
// there and waits for a byte on stdin before it goes on, so a test can
// change the file being saved at that moment.
// With ORVANTIS_SLOW_FLUSH set to a number of seconds instead, every flush
// to disk says "flushing" on stderr and takes that long: a slow disk, for
// timing another program's open by hand.

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <fcntl.h>
#include <time.h>
#include <unistd.h>

namespace {

std::atomic<bool> flushed{false};

void holdAt(const char *step)
{
    static std::atomic<bool> held{false};
    const char *wanted = std::getenv("ORVANTIS_HOLD_AT");
    if (!wanted || std::strcmp(wanted, step) != 0 || held.exchange(true))
        return;
    const char prefix[] = "held at ";
    (void)!::write(STDERR_FILENO, prefix, sizeof prefix - 1);
    (void)!::write(STDERR_FILENO, step, std::strlen(step));
    (void)!::write(STDERR_FILENO, "\n", 1);
    char go = 0;
    while (::read(STDIN_FILENO, &go, 1) < 0 && errno == EINTR) {
    }
}

void slowFlush()
{
    const char *seconds = std::getenv("ORVANTIS_SLOW_FLUSH");
    if (!seconds)
        return;
    const char said[] = "flushing\n";
    (void)!::write(STDERR_FILENO, said, sizeof said - 1);
    struct timespec left = {std::atol(seconds), 0};
    while (::nanosleep(&left, &left) != 0 && errno == EINTR) {
    }
}

template<typename F>
F real(const char *name)
{
    return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

} // namespace

namespace {

int flushThrough(const char *name, int fd)
{
    holdAt("flush");
    slowFlush();
    flushed = true;
    return real<int (*)(int)>(name)(fd);
}

} // namespace

extern "C" int fsync(int fd)
{
    return flushThrough("fsync", fd);
}

extern "C" int fdatasync(int fd)
{
    return flushThrough("fdatasync", fd);
}

extern "C" ssize_t pread(int fd, void *buffer, size_t count, off_t offset)
{
    if (flushed)
        holdAt("read");
    static const auto next = real<ssize_t (*)(int, void *, size_t, off_t)>("pread");
    return next(fd, buffer, count, offset);
}

extern "C" ssize_t pread64(int fd, void *buffer, size_t count, off_t offset)
{
    if (flushed)
        holdAt("read");
    static const auto next = real<ssize_t (*)(int, void *, size_t, off_t)>("pread64");
    return next(fd, buffer, count, offset);
}

extern "C" int linkat(int fromFolder, const char *from, int toFolder, const char *to, int flags)
{
    holdAt("name");
    static const auto next = real<int (*)(int, const char *, int, const char *, int)>("linkat");
    return next(fromFolder, from, toFolder, to, flags);
}
