#include "views/tracklist/TrackListView.h"

#include "app/AppState.h"
#include "theme/OrvantisTheme.h"
#include "views/tracklist/AlbumHeaderView.h"
#include "views/tracklist/CoverCache.h"
#include "views/tracklist/TrackListModel.h"
#include "views/tracklist/TrackListText.h"
#include "views/tracklist/TrackRowsView.h"

#include <QFocusEvent>
#include <QPainter>
#include <QVBoxLayout>

TrackListView::TrackListView(AppState *state, QWidget *parent) : QWidget(parent), m_state(state)
{
    m_covers = new CoverCache(this);
    m_model = new TrackListModel(state, this);
    m_header = new AlbumHeaderView(state, m_covers, this);
    m_rows = new TrackRowsView(state, m_model, this);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(m_header);
    layout->addWidget(m_rows, 1);
    // A click anywhere in the pane (the album header too) gives the rows the
    // keys, taking them from a text field elsewhere. Not a proxy: Tab would
    // land on the pane before the header's buttons, and while the list is
    // empty (its rows hidden) it would be handed to no one and stay where
    // it was.
    setFocusPolicy(Qt::ClickFocus);

    connect(m_rows, &TrackRowsView::tagInformationRequested, this, &TrackListView::showTagEditor);
    connect(m_header, &AlbumHeaderView::albumTagEditorRequested, this, &TrackListView::albumTagEditorRequested);
    if (state) {
        // The model follows the list on its own; the header and the pane's
        // emptiness follow here.
        connect(state, &AppState::playbackQueueChanged, this, &TrackListView::showList);
        connect(state, &AppState::selectedThemeChanged, this, [this] {
            update();
            m_header->update();
            const auto children = m_header->findChildren<QWidget *>();
            for (QWidget *child : children)
                child->update();
            m_rows->viewport()->update();
        });
        showList(state->playbackQueue());
    } else {
        showList({});
    }
}

const QSet<QString> &TrackListView::losslessFormats()
{
    return TrackListText::losslessFormats();
}

void TrackListView::setAlbumTagEditorFactory(AlbumTagEditorFactory factory)
{
    m_header->setAlbumTagEditorFactory(std::move(factory));
}

void TrackListView::showList(const QList<Track> &tracks)
{
    m_header->setTracks(tracks);
    const bool shown = !tracks.isEmpty();
    m_header->setVisible(shown);
    m_rows->setVisible(shown);
}

void TrackListView::showTagEditor()
{
    Q_EMIT tagEditorRequested();
    if (!m_tagEditorFactory || m_tagEditor || !m_state)
        return;
    QDialog *editor = m_tagEditorFactory(m_state, window());
    if (!editor)
        return;
    editor->setMinimumSize(editor->minimumSize().expandedTo(QSize(tagEditorMinimumWidth, tagEditorMinimumHeight)));
    editor->setAttribute(Qt::WA_DeleteOnClose);
    editor->setWindowModality(Qt::WindowModal);
    m_tagEditor = editor;
    connect(editor, &QDialog::finished, this, [this] { m_tagEditor = nullptr; });
    editor->open();
}

void TrackListView::focusInEvent(QFocusEvent *event)
{
    QWidget::focusInEvent(event);
    if (m_rows->isVisible())
        m_rows->setFocus(event->reason());
}

void TrackListView::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.fillRect(rect(), OrvantisTheme::windowTracklistSurface());
}
