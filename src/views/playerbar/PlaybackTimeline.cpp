#include "views/playerbar/PlaybackTimeline.h"

#include "app/AppState.h"
#include "audio/engine/AudioEngineManager.h"
#include "theme/SystemAppearance.h"
#include "views/common/ThinSlider.h"
#include "views/playerbar/PlayerBarParts.h"
#include "views/playerbar/WaveformView.h"

#include <QHBoxLayout>

#include <algorithm>
#include <cmath>

namespace {

// What the keys move the position by: a few seconds, or half a minute.
constexpr double keyStepSeconds = 5;
constexpr double keyPageSeconds = 30;

} // namespace

PlaybackTimeline::PlaybackTimeline(AppState *state, const Style &style, QWidget *parent)
    : QWidget(parent),
      m_state(state),
      m_engine(state->audioEngine()),
      m_endTime(style.endTime),
      m_timeWidth(style.timeWidth)
{
    setObjectName(QStringLiteral("timeline"));
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(style.spacing);

    m_elapsed = new TimeLabel(Qt::AlignRight, this);
    m_elapsed->setObjectName(QStringLiteral("elapsedTime"));
    m_elapsed->setAccessibleDescription(QStringLiteral("Elapsed Time"));
    m_elapsed->setFixedWidth(style.timeWidth);
    m_end = new TimeLabel(Qt::AlignLeft, this);
    const bool remaining = m_endTime == EndTime::remaining;
    m_end->setObjectName(remaining ? QStringLiteral("remainingTime") : QStringLiteral("totalTime"));
    m_end->setAccessibleDescription(remaining ? QStringLiteral("Remaining Time") : QStringLiteral("Duration"));
    m_end->setFixedWidth(style.timeWidth);

    // The centre takes what the times leave; its own size hint plays no part.
    const QSizePolicy centrePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    m_waveform = new WaveformView(this);
    m_waveform->setObjectName(QStringLiteral("waveform"));
    m_waveform->setAccessibleName(QStringLiteral("Playback Position"));
    m_waveform->setSizePolicy(centrePolicy);
    m_waveform->setFixedHeight(style.centreHeight);
    // Seeks once, at the release, by the duration of that moment.
    m_waveform->setOnSeek([engine = m_engine](double fraction) {
        if (engine)
            engine->seek(fraction * engine->duration());
    });
    m_positionSlider = new ThinSlider(this);
    m_positionSlider->setObjectName(QStringLiteral("positionSlider"));
    m_positionSlider->setAccessibleName(QStringLiteral("Playback Position"));
    m_positionSlider->setSizePolicy(centrePolicy);
    m_positionSlider->setFixedHeight(style.centreHeight);
    m_positionSlider->setKeySteps({keyStepSeconds, keyPageSeconds});
    m_positionSlider->setKeysEndMovesOn(true);
    // Every drag step seeks.
    connect(m_positionSlider, &ThinSlider::valueWritten, this, [this](double seconds) {
        if (m_engine)
            m_engine->seek(seconds);
    });

    layout->addWidget(m_elapsed);
    layout->addWidget(m_waveform, 1);
    layout->addWidget(m_positionSlider, 1);
    layout->addWidget(m_end);

    AudioEngineManager *engine = m_engine.data();
    connect(engine, &AudioEngineManager::currentTimeChanged, this, [this] {
        showTime();
        showPosition();
    });
    connect(engine, &AudioEngineManager::durationChanged, this, &PlaybackTimeline::showDuration);
    // Quick presses add up within one track only: a seek past its end, or
    // any other change of track, starts them over in the new one.
    connect(engine, &AudioEngineManager::currentTrackChanged, this, [this] {
        m_waveform->startKeysOver();
        m_positionSlider->startKeysOver();
    });
    connect(engine, &AudioEngineManager::isPlayingChanged, this, &PlaybackTimeline::showPlaying);
    connect(state, &AppState::showWaveformChanged, this, &PlaybackTimeline::showCentre);
    connect(state, &AppState::useVadedaRedudWaveformChanged, this, &PlaybackTimeline::showCentre);
    connect(state, &AppState::waveformPeaksChanged, this, &PlaybackTimeline::showPeaks);
    // The desktop's reduced-motion setting stills the liquid finish.
    SystemAppearance &appearance = SystemAppearance::shared();
    m_waveform->setReduceMotion(appearance.reduceMotion());
    connect(&appearance, &SystemAppearance::reduceMotionChanged, m_waveform, &WaveformView::setReduceMotion);

    showTime();
    showDuration();
    showPlaying();
    showPeaks();
    showCentre();
}

QString PlaybackTimeline::remainingTimeText(double currentTime, double duration)
{
    const double remaining = duration - currentTime;
    return formatDuration(std::isnan(remaining) ? 0.0 : std::max(remaining, 0.0));
}

QString PlaybackTimeline::endText() const
{
    if (m_endTime == EndTime::remaining)
        return remainingTimeText(m_engine->currentTime(), m_engine->duration());
    return formatDuration(m_engine->duration());
}

void PlaybackTimeline::fitTimes(const QString &text)
{
    // Both times as wide as the longest text shown for this length, so the
    // centre stays between equal widths; the style's width is the least.
    if (text.size() <= m_fittedLength)
        return;
    m_fittedLength = text.size();
    const int width = std::max(m_timeWidth, m_elapsed->wholeWidth(text));
    m_elapsed->setFixedWidth(width);
    m_end->setFixedWidth(width);
}

void PlaybackTimeline::showTime()
{
    const QString elapsed = formatDuration(m_engine->currentTime());
    // A position past a length not known yet may need more room.
    fitTimes(elapsed);
    m_elapsed->setText(elapsed);
    if (m_endTime == EndTime::remaining) {
        const QString end = endText();
        fitTimes(end);
        m_end->setText(end);
    }
}

void PlaybackTimeline::showDuration()
{
    // Fitted anew for each length: a short track after a long book gets the
    // style's width back.
    m_fittedLength = 0;
    fitTimes(formatDuration(m_engine->duration()));
    m_end->setText(endText());
    const double duration = m_engine->duration();
    m_positionSlider->setRange(0, std::max(duration, 1.0));
    // Without a length the waveform's keys move by parts of the whole.
    if (duration > 0)
        m_waveform->setKeySteps({keyStepSeconds / duration, keyPageSeconds / duration});
    else
        m_waveform->setKeySteps({});
    showPosition();
}

void PlaybackTimeline::showPosition()
{
    const double duration = m_engine->duration();
    m_waveform->setProgress(duration > 0 ? m_engine->currentTime() / duration : 0.0);
    m_positionSlider->setValue(m_engine->currentTime());
}

void PlaybackTimeline::showPlaying()
{
    m_waveform->setIsPlaying(m_engine->isPlaying());
}

void PlaybackTimeline::showPeaks()
{
    m_waveform->setPeaks(m_state->waveformPeaks());
}

void PlaybackTimeline::showCentre()
{
    const bool waveform = m_state->showWaveform();
    // A finish shown again starts from the beginning of its sweep.
    m_waveform->setAppearance(waveform && m_state->useVadedaRedudWaveform() ? WaveformView::Appearance::vadedaRedud
                                                                            : WaveformView::Appearance::standard);
    m_waveform->setVisible(waveform);
    m_positionSlider->setVisible(!waveform);
}
