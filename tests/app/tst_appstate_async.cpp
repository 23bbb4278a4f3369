// The application state's background flows: tag reading of the selected
// folder in batches, folder-name search requests, and waveform loads, each
// dropping what arrives for a changed context.

#include "AppStateTestSupport.h"

#include "audio/engine/AudioEngineManager.h"

#include <QSignalSpy>
#include <QtTest>

namespace {

int readCount(const QList<Track> &tracks)
{
    int read = 0;
    for (const Track &track : tracks)
        read += track.duration > 0 ? 1 : 0;
    return read;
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

private Q_SLOTS:
    void init()
    {
        f = std::make_unique<AppStateFixture>();
        QVERIFY(f->isValid());
        peaks = PeakRequests();
        f->environment.extractPeaks = peaks.extractor();
    }
    void cleanup()
    {
        f.reset();
        m_publications.reset();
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
        state.play(tracks.at(1));
        state.play(tracks.at(2));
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
        state.play(tracks.at(1));
        state.play(tracks.at(0));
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
        QTest::qWait(100);
        QCOMPARE(peaks.size(), 1);
        state.setShowWaveform(true);
        QCOMPARE(peaks.size(), 1);
    }
};

QTEST_MAIN(AppStateAsyncTest)
#include "tst_appstate_async.moc"
