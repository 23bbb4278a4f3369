/*
 * Draws a thin bar with a thumb and reports where the user wants it, without moving itself:
 * pointer, keys and assistive technology all emit valueWritten, and the shown value changes only
 * when setValue() is called. SliderGeometry supplies the positions for painting and the value
 * under the pointer, and SliderKeys chains quick key presses.
 */
#include "views/common/ThinSlider.h"

#include "theme/OrvantisTheme.h"
#include "views/common/FocusRing.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>

ThinSlider::ThinSlider(QWidget *parent) : QWidget(parent)
{
    AccessibleSlider::install();
    setFocusPolicy(Qt::StrongFocus);
}

SliderGeometry::Layout ThinSlider::currentLayout() const
{
    return SliderGeometry::layout(m_value, m_lower, m_upper, width());
}

void ThinSlider::setValue(double value)
{
    if (value == m_value)
        return;
    const double before = currentLayout().thumbX;
    m_value = value;
    // The fill ends a fixed offset from the thumb, so comparing thumbX covers everything painted
    // that depends on the value.
    if (currentLayout().thumbX != before)
        update();
    AccessibleSlider::notifyValueChanged(this, value);
}

void ThinSlider::setRange(double lower, double upper)
{
    if (lower == m_lower && upper == m_upper)
        return;
    const double before = currentLayout().thumbX;
    m_lower = lower;
    m_upper = upper;
    if (currentLayout().thumbX != before)
        update();
}

void ThinSlider::setAccessibleValue(double value)
{
    // NaN ends up as m_lower, because both comparisons with it are false.
    Q_EMIT valueWritten(std::max(m_lower, std::min(value, m_upper)));
}

void ThinSlider::paintEvent(QPaintEvent *)
{
    using namespace SliderGeometry;
    const Layout l = currentLayout();
    const double w = width();
    const double h = height();
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    const double barY = (h - barThickness) / 2;
    painter.setBrush(OrvantisTheme::waveformUnplayed());
    painter.drawRect(QRectF(0, barY, w, barThickness));
    painter.setBrush(Qt::white);
    painter.drawRect(QRectF(0, barY, l.fillWidth, barThickness));
    // At width 109.6 and half the range, the thumb starts at 50 and the fill ends at 54.8, its
    // centre.
    painter.drawEllipse(QRectF(l.thumbX, (h - thumbDiameter) / 2, thumbDiameter, thumbDiameter));
    FocusRing::paintFor(&painter, this);
}

void ThinSlider::mousePressEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton) {
        event->ignore();
        return;
    }
    // The next key then steps from the shown value, not from the last key's target.
    m_keys.forget();
    writeAt(event->position().x());
}

void ThinSlider::mouseMoveEvent(QMouseEvent *event)
{
    if (!(event->buttons() & Qt::LeftButton))
        return;
    writeAt(event->position().x());
}

void ThinSlider::keyPressEvent(QKeyEvent *event)
{
    if (SliderKeys::uses(event)) {
        if (const std::optional<double> to = m_keys.press(event, m_value, m_lower, m_upper, m_keySteps))
            Q_EMIT valueWritten(*to);
        // Slider keys are consumed even when press() gives nothing, so they do not reach the
        // parent.
        return;
    }
    QWidget::keyPressEvent(event);
}

void ThinSlider::focusOutEvent(QFocusEvent *event)
{
    QWidget::focusOutEvent(event);
    m_keys.forget();
}

bool ThinSlider::event(QEvent *event)
{
    // Its keys go to it before any window-wide shortcut.
    if (event->type() == QEvent::ShortcutOverride && SliderKeys::uses(static_cast<QKeyEvent *>(event))) {
        // Accepting the override makes Qt deliver an ordinary key press instead of triggering the
        // shortcut.
        event->accept();
        return true;
    }
    return QWidget::event(event);
}

void ThinSlider::writeAt(double x)
{
    Q_EMIT valueWritten(SliderGeometry::valueAt(x, m_lower, m_upper, width()));
}
