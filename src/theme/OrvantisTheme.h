#pragma once
// The palette every view reads at paint time. Only the application state
// writes the active theme (at start-up and when the selected theme changes).
//
// Colour roles hold no cache: each read builds the colour of the active
// theme anew, so whatever repaints after a theme change shows the new one.

#include "theme/AppTheme.h"

#include <QColor>
#include <QFont>
#include <QPalette>

class OrvantisTheme
{
public:
    // The process-wide theme; starts as Orvantis Dark.
    static AppTheme activeTheme();
    static void setActiveTheme(AppTheme theme);

    // Fixed metrics, in logical pixels.
    static constexpr int titleBarHeight = 35;
    static constexpr int explorerToolbarHeight = 50;
    static constexpr int albumHeaderHeight = 200;
    static constexpr int playbarHeight = 80;

    enum class Weight {
        ultraLight,
        thin,
        light,
        regular,
        medium,
        semibold,
        bold,
        heavy,
        black
    };

    // "Helvetica Neue" at exactly `size` logical pixels (not following the
    // desktop's text scale). Where the family is missing, the substitutes
    // installed by installFontSubstitutes() stand in.
    static QFont font(qreal size, Weight weight = Weight::regular);
    static QFont::Weight qtWeight(Weight weight);
    // Maps "Helvetica Neue" to the closest installed sans families; called
    // once at start-up, before the first font is made.
    static void installFontSubstitutes();

    // --- Colour roles ---
    static QColor mainBackground();
    static QColor playbarBackground();
    static QColor sidebarBackground();
    static QColor toolbarBackground();
    static QColor inspectorBackground();
    static QColor tracklistBackground();
    static QColor albumHeaderBackground();
    static QColor selectionBackground();
    static QColor dividerColor();
    static QColor activeText();
    static QColor currentTrack();
    static QColor highlightText();
    static QColor inactiveText();
    static QColor mainText();
    static QColor buttonColor();
    static QColor buttonActive();
    static QColor waveformPlayed();
    static QColor accent();
    static QColor waveformUnplayed();
    static QColor itemHoverBackground();
    static QColor windowSidebarSurface();
    static QColor windowToolbarSurface();
    static QColor windowTracklistSurface();
    static QColor windowAlbumHeaderSurface();
    static QColor windowPlaybarSurface();
    // The outline of stock controls (check boxes, buttons, menus, fields):
    // at least 3:1 against every background of the theme.
    static QColor controlOutline();

    // While one lives, the colour roles are those of a dark theme: the active
    // theme where it is dark, Orvantis Dark under the light one. Views on a
    // fixed black backdrop (cover mode) paint under it, so their texts and
    // symbols stay light in every theme. Main thread, like all painting.
    class DarkBackdrop
    {
    public:
        DarkBackdrop();
        ~DarkBackdrop();
        DarkBackdrop(const DarkBackdrop &) = delete;
        DarkBackdrop &operator=(const DarkBackdrop &) = delete;

    private:
        AppTheme m_previous;
    };

    // Whether the theme is one of the two dark ones.
    static bool isDark(AppTheme theme);
    // The palette of stock widgets (dialogs, the settings sheet) under a theme,
    // for the Fusion style.
    static QPalette palette(AppTheme theme);
};
