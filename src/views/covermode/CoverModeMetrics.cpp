/*
 * Derives the cover mode's layout numbers from the window size alone.
 */
#include "views/covermode/CoverModeMetrics.h"

#include <algorithm>

CoverModeMetrics CoverModeMetrics::forSize(double w, double h)
{
    const bool large = w >= 1400;
    CoverModeMetrics m;
    m.width = w;
    m.height = h;
    m.marginFactor = large ? 0.08 : 0.05;
    // At W 1000 this is 400 - 50 = 350; the minimum of 260 takes over below about W 743.
    m.informationWidth = std::max(0.4 * w - m.marginFactor * w, 260.0);
    m.coverWidth = 0.6 * w;
    const double fit = large ? 0.84 : 0.9;
    m.artworkSide = std::min({0.6 * w * fit, h * fit, 500.0});
    const double timelineFactor = large ? 0.9 : (w > 1280 ? 0.95 : 1.0);
    m.timelineWidth = m.informationWidth * timelineFactor;
    m.volumeRowWidth = 0.25 * m.informationWidth;
    m.spacerWidth = m.marginFactor * w;
    // At W 600 the parts add up to 360 + 260 + 30 = 650, so left is -25.
    m.left = (w - (m.coverWidth + m.informationWidth + m.spacerWidth)) / 2;
    return m;
}
