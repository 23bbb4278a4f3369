#pragma once
// Symbols are named with a point size, the size of the text they would sit
// in; a symbol glyph is a little larger than the size itself.

#include <QtGlobal>

namespace SymbolMetrics {

// The side of the square a symbol of `points` is drawn in.
constexpr qreal side(qreal points)
{
    return points * 1.2;
}

} // namespace SymbolMetrics
