#pragma once
// The strip along the bottom of the main window: the playing track (artwork,
// heart, title and artist), the transport, the elapsed and total time around
// the timeline (waveform or position slider), shuffle and repeat, mute and
// volume, and the cover mode, history and actions controls.
//
// It keeps no state of its own: it shows what the application state and its
// engine publish and every control calls one of their operations. Each part
// listens only to the properties it shows, so the position (ten changes a
// second while playing) repaints the time texts and the timeline, nothing else.

#include "models/Track.h"
#include "views/common/IconControl.h"

#include <QColor>
#include <QPointer>
#include <QWidget>

#include <functional>

class AppState;
class ArtworkButton;
class AudioEngineManager;
class FavoriteButton;
class PlaybackTimeline;
class PlayerIconButton;
class QMenu;
class SymbolButton;
class ThinSlider;
class TitleBlock;

class PlayerBarView : public QWidget
{
    Q_OBJECT
public:
    explicit PlayerBarView(AppState *appState, QWidget *parent = nullptr);

    // Width of the track summary column in a bar `barWidth` wide.
    static double summaryWidth(double barWidth);
    // Minimum widths of the timeline and of the spacers around the groups.
    static constexpr int timelineMinimumWidth = 170;

    // The actions menu as it would open now: "Add to Playlist", "Show in File
    // Manager", "Cover Mode" with a current track, empty without one.
    QMenu *buildActionsMenu(QWidget *parent = nullptr);

    // Puts "artist - title" on the clipboard, replacing what it held.
    static void copyTrackInfo(const Track &track);
    // Shows the playing track's file in the file manager; nothing without one.
    void showCurrentTrackInFinder();

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    PlayerIconButton *iconButton(QWidget *group, const IconControl &control, std::function<void()> action);

    QWidget *buildTrackSummary();
    QWidget *buildControlArea();
    QWidget *buildPlaybackControls();
    QWidget *buildTimeline();
    QWidget *buildPlaybackModes();
    QWidget *buildVolumeControl();
    QWidget *buildAdditionalActions();
    void connectState();

    void showTrack();
    // The cover, decoded and scaled away from this thread; the placeholder
    // meanwhile.
    void showArtwork(const std::optional<Track> &track);
    void showPlaying();
    void showShuffle();
    void showRepeat();
    void showMute();
    void showVolume();
    void showHistory();
    void presentCoverMode();
    void popUpActionsMenu();

    QPointer<AppState> m_state;
    QPointer<AudioEngineManager> m_engine;

    QWidget *m_summary = nullptr;
    ArtworkButton *m_artwork = nullptr;
    FavoriteButton *m_heart = nullptr;
    TitleBlock *m_titleBlock = nullptr;
    PlayerIconButton *m_previous = nullptr;
    PlayerIconButton *m_playPause = nullptr;
    PlayerIconButton *m_next = nullptr;
    PlaybackTimeline *m_timeline = nullptr;
    PlayerIconButton *m_shuffle = nullptr;
    PlayerIconButton *m_repeat = nullptr;
    PlayerIconButton *m_mute = nullptr;
    ThinSlider *m_volume = nullptr;
    PlayerIconButton *m_coverMode = nullptr;
    PlayerIconButton *m_history = nullptr;
    SymbolButton *m_actions = nullptr;
    QString m_artworkKey; // the cover shown or on its way
};
