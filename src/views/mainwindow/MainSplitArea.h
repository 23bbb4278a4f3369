#pragma once
// The split of the main window: the sidebar, a 1-pixel divider and the track
// list side by side, the divider's 20-pixel hit strip over both columns' near
// edges, the strip that moves the window over the top of the track list, and
// the history panel sliding in over the right edge while it is shown.
//
// The sidebar's share follows MainSplitGeometry on every resize; only a drag
// of the divider changes the requested fraction (never saved: a new window
// starts again at 0.3).

#include "views/mainwindow/MainSplitGeometry.h"

#include <QPointer>
#include <QWidget>

class QVariantAnimation;
class WindowDragArea;

class MainSplitArea : public QWidget
{
    Q_OBJECT

public:
    static constexpr int historyPanelWidth = 320;
    static constexpr int historySlideMilliseconds = 140;

    // Takes the two columns; `historyPanel` makes the panel each time it is
    // shown (it exists only while shown).
    MainSplitArea(QWidget *sidebar, QWidget *trackList, std::function<QWidget *(QWidget *parent)> historyPanel,
                  QWidget *parent = nullptr);

    double requestedFraction() const { return m_requestedFraction; }
    void setRequestedFraction(double fraction);
    MainSplitGeometry geometryNow() const;

    QWidget *sidebar() const { return m_sidebar; }
    QWidget *trackList() const { return m_trackList; }
    QWidget *dividerHandle() const { return m_handle; }
    WindowDragArea *dragStrip() const { return m_dragStrip; }
    // The panel while it is shown or sliding out; null otherwise.
    QWidget *historyPanel() const { return m_historyPanel; }

    // Slides the panel in or out over the right edge (ease-out).
    void setHistoryPresented(bool presented, bool animated = true);
    bool isHistoryPresented() const { return m_historyPresented; }
    // Whether the panel is still moving.
    bool isHistorySliding() const;

protected:
    void resizeEvent(QResizeEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    friend class DividerHandle;
    void layoutParts();
    void layoutHistoryPanel();
    void dragDividerTo(double x);

    QWidget *m_sidebar;
    QWidget *m_trackList;
    QWidget *m_handle;
    WindowDragArea *m_dragStrip;
    std::function<QWidget *(QWidget *parent)> m_makeHistoryPanel;
    QPointer<QWidget> m_historyPanel;
    QVariantAnimation *m_slide;
    double m_requestedFraction = MainSplitGeometry::initialFraction;
    // How far the panel is in: 0 outside the right edge, 1 fully shown.
    double m_historyShown = 0;
    bool m_historyPresented = false;
};
