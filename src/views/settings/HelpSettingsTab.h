#pragma once
// The Help page: a link to the quick-start guide on the product's web site
// and one to the user manual (a PDF installed with the player). Both are
// opened by the desktop's handlers; a missing manual or an address that
// does not parse opens nothing, silently.

#include "views/settings/ProductLinks.h"

#include <QWidget>

class SettingsLinkRow;

class HelpSettingsTab : public QWidget
{
    Q_OBJECT
public:
    explicit HelpSettingsTab(const ProductLinks &links = ProductLinks(), QWidget *parent = nullptr);

    SettingsLinkRow *quickGuideRow() const { return m_quickGuide; }
    SettingsLinkRow *manualRow() const { return m_manual; }

private:
    ProductLinks m_links;
    SettingsLinkRow *m_quickGuide = nullptr;
    SettingsLinkRow *m_manual = nullptr;
};
