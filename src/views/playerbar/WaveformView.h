#pragma once
// The current track's waveform as one filled, mirror-symmetric envelope over
// the whole frame, the played part in its own colour, and seeking by pointer:
// a press or drag shows the position under the pointer and the release
// reports it once through onSeek. The view never changes playback itself.
//
// Two appearances: standard, a flat two-colour fill, and vadedaRedud, the
// animated liquid-metal finish, which gets the same envelope.
//
// Its inputs change often (progress ten times a second): each setter repaints
// only what it changes, and the finish's frames run only while it animates.
//
// It takes the keyboard (Tab, or a click): the arrows, Page Up/Down, Home and
// End report the fraction a step, a large step or an end away, once per
// press, and a ring shows the focus. The end of the track moves on to the
// next: the keys stop there until startKeysOver().

#include "views/common/AccessibleSlider.h"
#include "views/common/SliderKeys.h"
#include "views/playerbar/AnimationClock.h"

#include <QList>
#include <QPainterPath>
#include <QPointer>
#include <QWidget>
#include <QWindow>

#include <functional>
#include <optional>

class VadedaRedudWaveform;

class WaveformView : public QWidget, public AccessibleValueSource
{
    Q_OBJECT
public:
    enum class Appearance {
        standard,
        vadedaRedud
    };
    Q_ENUM(Appearance)

    // Drawn in place of missing peaks: a thin flat band.
    static constexpr int placeholderCount = 140;
    static constexpr float placeholderHeight = 0.15f;

    explicit WaveformView(QWidget *parent = nullptr);
    ~WaveformView() override;

    // Heights, one per column, left to right; used as given (not clamped).
    const QList<float> &peaks() const { return m_peaks; }
    void setPeaks(const QList<float> &peaks);
    // The played fraction, stored limited to 0...1.
    double progress() const { return m_progress; }
    void setProgress(double progress);
    Appearance appearance() const { return m_appearance; }
    void setAppearance(Appearance appearance);
    // Whether the track plays; only the liquid finish uses it.
    bool isPlaying() const { return m_isPlaying; }
    void setIsPlaying(bool playing);
    // Called once per press, at the release, with the fraction 0...1 there.
    void setOnSeek(std::function<void(double)> onSeek) { m_onSeek = std::move(onSeek); }
    // How far a key moves the position, as fractions of the track.
    const SliderKeys::Steps &keySteps() const { return m_keySteps; }
    void setKeySteps(const SliderKeys::Steps &steps) { m_keySteps = steps; }
    // The track moved on: the next key starts from the progress shown.
    void startKeysOver() { m_keys.forget(); }
    // The desktop asks for reduced motion: the finish stands still.
    void setReduceMotion(bool reduce);
    // The clock of finishes shown from now on (tests give their own).
    void setAnimationClock(AnimationClock::Now now) { m_now = std::move(now); }

    // The fraction under the pointer while a press lasts.
    const std::optional<double> &pendingSeekProgress() const { return m_pendingSeekProgress; }
    double shownProgress() const { return m_pendingSeekProgress.value_or(m_progress); }
    // The liquid finish while that appearance is shown, else none.
    const VadedaRedudWaveform *finish() const { return m_finish; }
    // Playing with real peaks, motion not reduced, the window shown and active.
    bool shouldAnimate() const;

    // The peaks drawn: the given ones, or the placeholder band when none.
    static QList<float> shownPeaks(const QList<float> &peaks);
    // The envelope for peaks in a frame: the upper edge left to right, the
    // lower edge back, closed; empty for fewer than two peaks.
    static QPainterPath envelopePath(const QList<float> &peaks, double width, double height);

    QSize sizeHint() const override { return QSize(160, 28); }

    double accessibleValue() const override { return shownProgress(); }
    double accessibleMinimum() const override { return 0; }
    double accessibleMaximum() const override { return 1; }
    void setAccessibleValue(double value) override;

protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void focusOutEvent(QFocusEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;
    bool event(QEvent *event) override;

private:
    double fractionAt(double x) const;
    void setPending(std::optional<double> fraction);
    // Repaints the strip between two played widths.
    void updateBetween(double fromFraction, double toFraction);
    void refreshAnimation();
    void watchWindow();

    QList<float> m_peaks;
    double m_progress = 0;
    Appearance m_appearance = Appearance::standard;
    bool m_isPlaying = false;
    bool m_reduceMotion = false;
    std::function<void(double)> m_onSeek;
    std::optional<double> m_pendingSeekProgress;
    SliderKeys::Steps m_keySteps;
    SliderKeys m_keys;
    VadedaRedudWaveform *m_finish = nullptr; // a child while shown
    AnimationClock::Now m_now;
    QPointer<QWindow> m_watchedWindow;
};
