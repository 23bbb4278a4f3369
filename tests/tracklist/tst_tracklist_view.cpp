// The track list pane over a real application state, on the offscreen
// platform: clicks select, double clicks play, the heart toggles favourites,
// the menus do what they say, the header derives its texts from the state,
// covers arrive from the worker, and tag reading of a shown folder changes
// rows in place (selection and scroll position survive).
#include "AppStateTestSupport.h"
#include "DiskFaults.h"
#include "Fixtures.h"
#include "ViewFixtures.h"
#include "audio/engine/AudioEngineManager.h"
#include "platform/desktop/Desktop.h"
#include "services/playlists/PlaylistManager.h"
#include "theme/OrvantisTheme.h"
#include "views/tracklist/AlbumCoverPreviewView.h"
#include "views/tracklist/AlbumHeaderView.h"
#include "views/tracklist/CoverCache.h"
#include "views/tracklist/HeaderWidgets.h"
#include "views/tracklist/TrackListMenus.h"
#include "views/tracklist/TrackListModel.h"
#include "views/tracklist/TrackListView.h"
#include "views/tracklist/TrackRowDelegate.h"
#include "views/tracklist/TrackRowsView.h"

#include <QAbstractItemModelTester>
#include <QAccessible>
#include <QApplication>
#include <QMenu>
#include <QPushButton>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>
#include <QUrlQuery>
#include <QVBoxLayout>

namespace {

QColor pixel(QWidget *widget, const QPoint &at)
{
    return widget->grab().toImage().pixelColor(at * widget->devicePixelRatioF());
}

// Colours compared by their 8-bit components, within a step or two.
bool near(const QColor &a, const QColor &b, int tolerance = 3)
{
    return std::abs(a.red() - b.red()) <= tolerance && std::abs(a.green() - b.green()) <= tolerance &&
           std::abs(a.blue() - b.blue()) <= tolerance;
}

QString describe(const QColor &c)
{
    return QStringLiteral("(%1, %2, %3)").arg(c.red()).arg(c.green()).arg(c.blue());
}

QStringList titles(const QMenu *menu)
{
    QStringList list;
    for (const QAction *action : menu->actions())
        list << action->text();
    return list;
}

QAction *item(const QMenu *menu, const QString &text)
{
    for (QAction *action : menu->actions()) {
        if (action->text() == text)
            return action;
    }
    return nullptr;
}

Track made(const QString &path, Track::Fields fields)
{
    fields.url = QUrl::fromLocalFile(path);
    return Track(fields);
}

int readCount(const QList<Track> &tracks)
{
    int read = 0;
    for (const Track &track : tracks)
        read += track.duration > 0 ? 1 : 0;
    return read;
}

} // namespace

class TrackListViewTest : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<AppStateFixture> fixture;
    // Holds the view between two buttons for the keyboard's tests; the view
    // is let go before it.
    std::unique_ptr<QWidget> window;
    QPushButton *before = nullptr;
    QPushButton *after = nullptr;
    std::unique_ptr<TrackListView> view;
    QList<QUrl> opened;
    QList<QUrl> revealed;

    AppState &state() { return fixture->state(); }
    TrackRowsView *rows() { return view->rowsView(); }
    QPoint rowCentre(int row) { return rows()->visualRect(rows()->model()->index(row, 0)).center(); }

    // Shows the view with these tracks as the selected folder's list.
    void show(const QList<Track> &tracks, const QString &folder = QStringLiteral("Album"), QSize size = {900, 700})
    {
        fixture->probe().setSelectedFolder(fixture->folder(folder));
        fixture->probe().setPlaybackQueue(tracks);
        view = std::make_unique<TrackListView>(&state());
        view->resize(size);
        view->show();
        QVERIFY(QTest::qWaitForWindowExposed(view.get()));
    }

    // The view between a button before it and one after it in one window,
    // so that Tab comes into the pane and goes on out of it.
    void showBetweenButtons(const QList<Track> &tracks)
    {
        fixture->probe().setSelectedFolder(fixture->folder(QStringLiteral("Album")));
        fixture->probe().setPlaybackQueue(tracks);
        window = std::make_unique<QWidget>();
        auto *layout = new QVBoxLayout(window.get());
        before = new QPushButton(QStringLiteral("Before"), window.get());
        layout->addWidget(before);
        view.reset(new TrackListView(&state(), window.get()));
        layout->addWidget(view.get(), 1);
        after = new QPushButton(QStringLiteral("After"), window.get());
        layout->addWidget(after);
        window->resize(900, 760);
        window->show();
        window->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(window.get()));
    }

    // Keys through the window system, as a person types them.
    void key(Qt::Key key, Qt::KeyboardModifiers modifiers = {})
    {
        QTest::keyClick(window->windowHandle(), key, modifiers);
    }

    // What a screen reader calls the widget with the focus.
    static QString focusName()
    {
        QWidget *focus = QApplication::focusWidget();
        QAccessibleInterface *accessible = focus ? QAccessible::queryAccessibleInterface(focus) : nullptr;
        return accessible ? accessible->text(QAccessible::Name) : QStringLiteral("none");
    }

    // The pane drawn over the window's own background, as the main window
    // shows it (a theme's surfaces may be see-through).
    QImage drawnPane() { return ViewFixtures::drawnOver(view.get(), OrvantisTheme::mainBackground()); }

    static void themeRows()
    {
        QTest::addColumn<int>("theme");
        for (const AppTheme theme : AppTheme::allCases())
            QTest::newRow(qPrintable(theme.rawValue())) << int(AppTheme::Value(theme));
    }

    QList<Track> someTracks(int count, const QString &folder = QStringLiteral("Album"))
    {
        QList<Track> tracks;
        for (int i = 0; i < count; ++i) {
            tracks << made(fixture->libraryPath(folder + QStringLiteral("/%1.mp3").arg(i + 1, 2, 10, QChar('0'))),
                           {.title = QStringLiteral("Song %1").arg(i + 1),
                            .artist = QStringLiteral("Blue Harbour"),
                            .album = QStringLiteral("Night Lines"),
                            .year = 2004,
                            .trackNumber = i + 1,
                            .duration = 180.0 + i,
                            .bitrate = 320,
                            .format = QStringLiteral("MP3")});
        }
        return tracks;
    }

private Q_SLOTS:
    void init()
    {
        fixture = std::make_unique<AppStateFixture>();
        QVERIFY(fixture->isValid());
        opened.clear();
        revealed.clear();
        Desktop::shared().setUrlOpener([this](const QUrl &url) {
            opened << url;
            return true;
        });
        Desktop::shared().setRevealer([this](const QList<QUrl> &urls) { revealed << urls; });
    }

    void cleanup()
    {
        view.reset();
        window.reset();
        fixture.reset();
    }

    void emptyListShowsOnlyTheSurface()
    {
        show({});
        QVERIFY(!view->albumHeader()->isVisible());
        QVERIFY(!rows()->isVisible());
        const QColor surface = OrvantisTheme::windowTracklistSurface();
        QVERIFY2(near(pixel(view.get(), {450, 100}), surface), qPrintable(describe(pixel(view.get(), {450, 100}))));
    }

    void oneTrackShowsHeaderAndNumberedRow()
    {
        Track only = someTracks(1).first();
        only.trackNumber = std::nullopt;
        show({only});
        QVERIFY(view->albumHeader()->isVisible());
        QCOMPARE(view->albumHeader()->height(), OrvantisTheme::albumHeaderHeight);
        QCOMPARE(view->model()->rowCount(), 1);
        QCOMPARE(view->model()->index(0).data(TrackListModel::NumberRole).toLongLong(), 1);
        QCOMPARE(rows()->visualRect(view->model()->index(0)).height(), TrackRowDelegate::rowHeight);
        QCOMPARE(view->albumHeader()->title(), QStringLiteral("Night Lines"));
        QCOMPARE(view->albumHeader()->years(), QStringLiteral("2004"));
        QCOMPARE(view->albumHeader()->durationText(), QStringLiteral("3:00"));
        QCOMPARE(view->albumHeader()->formatDescription(), QStringLiteral("MP3 320 kbps"));
    }

    void clicksSelectThroughTheState()
    {
        const QList<Track> tracks = someTracks(5);
        show(tracks);
        QAbstractItemModelTester tester(view->model(), QAbstractItemModelTester::FailureReportingMode::QtTest);
        const std::optional<Track> before = state().selectedTrack();

        QTest::mouseClick(rows()->viewport(), Qt::LeftButton, {}, rowCentre(1));
        QCOMPARE(state().selectedTrackIDs(), QSet<QString>{tracks[1].id()});
        QTest::mouseClick(rows()->viewport(), Qt::LeftButton, Qt::ControlModifier, rowCentre(3));
        QCOMPARE(state().selectedTrackIDs(), (QSet<QString>{tracks[1].id(), tracks[3].id()}));
        QTest::mouseClick(rows()->viewport(), Qt::LeftButton, Qt::ControlModifier, rowCentre(1));
        QCOMPARE(state().selectedTrackIDs(), QSet<QString>{tracks[3].id()});
        // Shift selects from the row clicked last.
        QTest::mouseClick(rows()->viewport(), Qt::LeftButton, Qt::ShiftModifier, rowCentre(4));
        QCOMPARE(state().selectedTrackIDs(),
                 (QSet<QString>{tracks[1].id(), tracks[2].id(), tracks[3].id(), tracks[4].id()}));
        QTest::mouseClick(rows()->viewport(), Qt::LeftButton, {}, rowCentre(4));
        QCOMPARE(state().selectedTrackIDs(), QSet<QString>{tracks[4].id()});
        QCOMPARE(state().selectedTrack().has_value(), before.has_value());

        // The view shows the state's selection, also one set elsewhere.
        state().setSelectedTrackIDs({tracks[0].id(), tracks[2].id()});
        QModelIndexList selected = rows()->selectionModel()->selectedIndexes();
        std::sort(selected.begin(), selected.end());
        QCOMPARE(selected.size(), 2);
        QCOMPARE(selected[0].row(), 0);
        QCOMPARE(selected[1].row(), 2);
        // Selected rows draw the selection background (right of the text).
        const QPoint blank(rows()->viewport()->width() - 80, rowCentre(2).y());
        QVERIFY2(near(pixel(rows()->viewport(), blank), OrvantisTheme::selectionBackground()),
                 qPrintable(describe(pixel(rows()->viewport(), blank))));
        const QColor unselected = pixel(rows()->viewport(), QPoint(blank.x(), rowCentre(1).y()));
        QVERIFY(!near(unselected, OrvantisTheme::selectionBackground()));
    }

    void doubleClickPlaysAndMarksTheRow()
    {
        QVERIFY(fixture->makeTracks({"Album/01.flac", "Album/02.flac", "Album/03.flac"}));
        const QList<Track> tracks = fixture->listedTracks("Album");
        show(tracks);
        // The first click of the pair, then the second as a double click.
        QTest::mouseClick(rows()->viewport(), Qt::LeftButton, {}, rowCentre(1));
        QTest::mouseDClick(rows()->viewport(), Qt::LeftButton, {}, rowCentre(1));
        QTRY_VERIFY(state().audioEngine()->currentTrack().has_value());
        QCOMPARE(state().audioEngine()->currentTrack()->id(), tracks[1].id());
        QCOMPARE(state().playingQueue().size(), tracks.size());
        QTRY_VERIFY(view->model()->index(1).data(TrackListModel::IsPlayingRole).toBool());
        QVERIFY(!view->model()->index(0).data(TrackListModel::IsPlayingRole).toBool());
        QCOMPARE(state().selectedTrackIDs(), QSet<QString>{tracks[1].id()});
    }

    // The playing mark moves by repainting its old and its new row only.
    void playingChangeRepaintsTwoRows()
    {
        const QList<Track> tracks = someTracks(30);
        show(tracks);
        struct Counting : TrackRowDelegate
        {
            using TrackRowDelegate::TrackRowDelegate;
            void paint(QPainter *p, const QStyleOptionViewItem &o, const QModelIndex &i) const override
            {
                TrackRowDelegate::paint(p, o, i);
                rows << i.row();
            }
            mutable QList<int> rows;
        };
        auto *counting = new Counting(rows());
        rows()->setItemDelegate(counting);
        // The new delegate paints every row first; wait until nothing more comes.
        QTRY_VERIFY(!counting->rows.isEmpty());
        for (int i = 0; i < 50 && !counting->rows.isEmpty(); ++i) {
            counting->rows.clear();
            QTest::qWait(30);
        }
        QVERIFY(counting->rows.isEmpty());
        view->model()->setPlayingTrackID(tracks[9].id());
        QTRY_COMPARE(counting->rows, QList<int>{9});
        counting->rows.clear();
        view->model()->setPlayingTrackID(tracks[2].id());
        QTRY_VERIFY(!counting->rows.isEmpty());
        QTest::qWait(20);
        std::sort(counting->rows.begin(), counting->rows.end());
        QCOMPARE(counting->rows, (QList<int>{2, 9}));
    }

    void heartTogglesTheFavourite()
    {
        const QList<Track> tracks = someTracks(3);
        show(tracks);
        const QRect heart = TrackRowDelegate::favoriteRect(rows()->visualRect(view->model()->index(2)));
        QTest::mouseClick(rows()->viewport(), Qt::LeftButton, {}, heart.center());
        QTRY_VERIFY(state().isFavorite(tracks[2]));
        QTRY_VERIFY(view->model()->index(2).data(TrackListModel::IsFavoriteRole).toBool());
        // The heart is not a row click.
        QVERIFY(state().selectedTrackIDs().isEmpty());
        // A favourite shows the filled heart in the accent colour, hovered or not.
        QTest::mouseMove(rows()->viewport(), rowCentre(0));
        QTRY_VERIFY(near(pixel(rows()->viewport(), heart.center()), OrvantisTheme::accent(), 40));

        QTest::mouseClick(rows()->viewport(), Qt::LeftButton, {}, heart.center());
        QTRY_VERIFY(!state().isFavorite(tracks[2]));
        QTRY_VERIFY(!view->model()->index(2).data(TrackListModel::IsFavoriteRole).toBool());
    }

    void rowMenuItemsAndActions()
    {
        const QList<Track> tracks = someTracks(3);
        show(tracks);
        state().playlistManager()->createPlaylist(QStringLiteral("Rock & Roll"), {});
        state().playlistManager()->createPlaylist(QStringLiteral("Calm"), {});
        int shown = 0;
        std::unique_ptr<QMenu> menu(TrackListMenus::trackRowMenu(&state(), tracks[1], [&] { ++shown; }));
        QCOMPARE(titles(menu.get()), (QStringList{"Add to Favorites", "Add to Playlist", "Show in File Manager",
                                                  "Search on Discogs", QStringLiteral("Tag Information\u2026")}));
        for (const QAction *action : menu->actions())
            QVERIFY(action->isEnabled());

        // Playlist names are shown as they are ("&" is no shortcut mark).
        QMenu *playlists = item(menu.get(), "Add to Playlist")->menu();
        QVERIFY(playlists);
        QStringList names;
        for (const QAction *action : playlists->actions())
            names << action->text().replace("&&", "&");
        QCOMPARE(names, (QStringList{"Rock & Roll", "Calm"}));
        playlists->actions().at(0)->trigger();
        QVERIFY(state().playlistManager()->playlists().at(0).contains(tracks[1].url()));
        QVERIFY(!state().playlistManager()->playlists().at(1).contains(tracks[1].url()));

        item(menu.get(), "Show in File Manager")->trigger();
        QCOMPARE(revealed, QList<QUrl>{tracks[1].url()});
        QVERIFY(opened.isEmpty());

        state().setSelectedTrackIDs({tracks[0].id(), tracks[2].id()});
        item(menu.get(), QStringLiteral("Tag Information\u2026"))->trigger();
        QCOMPARE(state().selectedTrackIDs(), QSet<QString>{tracks[1].id()});
        QCOMPARE(state().selectedTrack()->id(), tracks[1].id());
        QCOMPARE(shown, 1);
        // A row of a selection of several edits them all.
        state().setSelectedTrackIDs({tracks[1].id(), tracks[2].id()});
        item(menu.get(), QStringLiteral("Tag Information\u2026"))->trigger();
        QCOMPARE(state().selectedTrackIDs(), (QSet<QString>{tracks[1].id(), tracks[2].id()}));
        QCOMPARE(shown, 2);

        item(menu.get(), "Add to Favorites")->trigger();
        QTRY_VERIFY(state().isFavorite(tracks[1]));
        std::unique_ptr<QMenu> again(TrackListMenus::trackRowMenu(&state(), tracks[1], {}));
        QCOMPARE(again->actions().at(0)->text(), QStringLiteral("Remove from Favorites"));
        again->actions().at(0)->trigger();
        QTRY_VERIFY(!state().isFavorite(tracks[1]));
    }

    // "Search on Discogs" of a row and of the album: every tag text arrives as
    // exactly one query value, whatever characters it holds.
    void discogsLinks_data()
    {
        QTest::addColumn<QString>("artist");
        QTest::addColumn<QString>("title");
        QTest::newRow("blanks") << "Blue Harbour"
                                << "Night Train";
        QTest::newRow("ampersand") << "Simon & Garfunkel"
                                   << "Rock & Roll";
        QTest::newRow("hash") << "Band #1"
                              << "Song #2";
        QTest::newRow("question mark") << "Who?"
                                       << "Why?";
        QTest::newRow("slash") << "AC/DC"
                               << "Back/Forth";
        QTest::newRow("equals and plus") << "a=b"
                                         << "1+1";
        QTest::newRow("accented") << QStringLiteral("Beyonc\u00e9") << QStringLiteral("Caf\u00e9");
        QTest::newRow("empty artist") << ""
                                      << "Alone";
        QTest::newRow("both empty") << ""
                                    << "";
    }

    void discogsLinks()
    {
        QFETCH(QString, artist);
        QFETCH(QString, title);
        Track track = someTracks(1).first();
        track.artist = artist;
        track.albumArtist = artist;
        track.title = title;
        track.album = title;
        show({track});

        std::unique_ptr<QMenu> row(TrackListMenus::trackRowMenu(&state(), track, {}));
        item(row.get(), "Search on Discogs")->trigger();
        std::unique_ptr<QMenu> album(view->albumHeader()->albumMenu());
        item(album.get(), "Search on Discogs")->trigger();
        QCOMPARE(opened.size(), 2);

        using Items = QList<QPair<QString, QString>>;
        const auto check = [&](const QUrl &url, const QString &third) {
            QCOMPARE(url.scheme(), QStringLiteral("https"));
            QCOMPARE(url.host(), QStringLiteral("www.discogs.com"));
            QCOMPARE(url.path(), QStringLiteral("/search/"));
            QCOMPARE(QUrlQuery(url).queryItems(QUrl::FullyDecoded),
                     (Items{{"type", "all"}, {"artist", artist}, {third, title}}));
            // A blank travels percent-encoded, not as a plus.
            QVERIFY(!url.toString(QUrl::FullyEncoded).contains(QLatin1Char(' ')));
        };
        check(opened.at(0), QStringLiteral("track"));
        check(opened.at(1), QStringLiteral("title"));
        if (artist == QLatin1String("Blue Harbour"))
            QVERIFY(opened.at(0).toString(QUrl::FullyEncoded).contains(QStringLiteral("artist=Blue%20Harbour")));
    }

    void tagInformationOpensAFreshEditorEachTime()
    {
        const QList<Track> tracks = someTracks(2);
        show(tracks);
        int made = 0;
        view->setTagEditorFactory([&](AppState *s, QWidget *parent) {
            ++made;
            [&] { QCOMPARE(s, &state()); }();
            return new QDialog(parent);
        });
        QSignalSpy asked(view.get(), &TrackListView::tagEditorRequested);
        std::unique_ptr<QMenu> menu(
            TrackListMenus::trackRowMenu(&state(), tracks[0], [this] { view->showTagEditor(); }));
        item(menu.get(), QStringLiteral("Tag Information\u2026"))->trigger();
        QVERIFY(view->isTagEditorPresented());
        QCOMPARE(made, 1);
        QCOMPARE(asked.size(), 1);
        auto *editor = view->window()->findChild<QDialog *>();
        QVERIFY(editor);
        QVERIFY(editor->minimumWidth() >= 320 && editor->minimumHeight() >= 520);
        QCOMPARE(editor->windowModality(), Qt::WindowModal);
        editor->reject();
        QTRY_VERIFY(!view->isTagEditorPresented());
        item(menu.get(), QStringLiteral("Tag Information\u2026"))->trigger();
        QVERIFY(view->isTagEditorPresented());
        QCOMPARE(made, 2);
    }

    // A secondary click keeps a selection of several that holds its row
    // (so "Tag Information…" opens the batch editor) and otherwise selects
    // its row alone, at once and for "Tag Information…".
    void secondaryClickSelection_data()
    {
        QTest::addColumn<QList<int>>("selected");
        QTest::addColumn<int>("clicked");
        QTest::addColumn<QList<int>>("expected");
        QTest::newRow("row of a selection of several") << QList<int>{0, 2} << 2 << QList<int>{0, 2};
        QTest::newRow("row outside the selection") << QList<int>{0, 1} << 2 << QList<int>{2};
        QTest::newRow("the one selected row") << QList<int>{1} << 1 << QList<int>{1};
        QTest::newRow("nothing selected") << QList<int>{} << 0 << QList<int>{0};
    }
    void secondaryClickSelection()
    {
        QFETCH(QList<int>, selected);
        QFETCH(int, clicked);
        QFETCH(QList<int>, expected);
        const QList<Track> tracks = someTracks(3);
        show(tracks);
        int editors = 0;
        view->setTagEditorFactory([&](AppState *, QWidget *parent) {
            ++editors;
            return new QDialog(parent);
        });
        const auto ids = [&](const QList<int> &rows) {
            QSet<QString> set;
            for (int row : rows)
                set.insert(tracks[row].id());
            return set;
        };
        state().setSelectedTrackIDs(ids(selected));

        QContextMenuEvent secondary(QContextMenuEvent::Mouse, rowCentre(clicked),
                                    rows()->viewport()->mapToGlobal(rowCentre(clicked)));
        QApplication::sendEvent(rows()->viewport(), &secondary);
        QMenu *menu = rows()->findChild<QMenu *>();
        QVERIFY(menu);
        QCOMPARE(state().selectedTrackIDs(), ids(expected));
        QCOMPARE(rows()->selectionModel()->selectedIndexes().size(), expected.size());
        item(menu, QStringLiteral("Tag Information\u2026"))->trigger();
        menu->close();
        QCOMPARE(state().selectedTrackIDs(), ids(expected));
        QCOMPARE(editors, 1);
    }

    // The menus the pointer opens reach the window's editor hooks: a row's
    // "Tag Information…" selects that row alone and opens the track tag
    // editor; the cover's "Edit Tags" opens the album tag editor on the list.
    void pointerMenusReachTheEditorHooks()
    {
        const QList<Track> tracks = someTracks(3);
        show(tracks);
        int trackEditors = 0;
        QList<QList<Track>> albumEditors;
        view->setTagEditorFactory([&](AppState *, QWidget *parent) {
            ++trackEditors;
            return new QDialog(parent);
        });
        view->setAlbumTagEditorFactory([&](AppState *, const QList<Track> &given, QWidget *parent) {
            albumEditors << given;
            return new QDialog(parent);
        });
        QSignalSpy trackAsked(view.get(), &TrackListView::tagEditorRequested);
        QSignalSpy albumAsked(view.get(), &TrackListView::albumTagEditorRequested);
        state().setSelectedTrackIDs({tracks[0].id(), tracks[1].id()});

        QContextMenuEvent secondary(QContextMenuEvent::Mouse, rowCentre(2),
                                    rows()->viewport()->mapToGlobal(rowCentre(2)));
        QApplication::sendEvent(rows()->viewport(), &secondary);
        QMenu *rowMenu = rows()->findChild<QMenu *>();
        QVERIFY(rowMenu);
        QCOMPARE(titles(rowMenu).last(), QStringLiteral("Tag Information\u2026"));
        item(rowMenu, QStringLiteral("Tag Information\u2026"))->trigger();
        rowMenu->close();
        QCOMPARE(state().selectedTrackIDs(), QSet<QString>{tracks[2].id()});
        QCOMPARE(state().selectedTrack()->id(), tracks[2].id());
        QCOMPARE(trackAsked.size(), 1);
        QCOMPARE(trackEditors, 1);
        QVERIFY(view->isTagEditorPresented());
        view->window()->findChild<QDialog *>()->reject();
        QTRY_VERIFY(!view->isTagEditorPresented());

        QTest::mouseClick(view->albumHeader()->coverButton(), Qt::LeftButton);
        QMenu *albumMenu = view->albumHeader()->findChild<QMenu *>();
        QVERIFY(albumMenu);
        QCOMPARE(titles(albumMenu).last(), QStringLiteral("Edit Tags"));
        item(albumMenu, "Edit Tags")->trigger();
        albumMenu->close();
        QCOMPARE(albumAsked.size(), 1);
        QCOMPARE(albumEditors.size(), 1);
        QCOMPARE(albumEditors.first().size(), tracks.size());
        QVERIFY(view->albumHeader()->isAlbumTagEditorPresented());
        // One album editor at a time.
        view->albumHeader()->presentAlbumTagEditor();
        QCOMPARE(albumEditors.size(), 1);
        QCOMPARE(trackEditors, 1);
    }

    void albumMenuForAFolder()
    {
        QList<Track> tracks = someTracks(3);
        tracks[0].artworkData = Fixtures::pngCover(300, 200);
        show(tracks);
        AlbumHeaderView *header = view->albumHeader();
        QList<QList<Track>> editorTracks;
        view->setAlbumTagEditorFactory([&](AppState *, const QList<Track> &given, QWidget *parent) {
            editorTracks << given;
            return new QDialog(parent);
        });

        std::unique_ptr<QMenu> menu(header->albumMenu());
        QCOMPARE(titles(menu.get()),
                 (QStringList{"Show Cover", "Play Album", "Open in File Manager", "Search on Discogs", "Edit Tags"}));
        for (const QAction *action : menu->actions())
            QVERIFY2(action->isEnabled(), qPrintable(action->text()));

        item(menu.get(), "Open in File Manager")->trigger();
        QCOMPARE(opened, QList<QUrl>{fixture->folder("Album").url()});

        item(menu.get(), "Edit Tags")->trigger();
        QVERIFY(header->isAlbumTagEditorPresented());
        QCOMPARE(editorTracks.size(), 1);
        QCOMPARE(editorTracks.first().size(), 3);
        view->window()->findChild<QDialog *>()->reject();
        QTRY_VERIFY(!header->isAlbumTagEditorPresented());

        // "Play Album" plays the first track of the shown list (a missing
        // file only reports it).
        item(menu.get(), "Play Album")->trigger();
        QTRY_COMPARE(state().playbackErrorMessage().value_or(QString()), QStringLiteral("File not found: 01.mp3"));
    }

    void albumMenuForAPlaylistAndWithoutCover()
    {
        QList<Track> tracks = someTracks(2);
        tracks[0].artworkData = QByteArray("not a picture");
        show(tracks);
        state().setOpenPlaylist(Playlist(QUuid::createUuid(), QStringLiteral("Road Trip"), {}));
        fixture->probe().setSelectedFolder(std::nullopt);
        AlbumHeaderView *header = view->albumHeader();
        QCOMPARE(header->title(), QStringLiteral("Road Trip"));
        QVERIFY(!header->showsMarkButton());
        QVERIFY(!header->markButton()->isVisible());

        std::unique_ptr<QMenu> menu(header->albumMenu());
        QVERIFY(!item(menu.get(), "Show Cover")->isEnabled());
        QVERIFY(item(menu.get(), "Play Album")->isEnabled());
        QVERIFY(!item(menu.get(), "Open in File Manager")->isEnabled());
        QVERIFY(item(menu.get(), "Search on Discogs")->isEnabled());
        QVERIFY(!item(menu.get(), "Edit Tags")->isEnabled());
        // Disabled items do nothing.
        item(menu.get(), "Open in File Manager")->trigger();
        QVERIFY(opened.isEmpty());
        // Bytes that are no picture draw the placeholder: black around the note.
        QTRY_VERIFY(near(pixel(header->coverButton(), {5, 5}), Qt::black, 1));
    }

    void markButtonMarksTheFolder()
    {
        show(someTracks(2));
        MarkButton *mark = view->albumHeader()->markButton();
        QVERIFY(mark->isVisible());
        QCOMPARE(mark->accessibleName(), QStringLiteral("Mark Folder"));
        QCOMPARE(mark->toolTip(), QStringLiteral("Mark Folder"));
        QVERIFY(!mark->isChecked());
        // On the disc, above the check cut out of it.
        const QPoint centre(16, 11);
        QVERIFY2(near(pixel(mark, centre), MarkButton::unmarkedColor(), 40), qPrintable(describe(pixel(mark, centre))));

        QTest::mouseClick(mark, Qt::LeftButton);
        QVERIFY(state().markedFolderIDs().contains(fixture->folder("Album").id()));
        QVERIFY(mark->isChecked());
        QVERIFY2(near(pixel(mark, centre), OrvantisTheme::highlightText(), 40),
                 qPrintable(describe(pixel(mark, centre))));

        QTest::mouseClick(mark, Qt::LeftButton);
        QVERIFY(!state().markedFolderIDs().contains(fixture->folder("Album").id()));
        QVERIFY(!mark->isChecked());
    }

    // Marked and unmarked are told apart at a glance in every theme: the two
    // symbols differ by 3:1 at least, and each stands 3:1 from the header
    // behind it. The missing cover's note shows on its square too.
    void markStandsOut_data() { themeRows(); }

    void markStandsOut()
    {
        QFETCH(int, theme);
        state().setFollowOSTheme(false);
        state().setSelectedTheme(AppTheme(AppTheme::Value(theme)));
        show(someTracks(2));
        MarkButton *mark = view->albumHeader()->markButton();
        const auto drawn = [&](QColor *behind) {
            // Over the window's own background, as the main window shows it.
            const QImage shown = drawnPane();
            const QRect area(mark->mapTo(view.get(), QPoint(0, 0)), mark->size());
            *behind = shown.pixelColor(area.right() + 10, area.center().y());
            return ViewFixtures::strongestAgainst(shown, area, *behind);
        };
        QColor behind;
        const QColor unmarked = drawn(&behind);
        QTest::mouseClick(mark, Qt::LeftButton);
        QTRY_VERIFY(mark->isChecked());
        QColor behindMarked;
        const QColor marked = drawn(&behindMarked);
        QCOMPARE(behindMarked, behind);
        const QString figures = QStringLiteral("marked %1, unmarked %2 on %3: %4, %5, %6")
                                    .arg(marked.name(), unmarked.name(), behind.name())
                                    .arg(ViewFixtures::contrastRatio(marked, unmarked), 0, 'f', 2)
                                    .arg(ViewFixtures::contrastRatio(marked, behind), 0, 'f', 2)
                                    .arg(ViewFixtures::contrastRatio(unmarked, behind), 0, 'f', 2);
        qInfo("%s", qPrintable(figures));
        QVERIFY2(ViewFixtures::contrastRatio(marked, unmarked) >= 3.0, qPrintable(figures));
        QVERIFY2(ViewFixtures::contrastRatio(marked, behind) >= 3.0, qPrintable(figures));
        QVERIFY2(ViewFixtures::contrastRatio(unmarked, behind) >= 3.0, qPrintable(figures));

        // The missing cover's note is seen on its black square.
        AlbumCoverButton *cover = view->albumHeader()->coverButton();
        const QImage square = cover->grab().toImage();
        const QColor note = ViewFixtures::strongestAgainst(square, square.rect(), Qt::black);
        QVERIFY2(ViewFixtures::contrastRatio(note, Qt::black) >= 3.0, qPrintable(note.name()));
    }

    void coverArrivesFromTheWorkerAndHoverVeils()
    {
        QList<Track> tracks = someTracks(2);
        tracks[0].artworkData = Fixtures::pngCover(400, 200, QColor(200, 40, 40));
        show(tracks);
        AlbumCoverButton *cover = view->albumHeader()->coverButton();
        QCOMPARE(cover->size(), QSize(140, 140));
        // Cropped to fill: the wide picture (its top left quarter darker)
        // covers the whole square, with no bars above or below.
        const QColor red(200, 40, 40);
        QTRY_VERIFY(near(pixel(cover, {135, 135}), red, 6));
        QVERIFY(near(pixel(cover, {135, 3}), red, 6));
        QVERIFY(near(pixel(cover, {3, 3}), red.darker(200), 6));

        QEnterEvent enter(QPointF(70, 70), QPointF(70, 70), cover->mapToGlobal(QPointF(70, 70)));
        QApplication::sendEvent(cover, &enter);
        QVERIFY(view->albumHeader()->artworkHovering());
        // The veil: 30 % black over the picture.
        QTRY_VERIFY(near(pixel(cover, {135, 135}), QColor(140, 28, 28), 6));
        QEvent leave(QEvent::Leave);
        QApplication::sendEvent(cover, &leave);
        QVERIFY(!view->albumHeader()->artworkHovering());
    }

    void coverPreviewOpensAndCloses()
    {
        QList<Track> tracks = someTracks(1);
        tracks[0].artworkData = Fixtures::pngCover(500, 400, QColor(20, 160, 60));
        show(tracks);
        AlbumHeaderView *header = view->albumHeader();
        std::unique_ptr<QMenu> menu(header->albumMenu());
        QVERIFY(item(menu.get(), "Show Cover")->isEnabled());
        item(menu.get(), "Show Cover")->trigger();
        QTRY_VERIFY(header->isCoverPresented());
        AlbumCoverPreviewView *preview = header->coverPreview();
        QCOMPARE(preview->image().size(), QSize(500, 400));
        QVERIFY(QTest::qWaitForWindowExposed(preview));
        // Small enough for the screen: shown at its own size.
        QCOMPARE(preview->size(), QSize(500, 400));
        QCOMPARE(preview->closeButton()->geometry(), QRect(456, 0, 44, 44));
        QCOMPARE(preview->closeButton()->accessibleName(), QStringLiteral("Close"));
        QVERIFY(near(pixel(preview, {250, 300}), QColor(20, 160, 60), 6));
        QTest::mouseClick(preview->closeButton(), Qt::LeftButton);
        QTRY_VERIFY(!header->isCoverPresented());

        // Escape closes it too.
        item(menu.get(), "Show Cover")->trigger();
        QTRY_VERIFY(header->isCoverPresented());
        QVERIFY(QTest::qWaitForWindowExposed(header->coverPreview()));
        QTest::keyClick(header->coverPreview(), Qt::Key_Escape);
        QTRY_VERIFY(!header->isCoverPresented());
    }

    // A small cover is shown at its own size in the middle of a larger black
    // sheet: its close button lies beside the picture, not over it.
    void smallCoverPreviewKeepsItsPictureClear_data()
    {
        QTest::addColumn<QSize>("picture");
        QTest::addColumn<QSize>("sheet");
        QTest::newRow("50 square") << QSize(50, 50) << QSize(200, 200);
        QTest::newRow("wide and low") << QSize(400, 60) << QSize(400, 200);
        QTest::newRow("just under the least side") << QSize(110, 110) << QSize(200, 200);
    }

    void smallCoverPreviewKeepsItsPictureClear()
    {
        QFETCH(QSize, picture);
        QFETCH(QSize, sheet);
        QList<Track> tracks = someTracks(1);
        tracks[0].artworkData = Fixtures::pngCover(picture.width(), picture.height(), QColor(20, 160, 60));
        show(tracks);
        AlbumHeaderView *header = view->albumHeader();
        header->presentCover();
        QTRY_VERIFY(header->isCoverPresented());
        AlbumCoverPreviewView *preview = header->coverPreview();
        QVERIFY(QTest::qWaitForWindowExposed(preview));
        QCOMPARE(preview->size(), sheet);
        const QRect shown = preview->pictureRect().toAlignedRect();
        QCOMPARE(shown.size(), picture);
        QCOMPARE(shown.center(), preview->rect().center());
        QVERIFY2(!preview->closeButton()->geometry().intersects(shown),
                 qPrintable(QStringLiteral("close button over the picture at %1,%2").arg(shown.x()).arg(shown.y())));
        // The whole picture is seen (its top left quarter is the darker one),
        // black around it.
        const QImage grabbed = preview->grab().toImage();
        const QColor green(20, 160, 60);
        QVERIFY(near(grabbed.pixelColor(shown.topLeft()), green.darker(200), 12));
        for (const QPoint corner : {shown.topRight(), shown.bottomLeft(), shown.bottomRight()})
            QVERIFY(near(grabbed.pixelColor(corner), green, 12));
        QCOMPARE(grabbed.pixelColor(2, sheet.height() - 3).rgb(), QColor(Qt::black).rgb());
        ViewFixtures::saveScreenshot(preview,
                                     QStringLiteral("cover-preview-%1x%2").arg(picture.width()).arg(picture.height()));
        preview->reject();
        QTRY_VERIFY(!header->isCoverPresented());
    }

    // A row's number is never cut: a wide one runs into the space after its
    // box, a wider one still pushes the names along.
    void rowNumbersAreWhole_data()
    {
        QTest::addColumn<qint64>("number");
        QTest::newRow("one digit") << qint64(7);
        QTest::newRow("four digits") << qint64(1000);
        QTest::newRow("nine digits") << qint64(123456789);
    }

    void rowNumbersAreWhole()
    {
        QFETCH(qint64, number);
        QList<Track> tracks = someTracks(1);
        tracks[0].trackNumber = number;
        show(tracks);
        const QRect row = rows()->visualRect(view->model()->index(0));
        const QImage shown = rows()->viewport()->grab(row).toImage();
        const QColor back = shown.pixelColor(row.width() - 3, 1);
        // Columns with ink, from the number's start to before the duration.
        QList<int> ink;
        for (int x = 30; x < row.width() - 80; ++x) {
            for (int y = 0; y < shown.height(); ++y) {
                if (ViewFixtures::contrastRatio(shown.pixelColor(x, y), back) > 1.6) {
                    ink << x;
                    break;
                }
            }
        }
        QVERIFY(!ink.isEmpty());
        int numberEnd = ink.first();
        for (const int x : std::as_const(ink)) {
            if (x - numberEnd > 6)
                break;
            numberEnd = x;
        }
        const int namesStart = *std::find_if(ink.cbegin(), ink.cend(), [numberEnd](int x) { return x > numberEnd; });
        const QFontMetrics metrics(OrvantisTheme::font(12, OrvantisTheme::Weight::light));
        const int textEnd = 40 + metrics.horizontalAdvance(QString::number(number));
        QVERIFY2(numberEnd >= textEnd - 3,
                 qPrintable(QStringLiteral("number drawn to %1, its text ends at %2").arg(numberEnd).arg(textEnd)));
        QVERIFY2(namesStart - numberEnd >= 8, qPrintable(QStringLiteral("names at %1").arg(namesStart)));
        ViewFixtures::saveScreenshot(view.get(), QStringLiteral("tracklist-number-%1").arg(number));
        // Numbers that fit leave the names where every row has them.
        if (textEnd <= 40 + 25 + 16 - 10)
            QVERIFY(namesStart <= 40 + 25 + 16 + 2);
    }

    void themeChangeRepaintsWithTheNewPalette()
    {
        show({});
        state().setFollowOSTheme(false);
        state().setSelectedTheme(AppTheme::orvantisDark);
        QVERIFY(near(pixel(view.get(), {450, 100}), OrvantisTheme::windowTracklistSurface()));
        state().setSelectedTheme(AppTheme::systemLight);
        QVERIFY(near(pixel(view.get(), {450, 100}), QColor::fromRgbF(0.961f, 0.961f, 0.961f)));
    }

    // A batch of tag reading names the rows it replaced: those rows alone
    // are compared, and only when the hint fits the list shown.
    void replacedTracksUpdateTheirRows_data()
    {
        QTest::addColumn<QList<int>>("retitled"); // rows read with a new title
        QTest::addColumn<QList<int>>("named");    // positions the hint names
        QTest::addColumn<int>("moved");           // a row whose file changed, or -1
        QTest::addColumn<bool>("taken");          // whether the hint alone updates the rows
        QTest::addColumn<QList<int>>("notified"); // rows told as changed
        QTest::newRow("a batch") << QList<int>{1, 3} << QList<int>{1, 3} << -1 << true << QList<int>{1, 3};
        QTest::newRow("a named row read unchanged") << QList<int>{4} << QList<int>{2, 4} << -1 << true << QList<int>{4};
        QTest::newRow("another file at a named row")
            << QList<int>{1} << QList<int>{1, 2} << 2 << false << QList<int>{1};
        QTest::newRow("a position outside the list")
            << QList<int>{1} << QList<int>{1, 6} << -1 << false << QList<int>{1};
    }

    void replacedTracksUpdateTheirRows()
    {
        QFETCH(QList<int>, retitled);
        QFETCH(QList<int>, named);
        QFETCH(int, moved);
        QFETCH(bool, taken);
        QFETCH(QList<int>, notified);
        const QList<Track> shown = someTracks(6);
        show(shown);
        QAbstractItemModelTester tester(view->model(), QAbstractItemModelTester::FailureReportingMode::QtTest);
        QList<Track> next = shown;
        for (int row : retitled) {
            Track track = next.at(row);
            track.title = QStringLiteral("Read %1").arg(row);
            next[row] = track;
        }
        if (moved >= 0)
            next[moved] = made(fixture->libraryPath(QStringLiteral("Album/elsewhere.mp3")),
                               {.title = QStringLiteral("Elsewhere")});
        QList<qsizetype> positions(named.cbegin(), named.cend());
        QSignalSpy changed(view->model(), &QAbstractItemModel::dataChanged);
        QSignalSpy removed(view->model(), &QAbstractItemModel::rowsRemoved);

        Q_EMIT state().playbackQueueTracksReplaced(next, positions);
        QCOMPARE(view->model()->tracks().constData() == next.constData(), taken);
        fixture->probe().setPlaybackQueue(next);

        QList<int> rowsTold;
        for (const QList<QVariant> &signal : std::as_const(changed)) {
            for (int row = signal.at(0).toModelIndex().row(); row <= signal.at(1).toModelIndex().row(); ++row)
                rowsTold << row;
        }
        if (moved < 0) {
            std::sort(rowsTold.begin(), rowsTold.end());
            QCOMPARE(rowsTold, notified);
        } else {
            QCOMPARE(removed.size(), 1); // the row of the other file is a row of its own
        }
        QCOMPARE(view->model()->rowCount(), next.size());
        for (int row = 0; row < next.size(); ++row)
            QCOMPARE(view->model()->index(row).data(Qt::DisplayRole).toString(), next.at(row).title);
    }

    void enrichmentOfAShownFolderKeepsSelectionAndScroll()
    {
        constexpr int count = 120;
        QStringList files;
        for (int i = 0; i < count; ++i)
            files << QStringLiteral("Big/%1.flac").arg(i, 3, 10, QChar('0'));
        QVERIFY(fixture->makeTracks(files));
        // The last file's read waits until the test lets it go: the reading
        // cannot end before the test has looked, however fast the machine.
        DiskFaults disk({{.marker = "/Big/119.flac", .holdFirstRead = true}});
        // The folder is a library folder from the start, as after a launch: a
        // folder added while the state runs is listed again by the next
        // relocation pass, which would show an empty list in between.
        state().openDirectory(QUrl::fromLocalFile(fixture->libraryPath("Big")));
        fixture->build();
        view = std::make_unique<TrackListView>(&state());
        view->resize(900, 700);
        view->show();
        QVERIFY(QTest::qWaitForWindowExposed(view.get()));
        QTRY_COMPARE(view->model()->rowCount(), count);
        // Placeholders first: the header shows the folder's name meanwhile.
        QVERIFY(readCount(state().playbackQueue()) < count);

        QAbstractItemModelTester tester(view->model(), QAbstractItemModelTester::FailureReportingMode::QtTest);
        QSignalSpy reset(view->model(), &QAbstractItemModel::modelReset);
        QSignalSpy inserted(view->model(), &QAbstractItemModel::rowsInserted);
        QSignalSpy removed(view->model(), &QAbstractItemModel::rowsRemoved);
        QSignalSpy layout(view->model(), &QAbstractItemModel::layoutChanged);
        QSignalSpy changed(view->model(), &QAbstractItemModel::dataChanged);

        rows()->verticalScrollBar()->setValue(1400);
        const int scrolled = rows()->verticalScrollBar()->value();
        QCOMPARE(scrolled, 1400);
        const int first = rows()->indexAt(QPoint(50, 5)).row();
        QTest::mouseClick(rows()->viewport(), Qt::LeftButton, {}, rowCentre(first + 2));
        QTest::mouseClick(rows()->viewport(), Qt::LeftButton, Qt::ControlModifier, rowCentre(first + 5));
        const QSet<QString> selection = state().selectedTrackIDs();
        QCOMPARE(selection.size(), 2);
        QVERIFY(readCount(state().playbackQueue()) < count);

        DiskFaults::releaseHeldReads();
        QTRY_VERIFY_WITH_TIMEOUT(readCount(state().playbackQueue()) == count && !state().metadataLoadingFolderID(),
                                 60000);
        // The rows show what was read.
        QCOMPARE(readCount(view->model()->tracks()), count);

        QCOMPARE(reset.size(), 0);
        QCOMPARE(inserted.size(), 0);
        QCOMPARE(removed.size(), 0);
        QCOMPARE(layout.size(), 0);
        QVERIFY(changed.size() > 0);
        QCOMPARE(rows()->verticalScrollBar()->value(), scrolled);
        QCOMPARE(state().selectedTrackIDs(), selection);
        QModelIndexList selected = rows()->selectionModel()->selectedIndexes();
        std::sort(selected.begin(), selected.end());
        QCOMPARE(selected.size(), 2);
        QCOMPARE(selected[0].row(), first + 2);
        QCOMPARE(selected[1].row(), first + 5);
        QCOMPARE(view->model()->index(first + 2).data(Qt::DisplayRole).toString(), QStringLiteral("Tagged"));
        QCOMPARE(view->albumHeader()->title(), QStringLiteral("Record"));
    }

    // --- From the keyboard ---

    // Tab comes into the pane at the album menu, goes on to the folder mark
    // (while a folder is shown), the rows and out; Shift+Tab walks back. A
    // list without tracks (a folder holding only folders) passes Tab on.
    void tabPassesThroughThePane_data()
    {
        QTest::addColumn<QString>("shown");
        QTest::addColumn<QStringList>("stops");
        QTest::newRow("folder") << "folder" << QStringList{"Album Menu", "Mark Folder", "Tracks", "After"};
        QTest::newRow("playlist") << "playlist" << QStringList{"Album Menu", "Tracks", "After"};
        QTest::newRow("no tracks") << "nothing" << QStringList{"After"};
    }

    void tabPassesThroughThePane()
    {
        QFETCH(QString, shown);
        QFETCH(QStringList, stops);
        showBetweenButtons(shown == QLatin1String("nothing") ? QList<Track>{} : someTracks(3));
        if (shown == QLatin1String("playlist")) {
            state().setOpenPlaylist(Playlist(QUuid::createUuid(), QStringLiteral("Road Trip"), {}));
            fixture->probe().setSelectedFolder(std::nullopt);
        }
        before->setFocus(Qt::OtherFocusReason);
        QTRY_COMPARE(QApplication::focusWidget(), before);

        QStringList forward;
        for (qsizetype i = 0; i < stops.size(); ++i) {
            key(Qt::Key_Tab);
            forward << focusName();
        }
        QCOMPARE(forward, stops);

        QStringList back;
        QStringList expectedBack;
        for (qsizetype i = stops.size() - 2; i >= 0; --i)
            expectedBack << stops.at(i);
        expectedBack << QStringLiteral("Before");
        for (qsizetype i = 0; i < expectedBack.size(); ++i) {
            key(Qt::Key_Tab, Qt::ShiftModifier);
            back << focusName();
        }
        QCOMPARE(back, expectedBack);
    }

    // The album menu opens from Space, Return or Down on the cover square;
    // its items are chosen with the arrows and Return.
    void albumMenuFromTheKeys_data()
    {
        QTest::addColumn<Qt::Key>("opening");
        QTest::addColumn<QString>("choice");
        QTest::newRow("Space, Show Cover") << Qt::Key_Space << "Show Cover";
        QTest::newRow("Return, Play Album") << Qt::Key_Return << "Play Album";
        QTest::newRow("Down, Edit Tags") << Qt::Key_Down << "Edit Tags";
    }

    void albumMenuFromTheKeys()
    {
        QFETCH(Qt::Key, opening);
        QFETCH(QString, choice);
        QList<Track> tracks = someTracks(3);
        tracks[0].artworkData = Fixtures::pngCover(300, 200);
        showBetweenButtons(tracks);
        AlbumHeaderView *header = view->albumHeader();
        int editors = 0;
        view->setAlbumTagEditorFactory([&](AppState *, const QList<Track> &, QWidget *parent) {
            ++editors;
            return new QDialog(parent);
        });
        before->setFocus(Qt::OtherFocusReason);
        key(Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), header->coverButton());

        key(opening);
        QMenu *menu = nullptr;
        QTRY_VERIFY((menu = qobject_cast<QMenu *>(QApplication::activePopupWidget())));
        QCOMPARE(titles(menu),
                 (QStringList{"Show Cover", "Play Album", "Open in File Manager", "Search on Discogs", "Edit Tags"}));
        QTRY_VERIFY(menu->actions().constFirst()->isEnabled());
        for (int i = 0; i < 10 && (!menu->activeAction() || menu->activeAction()->text() != choice); ++i)
            QTest::keyClick(menu, Qt::Key_Down);
        QVERIFY(menu->activeAction());
        QCOMPARE(menu->activeAction()->text(), choice);
        QTest::keyClick(menu, Qt::Key_Return);
        QTRY_VERIFY(!QApplication::activePopupWidget());

        if (choice == QLatin1String("Show Cover")) {
            QTRY_VERIFY(header->isCoverPresented());
            header->coverPreview()->reject();
        } else if (choice == QLatin1String("Play Album")) {
            QTRY_COMPARE(state().playbackErrorMessage().value_or(QString()), QStringLiteral("File not found: 01.mp3"));
        } else {
            QCOMPARE(editors, 1);
            QVERIFY(header->isAlbumTagEditorPresented());
            view->window()->findChild<QDialog *>()->reject();
        }

        // Escape closes the menu and leaves the keys on the square. (The
        // offscreen platform gives a closed sheet's window no successor.)
        QTRY_VERIFY(!QApplication::activeModalWidget());
        window->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(window.get()));
        header->coverButton()->setFocus(Qt::OtherFocusReason);
        key(Qt::Key_Space);
        QTRY_VERIFY(qobject_cast<QMenu *>(QApplication::activePopupWidget()));
        QTest::keyClick(QApplication::activePopupWidget(), Qt::Key_Escape);
        QTRY_VERIFY(!QApplication::activePopupWidget());
        QTRY_COMPARE(QApplication::focusWidget(), header->coverButton());
    }

    // Space and Return on the focused mark button mark and unmark the folder;
    // it is read by its help text.
    void markFolderFromTheKeys()
    {
        showBetweenButtons(someTracks(2));
        MarkButton *mark = view->albumHeader()->markButton();
        before->setFocus(Qt::OtherFocusReason);
        key(Qt::Key_Tab);
        key(Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), mark);
        QCOMPARE(focusName(), mark->toolTip());
        const QString id = fixture->folder(QStringLiteral("Album")).id();
        key(Qt::Key_Space);
        QVERIFY(state().markedFolderIDs().contains(id));
        QVERIFY(mark->isChecked());
        key(Qt::Key_Return);
        QVERIFY(!state().markedFolderIDs().contains(id));
        QVERIFY(!mark->isChecked());
        QCOMPARE(QApplication::focusWidget(), mark);
    }

    // Several rows from the keys alone, as Ctrl+click selects them: Shift
    // with the arrows (or a click) selects from the anchor, Ctrl with them
    // moves only the current row, Ctrl+Space adds or takes it away, Ctrl+A
    // selects every row. The row menu and "Tag Information…" then act on
    // the selection as they do on one made with the pointer.
    void keysSelectSeveralRows()
    {
        const QList<Track> tracks = someTracks(6);
        showBetweenButtons(tracks);
        view->setTagEditorFactory([](AppState *, QWidget *parent) { return new QDialog(parent); });
        const auto ids = [&](std::initializer_list<int> rows) {
            QSet<QString> set;
            for (int row : rows)
                set.insert(tracks.at(row).id());
            return set;
        };
        before->setFocus(Qt::OtherFocusReason);
        for (int i = 0; i < 3; ++i)
            key(Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), rows());

        key(Qt::Key_Down);
        QCOMPARE(state().selectedTrackIDs(), ids({1}));
        key(Qt::Key_Down, Qt::ShiftModifier);
        key(Qt::Key_Down, Qt::ShiftModifier);
        QCOMPARE(state().selectedTrackIDs(), ids({1, 2, 3}));
        key(Qt::Key_Up, Qt::ShiftModifier);
        QCOMPARE(state().selectedTrackIDs(), ids({1, 2}));
        key(Qt::Key_Down, Qt::ControlModifier);
        key(Qt::Key_Down, Qt::ControlModifier);
        QCOMPARE(state().selectedTrackIDs(), ids({1, 2}));
        QCOMPARE(rows()->keyRow().row(), 4);
        key(Qt::Key_Space, Qt::ControlModifier);
        QCOMPARE(state().selectedTrackIDs(), ids({1, 2, 4}));
        key(Qt::Key_Space, Qt::ControlModifier);
        QCOMPARE(state().selectedTrackIDs(), ids({1, 2}));
        key(Qt::Key_Space, Qt::ControlModifier);
        QCOMPARE(state().selectedTrackIDs(), ids({1, 2, 4}));
        // Shift+End from the row last added.
        key(Qt::Key_End, Qt::ShiftModifier);
        QCOMPARE(state().selectedTrackIDs(), ids({4, 5}));
        key(Qt::Key_A, Qt::ControlModifier);
        QCOMPARE(state().selectedTrackIDs(), ids({0, 1, 2, 3, 4, 5}));
        QVERIFY(!state().selectedTrack().has_value() || state().selectedTrack()->id() != tracks.at(5).id());

        // The menu keeps the selection; "Tag Information…" edits all of it.
        QSignalSpy asked(rows(), &TrackRowsView::tagInformationRequested);
        key(Qt::Key_F10, Qt::ShiftModifier);
        QMenu *menu = nullptr;
        QTRY_VERIFY((menu = qobject_cast<QMenu *>(QApplication::activePopupWidget())));
        QCOMPARE(state().selectedTrackIDs(), ids({0, 1, 2, 3, 4, 5}));
        item(menu, QStringLiteral("Tag Information\u2026"))->trigger();
        menu->close();
        QCOMPARE(asked.size(), 1);
        QCOMPARE(state().selectedTrackIDs(), ids({0, 1, 2, 3, 4, 5}));
        const QPointer<QDialog> editor = view->window()->findChild<QDialog *>();
        if (editor)
            editor->reject();
        QTRY_VERIFY(!QApplication::activeModalWidget());
        window->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(window.get()));
        rows()->setFocus(Qt::OtherFocusReason);

        // A plain key selects one row again.
        key(Qt::Key_Up);
        QCOMPARE(state().selectedTrackIDs(), ids({4}));
        // None of it reached the window's keys: nothing plays.
        QVERIFY(!state().audioEngine()->currentTrack().has_value());
    }

    // The focus is seen in every theme: the row the keys act on is ringed
    // when Tab brings the keys (selected or not), as are the album menu and
    // the mark button, each ring 3:1 or more from what lies behind it. A
    // click gives the rows the keys without a ring.
    void focusIsSeen_data() { themeRows(); }

    void focusIsSeen()
    {
        QFETCH(int, theme);
        state().setFollowOSTheme(false);
        state().setSelectedTheme(AppTheme(AppTheme::Value(theme)));
        const QList<Track> tracks = someTracks(4);
        showBetweenButtons(tracks);
        const auto rowRect = [&](int row) {
            const QRect cell = rows()->visualRect(rows()->model()->index(row, 0));
            return QRect(rows()->viewport()->mapTo(view.get(), cell.topLeft()),
                         QSize(rows()->viewport()->width(), cell.height()));
        };
        const auto ringAt = [&](const QRect &ring, const QPoint &behindAt, const QString &what) {
            const ViewFixtures::RingContrast measured = ViewFixtures::ringContrast(drawnPane(), ring, behindAt, what);
            qInfo("%s", qPrintable(measured.figures));
            return std::make_pair(measured.ratio, measured.figures);
        };
        const QString themeName = AppTheme(AppTheme::Value(theme)).rawValue().remove(QLatin1Char(' '));

        // Tab from before the pane onto the rows, nothing selected: the
        // first row (where Down starts) is ringed.
        const QImage unfocused = drawnPane();
        before->setFocus(Qt::OtherFocusReason);
        for (int i = 0; i < 3; ++i)
            key(Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), rows());
        QTRY_VERIFY(drawnPane() != unfocused);
        // Behind a row: its right end, clear of the duration.
        const auto behindRow = [&](int row) { return rowRect(row).topRight() + QPoint(-6, 12); };
        auto [ratio, figures] = ringAt(rowRect(0), behindRow(0), QStringLiteral("current row"));
        QVERIFY2(ratio >= 3.0, qPrintable(figures));

        // A selected row keeps its ring, over the selection's background.
        key(Qt::Key_Down);
        QCOMPARE(state().selectedTrackIDs(), QSet<QString>{tracks.at(1).id()});
        std::tie(ratio, figures) = ringAt(rowRect(1), behindRow(1), QStringLiteral("selected row"));
        QVERIFY2(ratio >= 3.0, qPrintable(figures));
        // Only the current row is ringed.
        std::tie(ratio, figures) = ringAt(rowRect(0), behindRow(0), QStringLiteral("row left"));
        QVERIFY2(ratio < 1.5, qPrintable(figures));
        QVERIFY(
            !ViewFixtures::saveScreenshot(window.get(), QStringLiteral("tracklist-focus-rows-") + themeName).isEmpty());

        // A click takes the keys without a ring.
        QTest::mouseClick(rows()->viewport(), Qt::LeftButton, {}, rowCentre(2));
        QTRY_COMPARE(state().selectedTrackIDs(), QSet<QString>{tracks.at(2).id()});
        std::tie(ratio, figures) = ringAt(rowRect(2), behindRow(2), QStringLiteral("clicked row"));
        QVERIFY2(ratio < 1.5, qPrintable(figures));

        // The album menu's ring lies around the square, on the header.
        AlbumCoverButton *cover = view->albumHeader()->coverButton();
        before->setFocus(Qt::OtherFocusReason);
        key(Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), cover);
        const QRect coverRing(cover->mapTo(view.get(), QPoint(0, 0)) - QPoint(3, 3), cover->size() + QSize(6, 6));
        std::tie(ratio, figures) = ringAt(coverRing, coverRing.topLeft() - QPoint(4, 4), QStringLiteral("album menu"));
        QVERIFY2(ratio >= 3.0, qPrintable(figures));
        QVERIFY(!ViewFixtures::saveScreenshot(window.get(), QStringLiteral("tracklist-focus-album-menu-") + themeName)
                     .isEmpty());

        MarkButton *mark = view->albumHeader()->markButton();
        key(Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), mark);
        const QRect markRing(mark->mapTo(view.get(), QPoint(0, 0)), mark->size());
        std::tie(ratio, figures) =
            ringAt(markRing, markRing.topRight() + QPoint(10, 16), QStringLiteral("mark button"));
        QVERIFY2(ratio >= 3.0, qPrintable(figures));
    }

    void screenshotOfAFolder()
    {
        QList<Track> tracks = someTracks(24);
        tracks[0].artworkData = Fixtures::pngCover(280, 280, QColor(70, 110, 190));
        tracks[3].artist.clear();
        show(tracks, QStringLiteral("Album"), QSize(1000, 700));
        // The player's own theme.
        state().setFollowOSTheme(false);
        state().setSelectedTheme(AppTheme::orvantisDark);
        state().setSelectedTrackIDs({tracks[2].id()});
        state().toggleFavorite(tracks[5]);
        QTRY_VERIFY(view->model()->index(5).data(TrackListModel::IsFavoriteRole).toBool());
        QTest::mouseMove(rows()->viewport(), rowCentre(7));
        QTRY_VERIFY(near(pixel(view->albumHeader()->coverButton(), {70, 70}), QColor(70, 110, 190), 6));
        QVERIFY(!ViewFixtures::saveScreenshot(view.get(), QStringLiteral("tracklist")).isEmpty());
    }

    void readableByAssistiveTechnology()
    {
        show(someTracks(3));
        QAccessible::setActive(true);
        QAccessibleInterface *list = QAccessible::queryAccessibleInterface(rows());
        QVERIFY(list);
        QCOMPARE(list->text(QAccessible::Name), QStringLiteral("Tracks"));
        QVERIFY(list->childCount() >= 3);
        QStringList texts;
        for (int i = 0; i < list->childCount(); ++i)
            texts << list->child(i)->text(QAccessible::Name);
        QVERIFY2(texts.contains(QStringLiteral("2, Blue Harbour, Song 2, 3:01")), qPrintable(texts.join(" | ")));
        // Shift and Ctrl select several rows: the list says so, and is still
        // Qt's own list, its rows reached both ways.
        QVERIFY(list->state().multiSelectable);
        QCOMPARE(list->role(), QAccessible::List);
        QVERIFY(list->tableInterface());
        QAccessibleInterface *first = list->child(0);
        QCOMPARE(first->parent(), list);
        QCOMPARE(list->indexOfChild(first), 0);

        AlbumHeaderView *header = view->albumHeader();
        QCOMPARE(QAccessible::queryAccessibleInterface(header->markButton())->text(QAccessible::Name),
                 QStringLiteral("Mark Folder"));
        QVERIFY(QAccessible::queryAccessibleInterface(header->markButton())->state().checkable);
        QCOMPARE(QAccessible::queryAccessibleInterface(header->coverButton())->text(QAccessible::Name),
                 QStringLiteral("Album Menu"));
        QStringList labels;
        for (QLabel *label : header->findChildren<QLabel *>()) {
            if (label->isVisible())
                labels << QAccessible::queryAccessibleInterface(label)->text(QAccessible::Name);
        }
        for (const char *text : {"Blue Harbour", "Night Lines", "2004", "9:03", "MP3 320 kbps"})
            QVERIFY2(labels.contains(QString::fromUtf8(text)), qPrintable(labels.join(" | ")));
    }
};

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    TrackListViewTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_tracklist_view.moc"
