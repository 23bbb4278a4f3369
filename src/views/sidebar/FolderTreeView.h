#pragma once
// The sidebar's folder list: the library tree or the flat search results,
// drawn by FolderRowDelegate over FolderTreeModel. Selection, expansion and
// loading belong to AppState: a click or a key is sent to the state, and
// what the state then publishes comes back through the model (the view
// expands or collapses a row only when the state's expansion differs from
// what it shows).
//
// Keys: the four arrows walk the folders shown (visibleFolders) and are
// always consumed while the list has focus, also when nothing moves. The
// Menu key or Shift+F10 opens the ringed row's menu. While the keys hold the
// list, the row they act from is ringed: the selected folder's row, else the
// first row.
// Scroll requests of the state are served 40 ms after they arrive (and when
// the list comes on screen), centring the folder's row.

#include "models/FolderItem.h"
#include "views/common/FocusRing.h"

#include <QPersistentModelIndex>
#include <QPointer>
#include <QTreeView>

#include <functional>

class AppState;
class FolderRowDelegate;
class FolderTreeModel;
class QMenu;
class QPropertyAnimation;
class QTimer;

class FolderTreeView : public QTreeView
{
    Q_OBJECT

public:
    // Rows start below the toolbar's 50 points plus 4 of padding; 10 of
    // leading padding.
    static constexpr int topPadding = 4;
    static constexpr int leadingPadding = 10;

    explicit FolderTreeView(AppState *state, QWidget *parent = nullptr);

    FolderTreeModel *folderModel() const { return m_model; }

    // The folders shown, in order: the displayable search results, or the
    // displayable roots, each followed by the walk of its subfolders while
    // it is expanded.
    QList<FolderItem> visibleFolders() const;
    // The same walk, handing each folder to `visit` until it returns false.
    void walkVisibleFolders(const std::function<bool(const FolderItem &)> &visit) const;

    // The arrow keys: up and down (-1, +1), left, right.
    void moveFolderSelection(int offset);
    void navigateFolderLeft();
    void navigateFolderRight();

    // Scrolls the folder's row to the centre of the list, over `durationMs`
    // (ease-out); a folder without a shown row scrolls nowhere.
    void scrollFolderIntoView(const QString &folderID, int durationMs = 120);
    void scrollFolderIntoView(const FolderItem &folder) { scrollFolderIntoView(folder.id()); }
    // Serves the state's latest scroll request after a short pause.
    void scrollToRequestedFolder();

    // The row click, the state icon, the hover refresh button.
    void clickRow(const QModelIndex &index);
    void clickStateIcon(const QModelIndex &index);
    void clickRefresh(const QModelIndex &index);

    // The row's context menu.
    QMenu *contextMenu(const QModelIndex &index);

    // The row under the pointer.
    QModelIndex hoveredIndex() const { return m_hovered; }

    // Rows shown in the viewport that are expanded but not listed ask the
    // state for their listing (as each row comes into view).
    void fetchShownRows();

    // The selected folder's rows are the selection of the view's selection
    // model (and the first of them its current row), so assistive
    // technology reads which folder is shown; the state decides, the view
    // follows.
    void showSelectedFolder();

    // Where the row of `index` shows, in viewport coordinates; empty when
    // it is not shown (a collapsed branch).
    QRect rowRect(const QModelIndex &index) const;

    // The row the keys act from: the selected folder's shown row, else the
    // first row; and whether its ring shows now.
    QModelIndex ringRow() const;
    bool showsFocusRing() const { return m_focusVisibility.shown(this); }

protected:
    void keyPressEvent(QKeyEvent *event) override;
    void focusInEvent(QFocusEvent *event) override;
    void focusOutEvent(QFocusEvent *event) override;
    bool event(QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    bool viewportEvent(QEvent *event) override;
    void contextMenuEvent(QContextMenuEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void drawRow(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    void keyboardSearch(const QString &search) override;

private:
    void applyExpansion(const QModelIndex &index);
    void applyExpansionBelow(const QModelIndex &parent, int first, int last);
    void scheduleFetch();
    void setHovered(const QModelIndex &index);
    // The shown row of a folder, invalid when none shows.
    QModelIndex shownIndexOf(const QString &folderID) const;
    void animateScrollTo(int value, int durationMs);
    void showMenu(const QModelIndex &index, const QPoint &globalPos);
    bool isSearchMode() const;

    QPointer<AppState> m_state;
    FolderTreeModel *m_model = nullptr;
    FolderRowDelegate *m_delegate = nullptr;
    QPersistentModelIndex m_hovered;
    QPersistentModelIndex m_pressed;
    int m_pressedZone = 0;
    QTimer *m_fetchTimer = nullptr;
    QPropertyAnimation *m_scrollAnimation = nullptr;
    FocusRing::Visibility m_focusVisibility;
    // The ring row, found once per paint.
    QPersistentModelIndex m_ringRow;
};
