#pragma once
// The file behind one JSON store: read whole, replaced atomically at every
// save. Content that exists but could not be used is moved aside as
// "<name>.unreadable-<UTC time>" before the first save replaces it, so a
// store that loads as empty never destroys what the user had.
//
// Several processes may keep the same store (the player and its self-test,
// say). Each remembers the file as it last read or wrote it; a store that
// finds it changed since reads it again before changing it, and a change
// runs under a lock on the store's folder (lock()), so one process's change
// is never written over by another's.

#include <QByteArray>
#include <QString>

#include <optional>
#include <sys/types.h>
#include <utility>

class StoreFile
{
public:
    // A store holds a library's worth of entries; a file past sizeLimit
    // bytes is none of the player's and is not read.
    explicit StoreFile(QString path, qint64 sizeLimit);

    const QString &path() const { return m_path; }

    // The whole file; absent when it is missing or cannot be read (a file
    // that exists but cannot be read is kept aside at the next write). Only
    // a regular file of at most sizeLimit bytes is read: a FIFO, a device or
    // a link to one is never waited on or read without end.
    std::optional<QByteArray> read();

    // The bytes read could not be decoded: keep them before any write.
    void markUndecodable();

    // Why the last read gave nothing although the file exists ("... is not
    // a regular file"); absent after a read that worked or found no file.
    const std::optional<QString> &problem() const { return m_problem; }

    // Reads and decodes the file; absent when it is missing, unreadable or
    // undecodable (the last two are kept aside at the next write).
    template<typename Decode>
    auto load(Decode decode) -> decltype(decode(QByteArray()))
    {
        const auto bytes = read();
        if (!bytes)
            return std::nullopt;
        auto decoded = decode(*bytes);
        if (!decoded)
            markUndecodable();
        return decoded;
    }

    // True when the file is not the one this store last read or wrote:
    // another process wrote, made or removed it since.
    bool changedOnDisk() const;

    // Keeps the old content aside when marked, then replaces the file
    // atomically. False on failure (reason says why, in a few words such as
    // "No space left on device"); a failed write is harmless and may simply
    // be retried.
    bool write(const QByteArray &bytes, QString *reason = nullptr);

    // A link in the store's place is replaced by a file of its own at the
    // next write, never written through: where it led (left as it was),
    // once, after that write.
    std::optional<QString> takeReplacedLink() { return std::exchange(m_replacedLink, std::nullopt); }

    // An exclusive hold on the store's folder, shared by every process, for
    // the span of one change: read again, change, write. Released when
    // destroyed. Where the folder cannot be locked (it does not exist yet,
    // or its file system has no locks) the change goes on without it, and so
    // it does when another process kept it for seconds or once quitting has
    // waited its share (Ending::lockDeadline()): the file is still replaced
    // whole, merged with what that process wrote before.
    class Lock
    {
    public:
        Lock() = default;
        explicit Lock(int fd) : m_fd(fd) {}
        Lock(Lock &&other) noexcept : m_fd(std::exchange(other.m_fd, -1)) {}
        Lock &operator=(Lock &&other) noexcept;
        Lock(const Lock &) = delete;
        Lock &operator=(const Lock &) = delete;
        ~Lock();

        bool isHeld() const { return m_fd >= 0; }

    private:
        int m_fd = -1;
    };
    [[nodiscard]] Lock lock() const;

private:
    // What identifies the file's content on disk.
    struct Seen
    {
        bool exists = false;
        dev_t device = 0;
        ino_t inode = 0;
        off_t size = 0;
        qint64 modifiedSeconds = 0;
        qint64 modifiedNanoseconds = 0;
        bool operator==(const Seen &) const = default;
    };
    std::optional<Seen> lookNow() const;
    bool keepAside(QString *reason);

    void refuse(QString problem);

    QString m_path;
    QByteArray m_native;
    qint64 m_sizeLimit;
    std::optional<QString> m_problem;
    std::optional<QString> m_replacedLink;
    bool m_keepAside = false;
    std::optional<Seen> m_seen; // absent: never looked at
};
