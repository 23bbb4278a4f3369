#pragma once
// The timeline of the player views: the elapsed time, the position in the
// middle (the waveform, or a thin slider while the waveform is turned off)
// and a time on the right: the track's length in the player bar, the time
// left in the cover mode.
//
// It follows the state and its engine itself, each part listening only to
// what it shows: the position's ten changes a second repaint the time texts
// and the centre, nothing else. The waveform seeks once, at the release; the
// slider at every step of a drag.

#include <QPointer>
#include <QWidget>

class AppState;
class AudioEngineManager;
class ThinSlider;
class TimeLabel;
class WaveformView;

class PlaybackTimeline : public QWidget
{
    Q_OBJECT
public:
    enum class EndTime {
        duration,  // "totalTime": the track's length
        remaining, // "remainingTime": max(duration - position, 0)
    };
    struct Style
    {
        EndTime endTime = EndTime::duration;
        int spacing = 10;
        int centreHeight = 28;
        // The times' width, widened for texts that need more.
        int timeWidth = 30;
    };

    PlaybackTimeline(AppState *state, const Style &style, QWidget *parent = nullptr);

    // The time left as a time text; a difference that is not a number, or is
    // below 0 (the position past the end), shows "0:00".
    static QString remainingTimeText(double currentTime, double duration);

    WaveformView *waveform() const { return m_waveform; }
    ThinSlider *positionSlider() const { return m_positionSlider; }

private:
    void showTime();
    void showDuration();
    void showPosition();
    void showPlaying();
    void showPeaks();
    void showCentre();
    QString endText() const;
    void fitTimes(const QString &text);

    QPointer<AppState> m_state;
    QPointer<AudioEngineManager> m_engine;
    EndTime m_endTime;
    int m_timeWidth;
    // The length of the longest time text the widths were fitted to.
    qsizetype m_fittedLength = 0;
    TimeLabel *m_elapsed = nullptr;
    TimeLabel *m_end = nullptr;
    WaveformView *m_waveform = nullptr;
    ThinSlider *m_positionSlider = nullptr;
};
