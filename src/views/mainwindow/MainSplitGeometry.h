#pragma once
// Where the split area puts its parts for a given width: the sidebar's share
// is the requested fraction held between a lower bound (270 px of the width,
// never under 30 %) and an upper bound (400 px left to the track list, never
// over 60 %); the upper bound wins when the two cross. The requested fraction
// itself is only changed by dragging the divider, so narrowing the window and
// widening it again brings the sidebar back to where it was.

#include <QRectF>

struct MainSplitGeometry
{
    static constexpr double initialFraction = 0.3;
    static constexpr double dividerWidth = 1;
    static constexpr double dividerHitWidth = 20;
    static constexpr double dragStripHeight = 18;

    double width = 0;        // W: the whole split area
    double lowerBound = 0;   // L
    double upperBound = 0;   // U
    double fraction = 0;     // the fraction in effect
    double columnsWidth = 0; // W less the divider
    double sidebarWidth = 0;
    double trackListWidth = 0;
    QRectF dragStrip; // over the top of the track list, centred on it

    static MainSplitGeometry forWidth(double width, double requestedFraction);

    // The fraction a divider drag to `x` (in the split area's coordinates)
    // stores: the pointer's share of the columns, held between the bounds.
    double fractionForDrag(double x) const;

    // Whole pixels: the sidebar's width rounded, the track list the rest.
    int sidebarPixels() const;
    int trackListPixels() const;
};
