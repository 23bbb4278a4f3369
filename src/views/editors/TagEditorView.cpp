/*
 * Shows the tags of the tracks that were selected when the dialog was made, and saves edits to
 * them. Unread tracks are read by coroutines and cut texts through WholeTextReads; when both are
 * done and the sheet has been shown, the draft is loaded once and copied to m_shown as the
 * reference for changes. Typed texts and a found cover go into m_draft, from which showDraft()
 * fills the fields and save() feeds EditorSave. refresh() derives the page, the notes and the
 * enabled states from the members, and runs again as reads, searches and saves end.
 */
#include "views/editors/TagEditorView.h"

#include "app/AppState.h"
#include "platform/foundation/FileNames.h"
#include "platform/foundation/Paths.h"
#include "services/discogs/DiscogsService.h"
#include "services/tags/TagService.h"
#include "theme/OrvantisTheme.h"
#include "views/editors/EditorParts.h"
#include "views/editors/EditorSave.h"
#include "views/editors/TagSaveJob.h"
#include "views/editors/WholeTextReads.h"

#include <QCoroFuture>
#include <QHBoxLayout>
#include <QProgressBar>
#include <QScrollArea>
#include <QStackedWidget>
#include <QVBoxLayout>

using namespace EditorParts;
using W = OrvantisTheme::Weight;

namespace {

const QString multiplePrompt = QStringLiteral("<multiple>");

QScrollArea *scrolling(QWidget *content, QWidget *parent)
{
    auto *scroll = new QScrollArea(parent);
    scroll->setFrameShape(QFrame::NoFrame);
    // The content follows the width of the area, so without a horizontal bar the fields narrow to
    // fit, as far as their minimum sizes allow.
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // A bar that is there from the start keeps the fields at one width whether or not the page
    // overflows.
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    // The fields inside take the keyboard; the area itself, unnamed, does not.
    scroll->setFocusPolicy(Qt::NoFocus);
    scroll->setWidget(content);
    return scroll;
}

LabeledField *detailField(const QString &title, QWidget *parent)
{
    return new LabeledField(title, OrvantisTheme::font(11, W::semibold), 6, parent);
}

const QString tooLongPrompt = QStringLiteral("<too long to edit>");

// A placeholder shows while the field is empty, so a shared text hides it. A too-long field of
// several tracks is empty as well, and gets its own prompt because nothing can be typed into it.
void setPrompt(EditorField *field, const TagDrafts::SharedField &value)
{
    field->setPlaceholderText(value.tooLong ? tooLongPrompt : value.wasMultiple ? multiplePrompt : QString());
}

void setTextKeepingCursor(EditorField *field, const QString &text)
{
    // QLineEdit::setText() moves the cursor to the end and drops the undo history, so writing back
    // an equal text would disturb someone typing in the middle of a word.
    if (field->text() != text)
        field->setText(text);
}

} // namespace

namespace {

// A null state gives an empty list, which leads to the empty page.
QList<Track> selectedTracks(const AppState *state)
{
    return state ? TagDrafts::editingTracks(state->playbackQueue(), state->selectedTrackIDs(), state->selectedTrack())
                 : QList<Track>();
}

} // namespace

TagEditorView::TagEditorView(AppState *state, QWidget *parent)
    : QDialog(parent),
      m_state(state),
      m_tracks(selectedTracks(state)),
      m_identities(std::make_shared<FileIdentities>()),
      m_wholeReads(new WholeTextReads(this))
{
    setWindowTitle(QStringLiteral("Track Information"));
    setFixedSize(460, 590);
    buildLayout();
    followTheme(this, state);
    // The draft may have been waiting for this read, so loading it is tried before the refresh.
    connect(m_wholeReads, &WholeTextReads::readEnded, this, [this] {
        loadDraftIfNeeded();
        refresh();
    });
    // Nothing the state does later changes which files are edited: a sheet
    // that followed the selection or playback would show, and save, its
    // fields into a file it was not opened for.
    refresh();
    // Without tracks there is nothing to edit; else the first field takes
    // the keyboard once it is filled.
    if (m_tracks.isEmpty())
        m_closeButton->setFocus(Qt::OtherFocusReason);
}

TagEditorView::~TagEditorView() = default;

TagEditorView *TagEditorView::present(AppState *state, QWidget *parent)
{
    auto *view = new TagEditorView(state, parent);
    // Closing deletes the dialog, so a caller that keeps the returned pointer longer needs a guard
    // such as QPointer.
    view->setAttribute(Qt::WA_DeleteOnClose);
    view->setWindowModality(Qt::WindowModal);
    // open() returns at once and leaves the caller's event loop running, which lets the reads and
    // the save go on while the sheet is up.
    view->open();
    return view;
}

void TagEditorView::buildLayout()
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(24, 24, 24, 24);
    layout->setSpacing(0);

    auto *header = new QHBoxLayout;
    header->setContentsMargins(0, 0, 0, 0);
    m_header = new ThemedText(QString(), OrvantisTheme::font(20, W::semibold), &OrvantisTheme::highlightText, this);
    m_closeSymbol = makeCloseSymbol(this);
    m_closeSymbol->setToolTip(QStringLiteral("Close without saving"));
    connect(m_closeSymbol, &QAbstractButton::clicked, this, &QDialog::reject);
    header->addWidget(m_header, 0, Qt::AlignVCenter);
    header->addStretch(1);
    header->addWidget(m_closeSymbol, 0, Qt::AlignVCenter);
    layout->addLayout(header);
    layout->addSpacing(18);

    m_pages = new QStackedWidget(this);
    m_emptyPage = buildEmptyPage();
    // The page is made without a parent; QScrollArea::setWidget() takes ownership of it.
    m_singlePage = scrolling(buildSinglePage(), m_pages);
    m_batchPage = scrolling(buildBatchPage(), m_pages);
    m_pages->addWidget(m_emptyPage);
    m_pages->addWidget(m_singlePage);
    m_pages->addWidget(m_batchPage);
    layout->addWidget(m_pages, 1);
    layout->addSpacing(18);

    auto *footer = new QVBoxLayout;
    footer->setSpacing(12);
    m_errorLine = new ErrorLine(OrvantisTheme::font(10, W::light), this);
    footer->addWidget(m_errorLine);
    m_readOnlyNote = new ThemedText(QString(), OrvantisTheme::font(10, W::light), &OrvantisTheme::mainText, this);
    m_readOnlyNote->setWordWrap(true);
    m_readOnlyNote->hide();
    footer->addWidget(m_readOnlyNote);
    m_longTextNote = new ThemedText(QString(), OrvantisTheme::font(10, W::light), &OrvantisTheme::mainText, this);
    m_longTextNote->setWordWrap(true);
    m_longTextNote->hide();
    footer->addWidget(m_longTextNote);
    m_afterSaveNote = new ThemedText(QStringLiteral("Changes are written to the file only after Save."),
                                     OrvantisTheme::font(10, W::light), &OrvantisTheme::mainText, this);
    footer->addWidget(m_afterSaveNote);
    m_saveProgress = makeSaveProgress(this);
    footer->addWidget(m_saveProgress);
    // Needs the error line and the progress bar to exist already, and must itself exist before the
    // constructor's first refresh(), which asks it whether a save is running.
    m_save = new EditorSave(this, m_errorLine, m_saveProgress, [this] { refresh(); });
    auto *buttons = new QHBoxLayout;
    buttons->setSpacing(0);
    buttons->addStretch(1);
    m_closeButton = new PlainButton(QStringLiteral("Close"), this);
    connect(m_closeButton, &QPushButton::clicked, this, &QDialog::reject);
    m_saveButton = new FilledButton(QStringLiteral("Save"), QStringLiteral("Saving…"), this);
    // Enter in the dialog presses the default button, unless refresh() has disabled it.
    m_saveButton->setDefault(true);
    connect(m_saveButton, &QPushButton::clicked, this, &TagEditorView::save);
    buttons->addWidget(m_closeButton);
    buttons->addWidget(m_saveButton);
    footer->addLayout(buttons);
    layout->addLayout(footer);
}

QWidget *TagEditorView::buildEmptyPage()
{
    auto *page = new QWidget(this);
    auto *column = new QVBoxLayout(page);
    column->setSpacing(10);
    // This stretch and the equal one at the end centre the mark and its text vertically.
    column->addStretch(1);
    column->addWidget(new SymbolMark(QStringLiteral("info.circle"), 30, &OrvantisTheme::mainText, page), 0,
                      Qt::AlignHCenter);
    column->addWidget(new ThemedText(QStringLiteral("Select a track to view details"),
                                     OrvantisTheme::font(12, W::light), &OrvantisTheme::mainText, page),
                      0, Qt::AlignHCenter);
    column->addStretch(1);
    return page;
}

QWidget *TagEditorView::buildSinglePage()
{
    auto *page = new QWidget;
    auto *column = new QVBoxLayout(page);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto *top = new QHBoxLayout;
    top->setSpacing(22);
    auto *coverColumnWidget = new QWidget(page);
    coverColumnWidget->setFixedWidth(155);
    auto *coverColumn = new QVBoxLayout(coverColumnWidget);
    coverColumn->setContentsMargins(0, 0, 0, 0);
    coverColumn->setSpacing(12);
    m_coverBox = new CoverPreview(145, QStringLiteral("music.note"), 34, coverColumnWidget);
    m_coverButton = new CoverSearchButton(7, QString(), coverColumnWidget);
    connect(m_coverButton, &QPushButton::clicked, this, &TagEditorView::fetchDiscogsCover);
    coverColumn->addWidget(m_coverBox, 0, Qt::AlignHCenter);
    coverColumn->addWidget(m_coverButton, 0, Qt::AlignHCenter);
    top->addWidget(coverColumnWidget, 0, Qt::AlignTop);

    auto *fields = new QVBoxLayout;
    fields->setSpacing(14);
    LabeledField *title = detailField(QStringLiteral("Title"), page);
    LabeledField *artist = detailField(QStringLiteral("Artist"), page);
    LabeledField *album = detailField(QStringLiteral("Album"), page);
    m_titleField = title->field();
    m_artistField = artist->field();
    m_albumField = album->field();
    fields->addWidget(title);
    fields->addWidget(artist);
    fields->addWidget(album);
    fields->addStretch(1);
    // The cover column has a fixed width and no stretch, so the fields take the rest of the row.
    top->addLayout(fields, 1);
    column->addLayout(top);

    column->addSpacing(18);
    column->addWidget(new Divider(page));
    column->addSpacing(18);

    auto *info = new QHBoxLayout;
    info->setSpacing(38);
    m_formatRow = new DetailRow(QStringLiteral("Format"), page);
    m_durationRow = new DetailRow(QStringLiteral("Duration"), page);
    m_sizeRow = new DetailRow(QStringLiteral("File Size"), page);
    for (DetailRow *row : {m_formatRow, m_durationRow, m_sizeRow})
        info->addWidget(row, 1, Qt::AlignTop);
    column->addLayout(info);
    column->addSpacing(20);
    m_locationRow = new DetailRow(QStringLiteral("Location"), page);
    column->addWidget(m_locationRow);
    column->addStretch(1);

    // The handlers store into the draft, not into other widgets; connectField() then calls
    // showDraft(), which brings the matching batch fields up to date.
    connectField(m_titleField, [this](const QString &text) { m_draft.title = text; });
    connectField(m_artistField, [this](const QString &text) { m_draft.artist.text = text; });
    connectField(m_albumField, [this](const QString &text) { m_draft.album.text = text; });
    return page;
}

// There is no title or cover here, in step with batchEdit(), which leaves both as they are in the
// files.
QWidget *TagEditorView::buildBatchPage()
{
    auto *page = new QWidget;
    auto *column = new QVBoxLayout(page);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(14);
    m_batchNote = new ThemedText(QString(), OrvantisTheme::font(11, W::light), &OrvantisTheme::mainText, page);
    m_batchNote->setWordWrap(true);
    column->addWidget(m_batchNote);
    column->addSpacing(8);
    LabeledField *artist = detailField(QStringLiteral("Artist"), page);
    LabeledField *album = detailField(QStringLiteral("Album"), page);
    LabeledField *albumArtist = detailField(QStringLiteral("Album Artist"), page);
    m_batchArtistField = artist->field();
    m_batchAlbumField = album->field();
    m_batchAlbumArtistField = albumArtist->field();
    column->addWidget(artist);
    column->addWidget(album);
    column->addWidget(albumArtist);
    column->addStretch(1);

    connectField(m_batchArtistField, [this](const QString &text) { m_draft.artist.text = text; });
    connectField(m_batchAlbumField, [this](const QString &text) { m_draft.album.text = text; });
    connectField(m_batchAlbumArtistField, [this](const QString &text) { m_draft.albumArtist.text = text; });
    return page;
}

void TagEditorView::connectField(EditorField *field, std::function<void(const QString &)> store)
{
    // textEdited is sent for the user's typing but not for setText(), so showDraft() can fill
    // fields from inside this handler without calling it again.
    connect(field, &QLineEdit::textEdited, this, [this, store = std::move(store)](const QString &text) {
        store(text);
        // The single-track and batch pages show the same artist and album.
        showDraft();
    });
}

void TagEditorView::showDraft()
{
    setTextKeepingCursor(m_titleField, m_draft.title);
    setTextKeepingCursor(m_artistField, m_draft.artist.text);
    setTextKeepingCursor(m_albumField, m_draft.album.text);
    setTextKeepingCursor(m_batchArtistField, m_draft.artist.text);
    setTextKeepingCursor(m_batchAlbumField, m_draft.album.text);
    setTextKeepingCursor(m_batchAlbumArtistField, m_draft.albumArtist.text);
    // The batch fields alone get prompts: a single track has no differing values, and its too-long
    // text is shown cut rather than left empty.
    setPrompt(m_batchArtistField, m_draft.artist);
    setPrompt(m_batchAlbumField, m_draft.album);
    setPrompt(m_batchAlbumArtistField, m_draft.albumArtist);
}

// The two artist fields share one draft value, as do the two album fields, so both of a pair are
// locked together. A field not listed here counts as editable.
bool TagEditorView::isTooLong(EditorField *field) const
{
    if (field == m_titleField)
        return m_draft.titleTooLong;
    if (field == m_artistField || field == m_batchArtistField)
        return m_draft.artist.tooLong;
    if (field == m_albumField || field == m_batchAlbumField)
        return m_draft.album.tooLong;
    return field == m_batchAlbumArtistField && m_draft.albumArtist.tooLong;
}

QList<Track> TagEditorView::editingTracks() const
{
    QList<Track> tracks = m_tracks;
    // A track opened without tags is replaced by its read copy once there is one, in the same
    // place. The change is made in a local list, so m_tracks keeps the entries the sheet was
    // opened with.
    for (Track &track : tracks) {
        if (!TagDrafts::hasReadTags(track) && m_reads.contains(track.id()))
            track = m_reads.value(track.id());
    }
    return tracks;
}

// An entry in m_reads counts as read even if it has no duration. With hasReadTags() alone, a file
// whose read gives a duration of 0 would keep the draft from loading and Save disabled for good.
bool TagEditorView::allTracksRead(const QList<Track> &tracks) const
{
    return std::all_of(tracks.begin(), tracks.end(), [this](const Track &track) {
        return TagDrafts::hasReadTags(track) || m_reads.contains(track.id());
    });
}

QString TagEditorView::headerText() const
{
    return m_header->text();
}

QString TagEditorView::detailValue(const QString &title) const
{
    for (DetailRow *row : {m_formatRow, m_durationRow, m_sizeRow, m_locationRow}) {
        // Rows are told apart by the ThemedText that findChild() returns, so this must remain the
        // title label and not the value. A title that no row has gives a null string.
        if (row->findChild<ThemedText *>()->text() == title)
            return row->value();
    }
    return QString();
}

QString TagEditorView::batchNote() const
{
    return m_batchNote->text();
}

// Can be run after any change of state: it works from the members and leaves the field texts to
// showDraft(). It also starts missing reads, each of which calls it again when it ends.
void TagEditorView::refresh()
{
    const QList<Track> tracks = editingTracks();
    // Goes by the number of tracks being edited, including those that cannot be written, and
    // save() chooses its kind of edit by the same number.
    m_layout = tracks.isEmpty() ? Layout::empty : tracks.size() == 1 ? Layout::singleTrack : Layout::batch;
    m_header->setText(tracks.size() < 2 ? QStringLiteral("Track Information")
                                        : QStringLiteral("Batch Edit (%1 Tracks)").arg(tracks.size()));
    switch (m_layout) {
    case Layout::empty:
        m_pages->setCurrentWidget(m_emptyPage);
        break;
    case Layout::singleTrack: {
        m_pages->setCurrentWidget(m_singlePage);
        const Track &track = tracks.constFirst();
        m_formatRow->setValue(track.format);
        m_durationRow->setValue(track.formattedDuration());
        m_sizeRow->setValue(track.formattedFileSize());
        m_locationRow->setValue(FileNames::display(Paths::path(track.url())));
        // The draft's cover is empty until the draft is loaded, so until then the track's own
        // picture is the one there is to show.
        m_coverBox->setPictures({m_draft.selectedArtworkData, track.artworkData});
        break;
    }
    case Layout::batch: {
        m_pages->setCurrentWidget(m_batchPage);
        QList<Track> skipped;
        for (const Track &track : tracks) {
            if (!TagService::shared().supportsTagWriting(track.url()))
                skipped.append(track);
        }
        // With 5 tracks, 2 of them M4A, the note says that the fields apply to 3 of 5 and that 2
        // will be skipped, with the M4A note in brackets.
        if (skipped.isEmpty()) {
            m_batchNote->setText(
                QStringLiteral("Fields below apply to all %1 selected tracks. Track titles are preserved.")
                    .arg(tracks.size()));
        } else {
            m_batchNote->setText(QStringLiteral("Fields below apply to %1 of the %2 selected tracks; %3 file(s) will "
                                                "be skipped (%4). Track titles are preserved.")
                                     .arg(tracks.size() - skipped.size())
                                     .arg(tracks.size())
                                     .arg(skipped.size())
                                     .arg(TagDrafts::readOnlyNote(skipped)));
        }
        break;
    }
    }
    // Nothing here can be written: the fields only show the tags.
    const bool readOnly = !tracks.isEmpty() && TagDrafts::writableTracks(tracks).isEmpty();
    m_readOnlyNote->setText(readOnly ? TagDrafts::readOnlyNote(tracks) : QString());
    m_readOnlyNote->setVisible(readOnly);
    m_afterSaveNote->setVisible(!readOnly);
    m_saveButton->setVisible(!readOnly);
    m_coverButton->setVisible(!readOnly);

    // Calling this on each refresh is cheap, since tracks read or being read are passed over.
    readUnreadTracks();
    const bool read = allTracksRead(tracks);
    // Reaches the fields of both pages, the hidden one included. They stay disabled until the
    // draft is loaded, because loading would overwrite anything typed before. A read-only field
    // still lets its text be selected and copied.
    for (EditorField *field : findChildren<EditorField *>()) {
        field->setEnabled(m_didLoadDraft);
        field->setReadOnly(readOnly || isTooLong(field));
    }
    m_longTextNote->setText(TagDrafts::tooLongNote(m_tooLong));
    m_longTextNote->setVisible(!m_tooLong.isEmpty());
    const bool saving = m_save->isSaving();
    // These conditions match the ones save() tests for itself, so a change to one belongs in the
    // other too.
    m_saveButton->setEnabled(!saving && !readOnly && !tracks.isEmpty() && read && m_didLoadDraft);
    m_saveButton->setBusy(saving);
    m_coverButton->setEnabled(!m_isSearchingCover && !saving);
    // The busy look follows the search; a running save disables the button without it.
    m_coverButton->setBusy(m_isSearchingCover);
    // A save of one file shows no count, as showsProgress() asks for a total above 1.
    m_saveProgress->setVisible(m_save->showsProgress());
}

bool TagEditorView::isSaving() const
{
    return m_save->isSaving();
}

const std::optional<QString> &TagEditorView::errorMessage() const
{
    return m_save->errorMessage();
}

TagSaveJob *TagEditorView::saveJob() const
{
    return m_save->job();
}

void TagEditorView::showEvent(QShowEvent *event)
{
    QDialog::showEvent(event);
    // A show event can come more than once, for example when a minimized window is restored, so
    // the draft is requested the first time. Until then, reads that end leave the draft unloaded.
    if (!m_draftWanted && !m_didLoadDraft) {
        m_draftWanted = true;
        loadDraftIfNeeded();
    }
}

void TagEditorView::readUnreadTracks()
{
    for (const Track &track : m_tracks) {
        // Passes over tracks that had tags from the start, were read since, or are being read now.
        // Without m_reading, a refresh during a read would start a second read of the same file.
        if (TagDrafts::hasReadTags(track) || m_reads.contains(track.id()) || m_reading.contains(track.id()))
            continue;
        // Marked before the call, because the coroutine starts running inside it: if the result is
        // ready at once, the mark is removed before the call returns, and a later insert would
        // leave it behind.
        m_reading.insert(track.id());
        runRead(this, track.url());
    }
}

// The parameters are values because references could dangle once the coroutine is suspended. The
// view is a QPointer because the dialog may be deleted while the read is under way.
QCoro::Task<void> TagEditorView::runRead(QPointer<TagEditorView> view, QUrl url)
{
    const Track track = co_await TagService::shared().readMetadata(url);
    if (!view)
        co_return;
    // Uses the id of the track that was read. It has to equal the id of the listed track, under
    // which the mark was set and by which editingTracks() looks up the result.
    view->m_reading.remove(track.id());
    view->m_reads.insert(track.id(), track);
    view->loadDraftIfNeeded();
    view->refresh();
}

void TagEditorView::loadDraftIfNeeded()
{
    // Loaded once, when the sheet is shown and every track's tags are read,
    // so it never writes empty or placeholder fields over tags it did not show;
    // and from whole texts, so an edit never writes a cut one.
    if (m_didLoadDraft || !m_draftWanted)
        return;
    const QList<Track> tracks = editingTracks();
    // A call that comes too early changes nothing in the draft, and the end of a later read tries
    // again. allWhole() is asked last, once the tags it judges have been read.
    if (tracks.isEmpty() || !allTracksRead(tracks) || !m_wholeReads->allWhole(tracks))
        return;
    // Set before the calls below, so that a nested call stops at the guard above and refresh()
    // finds the fields ready to be enabled.
    m_didLoadDraft = true;
    // Receives m_tooLong to fill, so it comes before load() and refresh(), which both use that
    // list.
    const QList<Track> whole = m_wholeReads->whole(tracks, &m_tooLong);
    m_draft = TagDrafts::TrackDraft::load(whole, m_tooLong);
    // The edits are compared with this copy. Typing changes m_draft and leaves this one as it was
    // loaded.
    m_shown = m_draft;
    // The files as they are while their tags are shown: Save refuses one
    // that is gone or changed since.
    m_identities->remember(tracks);
    showDraft();
    // Enables the fields and sets m_layout before the focus is given, since a disabled widget
    // cannot take the keyboard.
    refresh();
    focusFirstField(m_layout == Layout::batch ? m_batchArtistField : m_titleField);
    Q_EMIT draftLoaded();
}

void TagEditorView::fetchDiscogsCover()
{
    const QList<Track> tracks = editingTracks();
    // A cover is edited for one track; batchEdit() would ignore whatever the search found.
    if (tracks.size() != 1)
        return;
    const Track &track = tracks.constFirst();
    // Set before the refresh below, which reads it to disable the button and mark it busy, so a
    // second search cannot be started from the button meanwhile.
    m_isSearchingCover = true;
    m_save->setErrorMessage(std::nullopt);
    m_save->refreshNotingKeyboard();
    // What stands in the fields is searched first, so a name corrected here but not yet saved is
    // the one used. An empty field falls back to the track's own tag.
    runCoverSearch(this, m_draft.artist.text.isEmpty() ? track.artist : m_draft.artist.text,
                   m_draft.album.text.isEmpty() ? track.album : m_draft.album.text);
}

QCoro::Task<void> TagEditorView::runCoverSearch(QPointer<TagEditorView> view, QString artist, QString album)
{
    const std::optional<QByteArray> cover = co_await DiscogsService::shared().searchCoverArt(artist, album);
    // The dialog may have been closed during the search, so its members are touched after this
    // test and not before.
    if (!view)
        co_return;
    view->m_isSearchingCover = false;
    // A search without a result leaves the draft's cover and its flag as they were, so a cover
    // found earlier is still written by Save.
    if (cover) {
        view->m_draft.selectedArtworkData = cover;
        // Without this flag singleTrackEdit() would skip the new cover, although the preview shows
        // it.
        view->m_draft.artworkWasChanged = true;
    } else {
        view->m_save->setErrorMessage(QStringLiteral("No cover was found on Discogs."));
    }
    view->refresh();
    // Sent last, so that receivers find the cover or the message, and the button's state, already
    // in place.
    Q_EMIT view->coverSearchFinished();
}

void TagEditorView::save()
{
    const QList<Track> editing = editingTracks();
    // Files whose tags cannot be written are left out, as the editor says.
    const QList<Track> tracks = TagDrafts::writableTracks(editing);
    // Tests the reads of the whole selection, not just of the writable tracks, because the draft
    // was filled from the values of them all.
    if (tracks.isEmpty() || m_save->isSaving() || !m_didLoadDraft || !allTracksRead(editing))
        return;
    // Counts the tracks being edited, not the ones to be written. With two selected and one of
    // them read-only, the batch page was shown, so batchEdit() must be used although a single file
    // is written; singleTrackEdit() would apply a title that was not on that page.
    const bool single = editing.size() == 1;
    m_save->start(m_state, tracks,
                  EditorSave::fromDraft<TagDrafts::TrackDraft>(
                      this, &m_draft,
                      [single, shown = m_shown](const TagDrafts::TrackDraft &draft, const Track &track) {
                          // shown is a copy held by the lambda, so it stays valid after the dialog
                          // is gone, while the draft is handed in at each track's turn and carries
                          // what was typed until then.
                          return single ? draft.singleTrackEdit(track, shown) : draft.batchEdit(track, shown);
                      }),
                  m_identities);
}
