/*
 * Paints a waveform's outline as dark metal over its whole width and as bright metal over the
 * played part, each as a body, a light band that sweeps with time and a rim. One paintFrame is
 * given the time and draws everything from gradients; the other reads its own clock and draws from
 * cached images, so that only the band is computed for each frame. Both rely on the same helpers
 * and the same order of layers, which keeps their results alike. While animating, a timer emits
 * frameDue as the sign that the next frame is wanted.
 */
#include "views/playerbar/VadedaRedudWaveform.h"

#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>
#include <numbers>

namespace {

QColor rgb(double r, double g, double b, double opacity = 1.0)
{
    return QColor::fromRgbF(float(r), float(g), float(b), float(opacity));
}

// The positions must run upwards within 0 to 1, as QGradient expects of its stops.
QGradientStops stops(std::initializer_list<std::pair<double, QColor>> list)
{
    QGradientStops result;
    for (const auto &[at, colour] : list)
        result.append({at, colour});
    return result;
}

struct Pass
{
    // A reference, not a copy: it has to name stops that outlive the pass, as the function statics
    // in silver() and graphite() do.
    const QGradientStops &body;
    // The band's opacity at its centre.
    double sheen;
    // The rim's opacity at the top edge, from where it fades.
    double rim;
};

Pass passFor(bool played)
{
    return played ? Pass{VadedaRedudWaveform::silver(), 0.36, 0.36} : Pass{VadedaRedudWaveform::graphite(), 0.10, 0.12};
}

const QColor sheenTint = rgb(0.86, 0.92, 0.98);

// The light band leaning with the diagonal of its box. Fading to the tint's
// own transparent form keeps the band's edges free of the grey that fading
// to transparent black would leave.
QLinearGradient sheenGradient(const QSizeF &size, double elapsed, double strength)
{
    auto tint = [](double opacity) {
        QColor c = sheenTint;
        c.setAlphaF(float(opacity));
        return c;
    };
    const double halfWidth = VadedaRedudWaveform::bandHalfWidth(size.width());
    const double centre = VadedaRedudWaveform::bandCentre(size.width(), elapsed);
    // For a box of 400 by 28 with the centre at 200, the half width is 136 and the gradient runs
    // from (64, 0) to (336, 28).
    QLinearGradient sheen(centre - halfWidth, 0, centre + halfWidth, size.height());
    // Both end stops are transparent, and a gradient continues its end colours outwards by
    // default, so filling the whole envelope tints only the band.
    sheen.setStops(stops({{0.0, tint(0)},
                          {0.28, tint(strength * 0.25)},
                          {0.5, tint(strength)},
                          {0.72, tint(strength * 0.25)},
                          {1.0, tint(0)}}));
    return sheen;
}

void paintBody(QPainter *painter, const QPainterPath &envelope, const QSizeF &size, const Pass &pass)
{
    QLinearGradient body(0, 0, 0, size.height());
    body.setStops(pass.body);
    painter->fillPath(envelope, body);
}

// Only the inner half of the stroke shows; it fades out at 65% of the height.
void paintRim(QPainter *painter, const QPainterPath &envelope, const QSizeF &size, const Pass &pass)
{
    painter->save();
    // The 0.8 wide stroke lies centred on the outline, so the clip leaves 0.4 inside. Intersecting
    // keeps the caller's clip to the played part; replacing it would draw the bright rim over the
    // full width.
    painter->setClipPath(envelope, Qt::IntersectClip);
    QLinearGradient rim(0, 0, 0, 0.65 * size.height());
    rim.setStops(stops({{0.0, rgb(1, 1, 1, pass.rim)}, {1.0, rgb(1, 1, 1, 0)}}));
    painter->strokePath(envelope, QPen(QBrush(rim), 0.8));
    painter->restore();
}

QImage transparentImage(const QSizeF &size, qreal devicePixelRatio)
{
    QImage image((size * devicePixelRatio).toSize(), QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(devicePixelRatio);
    // A new QImage holds undefined pixels, so it has to be cleared before anything is blended onto
    // it.
    image.fill(Qt::transparent);
    return image;
}

} // namespace

// Per pass, the parts that stand still; and the envelope's coverage, which
// cuts the moving band to shape.
struct VadedaRedudWaveform::Layers
{
    // The envelope, the size and the ratio form the cache's key: layers() rebuilds all images when
    // one of them differs.
    QPainterPath envelope;
    QSizeF size;
    qreal devicePixelRatio = 1;
    // Indexed by the played flag: 0 is the unplayed pass, 1 the played one; the same holds for
    // rim.
    QImage body[2];
    QImage rim[2];
    QImage shape;
    QImage band; // scratch for the band of one pass
};

// Defined here, after Layers, because its owning pointer can only delete a complete type.
VadedaRedudWaveform::~VadedaRedudWaveform() = default;

VadedaRedudWaveform::VadedaRedudWaveform(AnimationClock::Now now, QObject *parent)
    : QObject(parent),
      m_clock(std::move(now)),
      m_frames(this)
{
    m_frames.setInterval(frameIntervalMs);
    m_frames.setTimerType(Qt::PreciseTimer);
    connect(&m_frames, &QTimer::timeout, this, &VadedaRedudWaveform::frameDue);
}

void VadedaRedudWaveform::setAnimating(bool animating)
{
    m_animating = animating;
    m_clock.update(animating);
    // start() on a running timer begins its interval again, so repeated calls with true would keep
    // putting off the next frame.
    if (animating && !m_frames.isActive())
        m_frames.start();
    else if (!animating)
        m_frames.stop();
}

const QGradientStops &VadedaRedudWaveform::silver()
{
    // Built once and kept for the program's life. The bright stop at 0.43 followed closely by a
    // dark one at 0.52 makes a hard reflection line; graphite() has its stops at the same heights,
    // so the line runs on across the played edge.
    static const QGradientStops s = stops({{0.00, rgb(0.28, 0.32, 0.37)},
                                           {0.22, rgb(0.52, 0.57, 0.62)},
                                           {0.43, rgb(0.83, 0.87, 0.90)},
                                           {0.52, rgb(0.37, 0.42, 0.48)},
                                           {0.70, rgb(0.49, 0.55, 0.60)},
                                           {0.88, rgb(0.65, 0.70, 0.74)},
                                           {1.00, rgb(0.30, 0.35, 0.40)}});
    return s;
}

const QGradientStops &VadedaRedudWaveform::graphite()
{
    static const QGradientStops s = stops({{0.00, rgb(0.08, 0.10, 0.12)},
                                           {0.22, rgb(0.15, 0.18, 0.21)},
                                           {0.43, rgb(0.27, 0.30, 0.33)},
                                           {0.52, rgb(0.11, 0.13, 0.16)},
                                           {0.70, rgb(0.16, 0.19, 0.22)},
                                           {0.88, rgb(0.21, 0.24, 0.27)},
                                           {1.00, rgb(0.09, 0.11, 0.14)}});
    return s;
}

double VadedaRedudWaveform::bandHalfWidth(double width)
{
    // 400 wide gives 136; below about 106 the floor of 36 keeps the band from shrinking to a thin
    // streak.
    return std::max(0.34 * width, 36.0);
}

// At elapsed 0 the sine of -0.8 is about -0.717, so in a width of 400 the sweep starts near 400 x
// (0.5 - 0.301) = 79.
double VadedaRedudWaveform::bandCentre(double width, double elapsed)
{
    // A 12-second sine sweep between 0.08 and 0.92 of the width.
    return width * (0.5 + 0.42 * std::sin(2 * std::numbers::pi * elapsed / 12.0 - 0.8));
}

void VadedaRedudWaveform::paint(QPainter *painter, const QPainterPath &envelope, const QSizeF &size, double elapsed,
                                bool played)
{
    const Pass pass = passFor(played);
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    paintBody(painter, envelope, size, pass);
    painter->fillPath(envelope, sheenGradient(size, elapsed, pass.sheen));
    paintRim(painter, envelope, size, pass);
    painter->restore();
}

void VadedaRedudWaveform::paintFrame(QPainter *painter, const QPainterPath &envelope, const QSizeF &size,
                                     double progress, double elapsed)
{
    paint(painter, envelope, size, elapsed, false);
    const double played = size.width() * progress;
    // A progress of 0.25 in a width of 400 clips the bright pass to the first 100. Zero, a
    // negative value and NaN all fail this test and leave only the dark pass.
    if (played > 0) {
        painter->save();
        painter->setClipRect(QRectF(0, 0, played, size.height()), Qt::IntersectClip);
        paint(painter, envelope, size, elapsed, true);
        painter->restore();
    }
}

VadedaRedudWaveform::Layers &VadedaRedudWaveform::layers(const QPainterPath &envelope, const QSizeF &size,
                                                         qreal devicePixelRatio) const
{
    // The cheap comparisons stand first, as comparing two paths can mean going through all their
    // elements. The returned reference holds until a call with other values replaces the layers.
    if (m_layers && m_layers->size == size && m_layers->devicePixelRatio == devicePixelRatio &&
        m_layers->envelope == envelope)
        return *m_layers;
    auto l = std::make_unique<Layers>();
    l->envelope = envelope;
    l->size = size;
    l->devicePixelRatio = devicePixelRatio;
    for (int played = 0; played < 2; ++played) {
        const Pass pass = passFor(played);
        l->body[played] = transparentImage(size, devicePixelRatio);
        QPainter body(&l->body[played]);
        body.setRenderHint(QPainter::Antialiasing);
        paintBody(&body, envelope, size, pass);
        l->rim[played] = transparentImage(size, devicePixelRatio);
        QPainter rim(&l->rim[played]);
        rim.setRenderHint(QPainter::Antialiasing);
        paintRim(&rim, envelope, size, pass);
    }
    l->shape = transparentImage(size, devicePixelRatio);
    {
        QPainter shape(&l->shape);
        shape.setRenderHint(QPainter::Antialiasing);
        // Only the alpha of this mask is used later, so any opaque colour would do.
        shape.fillPath(envelope, Qt::white);
    }
    l->band = transparentImage(size, devicePixelRatio);
    m_layers = std::move(l);
    return *m_layers;
}

void VadedaRedudWaveform::paintPass(QPainter *painter, Layers &l, const QSizeF &size, double elapsed, bool played)
{
    const Pass pass = passFor(played);
    // The band: the gradient over the frame, kept where the envelope covers.
    {
        QPainter p(&l.band);
        // Source mode overwrites the pixels, transparent ones included, so nothing of the previous
        // pass stays in the shared scratch image.
        p.setCompositionMode(QPainter::CompositionMode_Source);
        p.fillRect(QRectF(QPointF(0, 0), size), sheenGradient(size, elapsed, pass.sheen));
        // Multiplies the band by the mask's alpha: a half covered edge pixel keeps half of its
        // light, which leaves the edge smooth.
        p.setCompositionMode(QPainter::CompositionMode_DestinationIn);
        p.drawImage(QPointF(0, 0), l.shape);
    }
    // The same order as in paint(): the band lies over the body and the rim over both.
    painter->drawImage(QPointF(0, 0), l.body[played]);
    painter->drawImage(QPointF(0, 0), l.band);
    painter->drawImage(QPointF(0, 0), l.rim[played]);
}

void VadedaRedudWaveform::paintFrame(QPainter *painter, const QPainterPath &envelope, const QSizeF &size,
                                     double progress) const
{
    // An empty size would give null images, on which a painter cannot work.
    if (envelope.isEmpty() || size.isEmpty())
        return;
    // Read once for both passes; two readings would place the band differently on either side of
    // the played edge.
    const double elapsed = m_clock.elapsed();
    const qreal ratio = painter->device() ? painter->device()->devicePixelRatioF() : 1.0;
    Layers &l = layers(envelope, size, ratio);
    paintPass(painter, l, size, elapsed, false);
    const double played = size.width() * progress;
    if (played > 0) {
        painter->save();
        painter->setClipRect(QRectF(0, 0, played, size.height()), Qt::IntersectClip);
        paintPass(painter, l, size, elapsed, true);
        painter->restore();
    }
}
