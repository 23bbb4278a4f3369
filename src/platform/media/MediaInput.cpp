#include "platform/media/MediaInput.h"

#include <QFile>

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <limits>
#include <sys/stat.h>
#include <unistd.h>

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/mem.h>
}

std::unique_ptr<MediaInput> MediaInput::open(const QString &path, const Budget &budget)
{
    if (path.isEmpty())
        return nullptr;
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return nullptr;
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return nullptr;
    }
    return std::unique_ptr<MediaInput>(new MediaInput(fd, path, qint64(st.st_size), budget));
}

MediaInput::MediaInput(int fd, const QString &path, qint64 size, const Budget &budget)
    : m_fd(fd),
      m_path(path),
      m_size(size),
      m_budget(budget)
{
    m_clock.start();
}

MediaInput::~MediaInput()
{
    ::close(m_fd);
}

bool MediaInput::spent() const
{
    return m_bytesRead >= m_budget.bytes || m_clock.elapsed() > m_budget.time.count();
}

qint64 MediaInput::read(qint64 offset, char *into, qint64 length)
{
    if (offset < 0 || length <= 0 || offset >= m_size || spent())
        return 0;
    length = std::min({length, m_size - offset, m_budget.bytes - m_bytesRead});
    qint64 done = 0;
    while (done < length) {
        const ssize_t n = ::pread(m_fd, into + done, size_t(length - done), off_t(offset + done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        done += n;
    }
    m_bytesRead += done;
    return done;
}

namespace {
constexpr int ioBufferSize = 32768;
}

FormatInput::FormatInput(MediaInput &input) : m_input(input)
{
    auto *buffer = static_cast<unsigned char *>(av_malloc(ioBufferSize));
    if (!buffer)
        return;
    auto read = [](void *opaque, uint8_t *into, int size) -> int {
        auto *self = static_cast<FormatInput *>(opaque);
        const qint64 n = self->m_input.read(self->m_position, reinterpret_cast<char *>(into), size);
        self->m_position += n;
        return n > 0 ? int(n) : AVERROR_EOF;
    };
    auto seek = [](void *opaque, int64_t offset, int whence) -> int64_t {
        auto *self = static_cast<FormatInput *>(opaque);
        whence &= ~AVSEEK_FORCE;
        if (whence == AVSEEK_SIZE)
            return self->m_input.size();
        qint64 base = 0;
        if (whence == SEEK_CUR)
            base = self->m_position;
        else if (whence == SEEK_END)
            base = self->m_input.size();
        else if (whence != SEEK_SET)
            return AVERROR(EINVAL);
        if (offset > std::numeric_limits<qint64>::max() - base || base + offset < 0)
            return AVERROR(EINVAL);
        self->m_position = base + offset;
        return self->m_position;
    };
    m_io = avio_alloc_context(buffer, ioBufferSize, 0, this, read, nullptr, seek);
    if (!m_io) {
        av_free(buffer);
        return;
    }
    AVFormatContext *context = avformat_alloc_context();
    if (!context)
        return;
    context->pb = m_io;
    context->flags |= AVFMT_FLAG_CUSTOM_IO;
    context->interrupt_callback.callback = [](void *opaque) -> int {
        return static_cast<MediaInput *>(opaque)->spent() ? 1 : 0;
    };
    context->interrupt_callback.opaque = &m_input;
    // Playlists and references inside a file name other resources: none is opened.
    context->io_open = [](AVFormatContext *, AVIOContext **, const char *, int, AVDictionary **) -> int {
        return AVERROR(EPERM);
    };
    // The name only serves FFmpeg's guess by extension; it is never opened.
    const QByteArray name = QFile::encodeName(input.path());
    if (avformat_open_input(&context, name.constData(), nullptr, nullptr) < 0)
        return; // FFmpeg has freed the context
    m_context = context;
}

FormatInput::~FormatInput()
{
    if (m_context)
        avformat_close_input(&m_context);
    if (m_io) {
        av_freep(&m_io->buffer);
        avio_context_free(&m_io);
    }
}
