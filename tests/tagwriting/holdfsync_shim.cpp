// Preloaded into the tag-writing tool to stand for a slow disk: with
// ORVANTIS_HOLD_FSYNC set, the process's first flush to disk (fsync) says
// "fsync held" on stderr and waits for a byte on stdin before it goes on, so
// a test can change the file being saved while the new one is flushed.

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <dlfcn.h>
#include <unistd.h>

extern "C" int fsync(int fd)
{
    static std::atomic<bool> held{false};
    if (std::getenv("ORVANTIS_HOLD_FSYNC") && !held.exchange(true)) {
        const char message[] = "fsync held\n";
        (void)!::write(STDERR_FILENO, message, sizeof message - 1);
        char go = 0;
        while (::read(STDIN_FILENO, &go, 1) < 0 && errno == EINTR) {
        }
    }
    using Fsync = int (*)(int);
    static const auto real = reinterpret_cast<Fsync>(dlsym(RTLD_NEXT, "fsync"));
    return real(fd);
}
