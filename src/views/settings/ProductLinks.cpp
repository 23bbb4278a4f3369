/*
 * Turns a host name and a mail address into URLs for the desktop to open, and finds the manual on
 * disk. Stored settings replace the defaults unchecked; the check comes when a URL is built, so
 * the open functions pass through it and do nothing when it refuses. The manual is looked for
 * folder by folder, in the order searchFolders gives.
 */
#include "views/settings/ProductLinks.h"

#include "app/Settings.h"
#include "platform/desktop/Desktop.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStandardPaths>

namespace {

// Letters, digits and hyphens in dot-separated labels: no scheme, port,
// path, credentials or spaces can slip in.
bool isPlainHostName(const QString &host)
{
    // The lookahead caps the whole name at 253 characters, and each label is 1 to 63 long (1 + 61
    // + 1) with no hyphen at either end: "a-b.example" matches, "-a.example" and "a..b" do not.
    static const QRegularExpression pattern(QStringLiteral("^(?=.{1,253}$)([A-Za-z0-9]([A-Za-z0-9-]{0,61}[A-Za-z0-9])?)"
                                                           "(\\.[A-Za-z0-9]([A-Za-z0-9-]{0,61}[A-Za-z0-9])?)*$"));
    return pattern.match(host).hasMatch();
}

// local@host with no query, headers or further recipients.
bool isPlainMailAddress(const QString &address)
{
    static const QRegularExpression local(QStringLiteral("^[A-Za-z0-9._%+-]{1,64}$"));
    const qsizetype at = address.indexOf(QLatin1Char('@'));
    // Refuses a missing @ (-1), an empty local part (0) and a second @: in "a@b@c" the first is at
    // 1 and the last at 3.
    if (at <= 0 || at != address.lastIndexOf(QLatin1Char('@')))
        return false;
    return local.match(address.left(at)).hasMatch() && isPlainHostName(address.mid(at + 1));
}

QString storedOr(const Settings &settings, const QString &key, const QString &fallback)
{
    // Trimmed before the test, so a value of nothing but spaces counts as unset.
    const QString value = settings.stringValue(key).value_or(QString()).trimmed();
    return value.isEmpty() ? fallback : value;
}

// Replaces the computed folders for the whole process while it is not empty; setting an empty list
// brings them back.
QStringList g_searchFolders;

} // namespace

ProductLinks ProductLinks::fromSettings(const Settings &settings)
{
    ProductLinks links;
    links.websiteHost = storedOr(settings, QStringLiteral("ProductWebsiteHost"), links.websiteHost);
    links.supportEmail = storedOr(settings, QStringLiteral("ProductSupportEmail"), links.supportEmail);
    return links;
}

std::optional<QUrl> ProductLinks::websiteURL() const
{
    if (!isPlainHostName(websiteHost))
        return std::nullopt;
    QUrl url;
    url.setScheme(QStringLiteral("https"));
    url.setHost(websiteHost);
    return url.isValid() ? std::optional<QUrl>(url) : std::nullopt;
}

std::optional<QUrl> ProductLinks::supportMailURL() const
{
    if (!isPlainMailAddress(supportEmail))
        return std::nullopt;
    QUrl url;
    url.setScheme(QStringLiteral("mailto"));
    url.setPath(supportEmail);
    return url.isValid() ? std::optional<QUrl>(url) : std::nullopt;
}

void ProductLinks::openWebsite() const
{
    if (const auto url = websiteURL())
        Desktop::shared().openUrl(*url);
}

void ProductLinks::openSupportMail() const
{
    if (const auto url = supportMailURL())
        Desktop::shared().openUrl(*url);
}

namespace UserManual {

QStringList searchFolders()
{
    if (!g_searchFolders.isEmpty())
        return g_searchFolders;
    QStringList folders;
    // Installed beside the program (bin/ and share/orvantis/ under one
    // prefix), which is also how the build tree lays it out.
    folders << QDir::cleanPath(QCoreApplication::applicationDirPath() + QStringLiteral("/../share/orvantis"));
    for (const QString &data : QStandardPaths::standardLocations(QStandardPaths::GenericDataLocation))
        folders << QDir(data).filePath(QStringLiteral("orvantis"));
    // Under a prefix such as /usr both sources can name the same folder. The first occurrence is
    // kept, so the one beside the program stays in front.
    folders.removeDuplicates();
    return folders;
}

void setSearchFolders(const QStringList &folders)
{
    g_searchFolders = folders;
}

std::optional<QString> locate()
{
    // The first readable regular file wins; a folder without one is passed over.
    for (const QString &folder : searchFolders()) {
        const QFileInfo file(QDir(folder).filePath(QLatin1String(fileName)));
        if (file.isFile() && file.isReadable())
            return file.absoluteFilePath();
    }
    return std::nullopt;
}

void open()
{
    if (const auto path = locate())
        Desktop::shared().openUrl(QUrl::fromLocalFile(*path));
}

} // namespace UserManual
