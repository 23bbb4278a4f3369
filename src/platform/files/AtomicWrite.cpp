/*
 * Puts bytes under a target name in a single step. The constructor opens a fresh file in the
 * target's folder, write() fills it, and commit() flushes, names, closes and renames it. Two
 * members carry the state between the calls: m_fd while the file is open, m_name while a temporary
 * name exists on disk; the destructor clears away what is left of either. Writes belong before
 * flush(), as commit() does not flush a second time. writeAtomically() runs the whole sequence for
 * bytes held in memory.
 */
#include "platform/files/AtomicWrite.h"
#include "platform/foundation/FileNames.h"
#include "platform/foundation/FileSystem.h"

#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace Files {

// --- ReplacementFile ---

ReplacementFile::ReplacementFile(const QByteArray &folder, const QByteArray &namePrefix, mode_t mode)
    : m_folder(folder),
      m_prefix(namePrefix)
{
    // The unnamed file is named later through /proc; without /proc, or on a
    // file system without O_TMPFILE, the file is named from the start.
    if (::access("/proc/self/fd", X_OK) == 0) {
        m_fd = ::open(folder.constData(), O_TMPFILE | O_WRONLY | O_CLOEXEC, mode);
        if (m_fd >= 0)
            return;
        // These three errors are taken to mean that unnamed files are not supported here, so a
        // named one is tried below; another error is reported at once.
        if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) {
            fail();
            return;
        }
    }
    for (int attempt = 0; m_fd < 0; ++attempt) {
        const QByteArray name = temporaryName();
        // O_EXCL refuses a name that exists, even as a link. A taken name (EEXIST) leads to a new
        // random one, for 17 tries in all (attempt 0 to 16).
        m_fd = ::open(name.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
        if (m_fd >= 0) {
            m_name = name;
        } else if (errno != EEXIST || attempt == 16) {
            fail();
            return;
        }
    }
}

ReplacementFile::~ReplacementFile()
{
    if (m_fd >= 0)
        ::close(m_fd);
    // commit() clears m_name after the rename, so this removes only a file that did not reach its
    // target. An unnamed file vanishes when its descriptor is closed.
    if (!m_name.isEmpty())
        ::unlink(m_name.constData());
}

// Reads errno, so it must directly follow the failed system call.
bool ReplacementFile::fail()
{
    m_error = errno;
    return false;
}

// 36^13 is above 2^64 and 36^12 below it, so 13 digits are enough and sometimes needed; 35 becomes
// twelve zeros and "z".
QByteArray ReplacementFile::temporaryName() const
{
    // Of one length, so that a name can be told as one of these exactly.
    return m_folder + '/' + m_prefix +
           QByteArray::number(QRandomGenerator::global()->generate64(), 36).rightJustified(randomPartLength, '0');
}

bool ReplacementFile::write(QByteArrayView bytes)
{
    const char *data = bytes.data();
    qsizetype left = bytes.size();
    while (left > 0) {
        // write() may take fewer bytes than asked, so the loop goes on from where it stopped; 2.5
        // GiB needs at least three calls. Empty input makes no call and succeeds.
        const qsizetype chunk = std::min<qsizetype>(left, qsizetype(1) << 30);
        const ssize_t written = ::write(m_fd, data, size_t(chunk));
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return fail();
        }
        data += written;
        left -= written;
    }
    return true;
}

bool ReplacementFile::flush()
{
    // No system call has run here, so errno would be stale and the error is set by hand.
    if (m_fd < 0) {
        m_error = EBADF;
        return false;
    }
    if (::fsync(m_fd) != 0)
        return fail();
    m_flushed = true;
    return true;
}

bool ReplacementFile::name()
{
    if (m_fd < 0) {
        m_error = EBADF;
        return false;
    }
    // Linking through /proc needs no privilege, unlike AT_EMPTY_PATH.
    const QByteArray self = "/proc/self/fd/" + QByteArray::number(m_fd);
    // Skipped when the file already has a name. linkat() does not replace an existing entry, so a
    // clash just draws another name; AT_SYMLINK_FOLLOW links the open file rather than the /proc
    // link to it.
    for (int attempt = 0; m_name.isEmpty(); ++attempt) {
        const QByteArray name = temporaryName();
        if (::linkat(AT_FDCWD, self.constData(), AT_FDCWD, name.constData(), AT_SYMLINK_FOLLOW) == 0)
            m_name = name;
        else if (errno != EEXIST || attempt == 16)
            return fail();
    }
    return true;
}

bool ReplacementFile::commit(const QByteArray &target, bool syncFolder)
{
    if (!m_flushed && !flush())
        return false;
    if (!name())
        return false;
    // Given up before close(), so the destructor cannot close the same number again, even when
    // close() reports an error.
    const int fd = std::exchange(m_fd, -1);
    if (::close(fd) != 0)
        return fail();
    if (::rename(m_name.constData(), target.constData()) != 0)
        return fail();
    m_name.clear();
    if (syncFolder) {
        const int folderFd = ::open(m_folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (folderFd >= 0) {
            ::fsync(folderFd);
            ::close(folderFd);
        }
    }
    return true;
}

// --- Whole files from bytes ---

namespace {

QString describe(const QString &what, const QString &path, int error)
{
    return QStringLiteral("%1 \"%2\": %3").arg(what, path, QString::fromLocal8Bit(std::strerror(error)));
}

bool fail(QString *error, const QString &message)
{
    if (error)
        *error = message;
    return false;
}

} // namespace

bool writeAtomically(const QString &path, const QByteArray &bytes, QString *error, int *errorNumber, mode_t newFileMode)
{
    const QFileInfo info(path);
    const QString folder = info.absolutePath();
    if (!FileSystem::makePath(folder)) {
        if (errorNumber)
            *errorNumber = errno;
        return fail(error, QStringLiteral("Cannot create the folder \"%1\"").arg(folder));
    }

    ReplacementFile file(FileNames::encode(folder), "." + FileNames::encode(info.fileName()) + ".tmp-", newFileMode);
    // Zero when the file was opened, and it stays so on success.
    if (errorNumber)
        *errorNumber = file.error();
    if (!file.isOpen())
        return fail(error, describe(QStringLiteral("Cannot create a file in"), folder, file.error()));

    const QByteArray target = FileNames::encode(info.absoluteFilePath());
    // fchmod() is not reduced by the umask, so the old permissions carry over exactly. With
    // nothing at the target, the mode given at creation stands.
    struct stat existing;
    // A link at the target is replaced, never followed: its permissions are not ours to copy.
    if (::lstat(target.constData(), &existing) == 0 && S_ISREG(existing.st_mode))
        ::fchmod(file.descriptor(), existing.st_mode & 07777);

    if (!file.write(bytes) || !file.commit(target, true)) {
        if (errorNumber)
            *errorNumber = file.error();
        return fail(error, describe(QStringLiteral("Cannot write"), path, file.error()));
    }
    return true;
}

} // namespace Files
