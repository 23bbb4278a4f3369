#include "audio/engine/FileOpener.h"

#include "platform/foundation/FileNames.h"
#include "platform/foundation/FileSystem.h"
#include "platform/foundation/Paths.h"

#include <QDir>
#include <QFile>
#include <QMetaObject>
#include <QUuid>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <thread>

#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// A folder that exists, is no link, belongs to this user and only this user
// can enter.
bool isPrivateFolder(const QString &path)
{
    struct stat info;
    if (::lstat(FileNames::encode(path).constData(), &info) != 0)
        return false;
    return S_ISDIR(info.st_mode) && info.st_uid == ::getuid() && (info.st_mode & 077) == 0;
}

QString quotedName(const QString &path)
{
    return QStringLiteral("\u201c%1\u201d").arg(FileNames::display(Paths::lastPathComponent(path)));
}

} // namespace

void OpenedFile::discard()
{
    file.reset();
    FileOpener::removeTemporaryAlias(temporaryAliasPath);
    temporaryAliasPath.reset();
}

// Where a job's results go: the receiver, while the opener lives.
struct FileOpener::Mailbox
{
    std::mutex mutex;
    QObject *receiver = nullptr;
};

FileOpener::FileOpener(QObject *receiver, OpenFunction open)
    : m_mailbox(std::make_shared<Mailbox>()),
      m_open(open ? std::move(open) : OpenFunction(&AudioFile::open))
{
    m_mailbox->receiver = receiver;
}

FileOpener::~FileOpener()
{
    std::lock_guard lock(m_mailbox->mutex);
    m_mailbox->receiver = nullptr;
}

void FileOpener::open(const QList<Track> &tracks, Done done)
{
    // A thread per job: one that never returns holds up no other.
    std::thread([mailbox = m_mailbox, open = m_open, tracks, done = std::move(done)]() mutable {
        pthread_setname_np(pthread_self(), "orvantis-open");
        // Handed over whole, or discarded whole: no link is left behind.
        struct Delivery
        {
            QList<OpenedFile> files;
            bool taken = false;
            ~Delivery()
            {
                if (!taken) {
                    for (OpenedFile &file : files)
                        file.discard();
                }
            }
        };
        auto delivery = std::make_shared<Delivery>();
        for (const Track &track : std::as_const(tracks))
            delivery->files.append(openNow(track, open));
        std::lock_guard lock(mailbox->mutex);
        if (!mailbox->receiver)
            return;
        // A posted call that never runs (its receiver went first) is
        // destroyed with its delivery, which then discards the files.
        QMetaObject::invokeMethod(
            mailbox->receiver,
            [delivery, done = std::move(done)] {
                delivery->taken = true;
                done(std::move(delivery->files));
            },
            Qt::QueuedConnection);
    }).detach();
}

OpenedFile FileOpener::openNow(const Track &track, const OpenFunction &open)
{
    OpenedFile result;
    const QString path = Paths::path(Paths::standardizedFileURL(track.url()));
    struct stat info;
    if (::stat(FileNames::encode(path).constData(), &info) != 0) {
        const int error = errno;
        if (error == ENOENT || error == ENOTDIR) {
            result.status = OpenedFile::Status::notFound;
            result.error = QStringLiteral("File not found: ") + FileNames::display(Paths::lastPathComponent(path));
        } else {
            // There, but out of reach (a folder without permission, a broken mount).
            result.error = QStringLiteral("%1 cannot be read: %2")
                               .arg(quotedName(path), QString::fromLocal8Bit(std::strerror(error)));
        }
        return result;
    }

    QString firstError;
    if (auto file = open(path, &firstError)) {
        result.status = OpenedFile::Status::opened;
        result.file = std::move(file);
        return result;
    }
    // Only a regular file is looked into: reading a FIFO would wait for a writer.
    if (!S_ISREG(info.st_mode) || !isMP4Container(path)) {
        result.error = firstError;
        return result;
    }
    // The reader refused MP4 content under this name: try it as ".m4a".
    const QString folder = temporaryAliasFolder();
    if (folder.isEmpty() || !QDir().mkpath(folder)) {
        result.error = QStringLiteral("The folder for temporary links cannot be made: %1")
                           .arg(folder.isEmpty() ? QDir::tempPath() : folder);
        return result;
    }
    const QString link = folder + QLatin1Char('/') + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper() +
                         QStringLiteral(".m4a");
    if (!FileSystem::makeSymbolicLink(path, link)) {
        removeTemporaryAlias(link);
        result.error = QStringLiteral("A temporary link cannot be made at %1").arg(link);
        return result;
    }
    QString secondError;
    if (auto file = open(link, &secondError)) {
        result.status = OpenedFile::Status::opened;
        result.file = std::move(file);
        result.temporaryAliasPath = link;
        return result;
    }
    removeTemporaryAlias(link);
    result.error = secondError;
    return result;
}

QString FileOpener::temporaryAliasFolder()
{
    QString base = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (base.isEmpty() || !isPrivateFolder(base)) {
        base = QDir::tempPath() + QStringLiteral("/orvantis-") + QString::number(::getuid());
        QDir().mkdir(base);
        QFile::setPermissions(base, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        // Someone else's folder, or a link planted at that name, is not used.
        if (!isPrivateFolder(base))
            return QString();
    }
    return base + QStringLiteral("/OrvantisPlaybackAliases");
}

bool FileOpener::isMP4Container(const QString &path)
{
    QFile file;
    if (!FileSystem::openForReading(file, path))
        return false;
    const QByteArray head = file.read(12);
    return head.size() >= 8 && head.mid(4, 4) == "ftyp";
}

void FileOpener::removeTemporaryAlias(const std::optional<QString> &path)
{
    if (path)
        QFile::remove(*path);
}
