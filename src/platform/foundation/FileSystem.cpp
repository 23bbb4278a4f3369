/*
 * Turns each text path into the name's own bytes and passes them straight to a system call, so
 * Qt's file classes never get to encode the name. The calls share one conversion step, and a text
 * it refuses fails before the system is asked. Failure comes back as false or an absent value,
 * without a log line. No state is kept between calls, so an answer describes the disk only at the
 * moment of asking.
 */
#include "platform/foundation/FileSystem.h"

#include "platform/foundation/FileNames.h"
#include "platform/foundation/Paths.h"

#include <QDateTime>
#include <QFile>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <linux/magic.h>
#include <memory>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

namespace FileSystem {

namespace {

// The path's bytes; absent for a text the system cannot take (empty, or with
// a NUL that would cut it short).
std::optional<QByteArray> native(const QString &path)
{
    if (path.isEmpty() || path.contains(QChar(0)))
        return std::nullopt;
    return FileNames::encode(path);
}

} // namespace

bool exists(const QString &path)
{
    const auto bytes = native(path);
    struct stat st;
    // The conversion is tested first: without bytes there is nothing to point at, and the system
    // call is skipped.
    return bytes && ::stat(bytes->constData(), &st) == 0;
}

bool isPresent(const QString &path)
{
    const auto bytes = native(path);
    struct stat st;
    // lstat looks at the link itself, so a link whose target is gone still counts.
    return bytes && ::lstat(bytes->constData(), &st) == 0;
}

std::optional<qint64> regularFileSize(const QString &path)
{
    const auto bytes = native(path);
    struct stat st;
    // st may be read only after stat succeeded, hence the order of the tests. An empty regular
    // file gives 0, not an absent value.
    if (!bytes || ::stat(bytes->constData(), &st) != 0 || !S_ISREG(st.st_mode))
        return std::nullopt;
    return qint64(st.st_size);
}

bool openForReading(QFile &file, const QString &path)
{
    const auto bytes = native(path);
    if (!bytes)
        return false;
    // Non-blocking: a FIFO under a music name must not hang the caller.
    int fd;
    do {
        // O_NOCTTY keeps a terminal device from becoming the process's controlling terminal, and
        // O_CLOEXEC keeps the descriptor out of programs started later.
        fd = ::open(bytes->constData(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0)
        return false;
    // Only the opening had to be non-blocking; with the flag cleared, later reads wait for data as
    // usual.
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0)
        ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    // The descriptor belongs to file only once this succeeds; until then it has to be closed here.
    if (!file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        return false;
    }
    return true;
}

bool makePath(const QString &path)
{
    const auto bytes = native(path);
    if (!bytes)
        return false;
    struct stat st;
    // Whatever is already there settles the answer: a folder is success, a file in its place is
    // failure.
    if (::stat(bytes->constData(), &st) == 0)
        return S_ISDIR(st.st_mode);
    // Each missing folder from the top down; one made meanwhile by someone
    // else is as good as our own.
    for (qsizetype end = 1; end <= bytes->size(); ++end) {
        // Stops at each "/" and at the end: "/a/b" makes "/a" at 2 and "/a/b" at 4. Starting at 1
        // skips the empty name before a leading "/".
        if (end < bytes->size() && bytes->at(end) != '/')
            continue;
        const QByteArray folder = bytes->first(end);
        if (::mkdir(folder.constData(), 0777) != 0 && errno != EEXIST)
            return false;
    }
    // EEXIST also comes back for a plain file of that name, so only this last look proves that a
    // folder is there.
    return ::stat(bytes->constData(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool isKernelFile(int fd)
{
    struct statfs fs
    {
    };
    // A descriptor that cannot be examined counts as an ordinary file.
    if (::fstatfs(fd, &fs) != 0)
        return false;
    switch (static_cast<unsigned long>(fs.f_type)) {
    case PROC_SUPER_MAGIC:
    case SYSFS_MAGIC:
    case DEBUGFS_MAGIC:
    case TRACEFS_MAGIC:
    case SECURITYFS_MAGIC:
    case CGROUP_SUPER_MAGIC:
    case CGROUP2_SUPER_MAGIC:
    case BPF_FS_MAGIC:
        return true;
    default:
        return false;
    }
}

bool makeSymbolicLink(const QString &target, const QString &link)
{
    const auto from = native(target);
    const auto at = native(link);
    // symlink never replaces an existing entry, and it stores the target as given, whether or not
    // anything is there.
    return from && at && ::symlink(from->constData(), at->constData()) == 0;
}

std::optional<QString> linkTarget(const QString &path)
{
    const auto bytes = native(path);
    struct stat st;
    if (!bytes || ::lstat(bytes->constData(), &st) != 0 || !S_ISLNK(st.st_mode))
        return std::nullopt;
    char target[PATH_MAX];
    // readlink adds no closing NUL, so the returned size has to travel with the buffer.
    const ssize_t size = ::readlink(bytes->constData(), target, sizeof target);
    if (size <= 0)
        return std::nullopt;
    // A relative target is taken from the link's own folder.
    const QString text = FileNames::decode(target, size);
    // With the link "/music/a" leading to "../x/b", the joined "/music/../x/b" becomes "/x/b".
    return Paths::standardize(text.startsWith(QLatin1Char('/')) ? text
                                                                : Paths::deletingLastPathComponent(path) + '/' + text);
}

std::optional<QString> keepAside(const QString &path)
{
    const auto bytes = native(path);
    if (!bytes)
        return std::nullopt;
    // The stamp counts whole seconds, so a second move within the same second meets a taken name
    // and gets "-2".
    const QString stamp = QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyyMMdd'T'HHmmss'Z'"));
    const QString base = path + QStringLiteral(".unreadable-") + stamp;
    for (int n = 1; n < 1000; ++n) {
        const QString aside = n == 1 ? base : base + QLatin1Char('-') + QString::number(n);
        // Never over an earlier one.
        if (::renameat2(AT_FDCWD, bytes->constData(), AT_FDCWD, FileNames::encode(aside).constData(),
                        RENAME_NOREPLACE) == 0)
            return aside;
        if (errno == EEXIST)
            continue;
        // Other errors, such as a missing source or a refused permission, do not depend on the new
        // name, so trying further numbers would not help.
        if (errno != EINVAL && errno != ENOSYS)
            return std::nullopt;
        // A file system without the flag: look, then rename.
        struct stat st;
        // lstat makes a broken link count as a taken name too.
        if (::lstat(FileNames::encode(aside).constData(), &st) == 0)
            continue;
        return ::rename(bytes->constData(), FileNames::encode(aside).constData()) == 0 ? std::optional(aside)
                                                                                       : std::nullopt;
    }
    return std::nullopt;
}

std::optional<QString> canonicalPath(const QString &path)
{
    const auto bytes = native(path);
    if (!bytes)
        return std::nullopt;
    // Given a null buffer, realpath allocates the result with malloc; the pointer frees it on each
    // way out.
    const std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(bytes->constData(), nullptr), &std::free);
    if (!resolved)
        return std::nullopt;
    return FileNames::decode(QByteArray(resolved.get()));
}

} // namespace FileSystem
