/*
 * Paints the cover area and the elided text lines of cover mode. For the cover, a new picture or
 * side leads to requestPicture(), which hands a worker a self-contained Job; the watcher brings
 * the Result back to finished(), which keeps or drops it and asks again. content() derives the
 * state from the members each time, and both the painting and the decision to start a job rest on
 * it.
 */
#include "views/covermode/CoverModeParts.h"

#include "services/nowplaying/CoverImages.h"
#include "views/common/FocusRing.h"
#include "views/common/SymbolIcon.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QtConcurrent/QtConcurrentRun>

#include <cmath>

namespace {

constexpr qreal placeholderSymbolSide = 48;
constexpr qreal placeholderSymbolOpacity = 0.28;

} // namespace

CoverArtwork::CoverArtwork(QWidget *parent) : QAbstractButton(parent)
{
    setFocusPolicy(Qt::NoFocus);
    // The whole area is black, the margin around the picture included.
    setAttribute(Qt::WA_OpaquePaintEvent);
    // The watcher delivers this signal in the thread it lives in, so the members are touched there
    // only and need no lock; run() is static and sees just its Job.
    connect(&m_watcher, &QFutureWatcherBase::finished, this, &CoverArtwork::finished);
}

CoverArtwork::~CoverArtwork()
{
    // A job still running works on its own copies; its result goes nowhere.
    m_watcher.disconnect(this);
}

void CoverArtwork::setArtworkData(const TrackPicture &picture)
{
    if (picture == m_picture)
        return;
    m_picture = picture;
    // A job already running carries the older number, so finished() will drop its result.
    ++m_generation;
    // A failed decode holds for one picture only; the new one gets its own attempt.
    m_undecodable = false;
    m_scaled = QImage();
    m_scaledPixels = QSize();
    requestPicture();
    update();
}

void CoverArtwork::setArtworkSide(qreal side)
{
    // The view sets the side on every resize, and at the 500 limit it often stays the same.
    if (side == m_side)
        return;
    m_side = side;
    requestPicture();
    update();
}

CoverArtwork::Content CoverArtwork::content() const
{
    // Bytes that failed once stay a placeholder at every size, so a resize does not decode them
    // again.
    if (!m_picture || m_undecodable)
        return Content::placeholder;
    // An image made for another size counts as pending, which is what lets requestPicture() start
    // a job for the new one.
    if (!m_scaled.isNull() && m_scaledPixels == targetPixels())
        return Content::picture;
    return Content::pending;
}

QSize CoverArtwork::targetPixels() const
{
    // Rounded to whole device pixels: side 500 at ratio 1.5 gives 750.
    const int side = qRound(m_side * devicePixelRatioF());
    return QSize(side, side);
}

void CoverArtwork::requestPicture()
{
    // The future may be done before its result reaches us; until then the
    // job still counts as running, or a paint in between would start it again.
    if (content() != Content::pending || targetPixels().isEmpty() || m_jobRunning)
        return;
    m_jobRunning = true;
    ++m_jobs;
    m_watcher.setFuture(
        QtConcurrent::run(&CoverArtwork::run, Job{m_generation, m_picture, targetPixels(), devicePixelRatioF()}));
}

// Runs on a worker thread and blocks there until the shared cover is ready; a null image comes
// back as not decodable.
CoverArtwork::Result CoverArtwork::run(const Job &job)
{
    Result result;
    result.generation = job.generation;
    result.pixels = job.pixels;
    // From the covers every view shares: decoded once for this size.
    QImage image = CoverImages::shared().image(job.picture, job.pixels, CoverImages::Shape::fitted).result();
    if (image.isNull())
        return result;
    result.decodable = true;
    // Makes 750 pixels at ratio 1.5 count as 500 logical ones, the unit paintEvent() positions the
    // image in.
    image.setDevicePixelRatio(job.devicePixelRatio);
    result.scaled = image;
    return result;
}

void CoverArtwork::finished()
{
    // Cleared before requestPicture() below, which would otherwise return without starting the
    // next job.
    m_jobRunning = false;
    const Result result = m_watcher.result();
    if (result.generation == m_generation) {
        m_undecodable = !result.decodable;
        if (result.decodable) {
            m_scaled = result.scaled;
            m_scaledPixels = result.pixels;
        }
        update();
    }
    // Picks up a track or size that changed during the job; when the result fits, this does
    // nothing. While a follow-up is pending the signal waits for it.
    requestPicture();
    if (content() != Content::pending)
        Q_EMIT contentReady();
}

void CoverArtwork::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.fillRect(rect(), Qt::black);
    const QRectF square = artworkSquare();
    switch (content()) {
    case Content::placeholder: {
        const QRectF symbol(square.center() - QPointF(placeholderSymbolSide, placeholderSymbolSide) / 2,
                            QSizeF(placeholderSymbolSide, placeholderSymbolSide));
        painter.save();
        painter.setOpacity(placeholderSymbolOpacity);
        SymbolIcon::paint(&painter, symbol, QStringLiteral("music.note"), Qt::white);
        painter.restore();
        break;
    }
    case Content::picture: {
        const QSizeF shown = m_scaled.deviceIndependentSize();
        painter.drawImage(QPointF(square.center().x() - shown.width() / 2, square.center().y() - shown.height() / 2),
                          m_scaled);
        break;
    }
    case Content::pending:
        // A new device pixel ratio (the window moved to another screen).
        requestPicture();
        if (m_scaled.isNull())
            break;
        // A 400 x 300 image in a square of side 500 is drawn at 500 x 375 until the sharp one
        // arrives.
        const QSizeF fitted = m_scaled.deviceIndependentSize().scaled(square.size(), Qt::KeepAspectRatio);
        painter.drawImage(QRectF(square.center() - QPointF(fitted.width(), fitted.height()) / 2, fitted), m_scaled);
        break;
    }
    // The keyboard's place: around the cover, clear of the picture.
    if (hasFocus())
        FocusRing::paint(&painter, focusRingRect());
}

QRectF CoverArtwork::artworkSquare() const
{
    return QRectF(QPointF(width() - m_side, height() - m_side) / 2, QSizeF(m_side, m_side));
}

QRectF CoverArtwork::focusRingRect() const
{
    // Clipped to the button, since a square nearly as high as the area leaves less than the gap
    // above and below.
    return artworkSquare().adjusted(-focusRingGap, -focusRingGap, focusRingGap, focusRingGap).intersected(rect());
}

CoverTextLine::CoverTextLine(const QFont &font, ColorRole color, QWidget *parent) : QLabel(parent), m_color(color)
{
    setFont(font);
    setAlignment(Qt::AlignCenter);
    // Ignored makes the layout disregard the hint's width, so sizeHint() can report the whole text
    // without widening the column.
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
}

QString CoverTextLine::shownText() const
{
    // Worked out from the current width at each call, so a resize leaves no stale cut text behind.
    return QFontMetricsF(font()).elidedText(text(), Qt::ElideRight, width());
}

QSize CoverTextLine::sizeHint() const
{
    const QFontMetricsF metrics(font());
    return QSize(int(std::ceil(metrics.horizontalAdvance(text()))), int(std::ceil(metrics.height())));
}

void CoverTextLine::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setFont(font());
    painter.setPen(m_color());
    painter.drawText(rect(), Qt::AlignCenter, shownText());
}
