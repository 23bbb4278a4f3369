#pragma once
// The General page: the audio output device, the theme, following the
// system's appearance, the waveform and its liquid finish. Every control
// writes straight into the engine or the state when it is used, and shows
// what they publish; the page keeps nothing of its own. Each time it comes
// on screen it has the engine relist the devices.

#include <QList>
#include <QPointer>
#include <QWidget>

class AppState;
class AudioEngineManager;
class DescribedCheckBox;
class QAbstractButton;
class QButtonGroup;
class QComboBox;
class SettingsText;
class SymbolButton;

class GeneralSettingsTab : public QWidget
{
    Q_OBJECT
public:
    GeneralSettingsTab(AppState *state, AudioEngineManager *engine, QWidget *parent = nullptr);

    // The device menu: entry 0 is the system default ("Default - " + its
    // name, UID ""), then each listed device; the UID is the entry's data.
    QComboBox *deviceMenu() const { return m_deviceMenu; }
    SymbolButton *refreshButton() const { return m_refreshButton; }
    SettingsText *errorLine() const { return m_errorLine; }
    // One checkable segment per theme, in the themes' order.
    QList<QAbstractButton *> themeSegments() const;
    QWidget *themeControl() const { return m_themeControl; }
    DescribedCheckBox *followOSTheme() const { return m_follow; }
    DescribedCheckBox *enableWaveform() const { return m_waveform; }
    DescribedCheckBox *liquidTitan() const { return m_liquid; }

protected:
    void showEvent(QShowEvent *event) override;

private:
    QWidget *buildAudioSection();
    QWidget *buildThemeSection();
    void showDevices();
    void showError();
    void showTheme();
    void showSwitches();

    QPointer<AppState> m_state;
    QPointer<AudioEngineManager> m_engine;
    QComboBox *m_deviceMenu = nullptr;
    SymbolButton *m_refreshButton = nullptr;
    SettingsText *m_errorLine = nullptr;
    QWidget *m_themeControl = nullptr;
    QButtonGroup *m_themeGroup = nullptr;
    DescribedCheckBox *m_follow = nullptr;
    DescribedCheckBox *m_waveform = nullptr;
    DescribedCheckBox *m_liquid = nullptr;
};
