#pragma once
// A track's embedded cover picture, as a value: either the bytes themselves (a
// cover chosen in an editor, a track built from bytes), or a note of a picture
// that stays in the track's file, with its size and digest and a way to read
// it again. A big folder's tracks thus hold no picture bytes; whoever shows a
// picture has it read when it is needed.
//
// Present or not; equal bytes make equal pictures, whichever way they are
// held: equality and hashing go by size and a 128-bit digest of the bytes, so
// copying, comparing and hashing never read anything.
//
// The bytes are had only by asking for them by name: readBytes() opens the
// file for a picture that stays in it, a blocking read for worker threads
// (never the interface's; decoded covers come from CoverImages). What is read
// is checked against the digest: a file whose picture changed since gives
// empty bytes, never another picture. Pictures read recently are kept, a few
// megabytes' worth, so equal pictures read while one of them is kept share
// one copy and are not read twice.

#include <QByteArray>
#include <QHashFunctions>
#include <QString>

#include <memory>
#include <optional>

class TrackPicture
{
public:
    // Where a picture that stays in its file is read from again.
    class Source
    {
    public:
        virtual ~Source() = default;
        // The picture as the file holds it now; absent when it has none or
        // cannot be read. Blocking.
        virtual std::optional<QByteArray> read() const = 0;
        // The same picture in the file moved to an absolute path.
        virtual std::shared_ptr<const Source> relocated(const QString &path) const = 0;
    };

    struct Digest
    {
        quint64 high = 0;
        quint64 low = 0;
        qint64 size = 0;
        bool operator==(const Digest &) const = default;
    };

    // No picture.
    TrackPicture() = default;
    TrackPicture(std::nullopt_t) {}
    // A picture held in memory: these bytes (present even when empty).
    TrackPicture(const QByteArray &bytes);
    // Present with the bytes, or none.
    TrackPicture(const std::optional<QByteArray> &bytes);

    // A picture left in its file: these bytes (just read from it) are noted
    // by digest and dropped; the source reads them again when needed.
    static TrackPicture inFile(const QByteArray &bytes, std::shared_ptr<const Source> source);

    static Digest digestOf(const QByteArray &bytes);

    bool has_value() const { return bool(d); }
    explicit operator bool() const { return has_value(); }
    void reset() { d.reset(); }

    // Whether the bytes are left in the file (reading them opens it).
    bool isInFile() const;
    // Size and digest of the bytes, known without reading; zero when absent.
    Digest digest() const;
    qint64 size() const { return digest().size; }

    // The bytes: held ones at once, ones in the file read from it now (see
    // above; worker threads only); empty when absent, unreadable or changed
    // in the file.
    QByteArray readBytes() const;
    // The bytes when they are held in memory (never reads); none when absent
    // or left in the file.
    std::optional<QByteArray> heldBytes() const;

    // The same picture for the track's file at a new absolute path.
    TrackPicture relocated(const QString &path) const;

    bool operator==(const TrackPicture &other) const;
    bool operator!=(const TrackPicture &other) const { return !(*this == other); }

    // The most pictures whose bytes are kept after reading: a few dozen,
    // however small, so they do not pile up as tracks go by.
    static constexpr qsizetype mostKept = 64;
    // How many pictures' bytes are kept after reading, and their total size
    // (for tests and diagnostics).
    struct KeptBytes
    {
        qsizetype pictures = 0;
        qint64 bytes = 0;
    };
    static KeptBytes keptBytes();
    // Forgets the kept bytes (tests).
    static void forgetKeptBytes();

private:
    struct Data;
    std::shared_ptr<const Data> d;
};

inline size_t qHash(const TrackPicture::Digest &digest, size_t seed = 0)
{
    return qHashMulti(seed, digest.high, digest.low, digest.size);
}
size_t qHash(const TrackPicture &picture, size_t seed = 0);
