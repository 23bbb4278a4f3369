#pragma once
// The sidebar's folder rows: the library tree (the roots and, below every
// listed folder, its displayable subfolders) or, while a folder search is
// active, the flat list of results. Everything comes from AppState; the
// model keeps only the rows it last announced, keyed by folder id, and
// follows the state's change signals with keyed diffs: a listing touches
// only its folder's rows, a selection or mark only the rows it concerns, and
// a signal that changes nothing announces nothing.
//
// Which rows exist follows the state's display rule (the marked-only filter,
// AppState::shouldDisplayFolder). Expansion is the state's too: the rows of
// a collapsed but listed folder exist, the view shows them while the state
// has the folder expanded (ExpandedRole). A folder never listed may have
// subfolders (hasChildren); fetching more from an expanded one asks the
// state to list it.

#include "models/FolderItem.h"

#include <QAbstractItemModel>
#include <QList>
#include <QMultiHash>
#include <QPointer>
#include <QSet>
#include <QString>

#include <memory>
#include <optional>
#include <vector>

class AppState;

class FolderTreeModel : public QAbstractItemModel
{
    Q_OBJECT

public:
    enum Role {
        FolderIdRole = Qt::UserRole + 1, // QString
        FolderUrlRole,                   // QUrl
        DepthRole,                       // int, 0 for top-level rows
        SelectedRole,                    // the state's selected folder
        ExpandedRole,                    // shows its subfolders: expandable and expanded in the state
        MarkedRole,                      // marked ("checked")
        OpenRole,                        // drawn as an open folder: expanded or selected
        AllowsExpansionRole,             // false for search results
    };

    explicit FolderTreeModel(AppState *state, QObject *parent = nullptr);
    ~FolderTreeModel() override;

    QModelIndex index(int row, int column, const QModelIndex &parent = QModelIndex()) const override;
    QModelIndex parent(const QModelIndex &child) const override;
    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    int columnCount(const QModelIndex &parent = QModelIndex()) const override;
    bool hasChildren(const QModelIndex &parent = QModelIndex()) const override;
    bool canFetchMore(const QModelIndex &parent) const override;
    void fetchMore(const QModelIndex &parent) override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex &index) const override;

    // The row's folder (an empty item for an invalid index).
    FolderItem folder(const QModelIndex &index) const;
    bool allowsExpansion(const QModelIndex &index) const;
    // Every row of the folder, in no particular order (a library folder
    // inside another one has a row in both places).
    QModelIndexList indexesOf(const QString &folderID) const;
    // Whether the rows are search results (the trimmed query is not empty).
    bool isSearchMode() const { return m_searchMode; }

private:
    struct Node;
    template<typename>
    friend class ModelRowHooks;

    Node *nodeOf(const QModelIndex &index) const;
    QModelIndex indexOf(const Node *node) const;
    bool isSelected(const Node *node) const;
    bool isExpanded(const Node *node) const;

    // The folders the node should show, read from the state now.
    QList<FolderItem> wantedChildren(const Node *node) const;
    std::unique_ptr<Node> makeNode(const FolderItem &folder, Node *parent, bool allowsExpansion);
    void populate(Node *node);
    void forget(Node *node);
    // Brings the node's rows to what the state wants; `deep` also visits
    // every kept row below.
    void syncChildren(Node *node, bool deep);
    void syncTopLevel();
    // A folder's listing was stored or dropped: only its rows change.
    void syncFolder(const QString &folderID);
    void emitRowsChanged(const QSet<QString> &ids, const QList<int> &roles);

    void onSelectedFolderChanged();
    void onExpandedFolderIDsChanged();
    void onMarkedFolderIDsChanged();
    void onShowMarkedFoldersOnlyChanged();
    void onSearchChanged();

    QPointer<AppState> m_state;
    std::unique_ptr<Node> m_root;
    QMultiHash<QString, Node *> m_nodes;
    bool m_searchMode = false;
    // What the rows were last drawn from, to tell what a signal changed.
    std::optional<QString> m_selectedID;
    QSet<QString> m_expanded;
    QSet<QString> m_marked;
    bool m_markedOnly = false;
};
