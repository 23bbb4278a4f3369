#pragma once
// Reading a file's metadata and replacing the whole file atomically, for the
// tag writers.
//
// A rewriter sees the start of the file (as far as it asks) and the file's
// size, and returns the new metadata and where the old audio starts. The new
// file is written beside the old one, unnamed until it is complete: the new
// metadata, then the old bytes from that offset on, copied inside the kernel.
// It is flushed to disk, given the old file's permission bits, extended
// attributes and owner (where allowed) and renamed over it
// (Files::ReplacementFile). Through a symbolic link the link's
// target is replaced and the link stays. A file we may not write to is not
// replaced. Any failure leaves the old file byte for byte.

#include <QByteArray>
#include <QByteArrayView>
#include <QMutex>
#include <QSet>
#include <QString>

#include <algorithm>
#include <memory>
#include <optional>
#include <type_traits>

namespace TagFile {

// A rewritten file: the new metadata, then the old file's bytes from
// audioOffset on (up to audioEnd when it is not -1, then the new trailer).
struct Rewrite
{
    QByteArray metadata;
    qint64 audioOffset = 0;
    qint64 audioEnd = -1;
    QByteArray trailer;
};

// What tells a file from another put under the same name, or from itself
// after a change: device, inode, size and modification time.
struct FileIdentity
{
    bool exists = false;
    quint64 device = 0, inode = 0;
    qint64 size = 0;
    qint64 modifiedSeconds = 0, modifiedNanoseconds = 0;

    bool operator==(const FileIdentity &) const = default;
};

// The identity of the file at path (through symbolic links); one that does
// not exist when the path cannot be looked at.
FileIdentity identityOf(const QString &path);

// Thrown by a rewriter that must see the file's first length bytes (at most
// its size) and was given fewer; with fromEnd, its last length bytes.
struct MoreBytesNeeded
{
    qint64 length = 0;
    bool fromEnd = false;
};

// Throws MoreBytesNeeded unless head holds the first length bytes of a file of
// fileSize bytes, or all of them when the file is shorter.
inline void requireHead(QByteArrayView head, qint64 fileSize, qint64 length)
{
    const qint64 wanted = std::min(length, fileSize);
    if (head.size() < wanted)
        throw MoreBytesNeeded{wanted};
}

// A read lease on an open file, given back the moment another program opens
// the file for writing; it tells the last check of that open.
class Lease;

// An open file, read from its start as far as asked.
class Source
{
public:
    // Throws ioError "Could not read file: " + the reason.
    explicit Source(const QString &path);
    ~Source();
    Source(const Source &) = delete;
    Source &operator=(const Source &) = delete;

    qint64 size() const { return m_size; }
    int descriptor() const { return m_fd; }
    const FileIdentity &identity() const { return m_identity; }
    // Whether the open file still has the size, modification time and status
    // change time it had when opened: a quick look, to give up early.
    // Throws ioError.
    bool timesKept() const;
    // Whether the open file is as it was when opened, for the last check
    // before the rename: its times (another program's change in place, an
    // append, a truncation shows in the status change time) and the bytes
    // read from its start and end (a change to the tags within the clock step
    // of an earlier change, where a kernel with coarse file times gives both
    // the same time), looked at before and after the bytes are read.
    // Where the kernel gave us a read lease on it (we own the file or may take
    // leases, its file system has them, and no one had it open for writing),
    // the lease tells who opened it for writing since; a program that did is
    // never kept waiting (see Lease), and makes this false only while it
    // still has the file open for writing (a write it makes after this check
    // would go to the replaced file), or when it came within the file
    // system's time step of the file's last change, where its writes could
    // leave the times as they were. An open for writing that changed nothing
    // and is over changes nothing. Throws ioError.
    bool unchanged() const;
    // The first length bytes (all of a shorter file). Throws ioError.
    const QByteArray &head(qint64 length);
    // The last length bytes (all of a shorter file). Throws ioError.
    const QByteArray &tail(qint64 length);

private:
    QByteArray readAt(qint64 offset, qint64 length) const;

    int m_fd = -1;
    qint64 m_size = 0;
    FileIdentity m_identity;
    qint64 m_statusChangedSeconds = 0, m_statusChangedNanoseconds = 0;
    // Absent where no lease could be had when the file was opened.
    std::unique_ptr<Lease> m_lease;
    QByteArray m_head;
    QByteArray m_tail;
};

// A run of writes (an editor's save of many files) that clears each folder of
// dead writes' leftovers once, at its first write there: listing a large
// folder at every write would make a batch grow with the square of its size.
// Shareable between threads.
class Batch
{
public:
    // Removes the leftovers in folder (see removeDeadLeftovers()) unless this
    // batch did so already.
    void removeDeadLeftoversOnce(const QByteArray &folder);

private:
    QMutex m_mutex;
    QSet<QByteArray> m_cleaned;
};

// Replaces the file at path with the rewrite (the new metadata, source's bytes
// from audioOffset to audioEnd or its end, the trailer), and returns the new
// file's identity. Throws ioError "Could not write file: " + the reason (or
// "Could not read file: " when the old audio cannot be read), or
// changedOnDisk when path no longer names the source's file or the file
// changed since it was opened (Source::unchanged()): checked again after the
// new file is on disk and named, as the last step before the rename, and
// given up early where the file's times show a change. The file is then
// unchanged. Temporary files that dead writes left in the folder go first
// (see removeDeadLeftovers()), once per folder in a batch.
FileIdentity replace(const QString &path, const Rewrite &rewrite, const Source &source, Batch *batch = nullptr);

// Removes the files that writes killed before their rename left in folder
// (where the system has no unnamed files): only those named as this writer
// names them, owned by this user, whose process is gone and whose lock no one
// holds. Anything else stays.
void removeDeadLeftovers(const QByteArray &folder);

// Throws changedOnDisk, naming the file, unless source is the expected file.
void requireIdentity(const QString &path, const Source &source, const FileIdentity &expected);

// Opens the file, runs rewrite(head, fileSize) with as much of the file's start
// as it asks for (a rewriter that also takes a tail gets as many of the last
// bytes as it asks for, where ID3v1 and APE tags stand), and replaces the file with the result. With `expected`, the
// file must still be that one, else nothing is written (changedOnDisk).
// Returns the new file's identity.
template<typename Rewriter>
FileIdentity rewriteFile(const QString &path, Rewriter &&rewrite, const std::optional<FileIdentity> &expected = {},
                         Batch *batch = nullptr)
{
    Source source(path);
    if (expected)
        requireIdentity(path, source, *expected);
    qint64 length = std::min<qint64>(source.size(), 256 * 1024);
    constexpr bool takesTail = std::is_invocable_v<Rewriter, QByteArrayView, qint64, QByteArrayView>;
    QByteArray tail;
    if constexpr (takesTail)
        tail = source.tail(16 * 1024);
    for (;;) {
        std::optional<Rewrite> result;
        try {
            if constexpr (takesTail)
                result = rewrite(QByteArrayView(source.head(length)), source.size(), QByteArrayView(tail));
            else
                result = rewrite(QByteArrayView(source.head(length)), source.size());
        } catch (const MoreBytesNeeded &more) {
            if (more.fromEnd)
                tail = source.tail(std::max(more.length, std::min(source.size(), qint64(tail.size()) * 2)));
            else
                length = std::max(more.length, std::min(source.size(), length * 2));
            continue;
        }
        return replace(path, *result, source, batch);
    }
}

// The complete new file of a rewrite of old (for tests and checks).
QByteArray assemble(const QByteArray &old, const Rewrite &rewrite);

} // namespace TagFile
