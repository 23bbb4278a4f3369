#pragma once
// The 200-high band over the track rows: the first track's cover, the album
// artist, the album (or playlist) title with the folder mark button, and the
// years / total time / format line. The cover opens the album menu, which
// shows the cover large, plays the album, opens the folder, searches the
// album on Discogs and edits the album's tags.
//
// Everything shown is derived from the state and the list it is given; the
// header keeps only its hover flag, the two dialogs it presents and the
// list's summary, which follows a batch of tag reading track by track.

#include "models/Track.h"
#include "views/tracklist/AlbumCoverPreviewView.h"
#include "views/tracklist/AlbumSummary.h"

#include <QDialog>
#include <QList>
#include <QPointer>
#include <QTimer>
#include <QWidget>

#include <functional>
#include <optional>

class AlbumCoverButton;
class AppState;
class CoverCache;
class FormatBadge;
class MarkButton;
class QMenu;
class ElidingLabel;

class AlbumHeaderView : public QWidget
{
    Q_OBJECT

public:
    // Makes the album tag editor for the shown tracks; the header opens it
    // window-modal and forgets it when it closes.
    using AlbumTagEditorFactory =
        std::function<QDialog *(AppState *state, const QList<Track> &tracks, QWidget *parent)>;

    AlbumHeaderView(AppState *state, CoverCache *covers, QWidget *parent = nullptr);

    // The shown list, as the track list has it now. Another list than the
    // one given last is summarised and shown at once; the very list given
    // last (tracks replaced in it already applied) is shown with the next
    // frame, so a folder's tag reading redraws the header once a frame at
    // most, not once a batch.
    void setTracks(const QList<Track> &tracks);
    // The tracks at these positions of the list given last were replaced:
    // the list that follows (see AppState::playbackQueueTracksReplaced).
    void replaceTracks(const QList<Track> &tracks, const QList<qsizetype> &positions);

    // --- What the header shows (derived) ---
    std::optional<Track> firstTrack() const;
    QString title() const;
    QString artist() const;
    QString years() const;
    QString formatDescription() const;
    QString durationText() const;
    bool isFolderMarked() const;
    // Whether the mark button is there (a folder is shown, not a playlist).
    bool showsMarkButton() const;

    // --- View state ---
    bool artworkHovering() const;
    bool isCoverPresented() const { return !m_coverPreview.isNull(); }
    bool isAlbumTagEditorPresented() const { return !m_albumTagEditor.isNull(); }

    // The album menu as it would open now.
    QMenu *albumMenu(QWidget *parent = nullptr);
    // "Show Cover": decodes the first track's picture (off the main thread)
    // and opens the preview with it.
    void presentCover();
    // "Edit Tags": opens the album tag editor made by the factory.
    void presentAlbumTagEditor();
    void setAlbumTagEditorFactory(AlbumTagEditorFactory factory) { m_albumTagEditorFactory = std::move(factory); }

    // The parts, for tests and assistive technology.
    AlbumCoverButton *coverButton() const { return m_cover; }
    MarkButton *markButton() const { return m_mark; }
    AlbumCoverPreviewView *coverPreview() const { return m_coverPreview; }

Q_SIGNALS:
    // "Edit Tags" was chosen (also when no editor is plugged in).
    void albumTagEditorRequested();
    // The preview opened or closed.
    void coverPresentedChanged(bool presented);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    void refresh();
    void showAlbumMenu(const QPoint &globalPos);
    static constexpr int frameMilliseconds = 16;

    QPointer<AppState> m_state;
    CoverCache *m_covers;
    QList<Track> m_tracks;
    AlbumSummary m_summary;
    QTimer *m_refreshTimer;

    AlbumCoverButton *m_cover;
    ElidingLabel *m_artist;
    ElidingLabel *m_title;
    QWidget *m_markSlot;
    MarkButton *m_mark;
    ElidingLabel *m_years;
    ElidingLabel *m_slash;
    ElidingLabel *m_duration;
    QWidget *m_badgeSlot;
    FormatBadge *m_badge;

    QPointer<AlbumCoverPreviewView> m_coverPreview;
    QPointer<QDialog> m_albumTagEditor;
    AlbumTagEditorFactory m_albumTagEditorFactory;
    bool m_coverRequested = false;
};
