#include "views/covermode/CoverModeControls.h"

#include "theme/OrvantisTheme.h"

#include <cmath>

CoverModeIconButton::CoverModeIconButton(const QString &symbol, qreal size, ColorRole color, QWidget *parent)
    : SymbolButton(parent)
{
    setSymbol(symbol);
    setSymbolSize(size);
    setColorRole(color);
    setHoverColorRole(&OrvantisTheme::highlightText);
    setDisabledOpacity(disabledOpacityValue);
    setFixedSize(frameSize(size));
}

QSize CoverModeIconButton::frameSize(qreal size)
{
    return QSize(int(std::ceil(std::max(size + 10, 32.0))), 34);
}
