// Library folders: the roots of the tree, remembered across launches as
// paths and bookmarks (which find a folder again after it was moved), and
// the folder marks with the marked-only filter.
#include "app/AppState.h"

#include "platform/files/Bookmark.h"
#include "platform/files/Trash.h"
#include "platform/foundation/Logging.h"
#include "platform/foundation/Paths.h"
#include "platform/foundation/Text.h"

#include <QDir>

#include <algorithm>

namespace {

const QString libraryPathsKey = QStringLiteral("LibraryFolderPaths");
const QString libraryBookmarksKey = QStringLiteral("LibraryFolderBookmarks");
const QString libraryBookmarkMapKey = QStringLiteral("LibraryFolderBookmarkMap");
const QString lastBookmarkKey = QStringLiteral("LastOpenedFolderBookmark");
const QString markedFoldersKey = QStringLiteral("MarkedFolderPaths");

// A list of bookmark bytes; empty when anything in it is not bytes.
QList<QByteArray> storedDataList(const QVariant &value)
{
    QList<QByteArray> list;
    for (const QVariant &element : value.toList()) {
        if (element.typeId() != QMetaType::QByteArray)
            return {};
        list.append(element.toByteArray());
    }
    return list;
}

bool isUnder(const QString &path, const QString &folder)
{
    return Paths::isInside(path, folder);
}

// The order of the library's roots: by name, as the file manager sorts.
bool rootsInOrder(const FolderItem &a, const FolderItem &b)
{
    return Text::localizedStandardCompare(a.name(), b.name()) < 0;
}

} // namespace

QMap<QString, QByteArray> AppState::storedLibraryBookmarks(const Settings &settings)
{
    const QVariant stored = settings.value(libraryBookmarkMapKey);
    if (stored.typeId() == QMetaType::QVariantMap) {
        const QVariantMap map = stored.toMap();
        QMap<QString, QByteArray> bookmarks;
        bool allData = true;
        for (auto it = map.cbegin(); it != map.cend() && allData; ++it) {
            allData = it.value().typeId() == QMetaType::QByteArray;
            bookmarks.insert(it.key(), it.value().toByteArray());
        }
        if (allData)
            return bookmarks;
    }
    // The older pair of arrays, paired by position; a repeated path keeps
    // its first bookmark.
    const QStringList paths = settings.stringListValue(libraryPathsKey);
    const QList<QByteArray> data = storedDataList(settings.value(libraryBookmarksKey));
    QMap<QString, QByteArray> bookmarks;
    for (qsizetype i = 0; i < std::min(paths.size(), data.size()); ++i) {
        if (!bookmarks.contains(paths.at(i)))
            bookmarks.insert(paths.at(i), data.at(i));
    }
    return bookmarks;
}

QList<QByteArray> AppState::restoredLibraryBookmarks() const
{
    QList<QByteArray> bookmarks;
    if (!m_libraryBookmarkData.isEmpty()) {
        for (const QString &path : m_settings.stringListValue(libraryPathsKey)) {
            if (const auto it = m_libraryBookmarkData.constFind(path); it != m_libraryBookmarkData.cend())
                bookmarks.append(*it);
        }
    } else {
        bookmarks = storedDataList(m_settings.value(libraryBookmarksKey));
    }
    if (bookmarks.isEmpty() && m_settings.contains(lastBookmarkKey))
        bookmarks.append(m_settings.value(lastBookmarkKey).toByteArray());
    return bookmarks;
}

QStringList AppState::storedLibraryPaths() const
{
    return m_settings.stringListValue(libraryPathsKey);
}

void AppState::restoreLibraryFolders(const PathLooks::Answers &answers)
{
    QSet<QString> resolved;
    bool anyResolved = false;
    for (const QByteArray &bookmark : restoredLibraryBookmarks()) {
        // A bookmark whose disk does not answer yet stands where it was made.
        std::optional<QString> path = Bookmark::recordedPath(bookmark);
        if (path) {
            if (const auto answer = answers.constFind(bookmarkKey(*path)); answer != answers.cend())
                path = *answer;
        }
        if (!path) {
            qCWarning(lcLibrary) << "A library folder's bookmark did not resolve; its stored path is tried instead";
            continue;
        }
        if (Trash::contains(*path)) {
            qCInfo(lcLibrary) << "A library folder is in the trash and is left out:" << *path;
            continue;
        }
        Bookmark::startAccessingSecurityScopedResource(*path);
        const QString standardized = Paths::standardize(*path);
        if (resolved.contains(standardized))
            continue;
        resolved.insert(standardized);
        anyResolved = true;
        registerLibraryFolder(Paths::fileURL(standardized), false, false);
    }

    // Stored paths follow the moves that the library folders' own records
    // reveal, so a moved folder is not registered twice. Only a Location
    // that is not there may have moved: only then are the records, still
    // being read, waited for.
    // A path whose disk does not answer yet may have moved too.
    const QStringList storedPaths = storedLibraryPaths();
    if (std::any_of(storedPaths.cbegin(), storedPaths.cend(), [&answers](const QString &path) {
            const auto answer = answers.constFind(presenceKey(Paths::standardize(path)));
            return answer == answers.cend() || !*answer;
        }))
        m_relocationStore->waitUntilLoaded();
    QList<RelocationStore::Record> own;
    for (const RelocationStore::Record &record : m_relocationStore->records()) {
        if (m_originalLocationPaths.contains(record.path))
            own.append(record);
    }
    const RelocationStore::Moves moves = own.isEmpty() ? RelocationStore::Moves() : RelocationStore::resolvedMoves(own);
    for (const QString &path : storedPaths)
        registerLibraryFolder(Paths::fileURL(RelocationStore::remapped(path, moves)), false, false);

    if (!m_rootFolders.isEmpty())
        openFolder(m_rootFolders.constFirst());
    if (anyResolved)
        persistLibraryBookmarks();
}

FolderItem AppState::rootItem(const QUrl &standardizedURL)
{
    return FolderItem(standardizedURL, true);
}

void AppState::sortRoots(QList<FolderItem> &roots) const
{
    std::stable_sort(roots.begin(), roots.end(), rootsInOrder);
}

void AppState::registerLibraryFolder(const QUrl &url, bool persist, bool select)
{
    const QUrl standardized = Paths::standardizedFileURL(url);
    const QString id = Paths::path(standardized);
    for (const FolderItem &root : m_rootFolders) {
        if (root.id() == id) {
            if (select)
                openFolder(root);
            return;
        }
    }
    const FolderItem root = rootItem(standardized);
    // Each list grows in place (taken out, extended, published again) rather
    // than as a copy, and the roots stay sorted: the new one goes in its place,
    // after equal names as a stable sort would put it. Registering many folders
    // at start-up then costs no more than sorting them once.
    QList<QUrl> folders = std::exchange(m_libraryFolders, {});
    folders.append(standardized);
    setLibraryFolders(folders);
    QList<FolderItem> roots = std::exchange(m_rootFolders, {});
    roots.insert(std::upper_bound(roots.cbegin(), roots.cend(), root, rootsInOrder), root);
    setRootFolders(roots);
    setRootFolder(roots.constFirst());
    QSet<QString> expanded = std::exchange(m_expandedFolderIDs, {});
    expanded.insert(id);
    setExpandedFolderIDs(expanded);
    // A folder just added is listed now; the relocation check must not take
    // it for a location that came back and list it all over again. (At
    // start-up, what is there is recorded for all of them at once.)
    if (persist) {
        if (const QString path = Paths::standardize(id); presentAmong({path}).contains(path))
            m_availableLocationPaths.insert(path);
        persistLibraryBookmarks();
        checkRelocations();
    }
    if (select) {
        setIsScanning(false);
        openFolder(root);
    }
}

void AppState::openFolderPicker()
{
    if (!m_prompts)
        return;
    runFolderPicker(this, m_prompts, m_libraryGeneration);
}

QCoro::Task<void> AppState::runFolderPicker(QPointer<AppState> self, Prompts *prompts, quint64 generation)
{
    const QString message; // the panel's own wording
    QCoro::Task<std::optional<QUrl>> asking = prompts->chooseFolder(message);
    const std::optional<QUrl> chosen = co_await std::move(asking);
    // An answer given after the library changed (another folder was added or
    // removed, a move was applied) belongs to a library that is no more.
    if (!self || !chosen)
        co_return;
    if (self->m_libraryGeneration != generation) {
        qCInfo(lcApp) << "A folder chosen after the library changed is not added:" << *chosen;
        co_return;
    }
    self->registerLibraryFolder(Paths::enteredFileURL(*chosen), true, true);
}

void AppState::openDirectory(const QUrl &url)
{
    registerLibraryFolder(url, true, true);
}

void AppState::persistLibraryBookmarks()
{
    QStringList paths;
    QMap<QString, QByteArray> bookmarks;
    QVariantList bookmarkList;
    for (const QUrl &folder : m_libraryFolders) {
        const QString path = Paths::standardize(Paths::path(folder));
        paths.append(path);
        // A folder whose disk does not answer is not asked again: its
        // bookmark is kept.
        const bool unanswered = m_looks->isWaiting(presenceKey(path)) || m_looks->isWaiting(bookmarkKey(path));
        if (const std::optional<QByteArray> fresh = unanswered ? std::nullopt : Bookmark::create(path))
            bookmarks.insert(path, *fresh);
        else if (const auto kept = m_libraryBookmarkData.constFind(path); kept != m_libraryBookmarkData.cend())
            bookmarks.insert(path, *kept);
        else
            continue;
        bookmarkList.append(bookmarks.value(path));
    }
    m_libraryBookmarkData = bookmarks;
    m_settings.setValue(libraryPathsKey, paths);
    QVariantMap map;
    for (auto it = bookmarks.cbegin(); it != bookmarks.cend(); ++it)
        map.insert(it.key(), it.value());
    m_settings.setValue(libraryBookmarkMapKey, map);
    m_settings.setValue(libraryBookmarksKey, bookmarkList);
    if (bookmarkList.isEmpty())
        m_settings.remove(lastBookmarkKey);
    else
        m_settings.setValue(lastBookmarkKey, bookmarkList.constLast());
}

void AppState::removeFolder(const QUrl &url)
{
    const QString removed = Paths::standardize(Paths::path(url));
    QList<QUrl> folders = m_libraryFolders;
    folders.removeIf([&](const QUrl &folder) { return Paths::standardize(Paths::path(folder)) == removed; });
    setLibraryFolders(folders);
    QList<FolderItem> roots = m_rootFolders;
    roots.removeIf([&](const FolderItem &root) { return Paths::standardize(Paths::path(root.url())) == removed; });
    setRootFolders(roots);
    setRootFolder(roots.isEmpty() ? std::nullopt : std::optional<FolderItem>(roots.constFirst()));

    QSet<QString> listed(m_loadedFolderIDs);
    for (auto it = m_folderChildren.cbegin(); it != m_folderChildren.cend(); ++it)
        listed.insert(it.key());
    for (auto it = m_folderTracks.cbegin(); it != m_folderTracks.cend(); ++it)
        listed.insert(it.key());
    for (auto it = m_directoryLoadTasks.cbegin(); it != m_directoryLoadTasks.cend(); ++it)
        listed.insert(it->first);
    for (const QString &id : std::as_const(listed)) {
        if (isUnder(id, removed))
            forgetFolderListing(id);
    }

    QSet<QString> marked = m_markedFolderIDs;
    marked.removeIf([&](const QString &id) { return isUnder(id, removed); });
    setMarkedFolderIDs(marked);
    QSet<QString> expanded = m_expandedFolderIDs;
    expanded.removeIf([&](const QString &id) { return isUnder(id, removed); });
    setExpandedFolderIDs(expanded);

    persistMarkedFolders();
    persistLibraryBookmarks();
    checkRelocations();

    if (m_selectedFolder && isUnder(m_selectedFolder->id(), removed)) {
        m_metadataLoadTask.cancel();
        setMetadataLoadingFolderID(std::nullopt);
        setSelectedFolder(std::nullopt);
        setPlaybackQueue({});
        setSelectedTrackIDs({});
        if (!m_rootFolders.isEmpty())
            openFolder(m_rootFolders.constFirst());
    }
}

// --- Marks ---

void AppState::toggleFolderMarked(const FolderItem &folder)
{
    QSet<QString> marked = m_markedFolderIDs;
    if (!marked.remove(folder.id()))
        marked.insert(folder.id());
    setMarkedFolderIDs(marked);
    persistMarkedFolders();
    checkRelocations();
}

void AppState::persistMarkedFolders()
{
    QStringList marked(m_markedFolderIDs.cbegin(), m_markedFolderIDs.cend());
    // Plain text order, not the display order.
    std::sort(marked.begin(), marked.end());
    m_settings.setValue(markedFoldersKey, marked);
}

bool AppState::shouldDisplayFolder(const FolderItem &folder) const
{
    if (!m_showMarkedFoldersOnly || m_markedFolderIDs.contains(folder.id()))
        return true;
    const QString prefix = folder.id().endsWith(QLatin1Char('/')) ? folder.id() : folder.id() + QLatin1Char('/');
    return std::any_of(m_markedFolderIDs.cbegin(), m_markedFolderIDs.cend(),
                       [&](const QString &marked) { return marked.startsWith(prefix); });
}

bool AppState::isRootFolder(const FolderItem &folder) const
{
    return std::any_of(m_rootFolders.cbegin(), m_rootFolders.cend(),
                       [&](const FolderItem &root) { return root.id() == folder.id(); });
}

bool AppState::isFolderMarked(const FolderItem &folder) const
{
    return m_markedFolderIDs.contains(folder.id());
}
