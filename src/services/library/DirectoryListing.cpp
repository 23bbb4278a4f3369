#include "services/library/DirectoryListing.h"

#include "platform/foundation/FileNames.h"
#include "platform/foundation/Logging.h"
#include "platform/foundation/Paths.h"
#include "services/library/Chunks.h"
#include "services/library/DirectoryStream.h"
#include "services/library/DisplayOrder.h"
#include "services/library/EntryNames.h"

#include <QStringBuilder>

#include <algorithm>
#include <optional>
#include <string>

namespace {

// The extension after the last "." of a name; none for a leading or a
// trailing dot (as the text helpers see it).
std::string_view extensionOf(std::string_view name)
{
    const size_t dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0 || dot + 1 == name.size())
        return {};
    return name.substr(dot + 1);
}

// Below this many tracks per chunk, threads cost more than they save.
constexpr qsizetype ParallelChunk = 1024;

struct PlayableFile
{
    QString name;
    QString format;
    size_t bytesAt = 0;         // the name as the kernel knows it, in the listing's byte store
    std::optional<qint64> size; // absent: not read yet
};

} // namespace

DirectoryListing::DirectoryListing(const QSet<QString> &supportedExtensions) : m_extensions(supportedExtensions)
{
    for (const QString &extension : supportedExtensions)
        m_asciiExtensions.push_back(Extension{extension.toLower().toStdString(), extension.toUpper()});
}

std::optional<QString> DirectoryListing::formatOf(std::string_view name) const
{
    const std::string_view extension = extensionOf(name);
    if (extension.empty())
        return std::nullopt;
    if (!EntryNames::isAscii(extension)) {
        // Rare: let Qt's case mapping decide, as it would for any text.
        const QString text = EntryNames::decode(extension);
        if (m_extensions.contains(text.toLower()))
            return text.toUpper();
        return std::nullopt;
    }
    for (const Extension &candidate : m_asciiExtensions) {
        if (candidate.lower.size() == extension.size() &&
            std::equal(candidate.lower.begin(), candidate.lower.end(), extension.begin(),
                       [](char a, char b) { return a == ((b >= 'A' && b <= 'Z') ? char(b + ('a' - 'A')) : b); }))
            return candidate.format;
    }
    return std::nullopt;
}

DirectorySnapshot DirectoryListing::list(const QUrl &folder) const
{
    // Entries are named from the standardised folder path, so every id is a
    // standardised path whatever form the caller's URL had.
    const QString folderPath = Paths::standardize(Paths::path(folder));
    const auto encoded = EntryNames::encodePath(folderPath);
    if (folderPath.isEmpty() || !encoded)
        return {};
    DirectoryStream directory = DirectoryStream::open(encoded->constData());
    if (!directory.isOpen()) {
        qCWarning(lcLibrary) << "A folder could not be read and lists as empty:" << folderPath;
        return {};
    }

    QList<QString> folderNames;
    QList<PlayableFile> files;
    std::string nameBytes; // every playable file's name, each NUL-terminated
    DirectoryStream::Entry entry;
    while (directory.next(entry)) {
        if (EntryNames::isHidden(entry.name))
            continue;
        DirectoryStream::Type type = entry.type;
        std::optional<qint64> size;
        if (type == DirectoryStream::Type::Unknown) {
            const auto status = directory.statEntry(entry.name.data());
            if (status) {
                type = DirectoryStream::typeOf(status->st_mode);
                size = qint64(status->st_size);
            }
        }
        if (type == DirectoryStream::Type::Folder) {
            folderNames.append(EntryNames::decode(entry.name));
            continue;
        }
        // Links, devices, pipes and sockets are left out; an entry whose
        // properties cannot be read is judged by its extension alone.
        if (type != DirectoryStream::Type::RegularFile && type != DirectoryStream::Type::Unknown)
            continue;
        auto format = formatOf(entry.name);
        if (!format)
            continue;
        if (type == DirectoryStream::Type::Unknown)
            size = 0; // nothing more can be learnt about it
        files.append(PlayableFile{EntryNames::decode(entry.name), std::move(*format), nameBytes.size(), size});
        nameBytes.append(entry.name);
        nameBytes.push_back('\0');
    }

    const QString prefix = folderPath.endsWith(QLatin1Char('/')) ? folderPath : folderPath + QLatin1Char('/');
    // Title and album are shown, never used to reach the file: a byte that
    // is not UTF-8 reads as a replacement character there.
    const QString album = FileNames::display(Paths::lastPathComponent(folderPath));

    DirectorySnapshot snapshot;
    snapshot.folders.reserve(folderNames.size());
    for (qsizetype i : DisplayOrder::order(folderNames))
        snapshot.folders.append(FolderItem(QUrl::fromLocalFile(prefix + folderNames[i]), true));

    std::vector<qsizetype> trackOrder;
    {
        QList<QString> fileNames;
        fileNames.reserve(files.size());
        for (const PlayableFile &file : files)
            fileNames.append(file.name);
        trackOrder = DisplayOrder::order(fileNames);
    }
    // Each name is owned by `files` alone again, so it becomes its title in
    // place. A long folder reads sizes and builds tracks side by side, each
    // chunk into its own slots.
    snapshot.tracks.resize(files.size());
    Track *const built = snapshot.tracks.data();
    PlayableFile *const entries = files.data();
    Chunks::forEach(files.size(), ParallelChunk, [&](qsizetype begin, qsizetype end) {
        for (qsizetype slot = begin; slot < end; ++slot) {
            PlayableFile &file = entries[trackOrder[static_cast<size_t>(slot)]];
            if (!file.size) {
                const auto status = directory.statEntry(nameBytes.data() + file.bytesAt);
                file.size = status ? qint64(status->st_size) : 0;
            }
            // Made to its size: the track and its url keep this string.
            const QString path = prefix % file.name;
            const QUrl url = QUrl::fromLocalFile(path);
            file.name.truncate(file.name.lastIndexOf(QLatin1Char('.')));
            built[slot] = Track(Track::Fields{.url = url,
                                              .title = FileNames::display(file.name),
                                              .artist = QString(),
                                              .album = album,
                                              .albumArtist = QString(),
                                              .format = file.format,
                                              .fileSize = *file.size,
                                              .path = path});
        }
    });
    return snapshot;
}
