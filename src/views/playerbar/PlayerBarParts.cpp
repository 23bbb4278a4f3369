/*
 * Paints the player bar's small widgets by hand from the data their setters store. A setter only
 * keeps the new value and asks for a repaint; the paint event then works out positions from the
 * widget's current size, so a resize needs no extra code. The two buttons end their painting with
 * the shared focus ring, which has to come last to lie over the picture or the text.
 */
#include "views/playerbar/PlayerBarParts.h"

#include "theme/OrvantisTheme.h"
#include "views/common/SymbolButton.h"
#include "views/common/SymbolIcon.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QtMath>

namespace {

QFont timeFont()
{
    return OrvantisTheme::font(9.6, OrvantisTheme::Weight::light);
}

QFont titleFont()
{
    return OrvantisTheme::font(12, OrvantisTheme::Weight::regular);
}

QFont artistFont()
{
    return OrvantisTheme::font(12, OrvantisTheme::Weight::light);
}

constexpr int lineSpacing = 2;

} // namespace

TimeLabel::TimeLabel(Qt::Alignment alignment, QWidget *parent) : QLabel(parent)
{
    setAlignment(alignment | Qt::AlignVCenter);
    setFont(timeFont());
    setFixedWidth(30);
    setText(QStringLiteral("0:00"));
}

// Gives one width for all times of a shape: "1:11" and "9:58" both become three copies of the
// widest digit and a colon, so a label fitted once need not grow as the seconds run.
int TimeLabel::wholeWidth(const QString &text) const
{
    // Any digit may stand in any place: each is measured as the widest one.
    const QFontMetricsF metrics(font());
    QChar widest = u'0';
    for (char16_t digit = u'1'; digit <= u'9'; ++digit) {
        if (metrics.horizontalAdvance(QChar(digit)) > metrics.horizontalAdvance(widest))
            widest = QChar(digit);
    }
    QString shape = text;
    for (QChar &c : shape) {
        if (c.isDigit())
            c = widest;
    }
    // Rounded up, since a label of 23 pixels would cut a text 23.2 wide.
    return qCeil(metrics.horizontalAdvance(shape));
}

void TimeLabel::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setFont(font());
    painter.setPen(OrvantisTheme::mainText());
    painter.drawText(rect(), int(alignment()), text());
}

ArtworkButton::ArtworkButton(QWidget *parent) : QAbstractButton(parent)
{
    setFocusPolicy(Qt::NoFocus);
    setFixedSize(50, 50);
}

void ArtworkButton::setArtwork(const std::optional<QImage> &image)
{
    // No picture is stored as a null QImage, the one value that hasArtwork() and the painting test
    // for.
    m_image = image.value_or(QImage());
    update();
}

void ArtworkButton::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    const QRectF square(QPointF(0, 0), QSizeF(size()));
    painter.setClipRect(square);
    if (!m_image.isNull()) {
        // Fill the square, keeping the picture's shape; the overflow is cut.
        const QSizeF scaled = QSizeF(m_image.size()).scaled(square.size(), Qt::KeepAspectRatioByExpanding);
        // A picture of 200 by 100 is scaled to 100 by 50 for the 50 pixel square; its target
        // starts at x = 25 - 50 = -25, so the clip cuts 25 pixels from each side.
        const QRectF target(square.center() - QPointF(scaled.width() / 2, scaled.height() / 2), scaled);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        painter.drawImage(target, m_image);
    } else {
        painter.fillRect(square, Qt::black);
        const QRectF symbol(square.center() - QPointF(8, 8), QSizeF(16, 16));
        // The dark themes' text grey in every theme: the square stays black.
        SymbolIcon::paint(&painter, symbol, QStringLiteral("music.note"), QColor::fromRgbF(0.573f, 0.573f, 0.573f));
    }
    SymbolButton::paintFocusRing(&painter, this);
}

TitleBlock::TitleBlock(QWidget *parent) : QAbstractButton(parent)
{
    setFocusPolicy(Qt::NoFocus);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

void TitleBlock::setLines(const QString &title, const QString &artist)
{
    if (title == m_title && artist == m_artist)
        return;
    m_title = title;
    m_artist = artist;
    // The size hint is measured from these texts, so the layout has to ask for it again.
    updateGeometry();
    update();
}

QSize TitleBlock::sizeHint() const
{
    const QFontMetricsF title(titleFont());
    const QFontMetricsF artist(artistFont());
    return QSize(int(std::ceil(std::max(title.horizontalAdvance(m_title), artist.horizontalAdvance(m_artist)))),
                 int(std::ceil(title.height() + lineSpacing + artist.height())));
}

void TitleBlock::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setPen(OrvantisTheme::highlightText());
    const QFontMetricsF titleMetrics(titleFont());
    const QFontMetricsF artistMetrics(artistFont());
    const double w = width();
    // Centres both lines as one block. If the widget is lower than the block, top turns negative
    // and the overflow is shared between both edges.
    const double top = (height() - (titleMetrics.height() + lineSpacing + artistMetrics.height())) / 2;

    painter.setFont(titleFont());
    painter.drawText(QRectF(0, top, w, titleMetrics.height()), Qt::AlignLeft | Qt::AlignVCenter,
                     titleMetrics.elidedText(m_title, Qt::ElideRight, w));
    painter.setFont(artistFont());
    painter.drawText(QRectF(0, top + titleMetrics.height() + lineSpacing, w, artistMetrics.height()),
                     Qt::AlignLeft | Qt::AlignVCenter, artistMetrics.elidedText(m_artist, Qt::ElideRight, w));
    SymbolButton::paintFocusRing(&painter, this);
}
