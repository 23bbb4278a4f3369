/*
 * Keeps the lists of library folders and missing folders in step with the state. The constructor
 * builds the fixed parts once; after that a change signal or a show event leads to refresh, which
 * takes a snapshot, compares it with the last one in m_shown and rebuilds only the list that
 * differs. The buttons call into the state and alter no widget themselves, so what they bring
 * about is drawn by a later refresh.
 */
#include "views/settings/LocationsSettingsTab.h"

#include "app/AppState.h"
#include "platform/foundation/FileNames.h"
#include "platform/foundation/Paths.h"
#include "theme/OrvantisTheme.h"
#include "views/common/SymbolButton.h"
#include "views/settings/SettingsParts.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QTimer>
#include <QVBoxLayout>

namespace {

constexpr int missingListMaxHeight = 100;

const QString noteText = QStringLiteral(
    "Favorites and folder marks follow moves within your Locations. Unavailable files keep their links. Use "
    "Relocate to restore links after moving to another disk. Removing a Location clears its folder marks; "
    "playlist links are kept.");

// Installs a vertical layout without margins on the owner. A caller that wants margins sets them
// afterwards, as the placeholder panel does.
QVBoxLayout *column(QWidget *owner, int spacing)
{
    auto *layout = new QVBoxLayout(owner);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(spacing);
    return layout;
}

// The button shows a symbol and no text, so the name given here is what assistive technology reads
// out.
SymbolButton *rowButton(const QString &symbol, QColor (*role)(), const QString &name, QWidget *parent)
{
    auto *button = new SymbolButton(parent);
    button->setSymbol(symbol);
    button->setSymbolSize(14);
    button->setColorRole(role);
    button->setFixedSize(22, 22);
    button->setAccessibleName(name);
    button->setFocusPolicy(Qt::TabFocus);
    return button;
}

} // namespace

// The widgets must all exist before the refresh at the end, which writes to the progress line,
// both headings, the list and the placeholder without checking them for null.
LocationsSettingsTab::LocationsSettingsTab(AppState *state, QWidget *parent) : QWidget(parent), m_state(state)
{
    auto *layout = column(this, 16);
    layout->addWidget(buildNote());
    layout->addWidget(buildAddRow());
    layout->addWidget(buildProgressLine());

    m_missingHeading = new QLabel(QStringLiteral("Unavailable Folders"), this);
    m_missingHeading->setFont(SettingsStyle::font(12, QFont::DemiBold));
    layout->addWidget(m_missingHeading);
    m_missingList = new QScrollArea(this);
    m_missingList->setFrameShape(QFrame::NoFrame);
    m_missingList->setWidgetResizable(true);
    m_missingList->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_missingList->setMaximumHeight(missingListMaxHeight);
    m_missingList->viewport()->setAutoFillBackground(false);
    m_missingList->setAccessibleName(QStringLiteral("Unavailable Folders"));
    auto *missingContent = new QWidget;
    missingContent->setAutoFillBackground(false);
    m_missingLayout = column(missingContent, 8);
    // The content widget was created without a parent; the scroll area becomes its owner here. Its
    // layout is already installed, as QScrollArea requires for the content to be visible.
    m_missingList->setWidget(missingContent);
    layout->addWidget(m_missingList);

    auto *scanned = new QWidget(this);
    m_scannedLayout = column(scanned, 8);
    m_scannedHeading =
        new SettingsText(QString(), SettingsStyle::font(12, QFont::DemiBold), &OrvantisTheme::inactiveText, scanned);
    // Heading and placeholder are the first two items of this layout and stay for the life of the
    // page. Location rows are appended after them and taken out one by one.
    m_scannedLayout->addWidget(m_scannedHeading);
    m_placeholderPanel = new SettingsPanel(SettingsStyle::faded(&OrvantisTheme::sidebarBackground, 0.5), 6, scanned);
    auto *placeholderLayout = column(m_placeholderPanel, 0);
    placeholderLayout->setContentsMargins(16, 16, 16, 16);
    m_placeholder =
        new SettingsText(QStringLiteral("No media folders added yet. Click 'Add Location' to pick a folder."),
                         SettingsStyle::font(12), &OrvantisTheme::inactiveText, m_placeholderPanel);
    m_placeholder->setAlignment(Qt::AlignCenter);
    m_placeholder->setWordWrap(true);
    placeholderLayout->addWidget(m_placeholder);
    m_scannedLayout->addWidget(m_placeholderPanel);
    layout->addWidget(scanned);

    if (m_state)
        connect(m_state, &AppState::changed, this, &LocationsSettingsTab::scheduleRefresh);
    // Called directly, because scheduleRefresh ignores a page that is not visible, and a page
    // under construction is not.
    refresh();
}

QWidget *LocationsSettingsTab::buildNote()
{
    auto *panel = new SettingsPanel(
        [] {
            QColor fill = SettingsStyle::yellow();
            fill.setAlphaF(0.1);
            return fill;
        },
        6, this);
    auto *row = new QHBoxLayout(panel);
    row->setContentsMargins(12, 12, 12, 12);
    row->setSpacing(10);
    auto *symbol =
        new SettingsSymbol(QStringLiteral("exclamationmark.triangle.fill"), 14 * 1.2, &SettingsStyle::yellow, panel);
    row->addWidget(symbol, 0, Qt::AlignTop);
    m_note = new SettingsText(noteText, SettingsStyle::font(11), &OrvantisTheme::mainText, panel);
    m_note->setWordWrap(true);
    row->addWidget(m_note, 1, Qt::AlignTop);
    return panel;
}

QWidget *LocationsSettingsTab::buildAddRow()
{
    auto *row = new QWidget(this);
    auto *layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(12);

    auto *button = new SettingsLinkRow(&OrvantisTheme::accent, 6, row);
    button->setText(QStringLiteral("Add Location"));
    button->setFocusPolicy(Qt::TabFocus);
    auto *label = new QHBoxLayout(button);
    label->setContentsMargins(12, 6, 12, 6);
    label->setSpacing(6);
    const auto white = [] { return QColor(Qt::white); };
    label->addWidget(new SettingsSymbol(QStringLiteral("plus.circle.fill"), 12 * 1.2, white, button));
    label->addWidget(
        new SettingsText(QStringLiteral("Add Location"), SettingsStyle::font(12, QFont::DemiBold), white, button));
    button->adoptChildren();
    // Keeps the button at the size of its contents; the stretch after it takes the rest of the
    // line.
    button->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    connect(button, &QAbstractButton::clicked, this, [this] {
        // m_state is a QPointer and turns null when the state is destroyed, so a later click does
        // nothing. The other handlers check it for the same reason.
        if (m_state)
            m_state->openFolderPicker();
    });
    m_addButton = button;
    layout->addWidget(button);
    layout->addStretch(1);
    return row;
}

// Leaves the line's visibility to applyRelocating, which the first refresh with a state calls.
QWidget *LocationsSettingsTab::buildProgressLine()
{
    m_progress = new QWidget(this);
    auto *layout = new QHBoxLayout(m_progress);
    layout->setContentsMargins(0, 0, 0, 0);
    auto *bar = new QProgressBar(m_progress);
    // With minimum and maximum both 0, Qt draws a busy indicator instead of a percentage.
    bar->setRange(0, 0);
    bar->setTextVisible(false);
    bar->setFixedSize(60, 6);
    auto *label = new QLabel(QStringLiteral("Checking folder contents…"), m_progress);
    label->setFont(SettingsStyle::font(12));
    bar->setAccessibleName(label->text());
    layout->addWidget(bar);
    layout->addWidget(label);
    layout->addStretch(1);
    return m_progress;
}

// Refreshes at once and not through the timer, to catch up on the changes that scheduleRefresh
// dropped while the page was hidden.
void LocationsSettingsTab::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    refresh();
}

void LocationsSettingsTab::scheduleRefresh()
{
    // Every change of the state lands here, and a refresh asks the disks:
    // a hidden page is brought up to date when it is shown.
    if (m_refreshPending || !isVisible())
        return;
    // The flag stays set until refresh runs, so three signals in one turn start one timer. If a
    // direct refresh comes first it clears the flag, and the timer then finds nothing to do. With
    // the page as its context, the timer call is dropped if the page is destroyed before it fires.
    m_refreshPending = true;
    QTimer::singleShot(0, this, [this] {
        if (m_refreshPending)
            refresh();
    });
}

// Compares by value with the last snapshot. Lists that did not change keep their widgets, and with
// them the keyboard focus and the scroll position.
void LocationsSettingsTab::refresh()
{
    // Cleared before the state is read, so a change announced during the rebuild can schedule
    // another refresh.
    m_refreshPending = false;
    if (!m_state)
        return;
    Shown shown;
    shown.folders = m_state->libraryFolders();
    const QSet<QString> present = m_state->presentLocations();
    // Fills available in parallel to folders: with folders A and B and only B present, it becomes
    // false, true. rebuildLocationRows relies on the equal lengths.
    for (const QUrl &url : std::as_const(shown.folders))
        shown.available.append(present.contains(Paths::standardize(Paths::path(url))));
    shown.missing = m_state->missingRelocationFolders();

    if (!m_shown || m_shown->missing != shown.missing)
        rebuildMissingRows(shown.missing);
    // Availability counts as well as the folders: when a disk goes away the urls stay equal, but
    // an entry turns from true to false and the rows are rebuilt. On the first run m_shown is
    // empty and both lists are built.
    if (!m_shown || m_shown->folders != shown.folders || m_shown->available != shown.available)
        rebuildLocationRows(shown.folders, shown.available);
    m_shown = shown;
    // Runs even when neither list changed: whether a relocation is running is not part of the
    // snapshot, and freshly built rows start with their buttons enabled.
    applyRelocating(m_state->isRelocating());
}

// Replaces all the rows. The old ones leave the layout and are hidden at once, so they neither
// show nor count towards the height, but are deleted later: a refresh could run from an event loop
// nested in the click of one of their buttons.
void LocationsSettingsTab::rebuildMissingRows(const QList<QUrl> &missing)
{
    for (const MissingRow &row : std::as_const(m_missingRows)) {
        // The entry holds no pointer to its row, so the row is reached through the path label.
        // That label has to remain a direct child of the row.
        QWidget *widget = row.path->parentWidget();
        m_missingLayout->removeWidget(widget);
        widget->hide();
        widget->deleteLater();
    }
    // The entries point to widgets that are about to be deleted, so they must not outlive this
    // rebuild.
    m_missingRows.clear();

    QWidget *content = m_missingList->widget();
    for (const QUrl &url : missing) {
        auto *row = new QWidget(content);
        auto *layout = new QHBoxLayout(row);
        layout->setContentsMargins(0, 0, 0, 0);
        MissingRow entry;
        entry.url = url;
        auto *path = new SettingsText(
            FileNames::display(url.toLocalFile()), SettingsStyle::font(11),
            [row] { return row->palette().color(QPalette::WindowText); }, row);
        path->setElided(true);
        entry.path = path;
        entry.relocate = new QPushButton(QStringLiteral("Relocate…"), row);
        // Return in the sheet must not relocate: no button of it is a default.
        entry.relocate->setAutoDefault(false);
        entry.relocate->setAccessibleDescription(FileNames::display(url.toLocalFile()));
        // The url is captured by copy, since the list it comes from belongs to the caller and may
        // be gone by the time of the click.
        connect(entry.relocate, &QAbstractButton::clicked, this, [this, url] {
            if (m_state)
                m_state->relocateFolder(url);
        });
        layout->addWidget(path, 1);
        layout->addWidget(entry.relocate);
        m_missingLayout->addWidget(row);
        // A new child widget counts as hidden, and layouts leave hidden widgets out of their size.
        // Without this call the height measured after the loop would miss the row.
        row->show();
        m_missingRows.append(entry);
    }
    // As tall as its rows, up to the most it may take; then it scrolls.
    m_missingLayout->activate();
    // Rows 24 high with gaps of 8 would give 3 * 24 + 2 * 8 = 88 for three, which is used as it
    // is; four would give 120, which is cut to 100 and scrolls.
    m_missingList->setFixedHeight(qMin(content->sizeHint().height(), missingListMaxHeight));
    // No missing folders leave no heading and no empty space.
    m_missingHeading->setVisible(!missing.isEmpty());
    m_missingList->setVisible(!missing.isEmpty());
}

// Replaces all the rows below the heading, with the same hide now, delete later order as
// rebuildMissingRows. The row widgets are kept in a list of their own beside the entries; both are
// cleared and filled together, so that index i means the same folder in each.
void LocationsSettingsTab::rebuildLocationRows(const QList<QUrl> &folders, const QList<bool> &available)
{
    for (QWidget *widget : std::as_const(m_locationRowWidgets)) {
        m_scannedLayout->removeWidget(widget);
        widget->hide();
        widget->deleteLater();
    }
    m_locationRowWidgets.clear();
    m_locationRows.clear();

    m_scannedHeading->setText(QStringLiteral("Scanned Folders (%1)").arg(folders.size()));
    // The panel is hidden along with its text, so no empty frame stays above the rows.
    m_placeholderPanel->setVisible(folders.isEmpty());

    QWidget *section = m_scannedHeading->parentWidget();
    for (qsizetype i = 0; i < folders.size(); ++i) {
        const QUrl url = folders.at(i);
        auto *row = new SettingsPanel(&OrvantisTheme::sidebarBackground, 6, section);
        auto *layout = new QHBoxLayout(row);
        layout->setContentsMargins(10, 10, 10, 10);
        layout->addWidget(new SettingsSymbol(QStringLiteral("folder.fill"), 14, &OrvantisTheme::accent, row));

        LocationRow entry;
        entry.url = url;
        auto *texts = new QVBoxLayout;
        texts->setSpacing(3);
        entry.path = new SettingsText(FileNames::display(url.toLocalFile()), SettingsStyle::font(12),
                                      &OrvantisTheme::highlightText, row);
        entry.path->setElided(true);
        texts->addWidget(entry.path);
        // For a folder that is present, entry.unavailable stays null; users of locationRows have
        // to check it.
        if (!available.at(i)) {
            entry.unavailable = new SettingsText(QStringLiteral("Unavailable — links retained"),
                                                 SettingsStyle::font(10), &OrvantisTheme::inactiveText, row);
            texts->addWidget(entry.unavailable);
        }
        layout->addLayout(texts, 1);

        entry.relocate = rowButton(QStringLiteral("folder.badge.questionmark"), &OrvantisTheme::accent,
                                   QStringLiteral("Choose New Location…"), row);
        entry.relocate->setToolTip(QStringLiteral("Choose New Location…"));
        entry.relocate->setAccessibleDescription(FileNames::display(url.toLocalFile()));
        connect(entry.relocate, &QAbstractButton::clicked, this, [this, url] {
            if (m_state)
                m_state->relocateFolder(url);
        });
        entry.remove = rowButton(QStringLiteral("xmark.circle.fill"), &OrvantisTheme::inactiveText,
                                 QStringLiteral("Remove Location"), row);
        entry.remove->setAccessibleDescription(FileNames::display(url.toLocalFile()));
        connect(entry.remove, &QAbstractButton::clicked, this, [this, url] {
            if (m_state)
                m_state->removeFolder(url);
        });
        layout->addWidget(entry.relocate);
        layout->addWidget(entry.remove);

        m_scannedLayout->addWidget(row);
        row->show();
        m_locationRowWidgets.append(row);
        m_locationRows.append(entry);
    }
}

// Disables the relocate buttons in both lists while a relocation runs, so a second one is not
// started from these rows. Adding and removing Locations stay enabled. It must follow the
// rebuilds, as it reaches only the rows that exist when it is called.
void LocationsSettingsTab::applyRelocating(bool relocating)
{
    m_progress->setVisible(relocating);
    for (const MissingRow &row : std::as_const(m_missingRows))
        row.relocate->setEnabled(!relocating);
    for (const LocationRow &row : std::as_const(m_locationRows))
        row.relocate->setEnabled(!relocating);
}
