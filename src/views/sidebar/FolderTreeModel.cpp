/*
 * Mirrors the folders the state wants shown as a tree of nodes and turns the state's signals into
 * row changes and dataChanged. The constructor fills the tree without announcing it; later
 * structural changes go through syncChildren, which compares the wanted list with the present
 * children. m_nodes leads from a folder id to its nodes, so a signal about one folder needs no
 * walk of the tree. Role values are read from the state when asked for; the stored selection,
 * expansion and marks only tell what a signal changed.
 */
#include "views/sidebar/FolderTreeModel.h"

#include "app/AppState.h"
#include "platform/foundation/FileNames.h"
#include "platform/foundation/Text.h"
#include "views/sidebar/KeyedDiff.h"

// Each node below the root is owned by its parent's `children`. Being held by pointer, it keeps
// its address when siblings move, so model indexes and m_nodes can refer to it directly. `row`
// must equal its position in that vector, because indexOf trusts it.
struct FolderTreeModel::Node
{
    FolderItem folder;
    Node *parent = nullptr;
    int row = 0;
    int depth = -1; // the hidden root
    bool allowsExpansion = false;
    std::vector<std::unique_ptr<Node>> children;
};

FolderTreeModel::FolderTreeModel(AppState *state, QObject *parent)
    : QAbstractItemModel(parent),
      m_state(state),
      m_root(std::make_unique<Node>())
{
    // Set before populate runs, which reads it to choose between search results and root folders.
    m_searchMode = !Text::trimmed(state->searchQuery()).isEmpty();
    if (state->selectedFolder())
        m_selectedID = state->selectedFolder()->id();
    m_expanded = state->expandedFolderIDs();
    m_marked = state->markedFolderIDs();
    m_markedOnly = state->showMarkedFoldersOnly();
    populate(m_root.get());

    // Roots and search results feed the same top level, so a change to the list not on show is
    // ignored.
    connect(state, &AppState::rootFoldersChanged, this, [this] {
        if (!m_searchMode)
            syncTopLevel();
    });
    connect(state, &AppState::folderSearchResultsChanged, this, [this] {
        if (m_searchMode)
            syncTopLevel();
    });
    connect(state, &AppState::searchQueryChanged, this, &FolderTreeModel::onSearchChanged);
    connect(state, &AppState::folderListingStored, this, &FolderTreeModel::syncFolder);
    connect(state, &AppState::folderListingForgotten, this, &FolderTreeModel::syncFolder);
    // Without listings any folder may lose its subfolders, so the sync goes through the kept rows
    // of all levels.
    connect(state, &AppState::folderListingsCleared, this, [this] { syncChildren(m_root.get(), true); });
    connect(state, &AppState::selectedFolderChanged, this, &FolderTreeModel::onSelectedFolderChanged);
    connect(state, &AppState::expandedFolderIDsChanged, this, &FolderTreeModel::onExpandedFolderIDsChanged);
    connect(state, &AppState::markedFolderIDsChanged, this, &FolderTreeModel::onMarkedFolderIDsChanged);
    connect(state, &AppState::showMarkedFoldersOnlyChanged, this, &FolderTreeModel::onShowMarkedFoldersOnlyChanged);
}

// Defined here, where Node is complete: the unique_ptr to the root cannot destroy a type that is
// only declared.
FolderTreeModel::~FolderTreeModel() = default;

// --- Tree structure ---

FolderTreeModel::Node *FolderTreeModel::nodeOf(const QModelIndex &index) const
{
    // An invalid index stands for the hidden root, whose children are the top-level rows.
    return index.isValid() ? static_cast<Node *>(index.internalPointer()) : m_root.get();
}

QModelIndex FolderTreeModel::indexOf(const Node *node) const
{
    if (!node || node == m_root.get())
        return QModelIndex();
    return createIndex(node->row, 0, const_cast<Node *>(node));
}

QModelIndex FolderTreeModel::index(int row, int column, const QModelIndex &parent) const
{
    const Node *node = nodeOf(parent);
    if (column != 0 || row < 0 || size_t(row) >= node->children.size())
        return QModelIndex();
    return createIndex(row, 0, node->children[size_t(row)].get());
}

QModelIndex FolderTreeModel::parent(const QModelIndex &child) const
{
    if (!child.isValid())
        return QModelIndex();
    return indexOf(nodeOf(child)->parent);
}

int FolderTreeModel::rowCount(const QModelIndex &parent) const
{
    if (parent.isValid() && parent.column() != 0)
        return 0;
    return int(nodeOf(parent)->children.size());
}

int FolderTreeModel::columnCount(const QModelIndex &) const
{
    return 1;
}

bool FolderTreeModel::hasChildren(const QModelIndex &parent) const
{
    const Node *node = nodeOf(parent);
    if (!node->children.empty())
        return true;
    // A folder never listed counts as having subfolders.
    return node != m_root.get() && node->allowsExpansion && m_state &&
           !m_state->loadedFolderIDs().contains(node->folder.id());
}

bool FolderTreeModel::canFetchMore(const QModelIndex &parent) const
{
    const Node *node = nodeOf(parent);
    if (node == m_root.get() || !node->allowsExpansion || !m_state || !isExpanded(node))
        return false;
    const QString &id = node->folder.id();
    // A folder being listed right now is left out too, so asking again before the listing arrives
    // starts nothing new.
    return !m_state->loadedFolderIDs().contains(id) && !m_state->loadingFolderIDs().contains(id);
}

void FolderTreeModel::fetchMore(const QModelIndex &parent)
{
    // An expanded row came into view: its subfolders arrive with the listing.
    if (canFetchMore(parent))
        m_state->ensureFolderChildrenLoaded(nodeOf(parent)->folder);
}

Qt::ItemFlags FolderTreeModel::flags(const QModelIndex &index) const
{
    if (!index.isValid())
        return Qt::NoItemFlags;
    // Selectable, so the view can show the selected folder to assistive
    // technology; the state alone decides which one it is.
    Qt::ItemFlags result = Qt::ItemIsEnabled | Qt::ItemIsSelectable;
    if (!nodeOf(index)->allowsExpansion)
        result |= Qt::ItemNeverHasChildren;
    return result;
}

bool FolderTreeModel::isSelected(const Node *node) const
{
    const auto &selected = m_state->selectedFolder();
    return selected && selected->id() == node->folder.id();
}

bool FolderTreeModel::isExpanded(const Node *node) const
{
    return node->allowsExpansion && m_state->expandedFolderIDs().contains(node->folder.id());
}

QVariant FolderTreeModel::data(const QModelIndex &index, int role) const
{
    // m_state is a QPointer and turns null if the state is destroyed before the model; rows then
    // give no data.
    if (!index.isValid() || !m_state)
        return QVariant();
    const Node *node = nodeOf(index);
    switch (role) {
    case Qt::DisplayRole:
    case Qt::AccessibleTextRole:
        return FileNames::display(node->folder.name());
    case FolderIdRole:
        return node->folder.id();
    case FolderUrlRole:
        return node->folder.url();
    case DepthRole:
        return node->depth;
    case SelectedRole:
        return isSelected(node);
    case ExpandedRole:
        return isExpanded(node);
    case MarkedRole:
        return m_state->markedFolderIDs().contains(node->folder.id());
    case OpenRole:
        return isExpanded(node) || isSelected(node);
    case AllowsExpansionRole:
        return node->allowsExpansion;
    default:
        return QVariant();
    }
}

FolderItem FolderTreeModel::folder(const QModelIndex &index) const
{
    return index.isValid() ? nodeOf(index)->folder : FolderItem();
}

bool FolderTreeModel::allowsExpansion(const QModelIndex &index) const
{
    return index.isValid() && nodeOf(index)->allowsExpansion;
}

QModelIndexList FolderTreeModel::indexesOf(const QString &folderID) const
{
    QModelIndexList result;
    // Entries with equal keys lie next to each other in a QMultiHash, so the loop ends at the
    // first different key.
    for (auto it = m_nodes.constFind(folderID); it != m_nodes.cend() && it.key() == folderID; ++it)
        result.append(indexOf(it.value()));
    return result;
}

// --- Building rows from the state ---

QList<FolderItem> FolderTreeModel::wantedChildren(const Node *node) const
{
    // Stays empty for a row that may not expand, so a search result has nothing below it even when
    // its folder has been listed.
    QList<FolderItem> all;
    if (node == m_root.get())
        all = m_searchMode ? m_state->folderSearchResults() : m_state->rootFolders();
    else if (node->allowsExpansion)
        all = m_state->children(node->folder);
    if (!m_state->showMarkedFoldersOnly())
        return all;
    QList<FolderItem> shown;
    for (const FolderItem &folder : all) {
        if (m_state->shouldDisplayFolder(folder))
            shown.append(folder);
    }
    return shown;
}

// Builds the node with its whole branch, since populate calls back here for each child. The
// parent's depth must be set already: the root has -1, so top-level rows get 0. The caller sets
// `row`.
std::unique_ptr<FolderTreeModel::Node> FolderTreeModel::makeNode(const FolderItem &folder, Node *parent,
                                                                 bool allowsExpansion)
{
    auto node = std::make_unique<Node>();
    node->folder = folder;
    node->parent = parent;
    node->depth = parent->depth + 1;
    node->allowsExpansion = allowsExpansion;
    m_nodes.insert(folder.id(), node.get());
    populate(node.get());
    return node;
}

// Adds children without telling the views, so it is only for nodes they do not know yet: the root
// during construction, or a new row whose insertion covers its branch.
void FolderTreeModel::populate(Node *node)
{
    const QList<FolderItem> wanted = wantedChildren(node);
    // False only for the root during a search, when its children are a flat list of results.
    const bool childrenExpand = node != m_root.get() || !m_searchMode;
    node->children.reserve(size_t(wanted.size()));
    for (const FolderItem &folder : wanted) {
        node->children.push_back(makeNode(folder, node, childrenExpand));
        node->children.back()->row = int(node->children.size() - 1);
    }
}

// Has to run while the branch still exists, because it goes through the children. It removes the
// pair of id and pointer, so another row of the same folder stays registered.
void FolderTreeModel::forget(Node *node)
{
    for (const auto &child : node->children)
        forget(child.get());
    m_nodes.remove(node->folder.id(), node);
}

void FolderTreeModel::syncChildren(Node *node, bool deep)
{
    const QList<FolderItem> wanted = wantedChildren(node);
    const bool childrenExpand = node != m_root.get() || !m_searchMode;
    // Kept rows are only collected during the diff and visited after it, so no change on a lower
    // level is announced in the middle of this one.
    std::vector<Node *> kept;
    std::vector<Node *> reshaped;
    ModelRowHooks<FolderTreeModel> hooks(this, indexOf(node));
    applyKeyedDiff(
        node->children, wanted, [](const std::unique_ptr<Node> &n) { return n->folder.id(); },
        [](const FolderItem &f) { return f.id(); },
        [&](const FolderItem &f) { return makeNode(f, node, childrenExpand); },
        [&](std::unique_ptr<Node> &n, const FolderItem &f, int) {
            // The id is the key that matched, so m_nodes stays right when the item is replaced.
            n->folder = f;
            // Happens when a search starts or ends and a folder is in both lists: its row stays,
            // but it loses or regains the ability to expand.
            if (n->allowsExpansion != childrenExpand) {
                n->allowsExpansion = childrenExpand;
                reshaped.push_back(n.get());
            } else if (deep) {
                kept.push_back(n.get());
            }
        },
        [&](std::unique_ptr<Node> &n) { forget(n.get()); }, [](std::unique_ptr<Node> &n, int row) { n->row = row; },
        hooks);
    // A shallow sync is enough here: a row that may no longer expand loses all its children, and
    // one that now may had none, so makeNode builds its branch complete.
    for (Node *n : reshaped) {
        syncChildren(n, false);
        const QModelIndex index = indexOf(n);
        Q_EMIT dataChanged(index, index, {AllowsExpansionRole, ExpandedRole, OpenRole});
    }
    for (Node *n : kept)
        syncChildren(n, true);
}

void FolderTreeModel::syncTopLevel()
{
    syncChildren(m_root.get(), false);
}

void FolderTreeModel::syncFolder(const QString &folderID)
{
    // Looked up afresh for each: syncing one row may drop another's rows
    // (a library folder inside another has a row in both places).
    const QList<Node *> nodes = m_nodes.values(folderID);
    for (Node *node : nodes) {
        if (m_nodes.contains(folderID, node))
            syncChildren(node, false);
    }
}

// --- Row state ---

void FolderTreeModel::emitRowsChanged(const QSet<QString> &ids, const QList<int> &roles)
{
    for (const QString &id : ids) {
        for (auto it = m_nodes.constFind(id); it != m_nodes.cend() && it.key() == id; ++it) {
            const QModelIndex index = indexOf(it.value());
            Q_EMIT dataChanged(index, index, roles);
        }
    }
}

void FolderTreeModel::onSelectedFolderChanged()
{
    const auto &folder = m_state->selectedFolder();
    const std::optional<QString> now = folder ? std::optional<QString>(folder->id()) : std::nullopt;
    if (now == m_selectedID)
        return;
    const std::optional<QString> before = m_selectedID;
    // Stored before the signals go out, so a repeated signal for the same folder ends at the
    // comparison above. Going from A to B updates the rows of both; from no selection to B, only
    // those of B.
    m_selectedID = now;
    for (const auto &id : {before, now}) {
        if (id)
            emitRowsChanged({*id}, {SelectedRole, OpenRole});
    }
}

void FolderTreeModel::onExpandedFolderIDsChanged()
{
    const QSet<QString> &now = m_state->expandedFolderIDs();
    if (now == m_expanded)
        return;
    // The ids in just one of the two sets: from {a, b} to {b, c} this gives {c} + {a}, and the
    // rows of b are left alone.
    const QSet<QString> toggled = (now - m_expanded) + (m_expanded - now);
    m_expanded = now;
    emitRowsChanged(toggled, {ExpandedRole, OpenRole});
}

void FolderTreeModel::onMarkedFolderIDsChanged()
{
    const QSet<QString> &now = m_state->markedFolderIDs();
    if (now == m_marked)
        return;
    const QSet<QString> toggled = (now - m_marked) + (m_marked - now);
    m_marked = now;
    // Under the marked-only filter a mark can show or hide whole branches.
    if (m_markedOnly)
        syncChildren(m_root.get(), true);
    // Comes after the sync, so the indexes belong to the rows that remain; an id without a row
    // emits nothing.
    emitRowsChanged(toggled, {MarkedRole});
}

void FolderTreeModel::onShowMarkedFoldersOnlyChanged()
{
    if (m_state->showMarkedFoldersOnly() == m_markedOnly)
        return;
    m_markedOnly = m_state->showMarkedFoldersOnly();
    // The filter applies on every level, so syncing the top level alone would leave deeper rows as
    // they were.
    syncChildren(m_root.get(), true);
}

void FolderTreeModel::onSearchChanged()
{
    const bool searching = !Text::trimmed(m_state->searchQuery()).isEmpty();
    // Further typing within a search ends here; its new rows come with folderSearchResultsChanged.
    if (searching == m_searchMode)
        return;
    m_searchMode = searching;
    syncTopLevel();
}
