/*
 * Reads a folder's entries in blocks with getdents64 and hands them out one at a time. The open
 * functions wrap a descriptor, next() walks the records in m_buffer between m_offset and m_filled,
 * and refill() fetches another block once they are used up. A failed open gives a stream that is
 * not open, on which next() returns false and statEntry() gives nothing. A move hands over
 * descriptor, buffer and position together.
 */
#include "services/library/DirectoryStream.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <utility>

namespace {
// Large enough that a folder of a few thousand entries takes a handful of reads.
constexpr long BufferSize = 64 * 1024;

// O_DIRECTORY refuses anything else before it is opened, so a pipe never blocks.
constexpr int OpenFlags = O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK;

DirectoryStream::Type typeOfDirent(unsigned char type)
{
    switch (type) {
    case DT_DIR:
        return DirectoryStream::Type::Folder;
    case DT_REG:
        return DirectoryStream::Type::RegularFile;
    case DT_LNK:
        return DirectoryStream::Type::SymbolicLink;
    // Some file systems do not record a type; the caller then has to ask statEntry() and typeOf().
    case DT_UNKNOWN:
        return DirectoryStream::Type::Unknown;
    default:
        return DirectoryStream::Type::Other;
    }
}

// A signal can interrupt the open, so EINTR repeats it; other failures come back as -1, which the
// stream holds as "not open".
int retryingOpen(int dirfd, const char *path, int flags)
{
    int fd;
    do {
        fd = ::openat(dirfd, path, flags);
    } while (fd < 0 && errno == EINTR);
    return fd;
}
} // namespace

DirectoryStream::DirectoryStream(int fd) : m_fd(fd)
{
}

// With its position zeroed, the moved-from stream goes to refill() on next() and stops there,
// instead of reading the buffer it gave away.
DirectoryStream::DirectoryStream(DirectoryStream &&other) noexcept
    : m_fd(std::exchange(other.m_fd, -1)),
      m_buffer(std::move(other.m_buffer)),
      m_filled(std::exchange(other.m_filled, 0)),
      m_offset(std::exchange(other.m_offset, 0))
{
}

DirectoryStream &DirectoryStream::operator=(DirectoryStream &&other) noexcept
{
    // Without this test, a self-move would close the descriptor it is meant to keep.
    if (this != &other) {
        close();
        m_fd = std::exchange(other.m_fd, -1);
        m_buffer = std::move(other.m_buffer);
        m_filled = std::exchange(other.m_filled, 0);
        m_offset = std::exchange(other.m_offset, 0);
    }
    return *this;
}

DirectoryStream::~DirectoryStream()
{
    close();
}

DirectoryStream DirectoryStream::open(const char *path)
{
    return DirectoryStream(retryingOpen(AT_FDCWD, path, OpenFlags));
}

DirectoryStream DirectoryStream::openNoFollow(const char *path)
{
    return DirectoryStream(retryingOpen(AT_FDCWD, path, OpenFlags | O_NOFOLLOW));
}

DirectoryStream DirectoryStream::openChild(const char *name) const
{
    if (m_fd < 0)
        return DirectoryStream();
    return DirectoryStream(retryingOpen(m_fd, name, OpenFlags | O_NOFOLLOW));
}

void DirectoryStream::close()
{
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = -1;
}

bool DirectoryStream::refill()
{
    if (m_fd < 0)
        return false;
    if (!m_buffer)
        m_buffer = std::make_unique<char[]>(BufferSize);
    ssize_t n;
    do {
        n = ::getdents64(m_fd, m_buffer.get(), BufferSize);
    } while (n < 0 && errno == EINTR);
    m_filled = n > 0 ? n : 0;
    m_offset = 0;
    // Done reading: a walk keeps finished folders open for relative opens, so
    // it should not keep their buffers too.
    if (n <= 0)
        m_buffer.reset();
    return n > 0;
}

bool DirectoryStream::next(Entry &entry)
{
    for (;;) {
        if (m_offset >= m_filled && !refill())
            return false;
        const auto *d = reinterpret_cast<const struct dirent64 *>(m_buffer.get() + m_offset);
        // Records vary in length, so each one says where the next begins: lengths 24 and 32 move
        // the offset from 0 to 24 to 56.
        m_offset += d->d_reclen;
        const char *name = d->d_name;
        if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0')))
            continue;
        // Points into m_buffer, so a later next() that refills overwrites it; copy the name to
        // keep it.
        entry.name = std::string_view(name);
        entry.type = typeOfDirent(d->d_type);
        return true;
    }
}

std::optional<struct stat> DirectoryStream::statEntry(const char *name) const
{
    struct stat st;
    if (m_fd < 0 || ::fstatat(m_fd, name, &st, AT_SYMLINK_NOFOLLOW) != 0)
        return std::nullopt;
    return st;
}

DirectoryStream::Type DirectoryStream::typeOf(mode_t mode)
{
    if (S_ISDIR(mode))
        return Type::Folder;
    if (S_ISREG(mode))
        return Type::RegularFile;
    if (S_ISLNK(mode))
        return Type::SymbolicLink;
    return Type::Other;
}
