#include "views/common/SliderGeometry.h"

#include <algorithm>
#include <cmath>

namespace SliderGeometry {

namespace {

double spanOf(double lower, double upper)
{
    return std::max(upper - lower, minimumSpan);
}

double trackWidthOf(double width)
{
    return std::max(width - thumbDiameter, 1.0);
}

} // namespace

Layout layout(double value, double lower, double upper, double width)
{
    Layout l;
    l.span = spanOf(lower, upper);
    // A value that is not a number shows at the lower end.
    const double raw = (value - lower) / l.span;
    l.fraction = std::isnan(raw) ? 0.0 : std::max(std::min(raw, 1.0), 0.0);
    l.trackWidth = trackWidthOf(width);
    l.thumbX = l.trackWidth * l.fraction;
    l.fillWidth = l.thumbX + thumbOffset;
    return l;
}

double valueAt(double x, double lower, double upper, double width)
{
    const double track = trackWidthOf(width);
    const double along = std::max(std::min(x - thumbOffset, track), 0.0);
    // Exactly the bound at either end, not a value one rounding away.
    if (along >= track)
        return upper - lower >= minimumSpan ? upper : lower + minimumSpan;
    return lower + spanOf(lower, upper) * along / track;
}

} // namespace SliderGeometry
