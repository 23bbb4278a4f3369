/*
 * Shows the audio output, theme and waveform settings, and passes the user's choices to AppState
 * and AudioEngineManager. Data runs in a circle: a click or menu choice calls a setter, the state
 * or engine signals its change, and a show method copies the current values back into the
 * controls. The controls thus mirror those objects and hold no settings of their own. Either
 * object may be null; its part of the page is then built but neither filled nor written.
 */
#include "views/settings/GeneralSettingsTab.h"

#include "app/AppState.h"
#include "audio/engine/AudioEngineManager.h"
#include "theme/OrvantisTheme.h"
#include "views/common/AccessibleClick.h"
#include "views/common/SymbolButton.h"
#include "views/settings/SettingsParts.h"

#include <QButtonGroup>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QShowEvent>
#include <QVBoxLayout>

namespace {

// One line of the device menu. Equality covers title and uid, so a device that is only renamed, or
// a new name for the default output, also counts as a change in showDevices().
struct DeviceEntry
{
    QString title;
    QString uid;
    bool operator==(const DeviceEntry &) const = default;
};

// The system default always comes first, with a null uid, followed by the devices in the engine's
// order. With two devices the menu has three entries, so a menu index is one more than the
// device's index; the uid and not the index is what gets passed on.
QList<DeviceEntry> deviceEntries(const AudioEngineManager &engine)
{
    QList<DeviceEntry> entries{{QStringLiteral("Default - ") + engine.defaultOutputDeviceName(), QString()}};
    for (const AudioOutputDevice &device : engine.outputDevices())
        entries.append({device.name, device.id});
    return entries;
}

// Installs the layout on the owner, which must not have one yet. The margins are zero because the
// sections nest and would otherwise add up their insets.
QVBoxLayout *column(QWidget *owner, int spacing)
{
    auto *layout = new QVBoxLayout(owner);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(spacing);
    return layout;
}

SettingsText *heading(const QString &text, QWidget *parent)
{
    return new SettingsText(text, SettingsStyle::font(13, QFont::DemiBold), &OrvantisTheme::highlightText, parent);
}

} // namespace

// The two sections have to be built before the connections and the show calls, since they create
// m_follow, the device menu, the error line and the theme buttons that those use.
GeneralSettingsTab::GeneralSettingsTab(AppState *state, AudioEngineManager *engine, QWidget *parent)
    : QWidget(parent),
      m_state(state),
      m_engine(engine)
{
    auto *layout = column(this, 18);
    layout->addWidget(buildAudioSection());
    layout->addWidget(new SettingsRule(this));
    layout->addWidget(buildThemeSection());

    m_waveform = new DescribedCheckBox(
        QStringLiteral("Enable Waveform"), 13,
        QStringLiteral("Renders PCM audio peak waveform visualization in the bottom player bar."), this);
    layout->addWidget(m_waveform);

    m_liquid = new DescribedCheckBox(
        QStringLiteral("Liquid Titan"), 13,
        QStringLiteral("Adds an animated liquid-metal finish to the waveform in the player and Cover Mode."), this);
    // The indent marks this switch as depending on the one above; showSwitches() disables it while
    // the waveform is off.
    auto *indented = new QHBoxLayout;
    indented->setContentsMargins(18, 0, 0, 0);
    indented->addWidget(m_liquid);
    layout->addLayout(indented);

    // Only the user's clicks write; what the state publishes comes back
    // through its signals.
    connect(m_follow->checkBox(), &QAbstractButton::clicked, this, [this](bool on) {
        if (m_state)
            m_state->setFollowOSTheme(on);
        // Read back even after a write: the click has already flipped the box, and if the state
        // kept its old value without a signal, the box would show something untrue.
        showTheme();
    });
    connect(m_waveform->checkBox(), &QAbstractButton::clicked, this, [this](bool on) {
        if (m_state)
            m_state->setShowWaveform(on);
        showSwitches();
    });
    connect(m_liquid->checkBox(), &QAbstractButton::clicked, this, [this](bool on) {
        if (m_state)
            m_state->setUseVadedaRedudWaveform(on);
        showSwitches();
    });

    if (m_state) {
        connect(m_state, &AppState::selectedThemeChanged, this, &GeneralSettingsTab::showTheme);
        connect(m_state, &AppState::followOSThemeChanged, this, &GeneralSettingsTab::showTheme);
        connect(m_state, &AppState::showWaveformChanged, this, &GeneralSettingsTab::showSwitches);
        connect(m_state, &AppState::useVadedaRedudWaveformChanged, this, &GeneralSettingsTab::showSwitches);
    }
    if (m_engine) {
        // The menu depends on the device list, the default device's name and the selected uid
        // together, so a change in any one of them runs the same full comparison.
        connect(m_engine, &AudioEngineManager::outputDevicesChanged, this, &GeneralSettingsTab::showDevices);
        connect(m_engine, &AudioEngineManager::defaultOutputDeviceNameChanged, this, &GeneralSettingsTab::showDevices);
        connect(m_engine, &AudioEngineManager::selectedOutputDeviceUIDChanged, this, &GeneralSettingsTab::showDevices);
        connect(m_engine, &AudioEngineManager::outputDeviceErrorChanged, this, &GeneralSettingsTab::showError);
    }
    // Signals report only later changes, so the first values are fetched here.
    showDevices();
    showError();
    showTheme();
    showSwitches();
}

QWidget *GeneralSettingsTab::buildAudioSection()
{
    auto *section = new QWidget(this);
    auto *layout = column(section, 8);
    layout->addWidget(heading(QStringLiteral("Audio Output"), section));

    auto *row = new SettingsPanel(SettingsStyle::faded(&OrvantisTheme::sidebarBackground, 0.6), 6, section);
    auto *rowLayout = new QHBoxLayout(row);
    rowLayout->setContentsMargins(12, 12, 12, 12);
    rowLayout->setSpacing(10);
    rowLayout->addWidget(new SettingsSymbol(QStringLiteral("speaker.wave.2.fill"), 16, &OrvantisTheme::accent, row));

    m_deviceMenu = new QComboBox(row);
    m_deviceMenu->setAccessibleName(QStringLiteral("Audio Output"));
    // Screen readers on Linux name a combo box by its entry, so it also says what it chooses.
    m_deviceMenu->setAccessibleDescription(QStringLiteral("Audio Output"));
    // The size hint is made to depend on a length of one character, not on the longest entry, so a
    // long device name cannot widen the page. The expanding policy then gives the menu whatever
    // width the row has left.
    m_deviceMenu->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    m_deviceMenu->setMinimumContentsLength(1);
    m_deviceMenu->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // activated: the user's choice only, never a rebuild of the entries.
    connect(m_deviceMenu, &QComboBox::activated, this, [this](int index) {
        if (m_engine && index >= 0)
            m_engine->selectOutputDevice(m_deviceMenu->itemData(index).toString());
    });
    rowLayout->addWidget(m_deviceMenu, 1);

    m_refreshButton = new SymbolButton(row);
    m_refreshButton->setSymbol(QStringLiteral("arrow.clockwise"));
    m_refreshButton->setSymbolSize(11 * 1.2);
    m_refreshButton->setColorRole(&OrvantisTheme::mainText);
    m_refreshButton->setFixedSize(24, 24);
    m_refreshButton->setAccessibleName(QStringLiteral("Refresh Audio Devices"));
    m_refreshButton->setToolTip(QStringLiteral("Refresh Audio Devices"));
    m_refreshButton->setFocusPolicy(Qt::TabFocus);
    // Only asks the engine to look again; the menu itself changes when the engine's signals reach
    // showDevices().
    connect(m_refreshButton, &QAbstractButton::clicked, this, [this] {
        if (m_engine)
            m_engine->refreshOutputDevices();
    });
    rowLayout->addWidget(m_refreshButton);
    layout->addWidget(row);

    // Starts without text; showError() fills it and decides whether it takes up room on the page.
    m_errorLine = new SettingsText(QString(), SettingsStyle::font(11), &SettingsStyle::orange, section);
    m_errorLine->setWordWrap(true);
    m_errorLine->setAccessibleDescription(QStringLiteral("audio output error"));
    layout->addWidget(m_errorLine);
    return section;
}

QWidget *GeneralSettingsTab::buildThemeSection()
{
    auto *section = new QWidget(this);
    auto *layout = column(section, 8);
    layout->addWidget(heading(QStringLiteral("Theme"), section));

    // The label and the segments share one widget so that showTheme() can disable them together.
    // The follow box below is a child of the section instead, and so stays usable while they are
    // disabled.
    m_themeControl = new QWidget(section);
    auto *control = new QHBoxLayout(m_themeControl);
    control->setContentsMargins(0, 0, 0, 0);
    control->setSpacing(8);
    auto *title = new QLabel(QStringLiteral("Theme"), m_themeControl);
    control->addWidget(title);
    auto *segments = new QHBoxLayout;
    segments->setSpacing(0);
    m_themeGroup = new QButtonGroup(m_themeControl);
    m_themeGroup->setExclusive(true);
    for (const AppTheme theme : AppTheme::allCases()) {
        auto *segment = new QPushButton(theme.displayName(), m_themeControl);
        // Read as shown; the "Theme" label stays only its label.
        segment->setAccessibleName(theme.displayName());
        segment->setCheckable(true);
        segment->setFocusPolicy(Qt::TabFocus);
        // Not a default button of the sheet: Return would choose this theme.
        segment->setAutoDefault(false);
        AccessibleClick::install(segment);
        // The button's id is the theme's enum value. idClicked casts it back to a theme and
        // showTheme() finds the button by it, so the order of the segments carries no meaning.
        m_themeGroup->addButton(segment, int(AppTheme::Value(theme)));
        segments->addWidget(segment);
    }
    // Needs at least one theme, as constFirst() may not be called on an empty list.
    title->setBuddy(m_themeGroup->buttons().constFirst());
    // idClicked comes from clicks and not from setChecked(), so showTheme() can check a segment
    // without writing the theme back to the state.
    connect(m_themeGroup, &QButtonGroup::idClicked, this, [this](int id) {
        if (m_state)
            m_state->setSelectedTheme(AppTheme(AppTheme::Value(id)));
        showTheme();
    });
    control->addLayout(segments);
    control->addStretch(1);
    layout->addWidget(m_themeControl);

    m_follow =
        new DescribedCheckBox(QStringLiteral("Follow OS Theme"), 12,
                              QStringLiteral("Automatically match system Dark / Light appearance settings."), section);
    auto *followRow = new QVBoxLayout;
    followRow->setContentsMargins(0, 4, 0, 0);
    followRow->addWidget(m_follow);
    layout->addLayout(followRow);
    return section;
}

// The buttons come in the order they were added, which is that of AppTheme::allCases().
QList<QAbstractButton *> GeneralSettingsTab::themeSegments() const
{
    return m_themeGroup->buttons();
}

void GeneralSettingsTab::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // Coming on screen (not the window being restored) relists the devices.
    if (!event->spontaneous() && m_engine)
        m_engine->refreshOutputDevices();
}

// Compares what the menu holds with what the engine reports, reading the entries back from the
// menu so that no second copy has to be kept in step.
void GeneralSettingsTab::showDevices()
{
    if (!m_engine)
        return;
    const QList<DeviceEntry> entries = deviceEntries(*m_engine);
    QList<DeviceEntry> shown;
    for (int i = 0; i < m_deviceMenu->count(); ++i)
        shown.append({m_deviceMenu->itemText(i), m_deviceMenu->itemData(i).toString()});
    // The same entries are left alone, so a relist never disturbs an open menu.
    if (shown != entries) {
        // Clearing and refilling moves the current index, and the blocker keeps the menu from
        // signalling these passing values.
        const QSignalBlocker blocker(m_deviceMenu);
        m_deviceMenu->clear();
        for (const DeviceEntry &entry : entries)
            m_deviceMenu->addItem(entry.title, entry.uid);
    }
    // Has to follow the refill, which leaves the first entry current. With the default and devices
    // A and B, losing A while B is selected rebuilds two entries, and B is found again at index 1.
    // A uid that is not in the list gives -1, which leaves the menu with nothing chosen.
    const int selected = m_deviceMenu->findData(m_engine->selectedOutputDeviceUID());
    if (m_deviceMenu->currentIndex() != selected) {
        const QSignalBlocker blocker(m_deviceMenu);
        m_deviceMenu->setCurrentIndex(selected);
    }
}

// Visibility follows the presence of an error and not its text. Without an engine there is none,
// so the line stays hidden.
void GeneralSettingsTab::showError()
{
    const std::optional<QString> error = m_engine ? m_engine->outputDeviceError() : std::nullopt;
    m_errorLine->setText(error.value_or(QString()));
    m_errorLine->setVisible(error.has_value());
}

void GeneralSettingsTab::showTheme()
{
    if (!m_state)
        return;
    // Checking one segment unchecks the others, as the group is exclusive. A theme without a
    // segment gives null here and leaves the checked one as it is.
    if (QAbstractButton *segment = m_themeGroup->button(int(AppTheme::Value(m_state->selectedTheme()))))
        segment->setChecked(true);
    // While the system's theme is followed the segments are disabled but still show the selected
    // theme.
    m_themeControl->setEnabled(!m_state->followOSTheme());
    m_follow->checkBox()->setChecked(m_state->followOSTheme());
    update();
}

// The second box keeps showing its stored value while disabled, so turning the waveform off and on
// again does not lose the user's choice of finish.
void GeneralSettingsTab::showSwitches()
{
    if (!m_state)
        return;
    m_waveform->checkBox()->setChecked(m_state->showWaveform());
    m_liquid->checkBox()->setChecked(m_state->useVadedaRedudWaveform());
    m_liquid->setEnabled(m_state->showWaveform());
}
