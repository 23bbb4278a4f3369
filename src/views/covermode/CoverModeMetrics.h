#pragma once
// Where the cover mode puts things in a window W x H: the cover area on the
// left 60 %, the information column beside it and a clear margin on the
// right. Large windows (W >= 1400) get wider margins and a smaller cover.
// Pure, so the numbers can be checked on their own.

struct CoverModeMetrics
{
    double width = 0;
    double height = 0;
    double marginFactor = 0;     // k: 0.08 from W 1400 on, else 0.05
    double informationWidth = 0; // max(0.4 W - k W, 260)
    double coverWidth = 0;       // 0.6 W; the cover area is W's full height
    double artworkSide = 0;      // min(0.6 W f, H f, 500), f 0.84 or 0.9
    double timelineWidth = 0;    // the column's width times 0.9, 0.95 or 1.0
    double volumeRowWidth = 0;   // a quarter of the column's width
    double spacerWidth = 0;      // k W
    // Where the cover area starts. The three parts fill W exactly while the
    // column is above its minimum; below that they overflow both edges
    // evenly and this is negative.
    double left = 0;

    static CoverModeMetrics forSize(double width, double height);

    double columnLeft() const { return left + coverWidth; }
};
