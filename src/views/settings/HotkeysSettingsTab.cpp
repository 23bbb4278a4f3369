/*
 * Shows a fixed list of actions and keys as a card. makeHotkeys turns the pairs into records, the
 * constructor keeps them in m_hotkeys and builds one row widget per record in the same order, and
 * HotkeyTable paints the backgrounds from the geometry of those widgets. The keys are plain label
 * text, so editing one changes what the page says and not what the key does.
 */
#include "views/settings/HotkeysSettingsTab.h"

#include "theme/OrvantisTheme.h"
#include "views/settings/SettingsParts.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

namespace {

// The table: rows 1 apart with the gaps left open, only the outer corners
// of the first and last rows rounded.
class HotkeyTable : public QWidget
{
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QPainterPath clip;
        clip.addRoundedRect(QRectF(rect()), 6, 6);
        painter.setClipPath(clip);
        QColor fill = OrvantisTheme::sidebarBackground();
        // Scales the alpha the theme colour already has instead of replacing it: 1.0 becomes 0.4,
        // and 0.5 becomes 0.2.
        fill.setAlphaF(fill.alphaF() * 0.4);
        // Direct children only, since those are the rows. A recursive search would also return the
        // texts and badges, whose geometry is relative to their own parents and would be painted
        // in the wrong place.
        for (const QWidget *row : findChildren<QWidget *>(QString(), Qt::FindDirectChildrenOnly))
            painter.fillRect(row->geometry(), fill);
    }
};

} // namespace

// The order of the table is the order on the page. The ids are made afresh on each call, so two
// results agree in actions and keys but not in ids.
QList<HotkeysSettingsTab::HotkeyRow> HotkeysSettingsTab::makeHotkeys()
{
    const QList<std::pair<QString, QString>> table = {
        {QStringLiteral("Play / Pause"), QStringLiteral("Space")},
        {QStringLiteral("Next Track"), QStringLiteral(".")},
        {QStringLiteral("Previous Track"), QStringLiteral(",")},
        {QStringLiteral("Mute / Unmute"), QStringLiteral("M")},
        {QStringLiteral("History"), QStringLiteral("H")},
        {QStringLiteral("Toggle Favorite"), QStringLiteral("L")},
        {QStringLiteral("Go to Folder"), QStringLiteral("G")},
        {QStringLiteral("Cover Mode"), QStringLiteral("C")},
        {QStringLiteral("Open Settings"), QStringLiteral("Ctrl + ,")},
    };
    QList<HotkeyRow> rows;
    for (const auto &[action, shortcut] : table)
        rows.append({QUuid::createUuid(), action, shortcut});
    return rows;
}

HotkeysSettingsTab::HotkeysSettingsTab(QWidget *parent) : QWidget(parent), m_hotkeys(makeHotkeys())
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(12);
    layout->addWidget(new SettingsText(QStringLiteral("Keyboard Shortcuts"), SettingsStyle::font(13, QFont::DemiBold),
                                       &OrvantisTheme::highlightText, this));

    auto *table = new HotkeyTable(this);
    table->setAccessibleName(QStringLiteral("Keyboard Shortcuts"));
    auto *rows = new QVBoxLayout(table);
    rows->setContentsMargins(0, 0, 0, 0);
    rows->setSpacing(1);
    for (const HotkeyRow &hotkey : std::as_const(m_hotkeys)) {
        auto *row = new QWidget(table);
        // Lets a row be found by its action with findChild.
        row->setObjectName(hotkey.action);
        auto *line = new QHBoxLayout(row);
        line->setContentsMargins(12, 8, 12, 8);
        line->addWidget(new SettingsText(hotkey.action, SettingsStyle::font(12), &OrvantisTheme::mainText, row));
        line->addStretch(1);

        auto *badge = new SettingsPanel(&OrvantisTheme::sidebarBackground, 4, row);
        auto *badgeLayout = new QHBoxLayout(badge);
        badgeLayout->setContentsMargins(8, 4, 8, 4);
        QFont keyFont = SettingsStyle::font(11, QFont::Medium);
        keyFont.setStyleHint(QFont::Monospace);
        keyFont.setFamilies({QStringLiteral("DejaVu Sans Mono"), QStringLiteral("monospace")});
        auto *key = new SettingsText(hotkey.shortcut, keyFont, &OrvantisTheme::accent, badge);
        // The badge text alone does not say what it belongs to: "Space" is described as "shortcut
        // of Play / Pause".
        key->setAccessibleDescription(QStringLiteral("shortcut of %1").arg(hotkey.action));
        badgeLayout->addWidget(key);
        line->addWidget(badge);
        rows->addWidget(row);
    }
    layout->addWidget(table);
}
