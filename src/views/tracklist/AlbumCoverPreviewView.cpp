/*
 * Shows one picture in a frameless black dialog whose size follows from the picture and the
 * screen. The static size functions do the arithmetic; fitToScreen applies it to the dialog and
 * puts the close button in the corner, once at construction and again at each show. Painting asks
 * for the same display size again, so picture and sheet agree as long as the screen stays the
 * same.
 */
#include "views/tracklist/AlbumCoverPreviewView.h"

#include <QGuiApplication>
#include <QPainter>
#include <QScreen>

#include <algorithm>

namespace {

constexpr int closeBoxSide = 44;
constexpr qreal closeSymbolSide = 22;

// The close symbol in its two colours: a dimmed black disc, a white cross.
class PreviewCloseButton : public QAbstractButton
{
public:
    explicit PreviewCloseButton(QWidget *parent) : QAbstractButton(parent)
    {
        setFixedSize(closeBoxSide, closeBoxSide);
        setCursor(Qt::ArrowCursor);
        setAccessibleName(QStringLiteral("Close"));
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const QPointF centre = QRectF(rect()).center();
        // A side of 22 gives a disc of radius 10.56, a cross reaching about 4.4 from the centre
        // and a stroke 2.2 wide.
        const qreal radius = closeSymbolSide * 0.48;
        painter.setPen(Qt::NoPen);
        painter.setBrush(QColor::fromRgbF(0, 0, 0, 0.55f));
        painter.drawEllipse(centre, radius, radius);
        const qreal arm = radius * 0.42;
        painter.setPen(QPen(Qt::white, closeSymbolSide * 0.1, Qt::SolidLine, Qt::RoundCap));
        painter.drawLine(centre + QPointF(-arm, -arm), centre + QPointF(arm, arm));
        painter.drawLine(centre + QPointF(-arm, arm), centre + QPointF(arm, -arm));
    }
};

} // namespace

AlbumCoverPreviewView::AlbumCoverPreviewView(const QImage &image, QWidget *parent)
    : QDialog(parent, Qt::Dialog | Qt::FramelessWindowHint),
      m_image(image)
{
    setWindowModality(Qt::WindowModal);
    setWindowTitle(QStringLiteral("Cover"));
    m_close = new PreviewCloseButton(this);
    connect(m_close, &QAbstractButton::clicked, this, &QDialog::accept);
    // Comes last, since it moves the close button, which has to exist by then.
    fitToScreen();
}

QSizeF AlbumCoverPreviewView::displaySize(const QSizeF &imageSize, const std::optional<QSizeF> &visibleFrame)
{
    const qreal maxW = visibleFrame ? 0.88 * visibleFrame->width() : 1056;
    const qreal maxH = visibleFrame ? 0.84 * visibleFrame->height() : 672;
    const bool usable = imageSize.width() > 0 && imageSize.height() > 0;
    const qreal w = usable ? imageSize.width() : 600;
    const qreal h = usable ? imageSize.height() : 600;
    // The factor 1 keeps small pictures at their own size. A 3000 x 3000 picture on a 1920 x 1040
    // area has limits of 1689.6 and 873.6, so s is 0.2912 and it is shown at 873.6 x 873.6.
    const qreal s = std::min({maxW / w, maxH / h, qreal(1)});
    return QSizeF(w * s, h * s);
}

QSizeF AlbumCoverPreviewView::displaySize() const
{
    // The screen is taken from the parent's window, where the sheet is going to open; with no
    // parent the primary screen decides.
    const QWidget *anchor = parentWidget() ? parentWidget()->window() : nullptr;
    const QScreen *screen = anchor ? anchor->screen() : QGuiApplication::primaryScreen();
    std::optional<QSizeF> frame;
    if (screen)
        frame = QSizeF(screen->availableGeometry().size());
    return displaySize(QSizeF(m_image.size()), frame);
}

QSizeF AlbumCoverPreviewView::sheetSize(const QSizeF &displaySize)
{
    // Each direction is raised on its own: 120 x 300 becomes 200 x 300.
    return displaySize.expandedTo(QSizeF(minimumSide, minimumSide));
}

QRectF AlbumCoverPreviewView::pictureRect() const
{
    const QSizeF shown = displaySize();
    return QRectF(QPointF((width() - shown.width()) / 2, (height() - shown.height()) / 2), shown);
}

void AlbumCoverPreviewView::fitToScreen()
{
    const QSize size = sheetSize(displaySize()).toSize();
    setFixedSize(size);
    m_close->move(size.width() - m_close->width(), 0);
}

void AlbumCoverPreviewView::showEvent(QShowEvent *event)
{
    // The parent window may have moved to another screen since construction, so the size is worked
    // out again before the dialog appears.
    fitToScreen();
    QDialog::showEvent(event);
}

void AlbumCoverPreviewView::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.fillRect(rect(), Qt::black);
    if (m_image.isNull())
        return;
    const QRectF frame = pictureRect();
    const QSizeF fitted = QSizeF(m_image.size()).scaled(frame.size(), Qt::KeepAspectRatio);
    painter.drawImage(QRectF(frame.center() - QPointF(fitted.width() / 2, fitted.height() / 2), fitted), m_image);
}
