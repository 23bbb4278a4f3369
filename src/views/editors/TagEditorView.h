#pragma once
// The track tag editor: the details of the selected track with its title,
// artist, album and cover, or the artist, album and album artist of several
// selected tracks at once. Nothing reaches the files before Save.
//
// Opened window-modal with open() (present()), created anew each time and
// deleted when closed. It edits the tracks selected when it was made and
// keeps them until it closes, whatever playback, the selection or the shown
// folder do meanwhile: what it shows and what Save writes are those files.
// Saves and cover searches it starts go on after it closes.
//
// Files whose tags the player cannot write (M4A, ...) are shown read-only,
// without Save; the batch layout leaves them out of its save and says so.
//
// Tracks listed before their tags were read are read by the editor first:
// the fields are filled and Save is enabled only from read tags, so nothing
// half-known is written back. A text the list holds cut for showing is read
// whole from the file before the fields are filled; one too long to edit is
// shown cut, cannot be changed, and is never written.

#include "models/Track.h"
#include "views/editors/FileIdentities.h"
#include "views/editors/TagDrafts.h"

#include <QCoroTask>
#include <QDialog>
#include <QHash>
#include <QPointer>
#include <QSet>
#include <QUrl>

#include <functional>
#include <memory>

#include <optional>

class AppState;
class EditorSave;
class QAbstractButton;
class QLabel;
class QProgressBar;
class QPushButton;
class QStackedWidget;
class TagSaveJob;
class WholeTextReads;

namespace EditorParts {
class CoverPreview;
class CoverSearchButton;
class DetailRow;
class EditorField;
class ErrorLine;
class FilledButton;
class ThemedText;
} // namespace EditorParts

class TagEditorView : public QDialog
{
    Q_OBJECT

public:
    enum class Layout {
        empty,
        singleTrack,
        batch
    };

    explicit TagEditorView(AppState *state, QWidget *parent = nullptr);
    ~TagEditorView() override;

    // Builds the editor for the state's selection and opens it, window-modal.
    static TagEditorView *present(AppState *state, QWidget *parent);

    // The tracks edited: those selected when the editor was made, each as
    // read by the editor where the list had not read it.
    QList<Track> editingTracks() const;
    Layout layout() const { return m_layout; }
    QString headerText() const;
    const TagDrafts::TrackDraft &draft() const { return m_draft; }
    bool isSaving() const;
    bool isSearchingCover() const { return m_isSearchingCover; }
    const std::optional<QString> &errorMessage() const;
    // The running save, until it has finished.
    TagSaveJob *saveJob() const;

    // Parts, for the window's wiring and for tests.
    EditorParts::EditorField *titleField() const { return m_titleField; }
    EditorParts::EditorField *artistField() const { return m_artistField; }
    EditorParts::EditorField *albumField() const { return m_albumField; }
    EditorParts::EditorField *batchArtistField() const { return m_batchArtistField; }
    EditorParts::EditorField *batchAlbumField() const { return m_batchAlbumField; }
    EditorParts::EditorField *batchAlbumArtistField() const { return m_batchAlbumArtistField; }
    EditorParts::FilledButton *saveButton() const { return m_saveButton; }
    QPushButton *closeButton() const { return m_closeButton; }
    QAbstractButton *closeSymbol() const { return m_closeSymbol; }
    EditorParts::CoverSearchButton *coverButton() const { return m_coverButton; }
    EditorParts::CoverPreview *coverBox() const { return m_coverBox; }
    QProgressBar *saveProgress() const { return m_saveProgress; }
    EditorParts::ErrorLine *errorLine() const { return m_errorLine; }
    QString detailValue(const QString &title) const;
    QString batchNote() const;
    // Shown, instead of Save, when no edited file's tags can be written.
    EditorParts::ThemedText *readOnlyNote() const { return m_readOnlyNote; }
    // Names the fields too long to edit, while there are any.
    EditorParts::ThemedText *longTextNote() const { return m_longTextNote; }

Q_SIGNALS:
    // The fields were filled from the edited tracks.
    void draftLoaded();
    // A cover search ended and its outcome was applied.
    void coverSearchFinished();

protected:
    void showEvent(QShowEvent *event) override;

private:
    void buildLayout();
    QWidget *buildSinglePage();
    QWidget *buildBatchPage();
    QWidget *buildEmptyPage();
    void connectField(EditorParts::EditorField *field, std::function<void(const QString &)> store);
    void refresh();
    void showDraft();
    void readUnreadTracks();
    bool allTracksRead(const QList<Track> &tracks) const;
    bool isTooLong(EditorParts::EditorField *field) const;
    void loadDraftIfNeeded();
    void fetchDiscogsCover();
    void save();

    static QCoro::Task<void> runRead(QPointer<TagEditorView> view, QUrl url);
    static QCoro::Task<void> runCoverSearch(QPointer<TagEditorView> view, QString artist, QString album);

    QPointer<AppState> m_state;
    // The tracks the editor was opened for.
    const QList<Track> m_tracks;
    TagDrafts::TrackDraft m_draft;
    // The fields as they were filled: only what differs from them is written.
    TagDrafts::TrackDraft m_shown;
    std::shared_ptr<FileIdentities> m_identities;
    bool m_didLoadDraft = false;
    // Shown with tracks: the fields wait for their tags to be read.
    bool m_draftWanted = false;
    bool m_isSearchingCover = false;
    Layout m_layout = Layout::empty;
    // Tracks read by the editor itself, by id, and the ids being read.
    QHash<QString, Track> m_reads;
    QSet<QString> m_reading;
    // The files whose texts the tracks hold cut, read whole.
    WholeTextReads *m_wholeReads;
    // The fields too long to edit, by the Track's members.
    TagDrafts::TextFields m_tooLong;
    EditorSave *m_save = nullptr;

    EditorParts::ThemedText *m_header = nullptr;
    QAbstractButton *m_closeSymbol = nullptr;
    QStackedWidget *m_pages = nullptr;
    QWidget *m_emptyPage = nullptr;
    QWidget *m_singlePage = nullptr;
    QWidget *m_batchPage = nullptr;
    EditorParts::CoverPreview *m_coverBox = nullptr;
    EditorParts::CoverSearchButton *m_coverButton = nullptr;
    EditorParts::EditorField *m_titleField = nullptr;
    EditorParts::EditorField *m_artistField = nullptr;
    EditorParts::EditorField *m_albumField = nullptr;
    EditorParts::DetailRow *m_formatRow = nullptr;
    EditorParts::DetailRow *m_durationRow = nullptr;
    EditorParts::DetailRow *m_sizeRow = nullptr;
    EditorParts::DetailRow *m_locationRow = nullptr;
    EditorParts::ThemedText *m_batchNote = nullptr;
    EditorParts::EditorField *m_batchArtistField = nullptr;
    EditorParts::EditorField *m_batchAlbumField = nullptr;
    EditorParts::EditorField *m_batchAlbumArtistField = nullptr;
    EditorParts::ErrorLine *m_errorLine = nullptr;
    EditorParts::ThemedText *m_readOnlyNote = nullptr;
    EditorParts::ThemedText *m_longTextNote = nullptr;
    EditorParts::ThemedText *m_afterSaveNote = nullptr;
    QProgressBar *m_saveProgress = nullptr;
    QPushButton *m_closeButton = nullptr;
    EditorParts::FilledButton *m_saveButton = nullptr;
};
