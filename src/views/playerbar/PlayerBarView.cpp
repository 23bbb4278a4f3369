/*
 * Builds the strip's controls in nested rows and keeps them in step with the application state and
 * its engine. Control runs in a circle: a press or a drag calls an operation on one of the two,
 * its change signal calls the matching show method, and that reads the value back and updates the
 * widget. The constructor therefore builds first, connects next and then calls the show methods
 * once, as signals report only later changes. The show methods use the engine, the state and the
 * widgets without a check, while the handlers written here test the guarded pointers before using
 * them.
 */
#include "views/playerbar/PlayerBarView.h"

#include "app/AppState.h"
#include "audio/engine/AudioEngineManager.h"
#include "services/nowplaying/CoverImages.h"
#include "theme/OrvantisTheme.h"
#include "views/common/FavoriteButton.h"
#include "views/common/SymbolButton.h"
#include "views/common/ThinSlider.h"
#include "views/common/TrackActions.h"
#include "views/playerbar/PlaybackTimeline.h"
#include "views/playerbar/PlayerBarParts.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QMenu>
#include <QPainter>
#include <QSpacerItem>

#include <algorithm>

namespace {

// Giving the owner to the constructor installs the layout on it, so the owner must not have one
// yet. The margins are cleared because the style's default ones would shift the groups.
QHBoxLayout *row(QWidget *owner, int spacing)
{
    auto *layout = new QHBoxLayout(owner);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(spacing);
    return layout;
}

// A flexible gap that never goes below `minimum`; all of them and the
// timeline share the width the fixed groups leave, evenly.
void addFlexibleSpace(QHBoxLayout *layout, int minimum)
{
    layout->addSpacerItem(new QSpacerItem(minimum, 0, QSizePolicy::MinimumExpanding, QSizePolicy::Minimum));
    // setStretch goes by index, so this must follow the insertion directly: the last item is the
    // gap just added. Its factor of 1 equals the timeline's.
    layout->setStretch(layout->count() - 1, 1);
}

// Returns the theme's function itself, not a colour taken from it, so a button keeps a valid role
// when the theme changes.
SymbolButton::ColorRole switchRole(bool on)
{
    return on ? &OrvantisTheme::buttonActive : &OrvantisTheme::mainText;
}

} // namespace

// The state must not be null and must have an engine: the initialiser list reads the one, and the
// show calls below read the other.
PlayerBarView::PlayerBarView(AppState *appState, QWidget *parent)
    : QWidget(parent),
      m_state(appState),
      m_engine(appState->audioEngine())
{
    setFixedHeight(OrvantisTheme::playbarHeight);
    setAccessibleName(QStringLiteral("Player"));

    auto *layout = row(this, 20);
    m_summary = buildTrackSummary();
    layout->addWidget(m_summary);
    // The stretch of 1 gives this area all the width that the summary, fixed in resizeEvent,
    // leaves over.
    layout->addWidget(buildControlArea(), 1);
    // Every control is a Tab stop in the order shown, the sliders among the buttons.
    reachButtonsWithTab(this);

    connectState();
    showTrack();
    showPlaying();
    showShuffle();
    showRepeat();
    showMute();
    showVolume();
    showHistory();
}

double PlayerBarView::summaryWidth(double barWidth)
{
    // A bar 1110 wide gives a column of 300. Below 814 (220 x 3.7) the floor of 220 applies, and
    // further narrowing is taken from the controls alone.
    return std::max(barWidth / 3.7, 220.0);
}

// --- Building ---

QWidget *PlayerBarView::buildTrackSummary()
{
    auto *summary = new QWidget(this);
    summary->setObjectName(QStringLiteral("trackSummary"));
    auto *layout = row(summary, 0);
    layout->setContentsMargins(19, 0, 0, 0);
    layout->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);

    m_artwork = new ArtworkButton(summary);
    m_artwork->setObjectName(QStringLiteral("artwork"));
    m_artwork->setToolTip(QStringLiteral("Show Playing Track Folder"));
    m_artwork->setAccessibleName(QStringLiteral("Artwork"));
    connect(m_artwork, &QAbstractButton::clicked, this, [this] {
        // The state is held by a guarded pointer, which turns null when the state is destroyed
        // before this view.
        if (m_state)
            m_state->revealPlayingTrackFolder();
    });

    m_heart = new FavoriteButton(m_state, summary);
    m_heart->setObjectName(QStringLiteral("heart"));
    m_heart->setSymbolSize(9);
    m_heart->setFixedSize(30, 50);
    // Without a track an empty space of the same width stands in its place.
    QSizePolicy keepPlace = m_heart->sizePolicy();
    // A layout skips hidden widgets by default; without this the title block's place would start
    // 30 pixels further left whenever the heart is hidden.
    keepPlace.setRetainSizeWhenHidden(true);
    m_heart->setSizePolicy(keepPlace);

    m_titleBlock = new TitleBlock(summary);
    m_titleBlock->setObjectName(QStringLiteral("titleBlock"));
    m_titleBlock->setFixedHeight(50);
    QSizePolicy titlePlace = m_titleBlock->sizePolicy();
    titlePlace.setRetainSizeWhenHidden(true);
    m_titleBlock->setSizePolicy(titlePlace);
    connect(m_titleBlock, &QAbstractButton::clicked, this, [this] {
        // The engine is tested first, because asking a destroyed one for its track would fail; the
        // second test keeps the optional from being read while empty.
        if (m_engine && m_engine->currentTrack())
            copyTrackInfo(*m_engine->currentTrack());
    });

    layout->addWidget(m_artwork);
    layout->addWidget(m_heart);
    // The title block takes what the artwork and the heart leave of the column, and its painting
    // elides both lines to that width.
    layout->addWidget(m_titleBlock, 1);
    return summary;
}

// Only the timeline and the four gaps have a stretch factor; the groups keep their own widths. At
// the narrowest, the stretching items take 170 + 18 + 18 + 22 + 22 = 250 pixels.
QWidget *PlayerBarView::buildControlArea()
{
    auto *area = new QWidget(this);
    area->setObjectName(QStringLiteral("controlArea"));
    auto *layout = row(area, 0);
    layout->addWidget(buildPlaybackControls());
    addFlexibleSpace(layout, 18);
    layout->addWidget(buildTimeline(), 1);
    addFlexibleSpace(layout, 18);
    layout->addWidget(buildPlaybackModes());
    addFlexibleSpace(layout, 22);
    layout->addWidget(buildVolumeControl());
    addFlexibleSpace(layout, 22);
    layout->addWidget(buildAdditionalActions());
    return area;
}

PlayerIconButton *PlayerBarView::iconButton(QWidget *group, const IconControl &control, std::function<void()> action)
{
    return makeIconButton<PlayerIconButton>(group, control, this, std::move(action));
}

QWidget *PlayerBarView::buildPlaybackControls()
{
    auto *group = new QWidget(this);
    group->setObjectName(QStringLiteral("playbackControls"));
    auto *layout = row(group, 0);
    m_previous =
        iconButton(group, {"previous", "backward.end.fill", 13, &OrvantisTheme::highlightText, "Previous Track"},
                   callingWhileAlive(m_state.data(), &AppState::playPrevious));
    // The symbol and the name given here are only starting values: showPlaying() replaces both,
    // first from the constructor and then on each isPlayingChanged.
    m_playPause = iconButton(group, {"playPause", "play.circle.fill", 26, &OrvantisTheme::highlightText, "Play"},
                             callingWhileAlive(m_engine.data(), &AudioEngineManager::togglePlayPause));
    m_next = iconButton(group, {"next", "forward.end.fill", 13, &OrvantisTheme::highlightText, "Next Track"},
                        callingWhileAlive(m_state.data(), &AppState::playNext));
    layout->addWidget(m_previous);
    layout->addSpacing(8);
    layout->addWidget(m_playPause);
    layout->addSpacing(8);
    layout->addWidget(m_next);
    return group;
}

QWidget *PlayerBarView::buildTimeline()
{
    // The style is filled by position: end time, spacing, centre height, time width. A change to
    // the order of the fields in Style has to be followed here.
    m_timeline = new PlaybackTimeline(m_state, {PlaybackTimeline::EndTime::duration, 10, 28, 30}, this);
    m_timeline->setMinimumWidth(timelineMinimumWidth);
    return m_timeline;
}

QWidget *PlayerBarView::buildPlaybackModes()
{
    auto *group = new QWidget(this);
    group->setObjectName(QStringLiteral("playbackModes"));
    auto *layout = row(group, 10);
    m_shuffle = iconButton(group, {"shuffle", "shuffle", 13, &OrvantisTheme::mainText, "Shuffle", "Shuffle", true},
                           callingWhileAlive(m_state.data(), &AppState::toggleShuffle));
    // The tooltip is left out here because it depends on the mode; showRepeat() sets it together
    // with the symbol.
    m_repeat = iconButton(group, {"repeat", "repeat", 13, &OrvantisTheme::mainText, "Repeat", nullptr, true},
                          callingWhileAlive(m_state.data(), &AppState::cycleRepeatMode));
    layout->addWidget(m_shuffle);
    layout->addWidget(m_repeat);
    return group;
}

QWidget *PlayerBarView::buildVolumeControl()
{
    auto *group = new QWidget(this);
    group->setObjectName(QStringLiteral("volumeControl"));
    auto *layout = row(group, 18);
    m_mute = iconButton(
        group, {"mute", "speaker.wave.2.fill", 13, &OrvantisTheme::highlightText, "Mute", "Toggle mute (m)", true},
        callingWhileAlive(m_engine.data(), &AudioEngineManager::toggleMute));
    m_volume = new ThinSlider(group);
    m_volume->setObjectName(QStringLiteral("volume"));
    m_volume->setAccessibleName(QStringLiteral("Volume"));
    m_volume->setFixedSize(65, 16);
    // The same scale as the engine's volume, so values pass in both directions without conversion
    // other than between double and float.
    m_volume->setRange(0, 1);
    // The engine's volume handler ends the mute for a value above 0.
    connect(m_volume, &ThinSlider::valueWritten, this, [this](double volume) {
        // The slider writes a double and the engine takes a float: 0.7 is handed over as about
        // 0.69999999. The volumeChanged signal then brings the engine's own value back through
        // showVolume().
        if (m_engine)
            m_engine->setVolume(float(volume));
    });
    layout->addWidget(m_mute);
    layout->addWidget(m_volume);
    return group;
}

QWidget *PlayerBarView::buildAdditionalActions()
{
    auto *group = new QWidget(this);
    group->setObjectName(QStringLiteral("additionalActions"));
    auto *layout = row(group, 10);
    m_coverMode =
        iconButton(group, {"coverMode", "record.circle", 13, &OrvantisTheme::mainText, "Cover Mode", "Cover Mode (c)"},
                   [this] { presentCoverMode(); });
    m_history = iconButton(
        group, {"history", "list.bullet", 13, &OrvantisTheme::mainText, "History", "History (h)", true}, [this] {
            // Negates the state's value, not the button's checked mark, so the button stays right
            // when the history was opened or closed by other means.
            if (m_state)
                m_state->setIsPlaybackQueuePresented(!m_state->isPlaybackQueuePresented());
        });
    m_actions = new SymbolButton(group);
    m_actions->setObjectName(QStringLiteral("actions"));
    m_actions->setAccessibleName(QStringLiteral("Actions"));
    m_actions->setSymbol(QStringLiteral("ellipsis"));
    m_actions->setSymbolSize(13);
    m_actions->setColorRole(&OrvantisTheme::mainText);
    m_actions->setFixedSize(13, 32);
    connect(m_actions, &QAbstractButton::clicked, this, &PlayerBarView::popUpActionsMenu);

    layout->addWidget(m_coverMode);
    layout->addWidget(m_history);
    // The menu button's own insets: 13 before it, 20 after it.
    layout->addSpacing(13);
    layout->addWidget(m_actions);
    layout->addSpacing(20);
    return group;
}

// --- Following the state ---

void PlayerBarView::connectState()
{
    // The view is the receiver of every connection, so Qt drops them when it is destroyed and no
    // show method can run on a dead view.
    AudioEngineManager *engine = m_engine.data();
    connect(engine, &AudioEngineManager::currentTrackChanged, this, &PlayerBarView::showTrack);
    connect(engine, &AudioEngineManager::isPlayingChanged, this, &PlayerBarView::showPlaying);
    connect(engine, &AudioEngineManager::volumeChanged, this, &PlayerBarView::showVolume);
    connect(engine, &AudioEngineManager::isMutedChanged, this, &PlayerBarView::showMute);

    AppState *state = m_state.data();
    connect(state, &AppState::isShuffleEnabledChanged, this, &PlayerBarView::showShuffle);
    connect(state, &AppState::repeatModeChanged, this, &PlayerBarView::showRepeat);
    connect(state, &AppState::isPlaybackQueuePresentedChanged, this, &PlayerBarView::showHistory);
    // Colours are read while painting: a new theme needs one repaint.
    connect(state, &AppState::selectedThemeChanged, this, qOverload<>(&QWidget::update));
}

// Brings everything that depends on the track up to date in one go. Each part copes with an empty
// optional, so the same path serves a new track and the end of playback.
void PlayerBarView::showTrack()
{
    const std::optional<Track> &track = m_engine->currentTrack();
    showArtwork(track);
    m_heart->setVisible(track.has_value());
    m_titleBlock->setLines(track ? track->title : QString(), track ? track->artist : QString());
    m_titleBlock->setEnabled(track.has_value());
    // Without a track there is nothing to read or press: hidden, its place kept.
    m_titleBlock->setVisible(track.has_value());
    m_titleBlock->setAccessibleName(track ? track->title + QStringLiteral(", ") + track->artist : QString());
    // Without a track buildActionsMenu() returns an empty menu, so the button that opens it is
    // disabled.
    m_actions->setEnabled(track.has_value());
}

// Tries the cheapest answer first: no picture, the picture already shown or requested, one kept in
// memory, and last a request that is answered later. m_artworkKey is set before the request, as
// the answer is compared with it.
void PlayerBarView::showArtwork(const std::optional<Track> &track)
{
    const std::optional<CoverImages::Picture> picture = track ? CoverImages::picture(*track) : std::nullopt;
    if (!picture) {
        // With the key cleared, an answer still on its way for the previous track no longer
        // matches and is dropped.
        m_artworkKey.clear();
        m_artwork->setArtwork(std::nullopt);
        return;
    }
    // Two tracks in a row with the same picture key keep the cover without a flash of the
    // placeholder, and a request under way is not made twice. A picture that came back null is
    // likewise not requested again until the key has changed.
    if (picture->key == m_artworkKey)
        return;
    m_artworkKey = picture->key;
    // The size in device pixels: 50 by 50 becomes 100 by 100 on a screen with a ratio of 2, which
    // keeps the cover sharp there.
    const QSize pixels = m_artwork->size() * m_artwork->devicePixelRatioF();
    const auto show = [this](const QImage &image) {
        m_artwork->setArtwork(image.isNull() ? std::nullopt : std::optional<QImage>(image));
    };
    if (const std::optional<QImage> kept = CoverImages::shared().kept(*picture, pixels)) {
        show(*kept);
        return;
    }
    // Takes the old cover away at once; otherwise it would stand beside the new title until the
    // answer arrives.
    m_artwork->setArtwork(std::nullopt);
    // Passing this view as the context runs the continuation in the view's thread, where widgets
    // may be touched, and drops it if the view is gone. The key is copied because the local
    // picture ends with this call. If cover A is requested and then B, A's late answer finds B in
    // m_artworkKey and is ignored.
    CoverImages::shared().filling(*picture, pixels).then(this, [this, show, key = picture->key](const QImage &image) {
        if (key == m_artworkKey)
            show(image);
    });
}

void PlayerBarView::showPlaying()
{
    const bool playing = m_engine->isPlaying();
    m_playPause->setSymbol(playing ? QStringLiteral("pause.circle.fill") : QStringLiteral("play.circle.fill"));
    // The name tells what a press will do, not the present state: "Pause" while playing.
    m_playPause->setAccessibleName(playing ? QStringLiteral("Pause") : QStringLiteral("Play"));
}

void PlayerBarView::showShuffle()
{
    const bool on = m_state->isShuffleEnabled();
    m_shuffle->setColorRole(switchRole(on));
    m_shuffle->setChecked(on);
}

void PlayerBarView::showRepeat()
{
    const RepeatMode mode = m_state->repeatMode();
    m_repeat->setSymbol(mode.iconName());
    // Every mode other than off lights the button; the symbol and the help text, both taken from
    // the mode, tell such modes apart.
    m_repeat->setColorRole(switchRole(mode != RepeatMode::off));
    m_repeat->setToolTip(mode.helpText());
    // The mode is part of the name, which a screen reader reads on each
    // change; it keeps a description until told it changed, and a tooltip
    // alone never tells it.
    m_repeat->setAccessibleName(QStringLiteral("Repeat: ") + mode.helpText());
    m_repeat->setAccessibleDescription(mode.helpText());
    m_repeat->setChecked(mode != RepeatMode::off);
}

// Changes only the button. The slider is moved by showVolume() alone, so a mute by itself does not
// shift it from here.
void PlayerBarView::showMute()
{
    const bool muted = m_engine->isMuted();
    m_mute->setSymbol(muted ? QStringLiteral("speaker.slash.fill") : QStringLiteral("speaker.wave.2.fill"));
    m_mute->setChecked(muted);
}

void PlayerBarView::showVolume()
{
    m_volume->setValue(double(m_engine->volume()));
}

void PlayerBarView::showHistory()
{
    const bool shown = m_state->isPlaybackQueuePresented();
    m_history->setColorRole(switchRole(shown));
    m_history->setChecked(shown);
}

// --- Actions ---

QMenu *PlayerBarView::buildActionsMenu(QWidget *parent)
{
    // Built anew for each opening, so the entries fit the track playing at that moment. The result
    // is never null; called without a parent, the caller has to delete it.
    auto *menu = new QMenu(parent);
    if (!m_engine || !m_state || !m_engine->currentTrack())
        return menu;
    TrackActions::addTrackEntries(menu, m_state, *m_engine->currentTrack());
    connect(menu->addAction(QStringLiteral("Cover Mode")), &QAction::triggered, this, &PlayerBarView::presentCoverMode);
    return menu;
}

// Shared by the cover mode button and the menu entry, so both take the same way.
void PlayerBarView::presentCoverMode()
{
    if (m_state)
        m_state->setIsCoverModePresented(true);
}

void PlayerBarView::popUpActionsMenu()
{
    QMenu *menu = buildActionsMenu(this);
    // popup() returns at once, so the menu has to outlive this call. As a child of the bar it
    // would otherwise stay in memory after closing, one more for each opening.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    // The point (0, height) in the button's own coordinates puts the menu's corner right below its
    // lower left corner.
    menu->popup(m_actions->mapToGlobal(QPoint(0, m_actions->height())));
}

void PlayerBarView::copyTrackInfo(const Track &track)
{
    QClipboard *clipboard = QGuiApplication::clipboard();
    clipboard->clear();
    // The artist comes first here, while the title block's accessible name starts with the title.
    // An empty artist still leaves the separator: " - Title".
    clipboard->setText(track.artist + QStringLiteral(" - ") + track.title);
}

void PlayerBarView::showCurrentTrackInFinder()
{
    TrackActions::revealCurrentTrack(m_engine);
}

// --- Frame ---

void PlayerBarView::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.fillRect(rect(), OrvantisTheme::windowPlaybarSurface());
}

void PlayerBarView::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    // At 1000 pixels the column is 1000 / 3.7 = 270.27, rounded to 270; after the row's spacing of
    // 20 the controls get 710.
    m_summary->setFixedWidth(qRound(summaryWidth(width())));
    // Lay out with the new column width now, not on a later turn.
    if (layout())
        layout()->activate();
}
