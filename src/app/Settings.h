#pragma once
// The user-defaults store: one INI file, by default
// ~/.config/Orvantis/Orvantis.conf, under the exact key names the player uses.
//
// Values are written at once in memory and reach the file on the next turn of
// the event loop (or at sync()); every instance on the same file sees the
// same values. The file is its owner's only, and one that cannot be parsed is
// kept aside before it is used (SettingsFile::open).

#include "services/discogs/DiscogsConfiguration.h"

#include <QSettings>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <memory>
#include <optional>

class Settings
{
public:
    // $XDG_CONFIG_HOME/Orvantis/Orvantis.conf (or ~/.config/... without it).
    static QString defaultFilePath();

    // The store at filePath; an empty path means the default file.
    explicit Settings(const QString &filePath = QString());

    QString filePath() const;

    bool contains(const QString &key) const;
    QVariant value(const QString &key) const;
    void setValue(const QString &key, const QVariant &value);
    void remove(const QString &key);

    // Typed reads with the store's conversions: absent or unconvertible
    // values read as false, 0 and the empty list.
    bool boolValue(const QString &key) const;
    double doubleValue(const QString &key) const;
    QStringList stringListValue(const QString &key) const;
    // A stored text; none when the key is absent or holds no text.
    std::optional<QString> stringValue(const QString &key) const;

    // Writes pending values to the file now.
    void sync();

    // The Discogs service's settings: "DiscogsAPIHost" and "DiscogsWebHost"
    // (the built-in hosts when absent or empty) and
    // "DiscogsPersonalAccessToken" (empty unless the user entered one).
    DiscogsConfiguration discogsConfiguration() const;
    // Stores the user's token (an empty one removes it) and leaves the file
    // readable and writable by its owner only. False, storing nothing, for a
    // token that cannot be sent in a header.
    bool setDiscogsPersonalAccessToken(const QString &token);

private:
    std::unique_ptr<QSettings> m_store;
};
