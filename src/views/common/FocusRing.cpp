/*
 * Picks a focus ring colour that contrasts with what lies beside it, and draws the ring within a
 * given area. The colour choice rates a candidate by its worst contrast over all fills, keeping
 * the accent if that suffices. The painting overloads all end in the one that takes a colour.
 * Visibility separately remembers whether keys or the pointer came last.
 */
#include "views/common/FocusRing.h"

#include "theme/OrvantisTheme.h"

#include <QPainter>
#include <QWidget>

#include <algorithm>
#include <cmath>

namespace {

// Relative luminance of an opaque sRGB colour, as contrast is measured.
double luminance(const QColor &c)
{
    const auto linear = [](double v) { return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
    return 0.2126 * linear(c.redF()) + 0.7152 * linear(c.greenF()) + 0.0722 * linear(c.blueF());
}

double contrast(const QColor &a, const QColor &b)
{
    const double la = luminance(a);
    const double lb = luminance(b);
    // The 0.05 terms keep black from dividing by zero; white on black gives 1.05 / 0.05 = 21.
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// The weakest contrast of a ring colour over all the colours beside it.
double weakest(const QColor &ring, const QList<QColor> &beside)
{
    // 21 is the highest contrast possible, so it works as the starting minimum; an empty list
    // returns it and the accent is kept.
    double least = 21.0;
    for (const QColor &colour : beside)
        least = std::min(least, contrast(ring, colour));
    return least;
}

} // namespace

namespace FocusRing {

QColor color()
{
    return OrvantisTheme::accent();
}

QColor colorOn(const QColor &fill)
{
    return colorOn(QList<QColor>{fill});
}

QColor colorOn(const QList<QColor> &fills)
{
    const QColor accent = color();
    if (weakest(accent, fills) >= minimumContrast)
        return accent;
    const QColor white(Qt::white);
    const QColor black(Qt::black);
    // A tie goes to white: over a fill running from black to white, both candidates score 1.
    return weakest(white, fills) >= weakest(black, fills) ? white : black;
}

void paintInside(QPainter *painter, const QRectF &area, qreal radius, const QList<QColor> &fills)
{
    // With a width of 2 the ring covers the pixels from 2 to 4 inside the edge, and a corner
    // radius of 6 becomes 4 to stay parallel with the outer corner.
    paint(painter, area.adjusted(width, width, -width, -width), std::max<qreal>(0, radius - width), colorOn(fills));
}

void paint(QPainter *painter, const QRectF &area, qreal radius)
{
    paint(painter, area, radius, color());
}

void paint(QPainter *painter, const QRectF &area, qreal radius, const QColor &ringColor)
{
    painter->save();
    // A caller painting at reduced opacity would otherwise fade the ring and lower its contrast;
    // the save and restore pair gives the caller its settings back.
    painter->setOpacity(1.0);
    // A pen centred on the half pixel covers whole pixels; antialiasing
    // only rounds the corners.
    painter->setRenderHint(QPainter::Antialiasing, radius > 0);
    painter->setPen(QPen(ringColor, width, Qt::SolidLine, Qt::SquareCap, Qt::MiterJoin));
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

// Other reasons leave the flag alone, so a list focused by Tab still shows its ring after a menu
// closes.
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
    // The flag outlives the loss of focus, hence the second test.
    return m_keys && widget->hasFocus();
}

} // namespace FocusRing
