#pragma once
// The state icon of a folder row: a closed folder symbol, or the drawn open
// folder while the folder is expanded or selected; filled while marked.

#include <QColor>
#include <QRectF>

class QPainter;

namespace FolderStateIcon {

// The icon's own frame; it sits centred in the row's 28 x 24 button.
constexpr qreal frameWidth = 20;
constexpr qreal frameHeight = 17;
// The open outline's frame and line.
constexpr qreal openWidth = 18;
constexpr qreal openHeight = 14;
constexpr qreal lineWidth = 1.35;

// Black in a light colour scheme, the accent otherwise.
QColor iconColor();

// Draws the icon centred in `frame` (normally 20 x 17).
void paint(QPainter *painter, const QRectF &frame, bool isOpen, bool isMarked, const QColor &color);

} // namespace FolderStateIcon
