/*
 * Gets the settings file into a usable state before QSettings sees it. A missing file is created
 * empty for its owner only, and a regular file whose text fails the check is moved aside with a
 * fresh one put in its place. The check must come before QSettings is constructed, since it judges
 * the bytes as they stand on disk. Trouble along the way is at most logged: the caller gets a
 * QSettings object in each case.
 */
#include "platform/foundation/SettingsFile.h"

#include "platform/foundation/FileNames.h"
#include "platform/foundation/FileSystem.h"
#include "platform/foundation/Logging.h"
#include "platform/foundation/Paths.h"

#include <QDir>
#include <QSettings>
#include <QStandardPaths>
#include <QStringDecoder>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace SettingsFile {

QString defaultPath()
{
    const QString config = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
    return QDir(config).filePath(QStringLiteral("Orvantis/Orvantis.conf"));
}

// Checks only the shape of the text, line by line, not keys or values. An empty text passes, so a
// freshly created file is accepted.
bool isReadable(QByteArrayView text)
{
    if (text.contains('\0') || text.startsWith("\xEF\xBB\xBF"))
        return false;
    // Stateless makes a sequence cut off at the end of the text an error, instead of being held
    // back for more input.
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString decoded = utf8.decode(text);
    if (utf8.hasError())
        return false;
    bool continued = false;
    for (QStringView line : QStringView(decoded).split(QLatin1Char('\n'))) {
        // Trimming also drops the "\r" of Windows line ends, which would otherwise hide a closing
        // "]" or "\".
        line = line.trimmed();
        // Taken before continued is overwritten: after "a=1\" the next line may be just "b",
        // without "=", and still pass.
        const bool wasContinued = continued;
        continued = line.endsWith(QLatin1Char('\\'));
        if (wasContinued || line.isEmpty() || line.startsWith(QLatin1Char(';')))
            continue;
        if (line.startsWith(QLatin1Char('['))) {
            if (!line.endsWith(QLatin1Char(']')))
                return false;
            continue;
        }
        if (!line.contains(QLatin1Char('=')))
            return false;
    }
    return true;
}

namespace {

// Creates the file for its owner only; one made meanwhile is left as it is.
void create(const QByteArray &path)
{
    // O_EXCL makes the call fail when the name exists, so a file's contents are never touched
    // here.
    const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, 0600);
    if (fd >= 0)
        ::close(fd);
}

// Reads the whole file behind fd; false on a read error.
bool readAll(int fd, QByteArray &bytes)
{
    char buffer[16384];
    for (;;) {
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return false;
        if (got == 0)
            return true;
        bytes.append(buffer, got);
    }
}

void prepare(const QString &path)
{
    const QByteArray native = FileNames::encode(path);
    // The folder comes first, or creating the file below would fail for want of a parent.
    FileSystem::makePath(Paths::deletingLastPathComponent(path));
    const int fd = ::open(native.constData(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) {
        if (errno == ENOENT) {
            create(native);
        } else if (errno == EACCES) {
            // Renaming needs rights on the folder, not on the file, so it can work where opening
            // was refused.
            if (const auto aside = FileSystem::keepAside(path)) {
                qCWarning(lcFiles) << "A settings file that could not be opened was kept aside as" << *aside;
                create(native);
            }
        }
        // Anything else (a folder in its place, say) QSettings cannot
        // replace either: nothing is lost.
        return;
    }
    struct stat st;
    QByteArray bytes;
    // Examined through the open descriptor, so the type, the mode and the bytes belong to the same
    // file.
    const bool regular = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    const bool readable = regular && readAll(fd, bytes) && isReadable(bytes);
    // Mode 0644 has 044 in common with 077, so it is cut down to 0600; the owner's own bits stay
    // as they were.
    if (regular && readable && (st.st_mode & 077) != 0)
        ::fchmod(fd, st.st_mode & 0700); // an older file, made before it could hold a secret
    ::close(fd);
    if (!regular || readable)
        return;
    // The new file is made only after the old one has left the name; otherwise O_EXCL would refuse
    // it.
    if (const auto aside = FileSystem::keepAside(path)) {
        qCWarning(lcFiles) << "A settings file that could not be read starts afresh; the old one was kept aside as"
                           << *aside;
        create(native);
    } else {
        qCWarning(lcFiles) << "A settings file that could not be read could not be kept aside either:" << path;
    }
}

} // namespace

std::unique_ptr<QSettings> open(const QString &path)
{
    prepare(path);
    return std::make_unique<QSettings>(path, QSettings::IniFormat);
}

} // namespace SettingsFile
