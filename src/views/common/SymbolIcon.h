#pragma once
// The symbols the views draw ("heart.fill", "repeat", ...): one SVG per name
// under resources/icons, drawn in one colour and tinted at run time, so a
// theme change only needs a repaint.

#include <QColor>
#include <QIcon>
#include <QPixmap>
#include <QString>

class QPainter;
class QRectF;

namespace SymbolIcon {

// Whether the set holds a drawing for the name.
bool exists(const QString &name);

// The symbol fitted into a square of `size` logical pixels, keeping its
// aspect ratio, in `color`. Rendered once per (name, size, colour, device
// pixel ratio) and cached. A name without a drawing gives a small hollow
// square, so a missing symbol shows up instead of vanishing.
QPixmap pixmap(const QString &name, qreal size, const QColor &color, qreal devicePixelRatio = 1.0);

// The same as an icon for buttons and menu items.
QIcon icon(const QString &name, qreal size, const QColor &color);

// Draws the symbol centred in `rect`, fitted to the smaller side.
void paint(QPainter *painter, const QRectF &rect, const QString &name, const QColor &color);

} // namespace SymbolIcon
