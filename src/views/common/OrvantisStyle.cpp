#include "views/common/OrvantisStyle.h"

#include "theme/OrvantisTheme.h"

#include <QPainter>
#include <QPainterPath>
#include <QStyleFactory>
#include <QStyleOption>

namespace {

constexpr qreal frameRadius = 2;

bool showsKeyboardFocus(const QStyleOption *option)
{
    return option->state.testFlag(QStyle::State_HasFocus) && option->state.testFlag(QStyle::State_KeyboardFocusChange);
}

QColor outlineFor(const QStyleOption *option)
{
    QColor outline = OrvantisTheme::controlOutline();
    // A disabled control is dimmed as a whole, its outline too.
    if (!option->state.testFlag(QStyle::State_Enabled))
        outline.setAlphaF(0.5f);
    return outline;
}

// The outline over the frame Fusion drew, on the same pixels: one pixel
// wide along the edge of the control's rectangle.
void strokeFrame(QPainter *painter, const QRect &rect, const QColor &color)
{
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing, true);
    painter->setPen(QPen(color, 1));
    painter->setBrush(Qt::NoBrush);
    painter->drawRoundedRect(QRectF(rect).adjusted(0.5, 0.5, -0.5, -0.5), frameRadius, frameRadius);
    painter->restore();
}

} // namespace

OrvantisStyle::OrvantisStyle() : QProxyStyle(QStyleFactory::create(QStringLiteral("Fusion")))
{
}

void OrvantisStyle::drawPrimitive(PrimitiveElement element, const QStyleOption *option, QPainter *painter,
                                  const QWidget *widget) const
{
    switch (element) {
    case PE_IndicatorCheckBox:
        drawCheckBoxIndicator(option, painter);
        return;
    case PE_PanelButtonCommand: {
        QProxyStyle::drawPrimitive(element, option, painter, widget);
        const auto *button = qstyleoption_cast<const QStyleOptionButton *>(option);
        const bool flat = button && button->features.testFlag(QStyleOptionButton::Flat);
        const bool isDefault = button && button->features.testFlag(QStyleOptionButton::DefaultButton);
        if (flat)
            return;
        const bool chosen = button && option->state.testFlag(State_On);
        if (chosen) {
            // A chosen (checked) button is tinted with the accent, not only a
            // shade darker: which one of a set is chosen shows at a glance.
            QColor tint = option->palette.highlight().color();
            tint.setAlphaF(0.35f);
            painter->save();
            painter->setRenderHint(QPainter::Antialiasing, true);
            painter->setPen(Qt::NoPen);
            painter->setBrush(tint);
            painter->drawRoundedRect(QRectF(option->rect).adjusted(1, 1, -1, -1), frameRadius, frameRadius);
            painter->restore();
        }
        // Focus and the default button keep Fusion's highlighted outline.
        if (chosen && !showsKeyboardFocus(option))
            strokeFrame(painter, option->rect, option->palette.highlight().color());
        else if (!isDefault && !showsKeyboardFocus(option))
            strokeFrame(painter, option->rect, outlineFor(option));
        return;
    }
    case PE_FrameLineEdit:
        QProxyStyle::drawPrimitive(element, option, painter, widget);
        if (!showsKeyboardFocus(option))
            strokeFrame(painter, option->rect, outlineFor(option));
        return;
    default:
        QProxyStyle::drawPrimitive(element, option, painter, widget);
        return;
    }
}

void OrvantisStyle::drawCheckBoxIndicator(const QStyleOption *option, QPainter *painter) const
{
    const QPalette &palette = option->palette;
    const QRectF box = QRectF(option->rect).adjusted(0.5, 0.5, -0.5, -0.5);
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing, true);

    QColor fill = palette.base().color();
    if (option->state.testFlag(State_Sunken))
        fill = QColor::fromRgbF((fill.redF() + palette.text().color().redF()) / 2,
                                (fill.greenF() + palette.text().color().greenF()) / 2,
                                (fill.blueF() + palette.text().color().blueF()) / 2);
    painter->setBrush(fill);
    painter->setPen(QPen(showsKeyboardFocus(option) ? palette.highlight().color() : outlineFor(option), 1));
    painter->drawRoundedRect(box, frameRadius, frameRadius);

    QColor mark = palette.text().color();
    if (!option->state.testFlag(State_Enabled))
        mark.setAlphaF(mark.alphaF() * 0.5f);
    const QRectF inner = box.adjusted(3, 3, -3, -3);
    if (option->state.testFlag(State_NoChange)) {
        painter->fillRect(QRectF(inner.left(), inner.center().y() - 1, inner.width(), 2), mark);
    } else if (option->state.testFlag(State_On)) {
        QPainterPath tick;
        tick.moveTo(inner.left(), inner.top() + inner.height() * 0.55);
        tick.lineTo(inner.left() + inner.width() * 0.4, inner.bottom());
        tick.lineTo(inner.right(), inner.top());
        painter->setPen(QPen(mark, 1.8, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        painter->setBrush(Qt::NoBrush);
        painter->drawPath(tick);
    }
    painter->restore();
}
