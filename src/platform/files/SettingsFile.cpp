#include "platform/files/SettingsFile.h"

#include "platform/files/AtomicWrite.h"
#include "platform/foundation/FileNames.h"
#include "platform/foundation/FileSystem.h"
#include "platform/foundation/Logging.h"
#include "platform/foundation/Paths.h"

#include <QDir>
#include <QFile>
#include <QSettings>
#include <QStandardPaths>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

namespace SettingsFile {

QString defaultPath()
{
    const QString config = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
    return QDir(config).filePath(QStringLiteral("Orvantis/Orvantis.conf"));
}

namespace {

// Creates the file for its owner only; one made meanwhile is left as it is.
void create(const QByteArray &path)
{
    const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, 0600);
    if (fd >= 0)
        ::close(fd);
}

// Reads the file behind fd, at most limit + 1 bytes; false on a read error.
bool readUpTo(int fd, qint64 limit, QByteArray &bytes)
{
    char buffer[16384];
    while (bytes.size() <= limit) {
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return false;
        if (got == 0)
            return true;
        bytes.append(buffer, got);
    }
    return true;
}

// Why the content cannot be taken as it is; absent when QSettings reads it
// whole. A byte-order mark, "#" lines and lines without "=" it reads (and
// skips) without complaint; NULs it would cut the file at, and text that is
// not UTF-8 it would write back changed.
std::optional<QString> unusable(const QString &path, const QByteArray &bytes)
{
    if (bytes.contains('\0'))
        return QStringLiteral("it holds NUL bytes");
    if (!bytes.isValidUtf8())
        return QStringLiteral("it is not UTF-8 text");
    // The reading shared with every other instance on the file: nothing is
    // written, as nothing is set.
    if (QSettings(path, QSettings::IniFormat).status() == QSettings::FormatError)
        return QStringLiteral("it cannot be parsed");
    return std::nullopt;
}

// Moves what is at path (a link itself, not its target) out of the way and
// starts a new file; the copy's path goes to keptAside.
void startAfresh(const QString &path, const QString &why, QString *keptAside)
{
    if (const auto aside = FileSystem::keepAside(path)) {
        qCWarning(lcFiles).noquote() << "The settings file" << path << "was kept aside as" << *aside << "because"
                                     << why;
        create(FileNames::encode(path));
        if (keptAside)
            *keptAside = *aside;
    } else {
        qCWarning(lcFiles).noquote() << "The settings file" << path << "cannot be used (" + why + "), nor kept aside";
    }
}

void prepare(const QString &path, QString *keptAside, QString *replacedLink)
{
    const QByteArray native = FileNames::encode(path);
    FileSystem::makePath(Paths::deletingLastPathComponent(path));
    struct stat link;
    if (::lstat(native.constData(), &link) != 0) {
        if (errno == ENOENT)
            create(native);
        return;
    }
    // A folder in its place QSettings cannot replace either: nothing is lost.
    if (S_ISDIR(link.st_mode))
        return;
    const std::optional<QString> linkTarget = FileSystem::linkTarget(path);
    // Opened without waiting: a FIFO is found out by its type.
    QFile file;
    if (!FileSystem::openForReading(file, path)) {
        // Unreadable, or a link that leads nowhere: QSettings would read
        // nothing and then write over it (or create its target).
        if (errno == EACCES || errno == ENOENT || errno == ELOOP)
            startAfresh(path, QString::fromLocal8Bit(std::strerror(errno)), keptAside);
        return;
    }
    const int fd = file.handle();
    struct stat st;
    QByteArray bytes;
    std::optional<QString> problem;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))
        problem = QStringLiteral("it is not a regular file");
    else if (st.st_size > sizeLimit)
        problem = QStringLiteral("it is larger than %1 MB").arg(sizeLimit >> 20);
    else if (!readUpTo(fd, sizeLimit, bytes))
        problem = QString::fromLocal8Bit(std::strerror(errno));
    else if (bytes.size() > sizeLimit)
        problem = QStringLiteral("it is larger than %1 MB").arg(sizeLimit >> 20);
    else
        problem = unusable(path, bytes);
    if (!problem && !linkTarget && (st.st_mode & 077) != 0)
        ::fchmod(fd, st.st_mode & 0700); // an older file, made before it could hold a secret
    file.close();
    if (problem) {
        startAfresh(path, *problem, keptAside);
    } else if (linkTarget) {
        // A file of its own, owner only, with the content the link led to.
        if (Files::writeAtomically(path, bytes, nullptr, nullptr, 0600)) {
            qCInfo(lcFiles) << "The settings file was a link; it is now a file of its own:" << path;
            if (replacedLink)
                *replacedLink = *linkTarget;
        } else {
            startAfresh(path, QStringLiteral("it is a link that cannot be replaced by a file"), keptAside);
        }
    }
}

} // namespace

std::unique_ptr<QSettings> open(const QString &path, QString *keptAside, QString *replacedLink)
{
    prepare(path, keptAside, replacedLink);
    return std::make_unique<QSettings>(path, QSettings::IniFormat);
}

} // namespace SettingsFile
