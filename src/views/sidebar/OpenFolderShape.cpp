/*
 * Builds one path from two overlapping closed subpaths, with quadratic curves rounding the
 * corners.
 */
#include "views/sidebar/OpenFolderShape.h"

namespace OpenFolderShape {

QPainterPath path(const QRectF &rect)
{
    const qreal w = rect.width();
    const qreal h = rect.height();
    // In a rectangle 20 wide and 10 high, at(0.06, 0.48) is (1.2, 4.8), wherever the rectangle
    // lies.
    const auto at = [w, h](qreal x, qreal y) { return QPointF(x * w, y * h); };

    QPainterPath p;
    // The flap overlaps the back panel, and the default odd-even rule would leave that overlap
    // unfilled.
    p.setFillRule(Qt::WindingFill);

    // Back panel with its tab.
    p.moveTo(at(0.06, 0.48));
    p.lineTo(at(0.06, 0.20));
    p.quadTo(at(0.06, 0.10), at(0.16, 0.10));
    p.lineTo(at(0.43, 0.10));
    p.lineTo(at(0.54, 0.31));
    p.lineTo(at(0.88, 0.31));
    p.quadTo(at(0.95, 0.31), at(0.95, 0.40));
    p.lineTo(at(0.95, 0.54));
    p.closeSubpath();

    // Front flap.
    p.moveTo(at(0.08, 0.45));
    p.quadTo(at(0.10, 0.38), at(0.18, 0.38));
    p.lineTo(at(0.93, 0.38));
    p.quadTo(at(0.98, 0.39), at(0.97, 0.49));
    p.lineTo(at(0.80, 0.90));
    p.quadTo(at(0.76, 0.96), at(0.69, 0.96));
    p.lineTo(at(0.10, 0.96));
    p.quadTo(at(0.03, 0.95), at(0.03, 0.87));
    p.closeSubpath();
    return p;
}

} // namespace OpenFolderShape
