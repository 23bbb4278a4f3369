#include "services/tagwriting/TagFile.h"

#include "services/tagwriting/ID3WriterError.h"

#include <QFile>
#include <QRandomGenerator>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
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
    void reset(int fd)
    {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = fd;
    }
    // Closes now, so that a late write error (NFS, quota) is seen.
    int close() { return ::close(std::exchange(m_fd, -1)); }

private:
    int m_fd;
};

// The new file, beside the one it replaces. Preferably an unnamed file
// (O_TMPFILE) that gets a name only just before the rename, so that a write
// killed halfway leaves nothing behind; else a hidden file with a unique name.
// Whatever has not been renamed into place is removed on every way out.
class NewFile
{
public:
    explicit NewFile(const QByteArray &folder) : m_folder(folder), m_file(-1)
    {
        // The unnamed file is named later through /proc; without /proc, or on a
        // file system without O_TMPFILE, the file is named from the start.
        if (::access("/proc/self/fd", X_OK) == 0) {
            m_file.reset(::open(folder.constData(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600));
            if (m_file.get() >= 0)
                return;
            if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL)
                failWrite(qt_error_string(errno));
        }
        for (int attempt = 0; m_file.get() < 0; ++attempt) {
            const QByteArray name = temporaryName();
            m_file.reset(::open(name.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
            if (m_file.get() >= 0)
                m_name = name;
            else if (errno != EEXIST || attempt == 16)
                failWrite(qt_error_string(errno));
        }
    }
    NewFile(const NewFile &) = delete;
    NewFile &operator=(const NewFile &) = delete;
    ~NewFile()
    {
        if (!m_name.isEmpty())
            ::unlink(m_name.constData());
    }

    int get() const { return m_file.get(); }

    // Names the file if it has no name yet, closes it (a late write error
    // counts) and renames it over target.
    void moveOver(const QByteArray &target)
    {
        if (m_name.isEmpty()) {
            // Linking through /proc needs no privilege, unlike AT_EMPTY_PATH.
            const QByteArray self = "/proc/self/fd/" + QByteArray::number(m_file.get());
            for (int attempt = 0; m_name.isEmpty(); ++attempt) {
                const QByteArray name = temporaryName();
                if (::linkat(AT_FDCWD, self.constData(), AT_FDCWD, name.constData(), AT_SYMLINK_FOLLOW) == 0)
                    m_name = name;
                else if (errno != EEXIST || attempt == 16)
                    failWrite(qt_error_string(errno));
            }
        }
        if (m_file.close() != 0)
            failWrite(qt_error_string(errno));
        if (::rename(m_name.constData(), target.constData()) != 0)
            failWrite(qt_error_string(errno));
        m_name.clear();
    }

private:
    // Hidden, so that folder listings never show a write in progress.
    QByteArray temporaryName() const
    {
        return m_folder + "/.orvantis-tagwrite-" + QByteArray::number(QRandomGenerator::global()->generate64(), 36);
    }

    QByteArray m_folder;
    Descriptor m_file;
    QByteArray m_name;
};

bool writeAll(int fd, QByteArrayView bytes)
{
    const char *data = bytes.data();
    qsizetype left = bytes.size();
    while (left > 0) {
        const qsizetype chunk = std::min<qsizetype>(left, qsizetype(1) << 30);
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

// The file a path names, with every symbolic link resolved, so that writing
// through a link replaces its target and the link stays a link.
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

// Carries the old file's extended attributes (user attributes, ACLs) over to
// the new one, as far as we may set them; a name that cannot be set is left out.
void copyExtendedAttributes(int from, int to)
{
    QByteArray names(4096, Qt::Uninitialized);
    ssize_t length = ::flistxattr(from, names.data(), size_t(names.size()));
    if (length < 0 && errno == ERANGE) {
        names.resize(qsizetype(std::max<ssize_t>(::flistxattr(from, nullptr, 0), 0)));
        length = ::flistxattr(from, names.data(), size_t(names.size()));
    }
    for (qsizetype at = 0; length > 0 && at < length;) {
        const char *name = names.constData() + at;
        at += qsizetype(std::strlen(name)) + 1;
        const ssize_t size = ::fgetxattr(from, name, nullptr, 0);
        if (size < 0)
            continue;
        QByteArray value(qsizetype(size), Qt::Uninitialized);
        const ssize_t got = ::fgetxattr(from, name, value.data(), size_t(value.size()));
        if (got >= 0)
            (void)::fsetxattr(to, name, value.constData(), size_t(got), 0);
    }
}

// Copies from's bytes from offset to its end onto to, inside the kernel where
// the file systems allow it, else through a buffer. The end is always
// confirmed by a plain read: some file systems report 0 copied bytes early.
void copyToEnd(int from, qint64 offset, int to)
{
    loff_t in = loff_t(offset);
    for (;;) {
        const ssize_t copied = ::copy_file_range(from, &in, to, nullptr, size_t(1) << 30, 0);
        if (copied == 0)
            break;
        if (copied > 0)
            continue;
        if (errno == EINTR)
            continue;
        if (errno == EXDEV || errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP)
            break;
        failWrite(qt_error_string(errno));
    }
    QByteArray buffer(1 << 20, Qt::Uninitialized);
    for (;;) {
        const ssize_t got = ::pread(from, buffer.data(), size_t(buffer.size()), off_t(in));
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            failRead(qt_error_string(errno));
        if (got == 0)
            return;
        if (!writeAll(to, QByteArrayView(buffer.constData(), got)))
            failWrite(qt_error_string(errno));
        in += got;
    }
}

} // namespace

Source::Source(const QString &path)
{
    const QByteArray native = QFile::encodeName(path);
    if (native.isEmpty())
        failRead(qt_error_string(ENOENT));
    // Non-blocking so that a FIFO under a music name cannot hang the tag service.
    m_fd = ::open(native.constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (m_fd < 0)
        failRead(qt_error_string(errno));
    struct stat info;
    const int error = ::fstat(m_fd, &info) != 0 ? errno : S_ISDIR(info.st_mode) ? EISDIR : 0;
    if (error == 0 && S_ISREG(info.st_mode)) {
        m_size = qint64(info.st_size);
        return;
    }
    ::close(m_fd);
    failRead(error != 0 ? qt_error_string(error) : QStringLiteral("Not a regular file"));
}

Source::~Source()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

const QByteArray &Source::head(qint64 length)
{
    length = std::min(length, m_size);
    qsizetype filled = m_head.size();
    if (filled >= length)
        return m_head;
    m_head.resize(qsizetype(length));
    while (filled < length) {
        const ssize_t got = ::pread(m_fd, m_head.data() + filled, size_t(length - filled), off_t(filled));
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0) {
            const int error = got < 0 ? errno : EIO; // shorter than it was a moment ago
            m_head.truncate(filled);
            failRead(qt_error_string(error));
        }
        filled += got;
    }
    return m_head;
}

void replace(const QString &path, QByteArrayView metadata, const Source &source, qint64 audioOffset)
{
    const QByteArray target = resolvedTarget(path);
    struct stat info;
    if (::stat(target.constData(), &info) != 0)
        failWrite(qt_error_string(errno));
    if (!S_ISREG(info.st_mode))
        failWrite(QStringLiteral("Not a regular file"));
    // Renaming would replace a file we may not write to; a read-only file stays so.
    if (::faccessat(AT_FDCWD, target.constData(), W_OK, AT_EACCESS) != 0)
        failWrite(qt_error_string(errno));

    const QByteArray folder = target.left(std::max<qsizetype>(target.lastIndexOf('/'), 1));
    NewFile file(folder);
    // The owner carries over where we may set it (root, or a group we belong to);
    // the permission bits always, after the owner, which would clear set-id bits.
    if (::fchown(file.get(), info.st_uid, info.st_gid) != 0)
        (void)::fchown(file.get(), uid_t(-1), info.st_gid);
    copyExtendedAttributes(source.descriptor(), file.get());
    if (::fchmod(file.get(), info.st_mode & 07777) != 0)
        failWrite(qt_error_string(errno));

    if (!writeAll(file.get(), metadata))
        failWrite(qt_error_string(errno));
    copyToEnd(source.descriptor(), audioOffset, file.get());
    if (::fsync(file.get()) != 0)
        failWrite(qt_error_string(errno));
    // The folder is not synced after the rename: a crash before the folder
    // reaches the disk shows the old file, which is whole too.
    file.moveOver(target);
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
