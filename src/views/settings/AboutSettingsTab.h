#pragma once
// The About page: the product's symbol, name, version and description, and
// links to its web site and its support mail address.

#include "views/settings/ProductLinks.h"

#include <QWidget>

class QAbstractButton;
class SettingsText;

class AboutSettingsTab : public QWidget
{
    Q_OBJECT
public:
    explicit AboutSettingsTab(const ProductLinks &links = ProductLinks(), QWidget *parent = nullptr);

    // "Version 1.0.0 (<edition>)".
    static QString versionLine();

    SettingsText *versionText() const { return m_version; }
    QAbstractButton *websiteLink() const { return m_website; }
    QAbstractButton *supportLink() const { return m_support; }

private:
    ProductLinks m_links;
    SettingsText *m_version = nullptr;
    QAbstractButton *m_website = nullptr;
    QAbstractButton *m_support = nullptr;
};
