/*
 * Builds the page once, in the constructor: a heading and two clickable rows, both made by linkRow
 * and connected there. The guide row goes through the page's own copy of the product links and the
 * manual row through the UserManual functions, so no address or path is worked out here.
 */
#include "views/settings/HelpSettingsTab.h"

#include "theme/OrvantisTheme.h"
#include "views/settings/SettingsParts.h"

#include <QHBoxLayout>
#include <QVBoxLayout>

namespace {

// The row is a button with a layout of its own: symbol, two stacked texts, arrow. Title and
// subtitle are also set on the button itself, so that assistive technology gets the words from the
// control that takes the focus.
SettingsLinkRow *linkRow(const QString &symbol, const QString &title, const QString &subtitle, QWidget *parent)
{
    auto *row = new SettingsLinkRow(&OrvantisTheme::sidebarBackground, 6, parent);
    row->setText(title);
    row->setAccessibleDescription(subtitle);
    row->setFocusPolicy(Qt::TabFocus);
    auto *layout = new QHBoxLayout(row);
    layout->setContentsMargins(12, 12, 12, 12);
    layout->addWidget(new SettingsSymbol(symbol, 16, &OrvantisTheme::accent, row));
    auto *texts = new QVBoxLayout;
    texts->setSpacing(2);
    texts->addWidget(
        new SettingsText(title, SettingsStyle::font(12, QFont::Medium), &OrvantisTheme::highlightText, row));
    auto *sub = new SettingsText(subtitle, SettingsStyle::font(10), &OrvantisTheme::inactiveText, row);
    sub->setWordWrap(true);
    texts->addWidget(sub);
    // The stretch gives the texts all the spare width, which keeps the arrow at the right edge.
    layout->addLayout(texts, 1);
    layout->addWidget(
        new SettingsSymbol(QStringLiteral("arrow.up.right"), 10 * 1.2, &OrvantisTheme::inactiveText, row));
    // Stays last: a symbol or text created after this call would not be among the children it
    // finds.
    row->adoptChildren();
    return row;
}

} // namespace

HelpSettingsTab::HelpSettingsTab(const ProductLinks &links, QWidget *parent) : QWidget(parent), m_links(links)
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(16);
    layout->addWidget(new SettingsText(QStringLiteral("Documentation & Manuals"),
                                       SettingsStyle::font(13, QFont::DemiBold), &OrvantisTheme::highlightText, this));

    auto *rows = new QVBoxLayout;
    rows->setSpacing(12);
    m_quickGuide = linkRow(QStringLiteral("book.fill"), QStringLiteral("View Quick Guide"),
                           QStringLiteral("Online quick start guide and keyboard shortcuts overview."), this);
    connect(m_quickGuide, &QAbstractButton::clicked, this, [this] { m_links.openWebsite(); });
    m_manual = linkRow(QStringLiteral("doc.text.fill"), QStringLiteral("Open Full Manual (PDF)"),
                       QStringLiteral("Complete Orvantis Player User Manual in PDF format."), this);
    connect(m_manual, &QAbstractButton::clicked, this, [] { UserManual::open(); });
    rows->addWidget(m_quickGuide);
    rows->addWidget(m_manual);
    layout->addLayout(rows);
}
