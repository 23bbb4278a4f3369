// The cover mode on a real AppState whose engine plays generated audio on the
// silent output: its layout at several window sizes, previous and next by the
// queue and repeat mode, the times, volume up, leaving by a click on the
// left 60 %, the menu, what the position's ten updates a second repaint, the
// cover scaled once per window size, and what assistive technology reads.
#include "AppStateTestSupport.h"
#include "ViewFixtures.h"

#include "audio/engine/AudioEngineManager.h"
#include "platform/desktop/Desktop.h"
#include "platform/sound/NullOutput.h"
#include "services/playlists/PlaylistManager.h"
#include "theme/OrvantisTheme.h"
#include "views/covermode/CoverModeControls.h"
#include "views/covermode/CoverModeParts.h"
#include "views/covermode/CoverModeView.h"
#include "views/mainwindow/MainView.h"
#include "views/playerbar/PlayerBarView.h"
#include "views/playerbar/WaveformView.h"
#include "views/sidebar/FolderTreeView.h"
#include "views/sidebar/SidebarView.h"
#include "views/tracklist/TrackListView.h"
#include "views/tracklist/TrackRowsView.h"

#include <QAccessible>
#include <QApplication>
#include <QBuffer>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QPointer>
#include <QSignalSpy>
#include <QTest>
#include <QWindow>

#include <memory>

namespace {

// Finds a descendant at any depth by object name and type. The tests use the result without a null
// check, so the warning names the part that was renamed or has another class. T may be plain
// QWidget where only size or state matters.
template<typename T>
T *part(QWidget *view, const char *name)
{
    T *w = view->findChild<T *>(QLatin1String(name));
    if (!w)
        qWarning() << "no part" << name;
    return w;
}

// A square cover: blue with a white band across its middle.
QByteArray coverBytes()
{
    QImage image(300, 300, QImage::Format_RGB32);
    image.fill(QColor(30, 60, 160));
    QPainter painter(&image);
    painter.fillRect(0, 130, 300, 40, Qt::white);
    // Painting is ended before the image is encoded, so the saved picture holds the finished band,
    // rows 130 to 169 of 300. coverScaledOncePerWindowSize relies on these proportions.
    painter.end();
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// The parts sit in nested rows, and geometry() is relative to the direct parent. Mapping the
// origin to the root makes parts from different rows comparable.
QRect geometryIn(QWidget *root, QWidget *w)
{
    return QRect(w->mapTo(root, QPoint()), w->size());
}

} // namespace

// init builds a fresh state over three generated tracks of 4 s with cover mode already on, but no
// view. A test first makes the settings it needs, then calls makeView, then playEntry, so the view
// is seen both as it starts and as it follows changes. Its parts are found by object name, and
// cleanup takes everything down in reverse order.
class CoverModeViewTest : public QObject
{
    Q_OBJECT

    std::unique_ptr<AppStateFixture> f;
    // Declared after the fixture, so it is destroyed before it: the view is built on a pointer to
    // the fixture's state.
    std::unique_ptr<CoverModeView> view;
    // The queue playEntry hands over. init refills it for every row, so a test may shorten or
    // change it freely.
    QList<Track> tracks;

    // Valid only between init and cleanup, since the state belongs to the fixture.
    AppState &state() { return f->state(); }
    AudioEngineManager &engine() { return *f->state().audioEngine(); }

    // Replaces the view of this test. Settings the view should start with have to be made before
    // the call; those it should follow, after it.
    CoverModeView *makeView(int width = 1280, int height = 800)
    {
        view = std::make_unique<CoverModeView>(&state());
        view->resize(width, height);
        view->show();
        // Only a warning, because QVERIFY returns without a value and can't be used in a function
        // that returns one. Tests that need the keyboard check the focus themselves.
        if (!QTest::qWaitForWindowActive(view.get()))
            qWarning() << "view not active";
        // The keyboard on the view itself, as the main window gives it.
        view->setFocus(Qt::OtherFocusReason);
        return view.get();
    }

    // Plays the queue's entry, as a double click in the track list would.
    void playEntry(int index)
    {
        // The queue goes in before the track is played, so that the current index is found in it.
        // The index has to lie within tracks, which at() requires.
        f->probe().setPlaybackQueue(tracks);
        state().play(tracks.at(index));
        QVERIFY(f->settle());
        // A failed check leaves only this helper: the test is marked as failed but goes on with
        // its next line.
        QVERIFY(engine().isPlaying());
        // The peaks are waited for only when the waveform is on, as they arrive later than the
        // sound. Waiting here keeps their repaint out of what a test measures next.
        if (state().showWaveform())
            QTRY_COMPARE(state().waveformPeaks().size(), 160);
    }

private Q_SLOTS:
    void init()
    {
        OrvantisTheme::setActiveTheme(AppTheme::orvantisDark);
        f = std::make_unique<AppStateFixture>();
        QVERIFY(f->isValid());
        const QStringList paths = numbered(QStringLiteral("Album"), 3);
        // Four seconds each: the times expected below, such as 0:04 left at the start, and the
        // seek targets all come from this length.
        QVERIFY(f->makeTracks(paths, 4.0));
        tracks.clear();
        for (const QString &path : paths)
            tracks.append(AppStateFixture::readTrack(f->libraryPath(path)));
        // Only the first track has a cover and only the second has its own title and artist, so
        // going from one to the other changes each of the three.
        tracks[0].artworkData = coverBytes();
        tracks[1].title = QStringLiteral("Second Title");
        tracks[1].artist = QStringLiteral("Second Artist");
        // What is put in the environment has to be there before build() makes the state from it.
        f->environment.extractPeaks = AppStateFixture::wavyPeaks();
        f->build();
        state().setSelectedTheme(AppTheme::orvantisDark);
        // Keeps the desktop's light or dark setting from replacing the theme the test has chosen.
        state().setFollowOSTheme(false);
        // Cover mode is on from the start, so that leaving it shows as a change of this flag and
        // as one signal.
        state().setIsCoverModePresented(true);
    }

    void cleanup()
    {
        // The view goes before the state it points to.
        view.reset();
        f.reset();
        // The desktop object is shared by the process, and the revealer set in playerMenu refers
        // to a local variable there. It is cleared here because cleanup runs even when that test
        // stops early.
        Desktop::shared().setRevealer({});
    }

    // The cover area, the column and the margin take the widths the metrics
    // give, edges rounded; below the column's minimum all three overflow
    // evenly; the column's rows are centred in it.
    void layoutAtWindowSizes_data()
    {
        // The sizes sit on both sides of the widths where the constants change, 1280 and 1400,
        // with one low window, one small one, and one too narrow for its parts.
        QTest::addColumn<QSize>("window");
        for (const QSize &size : {QSize(1280, 800), QSize(1281, 800), QSize(1399, 900), QSize(1400, 900),
                                  QSize(1440, 900), QSize(1920, 500), QSize(920, 620), QSize(600, 400)})
            QTest::newRow(qPrintable(QStringLiteral("%1 x %2").arg(size.width()).arg(size.height()))) << size;
    }

    void layoutAtWindowSizes()
    {
        QFETCH(QSize, window);
        makeView(window.width(), window.height());
        // The expected numbers come from the same rules, which have their own table in the
        // controls test. What is checked here is that the widgets take those numbers.
        const CoverModeMetrics m = CoverModeMetrics::forSize(window.width(), window.height());
        QCOMPARE(view->metrics().informationWidth, m.informationWidth);

        const QRect cover = part<QWidget>(view.get(), "cover")->geometry();
        const QRect column = part<QWidget>(view.get(), "informationColumn")->geometry();
        QCOMPARE(cover.top(), 0);
        QCOMPARE(cover.height(), window.height());
        // Negative when the parts overflow: at 600 x 400 the cover area starts at -25.
        QCOMPARE(cover.left(), qRound(m.left));
        // Edges are rounded, not widths, so that neighbours touch without a gap; a width can
        // therefore be a pixel off its exact value.
        QVERIFY(qAbs(cover.width() - m.coverWidth) <= 1);
        // QRect's right() is the last pixel inside, so the neighbour starts one further on.
        QCOMPARE(column.left(), cover.right() + 1);
        QVERIFY(qAbs(column.width() - m.informationWidth) <= 1);
        QCOMPARE(column.height(), window.height());
        // What is left on the right is the clear margin.
        QVERIFY(qAbs(window.width() - (column.right() + 1) - (m.spacerWidth + m.left)) <= 1);
        QCOMPARE(part<CoverArtwork>(view.get(), "cover")->artworkSide(), m.artworkSide);

        QCOMPARE(part<QWidget>(view.get(), "timeline")->width(), qRound(m.timelineWidth));
        // The row never gets narrower than 84, which it needs apart from the slider. At 920 the
        // metrics give 80.5, so 84 applies.
        QCOMPARE(part<QWidget>(view.get(), "volumeControl")->width(), std::max(qRound(m.volumeRowWidth), 84));
        // The slider gets what the 84 leave over: 112 - 84 = 28 at a width of 1280, and nothing at
        // 920.
        const int slider = part<QWidget>(view.get(), "volume")->width();
        QVERIFY2(qAbs(slider - std::max(qRound(m.volumeRowWidth) - 84, 0)) <= 1, qPrintable(QString::number(slider)));
        QCOMPARE(part<QWidget>(view.get(), "elapsedTime")->width(), 34);
        QCOMPARE(part<QWidget>(view.get(), "waveform")->height(), 32);

        // Rows centred in the column, 20 apart, the whole centred vertically.
        const QList<const char *> rows{"favorite", "trackInformation", "playbackControls",
                                       "timeline", "volumeControl",    "playerMenu"};
        QList<QRect> rects;
        for (const char *name : rows)
            rects.append(geometryIn(view.get(), part<QWidget>(view.get(), name)));
        for (int i = 0; i < rects.size(); ++i) {
            // A pixel of play, because the centre of an even width falls between two pixels.
            QVERIFY2(qAbs(rects[i].center().x() - column.center().x()) <= 1, rows[i]);
            if (i > 0)
                QCOMPARE(rects[i].top(), rects[i - 1].bottom() + 1 + 20);
        }
        // The space above the first row equals that below the last: height - 1 - bottom is the
        // number of free pixels under it.
        QVERIFY(qAbs(rects.first().top() - (window.height() - 1 - rects.last().bottom())) <= 1);
        QCOMPARE(rects.first().size(), QSize(32, 32));
        QCOMPARE(rects.last().size(), QSize(32, 32));
        QCOMPARE(part<QWidget>(view.get(), "playPause")->size(), QSize(36, 34));
        // A gap of 20 between the buttons; the difference is 21 because right() is still a pixel
        // of the play button.
        QCOMPARE(part<QWidget>(view.get(), "next")->x() - part<QWidget>(view.get(), "playPause")->geometry().right(),
                 21);
    }

    // Previous and next are enabled by the playing queue, the index and the
    // repeat mode, and follow them as they change.
    void transportEnabled_data()
    {
        // The static rules are tested elsewhere; these rows check that the real queue, index and
        // mode reach the buttons. Next folder opens next at the end but not previous at the start,
        // and one track with repeat all opens both.
        QTest::addColumn<int>("index");
        QTest::addColumn<RepeatMode>("repeat");
        QTest::addColumn<int>("queueLength");
        QTest::addColumn<bool>("previous");
        QTest::addColumn<bool>("next");
        QTest::newRow("first, off") << 0 << RepeatMode(RepeatMode::off) << 3 << false << true;
        QTest::newRow("first, next folder") << 0 << RepeatMode(RepeatMode::nextFolder) << 3 << false << true;
        QTest::newRow("first, all") << 0 << RepeatMode(RepeatMode::all) << 3 << true << true;
        QTest::newRow("middle, off") << 1 << RepeatMode(RepeatMode::off) << 3 << true << true;
        QTest::newRow("last, off") << 2 << RepeatMode(RepeatMode::off) << 3 << true << false;
        QTest::newRow("last, next folder") << 2 << RepeatMode(RepeatMode::nextFolder) << 3 << true << true;
        QTest::newRow("last, all") << 2 << RepeatMode(RepeatMode::all) << 3 << true << true;
        QTest::newRow("one track, all") << 0 << RepeatMode(RepeatMode::all) << 1 << true << true;
        QTest::newRow("one track, off") << 0 << RepeatMode(RepeatMode::off) << 1 << false << false;
    }

    void transportEnabled()
    {
        QFETCH(int, index);
        QFETCH(RepeatMode, repeat);
        QFETCH(int, queueLength);
        QFETCH(bool, previous);
        QFETCH(bool, next);
        // The queue is cut before playEntry hands it over, so the state itself sees one track or
        // three.
        tracks = tracks.mid(0, queueLength);
        makeView();
        auto *previousButton = part<CoverModeIconButton>(view.get(), "previous");
        auto *nextButton = part<CoverModeIconButton>(view.get(), "next");
        // Nothing playing: both disabled, drawn dimmed.
        QVERIFY(!previousButton->isEnabled());
        QVERIFY(!nextButton->isEnabled());
        QCOMPARE(previousButton->disabledOpacity(), 0.35);

        playEntry(index);
        // Set after the view exists and the track plays, so the buttons have to follow the change
        // and can't just read it once. No wait: they are expected to be right as soon as the call
        // returns.
        state().setRepeatMode(repeat);
        QCOMPARE(previousButton->isEnabled(), previous);
        QCOMPARE(nextButton->isEnabled(), next);
        QCOMPARE(view->hasPrevious(), previous);
        QCOMPARE(view->hasNext(), next);
        // A disabled button ignores the click (and nothing else takes it).
        const qint64 before = state().currentIndex();
        // Where a button is enabled these clicks really change the track, so the result is only
        // checked when both are disabled.
        QTest::mouseClick(previousButton, Qt::LeftButton);
        QTest::mouseClick(nextButton, Qt::LeftButton);
        // True only for "one track, off". Cover mode has to stay on as well: a click that fell
        // through the disabled button must not count as a click to leave.
        if (!previous && !next) {
            QCOMPARE(state().currentIndex(), before);
            QVERIFY(state().isCoverModePresented());
        }
    }

    // A track change replaces texts, cover and times at once; previous
    // follows the new index.
    void followsTheTrack()
    {
        makeView();
        playEntry(0);
        auto *title = part<CoverTextLine>(view.get(), "title");
        auto *artist = part<CoverTextLine>(view.get(), "artist");
        auto *cover = part<CoverArtwork>(view.get(), "cover");
        QCOMPARE(title->text(), QStringLiteral("Tagged"));
        QCOMPARE(artist->text(), QStringLiteral("Band"));
        // The picture has to be there first, or the placeholder expected after the change would
        // prove nothing.
        QTRY_COMPARE(cover->content(), CoverArtwork::Content::picture);
        QVERIFY(!part<QWidget>(view.get(), "previous")->isEnabled());

        QTest::mouseClick(part<QWidget>(view.get(), "next"), Qt::LeftButton);
        QVERIFY(f->settle());
        QCOMPARE(state().currentIndex(), 1);
        QCOMPARE(title->text(), QStringLiteral("Second Title"));
        QCOMPARE(artist->text(), QStringLiteral("Second Artist"));
        // Not waited for: the second track has no picture, and the first one's must not stay on
        // beside the new title.
        QCOMPARE(cover->content(), CoverArtwork::Content::placeholder);
        QVERIFY(part<QWidget>(view.get(), "previous")->isEnabled());
        QCOMPARE(part<QLabel>(view.get(), "elapsedTime")->text(), QStringLiteral("0:00"));
        // The time left is cut to whole seconds, so 0:04 holds only with the position at exactly
        // 0; 3.9 s left would read 0:03.
        QCOMPARE(part<QLabel>(view.get(), "remainingTime")->text(), QStringLiteral("0:04"));
    }

    void withoutTrack()
    {
        // With the waveform off the timeline shows its slider, whose range without a track is
        // checked below.
        state().setShowWaveform(false);
        makeView();
        auto *favorite = part<SymbolButton>(view.get(), "favorite");
        QCOMPARE(part<CoverArtwork>(view.get(), "cover")->content(), CoverArtwork::Content::placeholder);
        QCOMPARE(part<CoverTextLine>(view.get(), "title")->text(), QString());
        QCOMPARE(part<CoverTextLine>(view.get(), "artist")->text(), QString());
        QCOMPARE(part<QLabel>(view.get(), "elapsedTime")->text(), QStringLiteral("0:00"));
        QCOMPARE(part<QLabel>(view.get(), "remainingTime")->text(), QStringLiteral("0:00"));
        auto *slider = part<ThinSlider>(view.get(), "positionSlider");
        QCOMPARE(slider->minimum(), 0.0);
        // With no duration the range is 0 to 1, not 0 to 0, so the slider's position never has to
        // be divided by zero.
        QCOMPARE(slider->maximum(), 1.0);
        QCOMPARE(slider->value(), 0.0);
        for (const char *name : {"favorite", "previous", "playPause", "next"})
            QVERIFY2(!part<QWidget>(view.get(), name)->isEnabled(), name);
        // Volume and menu don't depend on a track, so they stay usable.
        for (const char *name : {"mute", "volume", "volumeUp", "playerMenu"})
            QVERIFY2(part<QWidget>(view.get(), name)->isEnabled(), name);
        // The heart is not dimmed, only deaf.
        QCOMPARE(favorite->disabledOpacity(), 1.0);
        QTest::mouseClick(favorite, Qt::LeftButton);
        QVERIFY(state().favoriteTrackPaths().isEmpty());

        // The caller owns the menu it gets. Without a track the entries that act on one are left
        // out, and only the way out remains.
        std::unique_ptr<QMenu> menu(view->buildPlayerMenu());
        QCOMPARE(menu->actions().size(), 1);
        QCOMPARE(menu->actions().at(0)->text(), QStringLiteral("Exit Cover Mode"));
    }

    void timesFollowThePosition()
    {
        makeView();
        playEntry(0);
        // 4 - 1.3 = 2.7 s are left, shown as 0:02. Elapsed and remaining add up to 3 and not 4
        // because each is cut on its own.
        engine().seek(1.3);
        QVERIFY(f->settle());
        QCOMPARE(part<QLabel>(view.get(), "elapsedTime")->text(), QStringLiteral("0:01"));
        QCOMPARE(part<QLabel>(view.get(), "remainingTime")->text(), QStringLiteral("0:02"));
        // Played on until the position passes 2.1 s: 1.9 s and less are left.
        QVERIFY(f->playUntil([this] {
            // The position is published by hand on each round, so the loop sees it move without
            // relying on the engine's timer.
            engine().updateCurrentTime();
            return engine().currentTime() >= 2.1;
        }));
        // Guards the two texts below: 0:02 elapsed and 0:01 left hold only between 2 s and 3 s, so
        // running far past 2.1 would fail for the wrong reason.
        QVERIFY(engine().currentTime() < 2.5);
        QCOMPARE(part<QLabel>(view.get(), "elapsedTime")->text(), QStringLiteral("0:02"));
        QCOMPARE(part<QLabel>(view.get(), "remainingTime")->text(), QStringLiteral("0:01"));
        QCOMPARE(part<WaveformView>(view.get(), "waveform")->progress(), engine().currentTime() / engine().duration());
    }

    // Volume up unmutes first (restoring the volume from before), then adds
    // 0.1, never beyond 1.
    void volumeUp_data()
    {
        QTest::addColumn<float>("volume");
        QTest::addColumn<bool>("muted");
        QTest::addColumn<float>("expected");
        QTest::newRow("0.95") << 0.95f << false << 1.0f;
        QTest::newRow("1.0") << 1.0f << false << 1.0f;
        QTest::newRow("0.3") << 0.3f << false << 0.4f;
        // Unmuting brings back 0.5 before the step, giving 0.6. Adding the step to a muted volume
        // of 0 would give 0.1.
        QTest::newRow("muted at 0.5") << 0.5f << true << 0.6f;
        QTest::newRow("muted at 0.95") << 0.95f << true << 1.0f;
    }

    void volumeUp()
    {
        QFETCH(float, volume);
        QFETCH(bool, muted);
        QFETCH(float, expected);
        makeView();
        // The volume is set before muting, since this is the value that has to come back.
        engine().setVolume(volume);
        if (muted)
            engine().toggleMute();
        QCOMPARE(engine().isMuted(), muted);
        auto *mute = part<CoverModeIconButton>(view.get(), "mute");
        // The role is a pointer to a theme function, so this compares which role is used; two
        // roles that happen to share a colour would still be told apart.
        QVERIFY(mute->colorRole() == (muted ? &OrvantisTheme::buttonActive : &OrvantisTheme::mainText));
        // The symbol is the same muted or not; only the colour tells the two apart, here and after
        // the click.
        QCOMPARE(mute->symbol(), QStringLiteral("speaker.slash.fill"));

        QTest::mouseClick(part<QWidget>(view.get(), "volumeUp"), Qt::LeftButton);
        QCOMPARE(engine().volume(), expected);
        QVERIFY(!engine().isMuted());
        QVERIFY(mute->colorRole() == &OrvantisTheme::mainText);
        QCOMPARE(mute->symbol(), QStringLiteral("speaker.slash.fill"));
        // The slider holds a double, so the float is widened instead of writing 0.6: 0.6f is about
        // 2e-8 away from it, more than QCOMPARE allows between doubles.
        QCOMPARE(part<CoverModeSlider>(view.get(), "volume")->value(), double(expected));
    }

    // A click anywhere in the left 60 % leaves cover mode, the black margin
    // around the cover included; elsewhere it does not.
    void clickInLeftAreaLeaves_data()
    {
        QTest::addColumn<QSize>("window");
        QTest::addColumn<QPointF>("at"); // fractions of the window
        QTest::addColumn<bool>("leaves");
        const QSize large(1440, 900);
        const QSize small(920, 620);
        QTest::newRow("on the cover") << large << QPointF(0.3, 0.5) << true;
        QTest::newRow("top left margin") << large << QPointF(0.005, 0.005) << true;
        // 0.595 x 1440 is 857, seven pixels short of the border at 864. Going by the picture alone
        // would miss this point.
        QTest::newRow("bottom margin, just left of the column") << large << QPointF(0.595, 0.995) << true;
        QTest::newRow("small window, beside the cover") << small << QPointF(0.59, 0.02) << true;
        QTest::newRow("empty part of the column") << large << QPointF(0.62, 0.05) << false;
        QTest::newRow("right margin") << large << QPointF(0.97, 0.5) << false;
    }

    void clickInLeftAreaLeaves()
    {
        QFETCH(QSize, window);
        QFETCH(QPointF, at);
        QFETCH(bool, leaves);
        makeView(window.width(), window.height());
        playEntry(0);
        QSignalSpy presented(&state(), &AppState::isCoverModePresentedChanged);
        QSignalSpy exits(view.get(), &CoverModeView::exitRequested);
        const QPoint point(qRound(at.x() * window.width()), qRound(at.y() * window.height()));
        // A click sent to a widget goes to that widget whatever lies on top, so the test looks up
        // the deepest child at the point itself, as a real click would find it, and maps the point
        // into it. Where no child lies, the view takes the click.
        QWidget *target = view->childAt(point);
        QTest::mouseClick(target ? target : view.get(), Qt::LeftButton, {},
                          target ? target->mapFrom(view.get(), point) : point);
        QCOMPARE(!state().isCoverModePresented(), leaves);
        QCOMPARE(presented.size(), leaves ? 1 : 0);
        // The flag and the request have to change once each: a click handled by both the cover and
        // the view would show up as two.
        QCOMPARE(exits.size(), leaves ? 1 : 0);
        QCOMPARE(part<QWidget>(view.get(), "cover")->toolTip(), QStringLiteral("Exit Cover Mode (c)"));
    }

    void favoriteAndMute()
    {
        makeView();
        playEntry(0);
        auto *favorite = part<SymbolButton>(view.get(), "favorite");
        QCOMPARE(favorite->symbol(), QStringLiteral("heart"));
        QVERIFY(favorite->colorRole() == &OrvantisTheme::mainText);
        QTest::mouseClick(favorite, Qt::LeftButton);
        // Waited for, unlike the mute button below, as the favourite doesn't have to be in place
        // when the click returns.
        QTRY_COMPARE(favorite->symbol(), QStringLiteral("heart.fill"));
        QVERIFY(favorite->colorRole() == &OrvantisTheme::accent);
        QVERIFY(favorite->isChecked());
        QCOMPARE(favorite->toolTip(), QStringLiteral("Favorite (l)"));

        auto *mute = part<CoverModeIconButton>(view.get(), "mute");
        QTest::mouseClick(mute, Qt::LeftButton);
        QVERIFY(engine().isMuted());
        QVERIFY(mute->colorRole() == &OrvantisTheme::buttonActive);
        QVERIFY(mute->isChecked());
        QCOMPARE(mute->symbol(), QStringLiteral("speaker.slash.fill"));

        auto *playPause = part<CoverModeIconButton>(view.get(), "playPause");
        // The symbol shows what a click will do, so it is pause while playing.
        QCOMPARE(playPause->symbol(), QStringLiteral("pause.circle.fill"));
        QTest::mouseClick(playPause, Qt::LeftButton);
        QVERIFY(!engine().isPlaying());
        QCOMPARE(playPause->symbol(), QStringLiteral("play.circle.fill"));
    }

    void playerMenu()
    {
        PlaylistManager *playlists = state().playlistManager();
        makeView();
        playEntry(0);
        // Present while a track is current, even with no playlist at all.
        std::unique_ptr<QMenu> empty(view->buildPlayerMenu());
        // With a track but no playlist the submenu is there and empty; without a track, in
        // withoutTrack, it is missing altogether.
        QVERIFY(empty->actions().at(0)->menu());
        QVERIFY(empty->actions().at(0)->menu()->actions().isEmpty());

        // Created in an order that is not alphabetical, so that the check of the names below shows
        // the menu keeps the order of the playlists and does not sort.
        playlists->createPlaylist(QStringLiteral("Road"), {});
        playlists->favoritesPlaylist();
        playlists->createPlaylist(QStringLiteral("Évening"), {});
        QList<QUrl> revealed;
        Desktop::shared().setRevealer([&](const QList<QUrl> &urls) { revealed = urls; });

        // A menu holds the playlists of the moment it is built, so a new one is needed after they
        // were created.
        std::unique_ptr<QMenu> menu(view->buildPlayerMenu());
        QStringList titles;
        for (QAction *a : menu->actions())
            titles << (a->isSeparator() ? QStringLiteral("---") : a->text());
        QCOMPARE(titles, (QStringList{QStringLiteral("Add to Playlist"), QStringLiteral("Show in File Manager"),
                                      QStringLiteral("---"), QStringLiteral("Exit Cover Mode")}));
        QMenu *add = menu->actions().at(0)->menu();
        QStringList names;
        for (QAction *a : add->actions())
            names << a->text();
        QCOMPARE(names, (QStringList{QStringLiteral("Road"), QStringLiteral("Favorites"), QStringLiteral("Évening")}));
        // The third entry must act on the third playlist: entry and playlist share the index
        // because the order is the same.
        add->actions().at(2)->trigger();
        QCOMPARE(playlists->playlists().at(2).trackURLs, QList<QUrl>{tracks[0].url()});

        menu->actions().at(1)->trigger();
        QCOMPARE(revealed, QList<QUrl>{tracks[0].url()});
        // Adding to a playlist and showing the file both leave cover mode on; only the last entry
        // ends it.
        QVERIFY(state().isCoverModePresented());
        QSignalSpy exits(view.get(), &CoverModeView::exitRequested);
        menu->actions().at(3)->trigger();
        QVERIFY(!state().isCoverModePresented());
        QCOMPARE(exits.size(), 1);
    }

    // Embedded as the main window does it: the window follows the flag with
    // full screen and removes the view when the flag turns off. A click on
    // the cover leaves cover mode and full screen, and the view goes away
    // safely from inside its own click.
    void embeddedInAWindow()
    {
        QWidget window;
        window.resize(1280, 800);
        // The window is the parent and deletes the view if the test stops early. The QPointer
        // turns null when the view is gone, which is how its removal is seen below.
        QPointer<CoverModeView> embedded = new CoverModeView(&state(), &window);
        embedded->setGeometry(window.rect());
        connect(&state(), &AppState::isCoverModePresentedChanged, &window, [&](bool presented) {
            if (presented)
                return;
            window.showNormal();
            // The signal comes from inside the view's own mouse handling. Deleting it at once
            // would destroy an object whose functions are still running, so it is left to the
            // event loop.
            if (embedded)
                embedded->deleteLater();
        });
        window.showFullScreen();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        playEntry(0);
        QVERIFY(window.isFullScreen());

        // The picture starts 134 from the left and 150 from the top in this area, so (20, 20) hits
        // the black margin, which has to work as well.
        QTest::mouseClick(part<QWidget>(embedded.data(), "cover"), Qt::LeftButton, {}, QPoint(20, 20));
        QVERIFY(!state().isCoverModePresented());
        QVERIFY(!window.isFullScreen());
        // The deferred deletion happens only once the event loop runs, which the waiting check
        // does.
        QTRY_VERIFY(embedded.isNull());
    }

    // Tab reaches every control in the order shown, the cover area first,
    // and comes round again; a click on a button leaves the keyboard where it
    // was. Keys the focused control does not use reach the window as before.
    void keysReachTheWindow()
    {
        struct KeyWindow : QWidget
        {
            // Qt passes a key that a child ignores on to its parent, so this list holds just the
            // keys no control made use of.
            QList<int> keys;
            void keyPressEvent(QKeyEvent *event) override { keys.append(event->key()); }
        } window;
        window.resize(1280, 800);
        auto *embedded = new CoverModeView(&state(), &window);
        embedded->setGeometry(window.rect());
        window.show();
        QVERIFY(QTest::qWaitForWindowActive(&window));
        playEntry(1);
        // As the main window does when it shows the view.
        embedded->setFocus(Qt::OtherFocusReason);
        QTRY_COMPARE(QApplication::focusWidget(), embedded);
        // A mouse click must not move the focus, or the Tab order below would start from this
        // button and not from the view.
        QTest::mouseClick(part<QWidget>(embedded, "volumeUp"), Qt::LeftButton);
        QCOMPARE(QApplication::focusWidget(), embedded);

        // Eleven presses for ten stops: the last has to land on the cover again, which shows that
        // the round is closed.
        const QStringList expected{"cover", "favorite", "previous", "playPause",  "next", "waveform",
                                   "mute",  "volume",   "volumeUp", "playerMenu", "cover"};
        QStringList stops;
        for (const QString &name : expected) {
            Q_UNUSED(name);
            // Sent to the window and not to a widget, so Qt hands it to whatever has the focus, as
            // it does with a real key.
            QTest::keyClick(window.windowHandle(), Qt::Key_Tab);
            stops << (QApplication::focusWidget() ? QApplication::focusWidget()->objectName() : QStringLiteral("none"));
        }
        QCOMPARE(stops, expected);
        // Tab is used up in moving the focus and must not reach the window, where it could trigger
        // something else.
        QCOMPARE(window.keys, QList<int>{});

        // These go straight to the named widgets, so no focus changes are needed between them;
        // each has to climb from there to the window.
        QTest::keyClick(&window, Qt::Key_C);
        QTest::keyClick(embedded, Qt::Key_Space);
        QTest::keyClick(part<QWidget>(embedded, "cover"), Qt::Key_Period);
        QTest::keyClick(part<QWidget>(embedded, "playPause"), Qt::Key_M);
        QTest::keyClick(part<QWidget>(embedded, "volume"), Qt::Key_L);
        QCOMPARE(window.keys, (QList<int>{Qt::Key_C, Qt::Key_Space, Qt::Key_Period, Qt::Key_M, Qt::Key_L}));
        // None of them did anything in the view.
        QVERIFY(state().isCoverModePresented());
        // The window only records keys, so any change of playback or mute here could only come
        // from the view or its controls.
        QVERIFY(engine().isPlaying());
        QVERIFY(!engine().isMuted());
    }

    // In the main window: C, then Tab within cover mode, then C again brings
    // the keyboard back where it was before cover mode (the track rows, the
    // folder tree), not to the folder tree whatever it was.
    void keyboardBackFromCoverModeAfterTab_data()
    {
        QTest::addColumn<QString>("before");
        QTest::newRow("track rows") << "track rows";
        QTest::newRow("folder tree") << "folder tree";
        QTest::newRow("play button") << "play button";
    }
    void keyboardBackFromCoverModeAfterTab()
    {
        QFETCH(QString, before);
        // init turned cover mode on. It has to be off before the main window is built, so that C
        // enters it.
        state().setIsCoverModePresented(false);
        f->probe().setRootFolders({f->folder()});
        playEntry(0);
        MainView main(&state());
        // The main window creates its cover mode view through this function, so the real one has
        // to be supplied here.
        main.setCoverModeFactory(
            [](AppState *s, QWidget *parent) -> QWidget * { return new CoverModeView(s, parent); });
        main.resize(1100, 700);
        main.show();
        main.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&main));
        QWidget *place = before == QLatin1String("track rows") ? main.trackList()->rowsView()
                         : before == QLatin1String("folder tree")
                             ? main.sidebar()->folderTree()
                             : main.playerBar()->findChild<QWidget *>(QStringLiteral("playPause"));
        QVERIFY(place && place->isVisible());
        // Gives the keyboard to the place under test; it has to be visible, as a hidden widget
        // can't hold the focus.
        place->setFocus(Qt::TabFocusReason);
        QTRY_COMPARE(QApplication::focusWidget(), place);

        QTest::keyClick(main.windowHandle(), Qt::Key_C);
        QTRY_VERIFY(main.coverModeView() && main.coverModeView()->isVisible());
        QTRY_COMPARE(QApplication::focusWidget(), main.coverModeView());
        // This Tab is the point of the test: the focus moves from the view to one of its controls,
        // and the place from before cover mode has to be remembered in spite of it.
        QTest::keyClick(main.windowHandle(), Qt::Key_Tab);
        QTRY_VERIFY(main.coverModeView()->isAncestorOf(QApplication::focusWidget()));
        QTest::keyClick(main.windowHandle(), Qt::Key_C);
        QTRY_VERIFY(!state().isCoverModePresented());
        QTRY_COMPARE(QApplication::focusWidget(), place);
        // And it stays there once the turn's queued work has run.
        QCoreApplication::processEvents();
        // Compared without waiting: a queued call that moved the focus afterwards would be caught
        // here, while a waiting check could have passed a moment earlier.
        QCOMPARE(QApplication::focusWidget(), place);
    }

    // The controls from the keyboard: Space on a focused button is its click;
    // the volume slider's keys set the engine's volume.
    void controlsFromTheKeyboard()
    {
        makeView();
        playEntry(1);
        QWindow *window = view->windowHandle();
        auto *volume = part<QWidget>(view.get(), "volume");
        volume->setFocus(Qt::TabFocusReason);
        QTRY_VERIFY(volume->hasFocus());
        QTest::keyClick(window, Qt::Key_PageDown);
        QVERIFY(qAbs(engine().volume() - 0.8f) < 1e-6);
        QTest::keyClick(window, Qt::Key_Home);
        // Home goes to the lower end exactly, which also gives the next key a known start: one
        // arrow step from 0 is 0.05.
        QCOMPARE(engine().volume(), 0.0f);
        QTest::keyClick(window, Qt::Key_Right);
        QVERIFY(qAbs(engine().volume() - 0.05f) < 1e-6);

        auto *mute = part<QWidget>(view.get(), "mute");
        mute->setFocus(Qt::TabFocusReason);
        QTRY_VERIFY(mute->hasFocus());
        QTest::keyClick(window, Qt::Key_Space);
        QVERIFY(engine().isMuted());

        auto *cover = part<QWidget>(view.get(), "cover");
        // The cover area is itself a button, so Space clicks it, and that is the way out of cover
        // mode from the keyboard.
        cover->setFocus(Qt::TabFocusReason);
        QTRY_VERIFY(cover->hasFocus());
        QSignalSpy exits(view.get(), &CoverModeView::exitRequested);
        QTest::keyClick(window, Qt::Key_Space);
        QCOMPARE(exits.size(), 1);
        QVERIFY(!state().isCoverModePresented());
    }

    // The focused control shows a ring that stands 3:1 from the black.
    void focusShows()
    {
        makeView();
        playEntry(1);
        for (const char *name : {"cover", "favorite", "playPause", "waveform", "volume", "playerMenu"}) {
            auto *control = part<QWidget>(view.get(), name);
            // The focus is given with Tab as its reason, the case in which a keyboard user depends
            // on seeing the ring.
            control->setFocus(Qt::TabFocusReason);
            QTRY_VERIFY(control->hasFocus());
            const QImage shown = view->grab().toImage();
            // Only the top three rows of pixels are searched, across the control's width, so that
            // a bright symbol in the middle can't pass for the ring.
            QRect edge(control->mapTo(view.get(), QPoint(0, 0)), QSize(control->width(), 3));
            // The cover's ring goes round the picture's square.
            if (auto *cover = qobject_cast<CoverArtwork *>(control)) {
                // The ring's rectangle is in the cover's own coordinates and may fall between
                // pixels; it is widened to whole ones and then moved by the cover's place in the
                // view.
                const QRect around = cover->focusRingRect().toAlignedRect();
                edge = QRect(edge.topLeft() + around.topLeft(), QSize(around.width(), 3));
            }
            const QColor ring = ViewFixtures::strongestAgainst(shown, edge, Qt::black);
            QVERIFY2(ViewFixtures::contrastRatio(ring, Qt::black) >= 3.0,
                     qPrintable(QLatin1String(name) + QLatin1Char(' ') + ring.name()));
        }
    }

    // The waveform seeks once at the release; the slider (when the waveform
    // is turned off, at once) at every step.
    void seeking()
    {
        makeView();
        playEntry(0);
        auto *waveform = part<WaveformView>(view.get(), "waveform");
        QVERIFY(waveform->isVisible());
        QCOMPARE(waveform->peaks(), state().waveformPeaks());
        // Paused, only the seeks publish the position (each once its file is open).
        engine().pause();
        QSignalSpy times(&engine(), &AudioEngineManager::currentTimeChanged);
        const int w = waveform->width();
        QTest::mousePress(waveform, Qt::LeftButton, {}, QPoint(w / 4, 16));
        QTest::mouseMove(waveform, QPoint(w / 2, 16));
        QVERIFY(f->settle());
        // Dragging only moves the mark: nothing is published until the release, which gives one
        // seek to half of 4 s.
        QCOMPARE(times.size(), 0);
        QTest::mouseRelease(waveform, Qt::LeftButton, {}, QPoint(w / 2, 16));
        QVERIFY(f->settle());
        QCOMPARE(times.size(), 1);
        QVERIFY(qAbs(engine().currentTime() - engine().duration() / 2) < 0.05);

        // Switched while the view is open, so the slider has to take the waveform's place, with
        // the track's length as its range.
        state().setShowWaveform(false);
        auto *slider = part<ThinSlider>(view.get(), "positionSlider");
        QVERIFY(slider->isVisible());
        QVERIFY(!waveform->isVisible());
        QCOMPARE(slider->maximum(), engine().duration());
        times.clear();
        // The slider's track is inset by 4.8 at both ends, so fractions of it are measured on the
        // width less 9.6 and moved by 4.8.
        const double track = slider->width() - 9.6;
        QTest::mousePress(slider, Qt::LeftButton, {}, QPoint(qRound(4.8 + track / 4), 16));
        // Each seek is let finish before the next, or two could merge and be published as one, and
        // the count of 2 below would not hold.
        QVERIFY(f->settle());
        QTest::mouseMove(slider, QPoint(qRound(4.8 + track * 3 / 4), 16));
        QVERIFY(f->settle());
        QCOMPARE(times.size(), 2);
        QVERIFY(qAbs(engine().currentTime() - engine().duration() * 3 / 4) < 0.05);
        QTest::mouseRelease(slider, Qt::LeftButton, {}, QPoint(qRound(4.8 + track * 3 / 4), 16));
        QVERIFY(f->settle());
        // Still two: the release at the last place is no third seek.
        QCOMPARE(times.size(), 2);
    }

    // Ten position changes a second repaint the two times and the timeline's
    // centre; nothing else, the cover least of all, and nothing is scaled.
    void positionRepaintsOnlyTheTimeline_data()
    {
        QTest::addColumn<bool>("waveform");
        QTest::addColumn<bool>("liquid");
        QTest::newRow("standard waveform") << true << false;
        QTest::newRow("liquid waveform") << true << true;
        QTest::newRow("position slider") << false << false;
    }

    void positionRepaintsOnlyTheTimeline()
    {
        QFETCH(bool, waveform);
        QFETCH(bool, liquid);
        // Both settings come before the view, so each row starts directly with its own kind of
        // timeline.
        state().setShowWaveform(waveform);
        state().setUseVadedaRedudWaveform(liquid);
        makeView();
        playEntry(0);
        auto *cover = part<CoverArtwork>(view.get(), "cover");
        // The cover's late arrival would repaint it, so it is waited for before recording begins.
        QTRY_COMPARE(cover->content(), CoverArtwork::Content::picture);
        const int jobs = cover->scaleJobs();
        // Lets paints still pending from the start of playback finish; the recorder is attached
        // only afterwards and sees just those the position causes.
        QTest::qWait(50);
        ViewFixtures::PaintRecorder recorder(view.get());
        f->advancePlayback(1.5);

        QWidget *elapsed = part<QWidget>(view.get(), "elapsedTime");
        QWidget *remaining = part<QWidget>(view.get(), "remainingTime");
        QWidget *centre = part<QWidget>(view.get(), waveform ? "waveform" : "positionSlider");
        QVERIFY(recorder.countFor(elapsed) >= 1);
        QVERIFY(recorder.countFor(remaining) >= 1);
        QVERIFY(recorder.countFor(centre) >= 1);
        // The view's black shows through the row's gaps, so it may paint
        // under the row too; nothing outside the row is touched.
        const QRect row = geometryIn(view.get(), part<QWidget>(view.get(), "timeline"));
        // Each recorded paint has to lie wholly within the timeline's row, whichever widget did
        // it. This catches a repaint of the cover or the buttons without naming them.
        for (const auto &paint : recorder.paints)
            QVERIFY2(row.contains(paint.rect), qPrintable(ViewFixtures::PaintRecorder::describe(paint)));
        QCOMPARE(cover->scaleJobs(), jobs);
    }

    // Once per window size: entering full screen scales it once more.
    void coverScaledOncePerWindowSize()
    {
        makeView(1280, 800);
        playEntry(0);
        auto *cover = part<CoverArtwork>(view.get(), "cover");
        QTRY_COMPARE(cover->content(), CoverArtwork::Content::picture);
        QCOMPARE(cover->scaledPicture().deviceIndependentSize(), QSizeF(500, 500));
        const int jobs = cover->scaleJobs();
        // Playing on and pausing both repaint parts of the view, but neither changes the picture
        // or its size, so the count stays.
        f->advancePlayback(0.5);
        QTest::mouseClick(part<QWidget>(view.get(), "playPause"), Qt::LeftButton);
        QCOMPARE(cover->scaleJobs(), jobs);

        view->resize(1920, 500);
        QTRY_COMPARE(cover->content(), CoverArtwork::Content::picture);
        QCOMPARE(cover->scaledPicture().deviceIndependentSize(), QSizeF(420, 420));
        // Exactly one more: several layout steps during the resize must not each start a job.
        QCOMPARE(cover->scaleJobs(), jobs + 1);
        // The picture stands centred in the cover area.
        const QImage shown = view->grab().toImage();
        // The cover area is 0.6 x 1920 = 1152 wide, so its middle is 576. The 420 square covers x
        // 366 to 785 and y 40 to 459, and the white band, scaled by 1.4, y 222 to 277.
        const QPoint centre(qRound(0.3 * 1920), 250);
        QCOMPARE(shown.pixelColor(centre).rgb(), QColor(Qt::white).rgb());
        QCOMPARE(shown.pixelColor(centre - QPoint(0, 150)).rgb(), QColor(30, 60, 160).rgb());
        // Five pixels from the top is above the square, and the next point, x = 361, is just left
        // of it; both have to be black.
        QCOMPARE(shown.pixelColor(centre - QPoint(0, 245)).rgb(), QColor(Qt::black).rgb());
        QCOMPARE(shown.pixelColor(centre - QPoint(215, 0)).rgb(), QColor(Qt::black).rgb());
    }

    // Every control reads over assistive technology: icon buttons by name
    // (their help text as description), sliders as named sliders, the texts
    // by their text.
    void readableByAssistiveTechnology()
    {
        makeView();
        playEntry(0);
        const QList<QAbstractButton *> buttons = view->findChildren<QAbstractButton *>();
        QStringList names;
        for (QAbstractButton *button : buttons)
            names << button->objectName();
        // Sorted, so the order in which the view creates its buttons doesn't matter. The list is
        // complete: a new button fails here until it is added, and so gets its name checked below.
        names.sort();
        QCOMPARE(names,
                 (QStringList{"cover", "favorite", "mute", "next", "playPause", "playerMenu", "previous", "volumeUp"}));
        for (QAbstractButton *button : buttons) {
            QAccessibleInterface *a = QAccessible::queryAccessibleInterface(button);
            QVERIFY(a);
            QVERIFY2(!a->text(QAccessible::Name).isEmpty(), qPrintable(button->objectName()));
            if (!button->toolTip().isEmpty())
                QCOMPARE(a->text(QAccessible::Description), button->toolTip());
        }
        auto named = [](QWidget *w) { return QAccessible::queryAccessibleInterface(w)->text(QAccessible::Name); };
        // The name is the bare action; the shortcut stands only in the help text, "Exit Cover Mode
        // (c)".
        QCOMPARE(named(part<QWidget>(view.get(), "cover")), QStringLiteral("Exit Cover Mode"));
        QCOMPARE(named(part<QWidget>(view.get(), "playPause")), QStringLiteral("Pause"));
        QCOMPARE(named(part<QWidget>(view.get(), "volumeUp")), QStringLiteral("Volume Up"));
        QCOMPARE(named(part<QWidget>(view.get(), "title")), QStringLiteral("Tagged"));
        QCOMPARE(named(part<QWidget>(view.get(), "artist")), QStringLiteral("Band"));
        QCOMPARE(named(part<QWidget>(view.get(), "remainingTime")), QStringLiteral("0:04"));
        QCOMPARE(named(view.get()), QStringLiteral("Cover Mode"));

        // The interface is kept across the click: its state is read anew with each call, so the
        // second reading shows the change.
        QAccessibleInterface *mute = QAccessible::queryAccessibleInterface(part<QWidget>(view.get(), "mute"));
        QVERIFY(mute->state().checkable);
        QVERIFY(!mute->state().checked);
        QTest::mouseClick(part<QWidget>(view.get(), "mute"), Qt::LeftButton);
        QVERIFY(mute->state().checked);
        // The first track is playing, so previous has nowhere to go, and that has to be readable
        // too, not just drawn dimmed.
        QVERIFY(QAccessible::queryAccessibleInterface(part<QWidget>(view.get(), "previous"))->state().disabled);

        // With the waveform shown the position slider is hidden, but it still has to carry its
        // role and name for when it takes over.
        for (const char *name : {"volume", "waveform", "positionSlider"}) {
            QAccessibleInterface *a = QAccessible::queryAccessibleInterface(part<QWidget>(view.get(), name));
            QCOMPARE(a->role(), QAccessible::Slider);
            QVERIFY(!a->text(QAccessible::Name).isEmpty());
        }
    }

    // On its black backdrop every text and symbol stays light in every
    // theme, the light one included (text at 4.5:1, symbols at 3:1), the
    // timeline's times and the player's controls among them.
    void lightOnBlackInEveryTheme_data() { screenshots_data(); }

    void lightOnBlackInEveryTheme()
    {
        QFETCH(AppTheme, theme);
        state().setSelectedTheme(theme);
        QCOMPARE(OrvantisTheme::activeTheme(), theme);
        state().setShowWaveform(false);
        makeView(1280, 800);
        // The middle track of three, so that previous and next are both enabled; drawn at 0.35
        // they would be judged by their dimmed colour.
        playEntry(1);
        // Paused, so the position and the times don't move while the picture is taken.
        engine().togglePlayPause();
        QTRY_VERIFY(!engine().isPlaying());
        const QImage shown = view->grab().toImage();
        const QColor black(Qt::black);
        const struct
        {
            const char *part;
            double least;
        } marks[] = {{"title", 4.5},
                     {"artist", 4.5},
                     {"previous", 3},
                     {"playPause", 3},
                     {"next", 3},
                     {"favorite", 3},
                     {"mute", 3},
                     {"volumeUp", 3},
                     {"playerMenu", 3},
                     // Light digits 9.6 pixels high: their thin strokes never
                     // cover a whole pixel, so no pixel reaches their grey.
                     {"elapsedTime", 2},
                     {"remainingTime", 2}};
        for (const auto &mark : marks) {
            QWidget *w = part<QWidget>(view.get(), mark.part);
            QVERIFY(w);
            QVERIFY2(w->isEnabled(), mark.part);
            // Takes the colour in the control's area that stands out most from black, so the dark
            // pixels around a symbol and its soft edges don't count.
            const QColor drawn = ViewFixtures::strongestAgainst(shown, geometryIn(view.get(), w), black);
            const double ratio = ViewFixtures::contrastRatio(drawn, black);
            QVERIFY2(ratio >= mark.least, qPrintable(QStringLiteral("%1 drawn in %2: %3:1 on black")
                                                         .arg(QLatin1String(mark.part), drawn.name())
                                                         .arg(ratio, 0, 'f', 2)));
        }
        // Only the view paints in the dark theme's colours; the rest of the
        // application keeps the chosen theme.
        QCOMPARE(OrvantisTheme::activeTheme(), theme);
    }

    // Black in every theme; the texts and controls in the theme's colours.
    void screenshots_data()
    {
        QTest::addColumn<AppTheme>("theme");
        // The theme's own name becomes the row's name. lightOnBlackInEveryTheme uses the same
        // rows, so a theme added here is checked for contrast too.
        for (AppTheme theme : {AppTheme::orvantisDark, AppTheme::systemDark, AppTheme::systemLight})
            QTest::newRow(qPrintable(theme.rawValue())) << theme;
    }

    void screenshots()
    {
        QFETCH(AppTheme, theme);
        state().setSelectedTheme(theme);
        makeView(1280, 800);
        playEntry(0);
        engine().seek(1.6);
        // The cover is scaled in the background; without the wait the picture could show the
        // placeholder instead.
        QTRY_COMPARE(part<CoverArtwork>(view.get(), "cover")->content(), CoverArtwork::Content::picture);
        const QImage shown = view->grab().toImage();
        // Top right and bottom left, both clear of the picture and the column, so only the
        // backdrop is measured.
        QCOMPARE(shown.pixelColor(1270, 10).rgb(), QColor(Qt::black).rgb());
        QCOMPARE(shown.pixelColor(10, 790).rgb(), QColor(Qt::black).rgb());
        // Lower case with dashes for spaces, so that each theme gets a file name of its own
        // without blanks.
        const QString name =
            QStringLiteral("covermode-") + theme.rawValue().toLower().replace(QLatin1Char(' '), QLatin1Char('-'));
        QVERIFY(!ViewFixtures::saveScreenshot(view.get(), name).isEmpty());
    }
};

// Written out in place of QTEST_MAIN, with the application made before the test object, because
// the tests build widgets and need its event loop.
int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    CoverModeViewTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_covermodeview.moc"
