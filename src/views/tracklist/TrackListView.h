#pragma once
// The right-hand pane of the main window: the shown list of the selected
// folder or open playlist (AppState::playbackQueue) as 25-high track rows
// under the album header, with the playing track's row marked. An empty list
// shows only the pane's surface.
//
// The view owns no data: the rows come from TrackListModel (fed by the
// state's signals as keyed diffs), everything the user does is carried out
// by the state. The tag editors are plugged in by the window: the track tag
// editor through setTagEditorFactory() (opened by a row's "Tag Information…"),
// the album tag editor through setAlbumTagEditorFactory() (the album menu's
// "Edit Tags"). The view opens what the factory makes, one at a time; without
// a factory the menu items only select and emit their request signals.

#include "models/Track.h"

#include <QDialog>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QWidget>

#include <functional>

class AlbumHeaderView;
class AppState;
class CoverCache;
class TrackListModel;
class TrackRowsView;

class TrackListView : public QWidget
{
    Q_OBJECT

public:
    // Makes the track tag editor; the view opens it window-modal, at least
    // 320 x 520, and forgets it when it closes.
    using TagEditorFactory = std::function<QDialog *(AppState *state, QWidget *parent)>;
    using AlbumTagEditorFactory =
        std::function<QDialog *(AppState *state, const QList<Track> &tracks, QWidget *parent)>;

    static constexpr int tagEditorMinimumWidth = 320;
    static constexpr int tagEditorMinimumHeight = 520;

    explicit TrackListView(AppState *state, QWidget *parent = nullptr);

    // Formats shown without a bit rate (upper-case names).
    static const QSet<QString> &losslessFormats();

    bool isTagEditorPresented() const { return !m_tagEditor.isNull(); }
    void setTagEditorFactory(TagEditorFactory factory) { m_tagEditorFactory = std::move(factory); }
    void setAlbumTagEditorFactory(AlbumTagEditorFactory factory);

    // What a row's "Tag Information…" does after selecting the row.
    void showTagEditor();

    AlbumHeaderView *albumHeader() const { return m_header; }
    TrackRowsView *rowsView() const { return m_rows; }
    TrackListModel *model() const { return m_model; }
    CoverCache *covers() const { return m_covers; }

Q_SIGNALS:
    // "Tag Information…" asked for the editor (also when none is plugged in).
    void tagEditorRequested();
    // The album menu's "Edit Tags" asked for the album tag editor (also when
    // none is plugged in).
    void albumTagEditorRequested();

protected:
    void focusInEvent(QFocusEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    void showList(const QList<Track> &tracks);

    QPointer<AppState> m_state;
    CoverCache *m_covers;
    TrackListModel *m_model;
    AlbumHeaderView *m_header;
    TrackRowsView *m_rows;
    QPointer<QDialog> m_tagEditor;
    TagEditorFactory m_tagEditorFactory;
};
