// The sidebar's share of the main window's split: bounds, the fraction in
// effect, the column widths, the drag strip and divider drags.
#include "views/mainwindow/MainSplitGeometry.h"

#include <QTest>

class MainSplitTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void geometry_data()
    {
        QTest::addColumn<double>("width");
        QTest::addColumn<double>("requested");
        QTest::addColumn<double>("lower");
        QTest::addColumn<double>("upper");
        QTest::addColumn<double>("fraction");
        QTest::addColumn<double>("sidebar");
        QTest::addColumn<double>("trackList");

        // The rows follow from three steps. The lower bound is the larger of 0.3 and 270 / width,
        // the upper one the smaller of 0.6 and 1 - 400 / width, and the request is held between
        // them. The columns then share the width less 1 px for the divider: at 1100 the upper
        // bound is 0.6, as 1 - 400 / 1100 is about 0.636, and the sidebar gets 0.3 * 1099 = 329.7.
        QTest::newRow("default window") << 1100.0 << 0.3 << 0.3 << 0.6 << 0.3 << 329.7 << 769.3;
        QTest::newRow("minimum width") << 920.0 << 0.3 << 0.3 << 1 - 400.0 / 920 << 0.3 << 275.7 << 643.3;
        // 270 / 600 is 0.45 but 1 - 400 / 600 is about 0.333, so no fraction meets both bounds;
        // the track list keeps its share and the sidebar drops to about 199.7 px.
        QTest::newRow("bounds cross: the upper wins") << 600.0 << 0.3 << 0.45 << 1 - 400.0 / 600 << 1 - 400.0 / 600
                                                      << 599 * (1 - 400.0 / 600) << 599 * (400.0 / 600);
        QTest::newRow("wide: 270 px is under 30 %") << 2000.0 << 0.1 << 0.3 << 0.6 << 0.3 << 599.7 << 1399.3;
        QTest::newRow("narrow: 270 px is over 30 %") << 850.0 << 0.3 << 270.0 / 850 << 1 - 400.0 / 850 << 270.0 / 850
                                                     << 849 * 270.0 / 850 << 849 * (1 - 270.0 / 850);
        // The request of 0.6 is cut to about 0.565 here and applies in full in the next row, so a
        // caller has to keep the request and not the fraction in effect.
        QTest::newRow("after a drag to 0.6, narrowed") << 920.0 << 0.6 << 0.3 << 1 - 400.0 / 920 << 1 - 400.0 / 920
                                                       << 919 * (1 - 400.0 / 920) << 919 * 400.0 / 920;
        QTest::newRow("after a drag to 0.6, widened again") << 1100.0 << 0.6 << 0.3 << 0.6 << 0.6 << 659.4 << 439.6;
    }

    void geometry()
    {
        QFETCH(double, width);
        QFETCH(double, requested);
        QFETCH(double, lower);
        QFETCH(double, upper);
        QFETCH(double, fraction);
        QFETCH(double, sidebar);
        QFETCH(double, trackList);
        const MainSplitGeometry g = MainSplitGeometry::forWidth(width, requested);
        QVERIFY2(near(g.lowerBound, lower), qPrintable(QString::number(g.lowerBound)));
        QVERIFY2(near(g.upperBound, upper), qPrintable(QString::number(g.upperBound)));
        QVERIFY2(near(g.fraction, fraction), qPrintable(QString::number(g.fraction)));
        QVERIFY2(near(g.sidebarWidth, sidebar), qPrintable(QString::number(g.sidebarWidth)));
        QVERIFY2(near(g.trackListWidth, trackList), qPrintable(QString::number(g.trackListWidth)));
        // With the divider, the columns fill the width exactly, in pixels too.
        QVERIFY(near(g.sidebarWidth + 1 + g.trackListWidth, width));
        // Rounding each column by itself could give a pixel too many when both end in .5, so the
        // whole-pixel widths are checked as a sum.
        QCOMPARE(g.sidebarPixels() + 1 + g.trackListPixels(), qRound(width));
        // The drag strip lies over the top of the track list, centred on it.
        QCOMPARE(g.dragStrip.height(), 18.0);
        QVERIFY(near(g.dragStrip.center().x(), g.sidebarWidth + 1 + g.trackListWidth / 2));
        QVERIFY(near(g.dragStrip.width(), std::max(g.trackListWidth - 100, 120.0)));
    }

    void dragStripOfTheDefaultWindow()
    {
        const MainSplitGeometry g = MainSplitGeometry::forWidth(1100, 0.3);
        QVERIFY(near(g.dragStrip.width(), 669.3));
        QVERIFY(near(g.dragStrip.center().x(), 715.35));
        QVERIFY(near(g.dragStrip.center().y(), 9));
        // 329.7 rounds to 330, and 1100 - 1 - 330 leaves 769.
        QCOMPARE(g.sidebarPixels(), 330);
        QCOMPARE(g.trackListPixels(), 769);
    }

    void drag_data()
    {
        QTest::addColumn<double>("width");
        QTest::addColumn<double>("x");
        QTest::addColumn<double>("stored");

        QTest::newRow("to the left edge: the lower bound") << 1100.0 << 0.0 << 0.3;
        QTest::newRow("past the right edge: the upper bound") << 1100.0 << 1300.0 << 0.6;
        // The pointer's position is divided by the width without the divider: 549.5 / 1099 = 0.5.
        QTest::newRow("between the bounds: the pointer's share") << 1100.0 << 549.5 << 0.5;
        QTest::newRow("narrow window: its own bounds") << 920.0 << 900.0 << 1 - 400.0 / 920;
        QTest::newRow("crossed bounds: the upper one") << 600.0 << 0.0 << 1 - 400.0 / 600;
    }

    void drag()
    {
        QFETCH(double, width);
        QFETCH(double, x);
        QFETCH(double, stored);
        const MainSplitGeometry g = MainSplitGeometry::forWidth(width, 0.3);
        QVERIFY2(near(g.fractionForDrag(x), stored), qPrintable(QString::number(g.fractionForDrag(x))));
    }

    // A split with no width divides by the pointer's position itself and
    // never gives a negative column.
    void noWidth()
    {
        const MainSplitGeometry g = MainSplitGeometry::forWidth(0, 0.3);
        QVERIFY(g.sidebarPixels() >= 0);
        QVERIFY(g.trackListPixels() >= 0);
        // Compared with the geometry's own upper bound and not with a number, so the test fixes
        // which bound wins at zero width but not its value.
        QCOMPARE(g.fractionForDrag(0.5), g.upperBound);
    }

private:
    // Expected values may be worked out in another order of operations, so exact equality could
    // fail in the last bits. A NaN is near nothing and fails the check too.
    static bool near(double a, double b) { return std::abs(a - b) < 1e-9; }
};

QTEST_GUILESS_MAIN(MainSplitTest)
#include "tst_mainsplit.moc"
