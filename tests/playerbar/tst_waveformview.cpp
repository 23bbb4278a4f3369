// The waveform view: its envelope, the placeholder band, the played part,
// seeking on release only or from the keyboard, and the liquid finish's
// clock and frames.
#include "ViewFixtures.h"
#include "theme/OrvantisTheme.h"
#include "views/playerbar/AnimationClock.h"
#include "views/playerbar/VadedaRedudWaveform.h"
#include "views/playerbar/WaveformView.h"

#include <QAccessible>
#include <QAccessibleValueInterface>
#include <QApplication>
#include <QKeyEvent>
#include <QPainter>
#include <QPainterPath>
#include <QTest>

#include <cmath>
#include <memory>

namespace {

// Flattens a path into its elements in drawing order, so an outline can be checked corner by
// corner. Every element counts as one point whether it moves or draws, so an empty path gives an
// empty list.
QList<QPointF> points(const QPainterPath &path)
{
    QList<QPointF> result;
    for (int i = 0; i < path.elementCount(); ++i)
        result.append(path.elementAt(i));
    return result;
}

// Counts the paint events a widget receives.
class PaintCounter : public QObject
{
public:
    // The filter sees events sent to this widget alone, before the widget handles them. Qt drops
    // the filter when the counter is destroyed.
    explicit PaintCounter(QWidget *widget) { widget->installEventFilter(this); }
    int count = 0;

protected:
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::Paint)
            ++count;
        // Returning false lets the event go on to the widget, so counting leaves its painting
        // untouched.
        return false;
    }
};

// A clock the test moves by hand.
struct FakeClock
{
    // Starting at 1000 rather than 0 makes a raw reading stand out: code that returned the time
    // itself instead of a difference would miss the expected elapsed 0.
    std::shared_ptr<double> seconds = std::make_shared<double>(1000);
    AnimationClock::Now now() const
    {
        // The lambda holds its own share of the value, so it sees each later advance and stays
        // valid even if the FakeClock is destroyed first.
        return [s = seconds] { return *s; };
    }
    void advance(double by) { *seconds += by; }
};

// Weighted brightness from 0 to 1, taken straight from the stored channel values without
// linearising them and ignoring alpha. It serves to compare pixels with each other, not to measure
// contrast ratios.
double luminance(const QColor &c)
{
    return 0.2126 * c.redF() + 0.7152 * c.greenF() + 0.0722 * c.blueF();
}

} // namespace

// Each private slot is a test that builds its own view or finish, and a slot ending in _data
// supplies the rows for the test of the same name. The active theme outlives a test, so those that
// switch to another one set orvantisDark again at their end.
class WaveformViewTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // An expected outline starts at the left end of the middle line, follows the top edge to the
    // right, returns along the bottom edge and ends where it began. That makes 2n + 2 points for n
    // peaks, and needs at least two peaks.
    void envelopePath_data()
    {
        QTest::addColumn<QList<float>>("peaks");
        QTest::addColumn<double>("width");
        QTest::addColumn<double>("height");
        QTest::addColumn<QList<QPointF>>("expected");

        QTest::newRow("no peaks: nothing") << QList<float>{} << 100.0 << 40.0 << QList<QPointF>{};
        QTest::newRow("one peak: nothing") << QList<float>{0.5f} << 100.0 << 40.0 << QList<QPointF>{};
        // Half-thickness is max(H * 0.5 * peak * 0.95, 2). With H 40 the middle is 20: peak 0
        // gives the floor of 2, so 18 and 22, and peak 1 gives 19, so 1 and 39.
        QTest::newRow("0 and 1: thin floor, 95% reach")
            << QList<float>{0.0f, 1.0f} << 100.0 << 40.0
            << QList<QPointF>{{0, 20}, {0, 18}, {100, 1}, {100, 39}, {0, 22}, {0, 20}};
        // Columns stand width / (n - 1) apart, here 60 / 2 = 30, so the first and last touch the
        // edges. Peak 0.5 at H 28 gives 14 * 0.5 * 0.95 = 6.65, hence 7.35 and 20.65.
        QTest::newRow("three columns") << QList<float>{0.5f, 0.2f, 1.0f} << 60.0 << 28.0
                                       << QList<QPointF>{{0, 14},    {0, 7.35},   {30, 11.34}, {60, 0.7},
                                                         {60, 27.3}, {30, 16.66}, {0, 20.65},  {0, 14}};
        // Peak 2 at H 10 gives 5 * 2 * 0.95 = 9.5, so the outline runs from -4.5 to 14.5, past
        // both edges of the frame.
        QTest::newRow("above 1 is used unclamped")
            << QList<float>{2.0f, 2.0f} << 10.0 << 10.0
            << QList<QPointF>{{0, 5}, {0, -4.5}, {10, -4.5}, {10, 14.5}, {0, 14.5}, {0, 5}};
        QTest::newRow("zeros keep 2 above and below")
            << QList<float>{0.0f, 0.0f, 0.0f} << 50.0 << 28.0
            << QList<QPointF>{{0, 14}, {0, 12}, {25, 12}, {50, 12}, {50, 16}, {25, 16}, {0, 16}, {0, 14}};
    }

    void envelopePath()
    {
        QFETCH(QList<float>, peaks);
        QFETCH(double, width);
        QFETCH(double, height);
        QFETCH(QList<QPointF>, expected);
        const QPainterPath path = WaveformView::envelopePath(peaks, width, height);
        const QList<QPointF> got = points(path);
        // The sizes must agree before the loop, which indexes both lists with the same i; a failed
        // QCOMPARE leaves the test here.
        QCOMPARE(got.size(), expected.size());
        for (qsizetype i = 0; i < got.size(); ++i) {
            // The peaks are floats, and a value such as 0.2f is not exactly 0.2, so the
            // coordinates are compared with a tolerance.
            QVERIFY2(qAbs(got[i].x() - expected[i].x()) < 1e-4 && qAbs(got[i].y() - expected[i].y()) < 1e-4,
                     qPrintable(QStringLiteral("point %1: %2,%3").arg(i).arg(got[i].x()).arg(got[i].y())));
        }
        // The rows without an outline have nothing to fill, so the fill rule is checked just for
        // those that draw.
        if (!expected.isEmpty())
            QCOMPARE(path.fillRule(), Qt::WindingFill);
    }

    void placeholderBand()
    {
        // An empty list is replaced by 140 equal columns of 0.15, which the envelope turns into a
        // flat band. Given peaks come back unchanged, even if there are just two.
        const QList<float> shown = WaveformView::shownPeaks({});
        QCOMPARE(shown.size(), 140);
        QVERIFY(std::all_of(shown.begin(), shown.end(), [](float p) { return p == 0.15f; }));
        const QList<float> real{0.3f, 0.9f};
        QCOMPARE(WaveformView::shownPeaks(real), real);
        // Half-thickness max(H * 0.5 * 0.15 * 0.95, 2) over the whole width.
        const QRectF band = WaveformView::envelopePath(shown, 300, 40).boundingRect();
        QCOMPARE(band.left(), 0.0);
        QCOMPARE(band.right(), 300.0);
        // 40 * 0.5 * 0.15 * 0.95 = 2.85 is above the floor of 2, so the top edge lies at 17.15.
        // The tolerance allows for 0.15f being a float.
        QVERIFY(qAbs(band.top() - (20 - 2.85)) < 1e-5);
    }

    void progressIsClamped_data()
    {
        QTest::addColumn<double>("given");
        QTest::addColumn<double>("stored");
        QTest::newRow("below 0") << -0.2 << 0.0;
        QTest::newRow("inside") << 0.4 << 0.4;
        QTest::newRow("above 1") << 1.7 << 1.0;
        // NaN compares false with every number, so whether a plain min and max stops it depends on
        // the order of their arguments. This row fixes the result at 0.
        QTest::newRow("not a number") << qQNaN() << 0.0;
    }

    void progressIsClamped()
    {
        QFETCH(double, given);
        QFETCH(double, stored);
        WaveformView view;
        // Starting from 0.5 shows that the second call really stores its result: a 0 cannot be
        // left over from a new view, and an ignored NaN would leave 0.5.
        view.setProgress(0.5);
        view.setProgress(given);
        QCOMPARE(view.progress(), stored);
    }

    // Presses and drags show the pointer's position; only the release
    // reports, once, clamped to 0...1 however far the pointer went.
    void seeksOnlyOnRelease_data()
    {
        QTest::addColumn<QList<int>>("xs"); // press, moves..., release
        QTest::addColumn<double>("reported");
        QTest::newRow("click") << QList<int>{50, 50} << 0.25;
        // The release at 180 differs from the last move at 100, so the reported 180 / 200 = 0.9
        // can come only from the release position, not from the last drag position, which would
        // give 0.5.
        QTest::newRow("drag") << QList<int>{20, 150, 100, 180} << 0.9;
        QTest::newRow("released beyond the left edge") << QList<int>{120, 30, -40} << 0.0;
        QTest::newRow("released beyond the right edge") << QList<int>{120, 190, 260} << 1.0;
    }

    void seeksOnlyOnRelease()
    {
        QFETCH(QList<int>, xs);
        QFETCH(double, reported);
        WaveformView view;
        view.resize(200, 28);
        view.setPeaks(QList<float>(160, 0.6f));
        view.setProgress(0.1);
        QList<double> seeks;
        view.setOnSeek([&](double f) { seeks.append(f); });
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));

        QTest::mousePress(&view, Qt::LeftButton, {}, QPoint(xs.first(), 14));
        // The loop stops before the last entry, which is the release. Round 0 checks the state
        // after the press and later rounds move first, so the click row, with two entries, has no
        // move at all.
        for (qsizetype i = 0; i + 1 < xs.size(); ++i) {
            if (i > 0)
                QTest::mouseMove(&view, QPoint(xs[i], 14));
            QVERIFY(seeks.isEmpty());
            QVERIFY(view.pendingSeekProgress());
            // The expected position is x over the width of 200, clamped: 150 gives 0.75. It must
            // hold right after the press as well as after each move.
            QCOMPARE(view.shownProgress(), std::max(0.0, std::min(xs[i] / 200.0, 1.0)));
            // A new position from playback does not move the shown one meanwhile.
            view.setProgress(0.05);
            QCOMPARE(view.shownProgress(), std::max(0.0, std::min(xs[i] / 200.0, 1.0)));
        }
        QTest::mouseRelease(&view, Qt::LeftButton, {}, QPoint(xs.last(), 14));
        QCOMPARE(seeks, QList<double>{reported});
        QVERIFY(!view.pendingSeekProgress());
        // Once the press is over, the view shows the progress last given to it, 0.05, and not the
        // position it has just reported. Whoever receives the seek has to send the new progress.
        QCOMPARE(view.shownProgress(), 0.05);
    }

    // With the keyboard on it, each press of an arrow, page key, Home or End
    // seeks once, by the steps it is given, inside 0...1; while a pointer
    // press lasts the keys do nothing. Its keys go to it before the window's.
    void seeksFromTheKeyboard_data()
    {
        QTest::addColumn<int>("key");
        QTest::addColumn<double>("reported"); // NaN: no seek
        // The test starts at 0.4 with steps of 0.05 for arrows and 0.5 for page keys. Page Up
        // therefore gives 0.9, while Page Down would give -0.1 and is held at 0.
        QTest::newRow("Right") << int(Qt::Key_Right) << 0.45;
        QTest::newRow("Left") << int(Qt::Key_Left) << 0.35;
        QTest::newRow("Up") << int(Qt::Key_Up) << 0.45;
        QTest::newRow("Page Up") << int(Qt::Key_PageUp) << 0.9;
        QTest::newRow("Page Down") << int(Qt::Key_PageDown) << 0.0;
        QTest::newRow("Home") << int(Qt::Key_Home) << 0.0;
        QTest::newRow("End") << int(Qt::Key_End) << 1.0;
        // Space is not a seeking key: the view must leave it unaccepted, so that a shortcut of the
        // window can still have it.
        QTest::newRow("Space") << int(Qt::Key_Space) << qQNaN();
    }

    void seeksFromTheKeyboard()
    {
        QFETCH(int, key);
        QFETCH(double, reported);
        WaveformView view;
        view.resize(200, 28);
        view.setPeaks(QList<float>(160, 0.6f));
        view.setProgress(0.4);
        view.setKeySteps({0.05, 0.5});
        QList<double> seeks;
        view.setOnSeek([&](double f) { seeks.append(f); });
        view.show();
        // Keyboard focus needs an active window, so waiting until it is merely exposed would not
        // be enough here.
        QVERIFY(QTest::qWaitForWindowActive(&view));
        QVERIFY(view.focusPolicy() & Qt::TabFocus);
        view.setFocus(Qt::TabFocusReason);
        QTRY_VERIFY(view.hasFocus());

        // Qt sends ShortcutOverride before it looks for a matching shortcut, and accepting it
        // makes the key arrive as an ordinary key press instead.
        QKeyEvent query(QEvent::ShortcutOverride, key, Qt::NoModifier);
        // A new event starts out accepted. Clearing that first means the check below passes for a
        // seeking key only if the view accepts it itself.
        query.ignore();
        QCoreApplication::sendEvent(&view, &query);
        QCOMPARE(query.isAccepted(), !qIsNaN(reported));

        QTest::keyClick(&view, Qt::Key(key));
        if (qIsNaN(reported)) {
            QVERIFY(seeks.isEmpty());
            return;
        }
        QCOMPARE(seeks.size(), 1);
        // Adding or subtracting a step can leave a rounding error in the last digits, as in 0.4 +
        // 0.05, so the value is not compared exactly.
        QVERIFY2(qAbs(seeks.at(0) - reported) < 1e-9, qPrintable(QString::number(seeks.at(0))));
        QVERIFY(!view.pendingSeekProgress());

        // The press opens a pending seek, during which the key must leave the count at 1. The
        // release then reports its own position and brings it to 2.
        QTest::mousePress(&view, Qt::LeftButton, {}, QPoint(100, 14));
        QTest::keyClick(&view, Qt::Key(key));
        QCOMPARE(seeks.size(), 1);
        QTest::mouseRelease(&view, Qt::LeftButton, {}, QPoint(100, 14));
        QCOMPARE(seeks.size(), 2);
    }

    // The keyboard's place shows as a ring around the waveform, 3:1 at
    // least against the bar behind it.
    void showsTheFocus()
    {
        // The theme has to be set before the surface colour is read, since the bar is painted with
        // that colour and the ring is measured against it.
        OrvantisTheme::setActiveTheme(AppTheme::orvantisDark);
        const QColor behind = OrvantisTheme::windowPlaybarSurface();
        QWidget bar;
        // Without this the palette's Window colour might not be painted behind the children, and
        // the samples would be compared with a colour that is not there.
        bar.setAutoFillBackground(true);
        QPalette palette = bar.palette();
        palette.setColor(QPalette::Window, behind);
        bar.setPalette(palette);
        bar.resize(220, 48);
        // The bar is the parent of both widgets and deletes them when it goes out of scope.
        auto *view = new WaveformView(&bar);
        view->setGeometry(10, 10, 200, 28);
        view->setPeaks(QList<float>(160, 0.3f));
        // Another stop holds the keyboard first.
        auto *other = new QWidget(&bar);
        other->setFocusPolicy(Qt::StrongFocus);
        other->setGeometry(0, 44, 4, 4);
        bar.show();
        QVERIFY(QTest::qWaitForWindowActive(&bar));
        other->setFocus();
        QTRY_VERIFY(other->hasFocus());
        // The strip is in the bar's coordinates and covers the view's top three rows. Peak 0.3 at
        // height 28 reaches 3.99 from the middle, so the envelope begins about 10 rows down and
        // stays clear of it.
        const QRect top(10, 10, 200, 3); // above the envelope
        // While the other widget has the focus the strip must be plain background, so whatever
        // stands out in the second grab comes from the focus.
        QCOMPARE(ViewFixtures::strongestAgainst(bar.grab().toImage(), top, behind).rgb(), behind.rgb());
        view->setFocus(Qt::TabFocusReason);
        QTRY_VERIFY(view->hasFocus());
        const QColor ring = ViewFixtures::strongestAgainst(bar.grab().toImage(), top, behind);
        QVERIFY2(ViewFixtures::contrastRatio(ring, behind) >= 3.0, qPrintable(ring.name()));
    }

    // Without onSeek a drag still moves the shown position; the release
    // goes back to the progress given. A single peak draws nothing but seeks.
    void dragWithoutOnSeekAndSinglePeak()
    {
        WaveformView view;
        view.resize(200, 28);
        // One peak gives an empty envelope, yet pointer positions are still measured against the
        // view's width: 160 / 200 = 0.8.
        view.setPeaks({0.7f});
        view.setProgress(0.3);
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        QTest::mousePress(&view, Qt::LeftButton, {}, QPoint(160, 14));
        QCOMPARE(view.shownProgress(), 0.8);
        QTest::mouseRelease(&view, Qt::LeftButton, {}, QPoint(160, 14));
        QCOMPARE(view.shownProgress(), 0.3);

        QList<double> seeks;
        view.setOnSeek([&](double f) { seeks.append(f); });
        QTest::mouseClick(&view, Qt::LeftButton, {}, QPoint(100, 14));
        QCOMPARE(seeks, QList<double>{0.5});
    }

    // The played part is drawn in the played colour, the rest in the
    // unplayed one, in every theme; nothing else is drawn.
    void playedAndUnplayedColours_data()
    {
        QTest::addColumn<AppTheme>("theme");
        QTest::addColumn<double>("progress");
        for (AppTheme theme : {AppTheme::orvantisDark, AppTheme::systemDark, AppTheme::systemLight}) {
            const QByteArray name = QByteArray::number(int(theme));
            QTest::newRow(("half, theme " + name).constData()) << theme << 0.5;
            // Progress outside 0...1 is clamped by the view, so -0.2 stands for nothing played and
            // 1.7 in the next row for everything played.
            QTest::newRow(("none, theme " + name).constData()) << theme << -0.2;
            QTest::newRow(("all, theme " + name).constData()) << theme << 1.7;
        }
    }

    void playedAndUnplayedColours()
    {
        QFETCH(AppTheme, theme);
        QFETCH(double, progress);
        OrvantisTheme::setActiveTheme(theme);
        WaveformView view;
        view.resize(200, 28);
        // Full peaks reach 13.3 on either side of the middle, so the row sampled at y 14 lies well
        // inside the shape over the whole width.
        view.setPeaks(QList<float>(160, 1.0f));
        view.setProgress(progress);
        // The pixels are read at widget coordinates, which presumes a device pixel ratio of 1; a
        // scaled grab would shift every sample.
        const QImage image = view.grab().toImage();
        const QRgb played = OrvantisTheme::waveformPlayed().rgb();
        const QRgb unplayed = OrvantisTheme::waveformUnplayed().rgb();
        const double shown = std::max(0.0, std::min(progress, 1.0));
        // For half progress the colours meet at x 100. The samples at 97 and 103 lie close on both
        // sides but clear of a blended edge pixel.
        for (int x : {3, 50, 97, 103, 150, 196}) {
            const QRgb expected = x < 200 * shown ? played : unplayed;
            QCOMPARE(QColor(image.pixel(x, 14)).name(), QColor(expected).name());
        }
        // Above the 95% reach the frame stays unpainted.
        QVERIFY(image.pixel(50, 0) != played && image.pixel(50, 0) != unplayed);
        // Back to the dark theme, so the tests that follow do not inherit the last row's theme.
        OrvantisTheme::setActiveTheme(AppTheme::orvantisDark);
    }

    // While the pointer is down, the played part follows it.
    void pressShowsThePointerPosition()
    {
        WaveformView view;
        view.resize(200, 28);
        view.setPeaks(QList<float>(160, 1.0f));
        view.setProgress(0.2);
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        QTest::mousePress(&view, Qt::LeftButton, {}, QPoint(150, 14));
        const QImage pressed = view.grab().toImage();
        // Progress 0.2 ends at x 40 and the press at 150, so the pixel at 140 is played only while
        // the pointer's position is shown. After the release the same pixel must be unplayed
        // again.
        QCOMPARE(QColor(pressed.pixel(140, 14)).name(), OrvantisTheme::waveformPlayed().name());
        QTest::mouseRelease(&view, Qt::LeftButton, {}, QPoint(150, 14));
        const QImage released = view.grab().toImage();
        QCOMPARE(QColor(released.pixel(140, 14)).name(), OrvantisTheme::waveformUnplayed().name());
    }

    // Silver over the played part, graphite over the rest; progress 0 shows
    // only graphite, 1 covers it all in silver.
    void liquidPlayedIsSilver()
    {
        WaveformView view;
        view.resize(300, 28);
        view.setAppearance(WaveformView::Appearance::vadedaRedud);
        view.setPeaks(QList<float>(160, 1.0f));
        const int y = 9; // in the bright upper half of the gradient
        // Each call changes the view's progress as a side effect, so the order of calls matters:
        // the progress has to be set again before any grab that depends on it.
        auto brightness = [&](double progress, int x) {
            view.setProgress(progress);
            return luminance(view.grab().toImage().pixelColor(x, y));
        };
        const double graphiteLeft = brightness(0.0, 40);
        const double silverLeft = brightness(1.0, 40);
        QVERIFY2(silverLeft > graphiteLeft + 0.2,
                 qPrintable(QStringLiteral("%1 %2").arg(silverLeft).arg(graphiteLeft)));
        view.setProgress(0.5);
        // This image is taken before brightness() changes the progress again below. At 0.5 the
        // parts meet at x 150, so 40 lies in the silver and 260 in the graphite.
        const QImage half = view.grab().toImage();
        QVERIFY(qAbs(luminance(half.pixelColor(40, y)) - silverLeft) < 0.02);
        QVERIFY(qAbs(luminance(half.pixelColor(260, y)) - brightness(0.0, 260)) < 0.02);
        // The finish keeps its own colours in every theme.
        OrvantisTheme::setActiveTheme(AppTheme::systemLight);
        QVERIFY(qAbs(brightness(1.0, 40) - silverLeft) < 0.02);
        OrvantisTheme::setActiveTheme(AppTheme::orvantisDark);
    }

    // The finish copies its standing layers between frames; what it shows
    // must be what drawing every layer from the outline shows, also after
    // the envelope, the size or the band's place changed.
    void cachedFrameMatchesFullDrawing()
    {
        FakeClock time;
        VadedaRedudWaveform finish(time.now());
        // While animating, the finish's elapsed time follows the hand-moved clock, so each step's
        // advance changes the phase at which both drawings are made.
        finish.setAnimating(true);
        auto render = [&](bool cached, const QList<float> &peaks, QSize size, double progress) {
            QImage image(size, QImage::Format_ARGB32_Premultiplied);
            image.fill(Qt::transparent);
            QPainter p(&image);
            const QPainterPath envelope = WaveformView::envelopePath(peaks, size.width(), size.height());
            // The member call draws with the finish's own clock and kept layers. The static call
            // gets the elapsed time passed in and has no finish to keep layers in, so it serves as
            // the reference.
            if (cached)
                finish.paintFrame(&p, envelope, QSizeF(size), progress);
            else
                VadedaRedudWaveform::paintFrame(&p, envelope, QSizeF(size), progress, finish.clock().elapsed());
            return image;
        };
        auto largestDifference = [](const QImage &a, const QImage &b) {
            int worst = 0;
            for (int y = 0; y < a.height(); ++y) {
                for (int x = 0; x < a.width(); ++x) {
                    const QRgb p = a.pixel(x, y), q = b.pixel(x, y);
                    // The result is the largest difference in any single channel of any pixel,
                    // alpha included, so one wrong pixel is enough to show up.
                    worst = std::max({worst, qAbs(qRed(p) - qRed(q)), qAbs(qGreen(p) - qGreen(q)),
                                      qAbs(qBlue(p) - qBlue(q)), qAbs(qAlpha(p) - qAlpha(q))});
                }
            }
            return worst;
        };
        QList<float> peaks;
        for (int i = 0; i < 160; ++i)
            peaks.append(float(0.5 + 0.45 * std::sin(0.3 * i)));
        struct Step
        {
            QList<float> peaks;
            QSize size;
            double progress;
            double advance;
        };
        // One finish runs through all the steps, so each meets the layers left by the step before.
        // The first fills them, the second changes only the time, the third the envelope and
        // progress, the fourth also the size, and the last brings the first peaks back at the new
        // size.
        const QList<Step> steps{{peaks, QSize(400, 28), 0.37, 0},
                                {peaks, QSize(400, 28), 0.37, 2.5},
                                {QList<float>(160, 0.4f), QSize(400, 28), 0.8, 0},
                                {QList<float>(160, 0.4f), QSize(260, 32), 0.0, 1},
                                {peaks, QSize(260, 32), 1.0, 3}};
        for (const Step &step : steps) {
            time.advance(step.advance);
            const QImage cached = render(true, step.peaks, step.size, step.progress);
            const QImage full = render(false, step.peaks, step.size, step.progress);
            // Blending copied layers may round differently from drawing them afresh, so up to 3 of
            // 255 levels per channel are allowed.
            QVERIFY2(largestDifference(cached, full) <= 3,
                     qPrintable(QString::number(largestDifference(cached, full))));
        }
    }

    // The values fit a sine with a 12 second period, swinging 0.42 W around the middle and
    // starting 0.8 radians behind: at time 0, 500 + 420 * sin(-0.8) is about 198.71.
    void bandSweep()
    {
        // About 0.199 W at the start, 0.92 W at its right-most point (~4.53 s).
        QVERIFY(qAbs(VadedaRedudWaveform::bandCentre(1000, 0) - 198.71) < 0.01);
        // Solves 2 * pi * t / 12 - 0.8 = pi / 2 for t, the moment the sine reaches 1. Half a
        // period later, at t + 6, it is -1 and the band stands at 500 - 420 = 80.
        const double peak = (M_PI / 2 + 0.8) * 12 / (2 * M_PI);
        QVERIFY(qAbs(peak - 4.53) < 0.005);
        QVERIFY(qAbs(VadedaRedudWaveform::bandCentre(1000, peak) - 920) < 1e-9);
        QVERIFY(qAbs(VadedaRedudWaveform::bandCentre(1000, peak + 6) - 80) < 1e-9);
        QCOMPARE(VadedaRedudWaveform::bandHalfWidth(100), 36.0);
        // The half-width fits max(0.34 * W, 36). Width 105 gives 35.7, still just under the floor,
        // while 1100 gives 374.
        QCOMPARE(VadedaRedudWaveform::bandHalfWidth(105), 36.0);
        QVERIFY(qAbs(VadedaRedudWaveform::bandHalfWidth(1100) - 374) < 1e-9);
    }

    // The clock runs while animating and banks while standing: elapsed time
    // never jumps across a pause, however long.
    void clockBanksWhileStanding()
    {
        FakeClock time;
        AnimationClock clock(time.now());
        QCOMPARE(clock.elapsed(), 0.0);
        // Stopping a clock that has not run yet must bank nothing, so the 10 seconds that follow
        // do not count.
        clock.update(false);
        time.advance(10);
        QCOMPARE(clock.elapsed(), 0.0);
        clock.update(true);
        time.advance(3);
        clock.update(true); // already running: keeps its start
        QCOMPARE(clock.elapsed(), 3.0);
        clock.update(false);
        time.advance(500);
        QCOMPARE(clock.elapsed(), 3.0);
        // While the clock stands, all of its elapsed time is banked time, so both readings agree.
        // The next run adds to it: 3 + 1.5 = 4.5.
        QCOMPARE(clock.accumulatedTime(), 3.0);
        clock.update(true);
        time.advance(1.5);
        QCOMPARE(clock.elapsed(), 4.5);
    }

    // Through the view: playing runs the clock and the frames, pausing,
    // hiding the window, reduced motion and the placeholder band stop both,
    // and the sweep resumes from the phase where it stood.
    void finishClockThroughPauseAndResume()
    {
        FakeClock time;
        WaveformView view;
        // The test's clock is handed over before the liquid appearance is chosen, so the finish
        // runs on it from the start.
        view.setAnimationClock(time.now());
        view.resize(300, 28);
        view.setAppearance(WaveformView::Appearance::vadedaRedud);
        view.setPeaks(QList<float>(160, 0.7f));
        view.show();
        QVERIFY(QTest::qWaitForWindowActive(&view));
        QTRY_VERIFY(view.windowHandle()->isActive());
        // This pointer holds only while the liquid appearance stays on. Switching to standard
        // below leaves the view without a finish, which is why the last checks ask the view again.
        const VadedaRedudWaveform *finish = view.finish();
        QVERIFY(finish);
        QVERIFY(!finish->isTimerActive());

        view.setIsPlaying(true);
        QVERIFY(finish->isAnimating());
        QVERIFY(finish->isTimerActive());
        time.advance(5);
        QCOMPARE(finish->clock().elapsed(), 5.0);

        view.setIsPlaying(false);
        QVERIFY(!finish->isTimerActive());
        time.advance(120);
        QCOMPARE(finish->clock().elapsed(), 5.0);
        view.setIsPlaying(true);
        time.advance(2);
        // The 120 seconds of pause are left out: 5 before it and 2 after it make 7. The later
        // stops for reduced motion and hiding must keep that 7 as well.
        QCOMPARE(finish->clock().elapsed(), 7.0);

        view.setReduceMotion(true);
        QVERIFY(!finish->isTimerActive());
        time.advance(30);
        view.setReduceMotion(false);
        QCOMPARE(finish->clock().elapsed(), 7.0);

        view.hide();
        QVERIFY(!finish->isTimerActive());
        time.advance(30);
        view.show();
        QVERIFY(QTest::qWaitForWindowActive(&view));
        // Showing the window again restarts the frames through window events, so the timer is
        // waited for rather than checked at once.
        QTRY_VERIFY(finish->isTimerActive());
        QCOMPARE(finish->clock().elapsed(), 7.0);

        // No real peaks: the placeholder band stands still.
        view.setPeaks({});
        QVERIFY(!finish->isTimerActive());

        // A finish shown anew starts at zero.
        view.setPeaks(QList<float>(160, 0.7f));
        view.setAppearance(WaveformView::Appearance::standard);
        QVERIFY(!view.finish());
        view.setAppearance(WaveformView::Appearance::vadedaRedud);
        QVERIFY(view.finish());
        QCOMPARE(view.finish()->clock().elapsed(), 0.0);
        QVERIFY(view.finish()->isTimerActive());
    }

    // Frames arrive while animating and stop entirely while paused.
    void noFramesWhilePaused()
    {
        WaveformView view;
        view.resize(300, 28);
        view.setAppearance(WaveformView::Appearance::vadedaRedud);
        view.setPeaks(QList<float>(160, 0.7f));
        view.show();
        QVERIFY(QTest::qWaitForWindowActive(&view));
        // Declared after the view, so it is destroyed first and does not outlive the widget it
        // watches.
        PaintCounter paints(&view);
        view.setIsPlaying(true);
        QTRY_VERIFY(paints.count >= 3);

        view.setIsPlaying(false);
        // Lets a repaint already queued by the pause arrive before the count is reset; otherwise
        // it would be taken for a frame drawn during the quiet time.
        QCoreApplication::processEvents();
        paints.count = 0;
        QTest::qWait(300);
        QCOMPARE(paints.count, 0);
        QVERIFY(!view.finish()->isTimerActive());
    }

    void readsAsANamedSlider()
    {
        WaveformView view;
        view.setAccessibleName(QStringLiteral("Playback Position"));
        view.setProgress(0.25);
        QList<double> seeks;
        view.setOnSeek([&](double f) { seeks.append(f); });
        // Qt owns the returned interface, so the test does not delete it.
        QAccessibleInterface *a = QAccessible::queryAccessibleInterface(&view);
        QVERIFY(a);
        QCOMPARE(a->role(), QAccessible::Slider);
        QCOMPARE(a->text(QAccessible::Name), QStringLiteral("Playback Position"));
        QCOMPARE(a->valueInterface()->currentValue().toDouble(), 0.25);
        // Setting the value as assistive technology would has to reach the same onSeek handler,
        // once, without a pointer or key.
        a->valueInterface()->setCurrentValue(0.75);
        QCOMPARE(seeks, QList<double>{0.75});
    }

    // Saves one picture per appearance and checks just that a result came back, not how the
    // picture looks. The peaks swing between 0.1 and 0.9, so the outline has visible waves.
    void screenshots()
    {
        QList<float> peaks;
        for (int i = 0; i < 160; ++i)
            peaks.append(float(0.5 + 0.4 * std::sin(0.2 * i)));
        for (auto appearance : {WaveformView::Appearance::standard, WaveformView::Appearance::vadedaRedud}) {
            WaveformView view;
            view.resize(600, 28);
            view.setAppearance(appearance);
            view.setPeaks(peaks);
            view.setProgress(0.4);
            const QString name = appearance == WaveformView::Appearance::standard ? QStringLiteral("waveform-standard")
                                                                                  : QStringLiteral("waveform-liquid");
            QVERIFY(!ViewFixtures::saveScreenshot(&view, name).isEmpty());
        }
    }
};

// Widgets need a QApplication before the first of them is made. The value returned by qExec
// becomes the exit code, so failed tests make the program report failure.
int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    WaveformViewTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_waveformview.moc"
