/*
 * Places a sidebar, a one-pixel divider and a track list side by side, with a history panel that
 * slides in over them from the right. Resizes, divider drags and a newly requested fraction all
 * end in layoutParts(), which derives the geometry from the current width and the requested
 * fraction. The history panel is built when presented and deleted once it has slid out; its
 * position depends on m_historyShown, which runs from 0 (out of view) to 1 (fully in view).
 */
#include "views/mainwindow/MainSplitArea.h"

#include "theme/OrvantisTheme.h"
#include "views/WindowDragArea.h"

#include <QEasingCurve>
#include <QMouseEvent>
#include <QPainter>
#include <QVariantAnimation>

#include <cmath>

// The divider's hit strip: transparent, over the divider and about ten
// pixels of each column, so the divider is easy to take hold of.
class DividerHandle : public QWidget
{
public:
    explicit DividerHandle(MainSplitArea *area) : QWidget(area), m_area(area)
    {
        setObjectName(QStringLiteral("dividerHandle"));
        setAttribute(Qt::WA_NoSystemBackground);
        setCursor(Qt::SplitHCursor);
        setAccessibleName(QStringLiteral("Sidebar divider"));
    }

protected:
    void mousePressEvent(QMouseEvent *event) override { drag(event); }
    void mouseMoveEvent(QMouseEvent *event) override
    {
        if (event->buttons() & Qt::LeftButton)
            drag(event);
    }

private:
    void drag(QMouseEvent *event)
    {
        // Accepted even for other buttons, so that those presses do not travel on to the parent
        // widget.
        event->accept();
        // A press names its button in button(), while a move reports none there and lists the held
        // ones in buttons().
        if (event->button() != Qt::LeftButton && !(event->buttons() & Qt::LeftButton))
            return;
        // The handle itself moves during a drag, so the position is converted to the area's
        // coordinates, which stay put.
        m_area->dragDividerTo(mapTo(m_area, event->position()).x());
    }

    MainSplitArea *m_area;
};

MainSplitArea::MainSplitArea(QWidget *sidebar, QWidget *trackList,
                             std::function<QWidget *(QWidget *parent)> historyPanel, QWidget *parent)
    : QWidget(parent),
      m_sidebar(sidebar),
      m_trackList(trackList),
      m_makeHistoryPanel(std::move(historyPanel)),
      m_slide(new QVariantAnimation(this))
{
    m_sidebar->setParent(this);
    m_trackList->setParent(this);
    m_handle = new DividerHandle(this);
    m_dragStrip = new WindowDragArea(this);
    m_dragStrip->setObjectName(QStringLiteral("dragStrip"));

    m_slide->setDuration(historySlideMilliseconds);
    m_slide->setEasingCurve(QEasingCurve::OutCubic);
    connect(m_slide, &QVariantAnimation::valueChanged, this, [this](const QVariant &value) {
        m_historyShown = value.toDouble();
        layoutHistoryPanel();
    });
    connect(m_slide, &QVariantAnimation::finished, this, [this] {
        // Sliding in ends here too, so the panel is deleted only if it is no longer presented.
        if (!m_historyPresented && m_historyPanel)
            delete m_historyPanel.data();
    });
    layoutParts();
}

void MainSplitArea::setRequestedFraction(double fraction)
{
    m_requestedFraction = fraction;
    layoutParts();
}

MainSplitGeometry MainSplitArea::geometryNow() const
{
    return MainSplitGeometry::forWidth(width(), m_requestedFraction);
}

void MainSplitArea::dragDividerTo(double x)
{
    m_requestedFraction = geometryNow().fractionForDrag(x);
    layoutParts();
}

void MainSplitArea::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    layoutParts();
}

void MainSplitArea::layoutParts()
{
    const MainSplitGeometry g = geometryNow();
    const int h = height();
    const int sidebarWidth = g.sidebarPixels();
    const int dividerX = sidebarWidth;
    m_sidebar->setGeometry(0, 0, sidebarWidth, h);
    // The divider takes the single pixel at dividerX: with a sidebar of 300 pixels it lies at x
    // 300 and the list starts at 301.
    m_trackList->setGeometry(dividerX + 1, 0, g.trackListPixels(), h);

    const int hit = int(MainSplitGeometry::dividerHitWidth);
    // Centred on the divider: 9 pixels of the sidebar, the divider, 10 of the list.
    m_handle->setGeometry(dividerX - (hit - 1) / 2, 0, hit, h);
    m_dragStrip->setGeometry(g.dragStrip.toRect());

    // Columns, then the divider's strip, then the window's drag strip; the
    // history panel above everything.
    m_handle->raise();
    m_dragStrip->raise();
    layoutHistoryPanel();
    update();
}

void MainSplitArea::layoutHistoryPanel()
{
    if (!m_historyPanel)
        return;
    // At 0 the panel starts at the right edge, just out of view. In an area 1000 wide, a 300 pixel
    // panel shown by half starts at 850.
    const int x = width() - int(std::lround(historyPanelWidth * m_historyShown));
    m_historyPanel->setGeometry(x, 0, historyPanelWidth, height());
    m_historyPanel->raise();
}

void MainSplitArea::setHistoryPresented(bool presented, bool animated)
{
    if (presented == m_historyPresented)
        return;
    m_historyPresented = presented;
    // A panel still sliding out is kept and slides back in instead of being built again.
    if (presented && !m_historyPanel && m_makeHistoryPanel) {
        m_historyPanel = m_makeHistoryPanel(this);
        m_historyPanel->setParent(this);
        // A child added to a parent that is already visible stays hidden until it is shown
        // explicitly.
        m_historyPanel->show();
    }
    m_slide->stop();
    const double target = presented ? 1.0 : 0.0;
    if (!animated) {
        m_historyShown = target;
        layoutHistoryPanel();
        // Stopping a slide midway does not emit finished(), so the panel has to be deleted here.
        if (!presented && m_historyPanel)
            delete m_historyPanel.data();
        return;
    }
    // Starts from where the panel is now, so reversing a slide at 0.4 goes from 0.4 to 0 without a
    // jump, over the full duration.
    m_slide->setStartValue(m_historyShown);
    m_slide->setEndValue(target);
    m_slide->start();
}

bool MainSplitArea::isHistorySliding() const
{
    return m_slide->state() == QAbstractAnimation::Running;
}

void MainSplitArea::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    // Fills the column that layoutParts() leaves free between the sidebar and the list.
    painter.fillRect(QRect(geometryNow().sidebarPixels(), 0, 1, height()), OrvantisTheme::dividerColor());
}
