#pragma once
// Paints a widget and every widget below it (also those added later) under
// OrvantisTheme::DarkBackdrop, so a view on a fixed black backdrop stays
// light in every theme, the parts it borrows from other views included
// (they read the palette's roles themselves when they paint).

#include <QObject>

class QWidget;

class DarkBackdropPainting : public QObject
{
public:
    // Lives as long as `root`.
    explicit DarkBackdropPainting(QWidget *root);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void watch(QWidget *widget);
};
