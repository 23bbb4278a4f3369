// What the sidebar draws without a state behind it: the open-folder outline,
// the folder state icon, and the folder row's parts and hit zones.

#include "theme/OrvantisTheme.h"
#include "views/sidebar/FolderRowDelegate.h"
#include "views/sidebar/FolderStateIcon.h"
#include "views/sidebar/FolderTreeModel.h"
#include "views/sidebar/OpenFolderShape.h"

#include <QApplication>
#include <QImage>
#include <QPainter>
#include <QStandardItemModel>
#include <QtTest>

namespace {

// The row's model data as FolderTreeModel gives it.
QStandardItem *folderRow(const QString &name, int depth, bool selected, bool open, bool marked)
{
    // The item has no owner until a model takes it in appendRow(), so each call must be followed
    // by one. The roles set here are the ones a painted row is varied by in these tests.
    auto *item = new QStandardItem(name);
    item->setData(depth, FolderTreeModel::DepthRole);
    item->setData(selected, FolderTreeModel::SelectedRole);
    item->setData(open, FolderTreeModel::OpenRole);
    item->setData(marked, FolderTreeModel::MarkedRole);
    return item;
}

// Gives the strongest alpha in the area, so one opaque pixel is enough to prove a stroke without
// fixing its exact place. An empty area gives 0. The area must lie inside the image, since
// pixelColor() has no valid colour for a point outside it.
int maxAlpha(const QImage &image, const QRect &area)
{
    int alpha = 0;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
            alpha = std::max(alpha, image.pixelColor(x, y).alpha());
    return alpha;
}

// Pixels of `area` that differ from `background`.
int differing(const QImage &image, const QRect &area, const QColor &background)
{
    // rgb() leaves the alpha out on both sides, so only the colour channels count, and each
    // differing pixel adds one.
    int count = 0;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
            count += image.pixelColor(x, y).rgb() != background.rgb();
    return count;
}

} // namespace

class SidebarDrawingTest : public QObject
{
    Q_OBJECT

    QImage paintRow(QStandardItemModel &model, bool hovering, const QColor &surface)
    {
        // Runs the delegate without a view. The row fills the image from (0, 0), so image
        // coordinates are also row coordinates in the tests that read pixels back.
        QImage image(240, FolderRowDelegate::rowHeight, QImage::Format_ARGB32);
        image.fill(surface);
        QPainter painter(&image);
        QStyleOptionViewItem option;
        option.rect = image.rect();
        option.state = QStyle::State_Enabled;
        // Hovering reaches the delegate as a style state, so no real mouse is needed.
        if (hovering)
            option.state |= QStyle::State_MouseOver;
        FolderRowDelegate().paint(&painter, option, model.index(0, 0));
        return image;
    }

private Q_SLOTS:
    // Runs before every test function and every data row. The theme is shared by the whole
    // process, so a test that switches it would otherwise change the colours of the next one.
    void init() { OrvantisTheme::setActiveTheme(AppTheme::orvantisDark); }

    void outlineGeometryAt18By14()
    {
        // The expected numbers are fractions of the frame: 1.08 is 0.06 of the width 18 and 6.72
        // is 0.48 of the height 14. The flap starts at 0.08 and 0.45, giving 1.44 and 6.3.
        const QPainterPath path = OpenFolderShape::path(QRectF(0, 0, 18, 14));
        // Each MoveTo begins a new figure, so these indexes split the path into the back and the
        // flap.
        QList<int> starts;
        for (int i = 0; i < path.elementCount(); ++i) {
            if (path.elementAt(i).isMoveTo())
                starts << i;
        }
        QCOMPARE(starts.size(), 2);
        const QPainterPath::Element first = path.elementAt(starts.at(0));
        QVERIFY(qFuzzyCompare(first.x, 1.08));
        QVERIFY(qFuzzyCompare(first.y, 6.72));
        const QPainterPath::Element flap = path.elementAt(starts.at(1));
        QVERIFY(qFuzzyCompare(flap.x, 1.44));
        QVERIFY(qFuzzyCompare(flap.y, 6.3));
        // Both figures are closed: each ends where it began.
        const QPainterPath::Element backEnd = path.elementAt(starts.at(1) - 1);
        // The element just before the second MoveTo is the last one of the first figure.
        QVERIFY(qFuzzyCompare(backEnd.x, first.x) && qFuzzyCompare(backEnd.y, first.y));
        const QPainterPath::Element flapEnd = path.elementAt(path.elementCount() - 1);
        QVERIFY(qFuzzyCompare(flapEnd.x, flap.x) && qFuzzyCompare(flapEnd.y, flap.y));
        // The flap's bottom edge lies at 0.96 h; the outline spans the frame.
        const QRectF bounds = path.boundingRect();
        QVERIFY(qFuzzyCompare(bounds.bottom(), 13.44));
        QVERIFY(qFuzzyCompare(bounds.top(), 1.4));
        QVERIFY(bounds.left() >= 0.5 && bounds.right() <= 17.6);
        // With the odd-even rule, an area covered by both figures would be left empty when the
        // icon is filled.
        QCOMPARE(path.fillRule(), Qt::WindingFill);
    }

    void outlineScalesEachAxisAndIgnoresTheOffset()
    {
        // Twice the width doubles x from 1.08 to 2.16, while y stays 6.72. If the offset of 50
        // were added, x would be 52.16.
        const QPainterPath wide = OpenFolderShape::path(QRectF(50, 50, 36, 14));
        QVERIFY(qFuzzyCompare(wide.elementAt(0).x, 2.16));
        QVERIFY(qFuzzyCompare(wide.elementAt(0).y, 6.72));
        // Nothing to see in a flat rectangle.
        const QPainterPath flat = OpenFolderShape::path(QRectF(0, 0, 18, 0));
        QCOMPARE(flat.boundingRect().height(), 0.0);
    }

    void filledOnlyWhenMarked()
    {
        const QColor red(200, 20, 30);
        const auto render = [&](bool marked) {
            // The 20 by 17 icon is drawn at scale 4, hence 80 by 68 pixels. The larger scale makes
            // room to probe inside and outside the thin outline.
            QImage image(80, 68, QImage::Format_ARGB32_Premultiplied);
            image.fill(Qt::transparent);
            QPainter painter(&image);
            painter.scale(4, 4);
            FolderStateIcon::paint(&painter, QRectF(0, 0, 20, 17), true, marked, red);
            return image;
        };
        const QImage stroked = render(false);
        const QImage filled = render(true);
        // Inside the flap (shape point (9, 9.8), the frame's shape offset (1, 1.5)).
        const QPoint inside(40, 45);
        // The probe is shape point (9, 9.8) plus the offset (1, 1.5), which is (10, 11.3), times
        // 4: about (40, 45).
        QCOMPARE(stroked.pixelColor(inside).alpha(), 0);
        QCOMPARE(filled.pixelColor(inside).rgb(), red.rgb());
        // The flap's bottom edge is stroked in both.
        const QRect bottomEdge(28, 56, 4, 7);
        // The edge lies at 13.44 in the shape, so at (13.44 + 1.5) × 4 = 59.76 in the image. The
        // area's rows 56 to 62 leave room around it for the stroke's width.
        QVERIFY(maxAlpha(stroked, bottomEdge) > 200);
        QVERIFY(maxAlpha(filled, bottomEdge) > 200);
        // Outside the outline stays clear.
        QCOMPARE(stroked.pixelColor(2, 2).alpha(), 0);
        QCOMPARE(filled.pixelColor(2, 2).alpha(), 0);
    }

    void iconColourFollowsTheScheme()
    {
        // The theme is still the one init() set; the second check shows that the colour is looked
        // up anew after a switch.
        QCOMPARE(FolderStateIcon::iconColor(), OrvantisTheme::accent());
        OrvantisTheme::setActiveTheme(AppTheme::systemLight);
        QCOMPARE(FolderStateIcon::iconColor(), QColor(Qt::black));
    }

    void hitZones_data()
    {
        QTest::addColumn<int>("depth");
        QTest::addColumn<int>("x");
        QTest::addColumn<int>("zone");
        // The zones pass through the table as int, the same cast hitZones() applies to the result.
        const int icon = int(FolderRowDelegate::Zone::stateIcon);
        const int refresh = int(FolderRowDelegate::Zone::refreshButton);
        const int row = int(FolderRowDelegate::Zone::row);
        // The icon zone is 28 wide, so at depth 0 it takes x 0 to 27. Depth 3 moves its start to
        // 45, and x 44 is the last point of the indent.
        QTest::newRow("icon at the row's start") << 0 << 0 << icon;
        QTest::newRow("icon's last point") << 0 << 27 << icon;
        QTest::newRow("name after the icon") << 0 << 28 << row;
        QTest::newRow("indent of depth 3 is row") << 3 << 44 << row;
        QTest::newRow("icon after an indent of 45") << 3 << 45 << icon;
        // The button is 28 wide with 2 of padding to its right, so in a row of 240 it takes x 210
        // to 237. Both neighbours, 209 and 238, belong to the row.
        QTest::newRow("refresh button") << 0 << 240 - 2 - 28 << refresh;
        QTest::newRow("refresh's last point") << 0 << 240 - 3 << refresh;
        QTest::newRow("padding after the refresh button") << 0 << 240 - 2 << row;
        QTest::newRow("space before the refresh button") << 0 << 240 - 31 << row;
    }

    void hitZones()
    {
        QFETCH(int, depth);
        QFETCH(int, x);
        QFETCH(int, zone);
        // The row starts at y 48, not 0, so the test also covers rows further down. y 60 is inside
        // it, and y 47 is one above, where any x must give no zone.
        const QRect rowRect(0, 48, 240, 24);
        QCOMPARE(int(FolderRowDelegate::hitTest(rowRect, depth, QPoint(x, 60))), zone);
        QCOMPARE(int(FolderRowDelegate::hitTest(rowRect, depth, QPoint(x, 47))), int(FolderRowDelegate::Zone::none));
    }

    void rowIndentAndBackground()
    {
        QStandardItemModel model;
        model.appendRow(folderRow(QStringLiteral("Deep"), 3, true, true, false));
        const QColor surface(Qt::black);
        const QImage image = paintRow(model, false, surface);
        // The selection background covers the indent; the icon starts after 45.
        QCOMPARE(image.pixelColor(0, 12).rgb(), OrvantisTheme::selectionBackground().rgb());
        // Not one pixel of the 45 columns may differ, so neither the icon nor the name may reach
        // into the indent.
        QCOMPARE(differing(image, QRect(0, 0, 45, 24), OrvantisTheme::selectionBackground()), 0);
        QVERIFY(differing(image, QRect(45, 0, 28, 24), OrvantisTheme::selectionBackground()) > 10);
    }

    void refreshButtonShowsWhileHovered()
    {
        QStandardItemModel model;
        model.appendRow(folderRow(QStringLiteral("Album"), 0, false, false, false));
        // Dark system theme: an opaque hover background.
        OrvantisTheme::setActiveTheme(AppTheme::systemDark);
        const QColor surface(Qt::black);
        const QRect refresh = FolderRowDelegate::refreshButtonRect(QRect(0, 0, 240, 24));

        const QImage idle = paintRow(model, false, surface);
        // Without hovering the button's whole area must be bare surface, and the corner pixel
        // shows that there is no row background either.
        QCOMPARE(differing(idle, refresh, surface), 0);
        QCOMPARE(idle.pixelColor(239, 0).rgb(), surface.rgb());

        const QImage hovered = paintRow(model, true, surface);
        QVERIFY(hovered.pixelColor(239, 0).rgb() != surface.rgb()); // the hover background
        // The reference is the hover background from the same image. Measured against the surface,
        // that background alone would pass the test even with no button drawn.
        QVERIFY(differing(hovered, refresh, hovered.pixelColor(239, 0)) > 5);
    }
};

int main(int argc, char **argv)
{
    // Widgets, styles and fonts need the application object before any test runs. The process
    // exits with qExec()'s result, which is not zero when a test failed.
    QApplication app(argc, argv);
    SidebarDrawingTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_sidebardrawing.moc"
