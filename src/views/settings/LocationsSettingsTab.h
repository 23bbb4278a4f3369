#pragma once
// The Locations page: the library folders with their paths and whether each
// is reachable now, adding one through the folder picker, removing one,
// pointing a moved one at its new place; remembered folders gone missing
// inside reachable Locations with their "Relocate…" buttons; a progress line
// while a relocation runs; and a fixed note on how links survive moves.
//
// Everything shown is read from the state afresh whenever it announces a
// change (several changes in one turn are drawn once) and whenever the page
// comes on screen; each action is one call into the state.

#include <QList>
#include <QPointer>
#include <QUrl>
#include <QWidget>
#include <optional>

class AppState;
class QAbstractButton;
#include <QLabel>
class QPushButton;
class QScrollArea;
class QVBoxLayout;
class SettingsText;
class SymbolButton;

class LocationsSettingsTab : public QWidget
{
    Q_OBJECT
public:
    explicit LocationsSettingsTab(AppState *state, QWidget *parent = nullptr);

    // One row of "Scanned Folders".
    struct LocationRow
    {
        QUrl url;
        SettingsText *path = nullptr;
        // Present only while nothing exists at the path.
        SettingsText *unavailable = nullptr;
        SymbolButton *relocate = nullptr;
        SymbolButton *remove = nullptr;
    };
    // One row of "Unavailable Folders".
    struct MissingRow
    {
        QUrl url;
        QLabel *path = nullptr;
        QPushButton *relocate = nullptr;
    };

    SettingsText *note() const { return m_note; }
    QAbstractButton *addButton() const { return m_addButton; }
    QWidget *progressLine() const { return m_progress; }
    QWidget *unavailableSection() const { return m_missingHeading; }
    QScrollArea *unavailableList() const { return m_missingList; }
    SettingsText *scannedHeading() const { return m_scannedHeading; }
    SettingsText *placeholder() const { return m_placeholder; }
    const QList<LocationRow> &locationRows() const { return m_locationRows; }
    const QList<MissingRow> &missingRows() const { return m_missingRows; }

    // Reads the state and redraws now (changes are otherwise drawn on the
    // next turn of the event loop).
    void refresh();

protected:
    void showEvent(QShowEvent *event) override;

private:
    struct Shown
    {
        QList<QUrl> folders;
        QList<bool> available;
        QList<QUrl> missing;
        bool operator==(const Shown &) const = default;
    };

    QWidget *buildNote();
    QWidget *buildAddRow();
    QWidget *buildProgressLine();
    void scheduleRefresh();
    void rebuildMissingRows(const QList<QUrl> &missing);
    void rebuildLocationRows(const QList<QUrl> &folders, const QList<bool> &available);
    void applyRelocating(bool relocating);

    QPointer<AppState> m_state;
    SettingsText *m_note = nullptr;
    QAbstractButton *m_addButton = nullptr;
    QWidget *m_progress = nullptr;
    QLabel *m_missingHeading = nullptr;
    QScrollArea *m_missingList = nullptr;
    QVBoxLayout *m_missingLayout = nullptr;
    SettingsText *m_scannedHeading = nullptr;
    SettingsText *m_placeholder = nullptr;
    QWidget *m_placeholderPanel = nullptr;
    QVBoxLayout *m_scannedLayout = nullptr;
    QList<LocationRow> m_locationRows;
    QList<QWidget *> m_locationRowWidgets;
    QList<MissingRow> m_missingRows;
    std::optional<Shown> m_shown;
    bool m_refreshPending = false;
};
