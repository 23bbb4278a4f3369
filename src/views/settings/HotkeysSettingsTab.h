#pragma once
// The Hotkeys page: a read-only card of the main window's keyboard
// shortcuts, one row per action with its key. It binds no key itself.

#include <QList>
#include <QString>
#include <QUuid>
#include <QWidget>

class HotkeysSettingsTab : public QWidget
{
    Q_OBJECT
public:
    struct HotkeyRow
    {
        QUuid id;
        QString action;
        QString shortcut;
    };

    explicit HotkeysSettingsTab(QWidget *parent = nullptr);

    const QList<HotkeyRow> &hotkeys() const { return m_hotkeys; }
    // The nine rows, each with a new id.
    static QList<HotkeyRow> makeHotkeys();

private:
    QList<HotkeyRow> m_hotkeys;
};
