#include "views/sidebar/ThemedLabel.h"

#include <QPainter>

ThemedLabel::ThemedLabel(const QString &text, const QFont &font, std::function<QColor()> color, QWidget *parent)
    : QLabel(text, parent),
      m_color(std::move(color))
{
    setFont(font);
    setTextFormat(Qt::PlainText);
}

void ThemedLabel::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setFont(font());
    painter.setPen(m_color());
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
    setFocusPolicy(Qt::NoFocus);
}

QSize LinkButton::sizeHint() const
{
    return fontMetrics().size(Qt::TextSingleLine, text()) + QSize(2, 2);
}

void LinkButton::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setFont(font());
    painter.setPen(m_color());
    painter.drawText(rect(), Qt::AlignCenter | Qt::TextSingleLine, text());
}
