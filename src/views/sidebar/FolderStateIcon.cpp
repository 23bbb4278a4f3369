/*
 * Draws the closed folder as a ready-made symbol and the open one as an outline path, filled first
 * when marked and then stroked, both centred on the frame's centre.
 */
#include "views/sidebar/FolderStateIcon.h"

#include "theme/OrvantisTheme.h"
#include "views/common/SymbolIcon.h"
#include "views/sidebar/OpenFolderShape.h"
#include "views/sidebar/SymbolMetrics.h"

#include <QPainter>

namespace FolderStateIcon {

QColor iconColor()
{
    return OrvantisTheme::isDark(OrvantisTheme::activeTheme()) ? OrvantisTheme::accent() : QColor(Qt::black);
}

void paint(QPainter *painter, const QRectF &frame, bool isOpen, bool isMarked, const QColor &color)
{
    if (!isOpen) {
        const qreal side = SymbolMetrics::side(15);
        const QRectF box(frame.center() - QPointF(side / 2, side / 2), QSizeF(side, side));
        SymbolIcon::paint(painter, box, isMarked ? QStringLiteral("folder.fill") : QStringLiteral("folder"), color);
        return;
    }
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    // Moves the origin so that the 18 x 14 outline is centred: for a 20 x 17 frame at the origin
    // this is (10, 8.5) minus (9, 7), so (1, 1.5). restore() undoes the shift.
    painter->translate(frame.center() - QPointF(openWidth / 2, openHeight / 2));
    const QPainterPath outline = OpenFolderShape::path(QRectF(0, 0, openWidth, openHeight));
    if (isMarked)
        painter->fillPath(outline, color);
    QPen pen(color, lineWidth, Qt::SolidLine, Qt::FlatCap, Qt::MiterJoin);
    // Qt measures the miter from the join point, in pen widths: half the
    // usual ratio of miter length to line width (10).
    pen.setMiterLimit(5);
    painter->strokePath(outline, pen);
    painter->restore();
}

} // namespace FolderStateIcon
