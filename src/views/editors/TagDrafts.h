#pragma once
// The rules of the tag editors that need no widget: which tracks an editor
// works on, the values its fields start with, the copies a save writes, the
// year check and the texts of the footer and the failure line.

#include "models/Track.h"
#include "services/tags/TagReading.h"
#include "services/tagwriting/ID3TagFields.h"

#include <QByteArray>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

#include <optional>

namespace TagDrafts {

// The selected tracks of the shown list, in its order; else the selected
// track alone; else none. A file listed twice is taken once.
QList<Track> editingTracks(const QList<Track> &playbackQueue, const QSet<QString> &selectedIDs,
                           const std::optional<Track> &selectedTrack);

// Each id once, the first occurrence kept, order kept.
QList<Track> uniqueByID(const QList<Track> &tracks);

// Whether the track's tags were read from its file. Tracks listed before
// their tags are read carry no duration yet.
bool hasReadTags(const Track &track);

// The texts an editor edits, by the Track's members.
using TextFields = QList<QString Track::*>;

// Whether the Track holds a text that may be cut for showing (it ends with
// the ellipsis of TagReading::readableText()): an editor reads it whole.
bool mayHoldCutText(const Track &track);
// The track with each text that may be cut taken from the editor's read of
// its file: whole, or, where it is too long to edit, as the track holds it
// and added to tooLong.
Track withWholeTexts(const Track &track, const TagReading::EditingRead &read, TextFields *tooLong);
// "Title and Album are too long to edit here: ..." for the fields.
QString tooLongNote(const TextFields &fields);

// The value every element shares (texts by canonical equivalence); none for
// an empty list or when any element differs from the first.
std::optional<QString> commonValue(const QList<QString> &texts);
// The same for years, keeping apart "all share a year", "all have none"
// (a present, empty inner value) and "no shared value" (none).
std::optional<std::optional<qint64>> commonValue(const QList<std::optional<qint64>> &years);

// A field of an editor: its text and whether the tracks it was filled
// from disagreed.
struct SharedField
{
    QString text;
    // The tracks did not share one value: left empty, each keeps its own.
    bool wasMultiple = false;
    // A value is too long to edit: the field shows it cut (or nothing, for
    // several tracks), cannot be changed and is never written.
    bool tooLong = false;

    // Whether the user changed the field from what it showed: a field left
    // as shown (a default shown for an absent tag included) is never written.
    bool changedFrom(const SharedField &shown) const { return !shown.tooLong && text != shown.text; }
};

// One write: the edited copy the state gets, and the fields written into
// the file, which are only those the user changed. Everything else in the
// file (other values of a field, other frames, other pictures) stays.
struct TagEdit
{
    Track copy;
    ID3TagFields fields;

    // Nothing changed: the file is left as it is.
    bool writesNothing() const;
    // Sets a text field when it changed from what was shown.
    void applyText(QString Track::*member, std::optional<QString> ID3TagFields::*field, const SharedField &value,
                   const SharedField &shown);
    void applyCover(const std::optional<QByteArray> &cover);
    // The copy's texts as views take them (TagReading::readableText()).
    void cutCopyForViews();
};

// The track editor's fields and cover.
struct TrackDraft
{
    QString title;
    bool titleTooLong = false;
    SharedField artist, album, albumArtist;
    TrackPicture selectedArtworkData;
    bool artworkWasChanged = false;

    // From one track (its values and cover) or several (shared values); the
    // tracks' texts whole, but for those of the fields too long to edit.
    static TrackDraft load(const QList<Track> &tracks, const TextFields &tooLong = {});

    // One track: title, artist and album as typed, the new cover when one
    // was chosen; shown is the draft as loaded.
    TagEdit singleTrackEdit(const Track &track, const TrackDraft &shown) const;
    // Several: artist, album and album artist unless left empty where the
    // tracks differed; titles and covers stay.
    TagEdit batchEdit(const Track &track, const TrackDraft &shown) const;
};

// The album editor's fields and cover.
struct AlbumDraft
{
    SharedField album, artist, albumArtist, year;
    TrackPicture selectedArtworkData;
    bool artworkWasChanged = false;

    // Shared values of the tracks; the first picture in list order. As
    // TrackDraft::load() for the texts.
    static AlbumDraft load(const QList<Track> &tracks, const TextFields &tooLong = {});

    // newYear: the year to write, when the field was changed to one.
    TagEdit edit(const Track &track, const AlbumDraft &shown, std::optional<qint64> newYear) const;
};

// The year field's text, checked.
struct YearInput
{
    bool valid = false;
    // The new year; none keeps every file's own.
    std::optional<qint64> year;

    // Blank: valid, no year. Otherwise a decimal integer (optional sign,
    // ASCII digits) in 1000...9999 after trimming.
    static YearInput parse(const QString &text);
};

// The tracks whose files can be tagged (MP3 and FLAC, any letter case).
QList<Track> writableTracks(const QList<Track> &tracks);

// The note of an editor whose tracks' tags cannot be written: "Tags of M4A
// files can't be edited", with each format by its extension.
QString readOnlyNote(const QList<Track> &tracks);

// The album editor's footer for its tracks.
QString albumFooterText(const QList<Track> &tracks);

// "Could not update N file(s): " and the first three names, then the
// notes on why each of them failed.
QString failureMessage(const QStringList &failedFileNames, const QStringList &notes = {});

} // namespace TagDrafts
