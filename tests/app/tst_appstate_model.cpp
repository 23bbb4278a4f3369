// The application state as a model: its start values, notifications on every
// assignment, the settings it restores and writes, theme following, the
// engine subscriptions, edited tracks and favourites.

#include "AppStateTestSupport.h"

#include "audio/engine/AudioEngineManager.h"
#include "services/playlists/PlaylistManager.h"
#include "theme/OrvantisTheme.h"

#include <QFile>
#include <QGuiApplication>
#include <QPalette>
#include <QSignalSpy>
#include <QtTest>

// Runs the application state through a fixture that supplies a settings path, a library folder and
// a probe for values the state does not expose. Every test function and data row gets its own
// fixture, and f->state() hands out the state built on the settings found at that moment, so
// values to be restored must be stored before the first call. Results that arrive on a later turn
// of the event loop are awaited with settle() or the QTRY macros, while the plain comparisons
// right after a call check what happens at once. The active theme and the application palette are
// shared by the whole process, so tests that depend on them set them first.
class AppStateModelTest : public QObject
{
    Q_OBJECT

    std::unique_ptr<AppStateFixture> f;

    // Writes keys into the settings file before the state is built.
    void store(const QVariantMap &values)
    {
        // A separate settings object on the fixture's path, gone again when store() returns. An
        // empty map writes no keys, which is how the defaults row gets a first launch.
        Settings settings(f->settingsPath());
        for (auto it = values.cbegin(); it != values.cend(); ++it)
            settings.setValue(it.key(), it.value());
        // The values have to be in the file before f->state() builds the state that reads them.
        settings.sync();
    }

private Q_SLOTS:
    // Qt Test calls this before each test function and again before each data row, so no row sees
    // keys written by another.
    void init()
    {
        f = std::make_unique<AppStateFixture>();
        // A failed check in init() makes Qt Test skip the test function, so the tests can use f
        // without checking it again.
        QVERIFY(f->isValid());
    }
    // Runs even when a check failed and the test returned early, so the state is destroyed while
    // the application object still exists.
    void cleanup() { f.reset(); }

    void firstLaunchStartsFromDefaults()
    {
        AppState &state = f->state();
        QVERIFY(state.showWaveform());
        QVERIFY(state.followOSTheme());
        QVERIFY(!state.useVadedaRedudWaveform());
        QVERIFY(!state.isShuffleEnabled());
        QVERIFY(!state.showMarkedFoldersOnly());
        QVERIFY(!state.isScanning() && !state.isRelocating() && !state.isFolderSearchInProgress());
        QVERIFY(!state.isSettingsPresented() && !state.isPlaybackQueuePresented() && !state.isCoverModePresented());
        // The casts unwrap the class to its plain enum, because QCOMPARE needs the same type on
        // both sides.
        QCOMPARE(RepeatMode::Value(state.repeatMode()), RepeatMode::off);
        // Following the (light) desktop replaces the built-in Orvantis Dark at once.
        QCOMPARE(AppTheme::Value(state.selectedTheme()), AppTheme::systemLight);
        QCOMPARE(AppTheme::Value(OrvantisTheme::activeTheme()), AppTheme::systemLight);
        // Replacing the built-in theme goes through storage as well, so the key exists after the
        // very first start although nobody chose a theme.
        QCOMPARE(f->settingsValue(QStringLiteral("SelectedTheme")).toString(), QStringLiteral("System Light"));
        QCOMPARE(f->settingsValue(QStringLiteral("ShowMarkedFoldersOnly")).toBool(), false);
        // The default for following is held in memory alone: isValid() tells an absent key from a
        // stored false, and the key appears once setFollowOSTheme() is called.
        QVERIFY(!f->settingsValue(QStringLiteral("FollowOSTheme")).isValid());
        QCOMPARE(state.currentIndex(), 0);
        QCOMPARE(f->probe().shufflePosition(), 0);
        QVERIFY(state.playbackQueue().isEmpty() && state.playingQueue().isEmpty() && state.playbackHistory().isEmpty());
        QVERIFY(state.rootFolders().isEmpty() && !state.rootFolder() && !state.selectedFolder());
        QVERIFY(state.folderChildren().isEmpty() && state.folderTracks().isEmpty());
        QVERIFY(state.markedFolderIDs().isEmpty() && state.favoriteTrackPaths().isEmpty());
        QVERIFY(!state.selectedTrack() && !state.playbackErrorMessage() && !state.openPlaylist());
        QVERIFY(!state.folderScrollRequest() && !state.metadataLoadingFolderID());
        QVERIFY(state.waveformPeaks().isEmpty());
        QVERIFY(state.audioEngine() && state.playlistManager());
    }

    // Setters here do not compare with the old value first. Listeners and stored keys may rely on
    // that, so an early return for equal values would break this test.
    void everyAssignmentNotifies()
    {
        AppState &state = f->state();
        QSignalSpy cover(&state, &AppState::isCoverModePresentedChanged);
        QSignalSpy any(&state, &AppState::changed);
        // The value is already false, so both calls assign what is there. Two assignments must
        // give two signals of the property and two of the general changed signal.
        state.setIsCoverModePresented(false);
        state.setIsCoverModePresented(false);
        QCOMPARE(cover.size(), 2);
        QCOMPARE(any.size(), 2);

        // The same repeat mode again is stored again.
        f->state().settings().remove(QStringLiteral("PlayerRepeatMode"));
        // The key was removed just before, so finding "off" again proves a new write and not a
        // leftover from the start.
        state.setRepeatMode(state.repeatMode());
        QCOMPARE(f->settingsValue(QStringLiteral("PlayerRepeatMode")).toString(), QStringLiteral("off"));

        // The same theme again is stored again and made active again.
        OrvantisTheme::setActiveTheme(AppTheme::orvantisDark);
        f->state().settings().remove(QStringLiteral("SelectedTheme"));
        // The active theme was switched to Orvantis Dark behind the state's back, while
        // selectedTheme() still says System Light. Assigning that same value has to bring both the
        // active theme and the removed key back.
        state.setSelectedTheme(state.selectedTheme());
        QCOMPARE(AppTheme::Value(OrvantisTheme::activeTheme()), AppTheme::systemLight);
        QCOMPARE(f->settingsValue(QStringLiteral("SelectedTheme")).toString(), QStringLiteral("System Light"));
    }

    // Each row holds the keys stored before the start and the values expected after it. The order
    // of the columns must match the order in which the rows stream their values, and the names
    // must match the QFETCH calls.
    void settingsAreRestored_data()
    {
        QTest::addColumn<QVariantMap>("stored");
        QTest::addColumn<RepeatMode>("repeat");
        QTest::addColumn<QString>("repeatKeyAfter"); // "" when absent
        QTest::addColumn<bool>("shuffle");
        QTest::addColumn<double>("volume");
        QTest::addColumn<bool>("muted");
        QTest::addColumn<bool>("waveform");
        QTest::addColumn<AppTheme>("theme");

        using R = RepeatMode;
        // Typed as AppTheme and not as the bare enum, because a streamed value must have exactly
        // the type of its column. R(R::off) in the rows wraps the repeat mode for the same reason.
        const AppTheme light = AppTheme::systemLight;
        // The reference return type is needed: the values must be streamed into the row that
        // newRow() registered, and a plain deduced return type would ask for a copy.
        auto row = [](const char *name) -> QTestData & { return QTest::newRow(name); };
        row("absent keys keep defaults") << QVariantMap{} << R(R::off) << "" << false << 1.0 << false << true << light;
        // The stored "one" is not kept: the mode becomes off and the key is rewritten, so it reads
        // "off" afterwards. Compare the next row, where unknown text also gives off but stays in
        // the file.
        row("one reads as off") << QVariantMap{{"PlayerRepeatMode", "one"}} << R(R::off) << "off" << false << 1.0
                                << false << true << light;
        row("unknown text left alone") << QVariantMap{{"PlayerRepeatMode", "sometimes"}} << R(R::off) << "sometimes"
                                       << false << 1.0 << false << true << light;
        row("next folder") << QVariantMap{{"PlayerRepeatMode", "nextFolder"}} << R(R::nextFolder) << "nextFolder"
                           << false << 1.0 << false << true << light;
        // The volume must survive the mute: the engine starts muted, and after unmuting it has to
        // be at 0.5 again.
        row("muted at a half") << QVariantMap{{"PlayerVolume", 0.5}, {"PlayerIsMuted", true}} << R(R::off) << ""
                               << false << 0.5 << true << true << light;
        row("volume alone") << QVariantMap{{"PlayerVolume", 0.3}, {"PlayerIsMuted", false}} << R(R::off) << "" << false
                            << 0.3 << false << true << light;
        row("shuffle") << QVariantMap{{"IsShuffleEnabled", true}} << R(R::off) << "" << true << 1.0 << false << true
                       << light;
        row("waveform hidden") << QVariantMap{{"PlayerShowWaveform", false}} << R(R::off) << "" << false << 1.0 << false
                               << false << light;
        // Following has to be stored as false here, or the light desktop would replace System Dark
        // at the start, as the last row shows.
        row("theme kept when not following")
            << QVariantMap{{"SelectedTheme", "System Dark"}, {"FollowOSTheme", false}} << R(R::off) << "" << false
            << 1.0 << false << true << AppTheme(AppTheme::systemDark);
        // A name that matches no theme falls back to the built-in Orvantis Dark. With following
        // off, that fallback stays visible.
        row("unknown theme ignored") << QVariantMap{{"SelectedTheme", "Sepia"}, {"FollowOSTheme", false}} << R(R::off)
                                     << "" << false << 1.0 << false << true << AppTheme(AppTheme::orvantisDark);
        row("following replaces a stored theme") << QVariantMap{{"SelectedTheme", "Orvantis Dark"}} << R(R::off) << ""
                                                 << false << 1.0 << false << true << light;
    }
    void settingsAreRestored()
    {
        QFETCH(QVariantMap, stored);
        QFETCH(RepeatMode, repeat);
        QFETCH(QString, repeatKeyAfter);
        QFETCH(bool, shuffle);
        QFETCH(double, volume);
        QFETCH(bool, muted);
        QFETCH(bool, waveform);
        QFETCH(AppTheme, theme);

        // Must come before the first f->state() of the row, since the state reads these keys while
        // it is being built.
        store(stored);
        AppState &state = f->state();
        AudioEngineManager &engine = *state.audioEngine();
        QCOMPARE(RepeatMode::Value(state.repeatMode()), RepeatMode::Value(repeat));
        QCOMPARE(f->settingsValue(QStringLiteral("PlayerRepeatMode")).toString(), repeatKeyAfter);
        QCOMPARE(state.isShuffleEnabled(), shuffle);
        // Restoring the shuffle flag does not make a shuffle order, because there is no queue yet
        // to shuffle.
        QVERIFY(f->probe().shuffleOrder().isEmpty());
        QCOMPARE(engine.isMuted(), muted);
        QCOMPARE(state.showWaveform(), waveform);
        QCOMPARE(AppTheme::Value(state.selectedTheme()), AppTheme::Value(theme));
        QCOMPARE(AppTheme::Value(OrvantisTheme::activeTheme()), AppTheme::Value(theme));
        // Toggled only when muted, as a toggle would otherwise mute the engine. From here on all
        // rows expect an unmuted engine at the row's volume.
        if (muted)
            engine.toggleMute();
        QVERIFY(!engine.isMuted());
        // The engine works in float, and 0.3 as a float differs from 0.3 as a double, so the
        // expected value is narrowed before comparing.
        QCOMPARE(engine.volume(), float(volume));

        // The engine subscriptions write volume and mute back on later turns.
        QTRY_COMPARE_WITH_TIMEOUT(float(f->settingsValue(QStringLiteral("PlayerVolume")).toDouble()), float(volume),
                                  10000);
        // In the muted row the file started with true, so false can only come from a write that
        // followed toggleMute().
        QTRY_COMPARE_WITH_TIMEOUT(f->settingsValue(QStringLiteral("PlayerIsMuted")).toBool(), false, 10000);
    }

    // Each property is set to the opposite of its default, so after the rebuild a restored value
    // cannot be mistaken for a default one.
    void observersWriteTheirKeys()
    {
        AppState &state = f->state();
        state.setUseVadedaRedudWaveform(true);
        QCOMPARE(f->settingsValue(QStringLiteral("PlayerUseVadedaRedudWaveform")).toBool(), true);
        state.setShowMarkedFoldersOnly(true);
        QCOMPARE(f->settingsValue(QStringLiteral("ShowMarkedFoldersOnly")).toBool(), true);
        state.setShowWaveform(false);
        QCOMPARE(f->settingsValue(QStringLiteral("PlayerShowWaveform")).toBool(), false);
        state.setFollowOSTheme(false);
        QCOMPARE(f->settingsValue(QStringLiteral("FollowOSTheme")).toBool(), false);

        // The next f->state() builds a second state from the same settings. The reference named
        // state refers to a destroyed object from here on, so the checks below use again.
        f->destroyState();
        AppState &again = f->state();
        QVERIFY(again.useVadedaRedudWaveform());
        QVERIFY(again.showMarkedFoldersOnly());
        QVERIFY(!again.showWaveform());
        QVERIFY(!again.followOSTheme());
    }

    void themeFollowsTheDesktop()
    {
        AppState &state = f->state();
        // Following goes off first, so that the explicit choice of Orvantis Dark is not overruled
        // by the desktop.
        state.setFollowOSTheme(false);
        state.setSelectedTheme(AppTheme::orvantisDark);
        // Not following: the desktop's scheme is ignored.
        state.applySystemColorScheme(ColorScheme::dark);
        QCOMPARE(AppTheme::Value(state.selectedTheme()), AppTheme::orvantisDark);

        // Turning following on while the desktop is dark takes System Dark.
        const QPalette light = QGuiApplication::palette();
        QPalette dark = light;
        // A nearly black window colour makes the palette count as a dark desktop at the moment
        // following is turned on.
        dark.setColor(QPalette::Window, QColor(20, 20, 20));
        QGuiApplication::setPalette(dark);
        state.setFollowOSTheme(true);
        // Put back before the first check, because a failing QCOMPARE leaves the function at once
        // and the dark palette would then reach later tests.
        QGuiApplication::setPalette(light);
        QCOMPARE(AppTheme::Value(state.selectedTheme()), AppTheme::systemDark);
        QCOMPARE(AppTheme::Value(OrvantisTheme::activeTheme()), AppTheme::systemDark);
        QCOMPARE(f->settingsValue(QStringLiteral("SelectedTheme")).toString(), QStringLiteral("System Dark"));

        // A scheme that already matches writes nothing.
        f->state().settings().remove(QStringLiteral("SelectedTheme"));
        state.applySystemColorScheme(ColorScheme::dark);
        // System Dark is already selected, so the key removed above must stay absent.
        QVERIFY(!f->settingsValue(QStringLiteral("SelectedTheme")).isValid());
        // Views that hear of the change draw with the new theme at once.
        QList<AppTheme::Value> activeWhenHeard;
        // Records which theme is active at the moment of the signal. If the signal came before the
        // switch, the list would hold System Dark; the comparison also demands exactly one
        // notification.
        connect(&state, &AppState::selectedThemeChanged, this,
                [&] { activeWhenHeard << OrvantisTheme::activeTheme(); });
        state.applySystemColorScheme(ColorScheme::light);
        QCOMPARE(AppTheme::Value(state.selectedTheme()), AppTheme::systemLight);
        QCOMPARE(activeWhenHeard, QList<AppTheme::Value>{AppTheme::systemLight});
    }

    void playerStateIsPersisted()
    {
        QVERIFY(f->makeTracks({QStringLiteral("A/01.flac")}, 2.0));
        AppState &state = f->state();
        Settings &settings = state.settings();
        // Marker values that no playback could produce here, so any overwrite would show.
        settings.setValue(QStringLiteral("PlayerLastTrackPath"), QStringLiteral("/kept.flac"));
        settings.setValue(QStringLiteral("PlayerLastPosition"), 12.0);
        // Without a track the last track and position keep their values.
        f->probe().persistPlayerState();
        QCOMPARE(settings.value(QStringLiteral("PlayerLastTrackPath")).toString(), QStringLiteral("/kept.flac"));
        // Repeat mode and shuffle do not depend on a track, so they are written even when path and
        // position are skipped.
        QCOMPARE(settings.value(QStringLiteral("PlayerRepeatMode")).toString(), QStringLiteral("off"));
        QCOMPARE(settings.value(QStringLiteral("IsShuffleEnabled")).toBool(), false);

        const Track track = f->listedTracks(QStringLiteral("A")).constFirst();
        state.play(track);
        QVERIFY(f->settle());
        QCOMPARE(settings.value(QStringLiteral("PlayerLastTrackPath")).toString(),
                 f->libraryPath(QStringLiteral("A/01.flac")));
        // Starting a track replaces the 12.0 of the earlier marker, so a position never stays
        // paired with another track's path.
        QCOMPARE(settings.value(QStringLiteral("PlayerLastPosition")).toDouble(), 0.0);

        // The position follows the playback, written at most once a second.
        QVERIFY(f->playUntil(
            [&] {
                // Refreshes the engine's time before it is read, so the condition sees the real
                // progress.
                state.audioEngine()->updateCurrentTime();
                return state.audioEngine()->currentTime() > 0.5;
            },
            1.9));
        // The stored position may lag behind the engine because of the write interval, so this
        // waits instead of comparing at once.
        QTRY_VERIFY_WITH_TIMEOUT(settings.value(QStringLiteral("PlayerLastPosition")).toDouble() > 0.5, 10000);
        // The current track subscription selects it.
        QCOMPARE(fileName(state.selectedTrack()), QStringLiteral("A/01.flac"));
    }

    void loadFailureShowsTheTrack()
    {
        QFile bad(f->libraryPath(QStringLiteral("bad.flac")));
        QVERIFY(bad.open(QIODevice::WriteOnly));
        bad.write("not audio at all");
        // Closing writes the buffered bytes out before the player opens the file. The file exists
        // and has a known suffix, so it is its content that cannot be played.
        bad.close();
        AppState &state = f->state();
        const Track track(Track::Fields{.url = QUrl::fromLocalFile(bad.fileName()),
                                        .title = QStringLiteral("Bad One"),
                                        .format = QStringLiteral("flac"),
                                        .fileSize = 16});
        state.play(track);
        QVERIFY(f->settle());
        QTRY_VERIFY_WITH_TIMEOUT(state.playbackErrorMessage().has_value(), 10000);
        // Only the beginning is fixed: it names the track by its title, not its file name. The
        // text after the colon gives the reason and is left open.
        QVERIFY2(state.playbackErrorMessage()->startsWith(QStringLiteral("Could not play \"Bad One\": ")),
                 qPrintable(*state.playbackErrorMessage()));
    }

    void editedTracksReplaceTheirCopies()
    {
        QVERIFY(f->makeTracks({QStringLiteral("A/01.flac"), QStringLiteral("A/02.flac"), QStringLiteral("B/01.flac")}));
        AppState &state = f->state();
        AppStateProbe probe = f->probe();
        const QList<Track> a = f->listedTracks(QStringLiteral("A"));
        const QList<Track> b = f->listedTracks(QStringLiteral("B"));
        // The lists are set through the probe, without scanning or playing. The second track of A
        // then sits in four places: both queues, the folder's tracks and the selection.
        probe.setSelectedFolder(f->folder(QStringLiteral("A")));
        probe.setFolderTracks(f->folder(QStringLiteral("A")).id(), a);
        probe.setFolderTracks(f->folder(QStringLiteral("B")).id(), b);
        probe.setPlaybackQueue(a);
        probe.setPlayingQueue(QList<Track>{b.at(0), a.at(1)});
        state.setSelectedTrack(a.at(1));

        // A copy with the same path and a new title, so it must be recognised as the track already
        // held in the lists.
        Track edited = a.at(1);
        edited.title = QStringLiteral("New Title");
        // Its path is in none of the lists, so the update must neither add it nor touch a.at(0),
        // from which it was made.
        Track stranger = a.at(0).relocated(QStringLiteral("/elsewhere/x.flac"));
        state.applyMetadataUpdates({edited, stranger});

        QCOMPARE(state.playbackQueue().at(1).title, QStringLiteral("New Title"));
        QCOMPARE(state.playbackQueue().at(0), a.at(0));
        QCOMPARE(state.playingQueue().at(1).title, QStringLiteral("New Title"));
        QCOMPARE(state.playingQueue().at(0), b.at(0));
        QCOMPARE(state.folderTracks().value(f->folder(QStringLiteral("A")).id()).at(1).title,
                 QStringLiteral("New Title"));
        QCOMPARE(state.folderTracks().value(f->folder(QStringLiteral("B")).id()), b);
        QCOMPARE(state.selectedTrack()->title, QStringLiteral("New Title"));
    }

    void favouritesFollowThePlaylist()
    {
        QVERIFY(f->makeTracks({QStringLiteral("A/01.flac")}));
        AppState &state = f->state();
        const Track track = f->listedTracks(QStringLiteral("A")).constFirst();
        QVERIFY(!state.isFavorite(track));
        state.toggleFavorite(track);
        // The playlist is created at once; the paths follow on a later turn.
        QCOMPARE(state.playlistManager()->playlists().size(), 1);
        QCOMPARE(state.playlistManager()->playlists().constFirst().name, PlaylistManager::favoritesName);
        // A second toggle in the same turn makes the same choice, which changes nothing.
        state.toggleFavorite(track);
        // toggleFavorite() decides by the known favourite paths, which are still empty in this
        // turn. Both calls therefore choose to add, and the list keeps one entry instead of
        // dropping it.
        QCOMPARE(state.playlistManager()->playlists().constFirst().trackURLs.size(), 1);
        QVERIFY(!state.isFavorite(track));
        QTRY_VERIFY_WITH_TIMEOUT(state.isFavorite(track), 10000);
        QCOMPARE(state.favoriteTrackPaths(), QSet<QString>{f->libraryPath(QStringLiteral("A/01.flac"))});

        // A track of a folder moved while the player runs counts by its new path.
        const QString movedTo = f->libraryPath(QStringLiteral("Moved"));
        // Track objects still carry the old path, and this map translates it: A/01.flac now counts
        // as Moved/01.flac. That path is not a favourite yet, so isFavorite() turns false until
        // the track is toggled again.
        f->probe().setRelocatedSessionPaths({{f->libraryPath(QStringLiteral("A")), movedTo}});
        QVERIFY(!state.isFavorite(track));
        state.toggleFavorite(track);
        QTRY_VERIFY_WITH_TIMEOUT(state.isFavorite(track), 10000);
        QVERIFY(state.favoriteTrackPaths().contains(movedTo + QStringLiteral("/01.flac")));

        state.toggleFavorite(track);
        QTRY_VERIFY_WITH_TIMEOUT(!state.isFavorite(track), 10000);
    }

    // The favourites are walked whole each time they change: never on the
    // interface thread, and not when only another playlist changed.
    void favouritesAreMadeOnAWorker()
    {
        QVERIFY(f->makeTracks({QStringLiteral("A/01.flac"), QStringLiteral("A/02.flac")}));
        AppState &state = f->state();
        const QList<Track> tracks = f->listedTracks(QStringLiteral("A"));
        state.toggleFavorite(tracks.at(0));
        QTRY_VERIFY_WITH_TIMEOUT(state.isFavorite(tracks.at(0)), 10000);
        // Holds the thread of the last derivation and is null before the first one, so this shows
        // that one has run before the threads are compared.
        QVERIFY(f->probe().favoritesDerivedOn() != nullptr);
        QVERIFY(f->probe().favoritesDerivedOn() != QThread::currentThreadId());

        const quint64 derived = f->probe().favoritesDerived();
        // Mix contains both tracks but is another playlist. Together with the toggle that follows,
        // it may raise the count by one and no more.
        state.playlistManager()->createPlaylist(QStringLiteral("Mix"), tracks);
        state.toggleFavorite(tracks.at(1));
        // Once the second track shows as a favourite, its derivation has finished, so the count
        // can be read.
        QTRY_VERIFY_WITH_TIMEOUT(state.isFavorite(tracks.at(1)), 10000);
        QCOMPARE(f->probe().favoritesDerived(), derived + 1);
        QVERIFY(f->probe().favoritesDerivedOn() != QThread::currentThreadId());
    }
};

// Generates main() with the application object that the palette calls and the event loop waits
// need. The moc include must follow because the Q_OBJECT class is declared in a .cpp file.
QTEST_MAIN(AppStateModelTest)
#include "tst_appstate_model.moc"
