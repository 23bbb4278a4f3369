/*
 * Sizes the cover mode's symbol buttons and sets their dimming.
 */
#include "views/covermode/CoverModeControls.h"

#include <algorithm>
#include <cmath>

CoverModeIconButton::CoverModeIconButton(const QString &symbol, qreal size, ColorRole color, QWidget *parent)
    : PlayerIconButton(symbol, size, color, frameSize(size), parent)
{
    setDisabledOpacity(disabledOpacityValue);
}

// Size 13 gives max(23, 32) = 32 wide, size 26 gives 36.
QSize CoverModeIconButton::frameSize(qreal size)
{
    return QSize(int(std::ceil(std::max(size + 10, 32.0))), 34);
}
