#include "platform/files/StoreFile.h"

#include "platform/files/AtomicWrite.h"
#include "platform/foundation/Ending.h"
#include "platform/foundation/FileNames.h"
#include "platform/foundation/FileSystem.h"
#include "platform/foundation/Logging.h"
#include "platform/foundation/Paths.h"

#include <QElapsedTimer>
#include <QFile>
#include <QThread>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
// Another process holds the folder only for one read and write; past this,
// it is stuck and the change goes on without the lock.
constexpr qint64 lockPatienceMs = 3000;
} // namespace

StoreFile::StoreFile(QString path, qint64 sizeLimit)
    : m_path(std::move(path)),
      m_native(FileNames::encode(m_path)),
      m_sizeLimit(sizeLimit)
{
}

void StoreFile::refuse(QString problem)
{
    m_keepAside = true;
    m_problem = std::move(problem);
}

std::optional<StoreFile::Seen> StoreFile::lookNow() const
{
    struct stat st;
    if (::stat(m_native.constData(), &st) != 0)
        return errno == ENOENT || errno == ENOTDIR ? std::optional(Seen{}) : std::nullopt;
    return Seen{true, st.st_dev, st.st_ino, st.st_size, st.st_mtim.tv_sec, st.st_mtim.tv_nsec};
}

bool StoreFile::changedOnDisk() const
{
    return !m_seen || lookNow() != m_seen;
}

std::optional<QByteArray> StoreFile::read()
{
    m_problem.reset();
    m_seen = lookNow();
    if (m_seen && !m_seen->exists)
        return std::nullopt;
    const QString name = FileNames::display(Paths::lastPathComponent(m_path));
    QFile file;
    if (!FileSystem::openForReading(file, m_path)) {
        refuse(QStringLiteral("\"%1\" cannot be opened: %2").arg(name, QString::fromLocal8Bit(std::strerror(errno))));
        return std::nullopt;
    }
    struct stat st;
    if (::fstat(file.handle(), &st) != 0 || !S_ISREG(st.st_mode)) {
        refuse(QStringLiteral("\"%1\" is not a regular file").arg(name));
        return std::nullopt;
    }
    // What was read is what is remembered, even if the file changed between.
    m_seen = Seen{true, st.st_dev, st.st_ino, st.st_size, st.st_mtim.tv_sec, st.st_mtim.tv_nsec};
    const auto tooLarge = [&] {
        refuse(QStringLiteral("\"%1\" is larger than %2 MB").arg(name).arg(m_sizeLimit >> 20));
        return std::nullopt;
    };
    if (st.st_size > m_sizeLimit)
        return tooLarge();
    // A buffer of what the file holds, not of the limit (reading up to the
    // limit at once sets aside that much for every store read). It may grow
    // while it is read.
    QByteArray bytes(qsizetype(st.st_size) + 1, Qt::Uninitialized);
    qint64 filled = 0;
    for (;;) {
        const qint64 n = file.read(bytes.data() + filled, bytes.size() - filled);
        if (n <= 0)
            break;
        filled += n;
        if (filled < bytes.size())
            continue;
        if (filled > m_sizeLimit)
            return tooLarge();
        bytes.resize(qsizetype(std::min(filled * 2, m_sizeLimit + 1)));
    }
    bytes.resize(qsizetype(filled));
    if (file.error() != QFileDevice::NoError) {
        refuse(QStringLiteral("\"%1\" cannot be read: %2").arg(name, file.errorString()));
        return std::nullopt;
    }
    return bytes;
}

void StoreFile::markUndecodable()
{
    // An empty file holds nothing worth keeping.
    if (FileSystem::regularFileSize(m_path).value_or(1) > 0)
        refuse(QStringLiteral("\"%1\" is damaged").arg(FileNames::display(Paths::lastPathComponent(m_path))));
}

bool StoreFile::keepAside(QString *reason)
{
    if (!m_keepAside)
        return true;
    if (!FileSystem::isPresent(m_path)) {
        m_keepAside = false;
        return true;
    }
    const auto aside = FileSystem::keepAside(m_path);
    if (!aside) {
        if (reason)
            *reason = QStringLiteral("the unreadable file \"%1\" cannot be kept aside (%2)")
                          .arg(FileNames::display(m_path), QString::fromLocal8Bit(std::strerror(errno)));
        qCWarning(lcFiles) << "An unreadable store could not be kept aside, so it is not overwritten:" << m_path;
        return false;
    }
    qCWarning(lcFiles) << "An unreadable store was kept aside as" << *aside;
    m_keepAside = false;
    return true;
}

bool StoreFile::write(const QByteArray &bytes, QString *reason)
{
    // Never overwrite content that could not be read: if it cannot be moved
    // aside, nothing is written.
    if (!keepAside(reason))
        return false;
    const std::optional<QString> link = FileSystem::linkTarget(m_path);
    int errorNumber = 0;
    if (!Files::writeAtomically(m_path, bytes, nullptr, &errorNumber)) {
        if (reason)
            *reason = QString::fromLocal8Bit(std::strerror(errorNumber ? errorNumber : EIO));
        return false;
    }
    m_seen = lookNow();
    if (link) {
        qCInfo(lcFiles) << "A store was a link; it is now a file of its own:" << m_path << "- the link led to" << *link;
        m_replacedLink = link;
    }
    return true;
}

StoreFile::Lock StoreFile::lock() const
{
    const QByteArray folder = FileNames::encode(Paths::deletingLastPathComponent(m_path));
    const int fd = ::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return Lock();
    QElapsedTimer waited;
    waited.start();
    for (;;) {
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0)
            return Lock(fd);
        if (errno != EWOULDBLOCK && errno != EINTR)
            break;
        // While the player quits, every save's wait ends at one moment: the
        // stores are written in turn, and each waiting its own while would
        // add up.
        const std::optional<std::chrono::steady_clock::time_point> quitting = Ending::lockDeadline();
        if (waited.elapsed() > lockPatienceMs || (quitting && std::chrono::steady_clock::now() >= *quitting)) {
            qCWarning(lcFiles) << "A store stayed locked (by another process, or by a save of another store); it is "
                                  "changed without the lock:"
                               << m_path;
            break;
        }
        QThread::msleep(2);
    }
    ::close(fd);
    return Lock();
}

StoreFile::Lock &StoreFile::Lock::operator=(Lock &&other) noexcept
{
    if (this != &other) {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = std::exchange(other.m_fd, -1);
    }
    return *this;
}

StoreFile::Lock::~Lock()
{
    // Closing the only descriptor of the open folder releases the lock.
    if (m_fd >= 0)
        ::close(m_fd);
}
