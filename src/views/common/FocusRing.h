#pragma once
// The keyboard focus as every view of the window shows it: a ring two pixels
// wide in the accent colour, which stands 3:1 or more from each surface and
// selection background of every theme. Drawn on whole pixels, never blurred.

#include <QColor>
#include <QList>
#include <Qt>

class QPainter;
class QRectF;
class QWidget;

namespace FocusRing {

constexpr int width = 2;

QColor color();

// The ring's colour on a fill of its own (a filled button): the accent,
// unless the fill is the accent's or near it, then white or black,
// whichever stands out more.
QColor colorOn(const QColor &fill);
// The same on a fill that shades between colours (a gradient): 3:1 or more
// against each of them where any of the three can be.
QColor colorOn(const QList<QColor> &fills);

// The contrast a ring needs against every colour beside it.
constexpr double minimumContrast = 3.0;

// The ring just inside `area`, with corners of `radius` (0: square).
void paint(QPainter *painter, const QRectF &area, qreal radius = 4);
void paint(QPainter *painter, const QRectF &area, qreal radius, const QColor &color);

// The ring of a part with a fill of its own (a button's face), one ring
// width in from `area`'s edge, so the fill lies on both of its sides, in a
// colour that stands 3:1 from the fill. At the edge it would also lie
// beside whatever surrounds the part: a near-white sheet, a neighbouring
// button's outline or fill, which no one colour stands out from along with
// every fill (a white ring at the edge of an accent button on a near-white
// sheet vanishes against the sheet).
void paintInside(QPainter *painter, const QRectF &area, qreal radius, const QList<QColor> &fills);

// The ring just inside the widget's rectangle while it has the focus.
void paintFor(QPainter *painter, const QWidget *widget);

// Whether a focused list shows its current row ringed: when the keys brought
// the focus (Tab, Escape out of a field, ...) or were used on it since; a
// click alone shows none, the row clicked is already told by its look.
class Visibility
{
public:
    void focusIn(Qt::FocusReason reason);
    void pointerUsed() { m_keys = false; }
    void keysUsed() { m_keys = true; }
    bool shown(const QWidget *widget) const;

private:
    bool m_keys = false;
};

} // namespace FocusRing
