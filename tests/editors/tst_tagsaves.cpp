// What a save through the tag editors leaves in the files: files of every
// kind (ID3v2.2, ID3v2.3 and ID3v2.4 with pictures of several types, ID3v2.4
// with a footer, with UTF-8 in frames of every layout and a compressed frame,
// ID3v1 alone, ID3v2 with APE, Lyrics3v2 and ID3v1 tags at the end, FLAC
// with several values of a field and several pictures, with two comment
// blocks, with a damaged one, with an ID3v2 tag before its stream or an
// ID3v1 tag after its audio, files without tags), edited through the track
// editor (one track and several) and the album editor, and read back whole
// with mutagen and with the player's own reader, the audio decoded, and the
// edited field with ffprobe, exiftool, mediainfo, mutagen (every tag it
// reads) and metaflac. Only the edited field may change; every other value,
// frame, picture and audio sample stays.
#include "EditorTestSupport.h"

#include "services/tags/TagService.h"
#include "theme/OrvantisTheme.h"
#include "views/editors/AlbumTagEditorView.h"
#include "views/editors/EditorParts.h"
#include "views/editors/TagEditorView.h"
#include "views/editors/TagSaveJob.h"

#include <QApplication>
#include <QKeyEvent>
#include <QSignalSpy>

#include <QScopeGuard>

#include <algorithm>
#include <csignal>
#include <numeric>
#include <sys/mount.h>
#include <sys/resource.h>
#include <tuple>
#include <utility>

using namespace EditorTest;
using EditorParts::EditorField;

namespace {

// The probe script, started once and asked one request a line: a Python
// interpreter, mutagen and exiftool started for every file would take most
// of the test's time on a busy machine.
class ProbeServer
{
public:
    ProbeServer()
    {
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_process.start(QStringLiteral("/usr/bin/python3"),
                        {QStringLiteral(TAG_PROBE_SCRIPT), QStringLiteral("serve")});
    }
    ~ProbeServer()
    {
        m_process.closeWriteChannel();
        if (!m_process.waitForFinished(60000))
            m_process.kill();
    }

    // The request's result; absent (and a warning) when it failed.
    std::optional<QJsonValue> ask(const QStringList &request)
    {
        m_process.write(QJsonDocument(QJsonArray::fromStringList(request)).toJson(QJsonDocument::Compact) + '\n');
        while (!m_process.canReadLine() && m_process.waitForReadyRead(60000)) {
        }
        const QJsonObject answer = QJsonDocument::fromJson(m_process.readLine()).object();
        if (!answer.contains(QLatin1String("result"))) {
            qWarning() << "tag probe" << request << "failed:" << answer.value(QLatin1String("error")).toString();
            return std::nullopt;
        }
        return answer.value(QLatin1String("result"));
    }

private:
    QProcess m_process;
};

// Started for the test case, ended before the application.
std::unique_ptr<ProbeServer> runningProbe;

ProbeServer &probeServer()
{
    return *runningProbe;
}

QJsonObject dump(const QString &path)
{
    return probeServer().ask({QStringLiteral("dump"), path}).value_or(QJsonValue()).toObject();
}

// What ffprobe, exiftool and, in a FLAC file, metaflac see: the five texts
// and the front covers' digests, each reader's own.
QJsonObject readBack(const QString &path)
{
    return probeServer().ask({QStringLiteral("read-back"), path}).value_or(QJsonValue()).toObject();
}

QByteArray text(const QJsonValue &value)
{
    return value.isObject() ? QJsonDocument(value.toObject()).toJson(QJsonDocument::Compact)
                            : QJsonDocument(value.toArray()).toJson(QJsonDocument::Compact);
}

// What the player's own reader shows of a file.
QJsonObject shown(const Track &track, bool withCover)
{
    QJsonObject fields{{"title", track.title},
                       {"artist", track.artist},
                       {"album", track.album},
                       {"albumArtist", track.albumArtist},
                       {"genre", track.genre.value_or(QStringLiteral("-"))},
                       {"year", track.year ? QString::number(*track.year) : QStringLiteral("-")},
                       {"track", track.trackNumber ? QString::number(*track.trackNumber) : QStringLiteral("-")},
                       {"duration", QString::number(track.duration, 'g', 17)}};
    if (withCover)
        fields["cover"] = QString::fromLatin1(
            QCryptographicHash::hash(track.artworkData.readBytes(), QCryptographicHash::Sha1).toHex());
    return fields;
}

QByteArray fileDigest(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QCryptographicHash::hash(file.readAll(), QCryptographicHash::Sha1)
                                          : QByteArray();
}

// Types into a field as a person would (an input method hands over text
// that has no key of its own).
void type(EditorField *field, const QString &text)
{
    field->setFocus();
    field->selectAll();
    // Nothing to type: the selection is deleted.
    const int key = text.isEmpty() ? Qt::Key_Delete : Qt::Key_unknown;
    QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier, text);
    QApplication::sendEvent(field, &press);
    QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier, text);
    QApplication::sendEvent(field, &release);
}

// What ffmpeg's tag reader complains of in a file (it skips such frames).
QByteArray ffmpegTagComplaints(const QString &path)
{
    QProcess probe;
    probe.start(QStringLiteral("ffprobe"),
                {QStringLiteral("-v"), QStringLiteral("warning"), QStringLiteral("-i"), path});
    if (!probe.waitForFinished(60000))
        return "ffprobe did not finish";
    QByteArray complaints;
    for (const QByteArray &line : probe.readAllStandardError().split('\n')) {
        if (line.contains("Error reading frame") || line.contains("BOM") || line.contains("low score"))
            complaints += line + '\n';
    }
    return complaints;
}

enum class Edit {
    trackTitle,
    trackArtist,
    batchAlbumArtist,
    albumAlbum,
    albumCleared,
    albumYear,
    albumCover,
    nothing
};

const QString newTitle = QStringLiteral("New Title \u2713");
const QString newArtist = QStringLiteral("Someone Else");
const QString newAlbumArtist = QStringLiteral("Various Artists");
const QString newAlbum = QStringLiteral("Another Album");

// The field an edit writes, as the read-back names it, and its new value.
std::pair<QString, QString> written(Edit edit, const QByteArray &cover)
{
    switch (edit) {
    case Edit::trackTitle:
        return {QStringLiteral("title"), newTitle};
    case Edit::trackArtist:
        return {QStringLiteral("artist"), newArtist};
    case Edit::batchAlbumArtist:
        return {QStringLiteral("albumartist"), newAlbumArtist};
    case Edit::albumAlbum:
        return {QStringLiteral("album"), newAlbum};
    case Edit::albumCleared:
        return {QStringLiteral("album"), QString()};
    case Edit::albumYear:
        return {QStringLiteral("date"), QStringLiteral("1999")};
    case Edit::albumCover:
        return {QStringLiteral("front_covers"), sha1(cover)};
    case Edit::nothing:
        break;
    }
    return {};
}

// What a reader shows of the written field when that is not the new value
// alone: every value it shows is the new one (a cleared field: none or
// empty), and there is exactly one front cover.
// An ID3v1 tag shows a character beyond ISO-8859-1 as '?'.
QString wrongly(const QJsonObject &view, const QString &field, const QString &value)
{
    QString inID3v1 = value;
    for (QChar &c : inID3v1)
        c = c.unicode() > 0xFF ? QLatin1Char('?') : c;
    // A reader that does not report the field (mediainfo's covers) is not asked.
    if (!view.contains(field))
        return QString();
    const QJsonArray seen = view[field].toArray();
    bool right = field == QLatin1String("front_covers") ? seen.size() == 1 : value.isEmpty() || !seen.isEmpty();
    for (const QJsonValue &shown : seen)
        right = right && (shown.toString() == value || shown.toString() == inID3v1);
    return right ? QString() : field + QStringLiteral(": ") + QString::fromUtf8(text(seen));
}

// Readers that misread a kind of file whatever a save leaves in it: exiftool
// and mutagen take "TAG" 128 bytes before the end of an APE tag for an ID3v1
// tag, before a save as after it.
QStringList misreaders(const QString &kind)
{
    if (kind == QLatin1String("mp3-ape-tagbait"))
        return {QStringLiteral("exiftool"), QStringLiteral("mutagen")};
    return {};
}

} // namespace

Q_DECLARE_METATYPE(Edit)

class TagSavesTest : public QObject
{
    Q_OBJECT

    std::unique_ptr<Library> lib;
    QPointer<QDialog> view;

    AppState &state() { return lib->state(); }

    // An audio file of the generated fixtures, tagged as `kind` by mutagen.
    Track makeFile(const QString &kind, const QString &name)
    {
        Fixtures::AudioRecipe recipe;
        recipe.format = QFileInfo(name).suffix();
        recipe.samples = 22050;
        const QString path = lib->path(name);
        QDir().mkpath(QFileInfo(path).absolutePath());
        QString error;
        if (!Fixtures::copyAudio(recipe, path, &error))
            qWarning() << "fixture:" << error;
        if (!probeServer().ask({QStringLiteral("make"), kind, path}))
            qWarning() << "could not tag" << path << "as" << kind;
        return AppStateFixture::readTrack(path);
    }

    template<typename Editor>
    Editor *opened(Editor *editor)
    {
        view = editor;
        if (!QTest::qWaitForWindowExposed(editor))
            qWarning() << "editor not exposed";
        if (!QTest::qWaitFor([editor] { return editor->saveButton()->isEnabled(); }, wait))
            qWarning() << "editor not loaded";
        return editor;
    }

    TagEditorView *trackEditor(const QList<Track> &tracks)
    {
        QList<int> all(tracks.size());
        std::iota(all.begin(), all.end(), 0);
        lib->show(tracks, all);
        return opened(TagEditorView::present(&state(), nullptr));
    }

    AlbumTagEditorView *albumEditor(const QList<Track> &tracks)
    {
        lib->show(tracks);
        return opened(AlbumTagEditorView::present(&state(), tracks, nullptr));
    }

    // Presses Save and waits until the job has handed its copies to the state.
    template<typename Editor>
    bool save(Editor *editor)
    {
        QTest::mouseClick(editor->saveButton(), Qt::LeftButton);
        QPointer<TagSaveJob> job(editor->saveJob());
        return QTest::qWaitFor([&] { return !job; }, wait);
    }

    // Makes the edit through the editor and saves.
    void edit(Edit what, const Track &track, const QByteArray &cover)
    {
        switch (what) {
        case Edit::trackTitle:
        case Edit::trackArtist:
        case Edit::nothing: {
            TagEditorView *editor = trackEditor({track});
            if (what == Edit::trackTitle)
                type(editor->titleField(), newTitle);
            else if (what == Edit::trackArtist)
                type(editor->artistField(), newArtist);
            QVERIFY(save(editor));
            break;
        }
        case Edit::batchAlbumArtist: {
            const Track companion = makeFile(QStringLiteral("flac-tagless"), QStringLiteral("companion.flac"));
            TagEditorView *editor = trackEditor({track, companion});
            QCOMPARE(editor->layout(), TagEditorView::Layout::batch);
            type(editor->batchAlbumArtistField(), newAlbumArtist);
            QVERIFY(save(editor));
            break;
        }
        case Edit::albumAlbum:
        case Edit::albumCleared:
        case Edit::albumYear:
        case Edit::albumCover: {
            AlbumTagEditorView *editor = albumEditor({track});
            if (what == Edit::albumAlbum || what == Edit::albumCleared) {
                type(editor->albumField(), what == Edit::albumAlbum ? newAlbum : QString());
            } else if (what == Edit::albumYear) {
                type(editor->yearField(), QStringLiteral("1999"));
            } else {
                QSignalSpy imported(editor, &AlbumTagEditorView::importFinished);
                editor->applyArtworkData(cover, QStringLiteral("cover.png"));
                QVERIFY(!imported.isEmpty() || imported.wait(wait));
                QVERIFY(editor->draft().artworkWasChanged);
            }
            QVERIFY(save(editor));
            break;
        }
        }
        QTRY_VERIFY_WITH_TIMEOUT(!view, wait);
    }

    // What the file must hold after the edit: what it held, with the edit.
    static QJsonObject expectedAfter(QJsonObject file, Edit what, bool flac, const QByteArray &cover)
    {
        QJsonObject texts = file["texts"].toObject();
        QJsonObject encodings = file["encodings"].toObject();
        QJsonObject other = file["other"].toObject();
        const QString v1Comment = QStringLiteral("COMM:ID3v1 Comment:eng");
        if (file["version"] == QLatin1String("1.1") && other.contains(v1Comment) && what != Edit::nothing) {
            // The ID3v1 comment comes over as a plain comment; the ID3v1 tag stays.
            QJsonObject comment = other[v1Comment].toObject();
            comment["desc"] = QString();
            other[QStringLiteral("COMM::eng")] = comment;
            encodings.insert(QStringLiteral("COMM::eng"), encodings.value(v1Comment));
        }
        const auto set = [&](const QString &key, const QString &frame, const QString &value) {
            texts[key] = QJsonArray{value};
            // Written as UTF-16; a date is read back from parts of its own.
            if (!flac && frame != QLatin1String("TDRC"))
                encodings[frame] = 1;
            else
                encodings.remove(frame);
        };
        switch (what) {
        case Edit::trackTitle:
            set(QStringLiteral("title"), QStringLiteral("TIT2"), newTitle);
            break;
        case Edit::trackArtist:
            set(QStringLiteral("artist"), QStringLiteral("TPE1"), newArtist);
            break;
        case Edit::batchAlbumArtist:
            set(QStringLiteral("albumartist"), QStringLiteral("TPE2"), newAlbumArtist);
            break;
        case Edit::albumAlbum:
            set(QStringLiteral("album"), QStringLiteral("TALB"), newAlbum);
            break;
        case Edit::albumCleared:
            // An empty frame; FLAC has no empty comment: the field goes.
            if (flac)
                texts.remove(QStringLiteral("album"));
            else
                set(QStringLiteral("album"), QStringLiteral("TALB"), QString());
            break;
        case Edit::albumYear:
            set(QStringLiteral("date"), QStringLiteral("TDRC"), QStringLiteral("1999"));
            if (flac) {
                // YEAR goes with DATE: the first one replaced, else added.
                QJsonArray comments = other["comments"].toArray();
                QJsonArray updated;
                bool written = false;
                for (const QJsonValue &comment : std::as_const(comments)) {
                    if (!comment.toString().toUpper().startsWith(QLatin1String("YEAR=")))
                        updated.append(comment);
                    else if (!std::exchange(written, true))
                        updated.append(QStringLiteral("YEAR=1999"));
                }
                if (!written)
                    updated.append(QStringLiteral("YEAR=1999"));
                other["comments"] = updated;
            }
            break;
        case Edit::albumCover: {
            QList<QJsonObject> pictures;
            bool replaced = false;
            for (const QJsonValue &picture : file["pictures"].toArray()) {
                if (picture["type"].toInt() == 3 && !std::exchange(replaced, true))
                    continue;
                pictures.append(picture.toObject());
            }
            pictures.append(QJsonObject{{"type", 3}, {"mime", "image/png"}, {"desc", ""}, {"sha1", sha1(cover)}});
            std::sort(pictures.begin(), pictures.end(), [](const QJsonObject &a, const QJsonObject &b) {
                return std::tuple(a["type"].toInt(), a["sha1"].toString(), a["desc"].toString()) <
                       std::tuple(b["type"].toInt(), b["sha1"].toString(), b["desc"].toString());
            });
            QJsonArray array;
            for (const QJsonObject &picture : std::as_const(pictures))
                array.append(picture);
            file["pictures"] = array;
            break;
        }
        case Edit::nothing:
            break;
        }
        file["texts"] = texts;
        file["encodings"] = encodings;
        file["other"] = other;
        return file;
    }

private Q_SLOTS:
    void initTestCase() { runningProbe = std::make_unique<ProbeServer>(); }
    void cleanupTestCase() { runningProbe.reset(); }
    void init()
    {
        OrvantisTheme::setActiveTheme(AppTheme::orvantisDark);
        lib = std::make_unique<Library>();
        QVERIFY(lib->f.isValid());
    }
    void cleanup()
    {
        delete view;
        lib.reset();
    }

    void onlyTheEditedFieldChanges_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("name");
        QTest::addColumn<Edit>("edit");
        // The kind whose file mutagen and the player read as this one should
        // be read (empty: the file itself).
        QTest::addColumn<QString>("readAs");
        const QList<std::pair<const char *, const char *>> files{
            {"mp3-v23-pictures", "v23.mp3"}, {"mp3-v24-photo", "v24.mp3"},     {"mp3-v24-plain", "plain.mp3"},
            {"mp3-v22-picture", "v22.mp3"},  {"mp3-v24-footer", "footer.mp3"}, {"mp3-v24-utf8", "utf8.mp3"},
            {"mp3-v1-only", "v1.mp3"},       {"mp3-tagless", "bare.mp3"},      {"flac-multi", "multi.flac"},
            {"flac-cover", "cover.flac"},    {"flac-tagless", "bare.flac"},    {"mp3-ape-v1", "ape.mp3"}};
        const QList<std::pair<const char *, Edit>> edits{
            {"title", Edit::trackTitle}, {"artist", Edit::trackArtist}, {"batch album artist", Edit::batchAlbumArtist},
            {"album", Edit::albumAlbum}, {"year", Edit::albumYear},     {"cover", Edit::albumCover},
            {"nothing", Edit::nothing}};
        for (const auto &[kind, name] : files) {
            for (const auto &[label, edit] : edits)
                QTest::addRow("%s, %s", kind, label)
                    << QString::fromLatin1(kind) << QString::fromLatin1(name) << edit << QString();
        }
        for (const auto &[kind, name] : QList<std::pair<const char *, const char *>>{{"flac-multi", "multi.flac"},
                                                                                     {"mp3-v23-pictures", "v23.mp3"}})
            QTest::addRow("%s, album cleared", kind)
                << QString::fromLatin1(kind) << QString::fromLatin1(name) << Edit::albumCleared << QString();
        // Tags other taggers write, saved with one field changed.
        const QList<std::tuple<const char *, const char *, const char *>> written{
            {"mp3-v24-plainsizes", "plainsizes.mp3", ""},
            {"mp3-v24-staledate", "staledate.mp3", ""},
            {"mp3-v23-zerolength", "zero23.mp3", ""},
            {"mp3-v24-zerolength", "zero24.mp3", ""},
            {"mp3-v24-emptytext", "emptytext.mp3", ""},
            // mutagen does not read a v2.2 tag flagged compressed; the player
            // reads its frames as they stand.
            {"mp3-v22-compressed", "v22c.mp3", "mp3-v22-picture"}};
        for (const auto &[kind, name, readAs] : written) {
            for (const auto &[label, edit] : {std::pair("title", Edit::trackTitle), std::pair("year", Edit::albumYear)})
                QTest::addRow("%s, %s", kind, label)
                    << QString::fromLatin1(kind) << QString::fromLatin1(name) << edit << QString::fromLatin1(readAs);
        }
        // Two comment blocks, the second holding fields the first lacks: the
        // first is the file's tag and gets the edit, the second only loses
        // the keys written, so the untouched fields read as before; when the
        // second counts more comments than it holds, what stands whole of it
        // is kept in a block that parses (the two-block file's). An ID3v2 tag before
        // the stream marker and an ID3v1 tag after the audio get the edit
        // (readers show them beside the comments, or where they lack a
        // field), their other frames and bytes as they were. An APE tag alone
        // at the end of an MP3, holding "TAG" where an ID3v1 tag would start,
        // is no ID3v1 tag: its other items stay byte for byte.
        const QList<std::tuple<const char *, const char *, const char *, Edit>> layouts{
            {"flac-two-comments", "twocomments.flac", "title", Edit::trackTitle},
            {"flac-two-comments", "twocomments.flac", "album", Edit::albumAlbum},
            {"flac-two-comments", "twocomments.flac", "album cleared", Edit::albumCleared},
            {"flac-two-comments", "twocomments.flac", "year", Edit::albumYear},
            {"flac-bad-comments", "badcomments.flac", "title", Edit::trackTitle},
            {"flac-bad-comments", "badcomments.flac", "album cleared", Edit::albumCleared},
            {"flac-id3-before", "id3before.flac", "title", Edit::trackTitle},
            {"flac-id3-before", "id3before.flac", "artist", Edit::trackArtist},
            {"flac-id3-before", "id3before.flac", "album", Edit::albumAlbum},
            {"flac-id3-before", "id3before.flac", "album cleared", Edit::albumCleared},
            {"flac-id3-before", "id3before.flac", "year", Edit::albumYear},
            {"flac-id3-before", "id3before.flac", "cover", Edit::albumCover},
            {"flac-v1-end", "v1end.flac", "title", Edit::trackTitle},
            {"flac-v1-end", "v1end.flac", "album cleared", Edit::albumCleared},
            {"flac-v1-end", "v1end.flac", "year", Edit::albumYear},
            {"mp3-ape-tagbait", "tagbait.mp3", "title", Edit::trackTitle},
            {"mp3-ape-tagbait", "tagbait.mp3", "year", Edit::albumYear}};
        for (const auto &[kind, name, label, edit] : layouts) {
            const bool damaged = qstrcmp(kind, "flac-bad-comments") == 0;
            QTest::addRow("%s, %s", kind, label) << QString::fromLatin1(kind) << QString::fromLatin1(name) << edit
                                                 << QString::fromLatin1(damaged ? "flac-two-comments" : "");
        }
    }
    void onlyTheEditedFieldChanges()
    {
        QFETCH(QString, kind);
        QFETCH(QString, name);
        QFETCH(Edit, edit);
        QFETCH(QString, readAs);
        const Track track = makeFile(kind, name);
        const Track readAsTrack = readAs.isEmpty() ? track : makeFile(readAs, QStringLiteral("as-") + name);
        const QJsonObject before = dump(readAsTrack.id());
        QVERIFY(before.contains("audio_sha1"));
        const QByteArray bytesBefore = fileDigest(track.id());
        // Files of one kind start as the same bytes: each is decoded once.
        static QHash<QByteArray, QByteArray> decoded;
        if (!decoded.contains(bytesBefore))
            decoded.insert(bytesBefore, Fixtures::decodeWithFfmpeg(track.id(), 2));
        const QByteArray samplesBefore = decoded.value(bytesBefore);
        QVERIFY(!samplesBefore.isEmpty());
        const QByteArray cover = Fixtures::pngCover(24, 24, QColor(10, 120, 240));

        this->edit(edit, track, cover);
        if (QTest::currentTestFailed())
            return;

        // The player shows what it showed, with the edit; the audio decodes
        // to the same samples, as many as before.
        QJsonObject expectedShown = shown(readAsTrack, edit != Edit::albumCover);
        switch (edit) {
        case Edit::trackTitle:
            expectedShown["title"] = newTitle;
            break;
        case Edit::trackArtist:
            // A file without an album artist shows its artist there.
            if (expectedShown["albumArtist"] == expectedShown["artist"])
                expectedShown["albumArtist"] = newArtist;
            expectedShown["artist"] = newArtist;
            break;
        case Edit::batchAlbumArtist:
            expectedShown["albumArtist"] = newAlbumArtist;
            break;
        case Edit::albumAlbum:
            expectedShown["album"] = newAlbum;
            break;
        case Edit::albumCleared:
            // The player shows a FLAC file without an album as it shows one with an empty album.
            expectedShown["album"] =
                name.endsWith(QLatin1String(".flac")) ? QStringLiteral("Unknown Album") : QString();
            break;
        case Edit::albumYear:
            expectedShown["year"] = QStringLiteral("1999");
            break;
        case Edit::albumCover:
        case Edit::nothing:
            break;
        }
        QCOMPARE(text(shown(AppStateFixture::readTrack(track.id()), edit != Edit::albumCover)), text(expectedShown));
        const QByteArray samplesAfter = Fixtures::decodeWithFfmpeg(track.id(), 2);
        QCOMPARE(samplesAfter.size(), samplesBefore.size());
        QVERIFY(samplesAfter == samplesBefore);

        QJsonObject after = dump(track.id());
        if (edit == Edit::nothing) {
            QCOMPARE(fileDigest(track.id()), bytesBefore);
            return;
        }
        const bool flac = name.endsWith(QLatin1String(".flac"));
        // Every other reader sees the new value alone, no old one.
        const QJsonObject views = readBack(track.id());
        QStringList readers{QStringLiteral("exiftool"), QStringLiteral("ffprobe"), QStringLiteral("mediainfo"),
                            QStringLiteral("mutagen")};
        if (flac)
            readers.append(QStringLiteral("metaflac"));
        readers.sort();
        QCOMPARE(views.keys(), readers);
        const auto [field, value] = written(edit, cover);
        for (auto view = views.begin(); view != views.end(); ++view) {
            if (misreaders(kind).contains(view.key()))
                continue;
            QVERIFY2(wrongly(view->toObject(), field, value).isEmpty(),
                     qPrintable(view.key() + QStringLiteral(" shows ") + wrongly(view->toObject(), field, value)));
        }
        const QJsonObject expected = expectedAfter(before, edit, flac, cover);
        if (!flac) {
            QCOMPARE(ffmpegTagComplaints(track.id()), QByteArray());
            // Always ID3v2.3, without frames that version does not know.
            QCOMPARE(after["version"].toString(), QStringLiteral("2.3"));
            const QJsonArray ids = after["frame_ids"].toArray();
            for (const char *v24 : {"TDRC", "TDOR", "TIPL", "TMCL"})
                QVERIFY2(!ids.contains(QString::fromLatin1(v24)), v24);
        }
        QCOMPARE(text(after["texts"]), text(expected["texts"]));
        QCOMPARE(text(after["other"]), text(expected["other"]));
        QCOMPARE(text(after["pictures"]), text(expected["pictures"]));
        QCOMPARE(after["audio_sha1"], before["audio_sha1"]);
        // The other values of the ID3v1 and APE tags, and Lyrics3v2 blocks.
        QCOMPARE(text(after["kept_trailer"]), text(before["kept_trailer"]));
        // ID3v2.3 has no UTF-8: frames of a v2.4 tag may change encoding.
        QJsonObject encodings = after["encodings"].toObject();
        if (edit == Edit::albumYear)
            encodings.remove(QStringLiteral("TDRC"));
        if (before["version"].toString() != QLatin1String("2.4"))
            QCOMPARE(text(encodings), text(expected["encodings"]));
    }

    // A save that fails names each file with the system's reason, and
    // leaves the file as it was: a read-only file, a file in a read-only
    // folder, a file that is no FLAC although named so, a full disk (a small
    // tmpfs where one can be mounted, else a file-size limit).
    void failuresSayWhy()
    {
        const Track readOnly = makeFile(QStringLiteral("mp3-v24-plain"), QStringLiteral("ro/a.mp3"));
        const Track inReadOnlyFolder = makeFile(QStringLiteral("mp3-v24-plain"), QStringLiteral("ro-folder/b.mp3"));
        const Track invalid = makeFile(QStringLiteral("flac-tagless"), QStringLiteral("c.flac"));
        QFile bad(invalid.id());
        QVERIFY(bad.open(QIODevice::WriteOnly) && bad.write("not a FLAC file") > 0);
        bad.close();
        const QString folder = QFileInfo(inReadOnlyFolder.id()).absolutePath();
        // Others reach the files only through folders they may enter.
        for (QDir up(folder); up.path() != QDir::tempPath() && up.path() != QLatin1String("/");) {
            QVERIFY(QFile::setPermissions(up.path(), QFile::Permissions(0x7755)));
            if (!up.cdUp())
                break;
        }
        QVERIFY(QFile::setPermissions(QFileInfo(readOnly.id()).absolutePath(), QFile::Permissions(0x7777)));
        QVERIFY(QFile::setPermissions(readOnly.id(), QFile::Permissions(0x4444)));
        QVERIFY(QFile::setPermissions(inReadOnlyFolder.id(), QFile::Permissions(0x6666)));
        QVERIFY(QFile::setPermissions(folder, QFile::Permissions(0x5555)));
        const QByteArray before[] = {fileDigest(readOnly.id()), fileDigest(inReadOnlyFolder.id()),
                                     fileDigest(invalid.id())};

        TagEditorView *editor = trackEditor({readOnly, inReadOnlyFolder, invalid});
        type(editor->batchArtistField(), newArtist);
        bool bound = false;
        {
            // Permissions bind root only as another user.
            Fixtures::ActingAsNobody nobody;
            bound = nobody.bound();
            if (bound)
                QVERIFY(save(editor));
        }
        QVERIFY(QFile::setPermissions(folder, QFile::Permissions(0x7755)));
        if (!bound)
            QSKIP("cannot act as another user here");
        const QString denied = QStringLiteral(": Could not write file: Permission denied.");
        QCOMPARE(editor->errorMessage(),
                 std::optional<QString>("Could not update 3 file(s): a.mp3, b.mp3, c.flac. a.mp3" + denied + " b.mp3" +
                                        denied + " c.flac: Invalid FLAC file."));
        QCOMPARE(fileDigest(readOnly.id()), before[0]);
        QCOMPARE(fileDigest(inReadOnlyFolder.id()), before[1]);
        QCOMPARE(fileDigest(invalid.id()), before[2]);
    }

    void fullDiskSaysWhy()
    {
        const QString mountPoint = lib->path(QStringLiteral("small"));
        QVERIFY(QDir().mkpath(mountPoint));
        const bool mounted =
            ::mount("tmpfs", QFile::encodeName(mountPoint).constData(), "tmpfs", 0, "size=1m,mode=0755") == 0;
        const auto unmount = qScopeGuard([&] {
            if (mounted)
                ::umount2(QFile::encodeName(mountPoint).constData(), MNT_DETACH);
        });
        const Track track = makeFile(QStringLiteral("mp3-v24-plain"), QStringLiteral("small/full.mp3"));
        const QByteArray before = fileDigest(track.id());
        TagEditorView *editor = trackEditor({track});
        type(editor->titleField(), newTitle);

        struct rlimit saved;
        QCOMPARE(::getrlimit(RLIMIT_FSIZE, &saved), 0);
        const auto previous = std::signal(SIGXFSZ, SIG_IGN);
        if (mounted) {
            // Filled up to the last page: the new file cannot be written beside the old one.
            QFile filler(mountPoint + QStringLiteral("/filler"));
            QVERIFY(filler.open(QIODevice::WriteOnly | QIODevice::Unbuffered));
            const QByteArray page(4096, '\0');
            while (filler.write(page) == page.size()) {
            }
            filler.close();
            QVERIFY(filler.resize(std::max<qint64>(filler.size() - 4096, 0)));
        } else {
            struct rlimit limited = saved;
            limited.rlim_cur = rlim_t(QFileInfo(track.id()).size() / 2);
            QCOMPARE(::setrlimit(RLIMIT_FSIZE, &limited), 0);
        }
        const bool done = save(editor);
        ::setrlimit(RLIMIT_FSIZE, &saved);
        std::signal(SIGXFSZ, previous);
        QVERIFY(done);
        const QString reason = mounted ? QStringLiteral("No space left on device") : QStringLiteral("File too large");
        QCOMPARE(editor->errorMessage(),
                 std::optional<QString>(
                     "Could not update 1 file(s): full.mp3. full.mp3: Could not write file: " + reason + "."));
        QCOMPARE(fileDigest(track.id()), before);
    }

    // A file replaced on disk while its editor is open is left as it is and
    // named in the message; the other files are written, and a further Save
    // writes them again (a file the editor wrote itself has not "changed").
    void fileReplacedWhileTheEditorIsOpen()
    {
        const Track kept = makeFile(QStringLiteral("mp3-v24-plain"), QStringLiteral("kept.mp3"));
        const Track replaced = makeFile(QStringLiteral("flac-cover"), QStringLiteral("replaced.flac"));
        const QString other = makeFile(QStringLiteral("flac-multi"), QStringLiteral("other.flac")).id();
        TagEditorView *editor = trackEditor({kept, replaced});
        // The files were looked at when the editor opened: a write waits for that.
        try {
            TagService::shared().writeMetadata(listedTrack(lib->path("x.ogg"), "", "")).waitForFinished();
        } catch (...) {
        }

        QVERIFY(QFile::remove(replaced.id()) && QFile::rename(other, replaced.id()));
        const QJsonObject replacement = dump(replaced.id());
        const QByteArray replacementBytes = fileDigest(replaced.id());
        const QString refused = QStringLiteral("Could not update 1 file(s): replaced.flac. "
                                               "replaced.flac changed on disk since it was opened.");
        for (const char *artist : {"Changed", "Changed again"}) {
            type(editor->batchArtistField(), QString::fromLatin1(artist));
            QVERIFY(save(editor));
            QCOMPARE(editor->errorMessage(), std::optional<QString>(refused));
            QCOMPARE(text(dump(kept.id())["texts"].toObject()["artist"]),
                     text(QJsonArray{QString::fromLatin1(artist)}));
            QCOMPARE(fileDigest(replaced.id()), replacementBytes);
        }
        QCOMPARE(dump(replaced.id()), replacement);
    }
};

QTEST_MAIN(TagSavesTest)
#include "tst_tagsaves.moc"
