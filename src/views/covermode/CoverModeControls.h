#pragma once
// The cover mode's own small controls: a borderless symbol button that dims
// when disabled, and the thin slider it builds its volume and position from.

#include "views/common/SymbolButton.h"
#include "views/common/ThinSlider.h"

// The symbol at `size` in a frame max(size + 10, 32) wide and 34 high, the
// whole frame taking clicks; drawn in highlightText under the pointer.
// Disabled, it shows at 0.35 opacity and ignores clicks, yet still turns
// highlightText under the pointer.
class CoverModeIconButton : public PlayerIconButton
{
    Q_OBJECT
public:
    static constexpr qreal disabledOpacityValue = 0.35;

    CoverModeIconButton(const QString &symbol, qreal size, ColorRole color, QWidget *parent = nullptr);

    static QSize frameSize(qreal size);
};

// The hairline slider with a round thumb, writing its value at every step
// of a press or drag (the same drawing and pointer maths as the player bar's).
class CoverModeSlider : public ThinSlider
{
    Q_OBJECT
public:
    explicit CoverModeSlider(QWidget *parent = nullptr) : ThinSlider(parent) {}

    // It fills what its row offers: no width of its own.
    QSize sizeHint() const override { return QSize(0, 20); }
    QSize minimumSizeHint() const override { return QSize(0, 0); }
};
