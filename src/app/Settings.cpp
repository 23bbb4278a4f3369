#include "app/Settings.h"

#include "platform/foundation/SettingsFile.h"

#include <QFile>

QString Settings::defaultFilePath()
{
    return SettingsFile::defaultPath();
}

Settings::Settings(const QString &filePath)
    : m_store(SettingsFile::open(filePath.isEmpty() ? defaultFilePath() : filePath))
{
}

QString Settings::filePath() const
{
    return m_store->fileName();
}

bool Settings::contains(const QString &key) const
{
    return m_store->contains(key);
}

QVariant Settings::value(const QString &key) const
{
    return m_store->value(key);
}

void Settings::setValue(const QString &key, const QVariant &value)
{
    m_store->setValue(key, value);
}

void Settings::remove(const QString &key)
{
    m_store->remove(key);
}

bool Settings::boolValue(const QString &key) const
{
    return m_store->value(key).toBool();
}

double Settings::doubleValue(const QString &key) const
{
    return m_store->value(key).toDouble();
}

QStringList Settings::stringListValue(const QString &key) const
{
    return m_store->value(key).toStringList();
}

std::optional<QString> Settings::stringValue(const QString &key) const
{
    const QVariant value = m_store->value(key);
    if (!value.isValid() || !value.canConvert<QString>())
        return std::nullopt;
    return value.toString();
}

void Settings::sync()
{
    m_store->sync();
}

DiscogsConfiguration Settings::discogsConfiguration() const
{
    DiscogsConfiguration configuration;
    const auto storedText = [this](const char *key) {
        return stringValue(QLatin1String(key)).value_or(QString()).trimmed();
    };
    if (const QString host = storedText("DiscogsAPIHost"); !host.isEmpty())
        configuration.apiHost = host;
    if (const QString host = storedText("DiscogsWebHost"); !host.isEmpty())
        configuration.webHost = host;
    const QString token = storedText("DiscogsPersonalAccessToken");
    if (DiscogsConfiguration::isUsablePersonalAccessToken(token))
        configuration.personalAccessToken = token;
    return configuration;
}

bool Settings::setDiscogsPersonalAccessToken(const QString &token)
{
    const QString trimmed = token.trimmed();
    if (!DiscogsConfiguration::isUsablePersonalAccessToken(trimmed))
        return false;
    const QString key = QStringLiteral("DiscogsPersonalAccessToken");
    if (trimmed.isEmpty())
        m_store->remove(key);
    else
        m_store->setValue(key, trimmed);
    // A secret in the file: other users may not read it. Later rewrites keep
    // the file's permissions.
    m_store->sync();
    QFile::setPermissions(m_store->fileName(), QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    return true;
}
