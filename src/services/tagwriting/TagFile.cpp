#include "services/tagwriting/TagFile.h"
#include "platform/foundation/FileNames.h"

#include "platform/files/AtomicWrite.h"
#include "services/tagwriting/ID3WriterError.h"

#include <QFile>

#include <algorithm>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <limits>
#include <pthread.h>
#include <sys/file.h>
#include <sys/signalfd.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <time.h>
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
// Throws changedOnDisk, naming path, as soon as the source's times show a
// change: the rest of the copy would be thrown away.
void copyRange(const Source &source, const QString &path, qint64 offset, qint64 end, Files::ReplacementFile &to)
{
    const int from = source.descriptor();
    constexpr qint64 step = qint64(16) << 20;
    const auto requireKept = [&] {
        if (!source.timesKept())
            throw ID3WriterError::changedOnDisk(fileName(path));
    };
    loff_t in = loff_t(offset);
    const auto left = [&](qint64 most) { return end < 0 ? most : std::min<qint64>(most, end - in); };
    while (left(1) > 0) {
        requireKept();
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
            requireKept();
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

// A read lease on a file we have open for reading. The kernel tells its
// holder by a signal when another process opens the file for writing (or
// truncates it), and holds that open until the lease is given back, or for
// lease-break-time (45 s by default): a save flushing a large file to a slow
// disk would keep the other program waiting that long. One thread of ours
// waits for that signal alone and gives a broken lease back at once, noting
// when; it is never busy with anything else, so the other program's open goes
// on within moments whatever the save is doing. The signal is sent to that
// thread only (F_SETOWN_EX), which keeps it blocked and reads it from a
// signalfd: no handler is installed and no other thread of the program sees
// it. SIGURG, whose default is to be ignored: one that strays (a break
// between taking a lease and naming that thread, looked at right after) does
// nothing. Without that thread no lease is taken: no one would give it back.
class Lease
{
public:
    // A lease on fd, registered with the thread that answers its breaking;
    // null where none can be had (the file is open for writing elsewhere, we
    // do not own it, its file system has no leases, or the thread cannot run).
    static std::unique_ptr<Lease> take(int fd);
    ~Lease();
    Lease(const Lease &) = delete;
    Lease &operator=(const Lease &) = delete;

    // Whether the lease is held now, taken again if it was broken; false
    // while another process has the file open for writing.
    bool hold();
    bool held() const;
    // Whether it was ever broken at or before a change time of seconds and
    // nanoseconds plus the file system's step of change times: a write made
    // after that break could have been given the very same times.
    bool brokenWithinStepOf(qint64 seconds, qint64 nanoseconds) const;

private:
    explicit Lease(int fd) : m_fd(fd) {}
    class Keeper;
    static Keeper *keeper();
    bool takeLocked(pid_t thread);
    void answerLocked();

    const int m_fd;
    bool m_held = false;
    bool m_broken = false;
    struct timespec m_firstBreak = {};
};

namespace {

// The signal the kernel sends when a lease breaks (see Lease).
constexpr int leaseSignal = SIGURG;

// The most that a file system's change times step by, for one change time:
// a time is a whole number of steps, so the step divides its nanoseconds
// (10 ms on exFAT, 100 ns on NTFS, 1 ns on most); whole seconds are up to
// FAT's 2 s.
qint64 timeStepBound(qint64 nanoseconds)
{
    constexpr qint64 coarsestStep = 2'000'000'000; // FAT
    if (nanoseconds == 0)
        return coarsestStep;
    qint64 step = 1;
    while (nanoseconds % (step * 10) == 0)
        step *= 10;
    return step;
}

} // namespace

class Lease::Keeper
{
public:
    std::mutex mutex;
    std::vector<Lease *> leases;
    pid_t thread = 0; // the answering thread; 0 once it has stopped

    // Started at the first lease; null where the thread cannot run.
    static Keeper *start()
    {
        auto *keeper = new Keeper; // never deleted: its thread runs until the process ends
        std::promise<pid_t> started;
        std::future<pid_t> answering = started.get_future();
        // The thread starts with every signal blocked, so none meant for the
        // program's own handlers ever runs there.
        sigset_t all, old;
        sigfillset(&all);
        pthread_sigmask(SIG_SETMASK, &all, &old);
        try {
            std::thread([keeper, started = std::move(started)]() mutable { keeper->run(started); }).detach();
        } catch (const std::system_error &) {
            pthread_sigmask(SIG_SETMASK, &old, nullptr);
            delete keeper;
            return nullptr;
        }
        pthread_sigmask(SIG_SETMASK, &old, nullptr);
        keeper->thread = answering.get();
        return keeper->thread > 0 ? keeper : nullptr; // one that failed has ended: left as it is
    }

private:
    void run(std::promise<pid_t> &started)
    {
        sigset_t only;
        sigemptyset(&only);
        sigaddset(&only, leaseSignal);
        const int breaks = ::signalfd(-1, &only, SFD_CLOEXEC);
        started.set_value(breaks < 0 ? 0 : ::gettid());
        if (breaks < 0)
            return;
        for (;;) {
            // Which lease broke is not read from the signal: SIGURG is not
            // queued, so one may stand for several; each wake looks at all.
            struct signalfd_siginfo told[8];
            const ssize_t got = ::read(breaks, told, sizeof told);
            const std::lock_guard lock(mutex);
            if (got < 0 && errno != EINTR) {
                // Cannot happen on a good signalfd; were it to, no lease may stay.
                thread = 0;
                for (Lease *lease : leases) {
                    if (lease->m_held)
                        (void)::fcntl(lease->m_fd, F_SETLEASE, F_UNLCK);
                    lease->m_held = false;
                    lease->m_broken = true;
                    lease->m_firstBreak = {};
                }
                return;
            }
            for (Lease *lease : leases)
                lease->answerLocked();
        }
    }
};

Lease::Keeper *Lease::keeper()
{
    static Keeper *const keeper = Keeper::start();
    return keeper;
}

std::unique_ptr<Lease> Lease::take(int fd)
{
    Keeper *const keeper = Lease::keeper();
    if (!keeper || ::fcntl(fd, F_SETSIG, leaseSignal) != 0)
        return nullptr;
    std::unique_ptr<Lease> lease(new Lease(fd));
    const std::lock_guard lock(keeper->mutex);
    if (keeper->thread == 0 || !lease->takeLocked(keeper->thread))
        return nullptr;
    keeper->leases.push_back(lease.get());
    return lease;
}

Lease::~Lease()
{
    // Unregistered before the descriptor closes (which gives the lease back),
    // so that the thread never looks at a descriptor reused for another file.
    Keeper *const keeper = Lease::keeper();
    const std::lock_guard lock(keeper->mutex);
    std::erase(keeper->leases, this);
}

bool Lease::takeLocked(pid_t thread)
{
    if (::fcntl(m_fd, F_SETLEASE, F_RDLCK) != 0)
        return false;
    // Taking a lease names the whole process as the one to tell: the
    // answering thread is named instead.
    const struct f_owner_ex owner = {F_OWNER_TID, thread};
    if (::fcntl(m_fd, F_SETOWN_EX, &owner) != 0) {
        (void)::fcntl(m_fd, F_SETLEASE, F_UNLCK);
        return false;
    }
    m_held = true;
    answerLocked(); // broken before the thread was named: no one was told
    return true;
}

void Lease::answerLocked()
{
    // Breaking shows as F_UNLCK pending; one the kernel took back shows so too.
    if (!m_held || ::fcntl(m_fd, F_GETLEASE) == F_RDLCK)
        return;
    (void)::fcntl(m_fd, F_SETLEASE, F_UNLCK);
    m_held = false;
    if (!m_broken) {
        // The clock file times are taken from: a write made after this is
        // given this time or a later one.
        (void)::clock_gettime(CLOCK_REALTIME_COARSE, &m_firstBreak);
        m_broken = true;
    }
}

bool Lease::hold()
{
    Keeper *const keeper = Lease::keeper();
    const std::lock_guard lock(keeper->mutex);
    if (!m_held && keeper->thread != 0)
        (void)takeLocked(keeper->thread);
    return m_held;
}

bool Lease::held() const
{
    const std::lock_guard lock(keeper()->mutex);
    return m_held;
}

bool Lease::brokenWithinStepOf(qint64 seconds, qint64 nanoseconds) const
{
    const std::lock_guard lock(keeper()->mutex);
    if (!m_broken)
        return false;
    const auto at = [](qint64 s, qint64 ns) { return __int128(s) * 1'000'000'000 + ns; };
    return at(m_firstBreak.tv_sec, m_firstBreak.tv_nsec) < at(seconds, nanoseconds) + timeStepBound(nanoseconds);
}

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
        m_lease = Lease::take(m_fd);
        return;
    }
    ::close(m_fd);
    failRead(error != 0 ? qt_error_string(error) : QStringLiteral("Not a regular file"));
}

Source::~Source()
{
    m_lease.reset();
    if (m_fd >= 0)
        ::close(m_fd);
}

bool Source::timesKept() const
{
    struct stat info;
    if (::fstat(m_fd, &info) != 0)
        failRead(qt_error_string(errno));
    return identityFrom(info) == m_identity && qint64(info.st_ctim.tv_sec) == m_statusChangedSeconds &&
           qint64(info.st_ctim.tv_nsec) == m_statusChangedNanoseconds;
}

bool Source::unchanged() const
{
    // Looked at again when another program opened the file for writing
    // while its bytes were read; refused after a few such rounds.
    constexpr int rounds = 3;
    for (int round = 0; round < rounds; ++round) {
        // A program that opened the file for writing since it was opened here
        // and has it open still could write once this check is over.
        if (m_lease && !m_lease->hold())
            return false;
        if (!timesKept() || readAt(0, m_head.size()) != m_head ||
            readAt(m_size - m_tail.size(), m_tail.size()) != m_tail || !timesKept())
            return false;
        if (!m_lease)
            return true;
        if (m_lease->held())
            return !m_lease->brokenWithinStepOf(m_statusChangedSeconds, m_statusChangedNanoseconds);
    }
    return false;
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
    if (!source.timesKept())
        throw ID3WriterError::changedOnDisk(fileName(path));
    if (!file.flush() || !file.name())
        failWrite(qt_error_string(file.error()));
    requireUnchanged();
    // Still open: a change from here to the rename (closing the new file and
    // the rename itself) goes to the old file and is lost, as does a later
    // write through a descriptor opened before the rename. One that had the
    // file open for writing before the save began kept us from taking a
    // lease, and only the times and bytes tell of its changes, up to the
    // check above.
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
