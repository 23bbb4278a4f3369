/*
 * Lays out, paints and hit-tests one row of the folder tree: state icon, name, and a refresh
 * symbol while the pointer is over the row. Painting and hitTest() take the button areas from the
 * same two functions, so a click lands on what is drawn. Everything about the folder comes from
 * the model's roles.
 */
#include "views/sidebar/FolderRowDelegate.h"

#include "theme/OrvantisTheme.h"
#include "views/common/SymbolIcon.h"
#include "views/sidebar/FolderStateIcon.h"
#include "views/sidebar/FolderTreeModel.h"
#include "views/sidebar/SymbolMetrics.h"

#include <QPainter>

// A negative depth counts as 0. The area spans the full row height, so it is larger to hit than
// the icon.
QRect FolderRowDelegate::stateIconRect(const QRect &rowRect, int depth)
{
    return QRect(rowRect.left() + qMax(0, depth) * indentPerLevel, rowRect.top(), buttonWidth, rowRect.height());
}

QRect FolderRowDelegate::refreshButtonRect(const QRect &rowRect)
{
    // QRect::right() is the last pixel inside the rectangle, one less than left + width, hence the
    // + 1.
    return QRect(rowRect.right() + 1 - refreshTrailingPadding - buttonWidth, rowRect.top(), buttonWidth,
                 rowRect.height());
}

FolderRowDelegate::Zone FolderRowDelegate::hitTest(const QRect &rowRect, int depth, const QPoint &pos)
{
    if (!rowRect.contains(pos))
        return Zone::none;
    // Tested before the refresh button, so the state icon wins if a deep indent makes the two
    // overlap.
    if (stateIconRect(rowRect, depth).contains(pos))
        return Zone::stateIcon;
    if (refreshButtonRect(rowRect).contains(pos))
        return Zone::refreshButton;
    return Zone::row;
}

QSize FolderRowDelegate::sizeHint(const QStyleOptionViewItem &option, const QModelIndex &) const
{
    return QSize(option.rect.width(), rowHeight);
}

void FolderRowDelegate::paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    const QRect row = option.rect;
    const int depth = index.data(FolderTreeModel::DepthRole).toInt();
    // Selection is the model's own role, not the view's selection state; it also takes precedence
    // over the hover fill.
    const bool selected = index.data(FolderTreeModel::SelectedRole).toBool();
    const bool hovering = option.state & QStyle::State_MouseOver;

    painter->save();
    if (selected)
        painter->fillRect(row, OrvantisTheme::selectionBackground());
    else if (hovering)
        painter->fillRect(row, OrvantisTheme::itemHoverBackground());

    const QRect button = stateIconRect(row, depth);
    // QRect::center() gives a whole pixel; adding 0.5 aims at that pixel's middle.
    const QRectF iconFrame(QPointF(button.center().x() + 0.5, button.center().y() + 0.5) -
                               QPointF(FolderStateIcon::frameWidth / 2, FolderStateIcon::frameHeight / 2),
                           QSizeF(FolderStateIcon::frameWidth, FolderStateIcon::frameHeight));
    FolderStateIcon::paint(painter, iconFrame, index.data(FolderTreeModel::OpenRole).toBool(),
                           index.data(FolderTreeModel::MarkedRole).toBool(), FolderStateIcon::iconColor());

    int nameRight = row.right() - minimumSpace;
    if (hovering) {
        const QRect refresh = refreshButtonRect(row);
        const qreal side = SymbolMetrics::side(10);
        SymbolIcon::paint(
            painter, QRectF(QPointF(refresh.center()) + QPointF(0.5 - side / 2, 0.5 - side / 2), QSizeF(side, side)),
            QStringLiteral("arrow.clockwise"), OrvantisTheme::buttonColor());
        // The name gives way to the refresh symbol just while it is shown, so a long name is cut
        // shorter under the pointer.
        nameRight = refresh.left() - 1 - minimumSpace;
    }

    // nameRight is the last pixel of the name. With button.right() at 39, a padding of 4 and
    // nameRight at 199, the name starts at 44 and is 156 wide, so it covers 44 to 199. In a row
    // too narrow the width stops at 0.
    const QRect nameRect(button.right() + 1 + nameLeadingPadding, row.top(),
                         qMax(0, nameRight - button.right() - nameLeadingPadding), row.height());
    const QFont font = OrvantisTheme::font(12, OrvantisTheme::Weight::light);
    painter->setFont(font);
    painter->setPen(selected ? OrvantisTheme::activeText() : OrvantisTheme::mainText());
    const QString name = index.data(Qt::DisplayRole).toString();
    painter->drawText(nameRect, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                      QFontMetrics(font).elidedText(name, Qt::ElideRight, nameRect.width()));
    painter->restore();
}
