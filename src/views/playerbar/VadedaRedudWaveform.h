#pragma once
// The liquid-metal finish of the waveform: the envelope painted as metal with
// a vertical gradient, a soft light band sweeping back and forth and a thin
// light rim inside the outline; bright silver for the played part, dark
// graphite for the rest. Its colours are its own and do not follow the theme.
//
// It animates (at most 30 frames a second) only while its owner says so:
// playing, motion not reduced, the window shown and active. While standing it
// asks for no frames, and its clock keeps the band's phase.

#include "views/playerbar/AnimationClock.h"

#include <QGradientStops>
#include <QObject>
#include <QTimer>

#include <memory>

class QPainter;
class QPainterPath;
class QSizeF;

class VadedaRedudWaveform : public QObject
{
    Q_OBJECT
public:
    // The shortest time between two frames: 1/30 s, rounded up.
    static constexpr int frameIntervalMs = 34;

    explicit VadedaRedudWaveform(AnimationClock::Now now = {}, QObject *parent = nullptr);
    ~VadedaRedudWaveform() override;

    // Runs or banks the clock and starts or stops the frames.
    void setAnimating(bool animating);
    bool isAnimating() const { return m_animating; }
    bool isTimerActive() const { return m_frames.isActive(); }
    const AnimationClock &clock() const { return m_clock; }

    // The whole finish at the clock's time: the graphite pass over the
    // envelope, then the silver pass over its first `progress` of the width.
    // Only the light band moves from frame to frame, so the body and the rim
    // of each pass are drawn once per envelope and size and then copied.
    void paintFrame(QPainter *painter, const QPainterPath &envelope, const QSizeF &size, double progress) const;
    // The same, drawing every layer from the outline each time.
    static void paintFrame(QPainter *painter, const QPainterPath &envelope, const QSizeF &size, double progress,
                           double elapsed);

    // One pass at the given animation time, on the painter's own copy of its state.
    static void paint(QPainter *painter, const QPainterPath &envelope, const QSizeF &size, double elapsed, bool played);

    // Horizontal centre and half-width of the light band.
    static double bandCentre(double width, double elapsed);
    static double bandHalfWidth(double width);

    static const QGradientStops &silver();
    static const QGradientStops &graphite();

Q_SIGNALS:
    // Time for the next animation frame.
    void frameDue();

private:
    struct Layers;
    Layers &layers(const QPainterPath &envelope, const QSizeF &size, qreal devicePixelRatio) const;
    static void paintPass(QPainter *painter, Layers &layers, const QSizeF &size, double elapsed, bool played);

    AnimationClock m_clock;
    QTimer m_frames;
    bool m_animating = false;
    mutable std::unique_ptr<Layers> m_layers;
};
