/*
 * Draws the small widgets that the settings pages are put together from: text, symbols, rounded
 * fills, a rule, checkboxes and a button row. Apart from the rule, the widgets that paint
 * themselves hold a function for their colour and call it inside paintEvent. Disabled text,
 * symbols and checkbox titles are dimmed by one shared factor. DescribedCheckBox paints nothing
 * itself: it joins a checkbox to a text and turns clicks on the text into clicks on the box.
 * SettingsLinkRow expects its owner to add the label widgets first and call adoptChildren()
 * afterwards.
 */
#include "views/settings/SettingsParts.h"

#include "theme/OrvantisTheme.h"
#include "views/common/AccessibleClick.h"
#include "views/common/FocusRing.h"
#include "views/common/SymbolIcon.h"

#include <QApplication>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QStyle>
#include <QStyleOptionButton>
#include <QVBoxLayout>

namespace SettingsStyle {

// Starts from the application font as it is at the time of the call, so family and style follow
// the desktop. Pixel sizes are whole numbers, so a fractional size is rounded: 12.5 gives 13.
QFont font(qreal size, QFont::Weight weight)
{
    QFont font = QApplication::font();
    font.setPixelSize(qRound(size));
    font.setWeight(weight);
    return font;
}

Color faded(QColor (*role)(), qreal opacity)
{
    // The function pointer is captured, not a colour, so each call asks the role again and picks
    // up a changed theme.
    return [role, opacity] {
        QColor color = role();
        // Scales the role's own alpha instead of replacing it: a role at 0.5 with an opacity of
        // 0.5 comes out at 0.25.
        color.setAlphaF(color.alphaF() * opacity);
        return color;
    };
}

QColor yellow()
{
    return QColor(255, 204, 0);
}

QColor orange()
{
    return QColor(255, 149, 0);
}

} // namespace SettingsStyle

namespace {

// What a disabled control's own drawing is dimmed to.
constexpr qreal disabledOpacity = 0.45;

} // namespace

SettingsText::SettingsText(const QString &text, const QFont &font, SettingsStyle::Color color, QWidget *parent)
    : QLabel(text, parent),
      m_color(std::move(color))
{
    setFont(font);
    // Without this QLabel would guess the format and could read a text with tags in it as markup,
    // while paintEvent draws the characters as they are.
    setTextFormat(Qt::PlainText);
}

// An elided text gives up its say over its width: with the Ignored policy the layout may make it
// narrower than the full text, and paintEvent cuts the text to what it got.
void SettingsText::setElided(bool elide)
{
    m_elide = elide;
    if (elide)
        setSizePolicy(QSizePolicy::Ignored, sizePolicy().verticalPolicy());
    updateGeometry();
    update();
}

// While eliding, the smallest width is that of the ellipsis alone, so a long text cannot force its
// row wider. The height still comes from QLabel.
QSize SettingsText::minimumSizeHint() const
{
    if (!m_elide)
        return QLabel::minimumSizeHint();
    return QSize(fontMetrics().horizontalAdvance(QStringLiteral("…")), QLabel::minimumSizeHint().height());
}

// Replaces QLabel's painting entirely, so the label's palette has no part in the text colour. What
// QLabel still supplies is the text, alignment, margins and word wrap setting.
void SettingsText::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    if (!isEnabled())
        painter.setOpacity(disabledOpacity);
    painter.setFont(font());
    painter.setPen(m_color());
    const QRect box = contentsRect();
    if (m_elide) {
        // Cut anew at each paint, so the text follows a resize; text() itself keeps the full
        // string.
        const QString shown = fontMetrics().elidedText(text(), Qt::ElideRight, box.width());
        painter.drawText(box, int(alignment()) | Qt::TextSingleLine, shown);
    } else {
        painter.drawText(box, int(alignment()) | (wordWrap() ? Qt::TextWordWrap : 0), text());
    }
}

SettingsSymbol::SettingsSymbol(const QString &symbol, qreal side, SettingsStyle::Color color, QWidget *parent)
    : QWidget(parent),
      m_symbol(symbol),
      m_color(std::move(color))
{
    // Rounded up so that a fractional side is not clipped: 16.8 gives a 17 pixel frame, and the
    // symbol is painted into the whole frame.
    const int frame = qCeil(side);
    setFixedSize(frame, frame);
}

void SettingsSymbol::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    if (!isEnabled())
        painter.setOpacity(disabledOpacity);
    SymbolIcon::paint(&painter, QRectF(rect()), m_symbol, m_color());
}

SettingsPanel::SettingsPanel(SettingsStyle::Color fill, qreal radius, QWidget *parent)
    : QWidget(parent),
      m_fill(std::move(fill)),
      m_radius(radius)
{
}

namespace {

// Opens its own painter on the widget and ends it on return. It must be called from the widget's
// paintEvent with no other painter active there, as Qt allows one painter at a time on a device.
void fillRounded(QWidget *widget, const QColor &color, qreal radius)
{
    QPainter painter(widget);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(color);
    painter.drawRoundedRect(QRectF(widget->rect()), radius, radius);
}

} // namespace

void SettingsPanel::paintEvent(QPaintEvent *)
{
    fillRounded(this, m_fill(), m_radius);
}

SettingsRule::SettingsRule(QWidget *parent) : QWidget(parent)
{
    setFixedHeight(1);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

void SettingsRule::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.fillRect(rect(), OrvantisTheme::dividerColor());
}

SettingsCheckBox::SettingsCheckBox(const QString &title, const QFont &font, SettingsStyle::Color color, QWidget *parent)
    : QCheckBox(title, parent),
      m_color(std::move(color))
{
    setFont(font);
    // The owner acts on clicks; a screen reader's toggle is one too.
    AccessibleClick::install(this);
}

// Leaves box, tick and layout to the desktop's style and changes just the title colour in the
// style option, so the widget's own palette stays untouched.
void SettingsCheckBox::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    QStyleOptionButton option;
    initStyleOption(&option);
    QColor title = m_color();
    if (!isEnabled())
        title.setAlphaF(title.alphaF() * disabledOpacity);
    // Both text roles are set because styles differ in which of the two they use for a checkbox
    // title.
    option.palette.setColor(QPalette::WindowText, title);
    option.palette.setColor(QPalette::ButtonText, title);
    style()->drawControl(QStyle::CE_CheckBox, &option, &painter, this);
}

DescribedCheckBox::DescribedCheckBox(const QString &title, qreal titleSize, const QString &description, QWidget *parent)
    : QWidget(parent)
{
    m_checkBox =
        new SettingsCheckBox(title, SettingsStyle::font(titleSize, QFont::Medium), &OrvantisTheme::highlightText, this);
    m_checkBox->setAccessibleDescription(description);
    // Only the box and its title take clicks, not the row beside them.
    m_checkBox->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    m_description = new SettingsText(description, SettingsStyle::font(11), &OrvantisTheme::inactiveText, this);
    m_description->setWordWrap(true);
    m_description->setAccessibleDescription(QStringLiteral("description of %1").arg(title));
    // QLabel has no clicked signal, so the mouse release is caught in eventFilter() below.
    m_description->installEventFilter(this);

    // The description lines up with the title, right of the box.
    const int indent = style()->pixelMetric(QStyle::PM_IndicatorWidth, nullptr, m_checkBox) +
                       style()->pixelMetric(QStyle::PM_CheckBoxLabelSpacing, nullptr, m_checkBox);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(2);
    layout->addWidget(m_checkBox);
    auto *descriptionRow = new QVBoxLayout;
    // The indent is the style's box width plus its label spacing: with 16 and 6, say, the
    // description starts 22 pixels in.
    descriptionRow->setContentsMargins(indent, 0, 0, 0);
    descriptionRow->addWidget(m_description);
    layout->addLayout(descriptionRow);
}

// Acts on a left release inside the description while the checkbox is enabled; releasing after
// dragging off the text does nothing. Other events go on to the label as usual.
bool DescribedCheckBox::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_description && event->type() == QEvent::MouseButtonRelease) {
        auto *mouse = static_cast<QMouseEvent *>(event);
        if (mouse->button() == Qt::LeftButton && m_checkBox->isEnabled() &&
            m_description->rect().contains(mouse->position().toPoint())) {
            // click() rather than setChecked(), so that the clicked signal is emitted just as for
            // a click on the box.
            m_checkBox->click();
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

SettingsLinkRow::SettingsLinkRow(SettingsStyle::Color fill, qreal radius, QWidget *parent)
    : QAbstractButton(parent),
      m_fill(std::move(fill)),
      m_radius(radius)
{
    setCursor(Qt::PointingHandCursor);
}

// Reaches the descendants at every depth that exist at the time of the call, so it belongs after
// the label is built. Without the attribute a child under the pointer would be the target of the
// click instead of the button.
void SettingsLinkRow::adoptChildren()
{
    for (QWidget *child : findChildren<QWidget *>())
        child->setAttribute(Qt::WA_TransparentForMouseEvents);
}

void SettingsLinkRow::paintEvent(QPaintEvent *)
{
    const QColor fill = m_fill();
    // fillRounded() has ended its painter by the time it returns, which is what lets the focus
    // ring open a second one below.
    fillRounded(this, fill, m_radius);
    if (hasFocus()) {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        // Inside the fill, with some of it on either side, so it reads as a
        // ring and not as a smaller button.
        FocusRing::paint(&painter, QRectF(rect()).adjusted(2, 2, -2, -2), m_radius - 2, FocusRing::colorOn(fill));
    }
}
