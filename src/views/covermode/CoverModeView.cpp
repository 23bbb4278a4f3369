/*
 * Assembles cover mode: the cover on the left, a column of track texts and playback controls
 * beside it, both placed by hand from CoverModeMetrics. Data runs in a circle: the controls call
 * the engine or the app state, whose change signals run the show methods, and these read the
 * current values back into the widgets. The static rules for previous, next and volume take plain
 * values and touch no member. Leaving goes through exitCoverMode(), whether from the cover or from
 * the menu.
 */
#include "views/covermode/CoverModeView.h"

#include "app/AppState.h"
#include "audio/engine/AudioEngineManager.h"
#include "theme/OrvantisTheme.h"
#include "views/common/FavoriteButton.h"
#include "views/common/TrackActions.h"
#include "views/covermode/CoverModeControls.h"
#include "views/covermode/CoverModeParts.h"
#include "views/covermode/DarkBackdropPainting.h"
#include "views/playerbar/PlaybackTimeline.h"

#include <QBoxLayout>
#include <QMenu>
#include <QPaintEvent>
#include <QPainter>

#include <algorithm>
#include <cmath>

namespace {

constexpr int columnSpacing = 20;
constexpr int volumeSpacing = 10;
constexpr int volumeSliderHeight = 20;
constexpr int squareButton = 32;

// Passing the owner to the constructor installs the layout on it and gives it ownership. The zero
// margins let the widths computed in applyMetrics() reach the contents undiminished.
template<typename Layout>
Layout *boxOf(QWidget *owner, int spacing)
{
    auto *layout = new Layout(owner);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(spacing);
    return layout;
}

// Halves go away from zero, also for the negative left edge of a narrow window: -25.5 becomes -26.
int rounded(double value)
{
    return int(std::lround(value));
}

} // namespace

// The order matters: the show methods and applyMetrics() dereference widgets that only exist once
// the cover and the column are built. The signals report later changes only, so each show method
// runs once here to take over the present state.
CoverModeView::CoverModeView(AppState *appState, QWidget *parent)
    : QWidget(parent),
      m_state(appState),
      m_engine(appState->audioEngine())
{
    setAccessibleName(QStringLiteral("Cover Mode"));
    // Qt then skips clearing the background, so paintEvent() has to cover every pixel it is asked
    // for.
    setAttribute(Qt::WA_OpaquePaintEvent);

    m_cover = new CoverArtwork(this);
    m_cover->setObjectName(QStringLiteral("cover"));
    m_cover->setToolTip(QStringLiteral("Exit Cover Mode (c)"));
    m_cover->setAccessibleName(QStringLiteral("Exit Cover Mode"));
    connect(m_cover, &QAbstractButton::clicked, this, &CoverModeView::exitCoverMode);

    m_column = buildInformationColumn();
    reachButtonsWithTab(this);
    // On its black backdrop everything is drawn in light colours, whatever
    // the theme.
    new DarkBackdropPainting(this);

    connectState();
    showTrack();
    showTransport();
    showPlaying();
    showMute();
    showVolume();
    applyMetrics();
}

// --- Rules ---

bool CoverModeView::hasPrevious(bool hasTrack, qsizetype queueCount, qint64 currentIndex, RepeatMode repeatMode)
{
    if (!hasTrack || queueCount == 0)
        return false;
    // At index 0 only RepeatMode::all leaves the button enabled, even with a single track in the
    // queue; any other mode needs an earlier entry.
    return currentIndex > 0 || repeatMode == RepeatMode::all;
}

// Looser than hasPrevious() at the edge of the queue: on the last of three tracks, index 2, 3 < 3
// fails, and then every mode except off still allows a next track.
bool CoverModeView::hasNext(bool hasTrack, qsizetype queueCount, qint64 currentIndex, RepeatMode repeatMode)
{
    if (!hasTrack || queueCount == 0)
        return false;
    return currentIndex + 1 < queueCount || repeatMode != RepeatMode::off;
}

float CoverModeView::increasedVolume(float volume)
{
    // Steps by a tenth and stops at full volume: 0.5 becomes 0.6, 0.95 becomes 1.0.
    return std::min(volume + 0.1f, 1.0f);
}

bool CoverModeView::hasPrevious() const
{
    // Feeds the live state into the static rule; each value read here needs a signal in
    // connectState() that runs showTransport(), or the button goes stale.
    return hasPrevious(m_engine->currentTrack().has_value(), m_state->playingQueue().size(), m_state->currentIndex(),
                       m_state->repeatMode());
}

bool CoverModeView::hasNext() const
{
    return hasNext(m_engine->currentTrack().has_value(), m_state->playingQueue().size(), m_state->currentIndex(),
                   m_state->repeatMode());
}

// --- Building ---

CoverModeIconButton *CoverModeView::iconButton(QWidget *group, const IconControl &control, std::function<void()> action)
{
    return makeIconButton<CoverModeIconButton>(group, control, this, std::move(action));
}

// Builds the column from top to bottom in the order the widgets are added. The fields set on the
// way are used by the show methods and applyMetrics(), so each must be filled before the
// constructor goes on to them.
QWidget *CoverModeView::buildInformationColumn()
{
    auto *column = new QWidget(this);
    column->setObjectName(QStringLiteral("informationColumn"));
    auto *layout = boxOf<QVBoxLayout>(column, columnSpacing);

    m_favorite = new FavoriteButton(m_state, column);
    m_favorite->setObjectName(QStringLiteral("favorite"));
    m_favorite->setSymbolSize(13);
    m_favorite->setFixedSize(squareButton, squareButton);
    m_favorite->setToolTip(QStringLiteral("Favorite (l)"));

    // Centred as a whole in the full height.
    layout->addStretch(1);
    layout->addWidget(m_favorite, 0, Qt::AlignHCenter);
    // Added without an alignment, unlike its neighbours, so it spans the whole column; the text
    // lines centre and elide within that width.
    layout->addWidget(buildTrackInformation(column));
    layout->addWidget(buildPlaybackControls(column), 0, Qt::AlignHCenter);
    m_timeline = new PlaybackTimeline(m_state, {PlaybackTimeline::EndTime::remaining, 15, 32, 34}, column);
    // Centred, because applyMetrics() may fix it narrower than the column, at 0.9 or 0.95 of its
    // width.
    layout->addWidget(m_timeline, 0, Qt::AlignHCenter);
    layout->addWidget(buildVolumeControl(column), 0, Qt::AlignHCenter);

    m_menu = new SymbolButton(column);
    m_menu->setObjectName(QStringLiteral("playerMenu"));
    m_menu->setAccessibleName(QStringLiteral("Actions"));
    m_menu->setSymbol(QStringLiteral("ellipsis"));
    m_menu->setSymbolSize(13);
    m_menu->setColorRole(&OrvantisTheme::mainText);
    m_menu->setFixedSize(squareButton, squareButton);
    connect(m_menu, &QAbstractButton::clicked, this, &CoverModeView::popUpPlayerMenu);
    layout->addWidget(m_menu, 0, Qt::AlignHCenter);
    layout->addStretch(1);
    return column;
}

QWidget *CoverModeView::buildTrackInformation(QWidget *column)
{
    auto *group = new QWidget(column);
    group->setObjectName(QStringLiteral("trackInformation"));
    auto *layout = boxOf<QVBoxLayout>(group, 3);
    // The colour is passed as a function, not a value, so each paint asks the theme again.
    m_title =
        new CoverTextLine(OrvantisTheme::font(17, OrvantisTheme::Weight::light), &OrvantisTheme::highlightText, group);
    m_title->setObjectName(QStringLiteral("title"));
    m_title->setAccessibleDescription(QStringLiteral("Title"));
    m_artist =
        new CoverTextLine(OrvantisTheme::font(14, OrvantisTheme::Weight::light), &OrvantisTheme::mainText, group);
    m_artist->setObjectName(QStringLiteral("artist"));
    m_artist->setAccessibleDescription(QStringLiteral("Artist"));
    layout->addWidget(m_title);
    layout->addWidget(m_artist);
    return group;
}

QWidget *CoverModeView::buildPlaybackControls(QWidget *column)
{
    auto *group = new QWidget(column);
    group->setObjectName(QStringLiteral("playbackControls"));
    auto *layout = boxOf<QHBoxLayout>(group, 20);
    m_previous = iconButton(
        group, {"previous", "backward.end.fill", 13, &OrvantisTheme::mainText, "Previous Track", "Previous Track (,)"},
        callingWhileAlive(m_state.data(), &AppState::playPrevious));
    // Symbol and accessible name are only a start; showPlaying() replaces both as playback starts
    // and stops.
    m_playPause = iconButton(group, {"playPause", "play.circle.fill", 26, &OrvantisTheme::highlightText, "Play"},
                             callingWhileAlive(m_engine.data(), &AudioEngineManager::togglePlayPause));
    m_next =
        iconButton(group, {"next", "forward.end.fill", 13, &OrvantisTheme::mainText, "Next Track", "Next Track (.)"},
                   callingWhileAlive(m_state.data(), &AppState::playNext));
    layout->addWidget(m_previous, 0, Qt::AlignVCenter);
    layout->addWidget(m_playPause, 0, Qt::AlignVCenter);
    layout->addWidget(m_next, 0, Qt::AlignVCenter);
    return group;
}

QWidget *CoverModeView::buildVolumeControl(QWidget *column)
{
    m_volumeRow = new QWidget(column);
    m_volumeRow->setObjectName(QStringLiteral("volumeControl"));
    auto *layout = boxOf<QHBoxLayout>(m_volumeRow, volumeSpacing);
    // The symbol stays the same muted or not; the colour tells the state.
    m_mute =
        iconButton(m_volumeRow, {"mute", "speaker.slash.fill", 13, &OrvantisTheme::mainText, "Mute", "Toggle mute (m)"},
                   callingWhileAlive(m_engine.data(), &AudioEngineManager::toggleMute));
    // A click flips the checked state in Qt by itself; showMute() then sets it from the engine,
    // which has the last word.
    m_mute->setCheckable(true);
    m_volume = new CoverModeSlider(m_volumeRow);
    m_volume->setObjectName(QStringLiteral("volume"));
    m_volume->setAccessibleName(QStringLiteral("Volume"));
    // The slider's own width hint is 0, so this policy and the stretch of 1 below give it whatever
    // the two buttons and the spacing leave.
    m_volume->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    m_volume->setFixedHeight(volumeSliderHeight);
    // The same scale as the engine's volume, which passes in both directions without conversion.
    m_volume->setRange(0, 1);
    // The engine's volume handler ends the mute for a value above 0.
    connect(m_volume, &ThinSlider::valueWritten, this, [this](double volume) {
        if (m_engine)
            m_engine->setVolume(float(volume));
    });
    // Kept enabled at full volume too, where a press can still end the mute.
    m_volumeUp = iconButton(m_volumeRow,
                            {"volumeUp", "speaker.wave.2.fill", 13, &OrvantisTheme::highlightText, "Volume Up",
                             "Unmute and increase volume"},
                            [this] { unmuteAndIncreaseVolume(); });
    layout->addWidget(m_mute, 0, Qt::AlignVCenter);
    layout->addWidget(m_volume, 1, Qt::AlignVCenter);
    layout->addWidget(m_volumeUp, 0, Qt::AlignVCenter);
    return m_volumeRow;
}

// --- Size ---

void CoverModeView::resizeEvent(QResizeEvent *event)
{
    // Covers later size changes; the constructor calls applyMetrics() itself for the first size.
    QWidget::resizeEvent(event);
    applyMetrics();
}

// Places both halves of the view without a layout of its own. At W 1000 the cover runs from 0 to
// 600 and the column from 600 to 950, with the last 50 left to the backdrop.
void CoverModeView::applyMetrics()
{
    m_metrics = CoverModeMetrics::forSize(width(), height());
    const CoverModeMetrics &m = m_metrics;
    // Edges are rounded, so neighbours meet without a gap.
    const int coverLeft = rounded(m.left);
    const int columnLeft = rounded(m.columnLeft());
    const int columnRight = rounded(m.columnLeft() + m.informationWidth);
    // The width is the difference of two rounded edges, not a rounded width: at W 1001 the cover
    // ends at 601, exactly where the column starts.
    m_cover->setGeometry(coverLeft, 0, columnLeft - coverLeft, height());
    m_cover->setArtworkSide(m.artworkSide);
    m_timeline->setFixedWidth(rounded(m.timelineWidth));
    // Below the width of its buttons the row keeps them whole and overflows
    // its frame evenly; the slider then gets nothing.
    const int buttons = 2 * CoverModeIconButton::frameSize(13).width() + 2 * volumeSpacing;
    // The buttons need 2 * 32 + 2 * 10 = 84. At W 1000 a quarter of 350 rounds to 88 and leaves
    // the slider 4; at W 800 the quarter is 70, so 84 wins.
    m_volumeRow->setFixedWidth(std::max(rounded(m.volumeRowWidth), buttons));
    m_column->setGeometry(columnLeft, 0, columnRight - columnLeft, height());
    // Lay out with the new widths now, not on a later turn.
    if (m_column->layout())
        m_column->layout()->activate();
}

// --- Following the state ---

void CoverModeView::connectState()
{
    AudioEngineManager *engine = m_engine.data();
    // The transport rules also depend on whether there is a track, so its change refreshes more
    // than the texts and the cover.
    connect(engine, &AudioEngineManager::currentTrackChanged, this, [this] {
        showTrack();
        showTransport();
    });
    connect(engine, &AudioEngineManager::isPlayingChanged, this, &CoverModeView::showPlaying);
    connect(engine, &AudioEngineManager::volumeChanged, this, &CoverModeView::showVolume);
    connect(engine, &AudioEngineManager::isMutedChanged, this, &CoverModeView::showMute);

    AppState *state = m_state.data();
    // Queue, index and repeat mode are the remaining inputs of hasPrevious() and hasNext().
    connect(state, &AppState::playingQueueChanged, this, &CoverModeView::showTransport);
    connect(state, &AppState::currentIndexChanged, this, &CoverModeView::showTransport);
    connect(state, &AppState::repeatModeChanged, this, &CoverModeView::showTransport);
    // Colours are read while painting (as under a dark theme, whichever is
    // chosen): a new theme needs one repaint.
    connect(state, &AppState::selectedThemeChanged, this, qOverload<>(&QWidget::update));
}

// Tolerates an empty engine: both texts are cleared and the cover gets no picture, which makes it
// draw its placeholder.
void CoverModeView::showTrack()
{
    const std::optional<Track> &track = m_engine->currentTrack();
    // Tracks that share a picture cost nothing here, as the cover returns early on an equal one.
    m_cover->setArtworkData(track ? track->artworkData : std::nullopt);
    m_title->setText(track ? track->title : QString());
    m_artist->setText(track ? track->artist : QString());
    // Without a track the heart keeps its look and only ignores clicks.
    m_favorite->setEnabled(track.has_value());
    m_playPause->setEnabled(track.has_value());
}

void CoverModeView::showTransport()
{
    m_previous->setEnabled(hasPrevious());
    m_next->setEnabled(hasNext());
}

// The accessible name changes with the symbol, since both describe what a click will do, not what
// is happening now.
void CoverModeView::showPlaying()
{
    const bool playing = m_engine->isPlaying();
    m_playPause->setSymbol(playing ? QStringLiteral("pause.circle.fill") : QStringLiteral("play.circle.fill"));
    m_playPause->setAccessibleName(playing ? QStringLiteral("Pause") : QStringLiteral("Play"));
}

void CoverModeView::showMute()
{
    // Colour and checked state come from the same reading, so the drawn and the accessible state
    // agree.
    const bool muted = m_engine->isMuted();
    m_mute->setColorRole(muted ? &OrvantisTheme::buttonActive : &OrvantisTheme::mainText);
    m_mute->setChecked(muted);
}

void CoverModeView::showVolume()
{
    m_volume->setValue(double(m_engine->volume()));
}

// --- Actions ---

QMenu *CoverModeView::buildPlayerMenu(QWidget *parent)
{
    // The menu belongs to the given parent. Its track entries are fixed to the track playing now,
    // so it is built anew for each use; without a track, only the exit entry is there.
    auto *menu = new QMenu(parent);
    if (m_engine && m_state && m_engine->currentTrack()) {
        TrackActions::addTrackEntries(menu, m_state, *m_engine->currentTrack());
        menu->addSeparator();
    }
    connect(menu->addAction(QStringLiteral("Exit Cover Mode")), &QAction::triggered, this,
            &CoverModeView::exitCoverMode);
    return menu;
}

void CoverModeView::unmuteAndIncreaseVolume()
{
    if (!m_engine)
        return;
    // The mute is ended first, and the volume is read after that, so the step starts from whatever
    // the engine reports once unmuted.
    if (m_engine->isMuted())
        m_engine->toggleMute();
    m_engine->setVolume(increasedVolume(m_engine->volume()));
}

void CoverModeView::showCurrentTrackInFinder()
{
    // A vanished engine needs no check here; the callee does nothing for null.
    TrackActions::revealCurrentTrack(m_engine);
}

void CoverModeView::exitCoverMode()
{
    // Whoever follows the flag may remove the view at once.
    const QPointer<CoverModeView> self(this);
    // Setting the flag can run slots that delete this view, so no member may be touched afterwards
    // until the guard has been tested.
    if (m_state)
        m_state->setIsCoverModePresented(false);
    // Emitted even when the app state is already gone, so an owner listening to the signal still
    // hears of the exit.
    if (self)
        Q_EMIT exitRequested();
}

void CoverModeView::popUpPlayerMenu()
{
    QMenu *menu = buildPlayerMenu(this);
    // popup() returns at once and the menu outlives this call. Without the attribute every click
    // would leave another closed menu behind as a child of the view.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    // Opens with its corner at the button's lower left, in screen coordinates.
    menu->popup(m_menu->mapToGlobal(QPoint(0, m_menu->height())));
}

// --- Frame ---

void CoverModeView::paintEvent(QPaintEvent *event)
{
    QPainter painter(this);
    // Filling just the exposed part is enough: it is the region Qt wants repainted, and it
    // includes the margin beside the column that no child covers.
    painter.fillRect(event->rect(), Qt::black);
}
