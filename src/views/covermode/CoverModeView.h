#pragma once
// The full-window screen of the playing track: on black, the cover on the
// left 60 % (a click anywhere there leaves cover mode) and, beside it, one
// centred column: the favourite button, title and artist, the transport,
// the timeline with the elapsed and remaining time, the volume row and an
// actions menu.
//
// The main window shows it in place of its whole layout while the state's
// isCoverModePresented is true, builds it anew each time, and follows the
// flag with full screen. The view only ever sets the flag to false.
//
// It keeps no state of its own: each part listens only to what it shows, so
// the position (ten changes a second while playing) repaints the two times
// and the timeline's centre, nothing else. The cover is decoded and scaled
// off the main thread, once per picture and window size.

#include "app/RepeatMode.h"
#include "views/covermode/CoverModeMetrics.h"

#include <QPointer>
#include <QWidget>

#include <functional>

class AppState;
class AudioEngineManager;
class CoverArtwork;
class CoverModeIconButton;
class CoverModeSlider;
class QMenu;
class SymbolButton;
class TextLine;
class TimeLabel;
class WaveformView;

class CoverModeView : public QWidget
{
    Q_OBJECT
public:
    explicit CoverModeView(AppState *appState, QWidget *parent = nullptr);

    // --- Rules of what is shown ---

    // Whether "previous" can go anywhere: not without a track or a queue;
    // from any entry after the first; from the first only when the queue
    // repeats.
    static bool hasPrevious(bool hasTrack, qsizetype queueCount, qint64 currentIndex, RepeatMode repeatMode);
    // Whether "next" can go anywhere: not without a track or a queue; from
    // any entry before the last; from the last unless repeat is off.
    static bool hasNext(bool hasTrack, qsizetype queueCount, qint64 currentIndex, RepeatMode repeatMode);
    // The time left, as a time text: max(duration - position, 0), a
    // difference that is not a number counting as 0.
    static QString remainingTimeText(double currentTime, double duration);
    // The volume after "volume up" from `volume` (single precision, at most 1).
    static float increasedVolume(float volume);

    bool hasPrevious() const;
    bool hasNext() const;
    const CoverModeMetrics &metrics() const { return m_metrics; }

    // --- Actions ---

    // The actions menu as it would open now: "Add to Playlist", "Show in
    // File Manager" and a separator with a current track, then always
    // "Exit Cover Mode".
    QMenu *buildPlayerMenu(QWidget *parent = nullptr);
    // Unmutes (restoring the volume from before the mute), then raises the
    // volume by 0.1, up to 1.
    void unmuteAndIncreaseVolume();
    // Shows the playing track's file in the file manager; nothing without one.
    void showCurrentTrackInFinder();
    // Sets the state's isCoverModePresented to false.
    void exitCoverMode();

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    struct IconControl
    {
        const char *id; // object name, for tests
        const char *symbol;
        qreal size;
        QColor (*color)();
        const char *name; // accessible name
        const char *help = nullptr;
    };
    CoverModeIconButton *iconButton(QWidget *group, const IconControl &control, std::function<void()> action);
    std::function<void()> onState(void (AppState::*operation)());
    std::function<void()> onEngine(void (AudioEngineManager::*operation)());

    QWidget *buildInformationColumn();
    QWidget *buildTrackInformation(QWidget *column);
    QWidget *buildPlaybackControls(QWidget *column);
    QWidget *buildTimeline(QWidget *column);
    QWidget *buildVolumeControl(QWidget *column);
    void connectState();
    void applyMetrics();

    void showTrack();
    void showFavorite();
    void showTransport();
    void showPlaying();
    void showTime();
    void showDuration();
    void showPosition();
    void showMute();
    void showVolume();
    void showTimelineCentre();
    void showPeaks();
    void popUpPlayerMenu();

    QPointer<AppState> m_state;
    QPointer<AudioEngineManager> m_engine;
    CoverModeMetrics m_metrics;

    CoverArtwork *m_cover = nullptr;
    QWidget *m_column = nullptr;
    SymbolButton *m_favorite = nullptr;
    TextLine *m_title = nullptr;
    TextLine *m_artist = nullptr;
    CoverModeIconButton *m_previous = nullptr;
    CoverModeIconButton *m_playPause = nullptr;
    CoverModeIconButton *m_next = nullptr;
    QWidget *m_timeline = nullptr;
    TimeLabel *m_elapsed = nullptr;
    TimeLabel *m_remaining = nullptr;
    WaveformView *m_waveform = nullptr;
    CoverModeSlider *m_positionSlider = nullptr;
    QWidget *m_volumeRow = nullptr;
    CoverModeIconButton *m_mute = nullptr;
    CoverModeSlider *m_volume = nullptr;
    CoverModeIconButton *m_volumeUp = nullptr;
    SymbolButton *m_menu = nullptr;
};
