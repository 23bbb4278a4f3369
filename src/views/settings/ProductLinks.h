#pragma once
// The product's own addresses, shown and opened by the Help and About pages:
// its web site (a host name, opened over https with no path) and its support
// mail address. Both are settings, "ProductWebsiteHost" and
// "ProductSupportEmail", with the built-in values below when absent.
//
// A value that is not a plain host name or a plain mail address opens
// nothing, so a setting cannot turn a link into another scheme, a path or a
// mail with extra headers.

#include <QString>
#include <QUrl>

#include <optional>

class Settings;

struct ProductLinks
{
    static constexpr char defaultWebsiteHost[] = "orvantis.app";
    static constexpr char defaultSupportEmail[] = "support@orvantis.app";
    // The edition named in the About page's version line.
    static constexpr char editionName[] = "Linux Edition";
    static constexpr char version[] = "1.0.0";

    QString websiteHost = QLatin1String(defaultWebsiteHost);
    QString supportEmail = QLatin1String(defaultSupportEmail);

    // The stored values; empty or absent ones keep the built-in values.
    static ProductLinks fromSettings(const Settings &settings);

    // "https://" + host, when the host is a plain host name.
    std::optional<QUrl> websiteURL() const;
    // "mailto:" + address, when it is a plain address.
    std::optional<QUrl> supportMailURL() const;

    // Hands the address to the desktop; does nothing for an invalid one.
    void openWebsite() const;
    void openSupportMail() const;
};

// The user manual, "OrvantisPlayerUserManual.pdf", looked up when it is
// asked for: beside the program's installed data (<prefix>/share/orvantis),
// then in the desktop's data folders (…/orvantis).
namespace UserManual {

constexpr char fileName[] = "OrvantisPlayerUserManual.pdf";

// Where the manual is looked for, in order.
QStringList searchFolders();
// Tests look in folders of their own instead (an empty list restores the
// usual ones).
void setSearchFolders(const QStringList &folders);
// The manual's file; none when no folder holds it.
std::optional<QString> locate();
// Opens the manual in the desktop's document viewer; nothing when missing.
void open();

} // namespace UserManual
