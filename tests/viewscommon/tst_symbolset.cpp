// Every symbol name the views draw has a drawing of its own: none falls back
// to the placeholder square, and each renders as a visible shape that leaves
// the edges of its square clear.
#include "views/common/SymbolIcon.h"

#include "ViewFixtures.h"

#include <QApplication>
#include <QGridLayout>
#include <QImage>
#include <QLabel>
#include <QTest>
#include <QWidget>

namespace {

// The names the views ask for: status menu, sidebar, track list, player bar,
// cover mode, settings pages, editors.
const QStringList usedNames = {
    QStringLiteral("arrow.clockwise"),
    QStringLiteral("arrow.right.to.line"),
    QStringLiteral("arrow.triangle.2.circlepath"),
    QStringLiteral("arrow.up.right"),
    QStringLiteral("backward.end.fill"),
    QStringLiteral("book.fill"),
    QStringLiteral("checkmark.circle"),
    QStringLiteral("checkmark.circle.fill"),
    QStringLiteral("doc.badge.ellipsis"),
    QStringLiteral("doc.text.fill"),
    QStringLiteral("ellipsis"),
    QStringLiteral("exclamationmark.triangle.fill"),
    QStringLiteral("folder"),
    QStringLiteral("folder.badge.plus"),
    QStringLiteral("folder.badge.questionmark"),
    QStringLiteral("folder.fill"),
    QStringLiteral("forward.end.fill"),
    QStringLiteral("heart"),
    QStringLiteral("heart.fill"),
    QStringLiteral("info.circle"),
    QStringLiteral("keyboard"),
    QStringLiteral("list.bullet"),
    QStringLiteral("list.bullet.rectangle"),
    QStringLiteral("macwindow.on.rectangle"),
    QStringLiteral("magnifyingglass"),
    QStringLiteral("music.note"),
    QStringLiteral("music.note.house.fill"),
    QStringLiteral("music.note.list"),
    QStringLiteral("pause.circle"),
    QStringLiteral("pause.circle.fill"),
    QStringLiteral("photo"),
    QStringLiteral("photo.badge.arrow.down"),
    QStringLiteral("play.circle"),
    QStringLiteral("play.circle.fill"),
    QStringLiteral("plus.circle"),
    QStringLiteral("plus.circle.fill"),
    QStringLiteral("questionmark.circle"),
    QStringLiteral("record.circle"),
    QStringLiteral("rectangle.and.hand.point.up.left"),
    QStringLiteral("rectangle.grid.1x2"),
    QStringLiteral("repeat"),
    QStringLiteral("shuffle"),
    QStringLiteral("slider.horizontal.3"),
    QStringLiteral("speaker.slash"),
    QStringLiteral("speaker.slash.fill"),
    QStringLiteral("speaker.wave.2"),
    QStringLiteral("speaker.wave.2.fill"),
    QStringLiteral("square.and.arrow.up"),
    QStringLiteral("xmark"),
    QStringLiteral("xmark.circle"),
    QStringLiteral("xmark.circle.fill"),
};

struct Coverage
{
    int opaque = 0;
    int onEdge = 0;
};

Coverage coverage(const QImage &img)
{
    Coverage c;
    for (int y = 0; y < img.height(); ++y) {
        for (int x = 0; x < img.width(); ++x) {
            if (img.pixelColor(x, y).alpha() < 128)
                continue;
            ++c.opaque;
            if (x == 0 || y == 0 || x == img.width() - 1 || y == img.height() - 1)
                ++c.onEdge;
        }
    }
    return c;
}

} // namespace

class SymbolSetTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void everyUsedNameHasItsDrawing_data()
    {
        QTest::addColumn<QString>("name");
        for (const QString &name : usedNames)
            QTest::newRow(qPrintable(name)) << name;
    }

    void everyUsedNameHasItsDrawing()
    {
        QFETCH(QString, name);
        QVERIFY2(SymbolIcon::exists(name), qPrintable(name));

        const QColor tint(40, 200, 90);
        const QImage img = SymbolIcon::pixmap(name, 48, tint).toImage();
        const Coverage c = coverage(img);
        // A real shape: more than a few pixels, far from filling the square,
        // and drawn inside the square rather than cut off at its border.
        QVERIFY2(c.opaque > 48 * 48 / 25, qPrintable(QString::number(c.opaque)));
        QVERIFY2(c.opaque < 48 * 48 * 3 / 4, qPrintable(QString::number(c.opaque)));
        QCOMPARE(c.onEdge, 0);
        // Every drawn pixel carries the tint.
        for (int y = 0; y < img.height(); ++y)
            for (int x = 0; x < img.width(); ++x)
                if (img.pixelColor(x, y).alpha() == 255)
                    QCOMPARE(img.pixelColor(x, y).rgb(), tint.rgb());
    }

    // Outline and filled forms of one symbol are different drawings, not one
    // file under two names.
    void filledFormsDifferFromOutlines_data()
    {
        QTest::addColumn<QString>("outline");
        for (const QString &name : usedNames)
            if (name.endsWith(QStringLiteral(".fill")) && usedNames.contains(name.chopped(5)))
                QTest::newRow(qPrintable(name)) << name.chopped(5);
    }

    void filledFormsDifferFromOutlines()
    {
        QFETCH(QString, outline);
        const QImage open = SymbolIcon::pixmap(outline, 48, Qt::black).toImage();
        const QImage filled = SymbolIcon::pixmap(outline + QStringLiteral(".fill"), 48, Qt::black).toImage();
        int differing = 0;
        for (int y = 0; y < open.height(); ++y)
            for (int x = 0; x < open.width(); ++x)
                differing += (open.pixelColor(x, y).alpha() >= 128) != (filled.pixelColor(x, y).alpha() >= 128);
        QVERIFY2(differing > 48 * 48 / 20, qPrintable(QString::number(differing)));
    }

    // A sheet of the whole set in the build tree, for a person to look at.
    void saveSheet()
    {
        QWidget sheet;
        sheet.setAutoFillBackground(true);
        QPalette pal = sheet.palette();
        pal.setColor(QPalette::Window, QColor(14, 16, 17));
        pal.setColor(QPalette::WindowText, QColor(146, 146, 146));
        sheet.setPalette(pal);
        auto *grid = new QGridLayout(&sheet);
        for (int i = 0; i < usedNames.size(); ++i) {
            auto *icon = new QLabel;
            icon->setPixmap(SymbolIcon::pixmap(usedNames[i], 32, Qt::white));
            auto *name = new QLabel(usedNames[i]);
            grid->addWidget(icon, i / 3, (i % 3) * 2);
            grid->addWidget(name, i / 3, (i % 3) * 2 + 1);
        }
        sheet.resize(sheet.sizeHint());
        QVERIFY(!ViewFixtures::saveScreenshot(&sheet, QStringLiteral("symbols")).isEmpty());
    }
};

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    SymbolSetTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_symbolset.moc"
