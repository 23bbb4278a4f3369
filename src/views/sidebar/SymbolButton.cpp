/*
 * Centres one symbol in a fixed square and works out its tint again at each paint from the enabled
 * and checked state, so no stored colour can go stale.
 */
#include "views/sidebar/SymbolButton.h"

#include "theme/OrvantisTheme.h"
#include "views/common/SymbolIcon.h"
#include "views/sidebar/SymbolMetrics.h"

#include <QPainter>

SymbolButton::SymbolButton(const QString &symbol, qreal points, int frame, QWidget *parent)
    : QAbstractButton(parent), m_symbol(symbol), m_points(points), m_frame(frame),
      m_activeColor(&OrvantisTheme::buttonActive), m_idleColor(&OrvantisTheme::accent)
{
    setFocusPolicy(Qt::NoFocus);
    setCursor(Qt::ArrowCursor);
    setFixedSize(frame, frame);
}

void SymbolButton::setSymbol(const QString &symbol)
{
    if (symbol == m_symbol)
        return;
    m_symbol = symbol;
    update();
}

QColor SymbolButton::currentColor() const
{
    // Tested before the checked state, so a disabled button that is also checked is dimmed.
    if (!isEnabled()) {
        QColor color = OrvantisTheme::mainText();
        color.setAlphaF(color.alphaF() * 0.4f);
        return color;
    }
    return isChecked() ? m_activeColor() : m_idleColor();
}

QSize SymbolButton::sizeHint() const
{
    return QSize(m_frame, m_frame);
}

void SymbolButton::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    const qreal side = SymbolMetrics::side(m_points);
    // Centred in the frame: 15 points give a side of 18, so in a 28-wide square the box starts at
    // (5, 5).
    const QRectF box(QPointF(width() - side, height() - side) / 2, QSizeF(side, side));
    SymbolIcon::paint(&painter, box, m_symbol, currentColor());
}
