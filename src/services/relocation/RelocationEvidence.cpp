// Path arithmetic and the evidence kept of files and folders.

#include "platform/foundation/FileNames.h"
#include "platform/foundation/FileSystem.h"
#include "services/relocation/RelocationStore.h"
#include "services/relocation/RelocationSupport.h"

#include "platform/foundation/Paths.h"
#include "platform/foundation/Text.h"

#include <QFile>

#include <openssl/evp.h>

#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr qint64 windowSize = RelocationStore::fingerprintWindowSize;
constexpr int witnessEntryLimit = 256;
constexpr int witnessCount = 3;

bool isHiddenName(const char *name)
{
    return name[0] == '.';
}

// SHA-256 from libcrypto, fetched once (a fetch per file would cost more
// than hashing a small file).
const EVP_MD *sha256()
{
    static const std::unique_ptr<EVP_MD, decltype(&EVP_MD_free)> digest(EVP_MD_fetch(nullptr, "SHA256", nullptr),
                                                                        &EVP_MD_free);
    return digest.get();
}

using DigestContext = std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)>;

// Reads up to windowSize bytes at offset into the hash; false on a read error.
bool hashWindow(int fd, qint64 offset, EVP_MD_CTX *hash, QByteArray &buffer)
{
    qint64 filled = 0;
    while (filled < windowSize) {
        const ssize_t n = ::pread(fd, buffer.data() + filled, size_t(windowSize - filled), off_t(offset + filled));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        if (n == 0)
            break;
        filled += n;
    }
    return EVP_DigestUpdate(hash, buffer.constData(), size_t(filled)) == 1;
}

} // namespace

std::optional<QStringList> RelocationStore::childrenAt(const QString &folderPath)
{
    DIR *dir = ::opendir(FileNames::encode(folderPath).constData());
    if (!dir)
        return std::nullopt;
    QStringList names;
    while (const dirent *entry = ::readdir(dir)) {
        if (!isHiddenName(entry->d_name))
            names.append(FileNames::decode(entry->d_name));
    }
    ::closedir(dir);
    RelocationSupport::sortByScalarOrder(names);
    return names;
}

std::vector<qint64> RelocationStore::fingerprintWindows(qint64 size)
{
    const qint64 middle = size >= windowSize ? size / 2 - windowSize / 2 : 0;
    const qint64 tail = size - windowSize > 0 ? size - windowSize : 0;
    std::vector<qint64> offsets{0};
    for (const qint64 offset : {middle, tail}) {
        if (offset > offsets.back())
            offsets.push_back(offset);
    }
    return offsets;
}

std::optional<QString> RelocationStore::fingerprint(const QString &filePath)
{
    const QByteArray native = FileNames::encode(filePath);
    struct stat st;
    // Only regular files: opening a FIFO or a device could block or never end.
    if (filePath.isEmpty() || ::stat(native.constData(), &st) != 0 || !S_ISREG(st.st_mode))
        return std::nullopt;
    const qint64 size = st.st_size;
    const int fd = ::open(native.constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return std::nullopt;
    // What the player refuses to read is not read here either: a kernel file
    // (/proc/self/mem) is no track, and its bytes are nobody's to keep.
    struct stat opened;
    if (::fstat(fd, &opened) != 0 || !S_ISREG(opened.st_mode) || FileSystem::isKernelFile(fd)) {
        ::close(fd);
        return std::nullopt;
    }

    const std::vector<qint64> offsets = fingerprintWindows(size);
    const DigestContext hash(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    bool ok = hash && sha256() && EVP_DigestInit_ex(hash.get(), sha256(), nullptr) == 1;
    QByteArray buffer(windowSize, Qt::Uninitialized);
    for (const qint64 offset : offsets) {
        if (!ok || !(ok = hashWindow(fd, offset, hash.get(), buffer)))
            break;
    }
    ::close(fd);
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (!ok || EVP_DigestFinal_ex(hash.get(), digest, &length) != 1)
        return std::nullopt;
    return QString::number(size) + QLatin1Char(':') +
           QString::fromLatin1(QByteArray::fromRawData(reinterpret_cast<const char *>(digest), int(length)).toHex());
}

RelocationStore::Witnesses RelocationStore::witnesses(const QString &folderPath)
{
    Witnesses found;
    const QString root = Paths::standardize(Paths::resolvingSymlinks(folderPath));
    if (root.isEmpty())
        return found;

    // Depth first, each folder in the order the file system lists it.
    struct Level
    {
        DIR *dir;
        QString path;
    };
    std::vector<Level> stack;
    if (DIR *top = ::opendir(FileNames::encode(root).constData()))
        stack.push_back({top, root});
    int examined = 0;
    while (!stack.empty() && found.size() < witnessCount) {
        Level &level = stack.back();
        const dirent *entry = ::readdir(level.dir);
        if (!entry) {
            ::closedir(level.dir);
            stack.pop_back();
            continue;
        }
        const char *name = entry->d_name;
        if (isHiddenName(name))
            continue; // ".", ".." and hidden entries are not met at all
        if (++examined > witnessEntryLimit)
            break;
        const QString path =
            (level.path == QLatin1String("/") ? level.path : level.path + QLatin1Char('/')) + FileNames::decode(name);
        unsigned char type = entry->d_type;
        if (type == DT_UNKNOWN) {
            struct stat st;
            if (::fstatat(::dirfd(level.dir), name, &st, AT_SYMLINK_NOFOLLOW) != 0)
                continue;
            type = S_ISLNK(st.st_mode)   ? DT_LNK
                   : S_ISDIR(st.st_mode) ? DT_DIR
                   : S_ISREG(st.st_mode) ? DT_REG
                                         : DT_UNKNOWN;
        }
        if (type == DT_DIR) {
            if (DIR *child = ::opendir(FileNames::encode(path).constData()))
                stack.push_back({child, path});
            continue;
        }
        if (type != DT_REG || !RelocationSupport::isPlayableFileName(path))
            continue;
        const auto print = fingerprint(path);
        if (!print)
            continue;
        // Nothing below the root is a link, so the path stays inside it.
        found.insert(path.mid(root.size() + (root == QLatin1String("/") ? 0 : 1)), *print);
    }
    for (const Level &level : stack)
        ::closedir(level.dir);
    return found;
}
