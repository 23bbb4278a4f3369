#pragma once
// The full-window screen of the playing track: on black, the cover on the
// left 60 % (a click anywhere there leaves cover mode) and, beside it, one
// centred column: the favourite button, title and artist, the transport,
// the timeline with the elapsed and remaining time, the volume row and an
// actions menu.
//
// The main window shows it in place of its whole layout while the state's
// isCoverModePresented is true, builds it anew each time, and follows the
// flag with full screen. The view only ever sets the flag to false, and says
// so through exitRequested; a window that removes the view then should do
// it with deleteLater, since the request comes from inside one of its clicks.
// Its controls are reached with Tab in the order shown, the cover area first;
// the buttons take Space, the sliders their arrows. A click leaves the
// keyboard where it was, and every other key (c, the comma and full stop, m,
// l...) reaches the main window as before; the window gives the keyboard to
// the view itself when it shows it, so Space still plays and pauses there.
//
// It keeps no state of its own: each part listens only to what it shows, so
// the position (ten changes a second while playing) repaints the two times
// and the timeline's centre, nothing else. The cover is decoded and scaled
// off the main thread, once per picture and window size.

#include "app/RepeatMode.h"
#include "views/common/IconControl.h"
#include "views/covermode/CoverModeMetrics.h"

#include <QPointer>
#include <QWidget>

#include <functional>

class AppState;
class AudioEngineManager;
class CoverArtwork;
class CoverModeIconButton;
class CoverModeSlider;
class FavoriteButton;
class PlaybackTimeline;
class QMenu;
class CoverTextLine;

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
    // Sets the state's isCoverModePresented to false, then emits
    // exitRequested (while the view still exists).
    void exitCoverMode();

Q_SIGNALS:
    // The user asked to leave cover mode here: a click on the cover area or
    // the menu's "Exit Cover Mode". The state's flag is already false.
    void exitRequested();

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    CoverModeIconButton *iconButton(QWidget *group, const IconControl &control, std::function<void()> action);

    QWidget *buildInformationColumn();
    QWidget *buildTrackInformation(QWidget *column);
    QWidget *buildPlaybackControls(QWidget *column);
    QWidget *buildVolumeControl(QWidget *column);
    void connectState();
    void applyMetrics();

    void showTrack();
    void showTransport();
    void showPlaying();
    void showMute();
    void showVolume();
    void popUpPlayerMenu();

    QPointer<AppState> m_state;
    QPointer<AudioEngineManager> m_engine;
    CoverModeMetrics m_metrics;

    CoverArtwork *m_cover = nullptr;
    QWidget *m_column = nullptr;
    FavoriteButton *m_favorite = nullptr;
    CoverTextLine *m_title = nullptr;
    CoverTextLine *m_artist = nullptr;
    CoverModeIconButton *m_previous = nullptr;
    CoverModeIconButton *m_playPause = nullptr;
    CoverModeIconButton *m_next = nullptr;
    PlaybackTimeline *m_timeline = nullptr;
    QWidget *m_volumeRow = nullptr;
    CoverModeIconButton *m_mute = nullptr;
    CoverModeSlider *m_volume = nullptr;
    CoverModeIconButton *m_volumeUp = nullptr;
    SymbolButton *m_menu = nullptr;
};
