/*
 * Both widgets do their own text drawing: font and text come from the base class, the pen from a
 * callback asked at each paint.
 */
#include "views/sidebar/ThemedLabel.h"

#include "views/common/ControlKeys.h"
#include "views/common/FocusRing.h"

#include <QKeyEvent>
#include <QPainter>

ThemedLabel::ThemedLabel(const QString &text, const QFont &font, std::function<QColor()> color, QWidget *parent)
    : QLabel(text, parent),
      m_color(std::move(color))
{
    setFont(font);
    // The paint below draws the string as it stands, so the label must not treat it as markup when
    // it measures itself.
    setTextFormat(Qt::PlainText);
}

void ThemedLabel::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setFont(font());
    painter.setPen(m_color());
    // Replaces the painting of QLabel, so alignment and word wrap have to be passed on by hand.
    painter.drawText(contentsRect(), int(alignment()) | (wordWrap() ? Qt::TextWordWrap : 0), text());
}

LinkButton::LinkButton(const QString &text, const QFont &font, std::function<QColor()> color, QWidget *parent)
    : QAbstractButton(parent),
      m_color(std::move(color))
{
    setText(text);
    QFont underlined = font;
    underlined.setUnderline(true);
    setFont(underlined);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::TabFocus);
}

namespace {
// Room for the focus ring around the text, one pixel clear of it.
constexpr int ringRoom = FocusRing::width + 1;
} // namespace

QSize LinkButton::sizeHint() const
{
    // With a ring width of 2, ringRoom is 3 and each dimension grows by 8: a 60 x 14 text asks for
    // 68 x 22.
    return fontMetrics().size(Qt::TextSingleLine, text()) + QSize(2 + 2 * ringRoom, 2 + 2 * ringRoom);
}

void LinkButton::keyPressEvent(QKeyEvent *event)
{
    if (ControlKeys::presses(event)) {
        click();
        event->accept();
        return;
    }
    QAbstractButton::keyPressEvent(event);
}

void LinkButton::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setFont(font());
    painter.setPen(m_color());
    painter.drawText(rect(), Qt::AlignCenter | Qt::TextSingleLine, text());
    FocusRing::paintFor(&painter, this);
}
