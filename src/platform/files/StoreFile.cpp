#include "platform/files/StoreFile.h"

#include "platform/files/AtomicWrite.h"
#include "platform/foundation/FileNames.h"
#include "platform/foundation/FileSystem.h"
#include "platform/foundation/Logging.h"
#include "platform/foundation/Paths.h"

#include <QElapsedTimer>
#include <QFile>
#include <QThread>

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
// Another process holds the folder only for one read and write; past this,
// it is stuck and the change goes on without the lock.
constexpr qint64 lockPatienceMs = 3000;
} // namespace

StoreFile::StoreFile(QString path) : m_path(std::move(path)), m_native(FileNames::encode(m_path))
{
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
    m_seen = lookNow();
    if (m_seen && !m_seen->exists)
        return std::nullopt;
    QFile file;
    if (!FileSystem::openForReading(file, m_path)) {
        m_keepAside = true;
        return std::nullopt;
    }
    // What was read is what is remembered, even if the file changed between.
    struct stat st;
    if (::fstat(file.handle(), &st) == 0)
        m_seen = Seen{true, st.st_dev, st.st_ino, st.st_size, st.st_mtim.tv_sec, st.st_mtim.tv_nsec};
    return file.readAll();
}

void StoreFile::markUndecodable()
{
    // An empty file holds nothing worth keeping.
    if (FileSystem::regularFileSize(m_path).value_or(1) > 0)
        m_keepAside = true;
}

bool StoreFile::keepAside(QString *error)
{
    if (!m_keepAside)
        return true;
    if (!FileSystem::isPresent(m_path)) {
        m_keepAside = false;
        return true;
    }
    const auto aside = FileSystem::keepAside(m_path);
    if (!aside) {
        if (error)
            *error = QStringLiteral("Cannot keep the unreadable file \"%1\" aside").arg(FileNames::display(m_path));
        qCWarning(lcFiles) << "An unreadable store could not be kept aside, so it is not overwritten:" << m_path;
        return false;
    }
    qCWarning(lcFiles) << "An unreadable store was kept aside as" << *aside;
    m_keepAside = false;
    return true;
}

bool StoreFile::write(const QByteArray &bytes, QString *error)
{
    // Never overwrite content that could not be read: if it cannot be moved
    // aside, nothing is written.
    if (!keepAside(error))
        return false;
    if (!Files::writeAtomically(m_path, bytes, error))
        return false;
    m_seen = lookNow();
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
        if (waited.elapsed() > lockPatienceMs) {
            qCWarning(lcFiles) << "A store stayed locked by another process; it is changed without the lock:" << m_path;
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
