#pragma once
// The album tag editor: album, artist, album artist, year and cover of all
// the tracks the track list shows, written into every MP3 and FLAC file of
// them on Save. Track titles are never changed.
//
// Opened window-modal with open() (present()), created anew each time from
// the tracks then shown, deleted when closed. Saves, cover searches and
// cover imports it starts go on after it closes; their outcomes then change
// nothing but the files a save writes.
//
// The cover region takes a picture from a chosen file, the clipboard, a
// drop, the Paste command or the Discogs search. Every source ends in one
// import, which reads and decodes off the main thread; the last import to
// end is the cover kept.
//
// Tracks listed before their tags were read are read by the editor first:
// the fields are filled and Save is enabled only from read tags. A text the
// list holds cut for showing is read whole from the file first; one too long
// to edit cannot be changed and is never written.

#include "models/Track.h"
#include "views/editors/ArtworkImport.h"
#include "views/editors/FileIdentities.h"
#include "views/editors/TagDrafts.h"

#include <QCoroTask>
#include <QDialog>
#include <QFuture>
#include <QHash>
#include <QPointer>
#include <QSet>
#include <QUrl>

#include <functional>
#include <memory>
#include <optional>

class AppState;
class CoverDropZone;
class EditorSave;
class QAbstractButton;
class QLabel;
class QMimeData;
class QProgressBar;
class QPushButton;
class TagSaveJob;
class WholeTextReads;

namespace EditorParts {
class CoverPreview;
class CoverSearchButton;
class EditorField;
class ErrorLine;
class FilledButton;
class SheetButton;
class ThemedText;
} // namespace EditorParts

class AlbumTagEditorView : public QDialog
{
    Q_OBJECT

public:
    // Runs an import's work off the main thread.
    using ImportRunner = std::function<QFuture<ArtworkImport::Outcome>(std::function<ArtworkImport::Outcome()>)>;

    AlbumTagEditorView(AppState *state, const QList<Track> &tracks, QWidget *parent = nullptr);
    ~AlbumTagEditorView() override;

    // Builds the editor for the tracks and opens it, window-modal.
    static AlbumTagEditorView *present(AppState *state, const QList<Track> &tracks, QWidget *parent);

    // The tracks edited, as read.
    QList<Track> tracks() const;
    const TagDrafts::AlbumDraft &draft() const { return m_draft; }
    const std::optional<QString> &selectedArtworkFileName() const { return m_selectedArtworkFileName; }
    bool isSaving() const;
    bool isSearchingCover() const { return m_isSearchingCover; }
    bool isImportingArtwork() const { return m_importsRunning > 0; }
    bool isDropTargeted() const;
    const std::optional<QString> &errorMessage() const;
    QString footerText() const;
    TagSaveJob *saveJob() const;

    // The cover sources.
    bool handleArtworkDrop(const QMimeData *mime);
    void browseForArtwork();
    void pasteArtworkFromClipboard();
    void fetchDiscogsCover();
    void loadArtwork(const QString &path);
    void applyArtworkData(const QByteArray &bytes, const std::optional<QString> &fileName);

    // Tests run imports on promises they fulfil in an order of their choosing.
    void setImportRunner(ImportRunner runner) { m_importRunner = std::move(runner); }

    // Parts, for tests.
    EditorParts::EditorField *albumField() const { return m_albumField; }
    EditorParts::EditorField *artistField() const { return m_artistField; }
    EditorParts::EditorField *albumArtistField() const { return m_albumArtistField; }
    EditorParts::EditorField *yearField() const { return m_yearField; }
    EditorParts::FilledButton *saveButton() const { return m_saveButton; }
    QPushButton *cancelButton() const { return m_cancelButton; }
    QAbstractButton *closeSymbol() const { return m_closeSymbol; }
    EditorParts::CoverSearchButton *coverButton() const { return m_coverButton; }
    EditorParts::SheetButton *browseButton() const { return m_browseButton; }
    EditorParts::SheetButton *pasteButton() const { return m_pasteButton; }
    EditorParts::CoverPreview *preview() const { return m_preview; }
    CoverDropZone *dropZone() const { return m_dropZone; }
    QLabel *sourceLabel() const { return m_sourceLabel; }
    QProgressBar *saveProgress() const { return m_saveProgress; }
    EditorParts::ErrorLine *errorLine() const { return m_errorLine; }
    // Names the fields too long to edit, while there are any.
    EditorParts::ThemedText *longTextNote() const { return m_longTextNote; }

Q_SIGNALS:
    void draftLoaded();
    // An import ended and its outcome was applied.
    void importFinished();
    void coverSearchFinished();

protected:
    // The sheet has no keys of its own: Escape does not close it.
    void keyPressEvent(QKeyEvent *event) override;

private:
    void buildLayout();
    QWidget *buildCoverRegion();
    void refresh();
    void showDraft();
    void setErrorMessage(const std::optional<QString> &message);
    void fitHeight();
    bool allTracksRead() const;
    void loadDraftIfNeeded();
    void startImport(std::function<ArtworkImport::Outcome()> work, const std::optional<QString> &fileName);
    void save();

    static QCoro::Task<void> runRead(QPointer<AlbumTagEditorView> view, QUrl url);
    static QCoro::Task<void> runImport(QPointer<AlbumTagEditorView> view, QFuture<ArtworkImport::Outcome> work,
                                       std::optional<QString> fileName);
    static QCoro::Task<void> runCoverSearch(QPointer<AlbumTagEditorView> view, QString artist, QString album);

    QPointer<AppState> m_state;
    QList<Track> m_tracks;
    QHash<QString, Track> m_reads;
    // The files whose texts the tracks hold cut, read whole.
    WholeTextReads *m_wholeReads;
    TagDrafts::TextFields m_tooLong;
    TagDrafts::AlbumDraft m_draft;
    // The fields as they were filled: only what differs from them is written.
    TagDrafts::AlbumDraft m_shown;
    std::shared_ptr<FileIdentities> m_identities;
    bool m_didLoadDraft = false;
    std::optional<QString> m_selectedArtworkFileName;
    bool m_isSearchingCover = false;
    // Imports under way; the flag of the editor is "any".
    int m_importsRunning = 0;
    EditorSave *m_save = nullptr;
    ImportRunner m_importRunner;

    QAbstractButton *m_closeSymbol = nullptr;
    EditorParts::EditorField *m_albumField = nullptr;
    EditorParts::EditorField *m_artistField = nullptr;
    EditorParts::EditorField *m_albumArtistField = nullptr;
    EditorParts::EditorField *m_yearField = nullptr;
    EditorParts::CoverSearchButton *m_coverButton = nullptr;
    EditorParts::CoverPreview *m_preview = nullptr;
    EditorParts::SheetButton *m_browseButton = nullptr;
    EditorParts::SheetButton *m_pasteButton = nullptr;
    QLabel *m_sourceLabel = nullptr;
    CoverDropZone *m_dropZone = nullptr;
    EditorParts::ErrorLine *m_errorLine = nullptr;
    EditorParts::ThemedText *m_longTextNote = nullptr;
    EditorParts::ThemedText *m_footer = nullptr;
    QProgressBar *m_saveProgress = nullptr;
    QPushButton *m_cancelButton = nullptr;
    EditorParts::FilledButton *m_saveButton = nullptr;
};
