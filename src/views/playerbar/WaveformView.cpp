/*
 * Draws a track's peaks as a mirrored envelope and turns pointer, key and accessibility input into
 * seek fractions handed to m_onSeek. None of that input changes m_progress: a seek shows once the
 * owner answers through setProgress(), and until the release a press only overlays its own
 * fraction, which shownProgress() prefers. Painting builds the envelope anew each time and hands
 * it to the finish, if there is one, or fills it in two flat colours. Whatever can start or stop
 * the animation, from setters to window signals, ends in refreshAnimation(), which asks
 * shouldAnimate() again.
 */
#include "views/playerbar/WaveformView.h"

#include "theme/OrvantisTheme.h"
#include "views/common/FocusRing.h"
#include "views/playerbar/VadedaRedudWaveform.h"

#include <QEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QWindow>

#include <algorithm>
#include <cmath>

WaveformView::WaveformView(QWidget *parent) : QWidget(parent)
{
    AccessibleSlider::install();
    setFocusPolicy(Qt::StrongFocus);
    setMinimumHeight(1);
    m_keys.setEndMovesOn(true);
}

WaveformView::~WaveformView()
{
    // Shown as a window of its own, its window closes in ~QWidget, after this
    // object's members are gone: no call may reach it from there.
    if (m_watchedWindow)
        disconnect(m_watchedWindow, nullptr, this, nullptr);
}

QList<float> WaveformView::shownPeaks(const QList<float> &peaks)
{
    if (peaks.isEmpty())
        return QList<float>(placeholderCount, placeholderHeight);
    return peaks;
}

QPainterPath WaveformView::envelopePath(const QList<float> &peaks, double width, double height)
{
    QPainterPath path;
    // One peak would make the step below divide by zero.
    const qsizetype n = peaks.size();
    if (n < 2)
        return path;
    path.setFillRule(Qt::WindingFill);
    const double mid = height * 0.5;
    const double step = width / double(n - 1);
    // Never thinner than 2 above and 2 below the centre line.
    auto half = [&](qsizetype i) { return std::max(mid * double(peaks[i]) * 0.95, 2.0); };
    path.moveTo(0, mid);
    for (qsizetype i = 0; i < n; ++i)
        path.lineTo(step * double(i), mid - half(i));
    for (qsizetype i = n - 1; i >= 0; --i)
        path.lineTo(step * double(i), mid + half(i));
    path.closeSubpath();
    return path;
}

void WaveformView::setPeaks(const QList<float> &peaks)
{
    if (peaks == m_peaks)
        return;
    m_peaks = peaks;
    // Going from no peaks to some, or back, can start or stop the frames.
    refreshAnimation();
    update();
}

void WaveformView::setProgress(double progress)
{
    // NaN has to be caught first, since it would slip through the equality test below and be
    // stored.
    const double clamped = std::isnan(progress) ? 0.0 : std::max(0.0, std::min(progress, 1.0));
    if (clamped == m_progress)
        return;
    const double before = m_progress;
    m_progress = clamped;
    // While a press lasts the pointer's position is shown instead; while the
    // finish animates its next frame shows the new position.
    if (!m_pendingSeekProgress && !(m_finish && m_finish->isAnimating()))
        updateBetween(before, clamped);
    AccessibleSlider::notifyValueChanged(this, shownProgress());
}

void WaveformView::setAppearance(Appearance appearance)
{
    if (appearance == m_appearance)
        return;
    // The old finish goes with its connection to update(), and the new one must be in m_finish
    // before refreshAnimation() can start it. It takes m_now as it is at this moment, so a clock
    // set later reaches only the next finish.
    m_appearance = appearance;
    // A finish shown anew starts its clock at zero.
    delete m_finish;
    m_finish = nullptr;
    if (appearance == Appearance::vadedaRedud) {
        m_finish = new VadedaRedudWaveform(m_now, this);
        connect(m_finish, &VadedaRedudWaveform::frameDue, this, qOverload<>(&QWidget::update));
        refreshAnimation();
    }
    update();
}

void WaveformView::setIsPlaying(bool playing)
{
    if (playing == m_isPlaying)
        return;
    m_isPlaying = playing;
    refreshAnimation();
}

void WaveformView::setReduceMotion(bool reduce)
{
    if (reduce == m_reduceMotion)
        return;
    m_reduceMotion = reduce;
    refreshAnimation();
}

bool WaveformView::shouldAnimate() const
{
    // The placeholder band never animates.
    if (!m_isPlaying || m_peaks.isEmpty() || m_reduceMotion || !isVisible())
        return false;
    // The window system's view: shown, not minimised, and the one in front.
    const QWindow *handle = window()->windowHandle();
    return handle && handle->isActive() && handle->visibility() != QWindow::Minimized &&
           handle->visibility() != QWindow::Hidden;
}

void WaveformView::refreshAnimation()
{
    if (m_finish)
        m_finish->setAnimating(shouldAnimate());
}

// The order of the fractions does not matter, so seeking back works like moving on. At width 200,
// going from 0.25 to 0.5 gives the edges 50 and 100 and repaints from 48 to 102.
void WaveformView::updateBetween(double fromFraction, double toFraction)
{
    const double a = width() * std::min(fromFraction, toFraction);
    const double b = width() * std::max(fromFraction, toFraction);
    // A little either side for the anti-aliased edge of the clip.
    const int left = int(std::floor(a)) - 2;
    const int right = int(std::ceil(b)) + 2;
    update(QRect(left, 0, right - left, height()));
}

void WaveformView::paintEvent(QPaintEvent *)
{
    const QSizeF frame(size());
    const QPainterPath envelope = envelopePath(shownPeaks(m_peaks), frame.width(), frame.height());
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    if (m_finish) {
        m_finish->paintFrame(&painter, envelope, frame, shownProgress());
    } else if (!envelope.isEmpty()) {
        // The whole envelope is filled first and the played part painted over it through a clip,
        // so both share one outline. The restore drops the clip, which would otherwise cut the
        // focus ring as well.
        painter.fillPath(envelope, OrvantisTheme::waveformUnplayed());
        const double played = frame.width() * shownProgress();
        if (played > 0) {
            painter.save();
            painter.setClipRect(QRectF(0, 0, played, frame.height()));
            painter.fillPath(envelope, OrvantisTheme::waveformPlayed());
            painter.restore();
        }
    }
    FocusRing::paintFor(&painter, this);
}

// A drag may leave the widget on either side, so the result is limited to 0...1. At width 200, x =
// 250 gives 1 and x = -10 gives 0.
double WaveformView::fractionAt(double x) const
{
    if (width() <= 0)
        return 0;
    return std::max(0.0, std::min(x / double(width()), 1.0));
}

// The fraction shown before is read ahead of the change, as the strip to repaint lies between the
// old and the new one. Passing nullopt goes back to m_progress.
void WaveformView::setPending(std::optional<double> fraction)
{
    const double before = shownProgress();
    m_pendingSeekProgress = fraction;
    updateBetween(before, shownProgress());
}

// Other buttons are ignored so that the event can go on to the parent.
void WaveformView::mousePressEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton) {
        event->ignore();
        return;
    }
    m_keys.forget();
    setPending(fractionAt(event->position().x()));
}

void WaveformView::mouseMoveEvent(QMouseEvent *event)
{
    if (!m_pendingSeekProgress)
        return;
    setPending(fractionAt(event->position().x()));
}

void WaveformView::mouseReleaseEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton || !m_pendingSeekProgress)
        return;
    const double fraction = fractionAt(event->position().x());
    // The pending fraction stays set during the callback, so a setProgress() made from inside it
    // does not repaint by itself. Clearing it afterwards repaints from the release point to
    // whatever progress is held by then; if the owner did not move it, the view falls back to the
    // old position.
    m_pendingSeekProgress = fraction;
    if (m_onSeek)
        m_onSeek(fraction);
    setPending(std::nullopt);
}

// A slider key ends here even when it reports nothing, so it does not reach the base class and
// trigger something else.
void WaveformView::keyPressEvent(QKeyEvent *event)
{
    // A press is a whole seek: reported at once, while no pointer press lasts.
    if (SliderKeys::uses(event)) {
        if (m_pendingSeekProgress)
            return;
        if (const std::optional<double> to = m_keys.press(event, m_progress, 0, 1, m_keySteps); to && m_onSeek)
            m_onSeek(*to);
        return;
    }
    QWidget::keyPressEvent(event);
}

void WaveformView::focusOutEvent(QFocusEvent *event)
{
    QWidget::focusOutEvent(event);
    m_keys.forget();
}

void WaveformView::setAccessibleValue(double value)
{
    // The value is only reported, like any other seek; NaN is dropped rather than taken as the
    // start.
    if (m_onSeek && !std::isnan(value))
        m_onSeek(std::max(0.0, std::min(value, 1.0)));
}

void WaveformView::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // The window handle may not exist until the window is first shown, so it is looked up here and
    // not in the constructor.
    watchWindow();
    refreshAnimation();
}

void WaveformView::hideEvent(QHideEvent *event)
{
    QWidget::hideEvent(event);
    refreshAnimation();
}

bool WaveformView::event(QEvent *event)
{
    // Its keys go to it before any window-wide shortcut.
    if (event->type() == QEvent::ShortcutOverride && SliderKeys::uses(static_cast<QKeyEvent *>(event))) {
        event->accept();
        return true;
    }
    const bool handled = QWidget::event(event);
    // Moved into another window: follow that one.
    if (event->type() == QEvent::ParentChange && isVisible()) {
        watchWindow();
        refreshAnimation();
    }
    return handled;
}

// Watches one window at a time. Returning early for the same handle keeps repeated show events
// from connecting the signals twice, which would run refreshAnimation() more than once per change.
void WaveformView::watchWindow()
{
    QWindow *handle = window()->windowHandle();
    if (!handle || handle == m_watchedWindow)
        return;
    if (m_watchedWindow)
        disconnect(m_watchedWindow, nullptr, this, nullptr);
    m_watchedWindow = handle;
    connect(handle, &QWindow::activeChanged, this, &WaveformView::refreshAnimation);
    connect(handle, &QWindow::visibilityChanged, this, &WaveformView::refreshAnimation);
}
