/*
 * Turns tracks into editor drafts, and drafts back into an edit per track. load() fills a draft
 * from the tracks' shared values, the caller keeps a copy of it as shown, and the edit methods
 * compare the two so that unchanged texts are not written. An edit carries a Track copy for the
 * program and tag fields for the file, which applyText() and applyCover() set together. The other
 * functions choose tracks, check a typed year and word the notes.
 */
#include "views/editors/TagDrafts.h"

#include "platform/foundation/Paths.h"
#include "platform/foundation/Text.h"
#include "services/tags/TagService.h"
#include "services/tagwriting/TagWriting.h"

#include <QLocale>

namespace TagDrafts {

QList<Track> uniqueByID(const QList<Track> &tracks)
{
    QList<Track> unique;
    QSet<QString> seen;
    for (const Track &track : tracks) {
        if (!seen.contains(track.id())) {
            seen.insert(track.id());
            unique.append(track);
        }
    }
    return unique;
}

QList<Track> editingTracks(const QList<Track> &playbackQueue, const QSet<QString> &selectedIDs,
                           const std::optional<Track> &selectedTrack)
{
    QList<Track> selected;
    // Walks the queue rather than the id set, because a QSet has no order to keep.
    for (const Track &track : playbackQueue) {
        if (selectedIDs.contains(track.id()))
            selected.append(track);
    }
    // Selected ids that are not in the queue count as no selection, so the single selected track
    // is used instead.
    if (!selected.isEmpty())
        return uniqueByID(selected);
    if (selectedTrack)
        return {*selectedTrack};
    return {};
}

// Comparisons with NaN are false, so the negated form counts NaN as read; written as duration > 0
// it would count such a file as unread.
bool hasReadTags(const Track &track)
{
    // A read file whose length cannot be told carries NaN, not 0.
    return !(track.duration <= 0);
}

namespace {

// The order here is also the order in which tooLongNote() names the fields.
const TextFields editedTexts{&Track::title, &Track::artist, &Track::album, &Track::albumArtist};

// A tag whose own text ends in U+2026 matches too, so a match means that the text has to be read
// whole, not that it was cut.
bool mayBeCut(const QString &text)
{
    return text.endsWith(QChar(0x2026));
}

// Whatever is not one of the first three members is named Album Artist, so a member added to
// editedTexts needs its own case here.
QString fieldName(QString Track::*field)
{
    if (field == &Track::title)
        return QStringLiteral("Title");
    if (field == &Track::artist)
        return QStringLiteral("Artist");
    if (field == &Track::album)
        return QStringLiteral("Album");
    return QStringLiteral("Album Artist");
}

} // namespace

bool mayHoldCutText(const Track &track)
{
    return std::any_of(editedTexts.begin(), editedTexts.end(),
                       [&track](QString Track::*field) { return mayBeCut(track.*field); });
}

Track withWholeTexts(const Track &track, const TagReading::EditingRead &read, TextFields *tooLong)
{
    Track whole = track;
    for (QString Track::*field : editedTexts) {
        if (!mayBeCut(track.*field))
            continue;
        if (read.tooLong.contains(field)) {
            // The same list may be passed for several tracks; a field already in it is not added
            // again.
            if (!tooLong->contains(field))
                tooLong->append(field);
        } else {
            whole.*field = read.track.*field;
        }
    }
    return whole;
}

QString tooLongNote(const TextFields &fields)
{
    QStringList names;
    // Walks editedTexts, not the argument, so the names come in one fixed order however the fields
    // were gathered.
    for (QString Track::*field : editedTexts) {
        if (fields.contains(field))
            names.append(fieldName(field));
    }
    if (names.isEmpty())
        return QString();
    // One name stands alone, two read "Title and Album", three read "Title, Artist and Album".
    const QString list = names.size() == 1 ? names.constFirst()
                                           : names.mid(0, names.size() - 1).join(QStringLiteral(", ")) +
                                                 QStringLiteral(" and ") + names.constLast();
    const QString limit = QLocale(QLocale::English).toString(TagReading::editableTextLength);
    return names.size() == 1
               ? QStringLiteral("%1 is too long to edit here (more than %2 characters): it is shown cut and left in "
                                "the files as it is.")
                     .arg(list, limit)
               : QStringLiteral("%1 are too long to edit here (more than %2 characters): they are shown cut and left "
                                "in the files as they are.")
                     .arg(list, limit);
}

// The first text is returned as it is spelled, so tracks that differ just in Unicode composition
// show the first one's form.
std::optional<QString> commonValue(const QList<QString> &texts)
{
    if (texts.isEmpty())
        return std::nullopt;
    for (const QString &text : texts) {
        if (!Text::canonicallyEqual(text, texts.constFirst()))
            return std::nullopt;
    }
    return texts.constFirst();
}

std::optional<std::optional<qint64>> commonValue(const QList<std::optional<qint64>> &years)
{
    if (years.isEmpty())
        return std::nullopt;
    for (const std::optional<qint64> &year : years) {
        if (year != years.constFirst())
            return std::nullopt;
    }
    // This wraps the inner optional: two tracks without a year give a present outer value holding
    // nothing, while 1999 and no year have already returned no outer value.
    return years.constFirst();
}

// The MIME type needs no test of its own, because applyCover() sets it together with the data.
bool TagEdit::writesNothing() const
{
    return !fields.title && !fields.artist && !fields.album && !fields.albumArtist && !fields.year &&
           !fields.artworkData;
}

// A field that was not changed stays unset in fields, which means its tag is left alone. Clearing
// a shown text sets an empty but present value, so writesNothing() still counts it as a write.
void TagEdit::applyText(QString Track::*member, std::optional<QString> ID3TagFields::*field, const SharedField &value,
                        const SharedField &shown)
{
    if (!value.changedFrom(shown))
        return;
    copy.*member = value.text;
    fields.*field = value.text;
}

// Shortens the copy and not fields, so the file still gets the whole text. The edit methods call
// it last, after the texts have been applied.
void TagEdit::cutCopyForViews()
{
    for (QString Track::*text : editedTexts)
        copy.*text = TagReading::readableText(copy.*text);
}

void TagEdit::applyCover(const std::optional<QByteArray> &cover)
{
    // No picture to write leaves the file's pictures alone.
    if (!cover)
        return;
    copy.artworkData = cover;
    fields.artworkData = cover;
    fields.artworkMimeType = TagWriting::artworkMimeType(cover);
}

namespace {

SharedField shared(const QList<Track> &tracks, QString Track::*field, const TextFields &tooLong)
{
    // A text too long to edit is not compared whole: several tracks show none.
    if (tooLong.contains(field))
        return SharedField{tracks.size() == 1 ? tracks.constFirst().*field : QString(), false, true};
    QList<QString> texts;
    for (const Track &track : tracks)
        texts.append(track.*field);
    const std::optional<QString> common = commonValue(texts);
    // Tracks with "A" and "A" give the text A; "A" and "B" give an empty text with wasMultiple
    // set. That empty text is then also the shown value, so a field left alone compares as
    // unchanged.
    return SharedField{common.value_or(QString()), !common.has_value()};
}

} // namespace

TrackDraft TrackDraft::load(const QList<Track> &tracks, const TextFields &tooLong)
{
    TrackDraft draft;
    // Title and cover belong to one track. With several they keep their defaults, which
    // batchEdit() does not read.
    if (tracks.size() == 1) {
        const Track &track = tracks.constFirst();
        draft.title = track.title;
        draft.titleTooLong = tooLong.contains(&Track::title);
        draft.selectedArtworkData = track.artworkData;
    }
    if (!tracks.isEmpty()) {
        draft.artist = shared(tracks, &Track::artist, tooLong);
        draft.album = shared(tracks, &Track::album, tooLong);
        draft.albumArtist = shared(tracks, &Track::albumArtist, tooLong);
    }
    return draft;
}

// The album artist is in the draft but is not applied here, as the single-track page has no field
// for it.
TagEdit TrackDraft::singleTrackEdit(const Track &track, const TrackDraft &shown) const
{
    TagEdit edit{track, {}};
    // The title is a plain string in the draft and is wrapped for applyText(). The too-long mark
    // goes on the shown side, because that is the side changedFrom() reads.
    edit.applyText(&Track::title, &ID3TagFields::title, SharedField{title},
                   SharedField{shown.title, false, shown.titleTooLong});
    edit.applyText(&Track::artist, &ID3TagFields::artist, artist, shown.artist);
    edit.applyText(&Track::album, &ID3TagFields::album, album, shown.album);
    // The cover goes by its flag, not by comparison with shown, so a picture that was merely
    // loaded is not written back.
    if (artworkWasChanged)
        edit.applyCover(selectedArtworkData.heldBytes());
    edit.cutCopyForViews();
    return edit;
}

// With artists A and B the field starts empty: typing C writes C to both tracks, leaving it empty
// writes nothing. If both had A and the field is cleared, the empty text differs from A and is
// written.
TagEdit TrackDraft::batchEdit(const Track &track, const TrackDraft &shown) const
{
    TagEdit edit{track, {}};
    edit.applyText(&Track::artist, &ID3TagFields::artist, artist, shown.artist);
    edit.applyText(&Track::album, &ID3TagFields::album, album, shown.album);
    edit.applyText(&Track::albumArtist, &ID3TagFields::albumArtist, albumArtist, shown.albumArtist);
    edit.cutCopyForViews();
    return edit;
}

AlbumDraft AlbumDraft::load(const QList<Track> &tracks, const TextFields &tooLong)
{
    AlbumDraft draft;
    draft.album = shared(tracks, &Track::album, tooLong);
    draft.artist = shared(tracks, &Track::artist, tooLong);
    draft.albumArtist = shared(tracks, &Track::albumArtist, tooLong);
    QList<std::optional<qint64>> years;
    for (const Track &track : tracks)
        years.append(track.year);
    const std::optional<std::optional<qint64>> year = commonValue(years);
    // Tracks that all lack a year agree on that, so the mark stays false. Differing years leave
    // the text empty as well, but set the mark.
    draft.year.wasMultiple = !year.has_value();
    if (year && *year)
        draft.year.text = QString::number(**year);
    for (const Track &track : tracks) {
        if (track.artworkData) {
            draft.selectedArtworkData = track.artworkData;
            break;
        }
    }
    return draft;
}

TagEdit AlbumDraft::edit(const Track &track, const AlbumDraft &shown, std::optional<qint64> newYear) const
{
    TagEdit edit{track, {}};
    edit.applyText(&Track::album, &ID3TagFields::album, album, shown.album);
    edit.applyText(&Track::artist, &ID3TagFields::artist, artist, shown.artist);
    edit.applyText(&Track::albumArtist, &ID3TagFields::albumArtist, albumArtist, shown.albumArtist);
    // No value leaves the year alone in both the copy and the file, so a year cannot be cleared
    // through this method.
    if (newYear) {
        edit.copy.year = newYear;
        edit.fields.year = newYear;
    }
    if (artworkWasChanged)
        edit.applyCover(selectedArtworkData.heldBytes());
    edit.cutCopyForViews();
    return edit;
}

YearInput YearInput::parse(const QString &text)
{
    const QString t = Text::trimmed(text);
    if (t.isEmpty())
        return YearInput{true, std::nullopt};
    qsizetype digitsFrom = (t.startsWith(QLatin1Char('+')) || t.startsWith(QLatin1Char('-'))) ? 1 : 0;
    // A lone sign is rejected here: for "+" both digitsFrom and the size are 1.
    if (digitsFrom == t.size())
        return {};
    for (qsizetype i = digitsFrom; i < t.size(); ++i) {
        // Compares with the ASCII digits, so digits of other scripts and inner spaces or signs
        // fail.
        if (t.at(i) < QLatin1Char('0') || t.at(i) > QLatin1Char('9'))
            return {};
    }
    bool fits = false;
    const qlonglong value = t.toLongLong(&fits, 10);
    // A number too large for 64 bits clears fits. A minus sign passes the digit check but fails
    // the range: -1999 is below 1000, while +1999 gives 1999.
    if (!fits || value < 1000 || value > 9999)
        return {};
    return YearInput{true, value};
}

QList<Track> writableTracks(const QList<Track> &tracks)
{
    QList<Track> writable;
    for (const Track &track : tracks) {
        if (TagService::shared().supportsTagWriting(track.url()))
            writable.append(track);
    }
    return writable;
}

QString readOnlyNote(const QList<Track> &tracks)
{
    QStringList formats;
    for (const Track &track : tracks) {
        // Upper-casing comes before the duplicate check, so a.m4a and b.M4A give one M4A. Files
        // without an extension add no name.
        const QString format = Paths::pathExtension(Paths::path(track.url())).toUpper();
        if (!format.isEmpty() && !formats.contains(format))
            formats.append(format);
    }
    if (formats.isEmpty())
        return QStringLiteral("Tags of these files can't be edited");
    return QStringLiteral("Tags of %1 files can't be edited").arg(formats.join(QStringLiteral(", ")));
}

QString albumFooterText(const QList<Track> &tracks)
{
    const qsizetype writable = writableTracks(tracks).size();
    const qsizetype unsupported = tracks.size() - writable;
    if (unsupported < 1)
        return QStringLiteral("Changes apply to %1 tracks. Track titles are preserved.").arg(writable);
    return QStringLiteral("Changes apply to %1 MP3/FLAC tracks; %2 unsupported file(s) will be skipped.")
        .arg(writable)
        .arg(unsupported);
}

QString failureMessage(const QStringList &failedFileNames, const QStringList &notes)
{
    // The count covers the full list but at most three names are shown: five failures read as 5
    // file(s) followed by three names.
    QString message = QStringLiteral("Could not update %1 file(s): %2")
                          .arg(failedFileNames.size())
                          .arg(failedFileNames.mid(0, 3).join(QStringLiteral(", ")));
    if (!notes.isEmpty())
        message += QStringLiteral(". ") + notes.join(QLatin1Char(' '));
    return message;
}

} // namespace TagDrafts
