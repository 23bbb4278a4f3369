#pragma once
// Paints one folder row and tells which part of it a point hits. Holds no
// state: everything comes from the model's roles and the option (hover is
// State_MouseOver, set by the view for the row under the pointer).
//
// A row, left to right: the indent (depth x 15), the state icon button
// (28 x 24), the name, at least 4 of free space, and while hovered the
// refresh button (28 x 24, 2 from the right edge). The background covers
// the whole row, indent included.

#include <QStyledItemDelegate>

class FolderRowDelegate : public QStyledItemDelegate
{
    Q_OBJECT

public:
    static constexpr int rowHeight = 24;
    static constexpr int indentPerLevel = 15;
    static constexpr int buttonWidth = 28;
    static constexpr int nameLeadingPadding = 2;
    static constexpr int refreshTrailingPadding = 2;
    static constexpr int minimumSpace = 4;

    enum class Zone {
        none,
        stateIcon,
        refreshButton,
        row
    };

    using QStyledItemDelegate::QStyledItemDelegate;

    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override;

    // Geometry of a row drawn in `rowRect` at `depth`.
    static QRect stateIconRect(const QRect &rowRect, int depth);
    static QRect refreshButtonRect(const QRect &rowRect);
    // The part of the row under `pos`. The refresh button shows while the
    // pointer is over the row, so any point of the row can reach it.
    static Zone hitTest(const QRect &rowRect, int depth, const QPoint &pos);
};
