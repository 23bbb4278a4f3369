#pragma once
// One open folder read entry by entry straight from the kernel (getdents64),
// with each entry's type as the directory itself records it. Nothing here
// follows a symbolic link below the folder that was opened, and no entry name
// is converted to text: callers decide which names they need as QString.

#include <sys/stat.h>

#include <memory>
#include <optional>
#include <string_view>

class DirectoryStream
{
public:
    enum class Type : unsigned char {
        Folder,
        RegularFile,
        SymbolicLink,
        Other,
        Unknown
    };

    struct Entry
    {
        std::string_view name; // NUL-terminated in the stream's buffer
        Type type = Type::Unknown;
    };

    DirectoryStream() = default;
    DirectoryStream(DirectoryStream &&other) noexcept;
    DirectoryStream &operator=(DirectoryStream &&other) noexcept;
    DirectoryStream(const DirectoryStream &) = delete;
    DirectoryStream &operator=(const DirectoryStream &) = delete;
    ~DirectoryStream();

    // Opens a folder by its path. A link in the path (the folder itself
    // included) is followed: a library folder may be a link.
    static DirectoryStream open(const char *path);
    // Opens a folder by its path without following a link in its last component.
    static DirectoryStream openNoFollow(const char *path);
    // Opens the subfolder `name` of this folder; a link is never followed.
    DirectoryStream openChild(const char *name) const;

    bool isOpen() const { return m_fd >= 0; }
    // Gives up the descriptor (the entries read so far stay valid until next()).
    void close();

    // The next entry other than "." and "..". False at the end and on a read
    // error (a folder that vanishes or fails midway simply ends).
    bool next(Entry &entry);

    // The entry's own status (a link is described as a link).
    std::optional<struct stat> statEntry(const char *name) const;

    // The type of a status.
    static Type typeOf(mode_t mode);

private:
    explicit DirectoryStream(int fd);
    bool refill();

    int m_fd = -1;
    std::unique_ptr<char[]> m_buffer;
    long m_filled = 0;
    long m_offset = 0;
};
