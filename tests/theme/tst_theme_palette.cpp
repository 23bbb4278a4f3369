// Colour roles resolve from the active theme at each read, with the exact
// components of each theme; the aliases follow their roles in every theme.
#include "theme/OrvantisTheme.h"

#include <QGuiApplication>
#include <QTest>

#include <functional>

using Role = std::function<QColor()>;
// Puts the getter type into Qt's meta-type system, through which roles_data() stores getters in
// table cells and roles() fetches them back.
Q_DECLARE_METATYPE(Role)

namespace {
// Expected components on QColor's 0 to 1 scale, kept as doubles so the table's decimals are not
// rounded before the comparison.
struct Rgba
{
    double r, g, b, a;
};

// The tolerance absorbs QColor's 16-bit channels: 0.055 is stored as 3604 of 65535 and reads back
// as about 0.054994. It is still tight enough to reject many 8-bit roundings, such as 0.063 turned
// into 16/255, which is about 0.0003 off. Alpha counts like any other channel.
bool close(const QColor &c, const Rgba &want)
{
    const auto near = [](double x, double y) { return std::abs(x - y) < 1e-4; };
    return near(c.redF(), want.r) && near(c.greenF(), want.g) && near(c.blueF(), want.b) && near(c.alphaF(), want.a);
}

QString describe(const QColor &c)
{
    return QStringLiteral("(%1, %2, %3, %4)").arg(c.redF()).arg(c.greenF()).arg(c.blueF()).arg(c.alphaF());
}
} // namespace

class ThemePaletteTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // QTest runs this after every test function and every data row. The active theme outlives a
    // single test, and roles() ends on systemLight, which the next test would otherwise inherit.
    void cleanup() { OrvantisTheme::setActiveTheme(AppTheme::orvantisDark); }

    void roles_data()
    {
        QTest::addColumn<Role>("role");
        QTest::addColumn<QList<double>>("dark"); // r g b a per theme
        QTest::addColumn<QList<double>>("systemDark");
        QTest::addColumn<QList<double>>("light");
        using T = OrvantisTheme;
        // The values must be streamed in the order of the addColumn calls. The three lists share
        // one type, so QTest cannot notice two themes being swapped.
        const auto row = [](const char *name, Role role, QList<double> a, QList<double> b, QList<double> c) {
            QTest::newRow(name) << role << a << b << c;
        };
        // The getter itself is passed, not its colour, so nothing is resolved until roles() has
        // chosen a theme.
        row("mainBackground", T::mainBackground, {0.055, 0.063, 0.067, 1}, {0.149, 0.157, 0.165, 1},
            {0.929, 0.929, 0.933, 1});
        row("sidebarBackground", T::sidebarBackground, {0.02, 0.02, 0.02, 1}, {0.094, 0.102, 0.106, 1},
            {0.898, 0.898, 0.898, 1});
        row("inspectorBackground", T::inspectorBackground, {0.039, 0.043, 0.043, 1}, {0.114, 0.122, 0.129, 1},
            {0.961, 0.961, 0.961, 1});
        row("selectionBackground", T::selectionBackground, {0.106, 0.118, 0.122, 1}, {0.149, 0.157, 0.165, 1},
            {0.863, 0.863, 0.863, 1});
        row("dividerColor", T::dividerColor, {0.047, 0.047, 0.047, 1}, {0.047, 0.047, 0.047, 1},
            {0.898, 0.898, 0.898, 1});
        row("activeText", T::activeText, {1, 1, 1, 1}, {1, 1, 1, 1}, {0.216, 0.318, 0.529, 1});
        row("highlightText", T::highlightText, {1, 1, 1, 1}, {1, 1, 1, 1}, {0, 0, 0, 1});
        row("inactiveText", T::inactiveText, {0.573, 0.573, 0.573, 0.55}, {1, 1, 1, 0.4}, {0.573, 0.573, 0.573, 0.55});
        row("mainText", T::mainText, {0.573, 0.573, 0.573, 1}, {0.573, 0.573, 0.573, 1}, {0, 0, 0, 1});
        row("buttonActive", T::buttonActive, {1, 1, 1, 1}, {1, 1, 1, 1}, {0.216, 0.318, 0.529, 1});
        row("waveformPlayed", T::waveformPlayed, {0.376, 0.557, 0.922, 1}, {0.376, 0.557, 0.922, 1},
            {0.216, 0.318, 0.529, 1});
        row("waveformUnplayed", T::waveformUnplayed, {0.137, 0.137, 0.137, 1}, {0.196, 0.204, 0.212, 1},
            {0.573, 0.573, 0.573, 1});
        // A 3% white overlay in two themes but an opaque colour in systemDark, so alpha matters as
        // much as the RGB values here.
        row("itemHoverBackground", T::itemHoverBackground, {1, 1, 1, 0.03}, {0.125, 0.133, 0.141, 1}, {1, 1, 1, 0.03});
        // In systemDark this surface keeps the RGB of sidebarBackground and only lowers alpha to
        // 0.45; the other two themes stay opaque.
        row("windowSidebarSurface", T::windowSidebarSurface, {0.02, 0.02, 0.02, 1}, {0.094, 0.102, 0.106, 0.45},
            {0.898, 0.898, 0.898, 1});
        row("windowToolbarSurface", T::windowToolbarSurface, {0.02, 0.02, 0.02, 1}, {0.094, 0.102, 0.106, 0.18},
            {0.898, 0.898, 0.898, 1});
        row("windowTracklistSurface", T::windowTracklistSurface, {0.039, 0.043, 0.043, 1}, {0.114, 0.122, 0.129, 0.58},
            {0.961, 0.961, 0.961, 1});
        // Fully transparent in systemDark. The RGB zeros are compared too, so transparent white
        // would fail.
        row("windowAlbumHeaderSurface", T::windowAlbumHeaderSurface, {0.039, 0.043, 0.043, 1}, {0, 0, 0, 0},
            {0.961, 0.961, 0.961, 1});
        row("windowPlaybarSurface", T::windowPlaybarSurface, {0.055, 0.063, 0.067, 1}, {0.149, 0.157, 0.165, 0.54},
            {0.929, 0.929, 0.933, 1});
    }

    void roles()
    {
        QFETCH(Role, role);
        QFETCH(QList<double>, dark);
        QFETCH(QList<double>, systemDark);
        QFETCH(QList<double>, light);
        // Ties each column to its theme; a new theme needs a column, a fetch and an entry here.
        const QList<std::pair<AppTheme, QList<double>>> cases = {
            {AppTheme::orvantisDark, dark}, {AppTheme::systemDark, systemDark}, {AppTheme::systemLight, light}};
        for (const auto &[theme, want] : cases) {
            // Must come before the getter call, which answers for whichever theme is active at
            // that moment.
            OrvantisTheme::setActiveTheme(theme);
            const QColor got = role();
            // Indexing needs four components per list. A failure leaves the function, so the
            // remaining themes of that row are not checked.
            QVERIFY2(close(got, {want[0], want[1], want[2], want[3]}),
                     qPrintable(theme.rawValue() + QStringLiteral(": ") + describe(got)));
        }
    }

    // Aliases answer exactly what their role answers, under every theme.
    void aliases()
    {
        using T = OrvantisTheme;
        const QList<std::pair<Role, Role>> pairs = {{T::playbarBackground, T::mainBackground},
                                                    {T::toolbarBackground, T::sidebarBackground},
                                                    {T::tracklistBackground, T::inspectorBackground},
                                                    {T::albumHeaderBackground, T::inspectorBackground},
                                                    {T::currentTrack, T::activeText},
                                                    {T::buttonColor, T::mainText},
                                                    {T::accent, T::waveformPlayed}};
        // Iterates allCases(), so a theme added there is covered without editing this test, unlike
        // the fixed list in roles().
        for (const AppTheme theme : AppTheme::allCases()) {
            OrvantisTheme::setActiveTheme(theme);
            for (const auto &[alias, role] : pairs)
                QCOMPARE(alias(), role());
        }
    }

    void startsAsOrvantisDark() { QCOMPARE(OrvantisTheme::activeTheme(), AppTheme(AppTheme::orvantisDark)); }

    void fontIsExactPixelSize()
    {
        OrvantisTheme::installFontSubstitutes();
        // family() reports the requested name, not the substitute that gets drawn, so the check
        // does not depend on installed fonts. pixelSize() would be -1 had the size been set in
        // points.
        const QFont font = OrvantisTheme::font(13, OrvantisTheme::Weight::semibold);
        QCOMPARE(font.pixelSize(), 13);
        QCOMPARE(font.weight(), QFont::DemiBold);
        QCOMPARE(font.family(), QStringLiteral("Helvetica Neue"));
    }

    // The stock-widget palette is built without disturbing the active theme.
    void paletteLeavesActiveThemeAlone()
    {
        // Differs from both the default and the systemLight palette built next, so a leaked or
        // reset theme shows up.
        OrvantisTheme::setActiveTheme(AppTheme::systemDark);
        const QPalette light = OrvantisTheme::palette(AppTheme::systemLight);
        QCOMPARE(OrvantisTheme::activeTheme(), AppTheme(AppTheme::systemDark));
        // Lightness runs from 0 to 1; the loose bounds tell light from dark without fixing exact
        // colours.
        QVERIFY(light.color(QPalette::Window).lightnessF() > 0.8);
        QVERIFY(OrvantisTheme::palette(AppTheme::orvantisDark).color(QPalette::Window).lightnessF() < 0.2);
    }
};

int main(int argc, char **argv)
{
    // Fonts and palettes need a live QGuiApplication, so it is built before the tests run.
    QGuiApplication app(argc, argv);
    ThemePaletteTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_theme_palette.moc"
