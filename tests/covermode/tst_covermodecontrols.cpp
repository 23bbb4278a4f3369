// The cover mode's pure rules (layout metrics, previous and next, remaining
// time, volume up), its icon button and slider, and the cover's scaling off
// the main thread.
#include "theme/OrvantisTheme.h"
#include "views/covermode/CoverModeControls.h"
#include "views/covermode/CoverModeMetrics.h"
#include "views/covermode/CoverModeParts.h"
#include "views/covermode/CoverModeView.h"
#include "views/playerbar/PlaybackTimeline.h"

#include <QApplication>
#include <QBuffer>
#include <QPainter>
#include <QSignalSpy>
#include <QTest>

namespace {

// The tolerance is absolute because the expected values are decimal fractions such as 460.8 that a
// double can't hold exactly, so == could fail on the last bit. NaN on either side makes the
// comparison false and so fails the check.
bool near(double a, double b)
{
    return qAbs(a - b) < 1e-9;
}

// QBuffer writes straight into bytes, so nothing touches the disk. The default PNG is lossless,
// which the exact red and green pixel checks below depend on; a lossy format would shift the
// colours.
QByteArray encoded(const QImage &image, const char *format = "PNG")
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format);
    return bytes;
}

// A picture whose left half is red and right half green.
QImage halves(int width, int height)
{
    QImage image(width, height, QImage::Format_RGB32);
    QPainter painter(&image);
    painter.fillRect(0, 0, width / 2, height, Qt::red);
    // The right half takes what the integer division leaves: a width of 5 would give 2 red columns
    // and 3 green ones, with no unpainted column between them.
    painter.fillRect(width / 2, 0, width - width / 2, height, Qt::green);
    return image;
}

// The most opaque pixel a widget paints on a transparent ground.
QColor strongestPixel(QWidget &widget)
{
    QImage image(widget.size(), QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    // DrawChildren alone leaves out the window background, so the ground stays transparent and the
    // alpha found is that of the widget's own painting.
    widget.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
    // Starting from alpha 0 with a strict comparison, the first of equally opaque pixels wins, and
    // a widget that paints nothing yields fully transparent black.
    QColor best(0, 0, 0, 0);
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (image.pixelColor(x, y).alpha() > best.alpha())
                best = image.pixelColor(x, y);
    return best;
}

} // namespace

// QTest calls init, then a test, once for every row of the matching _data function. The rules are
// static functions called without a view, so their tables can probe limits that are hard to reach
// in a window; the button, slider and cover tests drive real widgets, and wait wherever a result
// arrives through the event loop.
class CoverModeControlsTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // The active theme is shared by the whole process, so it is set again before each test row;
    // the button test compares painted pixels with this theme's colours.
    void init() { OrvantisTheme::setActiveTheme(AppTheme::orvantisDark); }

    // The rows follow from the width W. The column is W less 0.6 W for the cover and k W for the
    // spacer, but at least 260; the volume row is a quarter of the column; left is half of
    // whatever remains, and negative when the parts don't fit. The rows come in pairs on either
    // side of each width where a constant changes.
    void metrics_data()
    {
        QTest::addColumn<double>("width");
        QTest::addColumn<double>("height");
        QTest::addColumn<double>("k");
        QTest::addColumn<double>("column");
        QTest::addColumn<double>("side");
        QTest::addColumn<double>("timeline");
        QTest::addColumn<double>("volumeRow");
        QTest::addColumn<double>("spacer");
        QTest::addColumn<double>("left");

        // 1280 is the last width at which the timeline fills the column: 0.35 x 1280 = 448 for
        // both. One pixel more, in the 1281 row, cuts it to 0.95 of the column.
        QTest::newRow("1280 x 800") << 1280.0 << 800.0 << 0.05 << 448.0 << 500.0 << 448.0 << 112.0 << 64.0 << 0.0;
        // With k = 0.08 the column is 0.32 x 1440 = 460.8, the timeline 0.9 of that, 414.72, and
        // the volume row a quarter, 115.2.
        QTest::newRow("1440 x 900") << 1440.0 << 900.0 << 0.08 << 460.8 << 500.0 << 414.72 << 115.2 << 115.2 << 0.0;
        // Here the side falls below its limit of 500: 0.9 of the cover area, 0.9 x 552 = 496.8.
        QTest::newRow("920 x 620") << 920.0 << 620.0 << 0.05 << 322.0 << 496.8 << 322.0 << 80.5 << 46.0 << 0.0;
        QTest::newRow("1400: large-window constants")
            << 1400.0 << 900.0 << 0.08 << 448.0 << 500.0 << 403.2 << 112.0 << 112.0 << 0.0;
        // One pixel below 1400 the column is wider than at 1400, 0.35 x 1399 = 489.65 against 448,
        // because k jumps from 0.05 to 0.08. The step is expected, not a rounding slip.
        QTest::newRow("1399: small-window constants")
            << 1399.0 << 900.0 << 0.05 << 489.65 << 500.0 << 465.1675 << 122.4125 << 69.95 << 0.0;
        QTest::newRow("1281: timeline 0.95")
            << 1281.0 << 800.0 << 0.05 << 448.35 << 500.0 << 425.9325 << 112.0875 << 64.05 << 0.0;
        // The width would allow the full 500, but a height of 500 holds the side to 420, which is
        // 0.84 of it.
        QTest::newRow("1920 x 500: side follows the height")
            << 1920.0 << 500.0 << 0.08 << 614.4 << 420.0 << 552.96 << 153.6 << 153.6 << 0.0;
        // The same numbers as for 920 x 620: extra height changes nothing once the width of the
        // cover area limits the side.
        QTest::newRow("920 x 1000: side follows the cover area")
            << 920.0 << 1000.0 << 0.05 << 322.0 << 496.8 << 322.0 << 80.5 << 46.0 << 0.0;
        // 0.35 x 743 = 260.05, so the minimum of 260 does not act yet and left is still 0. At 742
        // the share would be 259.7 and the minimum takes over.
        QTest::newRow("743: column just above its minimum")
            << 743.0 << 600.0 << 0.05 << 260.05 << 401.22 << 260.05 << 65.0125 << 37.15 << 0.0;
        // 0.6 W + 260 + k W is wider than W: everything overflows evenly.
        QTest::newRow("742: column keeps 260")
            << 742.0 << 600.0 << 0.05 << 260.0 << 400.68 << 260.0 << 65.0 << 37.1 << -0.15;
        // The parts need 360 + 260 + 30 = 650 in a window of 600, so 25 hang out on each side.
        QTest::newRow("600 x 400: overflow")
            << 600.0 << 400.0 << 0.05 << 260.0 << 324.0 << 260.0 << 65.0 << 30.0 << -25.0;
    }

    void metrics()
    {
        QFETCH(double, width);
        QFETCH(double, height);
        const CoverModeMetrics m = CoverModeMetrics::forSize(width, height);
        QFETCH(double, k);
        QFETCH(double, column);
        QFETCH(double, side);
        QFETCH(double, timeline);
        QFETCH(double, volumeRow);
        QFETCH(double, spacer);
        QFETCH(double, left);
        // Carries the computed values into every failure message, so one failing row shows them
        // together. Twelve digits are needed because the default of six would print 465.1675 as
        // 465.168.
        const QString got = QStringLiteral("k %1 I %2 S %3 T %4 V %5 spacer %6 left %7")
                                .arg(m.marginFactor)
                                .arg(m.informationWidth, 0, 'g', 12)
                                .arg(m.artworkSide, 0, 'g', 12)
                                .arg(m.timelineWidth, 0, 'g', 12)
                                .arg(m.volumeRowWidth, 0, 'g', 12)
                                .arg(m.spacerWidth, 0, 'g', 12)
                                .arg(m.left, 0, 'g', 12);
        QVERIFY2(near(m.marginFactor, k), qPrintable(got));
        QVERIFY2(near(m.informationWidth, column), qPrintable(got));
        // The cover area has no column in the table, since it is 0.6 of the width in every row,
        // even where the parts overflow.
        QVERIFY2(near(m.coverWidth, 0.6 * width), qPrintable(got));
        QVERIFY2(near(m.artworkSide, side), qPrintable(got));
        QVERIFY2(near(m.timelineWidth, timeline), qPrintable(got));
        QVERIFY2(near(m.volumeRowWidth, volumeRow), qPrintable(got));
        QVERIFY2(near(m.spacerWidth, spacer), qPrintable(got));
        QVERIFY2(qAbs(m.left - left) < 1e-6, qPrintable(got));
        // The three parts, centred in the window.
        QVERIFY(near(m.left + m.coverWidth + m.informationWidth + m.spacerWidth + m.left, width));
    }

    // Previous needs a track and a queue that isn't empty, and then either an index above 0 or
    // repeat all. Next folder doesn't help at the first entry, unlike for next at the last one.
    void hasPrevious_data()
    {
        QTest::addColumn<bool>("hasTrack");
        QTest::addColumn<int>("count");
        QTest::addColumn<int>("index");
        QTest::addColumn<RepeatMode>("repeat");
        QTest::addColumn<bool>("expected");
        // Index 1 and repeat all would both allow previous, so only the missing track can make
        // this false. The explicit RepeatMode gives the cell the column's type, which QTest checks
        // as values are streamed in.
        QTest::newRow("no track") << false << 3 << 1 << RepeatMode(RepeatMode::all) << false;
        QTest::newRow("empty queue") << true << 0 << 0 << RepeatMode(RepeatMode::all) << false;
        QTest::newRow("second entry") << true << 3 << 1 << RepeatMode(RepeatMode::off) << true;
        QTest::newRow("first, repeat off") << true << 3 << 0 << RepeatMode(RepeatMode::off) << false;
        QTest::newRow("first, next folder") << true << 3 << 0 << RepeatMode(RepeatMode::nextFolder) << false;
        QTest::newRow("first, repeat all") << true << 3 << 0 << RepeatMode(RepeatMode::all) << true;
        // With repeat all a queue of one wraps round to itself, so the button stays usable.
        QTest::newRow("one track, repeat all") << true << 1 << 0 << RepeatMode(RepeatMode::all) << true;
    }

    void hasPrevious()
    {
        QFETCH(bool, hasTrack);
        QFETCH(int, count);
        QFETCH(int, index);
        QFETCH(RepeatMode, repeat);
        QFETCH(bool, expected);
        QCOMPARE(CoverModeView::hasPrevious(hasTrack, count, index, repeat), expected);
    }

    // Next needs a track and a queue that isn't empty, and then either an entry after the index or
    // a repeat mode that goes on past the end: all or next folder.
    void hasNext_data()
    {
        QTest::addColumn<bool>("hasTrack");
        QTest::addColumn<int>("count");
        QTest::addColumn<int>("index");
        QTest::addColumn<RepeatMode>("repeat");
        QTest::addColumn<bool>("expected");
        QTest::newRow("no track") << false << 3 << 0 << RepeatMode(RepeatMode::all) << false;
        QTest::newRow("empty queue") << true << 0 << 0 << RepeatMode(RepeatMode::all) << false;
        QTest::newRow("first of three") << true << 3 << 0 << RepeatMode(RepeatMode::off) << true;
        QTest::newRow("last, repeat off") << true << 3 << 2 << RepeatMode(RepeatMode::off) << false;
        QTest::newRow("last, repeat all") << true << 3 << 2 << RepeatMode(RepeatMode::all) << true;
        // The counterpart of "first, next folder" above, with the opposite answer: this mode
        // carries on forwards past the last entry, but not backwards past the first.
        QTest::newRow("last, next folder") << true << 3 << 2 << RepeatMode(RepeatMode::nextFolder) << true;
        QTest::newRow("one track, repeat all") << true << 1 << 0 << RepeatMode(RepeatMode::all) << true;
    }

    void hasNext()
    {
        QFETCH(bool, hasTrack);
        QFETCH(int, count);
        QFETCH(int, index);
        QFETCH(RepeatMode, repeat);
        QFETCH(bool, expected);
        QCOMPARE(CoverModeView::hasNext(hasTrack, count, index, repeat), expected);
    }

    void remainingTime_data()
    {
        QTest::addColumn<double>("time");
        QTest::addColumn<double>("duration");
        QTest::addColumn<QString>("expected");
        // The subtraction comes before the cut: 125.4 - 61.9 = 63.5 gives 1:03. Cutting both first
        // would give 125 - 61 = 64 and show 1:04.
        QTest::newRow("63.5 s left cut to 63") << 61.9 << 125.4 << QStringLiteral("1:03");
        QTest::newRow("past the end") << 130.0 << 125.4 << QStringLiteral("0:00");
        QTest::newRow("nothing loaded") << 0.0 << 0.0 << QStringLiteral("0:00");
        // Minutes are not carried into hours: 3725 s is 62 x 60 + 5.
        QTest::newRow("minutes past an hour") << 0.0 << 3725.0 << QStringLiteral("62:05");
        QTest::newRow("fraction dropped") << 1.5 << 60.0 << QStringLiteral("0:58");
        // NaN and infinity have no defined conversion to an integer in C++, so they have to be
        // caught before the time is split into minutes and seconds.
        QTest::newRow("time not a number") << qQNaN() << 60.0 << QStringLiteral("0:00");
        QTest::newRow("duration not a number") << 3.0 << qQNaN() << QStringLiteral("0:00");
        QTest::newRow("endless duration") << 3.0 << qInf() << QStringLiteral("0:00");
        // Infinity minus infinity is NaN, so a test for an infinite difference alone would miss
        // this row.
        QTest::newRow("both endless") << qInf() << qInf() << QStringLiteral("0:00");
    }

    void remainingTime()
    {
        QFETCH(double, time);
        QFETCH(double, duration);
        QFETCH(QString, expected);
        QCOMPARE(PlaybackTimeline::remainingTimeText(time, duration), expected);
    }

    // One step adds 0.1 and is capped at 1, so 0.95 gives 1 and not 1.05.
    void increasedVolume_data()
    {
        QTest::addColumn<float>("volume");
        QTest::addColumn<float>("expected");
        QTest::newRow("0.95 reaches 1") << 0.95f << 1.0f;
        QTest::newRow("1 stays 1") << 1.0f << 1.0f;
        QTest::newRow("0.5") << 0.5f << 0.6f;
        QTest::newRow("0") << 0.0f << 0.1f;
    }

    void increasedVolume()
    {
        QFETCH(float, volume);
        QFETCH(float, expected);
        // QCOMPARE compares floats with a relative tolerance, so the rounding of 0.5f + 0.1f
        // against 0.6f does no harm.
        QCOMPARE(CoverModeView::increasedVolume(volume), expected);
    }

    // The frame is never smaller than 32 x 34 in these rows; a larger symbol widens it, 26 to 36,
    // while the height stays at 34.
    void iconButtonFrame_data()
    {
        QTest::addColumn<double>("size");
        QTest::addColumn<QSize>("frame");
        QTest::newRow("13") << 13.0 << QSize(32, 34);
        QTest::newRow("26") << 26.0 << QSize(36, 34);
        QTest::newRow("9") << 9.0 << QSize(32, 34);
    }

    void iconButtonFrame()
    {
        QFETCH(double, size);
        QFETCH(QSize, frame);
        CoverModeIconButton button(QStringLiteral("forward.end.fill"), size, &OrvantisTheme::mainText);
        QCOMPARE(button.size(), frame);
        // The minimum equals the size, so a layout short of room can't squeeze the button below
        // its frame.
        QCOMPARE(button.minimumSize(), frame);
    }

    // Disabled: drawn at 0.35 opacity, deaf to clicks, yet still turning
    // highlightText under the pointer.
    void disabledButton()
    {
        QWidget window;
        window.resize(100, 60);
        auto *button =
            new CoverModeIconButton(QStringLiteral("forward.end.fill"), 13, &OrvantisTheme::mainText, &window);
        // The button covers x 30 to 61 and y 10 to 43, which leaves (5, 5) free as a place for the
        // pointer outside it.
        button->move(30, 10);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QSignalSpy clicks(button, &QAbstractButton::clicked);

        const QColor enabled = strongestPixel(*button);
        // A fully opaque pixel while enabled is what makes the later check meaningful: dimmed to
        // 0.35, that pixel has to read 0.35.
        QCOMPARE(enabled.alpha(), 255);
        QCOMPARE(enabled.rgb(), OrvantisTheme::mainText().rgb());

        button->setEnabled(false);
        const QColor dimmed = strongestPixel(*button);
        QVERIFY2(qAbs(dimmed.alphaF() - 0.35) < 0.01, qPrintable(QString::number(dimmed.alphaF())));
        QTest::mouseClick(button, Qt::LeftButton);
        QCOMPARE(clicks.size(), 0);

        // The pointer is first put outside the button, so that the next move really enters it;
        // (16, 17) is the middle of the 32 x 34 frame.
        QTest::mouseMove(&window, QPoint(5, 5));
        QTest::mouseMove(button, QPoint(16, 17));
        QTRY_VERIFY(button->isHovering());
        QCOMPARE(button->currentColor(), OrvantisTheme::highlightText());
        const QColor hovered = strongestPixel(*button);
        QVERIFY(qAbs(hovered.alphaF() - 0.35) < 0.01);
        // The colour is compared without its alpha, since the hovered symbol is still drawn at
        // 0.35.
        QCOMPARE(QColor(hovered.rgb()).name(), OrvantisTheme::highlightText().name());
        QTest::mouseMove(&window, QPoint(5, 5));
        QTRY_VERIFY(!button->isHovering());
        QCOMPARE(button->currentColor(), OrvantisTheme::mainText());

        // The same spy then counts a click, which shows that the zero above came from the disabled
        // state and not from a click that missed.
        button->setEnabled(true);
        QTest::mouseClick(button, Qt::LeftButton);
        QCOMPARE(clicks.size(), 1);
    }

    // The slider writes at every pointer report, a plain click included, and
    // past either end exactly the bound.
    void sliderWrites()
    {
        CoverModeSlider slider;
        slider.resize(110, 20);
        slider.setRange(0, 200);
        slider.show();
        QVERIFY(QTest::qWaitForWindowExposed(&slider));
        QSignalSpy writes(&slider, &ThinSlider::valueWritten);
        // The track is inset by 4.8 at each end, so x = 55 in a width of 110 is (55 - 4.8) / 100.4
        // = 0.5 of it, and the press writes 100.
        QTest::mousePress(&slider, Qt::LeftButton, {}, QPoint(55, 10));
        QTest::mouseMove(&slider, QPoint(300, 10));
        QTest::mouseMove(&slider, QPoint(-50, 10));
        // The release comes where the last move ended and must not write again: three writes for
        // one press and two moves.
        QTest::mouseRelease(&slider, Qt::LeftButton, {}, QPoint(-50, 10));
        QCOMPARE(writes.size(), 3);
        QVERIFY(near(writes.at(0).at(0).toDouble(), 200 * (55 - 4.8) / (110 - 9.6)));
        QCOMPARE(writes.at(1).at(0).toDouble(), 200.0);
        QCOMPARE(writes.at(2).at(0).toDouble(), 0.0);
        QCOMPARE(slider.value(), 0.0);
    }

    // Decoded and scaled off the main thread, once per picture and size;
    // repaints only draw what was made.
    void coverScaledOncePerSize()
    {
        CoverArtwork cover;
        cover.resize(700, 600);
        cover.setArtworkSide(500);
        cover.show();
        QVERIFY(QTest::qWaitForWindowExposed(&cover));
        QCOMPARE(cover.content(), CoverArtwork::Content::placeholder);
        // The placeholder is drawn without a scaling job, so the counter starts at 0 and later
        // values count pictures only.
        QCOMPARE(cover.scaleJobs(), 0);

        cover.setArtworkData(encoded(halves(400, 200)));
        // Checked without waiting: the call returns before the picture is decoded, and the result
        // arrives only once QTRY_COMPARE below runs the event loop.
        QCOMPARE(cover.content(), CoverArtwork::Content::pending);
        QTRY_COMPARE(cover.content(), CoverArtwork::Content::picture);
        QCOMPARE(cover.scaleJobs(), 1);
        // Fitted into the square, keeping its shape.
        QCOMPARE(cover.scaledPicture().deviceIndependentSize(), QSizeF(500, 250));
        // The picture is centred at (350, 300) and 500 wide, so 125 to either side is the middle
        // of each coloured half, away from the blended seam.
        const QImage shown = cover.grab().toImage();
        QCOMPARE(shown.pixelColor(350 - 125, 300).rgb(), QColor(Qt::red).rgb());
        QCOMPARE(shown.pixelColor(350 + 125, 300).rgb(), QColor(Qt::green).rgb());

        for (int i = 0; i < 20; ++i)
            cover.repaint();
        // The side is unchanged and the picture is encoded afresh into another byte array, so the
        // cover has to recognise equal content and not merely the same buffer.
        cover.setArtworkSide(500);
        cover.setArtworkData(encoded(halves(400, 200)));
        QCOMPARE(cover.scaleJobs(), 1);

        // Sizes asked while a job runs: only the last is made next.
        cover.setArtworkSide(300);
        cover.setArtworkSide(320);
        cover.setArtworkSide(340);
        QTRY_COMPARE(cover.content(), CoverArtwork::Content::picture);
        QCOMPARE(cover.scaledPicture().deviceIndependentSize(), QSizeF(340, 170));
        // At most three jobs in all: the first picture, the one for 300 that may already run, and
        // the one for 340. A fourth would mean that 320 was made although it was out of date.
        QVERIFY2(cover.scaleJobs() <= 3, qPrintable(QString::number(cover.scaleJobs())));
    }

    void coverThatIsNoPicture()
    {
        CoverArtwork cover;
        cover.resize(300, 300);
        cover.setArtworkSide(200);
        // A failed decode must still report that it is done, and only once; without the signal
        // whoever waits for the cover would wait for ever.
        QSignalSpy ready(&cover, &CoverArtwork::contentReady);
        cover.setArtworkData(QByteArray("not a picture at all"));
        QTRY_COMPARE(ready.size(), 1);
        QCOMPARE(cover.content(), CoverArtwork::Content::placeholder);
        // The note is white at 0.28 on black; the rest is black.
        const QImage shown = cover.grab().toImage();
        // The 200 square stands at 50 to 250 in the 300 wide widget, so (10, 10) is outside it.
        QCOMPARE(shown.pixelColor(10, 10).rgb(), QColor(Qt::black).rgb());
        int brightest = 0;
        for (int y = 126; y < 174; ++y)
            for (int x = 126; x < 174; ++x)
                brightest = std::max(brightest, shown.pixelColor(x, y).red());
        // On black the red channel is the opacity itself: 0.28 x 255 = 71.4, so about 71. The
        // brightest pixel is used because those at the note's edges are only partly covered.
        QVERIFY2(qAbs(brightest - qRound(0.28 * 255)) <= 2, qPrintable(QString::number(brightest)));

        // A track without a picture after one with it.
        cover.setArtworkData(encoded(halves(50, 50)));
        QTRY_COMPARE(cover.content(), CoverArtwork::Content::picture);
        // The placeholder has to be back as soon as the call returns; waiting here would hide a
        // picture of the previous track that lingers.
        cover.setArtworkData(std::nullopt);
        QCOMPARE(cover.content(), CoverArtwork::Content::placeholder);
    }
};

// Widgets need a QApplication before they are built. The result of qExec becomes the exit status,
// which is non-zero when a test fails.
int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    CoverModeControlsTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_covermodecontrols.moc"
