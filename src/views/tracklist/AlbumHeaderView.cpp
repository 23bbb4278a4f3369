/*
 * Shows the album band and keeps it in step with the application state. State signals and a new
 * list lead to refresh, which reads the derived getters and hands their values to the child
 * widgets. The list held here and its summary change together, since the summary stores positions
 * in that list. While tags are read, replaceTracks has to run before setTracks gets the same list:
 * it corrects the summary, and setTracks then merely schedules a redraw. The menu leads to the
 * cover preview and the tag editor, each held in a guarded pointer so that a second one is not
 * opened beside it.
 */
#include "views/tracklist/AlbumHeaderView.h"

#include "app/AppState.h"
#include "platform/foundation/Lists.h"
#include "theme/OrvantisTheme.h"
#include "views/common/FocusRing.h"
#include "views/tracklist/AlbumCoverPreviewView.h"
#include "views/tracklist/CoverCache.h"
#include "views/tracklist/HeaderWidgets.h"
#include "views/tracklist/TrackListMenus.h"
#include "views/tracklist/TrackListText.h"

#include <QFutureWatcher>
#include <QHBoxLayout>
#include <QMenu>
#include <QPainter>
#include <QVBoxLayout>

namespace {
constexpr int coverPadding = 40;
constexpr int markTrailingPadding = 50;
constexpr int markPlaceholderWidth = 40;
constexpr int titleRowSpacing = 5;
constexpr int summarySpacing = 5;
constexpr int badgeExtraSpace = 5;
} // namespace

AlbumHeaderView::AlbumHeaderView(AppState *state, CoverCache *covers, QWidget *parent)
    : QWidget(parent),
      m_state(state),
      m_covers(covers)
{
    setFixedHeight(OrvantisTheme::albumHeaderHeight);
    using W = OrvantisTheme::Weight;

    m_cover = new AlbumCoverButton(covers, this);
    m_artist = new ElidingLabel(OrvantisTheme::font(12, W::light), &OrvantisTheme::mainText, this);
    m_title = new ElidingLabel(OrvantisTheme::font(20, W::light), &OrvantisTheme::highlightText, this);
    m_mark = new MarkButton(this);
    m_years = new ElidingLabel(OrvantisTheme::font(12, W::light), &OrvantisTheme::mainText, this);
    m_slash = new ElidingLabel(OrvantisTheme::font(12, W::light), &OrvantisTheme::mainText, this);
    m_slash->setText(QStringLiteral("/"));
    m_duration = new ElidingLabel(OrvantisTheme::font(12, W::light), &OrvantisTheme::mainText, this);
    m_badge = new FormatBadge(this);
    // These keep to their size hints, so the free width of the summary line goes to the stretch at
    // its end.
    for (ElidingLabel *label : {m_years, m_slash, m_duration})
        label->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);

    // The mark button with its trailing padding, or a 40-wide space.
    m_markSlot = new QWidget(this);
    auto *markLayout = new QHBoxLayout(m_markSlot);
    markLayout->setContentsMargins(0, 0, 0, 0);
    markLayout->setSpacing(0);
    markLayout->addWidget(m_mark);
    markLayout->addStretch();
    m_markSlot->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);

    // The badge sits in a slot of its own so that its extra 5 pixels vanish with it; with the
    // row's spacing it stands 10 pixels after the duration.
    m_badgeSlot = new QWidget(this);
    auto *badgeLayout = new QHBoxLayout(m_badgeSlot);
    badgeLayout->setContentsMargins(badgeExtraSpace, 0, 0, 0);
    badgeLayout->setSpacing(0);
    badgeLayout->addWidget(m_badge);

    auto *titleRow = new QHBoxLayout;
    titleRow->setSpacing(titleRowSpacing);
    titleRow->addWidget(m_title, 0, Qt::AlignVCenter);
    // Takes up the free width and so pushes the mark slot to the right edge.
    titleRow->addSpacerItem(new QSpacerItem(titleRowSpacing, 0, QSizePolicy::Expanding, QSizePolicy::Minimum));
    titleRow->addWidget(m_markSlot, 0, Qt::AlignVCenter);

    auto *summary = new QHBoxLayout;
    summary->setSpacing(summarySpacing);
    summary->addWidget(m_years, 0, Qt::AlignVCenter);
    summary->addWidget(m_slash, 0, Qt::AlignVCenter);
    summary->addWidget(m_duration, 0, Qt::AlignVCenter);
    summary->addWidget(m_badgeSlot, 0, Qt::AlignVCenter);
    summary->addStretch();

    auto *column = new QVBoxLayout;
    column->setSpacing(0);
    // Together with the stretch at the end this centres the three lines vertically beside the
    // cover.
    column->addStretch();
    column->addWidget(m_artist);
    column->addSpacing(6);
    column->addLayout(titleRow);
    column->addSpacing(10);
    column->addLayout(summary);
    column->addStretch();

    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(coverPadding, 0, 0, 0);
    row->setSpacing(0);
    row->addWidget(m_cover, 0, Qt::AlignVCenter);
    row->addSpacing(coverPadding);
    row->addLayout(column, 1);

    m_refreshTimer = new QTimer(this);
    m_refreshTimer->setSingleShot(true);
    m_refreshTimer->setInterval(frameMilliseconds);
    connect(m_refreshTimer, &QTimer::timeout, this, &AlbumHeaderView::refresh);

    connect(m_cover, &AlbumCoverButton::menuRequested, this, &AlbumHeaderView::showAlbumMenu);
    connect(m_mark, &QAbstractButton::clicked, this, [this] {
        if (m_state && m_state->selectedFolder())
            m_state->toggleFolderMarked(*m_state->selectedFolder());
        // The button shows the state's answer.
        m_mark->setMarked(isFolderMarked());
    });
    if (state) {
        connect(state, &AppState::openPlaylistChanged, this, &AlbumHeaderView::refresh);
        connect(state, &AppState::selectedFolderChanged, this, &AlbumHeaderView::refresh);
        connect(state, &AppState::markedFolderIDsChanged, this, &AlbumHeaderView::refresh);
        connect(state, &AppState::playbackQueueTracksReplaced, this, &AlbumHeaderView::replaceTracks);
        m_tracks = state->playbackQueue();
    }
    // Must follow the assignment of m_tracks and come before refresh, which reads the summary.
    // Without a state both start empty.
    m_summary.reset(m_tracks);
    refresh();
}

void AlbumHeaderView::setTracks(const QList<Track> &tracks)
{
    // A timer already running is left alone: starting it again would push the redraw back with
    // every batch. Batches at 0, 5 and 10 ms thus give one refresh at about 16 ms.
    if (Lists::same(tracks, m_tracks)) {
        if (!m_refreshTimer->isActive())
            m_refreshTimer->start();
        return;
    }
    m_tracks = tracks;
    m_summary.reset(m_tracks);
    refresh();
}

void AlbumHeaderView::replaceTracks(const QList<Track> &tracks, const QList<qsizetype> &positions)
{
    // Only from the list held here, which the state shows now, and only the
    // same files at those places; anything else is summarised anew when it
    // is set.
    if (!m_state || tracks.size() != m_tracks.size() || m_tracks.isEmpty() ||
        !Lists::same(m_state->playbackQueue(), m_tracks))
        return;
    // All positions are checked before the summary is touched, so a refusal leaves it matching the
    // held list. A position must not be listed twice, because its old track is subtracted once per
    // entry.
    for (const qsizetype position : positions) {
        if (position < 0 || position >= tracks.size() || tracks.at(position).id() != m_tracks.at(position).id())
            return;
    }
    // The old tracks are still needed here to be taken out of the summary, so m_tracks is replaced
    // after the loop.
    for (const qsizetype position : positions)
        m_summary.replace(position, m_tracks.at(position), tracks.at(position));
    // Nothing is redrawn here. The setTracks call that follows with this list finds it unchanged
    // and takes the deferred path instead of counting the whole album again.
    m_tracks = tracks;
}

std::optional<Track> AlbumHeaderView::firstTrack() const
{
    // The state's queue goes before the held list, which serves when there is no state or its
    // queue is empty.
    if (m_state && !m_state->playbackQueue().isEmpty())
        return m_state->playbackQueue().constFirst();
    if (!m_tracks.isEmpty())
        return m_tracks.constFirst();
    return std::nullopt;
}

QString AlbumHeaderView::title() const
{
    // The position indexes m_tracks and is valid because the summary was built from that very
    // list.
    const std::optional<qsizetype> real = m_summary.firstRealAlbumPosition();
    const std::optional<Track> realAlbum = real ? std::optional<Track>(m_tracks.at(*real)) : std::nullopt;
    if (!m_state)
        return TrackListText::headerTitle(std::nullopt, realAlbum, std::nullopt, firstTrack());
    return TrackListText::headerTitle(m_state->openPlaylist(), realAlbum, m_state->selectedFolder(), firstTrack());
}

QString AlbumHeaderView::artist() const
{
    return TrackListText::headerArtist(firstTrack());
}

QString AlbumHeaderView::years() const
{
    return m_summary.years();
}

QString AlbumHeaderView::formatDescription() const
{
    return m_summary.formatDescription();
}

QString AlbumHeaderView::durationText() const
{
    return TrackListText::headerDuration(m_summary.totalDuration());
}

bool AlbumHeaderView::showsMarkButton() const
{
    return m_state && !m_state->openPlaylist() && m_state->selectedFolder();
}

bool AlbumHeaderView::isFolderMarked() const
{
    // Asking showsMarkButton first guarantees that the state and the selected folder exist before
    // they are dereferenced.
    return showsMarkButton() && m_state->markedFolderIDs().contains(m_state->selectedFolder()->id());
}

bool AlbumHeaderView::artworkHovering() const
{
    return m_cover->isHovering();
}

void AlbumHeaderView::refresh()
{
    // Whatever a pending timer would have shown is shown now, so a second refresh is saved.
    m_refreshTimer->stop();
    m_cover->setTrack(firstTrack());
    m_artist->setText(artist());
    m_title->setText(title());

    const bool mark = showsMarkButton();
    m_mark->setVisible(mark);
    m_mark->setMarked(isFolderMarked());
    // The height is the same with and without the button, so the title row does not jump. A button
    // 20 wide gets a slot of 70, a hidden one leaves 40.
    m_markSlot->setFixedSize(mark ? m_mark->width() + markTrailingPadding : markPlaceholderWidth, m_mark->height());

    const QString years = this->years();
    m_years->setText(years);
    m_years->setVisible(!years.isEmpty());
    // The slash separates years from duration, so it goes when there are no years.
    m_slash->setVisible(!years.isEmpty());
    m_duration->setText(durationText());
    const QString format = formatDescription();
    m_badge->setText(format);
    // The badge's size depends on its text, so the layout is told to ask for its size hint again.
    m_badge->updateGeometry();
    m_badgeSlot->setVisible(!format.isEmpty());
}

void AlbumHeaderView::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.fillRect(rect(), OrvantisTheme::windowAlbumHeaderSurface());
    // Drawn on the header's own surface: a parent paints before its children, so the ring lies
    // beneath the cover widget.
    if (m_cover->hasFocus())
        FocusRing::paint(&painter, m_cover->focusRingRect(), 0);
}

QMenu *AlbumHeaderView::albumMenu(QWidget *parent)
{
    TrackListMenus::AlbumMenuContext context;
    context.firstTrack = firstTrack();
    context.artist = artist();
    // A picture left in its file is known once the cover square has it
    // (asked for when the track was shown); till then it is offered.
    const std::optional<bool> decodable =
        context.firstTrack ? m_covers->isDecodable(*context.firstTrack) : std::optional<bool>(false);
    context.coverDecodable = decodable.value_or(true);
    // The menu can have another parent or none and so may outlast the header; the guarded pointer
    // turns a late choice into nothing.
    const QPointer<AlbumHeaderView> self(this);
    context.showCover = [self] {
        if (self)
            self->presentCover();
    };
    context.editTags = [self] {
        if (self)
            self->presentAlbumTagEditor();
    };
    QMenu *menu = TrackListMenus::albumMenu(m_state, context, parent);
    // The answer is open here, which also means that there is a first track, as its absence gave
    // false above. The connection has the menu as its context and ends with it.
    if (!decodable) {
        // Relies on "Show Cover" being the first action of the menu.
        const QPointer<QAction> showCover = menu->actions().value(0);
        connect(m_covers, &CoverCache::coverReady, menu,
                [this, showCover, id = context.firstTrack->id()](const QString &ready) {
                    // The list can change while the menu is open, so the cover that became ready
                    // must still belong to the first track.
                    const std::optional<Track> first = firstTrack();
                    if (showCover && ready == id && first && first->id() == id)
                        showCover->setEnabled(m_covers->isDecodable(*first).value_or(true));
                });
    }
    return menu;
}

void AlbumHeaderView::showAlbumMenu(const QPoint &globalPos)
{
    if (!m_state)
        return;
    QMenu *menu = albumMenu(this);
    // popup returns at once, so the menu has to delete itself when it closes.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    // Queued: the menu is gone by then, and the pointer's place is final.
    connect(menu, &QMenu::aboutToHide, m_cover, &AlbumCoverButton::updateHoverFromPointer, Qt::QueuedConnection);
    menu->popup(globalPos);
}

void AlbumHeaderView::presentCover()
{
    const std::optional<Track> track = firstTrack();
    // m_coverRequested covers the time of decoding and m_coverPreview the time the sheet is open,
    // so repeated choices open one preview.
    if (!track || !track->artworkData || m_coverPreview || m_coverRequested)
        return;
    m_coverRequested = true;
    // With the header as context the continuation runs in its thread, where widgets may be made,
    // and is dropped if the header is destroyed first.
    m_covers->decodeFull(*track).then(this, [this](const QImage &image) {
        // Cleared before the checks, so a picture that failed to decode can be asked for again.
        m_coverRequested = false;
        // Bytes that do not decode give no preview: an empty sheet could
        // not be closed.
        if (image.isNull() || m_coverPreview)
            return;
        auto *preview = new AlbumCoverPreviewView(image, window());
        preview->setAttribute(Qt::WA_DeleteOnClose);
        m_coverPreview = preview;
        connect(preview, &QDialog::finished, this, [this] {
            // Cleared by hand because the dialog is deleted later than it finishes: otherwise
            // isCoverPresented would still be true while the signal below says false.
            m_coverPreview = nullptr;
            m_cover->updateHoverFromPointer();
            Q_EMIT coverPresentedChanged(false);
        });
        preview->open();
        Q_EMIT coverPresentedChanged(true);
    });
}

void AlbumHeaderView::presentAlbumTagEditor()
{
    // Sent before the checks, so the choice is reported even while an editor is already open.
    Q_EMIT albumTagEditorRequested();
    if (!m_albumTagEditorFactory || m_albumTagEditor || !m_state)
        return;
    QDialog *editor = m_albumTagEditorFactory(m_state, m_state->playbackQueue(), window());
    // A factory may decline by returning null; then m_albumTagEditor stays empty and the next
    // choice tries again.
    if (!editor)
        return;
    editor->setAttribute(Qt::WA_DeleteOnClose);
    editor->setWindowModality(Qt::WindowModal);
    m_albumTagEditor = editor;
    connect(editor, &QDialog::finished, this, [this] {
        m_albumTagEditor = nullptr;
        m_cover->updateHoverFromPointer();
    });
    editor->open();
}
