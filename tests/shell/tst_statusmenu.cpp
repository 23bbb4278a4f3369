// The status menu computed for the state of the player: its entries' texts,
// symbols and enabled states for no track, a playing, a liked and a muted
// one, what choosing each entry does, and the item's icon.
#include "AppStateTestSupport.h"
#include "audio/engine/AudioEngineManager.h"
#include "services/playlists/PlaylistManager.h"
#include "shell/StatusBarIcon.h"
#include "shell/StatusMenuView.h"
#include "views/common/SymbolIcon.h"

#include <QAccessible>
#include <QApplication>
#include <QFile>
#include <QMenu>
#include <QSignalSpy>
#include <QSystemTrayIcon>
#include <QTest>

namespace {

// A copy of what one menu action shows at the moment of reading. It does not follow the action, so
// a test reads the entry again after the menu has been refreshed.
struct Entry
{
    QString text;
    QString symbol;
    bool enabled;
};

// Finds an action by its object name among the menu's direct children. A name that is not there
// gives a disabled entry with the text "<missing>", so a comparison fails with a readable value
// instead of a null pointer being followed.
Entry entry(QMenu *menu, const QString &name)
{
    QAction *action = menu->findChild<QAction *>(name, Qt::FindDirectChildrenOnly);
    if (!action)
        return {QStringLiteral("<missing>"), {}, false};
    return {action->text(), action->property(StatusMenuView::symbolProperty).toString(), action->isEnabled()};
}

// Gives the action itself, for tests that choose an entry. The result is null for an unknown name
// and callers use it unchecked, so the name must be one that the built menu contains.
QAction *action(QMenu *menu, const QString &name)
{
    return menu->findChild<QAction *>(name, Qt::FindDirectChildrenOnly);
}

} // namespace

// Test functions share one fixture, two tracks and two counters, all renewed by init() before each
// function and each data row. A test first brings the player into a state, then builds or
// refreshes a menu and reads it by entry name.
class StatusMenuTest : public QObject
{
    Q_OBJECT

    std::unique_ptr<AppStateFixture> f;
    // The two files of folder A in listing order; init() checks the count, so at(0) and at(1) are
    // valid in every test.
    QList<Track> tracks;
    // How often the callbacks for Show and Quit ran. The test object lives through the whole run,
    // so init() has to set both counters back to zero.
    int shown = 0;
    int quits = 0;

    // Reaches through the fixture on each call, so it may be used only between init() and
    // cleanup(), while f is set.
    AudioEngineManager &engine() { return *f->state().audioEngine(); }
    // The caller owns the returned menu. Its callbacks capture this test object and do nothing but
    // count, so choosing Quit does not end the test program.
    QMenu *build()
    {
        return StatusMenuView::buildMenu(
            f->state(), [this] { ++shown; }, [this] { ++quits; });
    }
    // Works by toggling, so the track must not be a favourite yet: a second call would remove it
    // again. The wait allows for the change arriving through the event loop. If it fails, the
    // macro returns from this helper and not from the calling test.
    void makeFavorite(const Track &track)
    {
        AppState &state = f->state();
        state.toggleFavorite(track);
        QTRY_VERIFY(state.isFavorite(track));
    }

private Q_SLOTS:
    // The files must exist before they are listed, and tests ask for the state only once build()
    // has run.
    void init()
    {
        f = std::make_unique<AppStateFixture>();
        QVERIFY(f->makeTracks({QStringLiteral("A/01.flac"), QStringLiteral("A/02.flac")}, 2.0));
        tracks = f->listedTracks(QStringLiteral("A"));
        QCOMPARE(tracks.size(), 2);
        f->build();
        shown = quits = 0;
    }

    // Menus held by a test function are already destroyed when this runs, so they go before the
    // state they were built for.
    void cleanup() { f.reset(); }

    // The icon is read as the PNG it is: guessing its format would load
    // every image plugin of the system while the player starts.
    void itemIconLoadsNoImagePlugin()
    {
        // Counts the mentions of the plugin directory in the list of files mapped into this
        // process, or gives -1 where that list cannot be opened. A loaded library usually appears
        // on several lines, so only zero against non-zero has a meaning.
        const auto imagePlugins = [] {
            QFile maps(QStringLiteral("/proc/self/maps"));
            return maps.open(QIODevice::ReadOnly) ? maps.readAll().count("/imageformats/") : -1;
        };
        // Also skips on -1. A plugin loaded earlier would stay mapped and make the check after the
        // icon is read meaningless.
        if (imagePlugins() != 0)
            QSKIP("image plugins were loaded before");
        QVERIFY(!StatusBarIcon::image().isNull());
        QCOMPARE(imagePlugins(), 0);
    }

    // The six entries in order, their texts, symbols and enabled states.
    void entries_data()
    {
        // A row names a situation that entries() sets up and gives the three entries that vary
        // with it. Show and Quit are the same in all situations and are checked in entries()
        // itself.
        QTest::addColumn<QString>("situation");
        QTest::addColumn<QStringList>("expected"); // text|symbol|enabled, top to bottom
        // Without a track there is nothing to play or like, so both entries are disabled, while
        // muting still works.
        QTest::newRow("no track") << QStringLiteral("none")
                                  << QStringList{QStringLiteral("Play|play.circle|0"), QStringLiteral("Like|heart|0"),
                                                 QStringLiteral("Mute|speaker.slash|1")};
        QTest::newRow("playing") << QStringLiteral("playing")
                                 << QStringList{QStringLiteral("Pause|pause.circle|1"), QStringLiteral("Like|heart|1"),
                                                QStringLiteral("Mute|speaker.slash|1")};
        QTest::newRow("paused") << QStringLiteral("paused")
                                << QStringList{QStringLiteral("Play|play.circle|1"), QStringLiteral("Like|heart|1"),
                                               QStringLiteral("Mute|speaker.slash|1")};
        QTest::newRow("favourite") << QStringLiteral("favourite")
                                   << QStringList{QStringLiteral("Pause|pause.circle|1"),
                                                  QStringLiteral("Unlike|heart.fill|1"),
                                                  QStringLiteral("Mute|speaker.slash|1")};
        QTest::newRow("favourite recorded under its moved path")
            << QStringLiteral("moved favourite")
            << QStringList{QStringLiteral("Pause|pause.circle|1"), QStringLiteral("Unlike|heart.fill|1"),
                           QStringLiteral("Mute|speaker.slash|1")};
        QTest::newRow("muted, no track") << QStringLiteral("muted")
                                         << QStringList{QStringLiteral("Play|play.circle|0"),
                                                        QStringLiteral("Like|heart|0"),
                                                        QStringLiteral("Unmute|speaker.wave.2|1")};
    }

    // Brings the player into the named situation step by step and builds the menu last, so the
    // menu is computed from the finished state.
    void entries()
    {
        QFETCH(QString, situation);
        QFETCH(QStringList, expected);
        AppState &state = f->state();
        // The search for "favourite" matches both "favourite" and "moved favourite", so those rows
        // start with a playing track too.
        if (situation == QLatin1String("playing") || situation.contains(QLatin1String("favourite")) ||
            situation == QLatin1String("paused")) {
            state.play(tracks.at(0));
            QVERIFY(f->settle());
        }
        // Pausing is a toggle, so it has to come after playback has settled; before that it could
        // act on a player that is not yet playing.
        if (situation == QLatin1String("paused"))
            engine().togglePlayPause();
        if (situation == QLatin1String("favourite"))
            makeFavorite(tracks.at(0));
        if (situation == QLatin1String("moved favourite")) {
            // The folder moved while playing: "Favorites" holds the new path,
            // the engine still the old one.
            const QString oldFolder = f->libraryPath(QStringLiteral("A"));
            const QString newFolder = f->libraryPath(QStringLiteral("B"));
            // Records that folder A is now folder B. The test adds B/01.flac to the favourites
            // while the engine plays A/01.flac, so "Unlike" can appear only if the two paths are
            // recognised as the same track.
            f->probe().setRelocatedSessionPaths({{oldFolder, newFolder}});
            const Track moved = tracks.at(0).relocated(newFolder + QStringLiteral("/01.flac"));
            state.playlistManager()->addTrack(moved, state.playlistManager()->favoritesPlaylist());
            QTRY_VERIFY(state.favoriteTrackPaths().contains(newFolder + QStringLiteral("/01.flac")));
        }
        if (situation == QLatin1String("muted"))
            engine().toggleMute();

        std::unique_ptr<QMenu> menu(build());
        const QList<QAction *> actions = menu->actions();
        // Three varying entries, a separator, then Show and Quit. The count is checked first so
        // that the fixed positions used below exist.
        QCOMPARE(actions.size(), 6);
        QVERIFY(actions.at(3)->isSeparator());
        const QStringList names{StatusMenuView::playPauseEntry, StatusMenuView::favoriteEntry,
                                StatusMenuView::muteEntry};
        for (int i = 0; i < 3; ++i) {
            QCOMPARE(actions.at(i)->objectName(), names.at(i));
            const Entry e = entry(menu.get(), names.at(i));
            // The texts fill %1 and %2 together, then the enabled state becomes 0 or 1: a playing
            // track gives "Pause|pause.circle|1".
            QCOMPARE(QStringLiteral("%1|%2|%3").arg(e.text, e.symbol).arg(int(e.enabled)), expected.at(i));
        }
        const Entry show = entry(menu.get(), StatusMenuView::showEntry);
        QCOMPARE(actions.at(4)->objectName(), StatusMenuView::showEntry);
        QCOMPARE(QStringLiteral("%1|%2|%3").arg(show.text, show.symbol).arg(int(show.enabled)),
                 QStringLiteral("Show|macwindow.on.rectangle|1"));
        const Entry quit = entry(menu.get(), StatusMenuView::quitEntry);
        QCOMPARE(actions.at(5)->objectName(), StatusMenuView::quitEntry);
        QCOMPARE(QStringLiteral("%1|%2|%3").arg(quit.text, quit.symbol).arg(int(quit.enabled)),
                 QStringLiteral("Quit|xmark.circle|1"));
        // Every entry carries a drawing of its own.
        for (QAction *a : actions) {
            if (!a->isSeparator()) {
                QVERIFY(!a->icon().isNull());
                QVERIFY(SymbolIcon::exists(a->property(StatusMenuView::symbolProperty).toString()));
            }
        }
    }

    // Choosing the entries acts on the engine and the favourites, and the
    // next computation shows the result.
    void entriesAct()
    {
        // After each choice the test calls refresh() on its menu before reading the new texts.
        AppState &state = f->state();
        state.play(tracks.at(1));
        QVERIFY(f->settle());
        std::unique_ptr<QMenu> menu(build());

        action(menu.get(), StatusMenuView::playPauseEntry)->trigger();
        QVERIFY(!engine().isPlaying());
        StatusMenuView::refresh(menu.get(), state);
        QCOMPARE(entry(menu.get(), StatusMenuView::playPauseEntry).text, QStringLiteral("Play"));

        // The favourite changes are waited for, whereas pausing and muting are expected to have
        // taken effect when trigger() returns.
        action(menu.get(), StatusMenuView::favoriteEntry)->trigger();
        QTRY_VERIFY(state.isFavorite(tracks.at(1)));
        StatusMenuView::refresh(menu.get(), state);
        QCOMPARE(entry(menu.get(), StatusMenuView::favoriteEntry).text, QStringLiteral("Unlike"));
        action(menu.get(), StatusMenuView::favoriteEntry)->trigger();
        QTRY_VERIFY(!state.isFavorite(tracks.at(1)));

        action(menu.get(), StatusMenuView::muteEntry)->trigger();
        QVERIFY(engine().isMuted());
        StatusMenuView::refresh(menu.get(), state);
        const Entry unmute = entry(menu.get(), StatusMenuView::muteEntry);
        QCOMPARE(unmute.text, QStringLiteral("Unmute"));
        QCOMPARE(unmute.symbol, QStringLiteral("speaker.wave.2"));
        action(menu.get(), StatusMenuView::muteEntry)->trigger();
        QVERIFY(!engine().isMuted());
        StatusMenuView::refresh(menu.get(), state);
        QCOMPARE(entry(menu.get(), StatusMenuView::muteEntry).text, QStringLiteral("Mute"));

        // One call each is expected: a count of 2 would mean that an entry is connected twice.
        action(menu.get(), StatusMenuView::showEntry)->trigger();
        QCOMPARE(shown, 1);
        action(menu.get(), StatusMenuView::quitEntry)->trigger();
        QCOMPARE(quits, 1);
    }

    // Without a track, a disabled entry that runs anyway changes nothing.
    void disabledEntriesDoNothing()
    {
        AppState &state = f->state();
        std::unique_ptr<QMenu> menu(build());
        action(menu.get(), StatusMenuView::favoriteEntry)->activate(QAction::Trigger);
        action(menu.get(), StatusMenuView::playPauseEntry)->activate(QAction::Trigger);
        // Lets queued work run first, so that a change arriving late would still be seen by the
        // checks.
        QCoreApplication::processEvents();
        QVERIFY(state.favoriteTrackPaths().isEmpty());
        QVERIFY(!engine().isPlaying());
        QVERIFY(!engine().currentTrack());
    }

    // The status item's own menu follows the player without being opened.
    void itemMenuFollowsThePlayer()
    {
        AppState &state = f->state();
        // The callback is empty because no entry is chosen here. The menu pointer comes from the
        // view and is used only while the view exists.
        StatusMenuView view(state, [] {});
        QMenu *menu = view.menu();
        QCOMPARE(entry(menu, StatusMenuView::playPauseEntry).enabled, false);
        state.play(tracks.at(0));
        // No refresh() is called in this test: the changes have to reach the menu through the
        // event loop, hence the waiting comparisons.
        QTRY_COMPARE(entry(menu, StatusMenuView::playPauseEntry).text, QStringLiteral("Pause"));
        QVERIFY(entry(menu, StatusMenuView::favoriteEntry).enabled);
        engine().toggleMute();
        QTRY_COMPARE(entry(menu, StatusMenuView::muteEntry).text, QStringLiteral("Unmute"));
        state.toggleFavorite(tracks.at(0));
        QTRY_COMPARE(entry(menu, StatusMenuView::favoriteEntry).text, QStringLiteral("Unlike"));
        // Readable by assistive technology: each entry by its text.
        for (QAction *a : menu->actions())
            QVERIFY(a->isSeparator() || !a->text().isEmpty());
        QCOMPARE(view.trayIcon()->toolTip(), QStringLiteral("Orvantis"));
    }

    void itemIcon()
    {
        const QIcon icon = StatusBarIcon::image();
        QVERIFY(!icon.isNull());
        // 16 logical pixels at a ratio of 2 give 32 device pixels a side, and the coordinates
        // below count in those. ARGB32 is not premultiplied, so the colour can be read apart from
        // the alpha.
        const QImage image = icon.pixmap(QSize(16, 16), 2.0).toImage().convertToFormat(QImage::Format_ARGB32);
        QCOMPARE(image.size(), QSize(32, 32));
        // White wherever it is drawn; the shape lives in the alpha channel:
        // an outline along the edges and bars in the middle, clear between.
        int drawn = 0;
        for (int y = 0; y < 32; ++y) {
            for (int x = 0; x < 32; ++x) {
                const QColor c = image.pixelColor(x, y);
                // Partly transparent pixels are left out, since their colour may be rounded when
                // converted from premultiplied alpha.
                if (c.alpha() == 255) {
                    ++drawn;
                    QCOMPARE(c.rgb(), QColor(Qt::white).rgb());
                }
            }
        }
        // An empty image would pass the loop without a single comparison; more than 100 of the
        // 1024 pixels must be solid.
        QVERIFY(drawn > 100);
        QCOMPARE(image.pixelColor(3, 16).alpha(), 255);  // the outline
        QCOMPARE(image.pixelColor(16, 6).alpha(), 0);    // inside it
        QCOMPARE(image.pixelColor(16, 16).alpha(), 255); // the middle bar
    }

    // Input that cannot be decoded must give the drawn symbol, pixel for pixel. Both sides are
    // converted to one format because images of different formats do not compare equal.
    void itemIconFallsBackToTheSymbol()
    {
        const QImage fallback = StatusBarIcon::imageFrom("not base64 at all!")
                                    .pixmap(QSize(16, 16))
                                    .toImage()
                                    .convertToFormat(QImage::Format_ARGB32);
        const QImage symbol = SymbolIcon::pixmap(QStringLiteral("music.note.list"), 16, Qt::white)
                                  .toImage()
                                  .convertToFormat(QImage::Format_ARGB32);
        QCOMPARE(fallback, symbol);
        // Valid Base64 that is no image falls back too.
        QVERIFY(!StatusBarIcon::imageFrom(QByteArray("hello").toBase64()).isNull());
        // The text decodes cleanly to the five bytes "hello", so this reaches the step where the
        // bytes are read as an image and fails there.
        QCOMPARE(StatusBarIcon::imageFrom(QByteArray("hello").toBase64())
                     .pixmap(QSize(16, 16))
                     .toImage()
                     .convertToFormat(QImage::Format_ARGB32),
                 symbol);
    }
};

// Menus and icons need a QApplication, which must exist before the tests run. The exit status is
// the number of failed tests, so 0 means that all passed.
int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    StatusMenuTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_statusmenu.moc"
