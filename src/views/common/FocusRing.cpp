#include "views/common/FocusRing.h"

#include "theme/OrvantisTheme.h"

#include <QPainter>
#include <QWidget>

namespace FocusRing {

QColor color()
{
    return OrvantisTheme::accent();
}

void paint(QPainter *painter, const QRectF &area, qreal radius)
{
    painter->save();
    painter->setOpacity(1.0);
    // A pen centred on the half pixel covers whole pixels; antialiasing
    // only rounds the corners.
    painter->setRenderHint(QPainter::Antialiasing, radius > 0);
    painter->setPen(QPen(color(), width, Qt::SolidLine, Qt::SquareCap, Qt::MiterJoin));
    painter->setBrush(Qt::NoBrush);
    const qreal inset = width / 2.0;
    const QRectF ring = area.adjusted(inset, inset, -inset, -inset);
    if (radius > 0)
        painter->drawRoundedRect(ring, radius, radius);
    else
        painter->drawRect(ring);
    painter->restore();
}

void paintFor(QPainter *painter, const QWidget *widget)
{
    if (widget->hasFocus())
        paint(painter, QRectF(widget->rect()));
}

void Visibility::focusIn(Qt::FocusReason reason)
{
    switch (reason) {
    case Qt::MouseFocusReason:
        m_keys = false;
        break;
    case Qt::TabFocusReason:
    case Qt::BacktabFocusReason:
    case Qt::ShortcutFocusReason:
    case Qt::OtherFocusReason:
        m_keys = true;
        break;
    default:
        // The window or a menu gave the focus back: as it was.
        break;
    }
}

bool Visibility::shown(const QWidget *widget) const
{
    return m_keys && widget->hasFocus();
}

} // namespace FocusRing
