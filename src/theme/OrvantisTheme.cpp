/*
 * Turns the active theme into colours, fonts and palettes. A colour role either hands its three
 * variants to byTheme, which picks one by g_activeTheme, or returns another role so that the two
 * stay equal. That variable is the shared state: setActiveTheme() changes it lastingly, while
 * DarkBackdrop and palette() replace it for a time and put it back, so roles called in between
 * answer for the replaced theme.
 */
#include "theme/OrvantisTheme.h"

#include <QFontDatabase>

namespace {
// Main thread only, like everything that draws.
AppTheme g_activeTheme = AppTheme::orvantisDark;

// The components are the decimal values themselves, not 8-bit steps.
QColor rgb(double r, double g, double b, double opacity = 1.0)
{
    return QColor::fromRgbF(float(r), float(g), float(b), float(opacity));
}

QColor grey(double v, double opacity = 1.0)
{
    return rgb(v, v, v, opacity);
}

QColor white(double opacity = 1.0)
{
    return rgb(1, 1, 1, opacity);
}

// The order is Orvantis Dark, System Dark, System Light. Swapped arguments still compile, as all
// three are QColor.
QColor byTheme(const QColor &orvantisDark, const QColor &systemDark, const QColor &systemLight)
{
    switch (OrvantisTheme::activeTheme()) {
    case AppTheme::systemDark:
        return systemDark;
    case AppTheme::systemLight:
        return systemLight;
    // Shares the return below with any value outside the enum, so a colour results in every case.
    case AppTheme::orvantisDark:
        break;
    }
    return orvantisDark;
}

const QColor lightBlue = rgb(0.216, 0.318, 0.529);
const QColor accentBlue = rgb(0.376, 0.557, 0.922);
} // namespace

AppTheme OrvantisTheme::activeTheme()
{
    return g_activeTheme;
}

void OrvantisTheme::setActiveTheme(AppTheme theme)
{
    g_activeTheme = theme;
}

OrvantisTheme::DarkBackdrop::DarkBackdrop() : m_previous(g_activeTheme)
{
    if (!isDark(g_activeTheme))
        g_activeTheme = AppTheme::orvantisDark;
}

OrvantisTheme::DarkBackdrop::~DarkBackdrop()
{
    // Puts back the theme found at construction, so nested backdrops must end in reverse order,
    // and a theme set through setActiveTheme() while one lives is overwritten here.
    g_activeTheme = m_previous;
}

QFont::Weight OrvantisTheme::qtWeight(Weight weight)
{
    // Mapped by name, so the results do not rise with declaration order: ultraLight gives
    // ExtraLight (200), above thin's Thin (100).
    switch (weight) {
    case Weight::ultraLight:
        return QFont::ExtraLight;
    case Weight::thin:
        return QFont::Thin;
    case Weight::light:
        return QFont::Light;
    case Weight::regular:
        return QFont::Normal;
    case Weight::medium:
        return QFont::Medium;
    case Weight::semibold:
        return QFont::DemiBold;
    case Weight::bold:
        return QFont::Bold;
    case Weight::heavy:
        return QFont::ExtraBold;
    case Weight::black:
        return QFont::Black;
    }
    return QFont::Normal;
}

QFont OrvantisTheme::font(qreal size, Weight weight)
{
    QFont font(QStringLiteral("Helvetica Neue"));
    // Rounded to whole pixels and kept at 1 or more, as Qt refuses a pixel size of 0: 12.5 gives
    // 13, 0.3 gives 1.
    font.setPixelSize(qMax(1, qRound(size)));
    font.setWeight(qtWeight(weight));
    font.setStyleStrategy(QFont::PreferAntialias);
    return font;
}

void OrvantisTheme::installFontSubstitutes()
{
    // Inter has every weight the views use; the others are plain fallbacks.
    QFont::insertSubstitutions(
        QStringLiteral("Helvetica Neue"),
        {QStringLiteral("Inter"), QStringLiteral("Liberation Sans"), QStringLiteral("DejaVu Sans")});
}

QColor OrvantisTheme::mainBackground()
{
    return byTheme(rgb(0.055, 0.063, 0.067), rgb(0.149, 0.157, 0.165), rgb(0.929, 0.929, 0.933));
}

QColor OrvantisTheme::playbarBackground()
{
    return mainBackground();
}

QColor OrvantisTheme::sidebarBackground()
{
    return byTheme(grey(0.02), rgb(0.094, 0.102, 0.106), grey(0.898));
}

QColor OrvantisTheme::toolbarBackground()
{
    return sidebarBackground();
}

QColor OrvantisTheme::inspectorBackground()
{
    return byTheme(rgb(0.039, 0.043, 0.043), rgb(0.114, 0.122, 0.129), grey(0.961));
}

QColor OrvantisTheme::tracklistBackground()
{
    return inspectorBackground();
}

QColor OrvantisTheme::albumHeaderBackground()
{
    return inspectorBackground();
}

QColor OrvantisTheme::selectionBackground()
{
    return byTheme(rgb(0.106, 0.118, 0.122), rgb(0.149, 0.157, 0.165), grey(0.863));
}

QColor OrvantisTheme::dividerColor()
{
    return byTheme(grey(0.047), grey(0.047), grey(0.898));
}

QColor OrvantisTheme::activeText()
{
    return byTheme(white(), white(), lightBlue);
}

QColor OrvantisTheme::currentTrack()
{
    return activeText();
}

QColor OrvantisTheme::highlightText()
{
    return byTheme(white(), white(), rgb(0, 0, 0));
}

QColor OrvantisTheme::inactiveText()
{
    // Partly transparent, so the visible shade depends on the background painted beneath.
    return byTheme(grey(0.573, 0.55), white(0.4), grey(0.573, 0.55));
}

QColor OrvantisTheme::mainText()
{
    return byTheme(grey(0.573), grey(0.573), rgb(0, 0, 0));
}

QColor OrvantisTheme::buttonColor()
{
    return mainText();
}

QColor OrvantisTheme::buttonActive()
{
    return byTheme(white(), white(), lightBlue);
}

QColor OrvantisTheme::waveformPlayed()
{
    return byTheme(accentBlue, accentBlue, lightBlue);
}

QColor OrvantisTheme::accent()
{
    return waveformPlayed();
}

QColor OrvantisTheme::waveformUnplayed()
{
    return byTheme(grey(0.137), rgb(0.196, 0.204, 0.212), grey(0.573));
}

QColor OrvantisTheme::itemHoverBackground()
{
    return byTheme(white(0.03), rgb(0.125, 0.133, 0.141), white(0.03));
}

// The window surfaces repeat the colours of the opaque background roles, but under System Dark an
// alpha lets what lies behind show through: here sidebarBackground() at 0.45. A change to a
// background role has to be repeated in its surface.
QColor OrvantisTheme::windowSidebarSurface()
{
    return byTheme(grey(0.02), rgb(0.094, 0.102, 0.106, 0.45), grey(0.898));
}

QColor OrvantisTheme::windowToolbarSurface()
{
    return byTheme(grey(0.02), rgb(0.094, 0.102, 0.106, 0.18), grey(0.898));
}

QColor OrvantisTheme::windowTracklistSurface()
{
    return byTheme(rgb(0.039, 0.043, 0.043), rgb(0.114, 0.122, 0.129, 0.58), grey(0.961));
}

QColor OrvantisTheme::windowAlbumHeaderSurface()
{
    // Under System Dark this fills nothing, so whatever is painted beneath stays as it is.
    return byTheme(rgb(0.039, 0.043, 0.043), QColor(Qt::transparent), grey(0.961));
}

QColor OrvantisTheme::windowPlaybarSurface()
{
    return byTheme(rgb(0.055, 0.063, 0.067), rgb(0.149, 0.157, 0.165, 0.54), rgb(0.929, 0.929, 0.933));
}

QColor OrvantisTheme::controlOutline()
{
    // By the WCAG formula, grey 0.45 on System Light's darkest background role, grey 0.863, comes
    // to about 3.5:1.
    return byTheme(grey(0.55), grey(0.55), grey(0.45));
}

bool OrvantisTheme::isDark(AppTheme theme)
{
    return theme != AppTheme::systemLight;
}

QPalette OrvantisTheme::palette(AppTheme theme)
{
    // The roles used below read g_activeTheme, so it holds the requested theme until the restore
    // at the end. A return in between would leave that theme active.
    const AppTheme previous = g_activeTheme;
    g_activeTheme = theme;
    const bool dark = isDark(theme);
    const QColor text = dark ? white(0.9) : rgb(0, 0, 0);
    QPalette p;
    p.setColor(QPalette::Window, mainBackground());
    p.setColor(QPalette::WindowText, text);
    // lighter(160) multiplies the HSV value by 1.6: the 0.043 of Orvantis Dark becomes about
    // 0.069, which sets input fields off from the panels.
    p.setColor(QPalette::Base, dark ? inspectorBackground().lighter(160) : white());
    p.setColor(QPalette::AlternateBase, selectionBackground());
    p.setColor(QPalette::Text, text);
    p.setColor(QPalette::Button, dark ? selectionBackground().lighter(140) : grey(0.898));
    p.setColor(QPalette::ButtonText, text);
    p.setColor(QPalette::BrightText, rgb(1, 0.3, 0.3));
    p.setColor(QPalette::Highlight, accent());
    p.setColor(QPalette::HighlightedText, white());
    p.setColor(QPalette::ToolTipBase, dark ? selectionBackground() : white());
    p.setColor(QPalette::ToolTipText, text);
    p.setColor(QPalette::PlaceholderText, dark ? white(0.4) : grey(0.45));
    p.setColor(QPalette::Link, accent());
    // setColor() without a group writes every group, so the disabled colours must follow the
    // general ones or be overwritten by them.
    const QColor disabled = dark ? white(0.35) : grey(0.55);
    p.setColor(QPalette::Disabled, QPalette::Text, disabled);
    p.setColor(QPalette::Disabled, QPalette::WindowText, disabled);
    p.setColor(QPalette::Disabled, QPalette::ButtonText, disabled);
    g_activeTheme = previous;
    return p;
}
