// Linked into every program of a sanitizer build.

// A library that FFmpeg brings in (SRT, through libavformat) keeps one block
// from its own start-up code where the leak checker cannot see it once FFmpeg
// is loaded on a thread of its own: not ours to free, and the same block in
// every run.
extern "C" __attribute__((visibility("default"), used)) const char *__lsan_default_suppressions()
{
    return "leak:libsrt-gnutls.so\n";
}
