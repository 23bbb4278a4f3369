// The load of the FFmpeg libraries alone, in a process that has the same
// libraries as the player (run_ffmpeg_load.sh links it so): each run loads
// them once, the way FFmpegLibrary does or, as the baseline, with
// RTLD_DEEPBIND (their symbols looked up among themselves first; it breaks a
// preloaded allocator, so the player no longer uses it). Prints the wall and
// the thread's CPU milliseconds.
// Usage: ffmpeg_load player|deepbind
#include <cstdio>
#include <cstring>
#include <ctime>
#include <dlfcn.h>

#include <libavcodec/version.h>
#include <libavformat/version.h>
#include <libavutil/macros.h>
#include <libavutil/version.h>
#include <libswresample/version.h>

static double milliseconds(clockid_t clock)
{
    timespec now{};
    clock_gettime(clock, &now);
    return double(now.tv_sec) * 1e3 + double(now.tv_nsec) / 1e6;
}

int main(int argc, char **argv)
{
    if (argc != 2)
        return 2;
    int mode = RTLD_NOW | RTLD_LOCAL;
    if (std::strcmp(argv[1], "deepbind") == 0)
        mode |= RTLD_DEEPBIND;
    const char *sonames[] = {
        "libavutil.so." AV_STRINGIFY(LIBAVUTIL_VERSION_MAJOR),
        "libswresample.so." AV_STRINGIFY(LIBSWRESAMPLE_VERSION_MAJOR),
        "libavcodec.so." AV_STRINGIFY(LIBAVCODEC_VERSION_MAJOR),
        "libavformat.so." AV_STRINGIFY(LIBAVFORMAT_VERSION_MAJOR),
    };
    const double wall = milliseconds(CLOCK_MONOTONIC);
    const double cpu = milliseconds(CLOCK_THREAD_CPUTIME_ID);
    for (const char *soname : sonames) {
        if (!dlopen(soname, mode)) {
            std::fprintf(stderr, "%s\n", dlerror());
            return 1;
        }
    }
    std::printf("%.2f %.2f\n", milliseconds(CLOCK_MONOTONIC) - wall, milliseconds(CLOCK_THREAD_CPUTIME_ID) - cpu);
    return 0;
}
