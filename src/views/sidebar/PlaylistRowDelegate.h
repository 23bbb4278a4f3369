#pragma once
// Paints one playlist row: the heart for "Favorites" (a plain list symbol
// otherwise), the name, and the open or hover background across the row.
// Holds no state; hover is the option's State_MouseOver.

#include <QStyledItemDelegate>

class PlaylistRowDelegate : public QStyledItemDelegate
{
    Q_OBJECT

public:
    static constexpr int rowHeight = 26;
    static constexpr int leadingPadding = 20;
    static constexpr int trailingPadding = 10;
    static constexpr int spacing = 8;

    using QStyledItemDelegate::QStyledItemDelegate;

    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override;

    static QString symbolName(bool isFavorites);
};
