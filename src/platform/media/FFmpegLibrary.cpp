/*
 * Stands between the program and the FFmpeg libraries: stubs bearing FFmpeg's own names pass calls
 * on through a table of function pointers filled at the first call. One macro list is expanded
 * three times, into the table's members, the symbol lookups in load() and the stubs, so the three
 * cannot drift apart. A call goes through functions(), which may hold it at the start-up gate,
 * runs load() once and afterwards costs one atomic read. Two locks guard the rest: gateMutex the
 * deferral of loading, allowanceMutex the process-wide allocation limit that LargerAllocations
 * objects raise and lower.
 */
#include "platform/media/FFmpegLibrary.h"

#include "platform/foundation/Logging.h"
#include "platform/foundation/Threads.h"

#include <QElapsedTimer>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <dlfcn.h>
#include <mutex>
#include <pthread.h>
#include <set>
#include <thread>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavcodec/version.h>
#include <libavcodec/vorbis_parser.h>
#include <libavformat/avformat.h>
#include <libavformat/avio.h>
#include <libavformat/version.h>
#include <libavutil/channel_layout.h>
#include <libavutil/dict.h>
#include <libavutil/error.h>
#include <libavutil/frame.h>
#include <libavutil/log.h>
#include <libavutil/macros.h>
#include <libavutil/mathematics.h>
#include <libavutil/mem.h>
#include <libavutil/samplefmt.h>
#include <libavutil/version.h>
#include <libswresample/swresample.h>
#include <libswresample/version.h>
}

namespace {

// The sonames of the FFmpeg the code was compiled against: the ABI it expects.
enum Library {
    // The values index both sonames and the handles in load(), so the order here and in sonames
    // must be changed together. The first column of the function list uses these names too.
    avutil,
    swresample,
    avcodec,
    avformat,
    libraryCount
};
// The major version is part of the name: an FFmpeg with another major version is not found at all,
// rather than loaded with struct layouts that differ from those compiled in.
constexpr const char *sonames[libraryCount] = {
    "libavutil.so." AV_STRINGIFY(LIBAVUTIL_VERSION_MAJOR),
    "libswresample.so." AV_STRINGIFY(LIBSWRESAMPLE_VERSION_MAJOR),
    "libavcodec.so." AV_STRINGIFY(LIBAVCODEC_VERSION_MAJOR),
    "libavformat.so." AV_STRINGIFY(LIBAVFORMAT_VERSION_MAJOR),
};

// Serves the log messages of load() and the av_strerror stub, which has to give an error text
// without libavutil.
const char unavailableText[] = "the FFmpeg libraries could not be loaded";

// Looked up like every other library (never RTLD_DEEPBIND): the libraries and
// their dependencies must allocate and free with the allocator the process
// has, which may be one preloaded in place of the C library's (jemalloc,
// tcmalloc, a heap profiler, the sanitizers).
constexpr int loadMode = RTLD_NOW | RTLD_LOCAL;

} // namespace

// Every FFmpeg function called: X(library, return type, name, (parameters),
// (arguments), what it does when the libraries are missing). The parameters
// are checked against FFmpeg's own declarations when the stubs are compiled.
#define ORVANTIS_FFMPEG_FUNCTIONS(X)                                                                                   \
    X(avutil, void *, av_malloc, (size_t size), (size), return nullptr;)                                               \
    X(avutil, void, av_max_alloc, (size_t max), (max), return;)                                                        \
    X(avutil, void, av_free, (void *ptr), (ptr), return;)                                                              \
    X(avutil, char *, av_strdup, (const char *s), (s), return nullptr;)                                                \
    X(avutil, void, av_freep, (void *ptr), (ptr), return;)                                                             \
    X(avutil, int, av_dict_set, (AVDictionary * *pm, const char *key, const char *value, int flags),                   \
      (pm, key, value, flags), return AVERROR(ENOSYS);)                                                                \
    X(avutil, void, av_dict_free, (AVDictionary * *m), (m), return;)                                                   \
    X(avutil, int, av_dict_count, (const AVDictionary *m), (m), return 0;)                                             \
    X(avutil, AVDictionaryEntry *, av_dict_get,                                                                        \
      (const AVDictionary *m, const char *key, const AVDictionaryEntry *prev, int flags), (m, key, prev, flags),       \
      return nullptr;)                                                                                                 \
    X(avutil, AVFrame *, av_frame_alloc, (void), (), return nullptr;)                                                  \
    X(avutil, void, av_frame_free, (AVFrame * *frame), (frame), return;)                                               \
    X(avutil, void, av_frame_unref, (AVFrame * frame), (frame), return;)                                               \
    X(avutil, enum AVSampleFormat, av_get_packed_sample_fmt, (enum AVSampleFormat sample_fmt), (sample_fmt),           \
      return AV_SAMPLE_FMT_NONE;)                                                                                      \
    X(avutil, int, av_sample_fmt_is_planar, (enum AVSampleFormat sample_fmt), (sample_fmt), return 0;)                 \
    X(avutil, void, av_log_set_level, (int level), (level), return;)                                                   \
    X(avutil, int64_t, av_rescale_q, (int64_t a, AVRational bq, AVRational cq), (a, bq, cq), return 0;)                \
    X(avutil, int64_t, av_rescale_rnd, (int64_t a, int64_t b, int64_t c, enum AVRounding rnd), (a, b, c, rnd),         \
      return 0;)                                                                                                       \
    X(avutil, int, av_strerror, (int errnum, char *errbuf, size_t errbuf_size), (errnum, errbuf, errbuf_size),         \
      if (errbuf_size > 0) std::snprintf(errbuf, errbuf_size, "%s", unavailableText);                                  \
      return 0;)                                                                                                       \
    X(avutil, void, av_channel_layout_default, (AVChannelLayout * ch_layout, int nb_channels),                         \
      (ch_layout, nb_channels), std::memset(ch_layout, 0, sizeof *ch_layout);                                          \
      return;)                                                                                                         \
    X(avutil, void, av_channel_layout_uninit, (AVChannelLayout * channel_layout), (channel_layout), return;)           \
    X(swresample, int, swr_alloc_set_opts2,                                                                            \
      (struct SwrContext * *ps, AVChannelLayout * out_ch_layout, enum AVSampleFormat out_sample_fmt,                   \
       int out_sample_rate, AVChannelLayout *in_ch_layout, enum AVSampleFormat in_sample_fmt, int in_sample_rate,      \
       int log_offset, void *log_ctx),                                                                                 \
      (ps, out_ch_layout, out_sample_fmt, out_sample_rate, in_ch_layout, in_sample_fmt, in_sample_rate, log_offset,    \
       log_ctx),                                                                                                       \
      return AVERROR(ENOSYS);)                                                                                         \
    X(swresample, int, swr_set_matrix, (struct SwrContext * s, const double *matrix, int stride), (s, matrix, stride), \
      return AVERROR(ENOSYS);)                                                                                         \
    X(swresample, int, swr_init, (struct SwrContext * s), (s), return AVERROR(ENOSYS);)                                \
    X(swresample, int, swr_get_out_samples, (struct SwrContext * s, int in_samples), (s, in_samples),                  \
      return AVERROR(ENOSYS);)                                                                                         \
    X(swresample, int, swr_convert,                                                                                    \
      (struct SwrContext * s, uint8_t * *out, int out_count, const uint8_t **in, int in_count),                        \
      (s, out, out_count, in, in_count), return AVERROR(ENOSYS);)                                                      \
    X(swresample, void, swr_free, (struct SwrContext * *s), (s), return;)                                              \
    X(avcodec, AVPacket *, av_packet_alloc, (void), (), return nullptr;)                                               \
    X(avcodec, void, av_packet_free, (AVPacket * *pkt), (pkt), return;)                                                \
    X(avcodec, void, av_packet_unref, (AVPacket * pkt), (pkt), return;)                                                \
    X(avcodec, int, av_new_packet, (AVPacket * pkt, int size), (pkt, size), return AVERROR(ENOMEM);)                   \
    X(avcodec, void, av_shrink_packet, (AVPacket * pkt, int size), (pkt, size), return;)                               \
    X(avcodec, const AVCodec *, avcodec_find_decoder, (enum AVCodecID id), (id), return nullptr;)                      \
    X(avcodec, const AVCodecDescriptor *, avcodec_descriptor_get, (enum AVCodecID id), (id), return nullptr;)          \
    X(avcodec, AVCodecContext *, avcodec_alloc_context3, (const AVCodec *codec), (codec), return nullptr;)             \
    X(avcodec, void, avcodec_free_context, (AVCodecContext * *avctx), (avctx), return;)                                \
    X(avcodec, int, avcodec_parameters_to_context, (AVCodecContext * codec, const AVCodecParameters *par),             \
      (codec, par), return AVERROR(ENOSYS);)                                                                           \
    X(avcodec, int, avcodec_open2, (AVCodecContext * avctx, const AVCodec *codec, AVDictionary **options),             \
      (avctx, codec, options), return AVERROR(ENOSYS);)                                                                \
    X(avcodec, int, avcodec_send_packet, (AVCodecContext * avctx, const AVPacket *avpkt), (avctx, avpkt),              \
      return AVERROR(ENOSYS);)                                                                                         \
    X(avcodec, int, avcodec_receive_frame, (AVCodecContext * avctx, AVFrame * frame), (avctx, frame),                  \
      return AVERROR(ENOSYS);)                                                                                         \
    X(avcodec, void, avcodec_flush_buffers, (AVCodecContext * avctx), (avctx), return;)                                \
    X(avcodec, AVVorbisParseContext *, av_vorbis_parse_init, (const uint8_t *extradata, int extradata_size),           \
      (extradata, extradata_size), return nullptr;)                                                                    \
    X(avcodec, int, av_vorbis_parse_frame, (AVVorbisParseContext * s, const uint8_t *buf, int buf_size),               \
      (s, buf, buf_size), return AVERROR(ENOSYS);)                                                                     \
    X(avcodec, void, av_vorbis_parse_free, (AVVorbisParseContext * *s), (s), return;)                                  \
    X(avformat, AVFormatContext *, avformat_alloc_context, (void), (), return nullptr;)                                \
    X(avformat, const AVCodecTag *, avformat_get_mov_audio_tags, (void), (), return nullptr;)                          \
    X(avformat, const AVCodecTag *, avformat_get_riff_audio_tags, (void), (), return nullptr;)                         \
    X(avformat, enum AVCodecID, av_codec_get_id, (const AVCodecTag *const *tags, unsigned int tag), (tags, tag),       \
      return AV_CODEC_ID_NONE;)                                                                                        \
    X(avformat, void, avformat_free_context, (AVFormatContext * s), (s), return;)                                      \
    X(avformat, AVIOContext *, avio_alloc_context,                                                                     \
      (unsigned char *buffer, int buffer_size, int write_flag, void *opaque,                                           \
       int (*read_packet)(void *opaque, uint8_t *buf, int buf_size),                                                   \
       int (*write_packet)(void *opaque, uint8_t *buf, int buf_size),                                                  \
       int64_t (*seek)(void *opaque, int64_t offset, int whence)),                                                     \
      (buffer, buffer_size, write_flag, opaque, read_packet, write_packet, seek), return nullptr;)                     \
    X(avformat, void, avio_context_free, (AVIOContext * *s), (s), return;)                                             \
    X(avformat, const AVInputFormat *, av_find_input_format, (const char *short_name), (short_name), return nullptr;)  \
    X(avformat, const AVInputFormat *, av_probe_input_format2, (const AVProbeData *pd, int is_opened, int *score_max), \
      (pd, is_opened, score_max), return nullptr;)                                                                     \
    X(avformat, int, avformat_open_input,                                                                              \
      (AVFormatContext * *ps, const char *url, const AVInputFormat *fmt, AVDictionary **options),                      \
      (ps, url, fmt, options), if (ps) *ps = nullptr;                                                                  \
      return AVERROR(ENOSYS);)                                                                                         \
    X(avformat, int, avformat_find_stream_info, (AVFormatContext * ic, AVDictionary * *options), (ic, options),        \
      return AVERROR(ENOSYS);)                                                                                         \
    X(avformat, int, av_find_best_stream,                                                                              \
      (AVFormatContext * ic, enum AVMediaType type, int wanted_stream_nb, int related_stream,                          \
       const AVCodec **decoder_ret, int flags),                                                                        \
      (ic, type, wanted_stream_nb, related_stream, decoder_ret, flags), return AVERROR_STREAM_NOT_FOUND;)              \
    X(avformat, int, av_read_frame, (AVFormatContext * s, AVPacket * pkt), (s, pkt), return AVERROR(ENOSYS);)          \
    X(avformat, int, av_seek_frame, (AVFormatContext * s, int stream_index, int64_t timestamp, int flags),             \
      (s, stream_index, timestamp, flags), return AVERROR(ENOSYS);)                                                    \
    X(avformat, int, avformat_index_get_entries_count, (const AVStream *st), (st), return 0;)                          \
    X(avformat, const AVIndexEntry *, avformat_index_get_entry, (AVStream * st, int idx), (st, idx), return nullptr;)  \
    X(avformat, void, avformat_close_input, (AVFormatContext * *s), (s), return;)

namespace {

// One pointer for each listed function, under the function's own name, so that the stubs and
// load() can reach it by the same macro argument that names the function.
struct Functions
{
// The type comes from FFmpeg's own declaration. The :: refers to that global function; without it
// the name would mean the function inside decltype and the member right after it.
#define ORVANTIS_FFMPEG_POINTER(library, type, name, parameters, arguments, ...) decltype(&::name) name = nullptr;
    ORVANTIS_FFMPEG_FUNCTIONS(ORVANTIS_FFMPEG_POINTER)
#undef ORVANTIS_FFMPEG_POINTER
};

// load() returns normally when it fails as well, so the flag counts as done then too: a failed
// load is not tried again and its warning is logged once.
std::once_flag loadOnce;
// Written by load() alone, before loadTried is set, and only read afterwards. That order is what
// lets the stubs use it from any thread without a lock.
Functions loadedFunctions;
// A plain bool is enough: functions() reads it after either call_once or the acquiring read of
// loadTried, and both come after the write in load().
bool loadSucceeded = false;
// Set once the load has been tried: the calls' fast way past the rest.
std::atomic<bool> loadTried{false};

// The deferral of start-up (see deferUntilPreload()).
std::mutex gateMutex;
// Signalled by openGate(); the waiting calls check gateHeld again when they wake, so a spurious
// wake-up does not let them through.
std::condition_variable gateOpened;
// Guarded by gateMutex, like the two variables below. It starts out false: nothing waits unless
// deferUntilPreload() was called.
bool gateHeld = false;
// Stays true once set, so a deferral asked for after preload() has no effect.
bool preloadRequested = false;
// The thread that called deferUntilPreload(); it means something only while gateHeld is true.
std::thread::id gateOwner;

// The caller must hold gateMutex, as waitForGate() and preload() do. Opening a gate that is open
// already changes nothing.
void openGate()
{
    gateHeld = false;
    gateOpened.notify_all();
}

// Holds a call back while the gate is held. Whoever comes out of here without preload() having
// opened the gate opens it for all the others, so the deferral ends once for the whole process.
void waitForGate()
{
    std::unique_lock lock(gateMutex);
    if (!gateHeld)
        return;
    // The owner is tested first and skips the wait: if it is also the thread that is to call
    // preload(), waiting would only use up the whole of maxDeferral. For other threads wait_for
    // gives true once the gate is open and false after 2000 ms with it still held. In both cases
    // the mutex is locked again, which openGate() below relies on.
    if (std::this_thread::get_id() != gateOwner &&
        gateOpened.wait_for(lock, std::chrono::milliseconds(FFmpegLibrary::maxDeferral), [] { return !gateHeld; }))
        return;
    // The starting thread needs them now, or start-up is taking long: no
    // one waits any longer.
    openGate();
}

// Runs once, inside call_once. Each failure returns early and leaves loadSucceeded false, so
// functions() answers null from then on and the stubs take their fallback. Libraries opened before
// the failure stay open.
void load()
{
    // Only for the debug message at the end; the time includes the symbol lookups as well as the
    // opening of the libraries.
    QElapsedTimer clock;
    clock.start();
    // Needed for dlsym below. A lookup through a handle searches that library and what it depends
    // on; a search of the whole process could find the stub of the same name defined in this file
    // instead.
    void *handles[libraryCount] = {};
    for (int i = 0; i < libraryCount; ++i) {
        // Never closed: the functions stay in use until the process ends.
        handles[i] = dlopen(sonames[i], loadMode);
        if (!handles[i]) {
            // Asked for right after the failed dlopen, since dlerror() reports the latest error
            // and clears it. It may return null, in which case the message names the library by
            // its soname.
            const char *reason = dlerror();
            qCWarning(lcAudio).nospace() << "Audio files cannot be read or played: " << unavailableText << " ("
                                         << (reason ? reason : sonames[i]) << ")";
            return;
        }
    }
    // Filled completely before it is copied to loadedFunctions, so a symbol that is not found
    // leaves the shared table untouched. The limit below is set through this table as well:
    // calling the av_max_alloc stub from here would enter functions() again inside the running
    // call_once and wait for itself.
    Functions functions;
// The return in the macro leaves load() itself: the first name not found gives up the whole set,
// so no stub can meet a null pointer in a table that is in use.
#define ORVANTIS_FFMPEG_RESOLVE(library, type, name, parameters, arguments, ...)                                       \
    functions.name = reinterpret_cast<decltype(functions.name)>(dlsym(handles[library], #name));                       \
    if (!functions.name) {                                                                                             \
        qCWarning(lcAudio).nospace() << "Audio files cannot be read or played: " << unavailableText << " ("            \
                                     << sonames[library] << " has no " << #name << ")";                                \
        return;                                                                                                        \
    }
    ORVANTIS_FFMPEG_FUNCTIONS(ORVANTIS_FFMPEG_RESOLVE)
#undef ORVANTIS_FFMPEG_RESOLVE
    // What a file claims never sizes one of FFmpeg's allocations beyond
    // this: a cover of any real size fits, a frame inflated to gigabytes does
    // not. A file whose sample tables, counted in it, need a larger index
    // raises it while it is read (LargerAllocations).
    functions.av_max_alloc(FFmpegLibrary::largestAllocation);
    // Only now is the table shared. The flag follows the copy, and both precede the releasing
    // store in functions().
    loadedFunctions = functions;
    loadSucceeded = true;
    qCDebug(lcAudio) << "FFmpeg libraries loaded in" << clock.elapsed() << "ms";
}

// Null when the libraries could not be loaded.
const Functions *functions()
{
    // The acquire pairs with the release below: a thread that sees true also sees the finished
    // table and loadSucceeded. Threads that come while the load is running see false and block in
    // call_once until load() has returned.
    if (!loadTried.load(std::memory_order_acquire)) {
        // The wait must stay outside call_once. A thread waiting at the gate inside it would
        // occupy the flag, and the starting thread, which is meant to load at once, would be stuck
        // behind it.
        waitForGate();
        std::call_once(loadOnce, load);
        loadTried.store(true, std::memory_order_release);
    }
    return loadSucceeded ? &loadedFunctions : nullptr;
}

// The thread of preload(): joined when the program ends, so a load still
// under way is never cut short by the libraries being torn down.
class Preloader
{
public:
    // Without a thread, the libraries load at their first use.
    Preloader()
    {
        // Starting the load is all the constructor does; it does not wait for the result. The
        // thread takes the same path as a stub's call, so it needs the gate open beforehand, which
        // preload() sees to.
        Threads::start(
            m_thread,
            [] {
                // Linux limits a thread name to 15 characters and the call fails for a longer one;
                // this one has 11.
                pthread_setname_np(pthread_self(), "ffmpeg-load");
                // The result is of no interest here: a failure is logged by load() and met again
                // by whichever stub is called next.
                functions();
            },
            [] {});
    }
    // Waits for a load still under way. A std::thread destroyed while joinable would end the
    // program with std::terminate; one that was never started is not joinable and is skipped.
    ~Preloader()
    {
        if (m_thread.joinable())
            m_thread.join();
    }

private:
    // Not joinable until the constructor has started it.
    std::thread m_thread;
};

} // namespace

namespace FFmpegLibrary {

void deferUntilPreload()
{
    // Both conditions are checked under the mutex preload() takes to set its flag. A deferral can
    // thus not slip in after preload() and hold calls back with no one left to open the gate.
    const std::lock_guard lock(gateMutex);
    if (preloadRequested || loadTried.load())
        return;
    gateHeld = true;
    gateOwner = std::this_thread::get_id();
}

void preload()
{
    {
        // The gate is opened before the loading thread is started, as that thread passes through
        // waitForGate() too and would otherwise wait out the deferral itself.
        const std::lock_guard lock(gateMutex);
        preloadRequested = true;
        openGate();
    }
    // This sees only a load that has finished. If another thread is in the middle of one, the
    // thread started below just waits for it in call_once.
    if (loadTried.load(std::memory_order_acquire))
        return;
    // The flag keeps repeated calls from starting a second thread. The Preloader is a static
    // local, so it lives until the program ends, and its destructor joins the thread there.
    static std::once_flag started;
    std::call_once(started, [] { static Preloader preloader; });
}

bool available()
{
    // Goes through the gate like any call into FFmpeg, so during a deferral it can wait up to
    // maxDeferral, unless the thread that deferred calls it.
    return functions() != nullptr;
}

namespace {
// Guards the three variables below. It is held while applyAllowances() calls functions(), and so
// possibly during a whole load: nothing that load() or the gate runs may take it.
std::mutex allowanceMutex;
// The sizes of the LargerAllocations now living. A multiset, because two files read at the same
// time may ask for the same size and each must be able to take back its own entry.
std::multiset<size_t> allowances;
// The limit worked out last. It is kept here since it must also be known when the libraries could
// not be loaded.
size_t currentLimit = largestAllocation;
// The highest count of entries in allowances since mostLargerAllocationsAtOnce() was last called.
int mostAtOnce = 0;

// Works out the limit afresh from the sizes still registered, so the order in which the objects
// end does not matter. With 300 MiB and 600 MiB living it is 600 MiB; when the larger ends it
// falls to 300 MiB, and after the last to the usual 256 MiB. The caller must hold allowanceMutex.
void applyAllowances()
{
    currentLimit = allowances.empty() ? largestAllocation : std::max(largestAllocation, *allowances.rbegin());
    // If this is the first use of FFmpeg, functions() loads it here, and load() sets the usual
    // limit. The call below comes after that and so replaces it.
    if (const Functions *loaded = functions())
        loaded->av_max_alloc(currentLimit);
}
} // namespace

// Registers the size for as long as the object lives. A size the usual limit covers already is not
// registered, does not count in mostLargerAllocationsAtOnce() and does not cause the libraries to
// be loaded.
LargerAllocations::LargerAllocations(size_t bytes)
{
    if (bytes <= largestAllocation)
        return;
    // A value other than 0 tells the destructor that there is an entry to take back.
    m_bytes = bytes;
    const std::lock_guard lock(allowanceMutex);
    allowances.insert(bytes);
    mostAtOnce = std::max(mostAtOnce, int(allowances.size()));
    applyAllowances();
}

LargerAllocations::~LargerAllocations()
{
    if (m_bytes == 0)
        return;
    const std::lock_guard lock(allowanceMutex);
    // Erased by iterator, because erasing by value would remove all entries of this size, those of
    // other living objects included. The entry is there: the constructor inserted it and the
    // object cannot be copied.
    allowances.erase(allowances.find(m_bytes));
    applyAllowances();
}

size_t allocationLimit()
{
    const std::lock_guard lock(allowanceMutex);
    return currentLimit;
}

// Reading the count starts a new period.
int mostLargerAllocationsAtOnce()
{
    const std::lock_guard lock(allowanceMutex);
    const int most = mostAtOnce;
    // Starts again at the number living now rather than at 0, since those go on into the new
    // period. If two lived at once and one has ended, this call returns 2 and the next returns at
    // least 1.
    mostAtOnce = int(allowances.size());
    return most;
}

} // namespace FFmpegLibrary

// The stubs the rest of the program links against.
#define ORVANTIS_FFMPEG_STUB(library, type, name, parameters, arguments, ...)                                          \
    extern "C" type name parameters                                                                                    \
    {                                                                                                                  \
        if (const Functions *loaded = functions())                                                                     \
            return loaded->name arguments;                                                                             \
        __VA_ARGS__                                                                                                    \
    }
// The stubs have C linkage and so are what callers compiled against FFmpeg's headers link to. The
// fallbacks fit together: the allocating stubs return null, so the freeing ones have nothing to
// release and can do nothing. For the same reason avformat_open_input only clears the caller's
// pointer, as avformat_alloc_context gave out no context that would have to be freed.
ORVANTIS_FFMPEG_FUNCTIONS(ORVANTIS_FFMPEG_STUB)
#undef ORVANTIS_FFMPEG_STUB
