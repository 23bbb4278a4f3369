/*
 * Edits the tags that a list of tracks shares and writes them back through one save job. Data runs
 * one way: tracks whose tags were missing are read, cut texts are fetched whole, and only then is
 * the draft loaded, once, and shown in the fields. From there the fields and the cover imports
 * change the draft, and refresh() derives the state of the buttons, labels and height from the
 * members. Reads, imports and cover searches are coroutines that hold the dialog through a
 * QPointer and stop when it is gone. Saving, the error text and the progress belong to EditorSave,
 * so that object must exist before anything refreshes.
 */
#include "views/editors/AlbumTagEditorView.h"

#include "app/AppState.h"
#include "platform/foundation/Text.h"
#include "services/discogs/DiscogsService.h"
#include "services/tags/TagService.h"
#include "theme/OrvantisTheme.h"
#include "views/editors/CoverDropZone.h"
#include "views/editors/EditorParts.h"
#include "views/editors/EditorSave.h"
#include "views/editors/TagSaveJob.h"
#include "views/editors/WholeTextReads.h"

#include <QAction>
#include <QClipboard>
#include <QCoroFuture>
#include <QFileDialog>
#include <QFileInfo>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QProgressBar>
#include <QVBoxLayout>
#include <QtConcurrent/QtConcurrentRun>

using namespace EditorParts;
using W = OrvantisTheme::Weight;

namespace {

// Both prompts are set as placeholders, never as field text, so they cannot end up in the draft or
// in a file.
const QString multiplePrompt = QStringLiteral("<multiple>");
const QString tooLongPrompt = QStringLiteral("<too long to edit>");
// The least height: the constructor starts with it and fitHeight() never goes below it.
constexpr int sheetHeight = 590;

} // namespace

// The order matters: buildLayout() creates the widgets and m_save, which refresh() and the
// handlers connected below use without a null check.
AlbumTagEditorView::AlbumTagEditorView(AppState *state, const QList<Track> &tracks, QWidget *parent)
    : QDialog(parent),
      m_state(state),
      m_tracks(tracks),
      m_wholeReads(new WholeTextReads(this)),
      m_identities(std::make_shared<FileIdentities>())
{
    // The default runner uses Qt's global thread pool. setImportRunner() can replace it at any
    // time, and imports already started keep the future they have.
    m_importRunner = [](std::function<ArtworkImport::Outcome()> work) { return QtConcurrent::run(std::move(work)); };
    setWindowTitle(QStringLiteral("Album Tag Editor"));
    setFixedSize(720, sheetHeight);
    buildLayout();
    followTheme(this, state);

    // The Paste command, when no text field takes it, offers the clipboard
    // to the cover as a drop would.
    auto *paste = new QAction(this);
    paste->setShortcut(QKeySequence::Paste);
    paste->setShortcutContext(Qt::WidgetWithChildrenShortcut);
    // The result is ignored, so this command does nothing visible when the clipboard holds no
    // picture, while the Paste button reports an error in that case.
    connect(paste, &QAction::triggered, this, [this] { handleArtworkDrop(QGuiApplication::clipboard()->mimeData()); });
    addAction(paste);

    // A whole read that ends may have been the last thing the draft was waiting for, so loading is
    // tried again here.
    connect(m_wholeReads, &WholeTextReads::readEnded, this, [this] {
        loadDraftIfNeeded();
        refresh();
        focusFirstField(m_albumField);
    });

    // A track listed twice is read once: both entries share an id, and tracks() finds the one
    // result for each of them.
    QSet<QString> reading;
    for (const Track &track : std::as_const(m_tracks)) {
        if (!TagDrafts::hasReadTags(track) && !reading.contains(track.id())) {
            reading.insert(track.id());
            // The returned task is dropped on purpose. A QCoro task starts at once and its
            // coroutine goes on without the task object.
            runRead(this, track.url());
        }
    }
    // When every track came with its tags, no read will end to trigger the loading, so it is tried
    // here as well.
    loadDraftIfNeeded();
    refresh();
    focusFirstField(m_albumField);
}

AlbumTagEditorView::~AlbumTagEditorView() = default;

// Returns at once, without waiting for the dialog to close. The dialog deletes itself on closing,
// so a caller that keeps the pointer should hold it in a QPointer.
AlbumTagEditorView *AlbumTagEditorView::present(AppState *state, const QList<Track> &tracks, QWidget *parent)
{
    auto *view = new AlbumTagEditorView(state, tracks, parent);
    view->setAttribute(Qt::WA_DeleteOnClose);
    view->setWindowModality(Qt::WindowModal);
    view->open();
    return view;
}

void AlbumTagEditorView::keyPressEvent(QKeyEvent *event)
{
    // QDialog would reject on Escape, so the plain key is swallowed before it gets there.
    // Everything else, Return included, keeps the QDialog behaviour.
    if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
        event->accept();
        return;
    }
    QDialog::keyPressEvent(event);
}

void AlbumTagEditorView::buildLayout()
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(28, 28, 28, 28);
    layout->setSpacing(0);

    auto *titleRow = new QHBoxLayout;
    titleRow->addWidget(new ThemedText(QStringLiteral("Album Tag Editor"), OrvantisTheme::font(20, W::semibold),
                                       &OrvantisTheme::highlightText, this),
                        0, Qt::AlignVCenter);
    titleRow->addStretch(1);
    m_closeSymbol = makeCloseSymbol(this);
    connect(m_closeSymbol, &QAbstractButton::clicked, this, &QDialog::reject);
    titleRow->addWidget(m_closeSymbol, 0, Qt::AlignVCenter);
    layout->addLayout(titleRow);
    layout->addSpacing(24);

    // Builds one labelled field and ties it to its draft text; a width of 0 leaves it as wide as
    // the sheet. The tie uses textEdited, which fires for the user's edits but not for setText(),
    // so filling the fields in showDraft() does not write back into the draft.
    const auto field = [&](const QString &title, std::function<void(const QString &)> store, int width) {
        auto *block = new LabeledField(title, OrvantisTheme::font(12, W::light), 7, this);
        if (width > 0)
            block->field()->setFixedWidth(width);
        connect(block->field(), &QLineEdit::textEdited, this, std::move(store));
        layout->addWidget(block);
        layout->addSpacing(13);
        return block->field();
    };
    m_albumField = field(
        QStringLiteral("Album"), [this](const QString &t) { m_draft.album.text = t; }, 0);
    m_artistField = field(
        QStringLiteral("Artist"), [this](const QString &t) { m_draft.artist.text = t; }, 0);
    m_albumArtistField = field(
        QStringLiteral("Album Artist"), [this](const QString &t) { m_draft.albumArtist.text = t; }, 0);
    m_yearField = field(
        QStringLiteral("Year"), [this](const QString &t) { m_draft.year.text = t; }, 90);

    layout->addWidget(buildCoverRegion());

    m_errorLine = new ErrorLine(OrvantisTheme::font(11, W::light), this);
    m_errorLine->setContentsMargins(0, 8, 0, 0);
    layout->addWidget(m_errorLine);
    m_longTextNote = new ThemedText(QString(), OrvantisTheme::font(11, W::light), &OrvantisTheme::mainText, this);
    m_longTextNote->setWordWrap(true);
    m_longTextNote->hide();
    layout->addWidget(m_longTextNote);
    layout->addStretch(1);
    layout->addSpacing(12);

    m_saveProgress = makeSaveProgress(this);
    layout->addWidget(m_saveProgress);
    // Takes the error line and the progress bar, so both are built first. refresh() and
    // setErrorMessage() go through m_save and must not run before this line.
    m_save = new EditorSave(this, m_errorLine, m_saveProgress, [this] { refresh(); });
    // An error text that appears or goes away changes the height the layout needs, even when no
    // refresh() follows.
    connect(m_save, &EditorSave::errorMessageChanged, this, &AlbumTagEditorView::fitHeight);

    auto *footer = new QHBoxLayout;
    footer->setSpacing(0);
    m_footer = new ThemedText(QString(), OrvantisTheme::font(10, W::light), &OrvantisTheme::mainText, this);
    footer->addWidget(m_footer, 0, Qt::AlignVCenter);
    footer->addStretch(1);
    m_cancelButton = new PlainButton(QStringLiteral("Cancel"), this);
    connect(m_cancelButton, &QPushButton::clicked, this, &QDialog::reject);
    m_saveButton = new FilledButton(QStringLiteral("Save"), QStringLiteral("Saving…"), this);
    connect(m_saveButton, &QPushButton::clicked, this, &AlbumTagEditorView::save);
    footer->addWidget(m_cancelButton, 0, Qt::AlignVCenter);
    footer->addWidget(m_saveButton, 0, Qt::AlignVCenter);
    layout->addLayout(footer);
}

QWidget *AlbumTagEditorView::buildCoverRegion()
{
    auto *region = new QWidget(this);
    auto *column = new QVBoxLayout(region);
    column->setContentsMargins(0, 1, 0, 0);
    column->setSpacing(7);

    auto *top = new QHBoxLayout;
    top->addWidget(
        new ThemedText(QStringLiteral("Cover"), OrvantisTheme::font(12, W::light), &OrvantisTheme::mainText, region), 0,
        Qt::AlignVCenter);
    top->addStretch(1);
    m_coverButton = new CoverSearchButton(6, QStringLiteral("Searching…"), region);
    connect(m_coverButton, &QPushButton::clicked, this, &AlbumTagEditorView::fetchDiscogsCover);
    top->addWidget(m_coverButton, 0, Qt::AlignVCenter);
    column->addLayout(top);

    auto *row = new QHBoxLayout;
    row->setSpacing(28);
    auto *left = new QVBoxLayout;
    left->setSpacing(10);
    m_preview = new CoverPreview(92, QStringLiteral("square.and.arrow.up"), 25, region);
    left->addWidget(m_preview, 0, Qt::AlignHCenter);
    auto *buttons = new QHBoxLayout;
    buttons->setSpacing(8);
    m_browseButton = new SheetButton(QStringLiteral("Browse"), region);
    m_pasteButton = new SheetButton(QStringLiteral("Paste"), region);
    buttons->addWidget(m_browseButton);
    buttons->addWidget(m_pasteButton);
    connect(m_browseButton, &QPushButton::clicked, this, &AlbumTagEditorView::browseForArtwork);
    connect(m_pasteButton, &QPushButton::clicked, this, &AlbumTagEditorView::pasteArtworkFromClipboard);
    left->addLayout(buttons);
    m_sourceLabel = new ThemedText(QString(), OrvantisTheme::font(9, W::light), &OrvantisTheme::mainText, region);
    m_sourceLabel->setFixedWidth(110);
    m_sourceLabel->setAlignment(Qt::AlignHCenter);
    m_sourceLabel->hide();
    left->addWidget(m_sourceLabel, 0, Qt::AlignHCenter);
    left->addStretch(1);
    row->addLayout(left);
    // The zone gets back whether the drop offered something usable, not whether the import
    // succeeded, which is known only later.
    m_dropZone = new CoverDropZone([this](const QMimeData *mime) { return handleArtworkDrop(mime); }, region);
    row->addWidget(m_dropZone, 1, Qt::AlignTop);
    column->addLayout(row);
    return region;
}

// Keeps the order and number of m_tracks and replaces just the entries that came without tags,
// once their read has ended. Until then such an entry is returned as it was listed.
QList<Track> AlbumTagEditorView::tracks() const
{
    QList<Track> tracks = m_tracks;
    for (Track &track : tracks) {
        if (!TagDrafts::hasReadTags(track) && m_reads.contains(track.id()))
            track = m_reads.value(track.id());
    }
    return tracks;
}

// True for an empty list too; refresh() keeps Save disabled in that case by testing the list
// itself.
bool AlbumTagEditorView::allTracksRead() const
{
    return std::all_of(m_tracks.begin(), m_tracks.end(), [this](const Track &track) {
        return TagDrafts::hasReadTags(track) || m_reads.contains(track.id());
    });
}

bool AlbumTagEditorView::isDropTargeted() const
{
    return m_dropZone->isDropTargeted();
}

QString AlbumTagEditorView::footerText() const
{
    return m_footer->text();
}

// Static, with its arguments by value, because the coroutine can outlive both the caller's
// variables and the dialog. After the co_await the view must be tested before it is touched.
QCoro::Task<void> AlbumTagEditorView::runRead(QPointer<AlbumTagEditorView> view, QUrl url)
{
    const Track track = co_await TagService::shared().readMetadata(url);
    if (!view)
        co_return;
    // Stored under the id of the track just read; tracks() looks it up under the id of the listed
    // one, so the two must agree for the draft ever to load.
    view->m_reads.insert(track.id(), track);
    // Each read that ends tries this. With three unread tracks the first two attempts return early
    // and the third can go on to the whole texts.
    view->loadDraftIfNeeded();
    view->refresh();
    focusFirstField(view->m_albumField);
}

// Runs to its end at most once, so a late read cannot overwrite what the user has typed. The whole
// texts are asked about only after every track has its tags, since the conditions are tested from
// left to right.
void AlbumTagEditorView::loadDraftIfNeeded()
{
    // From whole texts: an edit never writes a cut one.
    if (m_didLoadDraft || !allTracksRead() || !m_wholeReads->allWhole(tracks()))
        return;
    m_didLoadDraft = true;
    // Passes m_tooLong to be filled first, because the load on the next line needs to know which
    // fields are too long.
    const QList<Track> whole = m_wholeReads->whole(tracks(), &m_tooLong);
    m_draft = TagDrafts::AlbumDraft::load(whole, m_tooLong);
    // The baseline is copied before any field can be edited, as the fields stay disabled until the
    // refresh() that follows. save() compares against it.
    m_shown = m_draft;
    // The files as they are while their tags are shown.
    m_identities->remember(tracks());
    showDraft();
    Q_EMIT draftLoaded();
}

void AlbumTagEditorView::showDraft()
{
    const std::pair<EditorField *, const TagDrafts::SharedField *> fields[] = {
        {m_albumField, &m_draft.album},
        {m_artistField, &m_draft.artist},
        {m_albumArtistField, &m_draft.albumArtist},
        {m_yearField, &m_draft.year}};
    for (const auto &[field, value] : fields) {
        if (field->text() != value->text)
            field->setText(value->text);
        // Too long wins over multiple. Qt shows a placeholder only while the field is empty, so
        // the prompt gives way as soon as something is typed.
        field->setPlaceholderText(value->tooLong ? tooLongPrompt : value->wasMultiple ? multiplePrompt : QString());
        field->setReadOnly(value->tooLong);
    }
}

// Sets every control from the current members and keeps nothing itself, so it can be called any
// number of times. Whoever changes a flag or the draft's cover has to call it afterwards.
void AlbumTagEditorView::refresh()
{
    m_footer->setText(TagDrafts::albumFooterText(m_tracks));
    // Finds the fields at any depth below the dialog, so a field added later is locked until the
    // draft is loaded without a change here.
    for (EditorField *field : findChildren<EditorField *>())
        field->setEnabled(m_didLoadDraft);
    m_longTextNote->setText(TagDrafts::tooLongNote(m_tooLong));
    m_longTextNote->setVisible(!m_tooLong.isEmpty());
    m_preview->setPictures({m_draft.selectedArtworkData});
    if (m_selectedArtworkFileName) {
        // 110 is the fixed width given to the label in buildCoverRegion(); the two must change
        // together. The uncut name goes to the accessible name.
        m_sourceLabel->setText(
            m_sourceLabel->fontMetrics().elidedText(*m_selectedArtworkFileName, Qt::ElideMiddle, 110));
        m_sourceLabel->setAccessibleName(*m_selectedArtworkFileName);
    }
    m_sourceLabel->setVisible(m_selectedArtworkFileName.has_value());

    const bool importing = m_importsRunning > 0;
    const bool saving = m_save->isSaving();
    m_coverButton->setBusy(m_isSearchingCover);
    m_coverButton->setEnabled(!m_isSearchingCover && !saving && !m_tracks.isEmpty());
    m_browseButton->setEnabled(!saving && !m_isSearchingCover && !importing);
    m_pasteButton->setEnabled(!saving && !m_isSearchingCover && !importing);
    m_saveButton->setBusy(saving);
    // Save waits for running imports because each one may still change the draft's cover when it
    // ends.
    m_saveButton->setEnabled(!saving && !importing && !m_tracks.isEmpty() && m_didLoadDraft);
    m_saveProgress->setVisible(m_save->showsProgress());
    // Comes last, since the visibility set above decides how much height the layout asks for.
    fitHeight();
}

bool AlbumTagEditorView::isSaving() const
{
    return m_save->isSaving();
}

const std::optional<QString> &AlbumTagEditorView::errorMessage() const
{
    return m_save->errorMessage();
}

TagSaveJob *AlbumTagEditorView::saveJob() const
{
    return m_save->job();
}

void AlbumTagEditorView::setErrorMessage(const std::optional<QString> &message)
{
    m_save->setErrorMessage(message);
}

void AlbumTagEditorView::fitHeight()
{
    // The sheet is 590 high, and taller for as long as the cover's file name,
    // the error line or the progress needs the room: nothing is ever drawn
    // over anything else.
    const QLayout *column = layout();
    // A wrapped text gets taller as the sheet gets narrower, so the height is asked for at the
    // present width when the layout supports that. A wanted height of 640 makes the sheet 640
    // high; 560 leaves it at 590.
    const int wanted =
        column->hasHeightForWidth() ? column->totalHeightForWidth(width()) : column->totalSizeHint().height();
    const int needed = std::max(sheetHeight, wanted);
    if (needed != height())
        setFixedHeight(needed);
}

// Returns true once an import has been started, and false, with no error shown, when the data
// holds nothing usable. A dropped image has no file name, so its success clears the source label.
bool AlbumTagEditorView::handleArtworkDrop(const QMimeData *mime)
{
    const ArtworkImport::Offer offer = ArtworkImport::dropOffer(mime);
    switch (offer.kind) {
    case ArtworkImport::Offer::Kind::file:
        loadArtwork(offer.path);
        return true;
    case ArtworkImport::Offer::Kind::image:
        applyArtworkData(offer.bytes, std::nullopt);
        return true;
    case ArtworkImport::Offer::Kind::none:
        break;
    }
    return false;
}

// The panel opens without blocking and deletes itself on closing. Cancelling it emits no
// fileSelected, so the present cover stays.
void AlbumTagEditorView::browseForArtwork()
{
    auto *panel = new QFileDialog(this);
    panel->setAttribute(Qt::WA_DeleteOnClose);
    panel->setFileMode(QFileDialog::ExistingFile);
    panel->setNameFilters(ArtworkImport::imageNameFilters());
    connect(panel, &QFileDialog::fileSelected, this, &AlbumTagEditorView::loadArtwork);
    panel->open();
}

void AlbumTagEditorView::pasteArtworkFromClipboard()
{
    const ArtworkImport::Offer offer = ArtworkImport::clipboardOffer(QGuiApplication::clipboard()->mimeData());
    switch (offer.kind) {
    case ArtworkImport::Offer::Kind::image:
        applyArtworkData(offer.bytes, QStringLiteral("Clipboard"));
        break;
    case ArtworkImport::Offer::Kind::file:
        loadArtwork(offer.path);
        break;
    case ArtworkImport::Offer::Kind::none:
        setErrorMessage(QStringLiteral("The clipboard does not contain an image."));
        break;
    }
}

void AlbumTagEditorView::loadArtwork(const QString &path)
{
    // The type test, the size limit and the reading run with the decoding,
    // off the main thread.
    startImport([path] { return ArtworkImport::fromFile(path); }, QFileInfo(path).fileName());
}

// The lambda holds its own QByteArray, because the work may run on another thread after the
// caller's bytes are gone.
void AlbumTagEditorView::applyArtworkData(const QByteArray &bytes, const std::optional<QString> &fileName)
{
    startImport([bytes] { return ArtworkImport::fromBytes(bytes); }, fileName);
}

void AlbumTagEditorView::startImport(std::function<ArtworkImport::Outcome()> work,
                                     const std::optional<QString> &fileName)
{
    // A counter rather than a flag, since a drop can start a second import while one is running:
    // it goes 1, 2, 1, 0, and the buttons come back only at 0. It is raised before the refresh so
    // that they are disabled at once.
    ++m_importsRunning;
    setErrorMessage(std::nullopt);
    m_save->refreshNotingKeyboard();
    runImport(this, m_importRunner(std::move(work)), fileName);
}

QCoro::Task<void> AlbumTagEditorView::runImport(QPointer<AlbumTagEditorView> view, QFuture<ArtworkImport::Outcome> work,
                                                std::optional<QString> fileName)
{
    const ArtworkImport::Outcome outcome = co_await work;
    if (!view)
        co_return;
    --view->m_importsRunning;
    // A failed import changes only the error text; the cover and file name from an earlier one
    // stay.
    if (outcome.data) {
        view->m_draft.selectedArtworkData = outcome.data;
        view->m_selectedArtworkFileName = fileName;
        view->m_draft.artworkWasChanged = true;
        view->setErrorMessage(std::nullopt);
    } else {
        view->setErrorMessage(outcome.errorMessage);
    }
    // Refreshed before the signal, so a listener finds the controls already up to date.
    view->refresh();
    Q_EMIT view->importFinished();
}

// Picks the search terms from the draft first and from the first track second, which also lets it
// work before the draft is loaded. With a blank album artist and "Nina" as artist it searches for
// "Nina"; with both blank it takes the first track's album artist, or its artist if that is empty.
void AlbumTagEditorView::fetchDiscogsCover()
{
    const QList<Track> tracks = this->tracks();
    if (tracks.isEmpty())
        return;
    const Track &first = tracks.constFirst();
    // Trimming is only for the test, so a field of spaces counts as blank; a filled one is passed
    // on as typed.
    const auto filled = [](const QString &text) { return !Text::trimmed(text).isEmpty(); };
    QString artist;
    if (filled(m_draft.albumArtist.text))
        artist = m_draft.albumArtist.text;
    else if (filled(m_draft.artist.text))
        artist = m_draft.artist.text;
    else
        artist = first.albumArtist.isEmpty() ? first.artist : first.albumArtist;
    const QString album = filled(m_draft.album.text) ? m_draft.album.text : first.album;
    if (artist.isEmpty() || album.isEmpty()) {
        setErrorMessage(QStringLiteral("Artist and album are required to search Discogs."));
        return;
    }
    m_isSearchingCover = true;
    setErrorMessage(std::nullopt);
    m_save->refreshNotingKeyboard();
    runCoverSearch(this, artist, album);
}

QCoro::Task<void> AlbumTagEditorView::runCoverSearch(QPointer<AlbumTagEditorView> view, QString artist, QString album)
{
    const std::optional<QByteArray> cover = co_await DiscogsService::shared().searchCoverArt(artist, album);
    if (!view)
        co_return;
    // Cleared before the cover is applied, because startImport() refreshes and would otherwise
    // still show the search as running.
    view->m_isSearchingCover = false;
    // A found cover is only handed to an import here, so coverSearchFinished can be emitted while
    // that import is still running.
    if (cover)
        view->applyArtworkData(*cover, QStringLiteral("Discogs"));
    else
        view->setErrorMessage(QStringLiteral("No cover was found on Discogs."));
    view->refresh();
    Q_EMIT view->coverSearchFinished();
}

// Makes all its checks before the job starts, so a refusal leaves every file untouched.
void AlbumTagEditorView::save()
{
    if (m_save->isSaving() || !m_didLoadDraft)
        return;
    setErrorMessage(std::nullopt);
    // The job gets only the tracks this returns; the others in the list are left out without a
    // message as long as one remains.
    const QList<Track> writable = TagDrafts::writableTracks(tracks());
    if (writable.isEmpty()) {
        setErrorMessage(QStringLiteral("This folder contains no writable MP3 or FLAC files."));
        return;
    }
    const TagDrafts::YearInput year = TagDrafts::YearInput::parse(m_draft.year.text);
    if (!year.valid) {
        setErrorMessage(QStringLiteral("Year must contain four digits."));
        return;
    }
    // Texts and cover are read afresh for each file; the year is fixed now,
    // and written only when it was changed.
    const std::optional<qint64> newYear = m_draft.year.changedFrom(m_shown.year) ? year.year : std::nullopt;
    // The identities are those remembered when the draft was loaded, and the shared pointer keeps
    // them alive for a job that outlasts the dialog.
    m_save->start(m_state, writable,
                  EditorSave::fromDraft<TagDrafts::AlbumDraft>(
                      this, &m_draft,
                      [newYear, shown = m_shown](const TagDrafts::AlbumDraft &draft, const Track &track) {
                          // The lambda owns copies of the baseline and the year, so it needs
                          // nothing from the dialog when it runs for a later file.
                          return draft.edit(track, shown, newYear);
                      }),
                  m_identities);
}
