/*
 * Draws the dashed drop box and answers the drag events over it. Entering asks
 * ArtworkImport::dropOffer() whether there is anything to take and turns the tint on; leaving and
 * dropping turn it off again. The drop itself goes to the handler given at construction, whose
 * answer decides whether the drop is accepted.
 */
#include "views/editors/CoverDropZone.h"

#include "theme/OrvantisTheme.h"
#include "views/common/SymbolIcon.h"
#include "views/editors/ArtworkImport.h"

#include <QDragEnterEvent>
#include <QPainter>

namespace {
const QString dropText = QStringLiteral("Drop album cover here");
}

CoverDropZone::CoverDropZone(std::function<bool(const QMimeData *)> handler, QWidget *parent)
    : QWidget(parent),
      m_handler(std::move(handler))
{
    setAcceptDrops(true);
    setMinimumHeight(132);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    setAccessibleName(dropText);
    setFont(OrvantisTheme::font(13, OrvantisTheme::Weight::light));
}

void CoverDropZone::setTargeted(bool targeted)
{
    if (targeted == m_targeted)
        return;
    m_targeted = targeted;
    update();
}

void CoverDropZone::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    if (m_targeted) {
        QColor fill = OrvantisTheme::accent();
        fill.setAlphaF(0.1);
        painter.fillRect(rect(), fill);
    }
    QPen dashes(m_targeted ? OrvantisTheme::accent() : OrvantisTheme::mainText(), 1);
    dashes.setDashPattern({5, 4});
    // A flat cap keeps the pattern at 5 on and 4 off; the default square cap lengthens each dash
    // by half the pen width at both ends, giving 6 and 3.
    dashes.setCapStyle(Qt::FlatCap);
    dashes.setJoinStyle(Qt::MiterJoin);
    painter.setPen(dashes);
    // The pen is centred on the path, so half a pixel inwards puts the 1-wide line wholly on the
    // outermost pixels.
    painter.drawRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5));

    const QFontMetrics metrics(font());
    const qreal symbol = 13;
    const qreal textWidth = metrics.horizontalAdvance(dropText);
    // Symbol, gap of 8 and text are centred as one block. At a width of 300 with text 139 wide the
    // block is 160, so the symbol starts at 70 and the text at 91.
    const qreal left = (width() - (symbol + 8 + textWidth)) / 2;
    SymbolIcon::paint(&painter, QRectF(left, (height() - symbol) / 2, symbol, symbol),
                      QStringLiteral("photo.badge.arrow.down"), OrvantisTheme::mainText());
    painter.setFont(font());
    painter.setPen(OrvantisTheme::mainText());
    painter.drawText(QRectF(left + symbol + 8, 0, textWidth + 1, height()), Qt::AlignVCenter | Qt::AlignLeft, dropText);
}

void CoverDropZone::dragEnterEvent(QDragEnterEvent *event)
{
    if (ArtworkImport::dropOffer(event->mimeData()).kind == ArtworkImport::Offer::Kind::none) {
        // After an ignored enter Qt sends this widget no drop for the drag, so the tint stays off.
        event->ignore();
        return;
    }
    event->acceptProposedAction();
    setTargeted(true);
}

void CoverDropZone::dragLeaveEvent(QDragLeaveEvent *event)
{
    setTargeted(false);
    QWidget::dragLeaveEvent(event);
}

void CoverDropZone::dropEvent(QDropEvent *event)
{
    // Qt sends no leave event after a drop, so the tint has to be cleared here too.
    setTargeted(false);
    if (m_handler && m_handler(event->mimeData()))
        event->acceptProposedAction();
    else
        event->ignore();
}
