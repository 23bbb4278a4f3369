// Each editor keeps the files it was opened for. The track, batch and album
// editors are opened on a folder whose last track plays in "Continue with
// Next Folder"; playback moves on into the next folder (real engine on a
// silent output), which changes the shown list, the selection and the
// selected track; then Save. Only the opened files may change: the others
// are compared byte for byte. An opened file that went away or was replaced
// meanwhile is named and left as it is.
#include "EditorTestSupport.h"

#include "platform/foundation/FileNames.h"
#include "theme/OrvantisTheme.h"
#include "views/editors/AlbumTagEditorView.h"
#include "views/editors/EditorParts.h"
#include "views/editors/TagEditorView.h"
#include "views/editors/TagSaveJob.h"

using namespace EditorTest;
using EditorParts::EditorField;

namespace {

enum class Editor {
    track,
    batch,
    album
};
enum class Meanwhile {
    nothing,
    openedFileRemoved,
    openedFileReplaced
};

QByteArray contents(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void type(EditorField *field, const QString &text)
{
    field->setFocus();
    field->selectAll();
    QTest::keyClicks(field, text);
}

const QStringList files{"Alpha/01.flac", "Alpha/02.flac", "Beta/01.flac", "Beta/02.flac"};
const QString typed = QStringLiteral("Typed for Alpha");

} // namespace

Q_DECLARE_METATYPE(Editor)
Q_DECLARE_METATYPE(Meanwhile)

class EditorBindingTest : public QObject
{
    Q_OBJECT

    std::unique_ptr<Library> lib;
    QPointer<QDialog> view;

    AppState &state() { return lib->state(); }
    QString path(const QString &relative) const { return lib->f.libraryPath(relative); }

private Q_SLOTS:
    void init()
    {
        OrvantisTheme::setActiveTheme(AppTheme::orvantisDark);
        lib = std::make_unique<Library>();
        QVERIFY(lib->f.isValid());
        QVERIFY(lib->f.makeTracks(files));
    }
    void cleanup()
    {
        delete view;
        lib.reset();
    }

    void playbackMovingOnLeavesTheEditorOnItsFiles_data()
    {
        QTest::addColumn<Editor>("editor");
        QTest::addColumn<Meanwhile>("meanwhile");
        QTest::addColumn<QStringList>("opened");

        const QStringList first{"Alpha/01.flac"};
        const QStringList both{"Alpha/01.flac", "Alpha/02.flac"};
        const std::tuple<const char *, Editor, QStringList> editors[] = {
            {"track", Editor::track, first}, {"batch", Editor::batch, both}, {"album", Editor::album, both}};
        const std::pair<const char *, Meanwhile> events[] = {{"", Meanwhile::nothing},
                                                             {", opened file removed", Meanwhile::openedFileRemoved},
                                                             {", opened file replaced", Meanwhile::openedFileReplaced}};
        for (const auto &[name, editor, opened] : editors) {
            for (const auto &[event, meanwhile] : events)
                QTest::addRow("%s%s", name, event) << editor << meanwhile << opened;
        }
    }
    void playbackMovingOnLeavesTheEditorOnItsFiles()
    {
        QFETCH(Editor, editor);
        QFETCH(Meanwhile, meanwhile);
        QFETCH(QStringList, opened);

        // Alpha is shown and its last track plays.
        AppStateProbe app = lib->f.probe();
        app.setRootFolders({lib->f.folder()});
        state().setRepeatMode(RepeatMode::nextFolder);
        const QList<Track> alpha = lib->f.listedTracks(QStringLiteral("Alpha"));
        QCOMPARE(alpha.size(), 2);
        app.setSelectedFolder(lib->f.folder(QStringLiteral("Alpha")));
        app.setPlaybackQueue(alpha);
        state().play(alpha.at(1));
        QVERIFY(lib->f.settle());

        // The editor is opened as the track list opens it.
        TagEditorView *trackEditor = nullptr;
        AlbumTagEditorView *albumEditor = nullptr;
        EditorField *field = nullptr;
        if (editor == Editor::album) {
            view = albumEditor = AlbumTagEditorView::present(&state(), state().playbackQueue(), nullptr);
            field = albumEditor->artistField();
        } else {
            QSet<QString> ids{alpha.at(0).id()};
            if (editor == Editor::batch)
                ids.insert(alpha.at(1).id());
            state().setSelectedTrackIDs(ids);
            view = trackEditor = TagEditorView::present(&state(), nullptr);
            field = editor == Editor::track ? trackEditor->titleField() : trackEditor->batchArtistField();
        }
        QVERIFY(QTest::qWaitForWindowExposed(view));
        QPushButton *save = view->findChild<EditorParts::FilledButton *>();
        QVERIFY(QTest::qWaitFor([&] { return save->isEnabled(); }, wait));
        const QString header = trackEditor ? trackEditor->headerText() : QString();
        const QString location = trackEditor ? trackEditor->detailValue(QStringLiteral("Location")) : QString();
        if (editor == Editor::track)
            QCOMPARE(location, FileNames::display(path(opened.constFirst())));
        type(field, typed);

        QMap<QString, QByteArray> before;
        for (const QString &file : files)
            before.insert(file, contents(path(file)));

        // Playback moves on into Beta while the sheet is open.
        QVERIFY(lib->f.playUntil(
            [&] { return state().selectedFolder() && state().selectedFolder()->name() == QLatin1String("Beta"); }));
        QVERIFY(state().playbackQueue().constFirst().id().endsWith(QLatin1String("/Beta/01.flac")));
        QVERIFY(state().selectedTrack() && state().selectedTrack()->id().endsWith(QLatin1String("/Beta/01.flac")));

        // The sheet still shows what it was opened for.
        QVERIFY(view && view->isVisible());
        QCOMPARE(field->text(), typed);
        QStringList editing;
        const QList<Track> tracks = trackEditor ? trackEditor->editingTracks() : albumEditor->tracks();
        for (const Track &track : tracks)
            editing.append(track.id());
        QStringList expected;
        for (const QString &file : std::as_const(opened))
            expected.append(path(file));
        QCOMPARE(editing, expected);
        if (trackEditor) {
            QCOMPARE(trackEditor->headerText(), header);
            QCOMPARE(trackEditor->detailValue(QStringLiteral("Location")), location);
            QCOMPARE(trackEditor->layout(),
                     editor == Editor::track ? TagEditorView::Layout::singleTrack : TagEditorView::Layout::batch);
        }

        const QString firstOpened = path(opened.constFirst());
        if (meanwhile == Meanwhile::openedFileRemoved) {
            QVERIFY(QFile::remove(firstOpened));
            before.remove(opened.constFirst());
        } else if (meanwhile == Meanwhile::openedFileReplaced) {
            // Another file under the same name: the sheet's fields were not made from it.
            QVERIFY(QFile::remove(firstOpened));
            QVERIFY(QFile::copy(path(QStringLiteral("Beta/02.flac")), firstOpened));
            before[opened.constFirst()] = contents(firstOpened);
        }

        QTest::mouseClick(save, Qt::LeftButton);
        QPointer<TagSaveJob> job(trackEditor ? trackEditor->saveJob() : albumEditor->saveJob());
        QVERIFY(QTest::qWaitFor([&] { return !job; }, wait));

        // Written: only the opened files the sheet could still vouch for.
        for (const QString &file : files) {
            const bool written = opened.contains(file) && (meanwhile == Meanwhile::nothing || file != opened.first());
            if (written) {
                const QJsonObject after = probe(path(file));
                QCOMPARE(after[editor == Editor::track ? "title" : "artist"].toString(), typed);
            } else if (before.contains(file)) {
                QVERIFY2(contents(path(file)) == before.value(file), qPrintable(file + " was changed"));
            } else {
                QVERIFY2(!QFile::exists(path(file)), qPrintable(file + " was made again"));
            }
        }
        if (meanwhile == Meanwhile::nothing) {
            QTRY_VERIFY(!view); // saved without failures
        } else {
            QVERIFY(view);
            const std::optional<QString> message =
                trackEditor ? trackEditor->errorMessage() : albumEditor->errorMessage();
            QVERIFY(message);
            QVERIFY2(message->startsWith(QStringLiteral("Could not update 1 file(s): 01.flac")), qPrintable(*message));
        }
    }
};

QTEST_MAIN(EditorBindingTest)
#include "tst_editorbinding.moc"
