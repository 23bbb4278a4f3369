// A slow disk under a whole program, by LD_PRELOAD: every pread() at the
// start of a file whose path contains $SLOW_READS_MARKER waits
// $SLOW_READS_DELAY_MS first, as a disk spinning up or a share waking would
// make it (the player reads media files with pread only). Each such wait is
// counted in $SLOW_READS_LOG, one line per read, when that is set.
// Build: cc -shared -fPIC -O2 -o slow_first_reads.so slow_first_reads.c -ldl
#define _GNU_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/types.h>
#include <time.h>
#include <unistd.h>

typedef ssize_t (*pread_fn)(int, void *, size_t, off_t);

static void delay_if_marked(int fd, off_t offset)
{
    const char *marker = getenv("SLOW_READS_MARKER");
    const char *delay = getenv("SLOW_READS_DELAY_MS");
    if (offset != 0 || !marker || !*marker || !delay)
        return;
    char link[64], path[4096];
    snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    const ssize_t size = readlink(link, path, sizeof path - 1);
    if (size <= 0)
        return;
    path[size] = '\0';
    if (!strstr(path, marker))
        return;
    const long ms = atol(delay);
    const char *log = getenv("SLOW_READS_LOG");
    if (log && *log) {
        const int out = open(log, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
        if (out >= 0) {
            char line[4200];
            const int n = snprintf(line, sizeof line, "%s\n", path);
            if (n > 0 && write(out, line, (size_t)n) < 0) {
                // Only a count; nothing to do.
            }
            close(out);
        }
    }
    struct timespec wait = {ms / 1000, (ms % 1000) * 1000000L};
    while (nanosleep(&wait, &wait) != 0) {
    }
}

static ssize_t delayed_read(pread_fn *real, const char *name, int fd, void *into, size_t length, off_t offset)
{
    if (!*real)
        *real = (pread_fn)dlsym(RTLD_NEXT, name);
    delay_if_marked(fd, offset);
    return (*real)(fd, into, length, offset);
}

ssize_t pread(int fd, void *into, size_t length, off_t offset)
{
    static pread_fn real;
    return delayed_read(&real, "pread", fd, into, length, offset);
}

ssize_t pread64(int fd, void *into, size_t length, off_t offset)
{
    static pread_fn real;
    return delayed_read(&real, "pread64", fd, into, length, offset);
}
