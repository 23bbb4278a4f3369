#pragma once
// The outline of an open folder: a back panel with its tab and a front flap
// tilted forwards, drawn for expanded or selected folders in the tree.

#include <QPainterPath>
#include <QRectF>

namespace OpenFolderShape {

// Two closed figures, every point a fraction of the rectangle's width and
// height measured from (0, 0): the rectangle's own offset is not added.
// Both run clockwise, so the winding fill covers their union.
QPainterPath path(const QRectF &rect);

} // namespace OpenFolderShape
