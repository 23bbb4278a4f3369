#pragma once
// The maths of the thin sliders (the player bar's and the cover mode's): where
// the fill ends and the thumb sits for a value, and which value a pointer
// position stands for. Pure, so both sliders and their tests share it.
//
// The thumb's leading edge travels over trackWidth = max(width - 9.6, 1); the
// fill reaches the thumb's centre, and the thumb's centre follows the pointer.

namespace SliderGeometry {

constexpr double thumbDiameter = 9.6;
constexpr double barThickness = 2.4;
// Half a thumb: between the pointer and the thumb's leading edge.
constexpr double thumbOffset = thumbDiameter / 2;
// What an empty range is taken to span.
constexpr double minimumSpan = 0.0001;

struct Layout
{
    double span = minimumSpan;
    double fraction = 0;   // 0...1, the value's place in the range
    double trackWidth = 1; // distance the thumb's leading edge can travel
    double fillWidth = 0;  // from the leading edge to the thumb's centre
    double thumbX = 0;     // the thumb's leading edge
};

// A value outside the range is drawn pinned at the nearer end.
Layout layout(double value, double lower, double upper, double width);

// The value a pointer at x (in the slider's own coordinates) writes; past
// either end it is exactly the bound.
double valueAt(double x, double lower, double upper, double width);

} // namespace SliderGeometry
