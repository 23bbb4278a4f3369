/*
 * Turns a path into bytes that also hold the item's identity, and finds the item again from them.
 * create() takes the identity with identityAt() and packs it with encode(); resolve() unpacks it
 * with decode(), looks at the old path first and starts an IdentitySearch only when another item,
 * or none, is there. sameItem() makes the decision in both places. The search keeps one entry
 * count and one clock for all its levels, so widening does not renew the budget.
 */
#include "platform/files/Bookmark.h"
#include "platform/foundation/FileNames.h"

#include "platform/files/Trash.h"
#include "platform/foundation/Paths.h"

#include <QDataStream>
#include <QElapsedTimer>
#include <QFile>

#include <climits>
#include <deque>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace Bookmark {
namespace {

constexpr char magic[] = "ORVBKMK1";
// Leaves out the terminating zero of the literal.
constexpr int magicSize = 8;
constexpr long overlayMagic = 0x794c7630; // overlayfs: readdir inode numbers may differ from stat's

// encode() and decode() list these fields in the same order and widths, so a change here changes
// the stored format.
struct Identity
{
    quint32 devMajor = 0;
    quint32 devMinor = 0;
    quint64 inode = 0;
    quint16 kind = 0; // S_IFMT bits
    bool hasBirth = false;
    qint64 birthSeconds = 0;
    quint32 birthNanoseconds = 0;
    // Recorded even when there is a birth time, but compared only for a regular file without one.
    qint64 size = 0;
    qint64 modifiedSeconds = 0;
    quint32 modifiedNanoseconds = 0;
};

// With flags 0 a link at path is followed; with AT_SYMLINK_NOFOLLOW the link itself is examined.
// Absent when statx fails or gives no type or inode.
std::optional<Identity> identityAt(int dirFd, const char *path, int flags)
{
    struct statx sx;
    const unsigned mask = STATX_TYPE | STATX_INO | STATX_SIZE | STATX_MTIME | STATX_BTIME;
    if (::statx(dirFd, path, flags | AT_NO_AUTOMOUNT, mask, &sx) != 0)
        return std::nullopt;
    // statx may deliver less than was asked for. Type and inode are indispensable; a missing birth
    // time is merely noted in hasBirth.
    if ((sx.stx_mask & (STATX_TYPE | STATX_INO)) != (STATX_TYPE | STATX_INO))
        return std::nullopt;
    Identity id;
    id.devMajor = sx.stx_dev_major;
    id.devMinor = sx.stx_dev_minor;
    id.inode = sx.stx_ino;
    id.kind = sx.stx_mode & S_IFMT;
    id.hasBirth = (sx.stx_mask & STATX_BTIME) != 0;
    if (id.hasBirth) {
        id.birthSeconds = sx.stx_btime.tv_sec;
        id.birthNanoseconds = sx.stx_btime.tv_nsec;
    }
    id.size = static_cast<qint64>(sx.stx_size);
    id.modifiedSeconds = sx.stx_mtime.tv_sec;
    id.modifiedNanoseconds = sx.stx_mtime.tv_nsec;
    return id;
}

// The whole identity must match; without a birth time a file also needs its
// size and modification time, so a recycled inode is not mistaken for it.
bool sameItem(const Identity &stored, const Identity &now)
{
    if (stored.devMajor != now.devMajor || stored.devMinor != now.devMinor || stored.inode != now.inode ||
        stored.kind != now.kind)
        return false;
    // The birth time outlives edits, so a file that has since grown still matches. If the file
    // system no longer reports one, the item counts as different.
    if (stored.hasBirth)
        return now.hasBirth && stored.birthSeconds == now.birthSeconds &&
               stored.birthNanoseconds == now.birthNanoseconds;
    if (stored.kind == S_IFREG)
        return stored.size == now.size && stored.modifiedSeconds == now.modifiedSeconds &&
               stored.modifiedNanoseconds == now.modifiedNanoseconds;
    // A folder without a birth time matches by device, inode and kind alone, because its size and
    // modification time change with its entries.
    return true;
}

struct Decoded
{
    QString path;
    Identity identity;
};

// Layout: the magic, the path as a four-byte length and UTF-16 text, then 51 bytes of identity.
// The path "/a" thus gives 8 + 4 + 4 + 51 = 67 bytes.
QByteArray encode(const QString &path, const Identity &id)
{
    QByteArray data(magic, magicSize);
    // Append makes the stream start after the magic instead of writing over it.
    QDataStream out(&data, QIODevice::WriteOnly | QIODevice::Append);
    // The pinned version keeps the bytes independent of the Qt release in use; decode() must set
    // the same one.
    out.setVersion(QDataStream::Qt_6_4);
    out << path << id.devMajor << id.devMinor << id.inode << id.kind << id.hasBirth << id.birthSeconds
        << id.birthNanoseconds << id.size << id.modifiedSeconds << id.modifiedNanoseconds;
    return data;
}

std::optional<Decoded> decode(const QByteArray &data)
{
    if (data.size() <= magicSize || !data.startsWith(QByteArrayView(magic, magicSize)))
        return std::nullopt;
    // The path's byte count comes first; refuse one the data cannot hold
    // rather than let a damaged bookmark ask for a huge allocation.
    if (data.size() < magicSize + 4)
        return std::nullopt;
    const auto *lengthBytes = reinterpret_cast<const uchar *>(data.constData() + magicSize);
    // QDataStream writes the length big-endian and in bytes, not characters: 00 00 00 08 announces
    // a path of four UTF-16 units.
    const quint32 pathBytes = (quint32(lengthBytes[0]) << 24) | (quint32(lengthBytes[1]) << 16) |
                              (quint32(lengthBytes[2]) << 8) | quint32(lengthBytes[3]);
    // 0xffffffff is the stream's mark for a null string. The size check above keeps the
    // subtraction from going below zero.
    if (pathBytes == 0xffffffffu || pathBytes > quint32(data.size() - magicSize - 4))
        return std::nullopt;
    // create() only records paths the system can name (statx refuses longer
    // ones), so a longer path is not one of ours.
    if (pathBytes > 2 * PATH_MAX)
        return std::nullopt;
    QDataStream in(data.sliced(magicSize));
    in.setVersion(QDataStream::Qt_6_4);
    Decoded d;
    Identity &id = d.identity;
    in >> d.path >> id.devMajor >> id.devMinor >> id.inode >> id.kind >> id.hasBirth >> id.birthSeconds >>
        id.birthNanoseconds >> id.size >> id.modifiedSeconds >> id.modifiedNanoseconds;
    // Leftover bytes are refused as well as missing ones. The path must be absolute because the
    // ancestor walk starts at "/".
    if (in.status() != QDataStream::Ok || !in.atEnd() || !d.path.startsWith(QLatin1Char('/')))
        return std::nullopt;
    return d;
}

// Tells a folder by what it is, not by the path that led to it.
struct DirectoryKey
{
    dev_t device = 0;
    ino_t inode = 0;
    bool operator==(const DirectoryKey &) const = default;
};

// Breadth-first search for one identity under a widening ancestor.
class IdentitySearch
{
public:
    IdentitySearch(const Identity &target, const Limits &limits) : m_target(target), m_limits(limits)
    {
        m_clock.start();
    }

    // Level 0 is the nearest existing ancestor and each further level its parent. For a lost
    // /a/b/c/x with /a/b/c still there, the order is /a/b/c, /a/b, /a, /.
    std::optional<QString> run(const QString &oldPath)
    {
        QString folder = nearestExistingAncestor(oldPath);
        std::optional<DirectoryKey> searched;
        for (int level = 0; level <= m_limits.levels && !m_exhausted; ++level) {
            struct stat st;
            if (::stat(FileNames::encode(folder).constData(), &st) != 0 || !onTargetDevice(st.st_dev))
                return std::nullopt; // left the file system the item lived on
            if (auto hit = searchBelow(FileNames::encode(folder), searched))
                return Paths::standardize(FileNames::decode(*hit));
            if (folder == QLatin1String("/"))
                break;
            // The next, wider pass does not go through this folder again. The folder itself is
            // still compared there, as an entry of its parent.
            searched = DirectoryKey{st.st_dev, st.st_ino};
            folder = Paths::deletingLastPathComponent(folder);
        }
        return std::nullopt;
    }

private:
    // Walked down from the root: a missing folder has no existing folder
    // below it, so the walk ends at the first one missing, however many
    // components the recorded path has after it.
    static QString nearestExistingAncestor(const QString &path)
    {
        const QByteArray bytes = FileNames::encode(Paths::deletingLastPathComponent(path));
        qsizetype nearest = 1; // "/"
        struct stat st;
        // Stops at each component's end: for "/a/b" it tests the first 2 bytes, "/a", then all 4.
        // The first one missing or not a folder ends the walk.
        for (qsizetype end = 1; end <= bytes.size(); ++end) {
            if (end < bytes.size() && bytes[end] != '/')
                continue;
            const QByteArray folder = bytes.first(end);
            if (::stat(folder.constData(), &st) != 0 || !S_ISDIR(st.st_mode))
                break;
            nearest = end;
        }
        return FileNames::decode(bytes.first(nearest));
    }

    bool onTargetDevice(dev_t device) const
    {
        return major(device) == m_target.devMajor && minor(device) == m_target.devMinor;
    }

    // Counts one directory entry, "." and ".." included, and returns false once the budget is
    // gone. The clock is read only at every 128th entry to keep this cheap. m_exhausted is not
    // reset, so it ends the loops of all levels.
    bool spend()
    {
        ++m_entries;
        if (m_entries > m_limits.entries || ((m_entries & 127) == 0 && m_clock.elapsed() > m_limits.time.count()))
            m_exhausted = true;
        return !m_exhausted;
    }

    // Returns the path of the first match, or nothing when the tree is done or the budget spent.
    // Folders that cannot be opened are passed over.
    std::optional<QByteArray> searchBelow(const QByteArray &root, const std::optional<DirectoryKey> &skip)
    {
        std::deque<QByteArray> queue{root};
        bool first = true;
        while (!queue.empty() && !m_exhausted) {
            const QByteArray folder = std::move(queue.front());
            queue.pop_front();
            // Only the starting folder may be reached through a link.
            const int fd = ::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | (first ? 0 : O_NOFOLLOW));
            first = false;
            if (fd < 0)
                continue;
            struct stat st;
            // Asked of the open descriptor, so the folder checked is the one that is read.
            if (::fstat(fd, &st) != 0 || !onTargetDevice(st.st_dev) ||
                (skip && *skip == DirectoryKey{st.st_dev, st.st_ino})) {
                ::close(fd);
                continue;
            }
            struct statfs fs;
            // If the file system type cannot be found out, the inode numbers are believed.
            const bool inodesTrusted = ::fstatfs(fd, &fs) != 0 || fs.f_type != overlayMagic;
            // On success the stream owns fd and closedir() closes it; only after a failure is it
            // closed by hand.
            DIR *dir = ::fdopendir(fd);
            if (!dir) {
                ::close(fd);
                continue;
            }
            const QByteArray prefix = folder.endsWith('/') ? folder : folder + '/';
            while (const dirent *entry = ::readdir(dir)) {
                if (!spend())
                    break;
                const char *name = entry->d_name;
                if (name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0)))
                    continue;
                // The inode from readdir is a cheap filter that spares a statx for most entries.
                // On overlayfs it could hide the item, so there each entry is examined in full.
                if (!inodesTrusted || entry->d_ino == m_target.inode) {
                    const auto found = identityAt(::dirfd(dir), name, AT_SYMLINK_NOFOLLOW);
                    if (found && sameItem(m_target, *found)) {
                        // name lives in the stream's buffer: copy it before closing.
                        QByteArray hit = prefix + name;
                        ::closedir(dir);
                        return hit;
                    }
                }
                // Comes after the comparison, so a hidden item can itself be found.
                if (name[0] == '.')
                    continue; // hidden folders, trash folders among them, are not entered
                bool isFolder = entry->d_type == DT_DIR;
                // Some file systems do not fill in the type, so it is asked for separately,
                // without following a link.
                if (entry->d_type == DT_UNKNOWN) {
                    struct stat entryStat;
                    isFolder = ::fstatat(::dirfd(dir), name, &entryStat, AT_SYMLINK_NOFOLLOW) == 0 &&
                               S_ISDIR(entryStat.st_mode);
                }
                if (!isFolder)
                    continue;
                QByteArray child = prefix + name;
                if (qstrcmp(name, "Trash") == 0 && Trash::contains(FileNames::decode(child)))
                    continue;
                queue.push_back(std::move(child));
            }
            ::closedir(dir);
        }
        return std::nullopt;
    }

    Identity m_target;
    Limits m_limits;
    QElapsedTimer m_clock;
    qint64 m_entries = 0;
    bool m_exhausted = false;
};

} // namespace

// Records the standardised path, but the identity of what it leads to: flags 0 follows a link at
// its end.
std::optional<QByteArray> create(const QString &path)
{
    if (path.isEmpty())
        return std::nullopt;
    const QString standardized = Paths::standardize(path);
    const auto id = identityAt(AT_FDCWD, FileNames::encode(standardized).constData(), 0);
    if (!id)
        return std::nullopt;
    return encode(standardized, *id);
}

std::optional<QString> resolve(const QByteArray &data, const Limits &limits)
{
    const auto decoded = decode(data);
    if (!decoded)
        return std::nullopt;
    // Follows links as create() did. If something else now occupies the old path, the identities
    // differ and the search begins.
    const auto here = identityAt(AT_FDCWD, FileNames::encode(decoded->path).constData(), 0);
    if (here && sameItem(decoded->identity, *here))
        return decoded->path;
    return IdentitySearch(decoded->identity, limits).run(decoded->path);
}

std::optional<QString> recordedPath(const QByteArray &data)
{
    const auto decoded = decode(data);
    if (!decoded)
        return std::nullopt;
    return decoded->path;
}

} // namespace Bookmark
