// The player bar on a real AppState whose engine plays generated audio on the
// silent output: what it shows with and without a track, its layout rules,
// every control's call, the menu, the clipboard, what the position's ten
// updates a second repaint, and that nothing runs on a timer while paused.
#include "AppStateTestSupport.h"
#include "Fixtures.h"
#include "ViewFixtures.h"

#include "audio/engine/AudioEngineManager.h"
#include "platform/desktop/Desktop.h"
#include "platform/sound/NullOutput.h"
#include "services/playlists/PlaylistManager.h"
#include "theme/OrvantisTheme.h"
#include "theme/SystemAppearance.h"
#include "views/common/SymbolButton.h"
#include "views/common/ThinSlider.h"
#include "views/playerbar/PlayerBarParts.h"
#include "views/playerbar/PlayerBarView.h"
#include "views/playerbar/VadedaRedudWaveform.h"
#include "views/playerbar/WaveformView.h"

#include <QAccessible>
#include <QApplication>
#include <QClipboard>
#include <QFontMetricsF>
#include <QFuture>
#include <QMenu>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <QWindow>

#include <algorithm>
#include <memory>

namespace {

// Looks a child up by object name and type at any depth below the bar. A missing name gives a null
// pointer, which the tests use without checking, so the warning is there to name the part in the
// log before the test goes down. A new or renamed part needs the same object name here and in the
// view.
template<typename T>
T *part(QWidget *bar, const char *name)
{
    T *w = bar->findChild<T *>(QLatin1String(name));
    if (!w)
        qWarning() << "no part" << name;
    return w;
}

} // namespace

// Each test works on a fresh application state and, when it asks for one, a fresh bar. init()
// builds the state, makeBar() puts a bar on it, playTrack() starts the member track, and cleanup()
// takes both down again. Anything to be in place when the bar is built, such as playlists or the
// choice of timeline, is therefore set between init() and makeBar().
class PlayerBarTest : public QObject
{
    Q_OBJECT

    std::unique_ptr<AppStateFixture> f;
    // Built with a pointer to the state that f owns, so it must go first. Being declared after f
    // gives that order on destruction, and cleanup() keeps it too.
    std::unique_ptr<PlayerBarView> bar;
    // What playTrack() plays: the four second file from init(), unless the test puts another track
    // here first, as timesShowWhole() does.
    Track track;

    // Usable only between init() and cleanup(), since f is null outside them; the same holds for
    // engine().
    AppState &state() { return f->state(); }
    AudioEngineManager &engine() { return *f->state().audioEngine(); }

    // Shows a bar at its fixed height of 80 and waits for its window to become active, which the
    // focus and key tests depend on. An inactive window only warns, so that tests which need no
    // focus can still run. A second call replaces the bar, building the new one before the old one
    // is deleted.
    PlayerBarView *makeBar(int width = 1100)
    {
        bar = std::make_unique<PlayerBarView>(&state());
        bar->resize(width, 80);
        bar->show();
        if (!QTest::qWaitForWindowActive(bar.get()))
            qWarning() << "bar not active";
        return bar.get();
    }

    // Starts the member track and returns once it plays. The checks here end only this helper when
    // they fail: the test is marked as failed but its own body goes on.
    void playTrack()
    {
        state().play(track);
        QVERIFY(f->settle());
        QVERIFY(engine().isPlaying());
        // The peaks may come later than the sound, so they are awaited, but only while the
        // waveform shows. Tests that compare peaks or count repaints then start from a complete
        // waveform.
        if (state().showWaveform())
            QTRY_COMPARE(state().waveformPeaks().size(), 160);
    }

    // The two centres of the timeline, as test rows.
    static void timelineCentres()
    {
        // The column name must match the QFETCH(bool, waveform) of each test that uses these rows.
        QTest::addColumn<bool>("waveform");
        QTest::newRow("waveform") << true;
        QTest::newRow("position slider") << false;
    }

private Q_SLOTS:
    // Runs before every test function and again before every data row. The order matters: the file
    // has to exist before its tags are read, and the peak extractor is put into the environment
    // before build() is called. The theme is then fixed to dark, without following the desktop, so
    // that colours do not depend on the machine.
    void init()
    {
        OrvantisTheme::setActiveTheme(AppTheme::orvantisDark);
        f = std::make_unique<AppStateFixture>();
        QVERIFY(f->isValid());
        QVERIFY(f->makeTracks({QStringLiteral("Album/one.flac")}, 4.0));
        track = AppStateFixture::readTrack(f->libraryPath(QStringLiteral("Album/one.flac")));
        f->environment.extractPeaks = AppStateFixture::wavyPeaks();
        f->build();
        state().setSelectedTheme(AppTheme::orvantisDark);
        state().setFollowOSTheme(false);
    }

    // Runs after a failed test as well. The bar goes before the state it points to. The revealer
    // sits in the shared Desktop, which outlives the test, and the one set in actionsMenu() refers
    // to a local variable, so it has to be taken out here.
    void cleanup()
    {
        bar.reset();
        f.reset();
        Desktop::shared().setRevealer({});
    }

    // The rows show a floor of 220 and, above it, one part in 3.7 of the bar: 1110 / 3.7 is 300
    // and 1480 / 3.7 is 400. At 814 the share is exactly 220, where the floor stops counting; at
    // 700 the share would be about 189, so the floor holds.
    void summaryWidth_data()
    {
        QTest::addColumn<int>("barWidth");
        QTest::addColumn<double>("summary");
        QTest::newRow("700") << 700 << 220.0;
        QTest::newRow("814: the two rules meet") << 814 << 220.0;
        QTest::newRow("1110") << 1110 << 300.0;
        QTest::newRow("1480") << 1480 << 400.0;
    }

    void summaryWidth()
    {
        QFETCH(int, barWidth);
        QFETCH(double, summary);
        // The rule is checked as a fraction of a pixel, the widgets below as whole pixels, hence
        // the rounding there. The control area begins 20 after the rounded summary.
        QVERIFY(qAbs(PlayerBarView::summaryWidth(barWidth) - summary) < 1e-9);
        makeBar(barWidth);
        QCOMPARE(part<QWidget>(bar.get(), "trackSummary")->width(), qRound(summary));
        QCOMPARE(part<QWidget>(bar.get(), "trackSummary")->x(), 0);
        QCOMPARE(part<QWidget>(bar.get(), "controlArea")->x(), qRound(summary) + 20);
        QCOMPARE(bar->height(), 80);
        // The summary row: 50 high, 19 in from the leading edge.
        QCOMPARE(part<QWidget>(bar.get(), "artwork")->geometry(), QRect(19, 15, 50, 50));
    }

    // The timeline and the four gaps share what the groups leave: evenly
    // while every share reaches its minimum, else the timeline keeps 170.
    void controlAreaShares_data()
    {
        // The fixed groups take 106, 66, 111 and 122 pixels, 405 together. An even split among
        // five shares needs 5 x 170 = 850 more, so a control area narrower than 1255 keeps the
        // timeline at 170.
        QTest::addColumn<int>("barWidth");
        for (int w : {930, 1100, 1600, 2000, 2600})
            QTest::newRow(qPrintable(QString::number(w))) << w;
    }

    void controlAreaShares()
    {
        QFETCH(int, barWidth);
        makeBar(barWidth);
        // Geometry is relative to the parent widget, so these rectangles may be compared with each
        // other and with the width of the control area, but not with positions in the bar.
        auto geometry = [&](const char *name) { return part<QWidget>(bar.get(), name)->geometry(); };
        const QRect controls = geometry("playbackControls");
        const QRect timeline = geometry("timeline");
        const QRect modes = geometry("playbackModes");
        const QRect volume = geometry("volumeControl");
        const QRect actions = geometry("additionalActions");
        QCOMPARE(controls.width(), 28 + 8 + 34 + 8 + 28);
        QCOMPARE(modes.width(), 28 + 10 + 28);
        QCOMPARE(volume.width(), 28 + 18 + 65);
        QCOMPARE(actions.width(), 28 + 10 + 28 + 10 + 13 + 13 + 20);
        // QRect::right() is the last pixel inside, one less than left plus width. Controls from 0,
        // 106 wide, end at 105; with a timeline starting at 124 the gap is 124 - 105 - 1 = 18.
        const QList<int> gaps{timeline.left() - controls.right() - 1, modes.left() - timeline.right() - 1,
                              volume.left() - modes.right() - 1, actions.left() - volume.right() - 1};
        // The room that is shared out: everything between the groups, the timeline included. It is
        // measured from the result, so the check below tests how it was divided, while the line
        // after this one tests that the last group ends flush with the area.
        const int flexible = gaps[0] + gaps[1] + gaps[2] + gaps[3] + timeline.width();
        QCOMPARE(actions.right() + 1, part<QWidget>(bar.get(), "controlArea")->width());
        const QString got = QStringLiteral("timeline %1, gaps %2 %3 %4 %5")
                                .arg(timeline.width())
                                .arg(gaps[0])
                                .arg(gaps[1])
                                .arg(gaps[2])
                                .arg(gaps[3]);
        // With 1000 to share, the timeline and each gap get 200. With 650, an even share would be
        // 130, below the minimum, so the timeline takes 170 and the gaps split the other 480 into
        // 120 each. One pixel of tolerance covers the rounding to whole pixels.
        if (flexible / 5.0 >= 170) {
            QVERIFY2(qAbs(timeline.width() - flexible / 5.0) <= 1, qPrintable(got));
            for (int g : gaps)
                QVERIFY2(qAbs(g - flexible / 5.0) <= 1, qPrintable(got));
        } else {
            QVERIFY2(timeline.width() == 170, qPrintable(got));
            for (int g : gaps)
                QVERIFY2(qAbs(g - (flexible - 170) / 4.0) <= 1, qPrintable(got));
        }
        // The gaps have minimums of their own, 18 on both sides of the timeline and 22 on both
        // sides of the volume. In a narrow bar these can push single gaps a pixel off the even
        // split.
        QVERIFY(gaps[0] >= 18 && gaps[1] >= 18 && gaps[2] >= 22 && gaps[3] >= 22);
        // The timeline: times 30 wide around a centre 28 high, 10 apart.
        const QRect elapsed = part<QWidget>(bar.get(), "elapsedTime")->geometry();
        const QRect centre = part<QWidget>(bar.get(), "waveform")->geometry();
        QCOMPARE(elapsed.width(), 30);
        QCOMPARE(centre.left(), elapsed.right() + 1 + 10);
        QCOMPARE(centre.height(), 28);
        QCOMPARE(part<QWidget>(bar.get(), "volume")->size(), QSize(65, 16));
    }

    // Each time shows whole, however long the track: a book of a hundred
    // hours widens both; times that fit keep the layout's 30, also after a
    // long book.
    void timesShowWhole_data()
    {
        // Minutes are not folded into hours: 360030 seconds are 6000 minutes and 30 seconds, shown
        // as 6000:30. The row of 59:59 has the widest usual text that must still fit in 30.
        QTest::addColumn<double>("seconds");
        QTest::addColumn<QString>("elapsedText"); // a second before the end
        QTest::addColumn<QString>("totalText");
        QTest::addColumn<bool>("widened");
        QTest::newRow("4 seconds") << 4.0 << "0:03"
                                   << "0:04" << false;
        QTest::newRow("59:59") << 3599.0 << "59:58"
                               << "59:59" << false;
        QTest::newRow("100 hours") << 360030.0 << "6000:29"
                                   << "6000:30" << true;
    }

    void timesShowWhole()
    {
        QFETCH(double, seconds);
        QFETCH(QString, elapsedText);
        QFETCH(QString, totalText);
        QFETCH(bool, widened);
        // Two samples a second, as the header claims, make a long track of a
        // small file.
        const QString path = f->libraryPath(QStringLiteral("Album/long.wav"));
        Fixtures::AudioRecipe recipe;
        recipe.format = QStringLiteral("wav");
        // Two samples for each second: 100 hours and 30 seconds need just 720060 samples, and the
        // 4 second row needs 8.
        recipe.samples = qint64(seconds * 2);
        QVERIFY(Fixtures::copyAudio(recipe, path));
        // Rewrites the rate in the header only, which stretches the claimed length without
        // touching the samples. It has to come before readTrack(), which would otherwise take the
        // length from the old rate.
        QVERIFY(Fixtures::setWavSampleRate(path, 2));
        // Kept for the end of the test, because playTrack() plays the member and that is about to
        // hold the long file.
        const Track shortTrack = track;
        track = AppStateFixture::readTrack(path);
        makeBar();
        playTrack();
        // Paused first, so the elapsed time stays at the second that was sought and cannot run on
        // to the end of the track.
        engine().pause();
        engine().seek(seconds - 1);
        auto *elapsed = part<QLabel>(bar.get(), "elapsedTime");
        auto *total = part<QLabel>(bar.get(), "totalTime");
        QTRY_COMPARE(elapsed->text(), elapsedText);
        QCOMPARE(total->text(), totalText);
        for (QLabel *time : {elapsed, total}) {
            // A label cuts text that is wider than its contents, so the advance of the text is
            // compared with the contents rather than with the outer width. The advance stays a
            // fraction: rounding it down could hide a cut last digit.
            const double whole = QFontMetricsF(time->font()).horizontalAdvance(time->text());
            QVERIFY2(time->contentsRect().width() >= whole,
                     qPrintable(QStringLiteral("%1 wide for %2").arg(time->width()).arg(whole)));
            // Checked in both directions: a long time must widen the label and a short one must
            // leave it at 30.
            QCOMPARE(time->width() > 30, widened);
            QVERIFY(time->width() >= 30);
        }
        // Both labels take the same width even where their texts differ, which keeps the centre in
        // the middle of the timeline; the 10 pixel gaps on both sides stay as well.
        QCOMPARE(elapsed->width(), total->width());
        const QRect centre = part<QWidget>(bar.get(), "waveform")->geometry();
        QCOMPARE(centre.left(), elapsed->geometry().right() + 1 + 10);
        QCOMPARE(total->geometry().left(), centre.right() + 1 + 10);
        if (!widened)
            return;
        QVERIFY(!ViewFixtures::saveScreenshot(bar.get(), QStringLiteral("playerbar-long-book")).isEmpty());

        // The next track, a short one, has the layout's widths again.
        state().play(shortTrack);
        // The same bar now shows a 4 second track, so the widening has to be undone and not only
        // left out for new bars.
        QVERIFY(f->settle());
        QTRY_COMPARE(total->text(), QStringLiteral("0:04"));
        QCOMPARE(elapsed->width(), 30);
        QCOMPARE(total->width(), 30);
    }

    void withoutTrack()
    {
        // Set before the bar is built, so the position slider is the centre from the start. The
        // light theme is chosen because its dark text colour would vanish on the black placeholder
        // checked below.
        state().setShowWaveform(false);
        state().setFollowOSTheme(false);
        state().setSelectedTheme(AppTheme(AppTheme::systemLight));
        makeBar();
        auto *heart = part<SymbolButton>(bar.get(), "heart");
        auto *title = part<TitleBlock>(bar.get(), "titleBlock");
        auto *actions = part<SymbolButton>(bar.get(), "actions");
        auto *playPause = part<SymbolButton>(bar.get(), "playPause");
        auto *slider = part<ThinSlider>(bar.get(), "positionSlider");
        QVERIFY(!heart->isVisible());
        QCOMPARE(title->title(), QString());
        QCOMPARE(title->artist(), QString());
        QVERIFY(!actions->isEnabled());
        // The test takes ownership of the menu. Without a track it is empty, not null, so a caller
        // can ask for its actions without a check.
        std::unique_ptr<QMenu> menu(bar->buildActionsMenu());
        QVERIFY(menu->actions().isEmpty());
        QCOMPARE(playPause->symbol(), QStringLiteral("play.circle.fill"));
        QCOMPARE(part<QLabel>(bar.get(), "elapsedTime")->text(), QStringLiteral("0:00"));
        QCOMPARE(part<QLabel>(bar.get(), "totalTime")->text(), QStringLiteral("0:00"));
        QVERIFY(slider->isVisible());
        // With no duration to span, the slider runs from 0 to 1 instead of 0 to 0, so its range is
        // never empty while nothing is loaded.
        QCOMPARE(slider->minimum(), 0.0);
        QCOMPARE(slider->maximum(), 1.0);
        QCOMPARE(slider->value(), 0.0);
        // The heart's place stays: the title starts 30 after the artwork.
        QCOMPARE(title->x(), 19 + 50 + 30);
        // The placeholder artwork is a black square, its note seen on it
        // (in the light theme too).
        const QImage artwork = part<QWidget>(bar.get(), "artwork")->grab().toImage();
        QCOMPARE(artwork.pixelColor(3, 3), QColor(Qt::black));
        const QColor note = ViewFixtures::strongestAgainst(artwork, artwork.rect(), Qt::black);
        QVERIFY2(ViewFixtures::contrastRatio(note, Qt::black) >= 3.0, qPrintable(note.name()));
        // Every control a screen reader meets has a name; the empty title is
        // not one of them.
        QVERIFY(!title->isVisible());
        // findChildren() also returns hidden buttons. The heart and the empty title are hidden
        // here and are passed over, since assistive technology does not meet them.
        for (QAbstractButton *button : bar->findChildren<QAbstractButton *>()) {
            if (button->isVisible())
                QVERIFY2(!QAccessible::queryAccessibleInterface(button)->text(QAccessible::Name).isEmpty(),
                         qPrintable(button->objectName()));
        }
        // The transport still answers (and changes nothing without a queue).
        QTest::mouseClick(part<QWidget>(bar.get(), "previous"), Qt::LeftButton);
        // With no track and no queue the three buttons must neither crash nor load anything, so
        // the check afterwards is for a current track that is still null.
        QTest::mouseClick(playPause, Qt::LeftButton);
        QTest::mouseClick(part<QWidget>(bar.get(), "next"), Qt::LeftButton);
        QVERIFY(!engine().currentTrack());
        // No click action on the empty title.
        QGuiApplication::clipboard()->setText(QStringLiteral("kept"));
        QTest::mouseClick(title, Qt::LeftButton);
        QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("kept"));
    }

    void withTrack()
    {
        makeBar();
        playTrack();
        auto *title = part<TitleBlock>(bar.get(), "titleBlock");
        // The texts come from the tags of the generated file, not from its name, which is
        // one.flac.
        QCOMPARE(title->title(), QStringLiteral("Tagged"));
        QCOMPARE(title->artist(), QStringLiteral("Band"));
        QVERIFY(part<QWidget>(bar.get(), "heart")->isVisible());
        QCOMPARE(part<SymbolButton>(bar.get(), "heart")->symbol(), QStringLiteral("heart"));
        QCOMPARE(part<SymbolButton>(bar.get(), "playPause")->symbol(), QStringLiteral("pause.circle.fill"));
        QCOMPARE(part<QLabel>(bar.get(), "totalTime")->text(), QStringLiteral("0:04"));
        QVERIFY(part<QWidget>(bar.get(), "actions")->isEnabled());
        QCOMPARE(part<WaveformView>(bar.get(), "waveform")->peaks(), state().waveformPeaks());
        QVERIFY(part<WaveformView>(bar.get(), "waveform")->isPlaying());

        // The checks after the click do not wait: engine, symbol and waveform have to change
        // within the click itself.
        QTest::mouseClick(part<QWidget>(bar.get(), "playPause"), Qt::LeftButton);
        QVERIFY(!engine().isPlaying());
        QCOMPARE(part<SymbolButton>(bar.get(), "playPause")->symbol(), QStringLiteral("play.circle.fill"));
        QVERIFY(!part<WaveformView>(bar.get(), "waveform")->isPlaying());
    }

    // The cover fills the square keeping its shape (the overflow is cut);
    // without one a black square shows.
    void artworkFillsItsSquare()
    {
        // Green covers x 0 to 39. Scaled by a half to fill the height of 50, it covers 0 to 19 of
        // 100; centring in a square of 50 cuts 25 from each side, so no green may be left. A
        // picture squeezed into the square instead would show green at x = 1.
        QImage wide(200, 100, QImage::Format_RGB32);
        wide.fill(Qt::red);
        for (int y = 0; y < 100; ++y)
            for (int x = 0; x < 40; ++x)
                wide.setPixelColor(x, y, Qt::green);
        ArtworkButton artwork;
        artwork.setArtwork(wide);
        const QImage shown = artwork.grab().toImage();
        // grab() returns device pixels, so this size holds on a screen with a scale factor of 1.
        QCOMPARE(shown.size(), QSize(50, 50));
        // Scaled to 100 x 50 and centred: the green left fifth lies outside.
        for (const QPoint &p : {QPoint(1, 1), QPoint(1, 48), QPoint(25, 25), QPoint(48, 48)})
            QCOMPARE(shown.pixelColor(p), QColor(Qt::red));
        // Clearing the cover after one was shown makes sure that the old picture is not left
        // behind.
        artwork.setArtwork(std::nullopt);
        QCOMPARE(artwork.grab().toImage().pixelColor(1, 1), QColor(Qt::black));
    }

    // A big cover is decoded and scaled away from the track change: the
    // placeholder shows until the picture comes, at the size of the square.
    // The same picture again comes at once.
    void aBigCoverComesAfterTheTrack()
    {
        // Two different tracks carry the same picture bytes, so the second play can show only
        // whether a known picture is reused, whichever track it came with.
        const QByteArray jpeg = Fixtures::jpegCover(3000, 3000, QColor(20, 160, 60));
        QVERIFY(f->makeTracks({QStringLiteral("Album/two.flac")}, 4.0));
        Track first = track;
        first.artworkData = jpeg;
        Track second = AppStateFixture::readTrack(f->libraryPath(QStringLiteral("Album/two.flac")));
        second.artworkData = jpeg;

        makeBar();
        auto *artwork = part<ArtworkButton>(bar.get(), "artwork");
        QList<bool> shownAtTheChange;
        // Qt calls slots in the order they were connected. The bar exists already, so what it
        // connected to this signal while being built has run before the lambda looks at the
        // artwork.
        connect(&engine(), &AudioEngineManager::currentTrackChanged, bar.get(),
                [&] { shownAtTheChange.append(artwork->hasArtwork()); });
        state().play(first);
        QVERIFY(f->settle());
        // One entry proves one track change, and false proves that the change did not wait for the
        // picture. The picture itself is awaited on the next line.
        QCOMPARE(shownAtTheChange, QList<bool>{false});
        QTRY_VERIFY(artwork->hasArtwork());
        // The kept picture is measured in device pixels, so the square is multiplied by the scale
        // factor: 50 x 50 becomes 100 x 100 at a factor of 2.
        const QSize square = artwork->size() * artwork->devicePixelRatioF();
        QCOMPARE(artwork->artwork().size(), square);
        // JPEG does not keep colours exactly, hence the tolerance of 3 around the green value of
        // 160.
        QVERIFY(qAbs(artwork->grab().toImage().pixelColor(40, 40).green() - 160) <= 3);

        state().play(second);
        QVERIFY(f->settle());
        // The second change already finds a picture, with no waiting in between.
        QCOMPARE(shownAtTheChange, (QList<bool>{false, true}));
    }

    // Colours are read while painting: after a theme change the bar shows the new palette.
    void followsTheTheme()
    {
        makeBar();
        // At a width of 1100 this is the point 350, 4: right of the summary, which ends near 297,
        // and close enough to the top edge to hit the bare surface.
        const QPoint empty(bar->width() / 2 - 200, 4);
        QCOMPARE(bar->grab().toImage().pixelColor(empty).name(), OrvantisTheme::windowPlaybarSurface().name());
        state().setSelectedTheme(AppTheme::systemLight);
        // Compared by name, which rounds to 8 bits a channel; the fractions give #ededee. The
        // fixed value, unlike the theme's own function above, also proves that the palette really
        // changed.
        QCOMPARE(bar->grab().toImage().pixelColor(empty).name(), QColor::fromRgbF(0.929f, 0.929f, 0.933f).name());
    }

    void repeatCycle()
    {
        makeBar();
        auto *repeat = part<SymbolButton>(bar.get(), "repeat");
        struct Step
        {
            RepeatMode mode;
            const char *symbol;
            SymbolButton::ColorRole colour;
            const char *help;
        };
        // The list is in click order starting from off, and its last step returns there. Off and
        // folder repeat share one symbol, so only the colour, the help text and the checked state
        // tell them apart.
        const QList<Step> steps{
            {RepeatMode::all, "repeat", &OrvantisTheme::buttonActive, "Repeat Folder"},
            {RepeatMode::nextFolder, "arrow.right.to.line", &OrvantisTheme::buttonActive, "Continue with Next Folder"},
            {RepeatMode::off, "repeat", &OrvantisTheme::mainText, "Repeat Off"},
        };
        QCOMPARE(repeat->toolTip(), QStringLiteral("Repeat Off"));
        // A screen reader names the button with its mode, and hears the new
        // name when the mode changes.
        QCOMPARE(repeat->accessibleName(), QStringLiteral("Repeat: Repeat Off"));
        for (const Step &step : steps) {
            QTest::mouseClick(repeat, Qt::LeftButton);
            QCOMPARE(state().repeatMode(), step.mode);
            QCOMPARE(repeat->symbol(), QLatin1String(step.symbol));
            // A colour role is a pointer to a theme function, not a colour. Comparing the pointers
            // therefore holds in every theme, and the button can look its colour up anew each time
            // it paints.
            QVERIFY(repeat->colorRole() == step.colour);
            QCOMPARE(repeat->toolTip(), QLatin1String(step.help));
            QCOMPARE(repeat->accessibleName(), QStringLiteral("Repeat: ") + QLatin1String(step.help));
            QCOMPARE(repeat->isChecked(), step.mode != RepeatMode::off);
        }
    }

    void switches()
    {
        makeBar();
        auto *shuffle = part<SymbolButton>(bar.get(), "shuffle");
        auto *history = part<SymbolButton>(bar.get(), "history");
        // The colour before the click is checked as well, so the later check proves a change and
        // not just a constant colour.
        QVERIFY(shuffle->colorRole() == &OrvantisTheme::mainText);
        QTest::mouseClick(shuffle, Qt::LeftButton);
        QVERIFY(state().isShuffleEnabled());
        QVERIFY(shuffle->colorRole() == &OrvantisTheme::buttonActive);
        QVERIFY(shuffle->isChecked());

        QTest::mouseClick(history, Qt::LeftButton);
        QVERIFY(state().isPlaybackQueuePresented());
        QVERIFY(history->colorRole() == &OrvantisTheme::buttonActive);
        // The second click must close the queue again: the button toggles and does not merely
        // open.
        QTest::mouseClick(history, Qt::LeftButton);
        QVERIFY(!state().isPlaybackQueuePresented());
        QVERIFY(history->colorRole() == &OrvantisTheme::mainText);

        QTest::mouseClick(part<QWidget>(bar.get(), "coverMode"), Qt::LeftButton);
        QVERIFY(state().isCoverModePresented());
        QCOMPARE(part<QWidget>(bar.get(), "coverMode")->toolTip(), QStringLiteral("Cover Mode (c)"));
        QCOMPARE(history->toolTip(), QStringLiteral("History (h)"));
        QCOMPARE(part<QWidget>(bar.get(), "mute")->toolTip(), QStringLiteral("Toggle mute (m)"));
        QCOMPARE(part<QWidget>(bar.get(), "artwork")->toolTip(), QStringLiteral("Show Playing Track Folder"));
    }

    // The title copies "artist - title", replacing what the clipboard held.
    void clipboardText()
    {
        makeBar();
        playTrack();
        QGuiApplication::clipboard()->setText(QStringLiteral("earlier text"));
        QTest::mouseClick(part<QWidget>(bar.get(), "titleBlock"), Qt::LeftButton, {}, QPoint(2, 2));
        QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("Band - Tagged"));

        // Calls the static function without a bar. An empty title keeps the separator and its
        // trailing space, and letters outside ASCII must come through unchanged.
        Track other = track;
        other.artist = QStringLiteral("Ünïcode Artist");
        other.title = QString();
        PlayerBarView::copyTrackInfo(other);
        QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("Ünïcode Artist - "));
    }

    void actionsMenu()
    {
        PlaylistManager *playlists = state().playlistManager();
        // The order of these calls is what the menu is tested against: the playlists are listed as
        // they were made, with Favorites in between, and not by alphabet. They are made before the
        // bar, but the menu is built only when asked for.
        playlists->createPlaylist(QStringLiteral("Road"), {});
        playlists->favoritesPlaylist();
        playlists->createPlaylist(QStringLiteral("Évening"), {});
        makeBar();
        playTrack();
        QList<QUrl> revealed;
        Desktop::shared().setRevealer([&](const QList<QUrl> &urls) { revealed = urls; });

        std::unique_ptr<QMenu> menu(bar->buildActionsMenu());
        QStringList titles;
        for (QAction *a : menu->actions())
            titles << a->text();
        QCOMPARE(titles, (QStringList{QStringLiteral("Add to Playlist"), QStringLiteral("Show in File Manager"),
                                      QStringLiteral("Cover Mode")}));
        QMenu *add = menu->actions().at(0)->menu();
        QVERIFY(add);
        QStringList names;
        for (QAction *a : add->actions())
            names << a->text();
        QCOMPARE(names, (QStringList{QStringLiteral("Road"), QStringLiteral("Favorites"), QStringLiteral("Évening")}));
        // The action carries the playlist's id, so it still finds the right playlist if names
        // repeat or the order changes.
        QCOMPARE(add->actions().at(2)->data().toUuid(), playlists->playlists().at(2).id());

        add->actions().at(2)->trigger();
        // The playlist stores the address of the playing track, and only once: the spy starts
        // after this first addition, so the second trigger has to leave it at zero.
        QCOMPARE(playlists->playlists().at(2).trackURLs, QList<QUrl>{track.url()});
        // Already there: nothing changes.
        QSignalSpy changes(playlists, &PlaylistManager::playlistsChanged);
        add->actions().at(2)->trigger();
        QCOMPARE(changes.size(), 0);

        menu->actions().at(1)->trigger();
        QCOMPARE(revealed, QList<QUrl>{track.url()});
        menu->actions().at(2)->trigger();
        QVERIFY(state().isCoverModePresented());
    }

    void heartFollowsFavorites()
    {
        makeBar();
        playTrack();
        auto *heart = part<SymbolButton>(bar.get(), "heart");
        QTest::mouseClick(heart, Qt::LeftButton);
        // The symbol is awaited, since the heart follows the favourites playlist and not the click
        // itself. Colour and checked state are then read without waiting, so they must change
        // together with the symbol.
        QTRY_COMPARE(heart->symbol(), QStringLiteral("heart.fill"));
        QVERIFY(heart->colorRole() == &OrvantisTheme::accent);
        QVERIFY(heart->isChecked());
        QTest::mouseClick(heart, Qt::LeftButton);
        QTRY_COMPARE(heart->symbol(), QStringLiteral("heart"));
        QVERIFY(heart->colorRole() == &OrvantisTheme::mainText);
    }

    // A volume write above 0 ends the mute.
    void volumeAndMute()
    {
        makeBar();
        auto *mute = part<SymbolButton>(bar.get(), "mute");
        auto *volume = part<ThinSlider>(bar.get(), "volume");
        QCOMPARE(volume->value(), 1.0);
        QTest::mouseClick(mute, Qt::LeftButton);
        QVERIFY(engine().isMuted());
        QCOMPARE(mute->symbol(), QStringLiteral("speaker.slash.fill"));
        // The knob's centre travels from 4.8 to 4.8 + 55.4 in the slider's width of 65. A click at
        // 40 therefore writes (40 - 4.8) / 55.4, about 0.635, which is above 0 and so also ends
        // the mute.
        QTest::mouseClick(volume, Qt::LeftButton, {}, QPoint(40, 8));
        QVERIFY(!engine().isMuted());
        QVERIFY(qAbs(engine().volume() - float((40 - 4.8) / 55.4)) < 1e-5);
        QVERIFY(qAbs(volume->value() - engine().volume()) < 1e-6);
        QCOMPARE(mute->symbol(), QStringLiteral("speaker.wave.2.fill"));
    }

    // Tab goes through every control in the order shown, the sliders among
    // the buttons, and round again; the waveform or the position slider,
    // whichever shows.
    void tabReachesEveryControl_data() { timelineCentres(); }

    void tabReachesEveryControl()
    {
        QFETCH(bool, waveform);
        state().setShowWaveform(waveform);
        makeBar();
        playTrack();
        // Names the stops by object name. The artwork stands at both ends, so the last Tab proves
        // that the focus wraps round.
        const QStringList expected{"artwork",
                                   "heart",
                                   "titleBlock",
                                   "previous",
                                   "playPause",
                                   "next",
                                   waveform ? "waveform" : "positionSlider",
                                   "shuffle",
                                   "repeat",
                                   "mute",
                                   "volume",
                                   "coverMode",
                                   "history",
                                   "actions",
                                   "artwork"};
        part<QWidget>(bar.get(), "artwork")->setFocus(Qt::TabFocusReason);
        QTRY_VERIFY(QApplication::focusWidget());
        QStringList stops{QApplication::focusWidget()->objectName()};
        for (int i = 1; i < expected.size(); ++i) {
            // The key goes to the window and not to a widget, so Qt delivers it to whatever has
            // the focus, as it would for a real key press.
            QTest::keyClick(bar->windowHandle(), Qt::Key_Tab);
            // A lost focus is written down as a stop of its own. The list keeps its length and the
            // comparison shows where the chain broke.
            stops << (QApplication::focusWidget() ? QApplication::focusWidget()->objectName() : QStringLiteral("none"));
        }
        QCOMPARE(stops, expected);
    }

    // The sliders from the keyboard: the volume by a twentieth (Page keys a
    // fifth), Home and End to silence and full; the position by five
    // seconds (Page keys thirty), Home to the start. The engine follows.
    void slidersFromTheKeyboard_data() { timelineCentres(); }

    void slidersFromTheKeyboard()
    {
        QFETCH(bool, waveform);
        state().setShowWaveform(waveform);
        makeBar();
        playTrack();
        // Paused, so that the position below moves only through seeks and keys.
        engine().pause();
        QWindow *window = bar->windowHandle();

        auto *volume = part<QWidget>(bar.get(), "volume");
        volume->setFocus(Qt::TabFocusReason);
        QTRY_VERIFY(volume->hasFocus());
        // The steps that follow depend on this start: 1.0, then 0.95, 0.75, 0, 0.05 and 1.0 again.
        QCOMPARE(engine().volume(), 1.0f);
        QTest::keyClick(window, Qt::Key_Left);
        QVERIFY(qAbs(engine().volume() - 0.95f) < 1e-6);
        QTest::keyClick(window, Qt::Key_PageDown);
        QVERIFY(qAbs(engine().volume() - 0.75f) < 1e-6);
        QTest::keyClick(window, Qt::Key_Home);
        QCOMPARE(engine().volume(), 0.0f);
        QTest::keyClick(window, Qt::Key_Up);
        QVERIFY(qAbs(engine().volume() - 0.05f) < 1e-6);
        QTest::keyClick(window, Qt::Key_End);
        QCOMPARE(engine().volume(), 1.0f);
        auto *position = part<QWidget>(bar.get(), waveform ? "waveform" : "positionSlider");
        position->setFocus(Qt::TabFocusReason);
        QTRY_VERIFY(position->hasFocus());
        // Moves away from the start first; otherwise Home would pass without doing anything.
        engine().seek(2.0);
        QVERIFY(f->settle());
        QTRY_VERIFY(qAbs(engine().currentTime() - 2.0) < 0.05);
        QTest::keyClick(window, Qt::Key_Home);
        QVERIFY(f->settle());
        QTRY_VERIFY(engine().currentTime() < 0.05);
        // The steps are seconds of the track, whichever control shows it.
        const double duration = engine().duration();
        // The duration must be known before the steps are worked out from it. The file lasts 4
        // seconds, less than one step of 5, so the steps are read from the control instead of
        // being measured by key presses.
        QVERIFY(duration > 3);
        if (waveform) {
            // The waveform counts in fractions of the track, so its steps depend on the length:
            // for 4 seconds a single step is 5 / 4 = 1.25 and a page is 30 / 4 = 7.5. The slider's
            // own range is in seconds and its steps are the same for any track.
            const SliderKeys::Steps steps = part<WaveformView>(bar.get(), "waveform")->keySteps();
            QVERIFY(qAbs(steps.single * duration - 5) < 1e-9);
            QVERIFY(qAbs(steps.page * duration - 30) < 1e-9);
        } else {
            const SliderKeys::Steps steps = part<ThinSlider>(bar.get(), "positionSlider")->keySteps();
            QCOMPARE(steps.single, 5.0);
            QCOMPARE(steps.page, 30.0);
        }
    }

    // Quick presses add up within one track: the press that reaches the end
    // ends them (the next track starts; a press close behind writes nothing),
    // and in the next track the keys start from where it plays, so Right
    // steps into it and Left goes back to its start. No track is skipped.
    void keysStopAtTheEndOfATrack_data() { timelineCentres(); }

    void keysStopAtTheEndOfATrack()
    {
        QFETCH(bool, waveform);
        // Three tracks, so that a skip would show as index 2 instead of ending the queue.
        const QStringList paths{QStringLiteral("Queue/1.flac"), QStringLiteral("Queue/2.flac"),
                                QStringLiteral("Queue/3.flac")};
        QVERIFY(f->makeTracks(paths, 12.0));
        QList<Track> queue;
        for (const QString &path : paths)
            queue << AppStateFixture::readTrack(f->libraryPath(path));
        state().setShowWaveform(waveform);
        makeBar();
        // The queue is set before play(), so the first track is found in it at index 0 and there
        // is a next track to go on to.
        f->probe().setPlaybackQueue(queue);
        state().play(queue.at(0));
        QVERIFY(f->settle());
        QCOMPARE(state().currentIndex(), 0);
        auto *position = part<QWidget>(bar.get(), waveform ? "waveform" : "positionSlider");
        position->setFocus(Qt::TabFocusReason);
        QTRY_VERIFY(position->hasFocus());
        QWindow *window = bar->windowHandle();

        // 0, 5, 10, then the end; one more press while the end is reached.
        for (Qt::Key key : {Qt::Key_Home, Qt::Key_Right, Qt::Key_Right, Qt::Key_Right, Qt::Key_Right})
            QTest::keyClick(window, key);
        // At 12 seconds a track, the third Right would reach 15 and is held at the end. The engine
        // then needs to play a little before the next track starts, hence the run that follows.
        QVERIFY(f->settle());
        QVERIFY(f->playUntil([this] { return state().currentIndex() != 0; }, 2));
        QCOMPARE(state().currentIndex(), 1);

        QTest::keyClick(window, Qt::Key_Right);
        QVERIFY(f->settle());
        QCOMPARE(state().currentIndex(), 1);
        // Five seconds into the second track: the step counts from where this track plays, not
        // from the last key position of the one before. The tolerance allows for what was played
        // meanwhile.
        QVERIFY2(qAbs(engine().currentTime() - 5) < 0.5, qPrintable(QString::number(engine().currentTime())));
        QTest::keyClick(window, Qt::Key_Left);
        QVERIFY(f->settle());
        // Lets the track play a little past its start. A time between 0.2 and 1 shows that Left
        // went back to the start and that playback goes on; an ignored key would leave it beyond
        // 5.
        QVERIFY(f->playUntil([this] { return engine().currentTime() > 0.2; }, 2));
        QCOMPARE(state().currentIndex(), 1);
        QVERIFY2(engine().currentTime() < 1, qPrintable(QString::number(engine().currentTime())));
    }

    // The waveform seeks once at the release; the slider at every step.
    void seeking()
    {
        makeBar();
        playTrack();
        auto *waveform = part<WaveformView>(bar.get(), "waveform");
        // Paused, only the seeks publish the position (each once its file is open).
        engine().pause();
        // Counts the published positions. As the engine is paused, each one stands for a seek,
        // which is how the two controls are told apart below.
        QSignalSpy times(&engine(), &AudioEngineManager::currentTimeChanged);
        const int w = waveform->width();
        QTest::mousePress(waveform, Qt::LeftButton, {}, QPoint(w / 4, 14));
        QTest::mouseMove(waveform, QPoint(w / 2, 14));
        QVERIFY(f->settle());
        QCOMPARE(times.size(), 0);
        // Released 50 pixels past the right edge. The position is held to the track, so the seek
        // goes to the end and not beyond.
        QTest::mouseRelease(waveform, Qt::LeftButton, {}, QPoint(w + 50, 14));
        QVERIFY(f->settle());
        QCOMPARE(times.size(), 1);
        QVERIFY(qAbs(engine().currentTime() - engine().duration()) < 0.01);

        // Changes the centre on a bar that is already shown, so the slider has to take over the
        // duration of the loaded track.
        state().setShowWaveform(false);
        auto *slider = part<ThinSlider>(bar.get(), "positionSlider");
        QVERIFY(slider->isVisible());
        QCOMPARE(slider->maximum(), engine().duration());
        times.clear();
        // The length the knob's centre can travel: the width less 4.8 at each end. A quarter of it
        // is second 1 of the 4 second track, and the half is second 2.
        const double track = slider->width() - 9.6;
        QTest::mousePress(slider, Qt::LeftButton, {}, QPoint(qRound(4.8 + track / 4), 14));
        QVERIFY(f->settle());
        QCOMPARE(times.size(), 1);
        QTest::mouseMove(slider, QPoint(qRound(4.8 + track / 2), 14));
        QVERIFY(f->settle());
        QCOMPARE(times.size(), 2);
        QVERIFY(qAbs(engine().currentTime() - engine().duration() / 2) < 0.05);
        QTest::mouseRelease(slider, Qt::LeftButton, {}, QPoint(qRound(4.8 + track / 2), 14));
        QVERIFY(f->settle());
        // The release is at the place of the last move and must not seek a second time.
        QCOMPARE(times.size(), 2);
    }

    // Ten position changes a second repaint the elapsed time and the
    // timeline's centre; no other part of the bar is painted for them.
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
        state().setShowWaveform(waveform);
        state().setUseVadedaRedudWaveform(liquid);
        makeBar();
        playTrack();
        // Lets the paints left over from showing the bar and starting the track pass before
        // recording begins.
        QTest::qWait(50);
        ViewFixtures::PaintRecorder recorder(bar.get());
        // Playing 1.5 seconds crosses a full second, so the elapsed text has to change from 0:00
        // to 0:01 and repaint at least once.
        f->advancePlayback(1.5);

        QWidget *elapsed = part<QWidget>(bar.get(), "elapsedTime");
        QWidget *centre = part<QWidget>(bar.get(), waveform ? "waveform" : "positionSlider");
        // Both rectangles are mapped to the bar's coordinates before they are joined. The joined
        // rectangle includes the 10 pixels between them, so a single update that spans both parts
        // is allowed too.
        const QRect allowed = QRect(elapsed->mapTo(bar.get(), QPoint()), elapsed->size())
                                  .united(QRect(centre->mapTo(bar.get(), QPoint()), centre->size()));
        QVERIFY(recorder.countFor(elapsed) >= 1);
        QVERIFY(recorder.countFor(centre) >= 1);
        for (const auto &paint : recorder.paints) {
            QVERIFY2(allowed.contains(paint.rect), qPrintable(ViewFixtures::PaintRecorder::describe(paint)));
        }
    }

    // Paused or hidden, no timer under the bar runs and nothing repaints.
    void noTimerWhilePaused()
    {
        state().setUseVadedaRedudWaveform(true);
        makeBar();
        playTrack();
        // Counts the running QTimer objects anywhere under the bar, so a timer added to any part
        // of it is covered without changing this test.
        auto activeTimers = [&] {
            const QList<QTimer *> timers = bar->findChildren<QTimer *>();
            return int(std::count_if(timers.begin(), timers.end(), [](QTimer *t) { return t->isActive(); }));
        };
        // The finish moves: nothing on the test bus asks for reduced motion.
        QVERIFY(!SystemAppearance::shared().reduceMotion());
        // The finish's frames (the window's activation arrives on its own turn).
        QTRY_COMPARE(activeTimers(), 1);

        QTest::mouseClick(part<QWidget>(bar.get(), "playPause"), Qt::LeftButton);
        QVERIFY(!engine().isPlaying());
        // Checked without waiting: the pause has to stop the timer within the click.
        QCOMPARE(activeTimers(), 0);
        // The click itself repaints the button. That is given time to pass, so the 400 ms recorded
        // afterwards must be entirely still.
        QTest::qWait(50);
        ViewFixtures::PaintRecorder recorder(bar.get());
        QTest::qWait(400);
        QCOMPARE(recorder.paints.size(), 0);

        QTest::mouseClick(part<QWidget>(bar.get(), "playPause"), Qt::LeftButton);
        QVERIFY(engine().isPlaying());
        QTRY_COMPARE(activeTimers(), 1);
        // Still playing here, so this shows that hiding alone stops the timer and showing the bar
        // starts it again.
        bar->hide();
        QCOMPARE(activeTimers(), 0);
        bar->show();
        QVERIFY(QTest::qWaitForWindowActive(bar.get()));
        QTRY_COMPARE(activeTimers(), 1);
    }

    // Every control reads over assistive technology: icon buttons by name
    // (their help text as description), switches with their state, sliders
    // as named sliders, the time texts by their text.
    void readableByAssistiveTechnology()
    {
        makeBar();
        playTrack();
        const QList<QAbstractButton *> buttons = bar->findChildren<QAbstractButton *>();
        // Twelve is the number of stops in the tab order, fourteen, less the two sliders. A button
        // added to the bar needs this count and the expected order in tabReachesEveryControl()
        // changed.
        QCOMPARE(buttons.size(), 12);
        for (QAbstractButton *button : buttons) {
            QAccessibleInterface *a = QAccessible::queryAccessibleInterface(button);
            QVERIFY(a);
            QVERIFY2(!a->text(QAccessible::Name).isEmpty(), qPrintable(button->objectName()));
        }
        auto named = [](QWidget *w) { return QAccessible::queryAccessibleInterface(w)->text(QAccessible::Name); };
        QCOMPARE(named(part<QWidget>(bar.get(), "playPause")), QStringLiteral("Pause"));
        // Read out as title, then artist; the clipboard text has them the other way round.
        QCOMPARE(named(part<QWidget>(bar.get(), "titleBlock")), QStringLiteral("Tagged, Band"));
        // The interface is kept across the click below and asked again, so it must report the
        // current state and name, not those from when it was fetched.
        QAccessibleInterface *repeat = QAccessible::queryAccessibleInterface(part<QWidget>(bar.get(), "repeat"));
        QCOMPARE(repeat->text(QAccessible::Description), QStringLiteral("Repeat Off"));
        QCOMPARE(repeat->text(QAccessible::Name), QStringLiteral("Repeat: Repeat Off"));
        QVERIFY(repeat->state().checkable);
        QVERIFY(!repeat->state().checked);
        QTest::mouseClick(part<QWidget>(bar.get(), "repeat"), Qt::LeftButton);
        QVERIFY(repeat->state().checked);
        QCOMPARE(repeat->text(QAccessible::Name), QStringLiteral("Repeat: Repeat Folder"));

        for (const char *name : {"volume", "waveform"}) {
            QAccessibleInterface *a = QAccessible::queryAccessibleInterface(part<QWidget>(bar.get(), name));
            QCOMPARE(a->role(), QAccessible::Slider);
            QVERIFY(!a->text(QAccessible::Name).isEmpty());
        }
        QCOMPARE(named(part<QWidget>(bar.get(), "totalTime")), QStringLiteral("0:04"));
    }

    void screenshots()
    {
        struct Look
        {
            const char *name;
            bool waveform;
            bool liquid;
        };
        // The waveform look comes first on purpose: playTrack() runs once, in the first round, and
        // waits for the peaks only while the waveform shows.
        for (const Look &look : {Look{"playerbar-standard", true, false}, Look{"playerbar-liquid", true, true},
                                 Look{"playerbar-slider", false, false}}) {
            state().setShowWaveform(look.waveform);
            state().setUseVadedaRedudWaveform(look.liquid);
            // cleanup() left no bar, so the first round builds it and the later ones switch the
            // look of the same bar while it is shown.
            if (!bar)
                makeBar();
            if (!engine().currentTrack())
                playTrack();
            // Puts each picture at the same place, 1.6 of 4 seconds, so that two fifths show as
            // played.
            engine().seek(1.6);
            QVERIFY(!ViewFixtures::saveScreenshot(bar.get(), QLatin1String(look.name)).isEmpty());
        }
    }
};

// The application object is made before the test and destroyed after it, since widgets may exist
// only while it does. qExec() returns the number of failures, which makes the exit code 0 only
// when all tests pass.
int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    PlayerBarTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_playerbarview.moc"
