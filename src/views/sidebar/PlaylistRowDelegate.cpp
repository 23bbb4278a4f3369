/*
 * Draws a row from back to front: background, focus ring, symbol, then name. Which playlist is
 * open and which is the favourites comes from the model's roles, while hover and focus come from
 * the option. The view is asked only whether the ring may show.
 */
#include "views/sidebar/PlaylistRowDelegate.h"

#include "theme/OrvantisTheme.h"
#include "views/common/FocusRing.h"
#include "views/common/SymbolIcon.h"
#include "views/sidebar/PlaylistListView.h"
#include "views/sidebar/PlaylistsModel.h"
#include "views/sidebar/SymbolMetrics.h"

#include <QPainter>

QString PlaylistRowDelegate::symbolName(bool isFavorites)
{
    return isFavorites ? QStringLiteral("heart.fill") : QStringLiteral("rectangle.grid.1x2");
}

QSize PlaylistRowDelegate::sizeHint(const QStyleOptionViewItem &option, const QModelIndex &) const
{
    return QSize(option.rect.width(), rowHeight);
}

// An open row ignores hover, as its background wins.
void PlaylistRowDelegate::paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    const QRect row = option.rect;
    const bool open = index.data(PlaylistsModel::OpenRole).toBool();
    painter->save();
    if (open)
        painter->fillRect(row, OrvantisTheme::selectionBackground());
    else if (option.state & QStyle::State_MouseOver)
        painter->fillRect(row, OrvantisTheme::itemHoverBackground());
    // The current row, open or not, while the keys hold the list.
    const auto *list = qobject_cast<const PlaylistListView *>(option.widget);
    if (list && list->showsFocusRing() && (option.state & QStyle::State_HasFocus))
        FocusRing::paint(painter, row, 0);

    const qreal side = SymbolMetrics::side(13);
    // Centres the symbol vertically: a side of 16 in a row 26 high leaves 5 above it.
    const QRectF icon(row.left() + leadingPadding, row.top() + (row.height() - side) / 2, side, side);
    SymbolIcon::paint(painter, icon, symbolName(index.data(PlaylistsModel::FavoritesRole).toBool()),
                      OrvantisTheme::accent());

    const QFont font = OrvantisTheme::font(12, open ? OrvantisTheme::Weight::medium : OrvantisTheme::Weight::light);
    const int left = qRound(icon.right()) + spacing;
    // QRect::right() is left + width - 1. With a symbol side of 16, a row at 0 that is 200 wide
    // gives left 20 + 16 + 8 = 44 and width 199 - 10 - 44 = 145. A very narrow row gives 0, never
    // a negative width.
    const QRect nameRect(left, row.top(), qMax(0, row.right() - trailingPadding - left), row.height());
    painter->setFont(font);
    painter->setPen(open ? OrvantisTheme::highlightText() : OrvantisTheme::mainText());
    painter->drawText(
        nameRect, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
        QFontMetrics(font).elidedText(index.data(Qt::DisplayRole).toString(), Qt::ElideRight, nameRect.width()));
    painter->restore();
}
