/*
 * Walks the folders below each root depth first and collects those whose names match the query.
 * run() trims the query, tests each root by its own name, then sends one Walk through the roots in
 * turn, filling a map keyed by path that is sorted at the end. Inside Walk, below() drives a stack
 * of frames, and enter() reads a whole folder before its subfolders are opened. False from either
 * means cancelled, and run() then drops what was found.
 */
#include "services/library/FolderNameSearch.h"

#include "platform/foundation/Paths.h"
#include "platform/foundation/Text.h"
#include "services/library/DirectoryStream.h"
#include "services/library/DisplayOrder.h"
#include "services/library/EntryNames.h"
#include "services/library/FolderNameMatcher.h"

#include <QMap>

#include <string>
#include <vector>

namespace {

// Below this depth each folder keeps its descriptor while its subfolders are
// walked (cheap relative opens); deeper down, subfolders are opened by path so
// a very deep tree cannot exhaust the process's descriptors.
constexpr size_t DescriptorDepth = 64;

class Walk
{
public:
    Walk(const FolderNameMatcher &matcher, const CancellationToken &token, QMap<QString, FolderItem> &found)
        : m_matcher(matcher),
          m_token(token),
          m_found(found)
    {
    }

    // False when cancelled.
    bool below(const QString &rootPath)
    {
        const auto encoded = EntryNames::encodePath(rootPath);
        if (!encoded)
            return true;
        const QByteArray &root = *encoded;
        DirectoryStream top = DirectoryStream::open(root.constData());
        // A root that cannot be opened counts as walked, not as cancelled, so the remaining roots
        // are still searched.
        if (!top.isOpen())
            return true;
        // Paths are built without the root's trailing "/" so "/" joins cleanly.
        m_path.assign(root.constData(), size_t(root.size()));
        if (m_path == "/")
            m_path.clear();
        m_depth = 0;
        if (!enter(std::move(top)))
            return false;
        while (m_depth > 0) {
            // Fetched anew each round: enter() may grow m_frames, which moves the frames and
            // leaves this reference dangling.
            Frame &frame = m_frames[m_depth - 1];
            if (frame.next >= frame.children.size()) {
                frame.directory.close();
                --m_depth;
                continue;
            }
            const char *name = frame.children.data() + frame.next;
            const size_t length = std::char_traits<char>::length(name);
            // Steps over the name and its NUL. With children "a\0bc\0", next goes 0, 2, 5, and 5
            // is the size, so the frame is finished.
            frame.next += length + 1;
            // The walk below an earlier sibling left a longer path here. Cut back to "/music"
            // (length 6), the next child "b" gives "/music/b".
            m_path.resize(frame.pathLength);
            m_path += '/';
            m_path.append(name, length);
            DirectoryStream child = frame.directory.isOpen() ? frame.directory.openChild(name)
                                                             : DirectoryStream::openNoFollow(m_path.c_str());
            // A subfolder that cannot be opened, perhaps gone or replaced by a link since it was
            // listed, is skipped.
            if (child.isOpen() && !enter(std::move(child)))
                return false;
        }
        return true;
    }

private:
    struct Frame
    {
        DirectoryStream directory;
        size_t pathLength = 0;
        std::string children; // names of the subfolders to enter, each NUL-terminated
        size_t next = 0;
    };

    // Reads one folder (its path in m_path): records matching subfolders and
    // keeps the ones to enter. False when cancelled.
    bool enter(DirectoryStream directory)
    {
        if (m_frames.size() <= m_depth)
            m_frames.emplace_back();
        Frame &frame = m_frames[m_depth++];
        frame.directory = std::move(directory);
        frame.pathLength = m_path.size();
        frame.children.clear();
        frame.next = 0;

        DirectoryStream::Entry entry;
        while (frame.directory.next(entry)) {
            if (m_token.isCancelled())
                return false;
            if (EntryNames::isHidden(entry.name))
                continue;
            DirectoryStream::Type type = entry.type;
            if (type == DirectoryStream::Type::Unknown) {
                const auto status = frame.directory.statEntry(entry.name.data());
                if (!status)
                    continue;
                type = DirectoryStream::typeOf(status->st_mode);
            }
            // Links are never results and never followed; files are never results.
            if (type != DirectoryStream::Type::Folder)
                continue;
            if (m_matcher.matches(entry.name))
                record(entry.name);
            // Copied, because the entry's name lives in the stream's buffer, which further reading
            // overwrites.
            frame.children.append(entry.name);
            frame.children.push_back('\0');
        }
        // m_depth already counts this folder, so the first 64 levels keep their descriptors and
        // the 65th closes its own once read.
        if (m_depth > DescriptorDepth)
            frame.directory.close();
        return true;
    }

    void record(std::string_view name)
    {
        std::string path = m_path;
        path += '/';
        path += name;
        const QString text = EntryNames::decode(path);
        m_found.insert(text, FolderItem(QUrl::fromLocalFile(text), true));
    }

    const FolderNameMatcher &m_matcher;
    const CancellationToken &m_token;
    QMap<QString, FolderItem> &m_found;
    // Only the first m_depth frames are live; later ones are finished and get reset by enter()
    // when reused.
    std::vector<Frame> m_frames;
    size_t m_depth = 0;
    std::string m_path;
};

} // namespace

QList<FolderItem> FolderNameSearch::run(const QList<QUrl> &roots, const QString &query, const CancellationToken &token)
{
    const QString trimmed = Text::trimmed(query);
    if (trimmed.isEmpty())
        return {};
    const FolderNameMatcher matcher(trimmed);
    // Keyed by path, so overlapping roots give no duplicates: with roots /m and /m/a, the folder
    // /m/a/b is found twice but listed once.
    QMap<QString, FolderItem> found;
    Walk walk(matcher, token, found);
    for (const QUrl &root : roots) {
        if (token.isCancelled())
            return {};
        const QString rootPath = Paths::standardize(Paths::path(root));
        if (rootPath.isEmpty())
            continue;
        // Found by its name alone, even when it no longer exists.
        if (matcher.matches(Paths::lastPathComponent(rootPath)))
            found.insert(rootPath, FolderItem(QUrl::fromLocalFile(rootPath), true));
        if (!walk.below(rootPath))
            return {};
    }
    // The walk looks at the token only when it reads an entry, so a cancel after the last entry is
    // caught here.
    if (token.isCancelled())
        return {};
    QList<FolderItem> result = found.values();
    DisplayOrder::sortByNameThenPath(result);
    return result;
}
