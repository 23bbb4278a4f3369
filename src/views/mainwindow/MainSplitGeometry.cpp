/*
 * Derives the bounds, column widths and drag strip from one width, and turns a divider position
 * back into a fraction under the same bounds. The result holds for that width alone, so a resize
 * needs a new one.
 */
#include "views/mainwindow/MainSplitGeometry.h"

#include <QtMath>

#include <algorithm>

MainSplitGeometry MainSplitGeometry::forWidth(double width, double requestedFraction)
{
    MainSplitGeometry g;
    g.width = width;
    const double guarded = std::max(width, 1.0);
    g.lowerBound = std::max(270.0 / guarded, 0.3);
    // The bounds cross below 670 pixels: at 600 the lower is 0.45 and the upper about 0.33, so the
    // sidebar gets 0.33.
    g.upperBound = std::min(1.0 - 400.0 / guarded, 0.6);
    // The lower bound first, the upper one last: it wins when they cross.
    g.fraction = std::min(std::max(requestedFraction, g.lowerBound), g.upperBound);
    g.columnsWidth = width - dividerWidth;
    g.sidebarWidth = g.columnsWidth * g.fraction;
    g.trackListWidth = g.columnsWidth * (1 - g.fraction);

    const double stripWidth = std::max(g.trackListWidth - 100, 120.0);
    const double centreX = g.sidebarWidth + dividerWidth + g.trackListWidth / 2;
    g.dragStrip = QRectF(centreX - stripWidth / 2, 0, stripWidth, dragStripHeight);
    return g;
}

double MainSplitGeometry::fractionForDrag(double x) const
{
    const double share = columnsWidth >= 1 ? x / columnsWidth : x;
    return std::min(std::max(share, lowerBound), upperBound);
}

int MainSplitGeometry::sidebarPixels() const
{
    return std::max(0, qRound(sidebarWidth));
}

int MainSplitGeometry::trackListPixels() const
{
    // Taken as the remainder, not rounded by itself, so rounding leaves no gap or overlap.
    return std::max(0, qRound(width) - int(dividerWidth) - sidebarPixels());
}
