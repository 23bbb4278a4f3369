#pragma once
// The album editor's drop zone: a dashed outline with "Drop album cover
// here", tinted while a drag that offers a local file or a picture hovers
// over it. The whole rectangle takes the drop; clicking does nothing.

#include <QWidget>

#include <functional>

class QMimeData;

class CoverDropZone : public QWidget
{
    Q_OBJECT

public:
    // handler: takes the dropped data, true when it accepted it.
    explicit CoverDropZone(std::function<bool(const QMimeData *)> handler, QWidget *parent = nullptr);

    bool isDropTargeted() const { return m_targeted; }

protected:
    void paintEvent(QPaintEvent *event) override;
    void dragEnterEvent(QDragEnterEvent *event) override;
    void dragLeaveEvent(QDragLeaveEvent *event) override;
    void dropEvent(QDropEvent *event) override;

private:
    void setTargeted(bool targeted);

    std::function<bool(const QMimeData *)> m_handler;
    bool m_targeted = false;
};
