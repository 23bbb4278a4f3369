/*
 * Paints a single symbol centred in the button, in a colour fetched by calling a role function on
 * every paint. Setters store a value and request a repaint where it can show; enter and leave
 * events switch between the normal and hover roles. PlayerIconButton sets this up through the base
 * setters and fixes its frame size.
 */
#include "views/common/SymbolButton.h"

#include "theme/OrvantisTheme.h"
#include "views/common/AccessibleClick.h"
#include "views/common/ControlKeys.h"
#include "views/common/FocusRing.h"
#include "views/common/SymbolIcon.h"

#include <QEnterEvent>
#include <QKeyEvent>
#include <QPainter>

#include <cmath>

SymbolButton::SymbolButton(QWidget *parent) : QAbstractButton(parent)
{
    AccessibleClick::install(this);
    // Takes no focus from Tab or a click until a caller sets another policy, as
    // reachButtonsWithTab() does.
    setFocusPolicy(Qt::NoFocus);
}

void SymbolButton::setSymbol(const QString &symbol)
{
    if (symbol == m_symbol)
        return;
    m_symbol = symbol;
    update();
}

void SymbolButton::setSymbolSize(qreal size)
{
    if (size == m_symbolSize)
        return;
    m_symbolSize = size;
    // sizeHint() follows the symbol size, so layouts must ask again.
    updateGeometry();
    update();
}

void SymbolButton::setColorRole(ColorRole role)
{
    if (role == m_colorRole)
        return;
    m_colorRole = role;
    update();
}

void SymbolButton::setHoverColorRole(ColorRole role)
{
    m_hoverColorRole = role;
    update();
}

void SymbolButton::setDisabledOpacity(qreal opacity)
{
    if (opacity == m_disabledOpacity)
        return;
    m_disabledOpacity = opacity;
    if (!isEnabled())
        update();
}

// The hover role wins while the pointer is over the button; without a normal role, mainText is
// used.
QColor SymbolButton::currentColor() const
{
    if (m_hovering && m_hoverColorRole)
        return m_hoverColorRole();
    return m_colorRole ? m_colorRole() : OrvantisTheme::mainText();
}

QSize SymbolButton::sizeHint() const
{
    const int side = int(std::ceil(m_symbolSize));
    return QSize(side, side);
}

void SymbolButton::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    if (!isEnabled())
        painter.setOpacity(m_disabledOpacity);
    const QRectF box(QPointF(0, 0), QSizeF(size()));
    // A 13 px symbol in a 28 by 32 frame starts at (7.5, 9.5).
    const QRectF square(box.center() - QPointF(m_symbolSize / 2, m_symbolSize / 2), QSizeF(m_symbolSize, m_symbolSize));
    SymbolIcon::paint(&painter, square, m_symbol, currentColor());
    paintFocusRing(&painter, this);
}

void SymbolButton::paintFocusRing(QPainter *painter, const QWidget *widget)
{
    FocusRing::paintFor(painter, widget);
}

void SymbolButton::keyPressEvent(QKeyEvent *event)
{
    // Return acts as Space does (Space is the base class's).
    if (!ControlKeys::pressOnReturn(this, event))
        QAbstractButton::keyPressEvent(event);
}

void SymbolButton::enterEvent(QEnterEvent *event)
{
    // Recorded even without a hover role, since isHovering() reports it; only the repaint is
    // skipped.
    m_hovering = true;
    if (m_hoverColorRole)
        update();
    QAbstractButton::enterEvent(event);
}

void SymbolButton::leaveEvent(QEvent *event)
{
    m_hovering = false;
    if (m_hoverColorRole)
        update();
    QAbstractButton::leaveEvent(event);
}

// The base class would toggle a checkable button here on each click.
void SymbolButton::nextCheckState()
{
    // The owner sets the checked state from the state it shows.
}

PlayerIconButton::PlayerIconButton(const QString &symbol, qreal size, ColorRole color, QWidget *parent)
    : PlayerIconButton(symbol, size, color, frameSize(size), parent)
{
}

PlayerIconButton::PlayerIconButton(const QString &symbol, qreal size, ColorRole color, QSize frame, QWidget *parent)
    : SymbolButton(parent)
{
    setSymbol(symbol);
    setSymbolSize(size);
    setColorRole(color);
    setHoverColorRole(&OrvantisTheme::highlightText);
    setFixedSize(frame);
}

QSize PlayerIconButton::frameSize(qreal size)
{
    // A size of 13 gives 21, raised to 28; 20.5 gives 28.5, rounded up to 29.
    return QSize(int(std::ceil(std::max(size + 8, 28.0))), 32);
}
