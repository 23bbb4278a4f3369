#include "services/tagwriting/TagFile.h"
#include "platform/foundation/FileNames.h"

#include "platform/files/AtomicWrite.h"
#include "services/tagwriting/ID3WriterError.h"

#include <QFile>

#include <algorithm>

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <limits>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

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

// The file a path names, with every symbolic link resolved, so that writing
// through a link replaces its target and the link stays a link.
QByteArray resolvedTarget(const QString &path)
{
    const QByteArray native = FileNames::encode(path);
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

QString fileName(const QString &path)
{
    return path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
}

// Copies source's bytes from offset to end (-1: its end) onto to, inside the
// kernel where the file systems allow it, else through a buffer. The end is
// always confirmed by a plain read: some file systems report 0 copied bytes early.
// Throws changedOnDisk, naming path, as soon as another process opens the
// source for writing: it waits for us until then.
void copyRange(const Source &source, const QString &path, qint64 offset, qint64 end, Files::ReplacementFile &to)
{
    const int from = source.descriptor();
    constexpr qint64 step = qint64(16) << 20;
    const auto requireAlone = [&] {
        if (source.writtenByOthers())
            throw ID3WriterError::changedOnDisk(fileName(path));
    };
    loff_t in = loff_t(offset);
    const auto left = [&](qint64 most) { return end < 0 ? most : std::min<qint64>(most, end - in); };
    while (left(1) > 0) {
        requireAlone();
        const ssize_t copied = ::copy_file_range(from, &in, to.descriptor(), nullptr, size_t(left(step)), 0);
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
    for (qint64 sinceLook = 0; left(1) > 0;) {
        if (sinceLook >= step) {
            requireAlone();
            sinceLook = 0;
        }
        const ssize_t got = ::pread(from, buffer.data(), size_t(left(buffer.size())), off_t(in));
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            failRead(qt_error_string(errno));
        if (got == 0 && end >= 0)
            failRead(qt_error_string(EIO)); // shorter than it was a moment ago
        if (got == 0)
            return;
        if (!to.write(QByteArrayView(buffer.constData(), got)))
            failWrite(qt_error_string(to.error()));
        in += got;
        sinceLook += got;
    }
}

FileIdentity identityFrom(const struct stat &info)
{
    return FileIdentity{true,
                        quint64(info.st_dev),
                        quint64(info.st_ino),
                        qint64(info.st_size),
                        qint64(info.st_mtim.tv_sec),
                        qint64(info.st_mtim.tv_nsec)};
}

// A new file's hidden name: this prefix, the writing process's id, '-', a
// random part. The process id tells a dead writer's leftover from a live one.
constexpr QByteArrayView temporaryPrefix = ".orvantis-tagwrite-";

// The writing process of a temporary file's name; absent unless the name is
// exactly one this writer makes: the prefix, a process id in plain decimal
// (no sign, blank or leading zero), '-' and the random part.
std::optional<pid_t> writerOf(QByteArrayView name)
{
    constexpr qsizetype randomLength = Files::ReplacementFile::randomPartLength;
    if (!name.startsWith(temporaryPrefix) || name.size() < temporaryPrefix.size() + 2 + randomLength)
        return std::nullopt;
    const QByteArrayView digits =
        name.sliced(temporaryPrefix.size(), name.size() - temporaryPrefix.size() - 1 - randomLength);
    const QByteArrayView random = name.last(randomLength);
    const auto isDigit = [](char c) { return c >= '0' && c <= '9'; };
    if (name[name.size() - randomLength - 1] != '-' || digits.front() == '0' || digits.size() > 10 ||
        !std::all_of(digits.begin(), digits.end(), isDigit) ||
        !std::all_of(random.begin(), random.end(), [&](char c) { return isDigit(c) || (c >= 'a' && c <= 'z'); }))
        return std::nullopt;
    qint64 pid = 0;
    for (const char c : digits)
        pid = pid * 10 + (c - '0');
    if (pid > std::numeric_limits<pid_t>::max())
        return std::nullopt;
    return pid_t(pid);
}

bool processGone(pid_t pid)
{
    // EPERM: it exists, under another user.
    return ::kill(pid, 0) != 0 && errno == ESRCH;
}

} // namespace

FileIdentity identityOf(const QString &path)
{
    const QByteArray native = FileNames::encode(path);
    struct stat info;
    if (native.isEmpty() || ::stat(native.constData(), &info) != 0)
        return FileIdentity{};
    return identityFrom(info);
}

void requireIdentity(const QString &path, const Source &source, const FileIdentity &expected)
{
    if (source.identity() != expected)
        throw ID3WriterError::changedOnDisk(fileName(path));
}

Source::Source(const QString &path)
{
    const QByteArray native = FileNames::encode(path);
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
        m_identity = identityFrom(info);
        m_statusChangedSeconds = qint64(info.st_ctim.tv_sec);
        m_statusChangedNanoseconds = qint64(info.st_ctim.tv_nsec);
        takeLease();
        return;
    }
    ::close(m_fd);
    failRead(error != 0 ? qt_error_string(error) : QStringLiteral("Not a regular file"));
}

Source::~Source()
{
    if (m_fd >= 0)
        ::close(m_fd); // gives the lease back
}

void Source::takeLease()
{
    // The kernel tells a lease's breaking by a signal, SIGIO unless chosen,
    // whose default ends the process: one ignored by default is chosen, and
    // no one is to be told once the lease is held (its state is polled).
    // This writer installs no signal handler. A file another process has
    // open for writing, one we do not own, or a file system without leases
    // gives none: the times and bytes are then all there is to go by.
    if (::fcntl(m_fd, F_SETSIG, SIGURG) != 0)
        return;
    m_leased = ::fcntl(m_fd, F_SETLEASE, F_RDLCK) == 0;
    (void)::fcntl(m_fd, F_SETOWN, 0);
}

bool Source::writtenByOthers() const
{
    if (m_leased && ::fcntl(m_fd, F_GETLEASE) != F_RDLCK) {
        // Breaking (F_UNLCK pending) or already taken back by the kernel.
        m_leaseBroken = true;
        m_leased = false;
        (void)::fcntl(m_fd, F_SETLEASE, F_UNLCK);
    }
    return m_leaseBroken;
}

bool Source::unchanged() const
{
    const auto timesKept = [this] {
        struct stat info;
        if (::fstat(m_fd, &info) != 0)
            failRead(qt_error_string(errno));
        return identityFrom(info) == m_identity && qint64(info.st_ctim.tv_sec) == m_statusChangedSeconds &&
               qint64(info.st_ctim.tv_nsec) == m_statusChangedNanoseconds;
    };
    return timesKept() && readAt(0, m_head.size()) == m_head &&
           readAt(m_size - m_tail.size(), m_tail.size()) == m_tail && timesKept() && !writtenByOthers();
}

QByteArray Source::readAt(qint64 offset, qint64 length) const
{
    QByteArray bytes(qsizetype(length), Qt::Uninitialized);
    qsizetype filled = 0;
    while (filled < length) {
        const ssize_t got = ::pread(m_fd, bytes.data() + filled, size_t(length - filled), off_t(offset + filled));
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            failRead(qt_error_string(errno));
        if (got == 0)
            break; // shorter than it was: the caller compares
        filled += got;
    }
    bytes.truncate(filled);
    return bytes;
}

const QByteArray &Source::head(qint64 length)
{
    length = std::min(length, m_size);
    if (m_head.size() < length) {
        QByteArray bytes = readAt(0, length);
        if (bytes.size() < length)
            failRead(qt_error_string(EIO)); // shorter than it was a moment ago
        m_head = std::move(bytes);
    }
    return m_head;
}

const QByteArray &Source::tail(qint64 length)
{
    length = std::min(length, m_size);
    if (m_tail.size() < length) {
        QByteArray bytes = readAt(m_size - length, length);
        if (bytes.size() < length)
            failRead(qt_error_string(EIO));
        m_tail = std::move(bytes);
    }
    return m_tail;
}

FileIdentity replace(const QString &path, const Rewrite &rewrite, const Source &source, Batch *batch)
{
    const QByteArray target = resolvedTarget(path);
    struct stat info;
    if (::stat(target.constData(), &info) != 0)
        failWrite(qt_error_string(errno));
    if (!S_ISREG(info.st_mode))
        failWrite(QStringLiteral("Not a regular file"));
    // Another file put in its place while it was read would be lost, and so
    // would another program's change to it. The name is looked up after the
    // file itself is checked, so that a rename made meanwhile shows too.
    const auto requireUnchanged = [&] {
        const bool same = source.unchanged();
        struct stat named;
        if (::stat(target.constData(), &named) != 0)
            failWrite(qt_error_string(errno));
        if (!same || quint64(named.st_dev) != source.identity().device ||
            quint64(named.st_ino) != source.identity().inode)
            throw ID3WriterError::changedOnDisk(fileName(path));
    };
    requireUnchanged();
    // Renaming would replace a file we may not write to; a read-only file stays so.
    if (::faccessat(AT_FDCWD, target.constData(), W_OK, AT_EACCESS) != 0)
        failWrite(qt_error_string(errno));

    const QByteArray folder = target.left(std::max<qsizetype>(target.lastIndexOf('/'), 1));
    if (batch)
        batch->removeDeadLeftoversOnce(folder);
    else
        removeDeadLeftovers(folder);
    // Hidden, so that folder listings never show a write in progress.
    Files::ReplacementFile file(folder, temporaryPrefix.toByteArray() + QByteArray::number(::getpid()) + '-', 0600);
    if (!file.isOpen())
        failWrite(qt_error_string(file.error()));
    // Held until the process ends: a file still locked is no dead write's.
    (void)::flock(file.descriptor(), LOCK_EX | LOCK_NB);
    // The owner carries over where we may set it (root, or a group we belong to);
    // the permission bits always, after the owner, which would clear set-id bits.
    if (::fchown(file.descriptor(), info.st_uid, info.st_gid) != 0)
        (void)::fchown(file.descriptor(), uid_t(-1), info.st_gid);
    copyExtendedAttributes(source.descriptor(), file.descriptor());
    if (::fchmod(file.descriptor(), info.st_mode & 07777) != 0)
        failWrite(qt_error_string(errno));

    if (!file.write(rewrite.metadata))
        failWrite(qt_error_string(file.error()));
    copyRange(source, path, rewrite.audioOffset, rewrite.audioEnd, file);
    if (!file.write(rewrite.trailer))
        failWrite(qt_error_string(file.error()));
    // Naming and renaming leave size and modification time as they are now.
    struct stat written;
    if (::fstat(file.descriptor(), &written) != 0)
        failWrite(qt_error_string(errno));
    // Flushing to disk is the slowest step: another program's change made
    // meanwhile must be seen, so the last check comes after it, and after
    // naming the new file too (a write killed between the two leaves that
    // hidden file, which the next write in the folder removes).
    if (source.writtenByOthers())
        throw ID3WriterError::changedOnDisk(fileName(path));
    if (!file.flush() || !file.name())
        failWrite(qt_error_string(file.error()));
    requireUnchanged();
    // Still open: a change from here to the rename (closing the new file and
    // the rename itself) goes to the old file and is lost. A process that
    // opens the file for writing now waits for our lease, and then writes to
    // the old file; one that had it open for writing before the save began
    // kept us from taking a lease, and only the times and bytes tell of its
    // changes, up to the check above.
    // The folder is not synced after the rename: a crash before the folder
    // reaches the disk shows the old file, which is whole too.
    if (!file.commit(target, false))
        failWrite(qt_error_string(file.error()));
    return identityFrom(written);
}

void Batch::removeDeadLeftoversOnce(const QByteArray &folder)
{
    {
        const QMutexLocker lock(&m_mutex);
        if (m_cleaned.contains(folder))
            return;
        m_cleaned.insert(folder);
    }
    removeDeadLeftovers(folder);
}

void removeDeadLeftovers(const QByteArray &folder)
{
    const int directory = ::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (directory < 0)
        return;
    DIR *listing = ::fdopendir(directory);
    if (!listing) {
        ::close(directory);
        return;
    }
    while (const dirent *entry = ::readdir(listing)) {
        const std::optional<pid_t> writer = writerOf(QByteArrayView(entry->d_name));
        if (!writer || *writer == ::getpid() || !processGone(*writer))
            continue;
        const int fd = ::openat(directory, entry->d_name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        if (fd < 0)
            continue;
        // A live writer in another process namespace still holds its lock.
        struct stat opened, named;
        if (::fstat(fd, &opened) == 0 && S_ISREG(opened.st_mode) && opened.st_uid == ::geteuid() &&
            opened.st_nlink == 1 && ::flock(fd, LOCK_EX | LOCK_NB) == 0 &&
            ::fstatat(directory, entry->d_name, &named, AT_SYMLINK_NOFOLLOW) == 0 && named.st_dev == opened.st_dev &&
            named.st_ino == opened.st_ino)
            (void)::unlinkat(directory, entry->d_name, 0);
        ::close(fd);
    }
    ::closedir(listing);
}

QByteArray assemble(const QByteArray &old, const Rewrite &rewrite)
{
    const qint64 end = rewrite.audioEnd < 0 ? old.size() : rewrite.audioEnd;
    QByteArray file;
    file.reserve(rewrite.metadata.size() + end - rewrite.audioOffset + rewrite.trailer.size());
    file.append(rewrite.metadata);
    file.append(QByteArrayView(old).sliced(rewrite.audioOffset, end - rewrite.audioOffset));
    file.append(rewrite.trailer);
    return file;
}

} // namespace TagFile
