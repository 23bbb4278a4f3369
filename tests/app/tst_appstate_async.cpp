// The application state's background flows: tag reading of the selected
// folder in batches (publishing what a full read of each file gives), folder-name search requests, and waveform loads,
// each dropping what arrives for a changed context.

#include "AppStateTestSupport.h"
#include "DiskFaults.h"
#include "Fixtures.h"

#include "audio/engine/AudioEngineManager.h"
#include "platform/media/MediaAsset.h"
#include "services/tags/TagReading.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QDBusVariant>
#include <QSignalSpy>
#include <QtTest>

Q_DECLARE_METATYPE(Fixtures::AudioRecipe)

namespace {

int readCount(const QList<Track> &tracks)
{
    int read = 0;
    for (const Track &track : tracks)
        read += track.duration > 0 ? 1 : 0;
    return read;
}

// Tag reads that the test answers, file by file or batch by batch, in any
// order.
class ReadRequests
{
public:
    ~ReadRequests() { finishAll(); }

    std::function<QFuture<Track>(const QList<QUrl> &, const CancellationToken &)> reader()
    {
        return [this](const QList<QUrl> &urls, const CancellationToken &token) {
            auto promise = std::make_shared<QPromise<Track>>();
            promise->start();
            m_requests.append(Request{urls, token, promise});
            return promise->future();
        };
    }
    qsizetype size() const { return m_requests.size(); }
    QStringList fileNames(qsizetype index) const
    {
        QStringList list;
        for (const QUrl &url : m_requests.at(index).urls)
            list << url.fileName();
        return list;
    }
    bool isCancelled(qsizetype index) const { return m_requests.at(index).token.isCancelled(); }

    // What the test's reader makes of a file.
    static Track readTrack(const QUrl &url)
    {
        return Track(Track::Fields{.url = url,
                                   .title = QStringLiteral("Read ") + url.fileName(),
                                   .artist = QStringLiteral("Reader"),
                                   .duration = 2.5,
                                   .sampleRate = 48000,
                                   .format = QStringLiteral("FLAC")});
    }
    // The request's files, all of them or those at the given places in it.
    void answer(qsizetype index, const QList<int> &files = {})
    {
        const Request &request = m_requests.at(index);
        for (int i = 0; i < request.urls.size(); ++i) {
            if (files.isEmpty() || files.contains(i))
                request.promise->addResult(readTrack(request.urls.at(i)), i);
        }
        if (request.promise->future().resultCount() == request.urls.size())
            request.promise->finish();
    }
    // Requests left open end with what they gave, as a cancelled read would.
    void finishAll()
    {
        for (const Request &request : std::as_const(m_requests))
            request.promise->finish();
    }

private:
    struct Request
    {
        QList<QUrl> urls;
        CancellationToken token;
        std::shared_ptr<QPromise<Track>> promise;
    };
    QList<Request> m_requests;
};

QStringList ids(const QList<Track> &tracks)
{
    QStringList list;
    for (const Track &track : tracks)
        list << track.id();
    return list;
}

// What one publication of the enrichment showed.
struct Publication
{
    QList<Track> folderTracks, playbackQueue, playingQueue;
    std::optional<Track> selectedTrack;
    QStringList readIDs;
};

// The queue with each track whose id the list holds replaced by the list's.
QList<Track> replacedFrom(QList<Track> queue, const QList<Track> &list)
{
    for (Track &track : queue) {
        for (const Track &candidate : list) {
            if (candidate.id() == track.id()) {
                track = candidate;
                break;
            }
        }
    }
    return queue;
}

QStringList names(const QList<FolderItem> &folders)
{
    QStringList list;
    for (const FolderItem &folder : folders)
        list << folder.name();
    return list;
}

} // namespace

class AppStateAsyncTest : public QObject
{
    Q_OBJECT

    std::unique_ptr<AppStateFixture> f;
    PeakRequests peaks;

    // Shows a listed folder as the state does once its listing arrived.
    QList<Track> select(const QString &relative)
    {
        const QList<Track> tracks = f->listedTracks(relative);
        AppStateProbe probe = f->probe();
        probe.setSelectedFolder(f->folder(relative));
        probe.setFolderTracks(f->folder(relative).id(), tracks);
        probe.setPlaybackQueue(tracks);
        return tracks;
    }

    QString id(const QString &relative) const { return f->folder(relative).id(); }

    // How many of the folder's tracks were read at each publication.
    void recordPublications(const QString &relative)
    {
        auto *counts = new QList<int>;
        connect(&f->state(), &AppState::folderTracksChanged, this,
                [counts, key = id(relative)](const QHash<QString, QList<Track>> &all) {
                    *counts << readCount(all.value(key));
                });
        m_publications.reset(counts);
    }
    std::unique_ptr<QList<int>> m_publications;
    std::unique_ptr<ReadRequests> m_reads;

private Q_SLOTS:
    void init()
    {
        f = std::make_unique<AppStateFixture>();
        QVERIFY(f->isValid());
        peaks = PeakRequests();
        f->environment.extractPeaks = peaks.extractor();
        m_reads = std::make_unique<ReadRequests>();
    }
    void cleanup()
    {
        f.reset();
        m_publications.reset();
        m_reads.reset();
    }

    void enrichmentPublishesEveryEightFiles_data()
    {
        QTest::addColumn<int>("files");
        QTest::addColumn<QList<int>>("publications");
        QTest::newRow("3 files") << 3 << QList<int>{3};
        QTest::newRow("8 files") << 8 << QList<int>{8};
        QTest::newRow("20 files") << 20 << QList<int>{8, 16, 20};
    }
    void enrichmentPublishesEveryEightFiles()
    {
        QFETCH(int, files);
        QFETCH(QList<int>, publications);
        QVERIFY(f->makeTracks(numbered(QStringLiteral("Big"), files) << QStringLiteral("Other/01.flac")));
        AppState &state = f->state();
        const QList<Track> tracks = select(QStringLiteral("Big"));
        const Track other = f->listedTracks(QStringLiteral("Other")).constFirst();
        // The playing queue mixes this folder's tracks with another's.
        f->probe().setPlayingQueue({tracks.at(1), other});
        state.setSelectedTrack(tracks.at(0));
        recordPublications(QStringLiteral("Big"));

        f->probe().startMetadataEnrichment(id(QStringLiteral("Big")));
        QCOMPARE(state.metadataLoadingFolderID(), id(QStringLiteral("Big")));
        QTRY_VERIFY_WITH_TIMEOUT(!state.metadataLoadingFolderID(), 60000);

        QCOMPARE(*m_publications, publications);
        QCOMPARE(readCount(state.playbackQueue()), files);
        QCOMPARE(state.playbackQueue().constFirst().title, QStringLiteral("Tagged"));
        QVERIFY(state.playingQueue().at(0).duration > 0);
        QCOMPARE(state.playingQueue().at(1), other);
        QVERIFY(state.selectedTrack()->duration > 0);
        QVERIFY(!f->probe().enrichmentRunning());
    }

    void publishedTracksEqualAFullRead_data()
    {
        QTest::addColumn<Fixtures::AudioRecipe>("recipe");
        const auto recipe = [](const QString &format, const QByteArray &cover, int id3Version = 3) {
            Fixtures::AudioRecipe r;
            r.format = format;
            r.samples = 22050;
            r.title = QStringLiteral("Caf\u00e9 Noir");
            r.artist = QStringLiteral("Band");
            r.album = QStringLiteral("Record");
            r.albumArtist = QStringLiteral("Various");
            r.genre = QStringLiteral("Jazz");
            r.year = 1999;
            r.trackNumber = 4;
            r.cover = cover;
            r.id3Version = id3Version;
            return r;
        };
        QTest::newRow("mp3 id3v2.3, png cover") << recipe(QStringLiteral("mp3"), Fixtures::pngCover(300, 300));
        QTest::newRow("mp3 id3v2.4, jpeg cover") << recipe(QStringLiteral("mp3"), Fixtures::jpegCover(200, 300), 4);
        QTest::newRow("mp3 without cover") << recipe(QStringLiteral("mp3"), {});
        QTest::newRow("flac, png cover") << recipe(QStringLiteral("flac"), Fixtures::pngCover(120, 80));
        QTest::newRow("m4a, jpeg cover") << recipe(QStringLiteral("m4a"), Fixtures::jpegCover());
        QTest::newRow("alac, png cover") << recipe(QStringLiteral("alac"), Fixtures::pngCover());
        QTest::newRow("ogg") << recipe(QStringLiteral("ogg"), {});
        QTest::newRow("wav") << recipe(QStringLiteral("wav"), {});
        QTest::newRow("aiff") << recipe(QStringLiteral("aiff"), {});
    }
    void publishedTracksEqualAFullRead()
    {
        // The published tracks leave their covers in the files; every value
        // they give, the cover's bytes included, is what reading the whole
        // file with its cover held gives.
        QFETCH(Fixtures::AudioRecipe, recipe);
        const QString name = QStringLiteral("Album/01.") + Fixtures::defaultExtension(recipe.format);
        QVERIFY(Fixtures::copyAudio(recipe, f->libraryPath(name)));
        AppState &state = f->state();
        select(QStringLiteral("Album"));
        f->probe().startMetadataEnrichment(id(QStringLiteral("Album")));
        QTRY_VERIFY_WITH_TIMEOUT(!state.metadataLoadingFolderID(), 60000);

        const Track published = state.playbackQueue().constFirst();
        const QString path = f->libraryPath(name);
        const Track full =
            TagReading::readMetadata(QUrl::fromLocalFile(path), MediaAsset::open(path), QFileInfo(path).size());
        QVERIFY(full.duration > 0);
        QCOMPARE(published.id(), full.id());
        QCOMPARE(published.url(), full.url());
        QCOMPARE(published.title, full.title);
        QCOMPARE(published.artist, full.artist);
        QCOMPARE(published.album, full.album);
        QCOMPARE(published.albumArtist, full.albumArtist);
        QCOMPARE(published.year, full.year);
        QCOMPARE(published.genre, full.genre);
        QCOMPARE(published.trackNumber, full.trackNumber);
        QCOMPARE(published.duration, full.duration);
        QCOMPARE(published.bitrate, full.bitrate);
        QCOMPARE(published.sampleRate, full.sampleRate);
        QCOMPARE(published.format, full.format);
        QCOMPARE(published.fileSize, full.fileSize);
        QCOMPARE(published.artworkData.has_value(), !recipe.cover.isEmpty());
        QCOMPARE(published.artworkData.has_value(), full.artworkData.has_value());
        QCOMPARE(published.artworkData.isInFile(), !recipe.cover.isEmpty());
        QCOMPARE(published.artworkData.readBytes(), full.artworkData.readBytes());
        QCOMPARE(published.artworkData.readBytes(), recipe.cover);
        QCOMPARE(published.nsImageArtwork().has_value(), !recipe.cover.isEmpty());
        QCOMPARE(published, full);
        QCOMPARE(qHash(published), qHash(full));
        QCOMPARE(state.folderTracks().value(id(QStringLiteral("Album"))).constFirst(), full);
    }

    void enrichmentSkipsReadTracks()
    {
        QVERIFY(f->makeTracks(numbered(QStringLiteral("Read"), 3)));
        AppState &state = f->state();
        QList<Track> tracks;
        for (const QString &path : numbered(QStringLiteral("Read"), 3))
            tracks << AppStateFixture::readTrack(f->libraryPath(path));
        AppStateProbe probe = f->probe();
        probe.setSelectedFolder(f->folder(QStringLiteral("Read")));
        probe.setFolderTracks(id(QStringLiteral("Read")), tracks);
        QSignalSpy loading(&state, &AppState::metadataLoadingFolderIDChanged);
        QSignalSpy published(&state, &AppState::folderTracksChanged);

        probe.startMetadataEnrichment(id(QStringLiteral("Read")));
        QCOMPARE(loading.size(), 1);
        QVERIFY(!state.metadataLoadingFolderID());
        QVERIFY(!probe.enrichmentRunning());
        // A folder that is not the selected one starts nothing at all.
        probe.startMetadataEnrichment(id(QStringLiteral("Elsewhere")));
        QCOMPARE(loading.size(), 1);
        QTest::qWait(100);
        QCOMPARE(published.size(), 0);
    }

    void openingAnotherFolderStopsTheReading()
    {
        QVERIFY(f->makeTracks(numbered(QStringLiteral("Big"), 20) + numbered(QStringLiteral("Small"), 3)));
        AppState &state = f->state();
        select(QStringLiteral("Big"));
        recordPublications(QStringLiteral("Big"));
        bool switched = false;
        connect(&state, &AppState::folderTracksChanged, this, [&] {
            if (switched)
                return;
            switched = true;
            select(QStringLiteral("Small"));
            f->probe().startMetadataEnrichment(id(QStringLiteral("Small")));
        });

        f->probe().startMetadataEnrichment(id(QStringLiteral("Big")));
        QTRY_COMPARE_WITH_TIMEOUT(readCount(state.folderTracks().value(id(QStringLiteral("Small")))), 3, 60000);
        QTRY_VERIFY_WITH_TIMEOUT(!state.metadataLoadingFolderID(), 60000);
        QTest::qWait(200);
        // The first batch stays; what was read after it is dropped.
        QCOMPARE(readCount(state.folderTracks().value(id(QStringLiteral("Big")))), 8);
        QCOMPARE(readCount(state.playbackQueue()), 3);

        // Opening it again reads only the rest.
        m_publications->clear();
        AppStateProbe probe = f->probe();
        probe.setSelectedFolder(f->folder(QStringLiteral("Big")));
        probe.startMetadataEnrichment(id(QStringLiteral("Big")));
        QTRY_VERIFY_WITH_TIMEOUT(!state.metadataLoadingFolderID(), 60000);
        QCOMPARE(*m_publications, (QList<int>{16, 20}));
    }

    // A track started before its tags were read takes them once they are:
    // the engine's current track (the player bar) and the desktop's now
    // playing show them, and the selection stays on the row picked since.
    void aTrackPlayedBeforeItsTagsWereReadTakesThem()
    {
        QVERIFY(f->makeTracks(numbered(QStringLiteral("Big"), 3)));
        AppState &state = f->state();
        const QList<Track> placeholders = select(QStringLiteral("Big"));
        AudioEngineManager &engine = *state.audioEngine();
        state.play(placeholders.at(0));
        QVERIFY(f->settle());
        QCOMPARE(engine.currentTrack(), std::optional<Track>(placeholders.at(0)));
        QVERIFY(placeholders.at(0).title != QStringLiteral("Tagged"));
        state.setSelectedTrack(placeholders.at(2));

        f->probe().startMetadataEnrichment(id(QStringLiteral("Big")));
        QTRY_VERIFY_WITH_TIMEOUT(!state.metadataLoadingFolderID(), 60000);
        const Track tagged = AppStateFixture::readTrack(placeholders.at(0).url().toLocalFile());
        QCOMPARE(tagged.title, QStringLiteral("Tagged"));
        QCOMPARE(engine.currentTrack(), std::optional<Track>(tagged));
        QCOMPARE(state.selectedTrack()->id(), placeholders.at(2).id());

        QDBusConnection client = QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("tags"));
        QVERIFY(client.isConnected());
        const auto shownTitle = [&client] {
            QDBusMessage get = QDBusMessage::createMethodCall(
                QStringLiteral("org.mpris.MediaPlayer2.orvantis"), QStringLiteral("/org/mpris/MediaPlayer2"),
                QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
            get << QStringLiteral("org.mpris.MediaPlayer2.Player") << QStringLiteral("Metadata");
            QDBusPendingCall call = client.asyncCall(get);
            while (!call.isFinished())
                QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
            const QDBusVariant value = call.reply().arguments().value(0).value<QDBusVariant>();
            const QDBusArgument map = value.variant().value<QDBusArgument>();
            QVariantMap metadata;
            map >> metadata;
            return metadata.value(QStringLiteral("xesam:title")).toString();
        };
        QTRY_COMPARE_WITH_TIMEOUT(shownTitle(), QStringLiteral("Tagged"), 10000);
        QDBusConnection::disconnectFromBus(QStringLiteral("tags"));
    }

    // An extraction that ends without peaks (it failed, or was dropped)
    // leaves the bar empty: nothing takes a result that never came.
    void aWaveformExtractionEndingWithoutPeaksLeavesTheBarEmpty()
    {
        QVERIFY(f->makeTracks(numbered(QStringLiteral("Big"), 1)));
        AppState &state = f->state();
        const QList<Track> tracks = select(QStringLiteral("Big"));
        state.play(tracks.at(0));
        QVERIFY(f->settle());
        QTRY_VERIFY(peaks.size() > 0);
        peaks = PeakRequests(); // its promise ends unanswered
        QTest::qWait(50);
        QVERIFY(state.waveformPeaks().isEmpty());
    }

    void aFolderLeftWithoutCancellingOnlyUpdatesItsListing()
    {
        QVERIFY(f->makeTracks(numbered(QStringLiteral("Big"), 10) + numbered(QStringLiteral("Small"), 1)));
        AppState &state = f->state();
        const QList<Track> placeholders = select(QStringLiteral("Big"));
        f->probe().startMetadataEnrichment(id(QStringLiteral("Big")));
        f->probe().setSelectedFolder(f->folder(QStringLiteral("Small")));
        QTRY_VERIFY_WITH_TIMEOUT(!state.metadataLoadingFolderID(), 60000);
        QCOMPARE(readCount(state.folderTracks().value(id(QStringLiteral("Big")))), 10);
        QCOMPARE(state.playbackQueue(), placeholders);
    }

    // The values published batch by batch are those of reading one file after
    // the other: the whole list with the batch's files read, the playing
    // queue's tracks of the folder replaced (whichever list it was made from),
    // the selection. Files go out in list order, 8 at a time, but those read
    // do not wait for long behind one still being read: they go out without
    // it, and it follows once read.
    void enrichmentPublishesTheValuesOfReadingInOrder()
    {
        ReadRequests &reads = *m_reads;
        f->environment.readMetadata = reads.reader();
        QVERIFY(f->makeTracks(numbered(QStringLiteral("Big"), 20) << QStringLiteral("Other/01.flac")));
        AppState &state = f->state();
        const QString big = id(QStringLiteral("Big"));
        const QList<Track> placeholders = select(QStringLiteral("Big"));
        const Track other = f->listedTracks(QStringLiteral("Other")).constFirst();
        // A queue made elsewhere: another folder's track, and one of ours twice.
        f->probe().setPlayingQueue({placeholders.at(1), other, placeholders.at(5), placeholders.at(1)});
        state.setSelectedTrack(placeholders.at(9));

        QList<Publication> published;
        connect(&state, &AppState::trackTagsApplied, this, [&](const QStringList &ids) {
            published.append(Publication{state.folderTracks().value(big), state.playbackQueue(), state.playingQueue(),
                                         state.selectedTrack(), ids});
        });
        f->probe().startMetadataEnrichment(big);
        QTRY_COMPARE_WITH_TIMEOUT(reads.size(), qsizetype(3), 10000); // every batch asked for at once
        QCOMPARE(reads.fileNames(0),
                 (QStringList{"01.flac", "02.flac", "03.flac", "04.flac", "05.flac", "06.flac", "07.flac", "08.flac"}));
        QCOMPARE(reads.fileNames(2).size(), 4);

        // The fourth file is still being read, the second batch not begun:
        // the first batch goes out without the fourth, then the last batch.
        reads.answer(2);
        reads.answer(0, {0, 1, 2, 4, 5, 6, 7});
        QTRY_COMPARE_WITH_TIMEOUT(published.size(), qsizetype(2), 10000);
        QList<QList<Track>> playingBefore{state.playingQueue(), state.playingQueue()};
        // Now the shown list itself plays.
        f->probe().setPlayingQueue(state.playbackQueue());
        playingBefore << state.playingQueue();
        reads.answer(1);
        QTRY_COMPARE_WITH_TIMEOUT(published.size(), qsizetype(3), 10000);
        playingBefore << published.at(2).playingQueue;
        QVERIFY(state.metadataLoadingFolderID());
        reads.answer(0, {3});
        QTRY_COMPARE_WITH_TIMEOUT(published.size(), qsizetype(4), 10000);
        QTRY_VERIFY_WITH_TIMEOUT(!state.metadataLoadingFolderID(), 10000);

        const QList<QList<int>> batches{{0, 1, 2, 4, 5, 6, 7}, {16, 17, 18, 19}, {8, 9, 10, 11, 12, 13, 14, 15}, {3}};
        QList<Track> expected = placeholders;
        for (qsizetype k = 0; k < published.size(); ++k) {
            QStringList ids;
            for (const int i : batches.at(k)) {
                expected[i] = ReadRequests::readTrack(placeholders.at(i).url());
                ids << expected.at(i).id();
            }
            const Publication &p = published.at(k);
            QCOMPARE(p.readIDs, ids);
            QCOMPARE(p.folderTracks, expected);
            QCOMPARE(p.playbackQueue, expected);
            QCOMPARE(p.playingQueue, replacedFrom(playingBefore.at(k), expected));
            QCOMPARE(p.selectedTrack, std::optional<Track>(k < 2 ? placeholders.at(9) : expected.at(9)));
        }
        QCOMPARE(published.at(0).playingQueue.at(1), other);
        QCOMPARE(published.at(0).playingQueue.at(3).title, QStringLiteral("Read 02.flac"));
        QCOMPARE(state.playingQueue(), expected);
    }

    // The first file of a folder is still being read (a hung mount): every
    // other row of the folder is published meanwhile, and it follows once
    // read. When another folder opens first, what it brings is dropped.
    void aFileStillBeingReadHoldsUpNoOtherRow_data()
    {
        QTest::addColumn<bool>("switchFolder");
        QTest::newRow("read to the end") << false;
        QTest::newRow("another folder opened") << true;
    }
    void aFileStillBeingReadHoldsUpNoOtherRow()
    {
        QFETCH(bool, switchFolder);
        QVERIFY(f->makeTracks(numbered(QStringLiteral("Slow"), 20) + numbered(QStringLiteral("Small"), 2)));
        AppState &state = f->state();
        const QString slow = id(QStringLiteral("Slow"));
        const QList<Track> placeholders = select(QStringLiteral("Slow"));
        DiskFaults disk({{.marker = "/Slow/01.flac", .holdFirstRead = true}});

        f->probe().startMetadataEnrichment(slow);
        QTRY_COMPARE_WITH_TIMEOUT(DiskFaults::heldReads(), 1, 60000);
        QTRY_COMPARE_WITH_TIMEOUT(readCount(state.playbackQueue()), 19, 60000);
        QCOMPARE(DiskFaults::heldReads(), 1);
        QCOMPARE(state.playbackQueue().constFirst(), placeholders.constFirst());
        QCOMPARE(state.metadataLoadingFolderID(), std::optional<QString>(slow));
        for (qsizetype i = 1; i < placeholders.size(); ++i)
            QCOMPARE(state.playbackQueue().at(i), AppStateFixture::readTrack(placeholders.at(i).url().toLocalFile()));

        if (switchFolder) {
            const QList<Track> small = select(QStringLiteral("Small"));
            f->probe().startMetadataEnrichment(id(QStringLiteral("Small")));
            QTRY_VERIFY_WITH_TIMEOUT(!state.metadataLoadingFolderID(), 60000);
            QCOMPARE(readCount(state.playbackQueue()), 2);
            DiskFaults::releaseHeldReads();
            QTRY_COMPARE_WITH_TIMEOUT(DiskFaults::heldReads(), 0, 60000);
            QTest::qWait(300);
            QCOMPARE(ids(state.playbackQueue()), ids(small));
            QCOMPARE(readCount(state.playbackQueue()), 2);
            QCOMPARE(state.folderTracks().value(slow).constFirst(), placeholders.constFirst());
            QCOMPARE(readCount(state.folderTracks().value(slow)), 19);
            return;
        }
        DiskFaults::releaseHeldReads();
        QTRY_VERIFY_WITH_TIMEOUT(!state.metadataLoadingFolderID(), 60000);
        QCOMPARE(state.playbackQueue().constFirst(),
                 AppStateFixture::readTrack(placeholders.constFirst().url().toLocalFile()));
        QCOMPARE(readCount(state.playbackQueue()), 20);
        QCOMPARE(state.folderTracks().value(slow), state.playbackQueue());
    }

    // A run cancelled while its reads are out hands out no more reads, and
    // what arrives afterwards is dropped.
    void cancelledEnrichmentDropsLateResults()
    {
        ReadRequests &reads = *m_reads;
        f->environment.readMetadata = reads.reader();
        QVERIFY(f->makeTracks(numbered(QStringLiteral("Big"), 48) + numbered(QStringLiteral("Small"), 2)));
        AppState &state = f->state();
        const QString big = id(QStringLiteral("Big"));
        select(QStringLiteral("Big"));
        f->probe().startMetadataEnrichment(big);
        QTRY_VERIFY_WITH_TIMEOUT(reads.size() > 0, 10000);
        const qsizetype asked = reads.size();
        QVERIFY(asked >= 2 && asked < 6); // a few batches ahead, not the whole folder
        reads.answer(0);
        QTRY_COMPARE_WITH_TIMEOUT(readCount(state.folderTracks().value(big)), 8, 10000);
        QTRY_COMPARE_WITH_TIMEOUT(reads.size(), asked + 1, 10000); // the next batch was asked for

        // Another folder opens: Big's outstanding reads are cancelled.
        select(QStringLiteral("Small"));
        f->probe().startMetadataEnrichment(id(QStringLiteral("Small")));
        for (qsizetype i = 1; i <= asked; ++i)
            QVERIFY(reads.isCancelled(i));
        QTRY_COMPARE_WITH_TIMEOUT(reads.size(), asked + 2, 10000);
        const qsizetype smallRequest = reads.size() - 1;
        QCOMPARE(reads.fileNames(smallRequest), (QStringList{"01.flac", "02.flac"}));
        for (qsizetype i = 1; i < smallRequest; ++i)
            QVERIFY(reads.isCancelled(i));
        QVERIFY(!reads.isCancelled(smallRequest));

        // Big's reads arrive anyway: none is applied, none is asked for after them.
        for (qsizetype i = 1; i < smallRequest; ++i)
            reads.answer(i);
        reads.answer(smallRequest);
        QTRY_VERIFY_WITH_TIMEOUT(!state.metadataLoadingFolderID(), 10000);
        QCOMPARE(readCount(state.folderTracks().value(id(QStringLiteral("Small")))), 2);
        for (int i = 0; i < 5; ++i)
            QCoreApplication::processEvents();
        QCOMPARE(reads.size(), smallRequest + 1);
        QCOMPARE(readCount(state.folderTracks().value(big)), 8);
    }

    // Opening again the folder whose tags are being read (revealing the
    // restored track does so at start-up) goes on with the same reading:
    // nothing out is cancelled and no file is asked for twice.
    void openingTheShownFolderAgainGoesOnReading()
    {
        ReadRequests &reads = *m_reads;
        f->environment.readMetadata = reads.reader();
        QVERIFY(f->makeTracks(numbered(QStringLiteral("Big"), 20)));
        AppState &state = f->state();
        const QString big = id(QStringLiteral("Big"));
        state.openFolder(f->folder(QStringLiteral("Big")));
        QTRY_COMPARE_WITH_TIMEOUT(reads.size(), qsizetype(3), 10000);
        reads.answer(0);
        QTRY_COMPARE_WITH_TIMEOUT(readCount(state.folderTracks().value(big)), 8, 10000);

        state.openFolder(f->folder(QStringLiteral("Big")));
        QCOMPARE(state.metadataLoadingFolderID(), std::optional<QString>(big));
        QCOMPARE(readCount(state.playbackQueue()), 8);
        for (int i = 0; i < 5; ++i)
            QCoreApplication::processEvents();
        QCOMPARE(reads.size(), qsizetype(3));
        for (qsizetype i = 1; i < 3; ++i)
            QVERIFY(!reads.isCancelled(i));
        reads.answer(1);
        reads.answer(2);
        QTRY_VERIFY_WITH_TIMEOUT(!state.metadataLoadingFolderID(), 10000);
        QCOMPARE(readCount(state.folderTracks().value(big)), 20);
        QCOMPARE(readCount(state.playbackQueue()), 20);
        QCOMPARE(reads.size(), qsizetype(3));
    }

    void searchWaitsForAPauseInTyping()
    {
        for (const QString &folder :
             {QStringLiteral("Alpha"), QStringLiteral("Alpine"), QStringLiteral("Beta"), QStringLiteral("Gamma/Alps")})
            QDir().mkpath(f->libraryPath(folder));
        AppState &state = f->state();
        f->probe().setLibraryFolders({QUrl::fromLocalFile(f->libraryPath())});
        QList<QStringList> published;
        connect(&state, &AppState::folderSearchResultsChanged, this,
                [&](const QList<FolderItem> &results) { published << names(results); });

        // Two letters typed at once: one search, for both.
        state.setSearchQuery(QStringLiteral("A"));
        state.setSearchQuery(QStringLiteral("Al"));
        QVERIFY(state.isFolderSearchInProgress());
        QVERIFY(state.folderSearchResults().isEmpty());
        QTRY_VERIFY_WITH_TIMEOUT(!state.isFolderSearchInProgress(), 20000);
        QCOMPARE(published, (QList<QStringList>{{}, {}, {"Alpha", "Alpine", "Alps"}}));

        // A trailing space searches the same text again; the first answer is dropped.
        published.clear();
        state.setSearchQuery(QStringLiteral("Al"));
        state.setSearchQuery(QStringLiteral("Al "));
        QTRY_VERIFY_WITH_TIMEOUT(!state.isFolderSearchInProgress(), 20000);
        QCOMPARE(published, (QList<QStringList>{{}, {}, {"Alpha", "Alpine", "Alps"}}));

        // A newer text that differs replaces the older search.
        published.clear();
        state.setSearchQuery(QStringLiteral("Al"));
        state.setSearchQuery(QStringLiteral("Bet"));
        QTRY_VERIFY_WITH_TIMEOUT(!state.isFolderSearchInProgress(), 20000);
        QTest::qWait(300);
        QCOMPARE(published, (QList<QStringList>{{}, {}, {"Beta"}}));

        // Blank text: nothing is searched and the results empty at once.
        published.clear();
        state.setSearchQuery(QStringLiteral("Al"));
        state.setSearchQuery(QStringLiteral(" \n\t "));
        QVERIFY(!state.isFolderSearchInProgress());
        QVERIFY(state.folderSearchResults().isEmpty());
        QTest::qWait(600);
        QCOMPARE(published, (QList<QStringList>{{}, {}}));
    }

    void searchWithoutLibraryFoldersFindsNothing()
    {
        AppState &state = f->state();
        state.setSearchQuery(QStringLiteral("x"));
        QVERIFY(state.isFolderSearchInProgress());
        QTRY_VERIFY_WITH_TIMEOUT(!state.isFolderSearchInProgress(), 20000);
        QVERIFY(state.folderSearchResults().isEmpty());
    }

    void lateWaveformsAreDropped()
    {
        QVERIFY(f->makeTracks(numbered(QStringLiteral("A"), 3)));
        AppState &state = f->state();
        const QList<Track> tracks = select(QStringLiteral("A"));
        state.play(tracks.at(0));
        QVERIFY(f->settle());
        state.play(tracks.at(1));
        QVERIFY(f->settle());
        state.play(tracks.at(2));
        QVERIFY(f->settle());
        QTRY_COMPARE_WITH_TIMEOUT(peaks.size(), qsizetype(3), 10000);
        QCOMPARE(peaks.count(0), 160);
        QCOMPARE(peaks.fileName(2), QStringLiteral("03.flac"));
        // Skipping through three tracks: only the third's peaks land.
        peaks.answer(2, 0.3f);
        QTRY_COMPARE_WITH_TIMEOUT(state.waveformPeaks().size(), qsizetype(160), 10000);
        peaks.answer(0, 0.1f);
        peaks.answer(1, 0.2f);
        QTest::qWait(100);
        QCOMPARE(state.waveformPeaks().constFirst(), 0.3f);

        // Back to a track whose first load is still out: that load applies.
        state.play(tracks.at(0));
        QVERIFY(f->settle());
        state.play(tracks.at(1));
        QVERIFY(f->settle());
        state.play(tracks.at(0));
        QVERIFY(f->settle());
        QTRY_COMPARE_WITH_TIMEOUT(peaks.size(), qsizetype(6), 10000);
        QVERIFY(state.waveformPeaks().isEmpty());
        peaks.answer(3, 0.4f);
        QTRY_COMPARE_WITH_TIMEOUT(state.waveformPeaks().size(), qsizetype(160), 10000);
        QCOMPARE(state.waveformPeaks().constFirst(), 0.4f);
        peaks.answer(4, 0.5f);
        peaks.answer(5, 0.6f);
        QTRY_COMPARE_WITH_TIMEOUT(state.waveformPeaks().constFirst(), 0.6f, 10000);
    }

    void showingTheWaveformLoadsOnlyWhatIsMissing()
    {
        QVERIFY(f->makeTracks(numbered(QStringLiteral("A"), 2)));
        AppState &state = f->state();
        const QList<Track> tracks = select(QStringLiteral("A"));
        state.play(tracks.at(0));
        QVERIFY(f->settle());
        QTRY_COMPARE_WITH_TIMEOUT(peaks.size(), qsizetype(1), 10000);
        peaks.answer(0, 0.5f);
        QTRY_COMPARE_WITH_TIMEOUT(state.waveformPeaks().size(), qsizetype(160), 10000);

        // Off and on again on the same track: the peaks stay, nothing loads.
        state.setShowWaveform(false);
        state.setShowWaveform(true);
        QCOMPARE(peaks.size(), 1);

        // Hidden while the track changes: nothing loads and the old peaks stay
        // until the next change of track.
        state.setShowWaveform(false);
        state.play(tracks.at(1));
        QVERIFY(f->settle());
        QTest::qWait(100);
        QCOMPARE(peaks.size(), 1);
        state.setShowWaveform(true);
        QCOMPARE(peaks.size(), 1);
    }
};

QTEST_MAIN(AppStateAsyncTest)
#include "tst_appstate_async.moc"
