/*
 * Lays out a column of an icon, two lines of text and two clickable controls, all built in the
 * constructor; afterwards the widget only reacts to clicks. Both clicks go to AppState through a
 * guarded pointer, so they do nothing once the state is gone. The widgets are children of the
 * hint, and the nested layouts only place them.
 */
#include "views/sidebar/NoFoldersHint.h"

#include "app/AppState.h"
#include "theme/OrvantisTheme.h"
#include "views/common/FocusRing.h"
#include "views/common/SymbolIcon.h"
#include "views/sidebar/SymbolMetrics.h"
#include "views/sidebar/ThemedLabel.h"
#include "views/sidebar/ToolbarButton.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QVBoxLayout>

namespace {

// A symbol drawn in a theme colour, for reading only.
class SymbolLabel : public QWidget
{
public:
    SymbolLabel(const QString &symbol, qreal points, QWidget *parent) : QWidget(parent), m_symbol(symbol)
    {
        // Rounded up because a widget's size is in whole pixels: a side of 30.2 gives 31, where 30
        // could cut the symbol's edge.
        const int side = qCeil(SymbolMetrics::side(points));
        setFixedSize(side, side);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        // The accent is asked for at each paint and not stored, so a repaint is enough to show a
        // changed colour.
        SymbolIcon::paint(&painter, QRectF(rect()), m_symbol, OrvantisTheme::accent());
    }

private:
    QString m_symbol;
};

// The column comes back without a parent, so the caller must add it to a layout, which then owns
// it. Its alignment places the column within that outer layout; widgets put inside need an
// alignment of their own.
QVBoxLayout *centredColumn(int spacing)
{
    auto *column = new QVBoxLayout;
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(spacing);
    column->setAlignment(Qt::AlignHCenter);
    return column;
}

} // namespace

NoFoldersHint::NoFoldersHint(AppState *state, QWidget *parent) : QWidget(parent), m_state(state)
{
    // The text invites a drop, but Qt passes a drag over this widget on to the nearest ancestor
    // that accepts drops.
    setAcceptDrops(false);
    const auto light = OrvantisTheme::Weight::light;

    auto *icon = new SymbolLabel(QStringLiteral("rectangle.and.hand.point.up.left"), 25, this);

    auto *drop = new ThemedLabel(QStringLiteral("Drop music folder here"), OrvantisTheme::font(18, light),
                                 &OrvantisTheme::highlightText, this);
    m_browse = new LinkButton(QStringLiteral("or click here to browse"), OrvantisTheme::font(13, light),
                              &OrvantisTheme::accent, this);
    connect(m_browse, &QAbstractButton::clicked, this, [this] {
        if (m_state)
            m_state->openFolderPicker();
    });

    const QFont settingsFont = OrvantisTheme::font(14, light);
    auto *manage =
        new ThemedLabel(QStringLiteral("Manage your music locations"), settingsFont, &OrvantisTheme::mainText, this);
    auto *before =
        new ThemedLabel(QStringLiteral("in Preferences menu ("), settingsFont, &OrvantisTheme::mainText, this);
    // Framed with room for its focus ring, which also spaces it from the
    // brackets.
    constexpr int ringRoom = FocusRing::width + 1;
    // The ring's room counts twice, once for each side: a ring 2 wide would make ringRoom 3 and
    // the button 6 larger than its symbol.
    m_settings = new ToolbarButton(QStringLiteral("slider.horizontal.3"), 12,
                                   qCeil(SymbolMetrics::side(12)) + 2 * ringRoom, this);
    // The button shows only a symbol, so assistive technology and the tooltip need the name in
    // words.
    m_settings->setAccessibleName(QStringLiteral("Preferences"));
    m_settings->setToolTip(QStringLiteral("Preferences"));
    connect(m_settings, &QAbstractButton::clicked, this, [this] {
        if (m_state)
            m_state->setIsSettingsPresented(true);
    });
    auto *after = new ThemedLabel(QStringLiteral(")"), settingsFont, &OrvantisTheme::mainText, this);

    // This centres the text inside each label, while the layouts below centre the labels
    // themselves.
    for (QLabel *label : {static_cast<QLabel *>(drop), static_cast<QLabel *>(manage)})
        label->setAlignment(Qt::AlignHCenter);

    auto *addGroup = centredColumn(2);
    addGroup->addWidget(drop, 0, Qt::AlignHCenter);
    addGroup->addWidget(m_browse, 0, Qt::AlignHCenter);

    auto *preferencesLine = new QHBoxLayout;
    preferencesLine->setContentsMargins(0, 0, 0, 0);
    preferencesLine->setSpacing(0);
    preferencesLine->addWidget(before, 0, Qt::AlignVCenter);
    preferencesLine->addWidget(m_settings, 0, Qt::AlignVCenter);
    preferencesLine->addWidget(after, 0, Qt::AlignVCenter);

    auto *settingsGroup = centredColumn(2);
    settingsGroup->addWidget(manage, 0, Qt::AlignHCenter);
    settingsGroup->addLayout(preferencesLine);
    // addLayout takes no alignment, and setAlignment finds only a layout that was already added,
    // so this must come second.
    settingsGroup->setAlignment(preferencesLine, Qt::AlignHCenter);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(12);
    layout->addStretch(1);
    layout->addWidget(icon, 0, Qt::AlignHCenter);
    layout->addLayout(addGroup);
    layout->addLayout(settingsGroup);
    layout->addStretch(1);
}
