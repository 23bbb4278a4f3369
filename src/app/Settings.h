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

#include <functional>
#include <memory>
#include <optional>

class Settings
{
public:
    // $XDG_CONFIG_HOME/Orvantis/Orvantis.conf (or ~/.config/... without it).
    static QString defaultFilePath();

    // The store at filePath; an empty path means the default file.
    explicit Settings(const QString &filePath = QString());
    ~Settings();

    QString filePath() const;

    // Where the file that was there had to be kept aside when this store was
    // opened (it could not be read as settings); empty when it was not.
    const QString &keptAsideAs() const { return m_keptAsideAs; }
    // Where the link led that stood in the file's place when this store was
    // opened (it is now a file of its own); empty when there was none.
    const QString &replacedLink() const { return m_replacedLink; }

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

    // Watches the writes of this store: the handler hears with a reason
    // ("Read-only file system") when writing the file starts to fail and
    // without one when it works again. Values not written stay in memory
    // and are written by a retry, a second later and then less and less
    // often, and with every further change.
    void setSaveFailureHandler(std::function<void(const std::optional<QString> &reason)> handler);

    // The Discogs service's settings: "DiscogsAPIHost" and "DiscogsWebHost"
    // (the built-in hosts when absent or empty) and
    // "DiscogsPersonalAccessToken" (empty unless the user entered one).
    DiscogsConfiguration discogsConfiguration() const;
    // Stores the user's token (an empty one removes it) and leaves the file
    // readable and writable by its owner only. False, storing nothing, for a
    // token that cannot be sent in a header.
    bool setDiscogsPersonalAccessToken(const QString &token);

private:
    // Whether key already holds value (as the file would give it back).
    bool holds(const QString &key, const QVariant &value) const;
    void changed();
    void checkSaved();

    struct Saving;
    QString m_keptAsideAs;
    QString m_replacedLink;
    std::unique_ptr<QSettings> m_store;
    std::unique_ptr<Saving> m_saving;
};
