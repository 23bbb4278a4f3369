// Files whose tag texts run to megabytes (a 1.8-million-character title):
// the player holds and shows a readable part of each; an editor shows such a
// text cut, cannot change it, and a save that edits another field leaves the
// file's text byte for byte. Texts longer than the shown part but short
// enough to edit are edited whole: what is saved is what the user did.
#include "EditorTestSupport.h"
#include "TagTestSupport.h"

#include "services/tags/TagReading.h"
#include "theme/OrvantisTheme.h"
#include "views/editors/AlbumTagEditorView.h"
#include "views/editors/EditorParts.h"
#include "views/editors/TagDrafts.h"
#include "views/editors/TagEditorView.h"
#include "views/editors/TagSaveJob.h"

#include <QApplication>
#include <QKeyEvent>

#include <numeric>

using namespace EditorTest;
using EditorParts::EditorField;

namespace {

// Far more than an editor takes whole: the tests expect a title of this length to be read-only.
// Stored as UTF-16 it makes a frame body of 3,600,005 bytes: the encoding byte, two bytes of
// byte-order mark, 3,600,000 of text and two of terminator.
constexpr qsizetype longLength = 1800000;

bool writeAll(const QString &path, const QByteArray &bytes)
{
    // QFile does not create missing directories, so the path is made before the bytes are written.
    QDir().mkpath(QFileInfo(path).absolutePath());
    return TagTest::writeFile(path, bytes);
}

// Words, so a line breaker finds places to break, as in a real text.
QString longText(QChar first)
{
    QString text;
    text.reserve(longLength);
    text.append(first);
    // Steps of three units overshoot, and the truncate below trims the surplus. One letter and
    // 600,000 times " la" make 1,800,001 units, so one is cut and the text ends in " l", not in a
    // space that a reader might strip.
    while (text.size() < longLength)
        text.append(QStringLiteral(" la"));
    text.truncate(longLength);
    return text;
}

// An ID3v2.3 text frame: ISO-8859-1, or UTF-16 with a byte-order mark.
QByteArray id3v23Text(const char *id, const QString &text, bool utf16)
{
    // The first byte of a text frame's body names its encoding: 0 for ISO-8859-1, 1 for UTF-16
    // with a byte-order mark.
    QByteArray body;
    if (utf16) {
        body = QByteArray("\x01\xff\xfe", 3);
        // The mark FF FE announces little-endian, so the low byte goes first: 'T' (U+0054) becomes
        // 54 00.
        for (const QChar c : text)
            body.append(char(c.unicode() & 0xff)).append(char(c.unicode() >> 8));
        body.append(QByteArray(2, '\0'));
    } else {
        // toLatin1() loses characters outside ISO-8859-1, so callers may pass only texts that fit
        // it.
        body = QByteArray(1, '\0') + text.toLatin1();
    }
    // Four bytes are read from id whatever its length, so it must be a full four-letter frame name
    // such as TIT2.
    return TagTest::frame23(QByteArray(id, 4), body);
}

// The generated tone without any tag of its own.
QByteArray bareAudio(const QString &format)
{
    Fixtures::AudioRecipe recipe;
    recipe.format = format;
    recipe.samples = 22050;
    const QByteArray file = TagTest::readFile(Fixtures::cachedAudio(recipe));
    // A file that does not start with an ID3v2 tag, such as a plain FLAC, is returned whole. The
    // size check keeps the reads of bytes 6 to 9 inside the file.
    if (!file.startsWith("ID3") || file.size() < 10)
        return file;
    // The tag size is stored in four bytes of seven bits each, highest first: 00 00 02 01 means 2
    // * 128 + 1 = 257.
    qsizetype size = 0;
    for (int i = 6; i < 10; ++i)
        size = (size << 7) | (quint8(file[i]) & 0x7f);
    // The stored size leaves out the ten-byte tag header, so a size of 257 means the audio starts
    // at byte 267.
    return file.mid(10 + size);
}

// The FLAC file with its first comment block replaced by one holding the
// comments (the stream info block stays first).
QByteArray flacWithComments(const QByteArray &flac, const QList<QByteArray> &comments)
{
    // The four-byte "fLaC" marker comes first, and the metadata blocks start right behind it.
    QByteArray out = flac.left(4);
    qsizetype at = 4;
    bool last = false;
    // Walks the metadata blocks up to the one flagged as last. Afterwards at stands on the first
    // audio frame, which is where the final mid(at) picks up. The bound stops the walk if the file
    // ends before a whole block header.
    while (!last && at + 4 <= flac.size()) {
        const quint8 head = quint8(flac[at]);
        // The top bit of a block's first byte marks the last block and the other seven give its
        // type: 0x84 is a comment block (4) that is also the last.
        last = head & 0x80;
        // The length is three bytes, high byte first, without the four-byte header: 00 01 02 is
        // 258, so at moves on by 262. The quint8 casts keep bytes from 0x80 up from turning
        // negative where char is signed.
        const qsizetype length = (quint8(flac[at + 1]) << 16) | (quint8(flac[at + 2]) << 8) | quint8(flac[at + 3]);
        // Blocks of type 4 are dropped and the others copied with the last-block bit cleared. The
        // new comment block goes in behind them, and a bit left set would make a reader take that
        // block for audio.
        if ((head & 0x7f) != 4)
            out += flac.mid(at, 4 + length).replace(0, 1, QByteArray(1, char(head & 0x7f)));
        at += 4 + length;
    }
    return out + TagTest::flacBlock(4, TagTest::vorbisComments("Tester", comments), true) + flac.mid(at);
}

// A generated file together with the exact bytes that must still be found in it after a save.
struct LongFile
{
    QByteArray bytes;
    // The title as the file stores it, framing included: what must stay.
    QByteArray storedTitle;
};

// Builds the file for a kind: "flac", "mp3 utf-16", or any other name for an MP3 with an
// ISO-8859-1 title. Artist and album are the same short texts in all of them, so only the title's
// storage differs.
LongFile longFile(const QString &kind, const QString &title)
{
    if (kind == QLatin1String("flac")) {
        const QByteArray comment = "TITLE=" + title.toUtf8();
        const QByteArray bytes =
            flacWithComments(bareAudio(kind), {comment, "ARTIST=Harbour Lights", "ALBUM=Northern Sea"});
        // A Vorbis comment is preceded by its length as 32 bits, low byte first. "TITLE=" and
        // 1,800,000 letters are 1,800,006 bytes, stored as 46 77 1b 00. With the length included,
        // a title that was cut or extended no longer matches.
        return {bytes, TagTest::le32(quint32(comment.size())) + comment};
    }
    const bool utf16 = kind == QLatin1String("mp3 utf-16");
    // The same frame goes into the file and into storedTitle, so the later byte comparison covers
    // the frame header and encoding as well as the text.
    const QByteArray titleFrame = id3v23Text("TIT2", title, utf16);
    const QByteArray frames = titleFrame + id3v23Text("TPE1", QStringLiteral("Harbour Lights"), false) +
                              id3v23Text("TALB", QStringLiteral("Northern Sea"), false);
    // With padding.
    return {TagTest::id3Tag(3, frames + QByteArray(1024, '\0')) + bareAudio(QStringLiteral("mp3")), titleFrame};
}

// Types into a field as a person would.
void type(EditorField *field, const QString &text)
{
    // Selecting everything first makes the typed text replace the old value instead of adding to
    // it.
    field->setFocus();
    field->selectAll();
    // One key press carries the whole text, where QTest::keyClicks would send a press and a
    // release for each character.
    QKeyEvent press(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, text);
    QApplication::sendEvent(field, &press);
    QKeyEvent release(QEvent::KeyRelease, Qt::Key_unknown, Qt::NoModifier, text);
    QApplication::sendEvent(field, &release);
}

// A text of words, length units long, ending in tail.
QString wordsText(qsizetype length, const QString &tail = QString())
{
    // Whole words are added until there is enough, then cut to leave room for the tail. For 2500
    // units ending in "END", 500 words are cut to 2497 units and the tail brings them back to
    // 2500.
    QString text;
    while (text.size() < length - tail.size())
        text.append(QStringLiteral("word "));
    text.truncate(length - tail.size());
    return text + tail;
}

} // namespace

// Each data row runs against its own library: files are made, an editor is opened on them, a field
// is typed into, the save is awaited and the files are read again. The helpers return false on a
// timeout, so their results must be checked.
class LongTextsTest : public QObject
{
    Q_OBJECT

    std::unique_ptr<Library> lib;
    // Turns null when the dialog is destroyed. save() waits for that, and cleanup() can delete
    // whatever a failed test left open.
    QPointer<QDialog> view;

    template<typename Editor>
    bool opened(Editor *editor)
    {
        // Set before the waits, so cleanup() also removes an editor that never became ready.
        view = editor;
        return QTest::qWaitForWindowExposed(editor) &&
               QTest::qWaitFor([editor] { return editor->saveButton()->isEnabled(); }, wait);
    }

    // Succeeds once both the save job and the dialog are gone; only then do the tests read the
    // files. The editor pointer must not be used after this returns true.
    template<typename Editor>
    bool save(Editor *editor)
    {
        QTest::mouseClick(editor->saveButton(), Qt::LeftButton);
        // Fetched after the click, which is handled before mouseClick returns. If there is no job
        // by then, the first wait ends at once and the dialog's closing decides.
        QPointer<TagSaveJob> job(editor->saveJob());
        return QTest::qWaitFor([&] { return !job; }, wait) && QTest::qWaitFor([this] { return !view; }, wait);
    }

    // Saves the open editor of the kind named ("album" or "track").
    bool saveOpen(const QString &editor)
    {
        // Any name but "album" means the track editor, so "batch" rows are saved through it too.
        if (editor == QLatin1String("album"))
            return save(qobject_cast<AlbumTagEditorView *>(view.data()));
        return save(qobject_cast<TagEditorView *>(view.data()));
    }

private Q_SLOTS:
    void init()
    {
        OrvantisTheme::setActiveTheme(AppTheme::orvantisDark);
        lib = std::make_unique<Library>();
        QVERIFY(lib->f.isValid());
    }
    void cleanup()
    {
        // The editor was given a pointer to the library's state, so it has to go before the
        // library. After a successful save the pointer is null and the delete does nothing.
        delete view;
        lib.reset();
    }

    // Values holds one text per file, so its size is also the number of tracks; expected lists the
    // texts afterwards in the same order. The action is where to type: "end", "middle", "all"
    // (replace the field) or "other" (replace another field).
    void editsOfLongTexts_data()
    {
        QTest::addColumn<QString>("editor");
        QTest::addColumn<QString>("format");
        QTest::addColumn<QString>("field");
        QTest::addColumn<QStringList>("values");
        QTest::addColumn<QString>("action");
        QTest::addColumn<QStringList>("expected");
        const QString a = wordsText(2500, QStringLiteral("END"));
        const QString b = wordsText(1200);
        // Makes n texts of equal length that differ only at index 1100, where the digit 1, 2 and
        // so on stands. An editor comparing just their beginnings would take them for one shared
        // value. n must stay below 10 for the digit to remain one character.
        const auto differing = [](const QString &text, int n) {
            QStringList texts;
            for (int i = 0; i < n; ++i)
                texts.append(QString(text).replace(1100, 1, QString::number(i + 1)));
            return texts;
        };
        // Index 1500 must match the cursor position the "middle" action sets.
        const QString middle = QString(a).insert(1500, QLatin1Char('M'));
        QTest::newRow("track, flac, end") << "track"
                                          << "flac"
                                          << "artist" << QStringList{a} << "end" << QStringList{a + QLatin1Char('Z')};
        QTest::newRow("track, mp3, middle") << "track"
                                            << "mp3"
                                            << "artist" << QStringList{a} << "middle" << QStringList{middle};
        QTest::newRow("track, flac, replace all")
            << "track"
            << "flac"
            << "album" << QStringList{a} << "all" << QStringList{QStringLiteral("New")};
        QTest::newRow("track, mp3, another field") << "track"
                                                   << "mp3"
                                                   << "album" << QStringList{a} << "other" << QStringList{a};
        // Far past what a list shows, within what an editor takes whole.
        const QString c = wordsText(20000, QStringLiteral("END"));
        QTest::newRow("track, mp3, end, 20,000 units")
            << "track"
            << "mp3"
            << "artist" << QStringList{c} << "end" << QStringList{c + QLatin1Char('Z')};
        QTest::newRow("batch, flac, end")
            << "batch"
            << "flac"
            << "artist" << QStringList{a, a} << "end" << QStringList{a + QLatin1Char('Z'), a + QLatin1Char('Z')};
        QTest::newRow("batch, mp3, middle") << "batch"
                                            << "mp3"
                                            << "album" << QStringList{a, a} << "middle" << QStringList{middle, middle};
        // Typing goes into the other field, so the differing texts must come back unchanged, not
        // merged into one.
        QTest::newRow("batch, flac, differing after the cut")
            << "batch"
            << "flac"
            << "album" << differing(b, 2) << "other" << differing(b, 2);
        QTest::newRow("album, flac, end")
            << "album"
            << "flac"
            << "album" << QStringList{b, b, b} << "end" << QStringList(3, b + QLatin1Char('Z'));
        QTest::newRow("album, mp3, replace all")
            << "album"
            << "mp3"
            << "artist" << QStringList{a, a, a} << "all" << QStringList(3, QStringLiteral("New"));
        QTest::newRow("album, flac, differing after the cut")
            << "album"
            << "flac"
            << "album" << differing(b, 3) << "other" << differing(b, 3);
        QTest::newRow("album, mp3, differing after the cut")
            << "album"
            << "mp3"
            << "album" << differing(b, 3) << "other" << differing(b, 3);
    }
    // An editor starts from the whole texts of the files: a value shown as
    // one is one, an edit of a long value edits all of it, and the file
    // holds what the user did (read back by mutagen).
    void editsOfLongTexts()
    {
        QFETCH(QString, editor);
        QFETCH(QString, format);
        QFETCH(QString, field);
        QFETCH(QStringList, values);
        QFETCH(QString, action);
        QFETCH(QStringList, expected);
        QList<Track> tracks;
        for (qsizetype i = 0; i < values.size(); ++i) {
            // The long text replaces either the artist or the album; the other keeps its short
            // value.
            TaggedFile file{QStringLiteral("t%1.%2").arg(i).arg(format), QStringLiteral("Title %1").arg(i),
                            QStringLiteral("Artist"), QStringLiteral("Album")};
            (field == QLatin1String("artist") ? file.artist : file.album) = values[i];
            tracks.append(lib->make(file));
            QVERIFY(TagDrafts::hasReadTags(tracks.last()));
            // Confirms that the file holds the whole text before any edit, so a later mismatch
            // comes from the editor or the save.
            QCOMPARE(probe(tracks.last().id())[field].toString(), values[i]);
            // The list holds the text cut for showing.
            QVERIFY((tracks.last().*(field == QLatin1String("artist") ? &Track::artist : &Track::album)).size() <=
                    TagReading::maximumTextLength);
        }
        const bool artist = field == QLatin1String("artist");
        EditorField *edited = nullptr;
        EditorField *other = nullptr;
        if (editor == QLatin1String("album")) {
            lib->show(tracks);
            AlbumTagEditorView *sheet = AlbumTagEditorView::present(&lib->state(), tracks, nullptr);
            QVERIFY(opened(sheet));
            edited = artist ? sheet->artistField() : sheet->albumField();
            other = artist ? sheet->albumField() : sheet->artistField();
        } else {
            // Lists the indexes of all tracks, 0 and 1 for two files. One track leads to the
            // editor's single-track fields, several to its batch fields.
            QList<int> all(tracks.size());
            std::iota(all.begin(), all.end(), 0);
            lib->show(tracks, all);
            TagEditorView *sheet = TagEditorView::present(&lib->state(), nullptr);
            QVERIFY(opened(sheet));
            if (editor == QLatin1String("track")) {
                edited = artist ? sheet->artistField() : sheet->albumField();
                other = sheet->titleField();
            } else {
                edited = artist ? sheet->batchArtistField() : sheet->batchAlbumField();
                other = artist ? sheet->batchAlbumField() : sheet->batchArtistField();
            }
        }
        // True for a single file as well. Files that disagree must give an empty field with a
        // placeholder, and typing elsewhere must not write that emptiness to them.
        const bool shared = std::all_of(values.begin(), values.end(), [&](const QString &v) { return v == values[0]; });
        QCOMPARE(edited->text(), shared ? values[0] : QString());
        QCOMPARE(edited->placeholderText(), shared ? QString() : QStringLiteral("<multiple>"));
        QVERIFY(!edited->isReadOnly());

        EditorField *typedInto = action == QLatin1String("other") ? other : edited;
        typedInto->setFocus();
        if (action == QLatin1String("end")) {
            QTest::keyClick(typedInto, Qt::Key_End);
            QTest::keyClicks(typedInto, QStringLiteral("Z"));
        } else if (action == QLatin1String("middle")) {
            typedInto->setCursorPosition(1500);
            QTest::keyClicks(typedInto, QStringLiteral("M"));
        } else {
            // Serves both "all" and "other"; typedInto already decides which field is overwritten.
            typedInto->selectAll();
            QTest::keyClicks(typedInto, QStringLiteral("New"));
        }
        QVERIFY(saveOpen(editor));
        for (qsizetype i = 0; i < tracks.size(); ++i)
            QCOMPARE(probe(tracks[i].id())[field].toString(), expected[i]);
        // The list shows the new texts cut.
        const QList<Track> listed = lib->state().playbackQueue();
        for (const Track &track : listed)
            QVERIFY(track.artist.size() <= TagReading::maximumTextLength &&
                    track.album.size() <= TagReading::maximumTextLength);
    }

    void textsTooLongToEditStay_data()
    {
        QTest::addColumn<QString>("editor");
        QTest::addColumn<int>("count");
        QTest::newRow("track") << "track" << 1;
        QTest::newRow("batch") << "batch" << 2;
        QTest::newRow("album") << "album" << 2;
    }
    // A text longer than an editor edits is shown cut (or not at all, for
    // several files), cannot be changed, is named in a note, and stays in
    // the files whole when another field is saved.
    void textsTooLongToEditStay()
    {
        QFETCH(QString, editor);
        QFETCH(int, count);
        // One unit over the limit, the shortest text that must be refused.
        const QString huge = wordsText(TagReading::editableTextLength + 1);
        QList<Track> tracks;
        for (int i = 0; i < count; ++i)
            tracks.append(lib->make(
                TaggedFile{QStringLiteral("h%1.flac").arg(i), QStringLiteral("Title"), huge, QStringLiteral("Album")}));
        EditorField *artist = nullptr;
        EditorField *album = nullptr;
        EditorParts::ThemedText *note = nullptr;
        if (editor == QLatin1String("album")) {
            lib->show(tracks);
            AlbumTagEditorView *sheet = AlbumTagEditorView::present(&lib->state(), tracks, nullptr);
            QVERIFY(opened(sheet));
            artist = sheet->artistField();
            album = sheet->albumField();
            note = sheet->longTextNote();
        } else {
            QList<int> all(tracks.size());
            std::iota(all.begin(), all.end(), 0);
            lib->show(tracks, all);
            TagEditorView *sheet = TagEditorView::present(&lib->state(), nullptr);
            QVERIFY(opened(sheet));
            artist = count == 1 ? sheet->artistField() : sheet->batchArtistField();
            album = count == 1 ? sheet->albumField() : sheet->batchAlbumField();
            note = sheet->longTextNote();
        }
        QVERIFY(artist->isReadOnly());
        // With several files the field stays empty even though they all hold the same text.
        QCOMPARE(artist->text(), count == 1 ? TagReading::readableText(huge) : QString());
        QVERIFY(note->isVisible());
        QVERIFY(note->text().startsWith(QStringLiteral("Artist is too long to edit")));
        // These keys must have no effect; the comparison with huge after the save would show a
        // stray Z or a text saved in its cut form.
        QTest::keyClick(artist, Qt::Key_End);
        QTest::keyClicks(artist, QStringLiteral("Z"));
        // A real change in a second field gives the save something to write while the artist has
        // to survive.
        album->setFocus();
        album->selectAll();
        QTest::keyClicks(album, QStringLiteral("Other"));
        QVERIFY(saveOpen(editor));
        for (const Track &track : tracks) {
            const QJsonObject read = probe(track.id());
            QCOMPARE(read["artist"].toString(), huge);
            QCOMPARE(read["album"].toString(), QStringLiteral("Other"));
        }
    }

    void untouchedLongTitleStays_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("editor");
        // Three ways of storing the title times two editors give six rows.
        for (const char *kind : {"mp3 latin-1", "mp3 utf-16", "flac"}) {
            for (const char *editor : {"track", "album"})
                QTest::addRow("%s, %s editor", kind, editor)
                    << QString::fromLatin1(kind) << QString::fromLatin1(editor);
        }
    }
    // The editors show the readable part; the title is written only when
    // it is edited, so the file keeps all of it.
    void untouchedLongTitleStays()
    {
        QFETCH(QString, kind);
        QFETCH(QString, editor);
        const QString title = longText(QLatin1Char('T'));
        const LongFile made = longFile(kind, title);
        const QString path = lib->path(kind.startsWith(QLatin1String("flac")) ? QStringLiteral("long.flac")
                                                                              : QStringLiteral("long.mp3"));
        QVERIFY(writeAll(path, made.bytes));
        // Without this check, a failed search after the save could also mean that the bytes were
        // never in the file.
        QVERIFY(made.bytes.contains(made.storedTitle));

        const Track track = AppStateFixture::readTrack(path);
        QCOMPARE(track.title, TagReading::readableText(title));
        QVERIFY(track.title.size() <= TagReading::maximumTextLength);
        QCOMPARE(track.artist, QStringLiteral("Harbour Lights"));

        if (editor == QLatin1String("track")) {
            lib->show({track}, {0});
            TagEditorView *sheet = TagEditorView::present(&lib->state(), nullptr);
            QVERIFY(opened(sheet));
            QCOMPARE(sheet->titleField()->text(), track.title);
            QVERIFY(sheet->titleField()->isReadOnly());
            // The track editor is tested through the artist and the album editor through the
            // album; neither edit touches the title.
            type(sheet->artistField(), QStringLiteral("Someone Else"));
            QVERIFY(save(sheet));
        } else {
            lib->show({track});
            AlbumTagEditorView *sheet = AlbumTagEditorView::present(&lib->state(), {track}, nullptr);
            QVERIFY(opened(sheet));
            type(sheet->albumField(), QStringLiteral("Another Album"));
            QVERIFY(save(sheet));
        }

        const QByteArray after = TagTest::readFile(path);
        // The file must have changed, or the next check would pass for a save that wrote nothing.
        QVERIFY(after != made.bytes);
        // Looks for the title's bytes anywhere in the file, since a rewrite may move them. A new
        // encoding, length or text would break the match.
        QVERIFY2(after.contains(made.storedTitle), "the title was written");
        const Track read = AppStateFixture::readTrack(path);
        QCOMPARE(read.title, track.title);
        if (editor == QLatin1String("track"))
            QCOMPARE(read.artist, QStringLiteral("Someone Else"));
        else
            QCOMPARE(read.album, QStringLiteral("Another Album"));
    }
};

// The editors are widgets and need the full application object that this macro creates.
QTEST_MAIN(LongTextsTest)
#include "tst_longtexts.moc"
