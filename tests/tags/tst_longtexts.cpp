// Files whose tag texts run to megabytes (a 1.8-million-character title):
// the player holds and shows a readable part of each, the editors included,
// and a save that edits another field leaves the file's text byte for byte.
#include "EditorTestSupport.h"
#include "TagTestSupport.h"

#include "services/tags/TagReading.h"
#include "theme/OrvantisTheme.h"
#include "views/editors/AlbumTagEditorView.h"
#include "views/editors/EditorParts.h"
#include "views/editors/TagEditorView.h"
#include "views/editors/TagSaveJob.h"

#include <QApplication>
#include <QKeyEvent>

#include <numeric>

using namespace EditorTest;
using EditorParts::EditorField;

namespace {

constexpr qsizetype longLength = 1800000;

bool writeAll(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    return TagTest::writeFile(path, bytes);
}

// Words, so a line breaker finds places to break, as in a real text.
QString longText(QChar first)
{
    QString text;
    text.reserve(longLength);
    text.append(first);
    while (text.size() < longLength)
        text.append(QStringLiteral(" la"));
    text.truncate(longLength);
    return text;
}

// An ID3v2.3 text frame: ISO-8859-1, or UTF-16 with a byte-order mark.
QByteArray id3v23Text(const char *id, const QString &text, bool utf16)
{
    QByteArray body;
    if (utf16) {
        body = QByteArray("\x01\xff\xfe", 3);
        for (const QChar c : text)
            body.append(char(c.unicode() & 0xff)).append(char(c.unicode() >> 8));
        body.append(QByteArray(2, '\0'));
    } else {
        body = QByteArray(1, '\0') + text.toLatin1();
    }
    return TagTest::frame23(QByteArray(id, 4), body);
}

// The generated tone without any tag of its own.
QByteArray bareAudio(const QString &format)
{
    Fixtures::AudioRecipe recipe;
    recipe.format = format;
    recipe.samples = 22050;
    const QByteArray file = TagTest::readFile(Fixtures::cachedAudio(recipe));
    if (!file.startsWith("ID3") || file.size() < 10)
        return file;
    qsizetype size = 0;
    for (int i = 6; i < 10; ++i)
        size = (size << 7) | (quint8(file[i]) & 0x7f);
    return file.mid(10 + size);
}

// The FLAC file with its first comment block replaced by one holding the
// comments (the stream info block stays first).
QByteArray flacWithComments(const QByteArray &flac, const QList<QByteArray> &comments)
{
    QByteArray out = flac.left(4);
    qsizetype at = 4;
    bool last = false;
    while (!last && at + 4 <= flac.size()) {
        const quint8 head = quint8(flac[at]);
        last = head & 0x80;
        const qsizetype length = (quint8(flac[at + 1]) << 16) | (quint8(flac[at + 2]) << 8) | quint8(flac[at + 3]);
        if ((head & 0x7f) != 4)
            out += flac.mid(at, 4 + length).replace(0, 1, QByteArray(1, char(head & 0x7f)));
        at += 4 + length;
    }
    return out + TagTest::flacBlock(4, TagTest::vorbisComments("Tester", comments), true) + flac.mid(at);
}

struct LongFile
{
    QByteArray bytes;
    // The title as the file stores it, framing included: what must stay.
    QByteArray storedTitle;
};

LongFile longFile(const QString &kind, const QString &title)
{
    if (kind == QLatin1String("flac")) {
        const QByteArray comment = "TITLE=" + title.toUtf8();
        const QByteArray bytes =
            flacWithComments(bareAudio(kind), {comment, "ARTIST=Harbour Lights", "ALBUM=Northern Sea"});
        return {bytes, TagTest::le32(quint32(comment.size())) + comment};
    }
    const bool utf16 = kind == QLatin1String("mp3 utf-16");
    const QByteArray titleFrame = id3v23Text("TIT2", title, utf16);
    const QByteArray frames = titleFrame + id3v23Text("TPE1", QStringLiteral("Harbour Lights"), false) +
                              id3v23Text("TALB", QStringLiteral("Northern Sea"), false);
    // With padding.
    return {TagTest::id3Tag(3, frames + QByteArray(1024, '\0')) + bareAudio(QStringLiteral("mp3")), titleFrame};
}

// Types into a field as a person would.
void type(EditorField *field, const QString &text)
{
    field->setFocus();
    field->selectAll();
    QKeyEvent press(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, text);
    QApplication::sendEvent(field, &press);
    QKeyEvent release(QEvent::KeyRelease, Qt::Key_unknown, Qt::NoModifier, text);
    QApplication::sendEvent(field, &release);
}

} // namespace

class LongTextsTest : public QObject
{
    Q_OBJECT

    std::unique_ptr<Library> lib;
    QPointer<QDialog> view;

    template<typename Editor>
    bool opened(Editor *editor)
    {
        view = editor;
        return QTest::qWaitForWindowExposed(editor) &&
               QTest::qWaitFor([editor] { return editor->saveButton()->isEnabled(); }, wait);
    }

    template<typename Editor>
    bool save(Editor *editor)
    {
        QTest::mouseClick(editor->saveButton(), Qt::LeftButton);
        QPointer<TagSaveJob> job(editor->saveJob());
        return QTest::qWaitFor([&] { return !job; }, wait) && QTest::qWaitFor([this] { return !view; }, wait);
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
        delete view;
        lib.reset();
    }

    void untouchedLongTitleStays_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("editor");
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
        QVERIFY(after != made.bytes);
        QVERIFY2(after.contains(made.storedTitle), "the title was written");
        const Track read = AppStateFixture::readTrack(path);
        QCOMPARE(read.title, track.title);
        if (editor == QLatin1String("track"))
            QCOMPARE(read.artist, QStringLiteral("Someone Else"));
        else
            QCOMPARE(read.album, QStringLiteral("Another Album"));
    }
};

QTEST_MAIN(LongTextsTest)
#include "tst_longtexts.moc"
