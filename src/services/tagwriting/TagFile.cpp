#include "services/tagwriting/TagFile.h"

#include "services/tagwriting/ID3WriterError.h"

#include <QFile>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace TagFile {

namespace {

[[noreturn]] void failRead(const QString &reason)
{
    throw ID3WriterError::ioError(QStringLiteral("Could not read file: ") + reason);
}

[[noreturn]] void failWrite(const QString &reason)
{
    throw ID3WriterError::ioError(QStringLiteral("Could not write file: ") + reason);
}

// Closes a descriptor on every way out.
class Descriptor
{
public:
    explicit Descriptor(int fd) : m_fd(fd) {}
    Descriptor(const Descriptor &) = delete;
    Descriptor &operator=(const Descriptor &) = delete;
    ~Descriptor()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    int get() const { return m_fd; }
    // Closes now, so that a late write error (NFS, quota) is seen.
    int close() { return ::close(std::exchange(m_fd, -1)); }

private:
    int m_fd;
};

// Removes the temporary file unless it was renamed into place.
class TemporaryName
{
public:
    explicit TemporaryName(QByteArray path) : m_path(std::move(path)) {}
    TemporaryName(const TemporaryName &) = delete;
    TemporaryName &operator=(const TemporaryName &) = delete;
    ~TemporaryName()
    {
        if (!m_path.isEmpty())
            ::unlink(m_path.constData());
    }
    const char *get() const { return m_path.constData(); }
    void release() { m_path.clear(); }

private:
    QByteArray m_path;
};

bool writeAll(int fd, QByteArrayView bytes)
{
    const char *data = bytes.data();
    qsizetype left = bytes.size();
    while (left > 0) {
        const ssize_t chunk = std::min<qsizetype>(left, qsizetype(1) << 30);
        const ssize_t written = ::write(fd, data, size_t(chunk));
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        data += written;
        left -= written;
    }
    return true;
}

// The file a path names, with every symbolic link resolved.
QByteArray resolvedTarget(const QString &path)
{
    const QByteArray native = QFile::encodeName(path);
    if (native.isEmpty())
        failWrite(qt_error_string(ENOENT));
    char resolved[PATH_MAX];
    if (!::realpath(native.constData(), resolved))
        failWrite(qt_error_string(errno));
    return QByteArray(resolved);
}

void syncFolder(const QByteArray &folder)
{
    // Makes the rename itself durable; a folder that cannot be synced does not undo the write.
    const int fd = ::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

} // namespace

QByteArray read(const QString &path)
{
    const QByteArray native = QFile::encodeName(path);
    if (native.isEmpty())
        failRead(qt_error_string(ENOENT));
    // Non-blocking so that a FIFO under a music name cannot hang the tag service.
    Descriptor file(::open(native.constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
    if (file.get() < 0)
        failRead(qt_error_string(errno));
    struct stat info;
    if (::fstat(file.get(), &info) != 0)
        failRead(qt_error_string(errno));
    if (S_ISDIR(info.st_mode))
        failRead(qt_error_string(EISDIR));
    if (!S_ISREG(info.st_mode))
        failRead(QStringLiteral("Not a regular file"));

    QByteArray data;
    qsizetype filled = 0;
    data.resize(qsizetype(info.st_size));
    for (;;) {
        if (filled == data.size())
            data.resize(data.size() + 64 * 1024); // the file grew, or this is the check for its end
        const ssize_t got = ::read(file.get(), data.data() + filled, size_t(data.size() - filled));
        if (got < 0) {
            if (errno == EINTR)
                continue;
            failRead(qt_error_string(errno));
        }
        if (got == 0)
            break;
        filled += got;
    }
    data.truncate(filled);
    return data;
}

void replace(const QString &path, const QList<QByteArrayView> &pieces)
{
    const QByteArray target = resolvedTarget(path);
    struct stat info;
    if (::stat(target.constData(), &info) != 0)
        failWrite(qt_error_string(errno));
    if (!S_ISREG(info.st_mode))
        failWrite(QStringLiteral("Not a regular file"));

    const qsizetype slash = target.lastIndexOf('/');
    const QByteArray folder = slash <= 0 ? QByteArray("/") : target.left(slash);
    // Hidden, so that folder listings never show a write in progress.
    QByteArray pattern = target.left(slash + 1) + ".orvantis-tagwrite-XXXXXX";
    Descriptor file(::mkostemp(pattern.data(), O_CLOEXEC));
    if (file.get() < 0)
        failWrite(qt_error_string(errno));
    TemporaryName temporary(pattern);

    // The owner carries over where we may set it (root, or a group we belong to).
    if (::fchown(file.get(), info.st_uid, info.st_gid) != 0)
        (void)::fchown(file.get(), uid_t(-1), info.st_gid);
    if (::fchmod(file.get(), info.st_mode & 07777) != 0)
        failWrite(qt_error_string(errno));

    for (const QByteArrayView piece : pieces) {
        if (!writeAll(file.get(), piece))
            failWrite(qt_error_string(errno));
    }
    if (::fsync(file.get()) != 0)
        failWrite(qt_error_string(errno));
    if (file.close() != 0)
        failWrite(qt_error_string(errno));
    if (::rename(temporary.get(), target.constData()) != 0)
        failWrite(qt_error_string(errno));
    temporary.release();
    syncFolder(folder);
}

QByteArray assemble(const QByteArray &old, const Rewrite &rewrite)
{
    QByteArray file;
    file.reserve(rewrite.metadata.size() + old.size() - rewrite.audioOffset);
    file.append(rewrite.metadata);
    file.append(QByteArrayView(old).sliced(rewrite.audioOffset));
    return file;
}

} // namespace TagFile
