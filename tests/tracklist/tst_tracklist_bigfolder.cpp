// A big folder of generated MP3s, each with a cover of its own, read into the
// whole main window on the offscreen platform while one of its tracks plays
// shuffled: each published batch of tag reading costs the interface thread
// what the batch costs, not what the folder costs; what the header and the
// rows show in the end is what the whole list says; and the tracks hold none
// of the pictures' bytes.
#include "AppStateTestSupport.h"
#include "Fixtures.h"
#include "audio/engine/AudioEngineManager.h"
#include "models/TrackWalks.h"
#include "views/mainwindow/MainView.h"
#include "views/tracklist/AlbumHeaderView.h"
#include "views/tracklist/TrackListModel.h"
#include "views/tracklist/TrackListText.h"
#include "views/tracklist/TrackListView.h"

#include <QDir>
#include <QFile>
#include <QTest>

#include <algorithm>

namespace {

QByteArray bigEndian32(quint32 value)
{
    const char bytes[4] = {char(value >> 24), char(value >> 16), char(value >> 8), char(value)};
    return QByteArray(bytes, 4);
}

QByteArray id3v23Frame(const char *id, const QByteArray &body)
{
    return QByteArray(id, 4) + bigEndian32(quint32(body.size())) + QByteArray(2, '\0') + body;
}

QByteArray id3v23Text(const char *id, const QString &text)
{
    return id3v23Frame(id, QByteArray(1, '\0') + text.toLatin1());
}

// A front cover: ISO-8859-1, MIME type, picture type 3, empty description.
QByteArray id3v23Picture(const QByteArray &png)
{
    return id3v23Frame("APIC",
                       QByteArray(1, '\0') + "image/png" + QByteArray(1, '\0') + char(3) + QByteArray(1, '\0') + png);
}

QByteArray id3v23Tag(const QByteArray &frames)
{
    const quint32 size = quint32(frames.size());
    const char synchsafe[4] = {char((size >> 21) & 0x7f), char((size >> 14) & 0x7f), char((size >> 7) & 0x7f),
                               char(size & 0x7f)};
    return QByteArray("ID3\x03\x00\x00", 6) + QByteArray(synchsafe, 4) + frames;
}

// The audio of a short untagged MP3 (any tag the encoder left is cut off).
QByteArray mp3Audio()
{
    Fixtures::AudioRecipe recipe;
    recipe.format = QStringLiteral("mp3");
    recipe.channels = 1;
    recipe.samples = 2205;
    QFile file(Fixtures::cachedAudio(recipe));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QByteArray audio = file.readAll();
    if (audio.startsWith("ID3") && audio.size() > 10) {
        qsizetype size = 0;
        for (int i = 6; i < 10; ++i)
            size = (size << 7) | (quint8(audio[i]) & 0x7f);
        audio.remove(0, 10 + size);
    }
    return audio;
}

// Tracks of albums of 12, each file with its own cover (one colour each).
bool makeFolder(const QString &folder, int count)
{
    const QByteArray audio = mp3Audio();
    if (audio.isEmpty() || !QDir().mkpath(folder))
        return false;
    for (int i = 0; i < count; ++i) {
        const QByteArray cover =
            Fixtures::pngCover(6, 6, QColor::fromRgb(QRgb(0xff000000u | quint32(i * 2654435761u))));
        const QByteArray tag = id3v23Tag(id3v23Text("TIT2", QStringLiteral("Song %1").arg(i)) +
                                         id3v23Text("TPE1", QStringLiteral("Artist %1").arg(i / 12 % 7)) +
                                         id3v23Text("TALB", QStringLiteral("Album %1").arg(i / 12)) +
                                         id3v23Text("TYER", QString::number(1970 + i / 12 % 30)) +
                                         id3v23Text("TRCK", QString::number(i % 12 + 1)) + id3v23Picture(cover));
        QFile file(QStringLiteral("%1/%2 Song.mp3").arg(folder).arg(i, 5, 10, QLatin1Char('0')));
        if (!file.open(QIODevice::WriteOnly) || file.write(tag + audio) != tag.size() + audio.size())
            return false;
    }
    return true;
}

} // namespace

class BigFolderTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void batchesCostWhatTheyChange_data()
    {
        QTest::addColumn<int>("files");
        QTest::newRow("480 files") << 480;
        QTest::newRow("3,840 files") << 3840;
    }
    void batchesCostWhatTheyChange()
    {
        QFETCH(int, files);
        AppStateFixture fixture;
        const QString folder = fixture.libraryPath(QStringLiteral("Big"));
        QVERIFY(makeFolder(folder, files));
        AppState &state = fixture.state();
        MainView view(&state);
        view.resize(1100, 700);
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));

        // Once the listing is shown, a track of it plays shuffled: the
        // playing queue, the selection and the gapless next track follow
        // every batch too.
        bool playing = false;
        // Starting play walks the new playing queue once: no batch's cost.
        quint64 startingPlay = 0;
        connect(&state, &AppState::playbackQueueChanged, this, [&](const QList<Track> &shown) {
            if (playing || shown.isEmpty())
                return;
            playing = true;
            QMetaObject::invokeMethod(
                this,
                [&state, &playing, &startingPlay] {
                    // The track comes from the list shown now: on a busy
                    // machine the listing may have been shown again since.
                    const QList<Track> now = state.playbackQueue();
                    if (now.isEmpty()) {
                        playing = false;
                        return;
                    }
                    const quint64 before = TrackWalks::total();
                    state.setRepeatMode(RepeatMode::all);
                    state.toggleShuffle();
                    state.play(now.at(now.size() / 2));
                    startingPlay += TrackWalks::total() - before;
                },
                Qt::QueuedConnection);
        });
        // What the interface thread's passes over whole lists looked at from
        // one batch to the next.
        QList<quint64> perBatch;
        std::optional<quint64> last;
        // Counted from the moment a listing is shown (the views have walked
        // it by then), so that what a run's first batch brings along (its
        // index, its own copy of the list) counts too. A refresh of the
        // folder (a relocation check may bring one) empties the list and
        // shows the new listing: counting starts again there.
        bool listingComing = true;
        connect(&state, &AppState::playbackQueueChanged, this, [&](const QList<Track> &shown) {
            if (shown.isEmpty()) {
                listingComing = true;
                last.reset();
            } else if (listingComing) {
                listingComing = false;
                last = TrackWalks::total() - startingPlay;
            }
        });
        connect(&state, &AppState::trackTagsApplied, this, [&] {
            const quint64 now = TrackWalks::total() - startingPlay;
            if (last)
                perBatch.append(now - *last);
            last = now;
        });

        state.openDirectory(QUrl::fromLocalFile(folder));
        QTRY_VERIFY_WITH_TIMEOUT(playing && state.audioEngine()->currentTrack(), 60000);
        QTRY_VERIFY_WITH_TIMEOUT(!state.metadataLoadingFolderID() && state.playbackQueue().constFirst().duration > 0,
                                 300000);

        QVERIFY2(perBatch.size() >= files / 8 - 2, qPrintable(QString::number(perBatch.size())));
        const quint64 most = *std::max_element(perBatch.cbegin(), perBatch.cend());
        // A batch is 8 files: a few looks at each of them, whatever the folder.
        QVERIFY2(most <= 64, qPrintable(QStringLiteral("%1 tracks looked at in one batch").arg(most)));

        // Every row shows its tags; the header says what the whole list says.
        const QList<Track> shown = state.playbackQueue();
        QCOMPARE(shown.size(), files);
        QCOMPARE(view.trackList()->model()->tracks(), shown);
        QCOMPARE(state.playingQueue(), shown);
        AlbumHeaderView *header = view.trackList()->albumHeader();
        QCOMPARE(header->title(), QStringLiteral("Album 0"));
        QCOMPARE(header->years(), TrackListText::headerYears(shown));
        QCOMPARE(header->years(), QStringLiteral("Multi"));
        QCOMPARE(header->formatDescription(), TrackListText::headerFormatDescription(shown));
        QCOMPARE(header->durationText(), TrackListText::headerDuration(TrackListText::totalDuration(shown)));
        QVERIFY(header->durationText() != QStringLiteral("0:00"));

        // Each track notes its own cover and holds none of its bytes.
        for (const Track &track : shown)
            QVERIFY2(track.artworkData.isInFile() && track.artworkData.size() > 0, qPrintable(track.id()));
    }
};

QTEST_MAIN(BigFolderTest)
#include "tst_tracklist_bigfolder.moc"
