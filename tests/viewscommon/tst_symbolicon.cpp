// Symbols are tinted to the asked colour at the asked size; a name without a
// drawing still shows something.
#include "views/common/SymbolIcon.h"

#include <QApplication>
#include <QImage>
#include <QTest>

class SymbolIconTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void tintedAtSize()
    {
        QVERIFY(SymbolIcon::exists(QStringLiteral("heart.fill")));
        const QColor red(220, 30, 40);
        const QImage img = SymbolIcon::pixmap(QStringLiteral("heart.fill"), 24, red, 2.0).toImage();
        QCOMPARE(img.size(), QSize(48, 48));
        // The heart's middle carries the colour; the corner stays clear.
        const QColor centre = img.pixelColor(24, 24);
        QCOMPARE(centre.rgb(), red.rgb());
        QCOMPARE(img.pixelColor(1, 1).alpha(), 0);
    }

    void missingNameDrawsPlaceholder()
    {
        QVERIFY(!SymbolIcon::exists(QStringLiteral("no.such.symbol")));
        const QImage img = SymbolIcon::pixmap(QStringLiteral("no.such.symbol"), 20, Qt::white).toImage();
        int opaque = 0;
        for (int y = 0; y < img.height(); ++y)
            for (int x = 0; x < img.width(); ++x)
                opaque += img.pixelColor(x, y).alpha() > 0;
        QVERIFY(opaque > 0);
    }
};

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    SymbolIconTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_symbolicon.moc"
