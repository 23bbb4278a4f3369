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
#include <QString>

#include <algorithm>
#include <optional>

namespace TagFile {

// A rewritten file: the new metadata, then the old file's bytes from audioOffset on.
struct Rewrite
{
    QByteArray metadata;
    qint64 audioOffset = 0;
};

// Thrown by a rewriter that must see the file's first length bytes (at most
// its size) and was given fewer.
struct MoreBytesNeeded
{
    qint64 length = 0;
};

// Throws MoreBytesNeeded unless head holds the first length bytes of a file of
// fileSize bytes, or all of them when the file is shorter.
inline void requireHead(QByteArrayView head, qint64 fileSize, qint64 length)
{
    const qint64 wanted = std::min(length, fileSize);
    if (head.size() < wanted)
        throw MoreBytesNeeded{wanted};
}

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
    // The first length bytes (all of a shorter file). Throws ioError.
    const QByteArray &head(qint64 length);

private:
    int m_fd = -1;
    qint64 m_size = 0;
    QByteArray m_head;
};

// Replaces the file at path with metadata followed by source's bytes from
// audioOffset to its end. Throws ioError "Could not write file: " + the reason
// (or "Could not read file: " when the old audio cannot be read); the file is
// then unchanged.
void replace(const QString &path, QByteArrayView metadata, const Source &source, qint64 audioOffset);

// Opens the file, runs rewrite(head, fileSize) with as much of the file's start
// as it asks for, and replaces the file with the result.
template<typename Rewriter>
void rewriteFile(const QString &path, Rewriter &&rewrite)
{
    Source source(path);
    qint64 length = std::min<qint64>(source.size(), 256 * 1024);
    for (;;) {
        std::optional<Rewrite> result;
        try {
            result = rewrite(QByteArrayView(source.head(length)), source.size());
        } catch (const MoreBytesNeeded &more) {
            length = std::max(more.length, std::min(source.size(), length * 2));
            continue;
        }
        replace(path, result->metadata, source, result->audioOffset);
        return;
    }
}

// The complete new file of a rewrite of old (for tests and checks).
QByteArray assemble(const QByteArray &old, const Rewrite &rewrite);

} // namespace TagFile
