#include "views/common/OrvantisStyle.h"

#include "theme/OrvantisTheme.h"
#include "views/common/FocusRing.h"

#include <QAbstractSpinBox>
#include <QComboBox>
#include <QImage>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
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

// The colour a tint of `tint` at `alpha` over `base` gives.
QColor blended(const QColor &base, const QColor &tint, qreal alpha)
{
    return QColor::fromRgbF(base.redF() + (tint.redF() - base.redF()) * alpha,
                            base.greenF() + (tint.greenF() - base.greenF()) * alpha,
                            base.blueF() + (tint.blueF() - base.blueF()) * alpha);
}

constexpr qreal chosenTint = 0.35;

// The shades of a button's face as the base style draws it (Fusion's
// gradient is lighter than the palette's button colour): at its top, middle
// and bottom, and the bevel along its edges.
QList<QColor> drawnFace(const QStyle *style, const QStyleOptionButton &option, const QWidget *widget)
{
    const QSize size = option.rect.size();
    if (size.isEmpty())
        return {option.palette.button().color()};
    QImage face(size, QImage::Format_ARGB32_Premultiplied);
    face.fill(option.palette.button().color());
    QStyleOptionButton at = option;
    at.rect = QRect(QPoint(0, 0), size);
    QPainter painter(&face);
    style->drawPrimitive(QStyle::PE_PanelButtonCommand, &at, &painter, widget);
    painter.end();
    const int x = size.width() / 2;
    const int y = size.height() / 2;
    // Also the bevel just inside the frame, which lies beside a ring drawn
    // within the face.
    const int right = std::max(0, size.width() - 2);
    const int bottom = std::max(0, size.height() - 2);
    return {face.pixelColor(x, std::min(3, size.height() - 1)),
            face.pixelColor(x, y),
            face.pixelColor(x, std::max(0, size.height() - 4)),
            face.pixelColor(std::min(1, right), y),
            face.pixelColor(right, y),
            face.pixelColor(x, std::min(1, bottom)),
            face.pixelColor(x, bottom)};
}

// A text field of its own, not the editor inside a spin box or combo box
// (those show their focus on the whole control).
bool isStandaloneField(const QWidget *widget)
{
    const auto *field = qobject_cast<const QLineEdit *>(widget);
    if (!field)
        return false;
    const QWidget *parent = field->parentWidget();
    return !qobject_cast<const QAbstractSpinBox *>(parent) && !qobject_cast<const QComboBox *>(parent);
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
        const auto *button = qstyleoption_cast<const QStyleOptionButton *>(option);
        const bool flat = button && button->features.testFlag(QStyleOptionButton::Flat);
        const bool isDefault = button && button->features.testFlag(QStyleOptionButton::DefaultButton);
        const bool focused = showsKeyboardFocus(option);
        if (flat) {
            QProxyStyle::drawPrimitive(element, option, painter, widget);
            return;
        }
        // The focus is the window's ring, drawn below, not Fusion's
        // highlighted outline: that one reads as "chosen" on a set of
        // checkable buttons.
        QStyleOptionButton unfocused;
        if (button) {
            unfocused = *button;
            unfocused.state &= ~State_HasFocus;
        }
        QProxyStyle::drawPrimitive(element, button ? &unfocused : option, painter, widget);
        const bool chosen = button && option->state.testFlag(State_On);
        QList<QColor> face;
        if (focused && button)
            face = drawnFace(baseStyle(), unfocused, widget);
        if (chosen) {
            // A chosen (checked) button is tinted with the accent, not only a
            // shade darker: which one of a set is chosen shows at a glance.
            QColor tint = option->palette.highlight().color();
            for (QColor &shade : face)
                shade = blended(shade, tint, chosenTint);
            tint.setAlphaF(float(chosenTint));
            painter->save();
            painter->setRenderHint(QPainter::Antialiasing, true);
            painter->setPen(Qt::NoPen);
            painter->setBrush(tint);
            painter->drawRoundedRect(QRectF(option->rect).adjusted(1, 1, -1, -1), frameRadius, frameRadius);
            painter->restore();
        }
        // The default button keeps Fusion's highlighted outline.
        if (chosen)
            strokeFrame(painter, option->rect, option->palette.highlight().color());
        else if (!isDefault)
            strokeFrame(painter, option->rect, outlineFor(option));
        if (focused)
            FocusRing::paintInside(painter, QRectF(option->rect), frameRadius,
                                   face.isEmpty() ? QList<QColor>{option->palette.button().color()} : face);
        return;
    }
    case PE_FrameFocusRect:
        // A push button shows its focus as the ring round it, not a second
        // mark round its label.
        if (qobject_cast<const QPushButton *>(widget))
            return;
        QProxyStyle::drawPrimitive(element, option, painter, widget);
        return;
    case PE_FrameLineEdit:
        QProxyStyle::drawPrimitive(element, option, painter, widget);
        if (!showsKeyboardFocus(option))
            strokeFrame(painter, option->rect, outlineFor(option));
        return;
    case PE_PanelLineEdit:
        QProxyStyle::drawPrimitive(element, option, painter, widget);
        // A field that takes the typing shows it at once, however the
        // keyboard got there: the caret alone is too faint.
        if (option->state.testFlag(State_HasFocus) && isStandaloneField(widget))
            FocusRing::paint(painter, QRectF(option->rect), frameRadius);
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
