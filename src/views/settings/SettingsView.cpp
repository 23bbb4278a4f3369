/*
 * Builds the settings dialog from a fixed page list and a scrolling pane, and swaps the page in
 * the pane. A click on a row goes through setSelectedTab() to showPage(), which marks the row,
 * sets the title, drops the old page and inserts the one from makePage(). Both columns must be
 * built before the first showPage(), because it uses the rows, title, scroll area and page layout
 * they create. The application state is held weakly and may be null; the sheet then uses default
 * links and the application's palette. Closing ends in done(), which brings the state's presented
 * flag into line.
 */
#include "views/settings/SettingsView.h"

#include "app/AppState.h"
#include "theme/OrvantisTheme.h"
#include "views/common/AccessibleClick.h"
#include "views/common/SymbolButton.h"
#include "views/common/SymbolIcon.h"
#include "views/settings/AboutSettingsTab.h"
#include "views/settings/GeneralSettingsTab.h"
#include "views/settings/HelpSettingsTab.h"
#include "views/settings/HotkeysSettingsTab.h"
#include "views/settings/LocationsSettingsTab.h"
#include "views/settings/ProductLinks.h"
#include "views/settings/SettingsParts.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <QSplitter>
#include <QVBoxLayout>

namespace {

constexpr int sheetWidth = 640;
constexpr int sheetHeight = 460;
constexpr int pageListWidth = 170;

// Row metrics: 8 of inset on each side, 12 x 8 of padding, an 18-wide
// symbol frame, 10 between symbol and name.
constexpr int rowInset = 8;
constexpr int rowPaddingX = 12;
constexpr int rowPaddingY = 8;
constexpr int symbolFrame = 18;
constexpr int symbolSpacing = 10;

// A column filled with a colour role.
class FilledColumn : public QWidget
{
public:
    // Takes the role as a function and calls it at each paint, so a repaint is enough to show a
    // new theme.
    FilledColumn(QColor (*role)(), QWidget *parent) : QWidget(parent), m_role(role) {}

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.fillRect(rect(), m_role());
    }

private:
    QColor (*m_role)();
};

} // namespace

// The row is checkable, but its nextCheckState() is empty, so a click emits clicked and leaves the
// mark alone until showPage() sets it. With TabFocus a mouse click does not take the focus, so the
// focus outline appears for keyboard users.
SettingsPageRow::SettingsPageRow(SettingsTab tab, QWidget *parent) : QAbstractButton(parent), m_tab(tab)
{
    setText(tab.rawValue());
    setCheckable(true);
    AccessibleClick::install(this);
    setFocusPolicy(Qt::TabFocus);
    setFont(SettingsStyle::font(13));
}

// Measures the demibold font even for an unselected row, so selecting one does not change its
// height. The symbol sets the lower bound: 14 * 1.2 = 16.8 rounds up to 17, and with 8 of padding
// above and below the row is at least 33 high.
QSize SettingsPageRow::sizeHint() const
{
    const QFontMetrics metrics(SettingsStyle::font(13, QFont::DemiBold));
    const int content = qMax(metrics.height(), qCeil(14 * 1.2));
    return QSize(pageListWidth, content + 2 * rowPaddingY);
}

void SettingsPageRow::paintEvent(QPaintEvent *)
{
    const bool selected = isChecked();
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF highlight = QRectF(rect()).adjusted(rowInset, 0, -rowInset, 0);
    if (selected) {
        QColor fill = OrvantisTheme::accent();
        fill.setAlphaF(0.25);
        painter.setPen(Qt::NoPen);
        painter.setBrush(fill);
        painter.drawRoundedRect(highlight, 6, 6);
    }
    if (hasFocus()) {
        painter.setPen(QPen(OrvantisTheme::accent(), 1));
        painter.setBrush(Qt::NoBrush);
        // A one pixel pen is centred on its path; moving the path in by half a pixel puts the line
        // on whole pixels and keeps it inside the highlight.
        painter.drawRoundedRect(highlight.adjusted(0.5, 0.5, -0.5, -0.5), 6, 6);
    }
    const QColor color = selected ? OrvantisTheme::highlightText() : OrvantisTheme::mainText();
    const qreal left = highlight.left() + rowPaddingX;
    const qreal side = 14 * 1.2;
    // Centres the symbol in its frame: (18 - 16.8) / 2 leaves 0.6 on either side.
    const QRectF symbol(left + (symbolFrame - side) / 2, highlight.center().y() - side / 2, side, side);
    SymbolIcon::paint(&painter, symbol, m_tab.iconName(), color);

    const QFont font = SettingsStyle::font(13, selected ? QFont::DemiBold : QFont::Normal);
    painter.setFont(font);
    painter.setPen(color);
    // In a row 170 wide the highlight runs from 8 to 162. The name starts at 8 + 12 + 18 + 10 = 48
    // and ends at 162 - 12 = 150, which leaves 102 pixels before it is elided.
    const QRectF label(left + symbolFrame + symbolSpacing, highlight.top(),
                       highlight.right() - rowPaddingX - (left + symbolFrame + symbolSpacing), highlight.height());
    painter.drawText(label, Qt::AlignVCenter | Qt::AlignLeft | Qt::TextSingleLine,
                     QFontMetrics(font).elidedText(text(), Qt::ElideRight, int(label.width())));
}

SettingsView::SettingsView(AppState *state, QWidget *parent) : QDialog(parent), m_state(state)
{
    setWindowTitle(QStringLiteral("Settings"));
    setFixedSize(sheetWidth, sheetHeight);
    setSizeGripEnabled(false);

    auto *split = new QSplitter(Qt::Horizontal, this);
    split->setChildrenCollapsible(false);
    split->setHandleWidth(1);
    split->addWidget(buildPageList());
    split->addWidget(buildPagePane());
    // The list has a fixed width, so the pane takes what is left: 640 - 170 - 1 for the handle =
    // 469 pixels.
    split->setStretchFactor(1, 1);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(split);

    if (state) {
        connect(state, &AppState::selectedThemeChanged, this, &SettingsView::applyColorScheme);
        connect(state, &AppState::followOSThemeChanged, this, &SettingsView::applyColorScheme);
        // The visibility test stops a loop. When the sheet closes itself, done() hides it before
        // writing false, so this handler finds it hidden and does not reject a second time.
        connect(state, &AppState::isSettingsPresentedChanged, this, [this](bool presented) {
            if (!presented && isVisible())
                reject();
        });
    }
    applyColorScheme();
    // Must come after both columns are built. The signal it emits here reaches nobody outside, as
    // no caller can have connected yet.
    showPage(SettingsTab::general);
}

SettingsView::~SettingsView() = default;

QWidget *SettingsView::buildPageList()
{
    auto *column = new FilledColumn(&OrvantisTheme::sidebarBackground, this);
    column->setFixedWidth(pageListWidth);
    auto *layout = new QVBoxLayout(column);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(4);

    auto *heading = new SettingsText(QStringLiteral("Settings"), SettingsStyle::font(16, QFont::Bold),
                                     &OrvantisTheme::highlightText);
    heading->setContentsMargins(16, 16, 16, 8);
    layout->addWidget(heading);

    for (const SettingsTab tab : SettingsTab::allCases()) {
        auto *row = new SettingsPageRow(tab, column);
        // The page is captured by value, because the loop variable is gone when the click arrives.
        connect(row, &QAbstractButton::clicked, this, [this, tab] { setSelectedTab(tab); });
        m_rows.append(row);
        layout->addWidget(row);
    }
    layout->addStretch(1);
    return column;
}

QWidget *SettingsView::buildPagePane()
{
    auto *pane = new FilledColumn(&OrvantisTheme::inspectorBackground, this);
    auto *layout = new QVBoxLayout(pane);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    auto *titleBar = new QWidget(pane);
    auto *titleLayout = new QHBoxLayout(titleBar);
    titleLayout->setContentsMargins(20, 20, 20, 20);
    m_title =
        new SettingsText(QString(), SettingsStyle::font(18, QFont::Bold), &OrvantisTheme::highlightText, titleBar);
    m_closeButton = new SymbolButton(titleBar);
    m_closeButton->setSymbol(QStringLiteral("xmark.circle.fill"));
    m_closeButton->setSymbolSize(16 * 1.2);
    m_closeButton->setColorRole(&OrvantisTheme::inactiveText);
    m_closeButton->setFixedSize(22, 22);
    m_closeButton->setAccessibleName(QStringLiteral("Close"));
    m_closeButton->setToolTip(QStringLiteral("Close Settings"));
    m_closeButton->setFocusPolicy(Qt::TabFocus);
    // Takes the same way out as Escape: reject() leads to done(), which also updates the state.
    connect(m_closeButton, &QAbstractButton::clicked, this, &QDialog::reject);
    titleLayout->addWidget(m_title);
    titleLayout->addStretch(1);
    titleLayout->addWidget(m_closeButton);
    layout->addWidget(titleBar);
    layout->addWidget(new SettingsRule(pane));

    m_scrollArea = new QScrollArea(pane);
    m_scrollArea->setFrameShape(QFrame::NoFrame);
    m_scrollArea->setWidgetResizable(true);
    m_scrollArea->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_scrollArea->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    m_scrollArea->viewport()->setAutoFillBackground(false);
    // Tab reaches the pane only while its page is taller than it (its arrows
    // and page keys scroll it then); it is named after the page it shows.
    m_scrollArea->setFocusPolicy(Qt::NoFocus);
    connect(m_scrollArea->verticalScrollBar(), &QScrollBar::rangeChanged, this,
            [this](int, int maximum) { m_scrollArea->setFocusPolicy(maximum > 0 ? Qt::StrongFocus : Qt::NoFocus); });
    auto *content = new QWidget;
    content->setAutoFillBackground(false);
    m_pageLayout = new QVBoxLayout(content);
    m_pageLayout->setContentsMargins(20, 20, 20, 20);
    m_pageLayout->setSpacing(20);
    // This stretch stays the last item, since showPage() inserts at index 0. It keeps a short page
    // at the top of the pane.
    m_pageLayout->addStretch(1);
    m_scrollArea->setWidget(content);
    layout->addWidget(m_scrollArea, 1);
    return pane;
}

// Gives null when no row stands for the page.
SettingsPageRow *SettingsView::pageRow(SettingsTab tab) const
{
    for (SettingsPageRow *row : m_rows) {
        if (row->tab() == tab)
            return row;
    }
    return nullptr;
}

void SettingsView::setSelectedTab(SettingsTab tab)
{
    // The page pointer is tested too, so that a page that has been destroyed is built again even
    // though its tab is still the selected one.
    if (tab == m_selectedTab && m_page)
        return;
    showPage(tab);
}

// Rebuilds unconditionally; setSelectedTab() is where a repeated choice is filtered out.
void SettingsView::showPage(SettingsTab tab)
{
    m_selectedTab = tab;
    for (SettingsPageRow *row : std::as_const(m_rows))
        row->setChecked(row->tab() == tab);
    m_title->setText(tab.rawValue());
    m_scrollArea->setAccessibleName(tab.rawValue());

    // The page shown before is discarded: pages keep nothing across visits.
    if (m_page) {
        m_pageLayout->removeWidget(m_page);
        m_page->hide();
        // Deletion waits for the event loop, so code of the old page that may still be running can
        // finish. Until then the page remains a child of the content widget, which is why it is
        // taken out of the layout and hidden first.
        m_page->deleteLater();
    }
    m_page = makePage(tab);
    m_pageLayout->insertWidget(0, m_page);
    m_page->show();
    m_scrollArea->verticalScrollBar()->setValue(0);
    // Emitted last, so a receiver already finds the new page, title and checked row in place.
    Q_EMIT selectedTabChanged(tab);
}

// Makes a new page as a child of the scrolled content, which owns it. The links are read from the
// settings on each call, so a changed setting shows the next time Help or About is chosen.
QWidget *SettingsView::makePage(SettingsTab tab)
{
    QWidget *content = m_scrollArea->widget();
    const ProductLinks links = m_state ? ProductLinks::fromSettings(m_state->settings()) : ProductLinks();
    switch (tab) {
    case SettingsTab::general:
        return new GeneralSettingsTab(m_state, m_state ? m_state->audioEngine() : nullptr, content);
    case SettingsTab::locations:
        return new LocationsSettingsTab(m_state, content);
    case SettingsTab::hotkeys:
        return new HotkeysSettingsTab(content);
    case SettingsTab::help:
        return new HelpSettingsTab(links, content);
    case SettingsTab::about:
        return new AboutSettingsTab(links, content);
    }
    // An empty widget rather than null, because showPage() inserts and shows the result without
    // checking it.
    return new QWidget(content);
}

// Runs once during construction and again whenever the chosen theme or the follow-the-system
// setting changes.
void SettingsView::applyColorScheme()
{
    // Following the system, the sheet prefers no scheme of its own: the
    // application's palette applies. Otherwise the chosen theme's light or
    // dark palette does.
    if (!m_state || m_state->followOSTheme())
        setPalette(QPalette());
    else
        setPalette(OrvantisTheme::palette(m_state->selectedTheme()));
    update();
}

// QDialog's reject() and accept() both end here. The base call hides the sheet first, so the
// change signal sent by the write below does not close it again. If the flag was cleared from
// outside, it is already false and nothing is written.
void SettingsView::done(int result)
{
    QDialog::done(result);
    if (m_state && m_state->isSettingsPresented())
        m_state->setIsSettingsPresented(false);
}
