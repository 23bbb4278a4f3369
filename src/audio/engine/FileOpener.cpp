#include "audio/engine/FileOpener.h"

#include "platform/foundation/FileNames.h"
#include "platform/foundation/FileSystem.h"
#include "platform/foundation/Logging.h"
#include "platform/foundation/Paths.h"
#include "platform/foundation/Threads.h"
#include "platform/media/MediaInput.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QHash>
#include <QMetaObject>
#include <QUuid>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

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

// The threads every opener's jobs run on: at most kMaxOpensInFlight at once.
// Made once and never destroyed, so a thread still inside an open at quit
// never finds it gone.
class OpenPool
{
public:
    using Withdrawn = std::shared_ptr<std::atomic_bool>;

    static OpenPool &shared()
    {
        static OpenPool *pool = [] {
            auto *made = new OpenPool;
            // Before the statics go, while the application object goes.
            qAddPostRoutine([] { shared().shutDown(); });
            return made;
        }();
        return *pool;
    }

    void submit(quint64 id, Withdrawn withdrawn, std::function<void()> work)
    {
        std::unique_lock lock(m_mutex);
        if (m_stopping) {
            lock.unlock();
            return; // quitting: the job (and what it holds) just goes
        }
        m_queue.push_back(Job{id, withdrawn, std::move(work)});
        m_flags.insert(id, std::move(withdrawn));
        const bool spawn = qsizetype(m_queue.size()) > m_idle && m_threads < FileOpener::kMaxOpensInFlight;
        if (spawn)
            ++m_threads;
        lock.unlock();
        if (spawn)
            Threads::startDetached([this] { loop(); },
                                   [this] {
                                       std::lock_guard relock(m_mutex);
                                       --m_threads;
                                   });
        else
            m_wake.notify_one();
    }

    void withdraw(quint64 id)
    {
        std::function<void()> dropped; // goes outside the lock
        {
            std::lock_guard lock(m_mutex);
            const auto flag = m_flags.constFind(id);
            if (flag == m_flags.cend())
                return;
            (*flag)->store(true);
            m_flags.erase(flag);
            for (auto it = m_queue.begin(); it != m_queue.end(); ++it) {
                if (it->id == id) {
                    dropped = std::move(it->work);
                    m_queue.erase(it);
                    break;
                }
            }
        }
    }

    // Opens under way now (tests).
    int running()
    {
        std::lock_guard lock(m_mutex);
        return m_running;
    }

    void shutDown()
    {
        std::deque<Job> dropped;
        std::unique_lock lock(m_mutex);
        m_stopping = true;
        dropped.swap(m_queue);
        // What is under way stops where it can (a count of frames between packets).
        for (const Withdrawn &flag : std::as_const(m_flags))
            flag->store(true);
        m_flags.clear();
        m_wake.notify_all();
        const bool ended = m_ended.wait_for(lock, std::chrono::milliseconds(FileOpener::kQuitWaitMs),
                                            [this] { return m_running == 0; });
        if (ended)
            return;
        // Stuck in the system (a hung mount): nothing can stop it, and it
        // must not go on inside what is being destroyed.
        qCWarning(lcAudio) << "An audio file is still being opened at quit; the process ends now";
        std::fflush(nullptr);
        std::_Exit(EXIT_FAILURE);
    }

private:
    struct Job
    {
        quint64 id = 0;
        Withdrawn withdrawn;
        std::function<void()> work;
    };

    void loop()
    {
        pthread_setname_np(pthread_self(), "orvantis-open");
        std::unique_lock lock(m_mutex);
        for (;;) {
            ++m_idle;
            // An idle thread goes after a while; the next open starts another.
            const bool woken =
                m_wake.wait_for(lock, std::chrono::seconds(10), [this] { return m_stopping || !m_queue.empty(); });
            --m_idle;
            if (!woken || m_stopping) {
                --m_threads;
                return;
            }
            Job job = std::move(m_queue.front());
            m_queue.pop_front();
            ++m_running;
            lock.unlock();
            job.work();
            job.work = nullptr; // what it holds goes before the next job
            lock.lock();
            m_flags.remove(job.id);
            --m_running;
            if (m_stopping && m_running == 0)
                m_ended.notify_all();
        }
    }

    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::condition_variable m_ended;
    std::deque<Job> m_queue;
    QHash<quint64, Withdrawn> m_flags; // jobs queued or under way
    int m_threads = 0;
    qsizetype m_idle = 0;
    int m_running = 0;
    bool m_stopping = false;
};

std::atomic<quint64> lastJob{0};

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
      m_open(open ? std::move(open) : OpenFunction([](const QString &path, QString *error) {
          return AudioFile::open(path, error, AudioFile::Counting::afterOpening);
      }))
{
    m_mailbox->receiver = receiver;
}

FileOpener::~FileOpener()
{
    std::lock_guard lock(m_mailbox->mutex);
    m_mailbox->receiver = nullptr;
}

quint64 FileOpener::open(const QList<Track> &tracks, Done done)
{
    const quint64 id = ++lastJob;
    auto withdrawn = std::make_shared<std::atomic_bool>(false);
    OpenPool::shared().submit(
        id, withdrawn, [mailbox = m_mailbox, open = m_open, tracks, withdrawn, done = std::move(done)]() mutable {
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
            for (const Track &track : std::as_const(tracks)) {
                if (*withdrawn)
                    return;
                delivery->files.append(openNow(track, open));
            }
            std::vector<std::pair<std::weak_ptr<AudioFile>, AudioFile::LengthCount>> counts;
            for (const OpenedFile &file : std::as_const(delivery->files)) {
                if (AudioFile::LengthCount count = file.file ? file.file->lengthCount() : nullptr)
                    counts.emplace_back(file.file, std::move(count));
            }
            {
                std::lock_guard lock(mailbox->mutex);
                if (!mailbox->receiver || *withdrawn)
                    return;
                // A posted call that never runs (its receiver went first) is
                // destroyed with its delivery, which then discards the files.
                QMetaObject::invokeMethod(
                    mailbox->receiver,
                    [delivery, withdrawn, done = std::move(done)] {
                        if (*withdrawn)
                            return;
                        delivery->taken = true;
                        done(std::move(delivery->files));
                    },
                    Qt::QueuedConnection);
                delivery.reset();
            }
            // Lengths the containers do not keep are counted while the files
            // play, for as long as they are wanted.
            for (const auto &[file, count] : counts)
                count([&file = file, &withdrawn] { return *withdrawn || file.expired(); });
        });
    return id;
}

void FileOpener::withdraw(quint64 job)
{
    OpenPool::shared().withdraw(job);
}

int FileOpener::opensUnderWay()
{
    return OpenPool::shared().running();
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
    // The user's file is named, never the link.
    result.error = secondError.replace(quotedName(link), quotedName(path));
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
    // Opened as the readers open it: a file of the kernel is refused before
    // anything is read of it.
    const std::unique_ptr<MediaInput> file = MediaInput::open(path, ReadBudget{12});
    char head[12] = {};
    return file && file->read(0, head, 12) >= 8 && std::memcmp(head + 4, "ftyp", 4) == 0;
}

void FileOpener::removeTemporaryAlias(const std::optional<QString> &path)
{
    if (path)
        QFile::remove(*path);
}
