#include "app/Settings.h"

#include <QDir>
#include <QStandardPaths>

QString Settings::defaultFilePath()
{
    const QString config = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
    return QDir(config).filePath(QStringLiteral("Orvantis/Orvantis.conf"));
}

Settings::Settings(const QString &filePath)
    : m_store(std::make_unique<QSettings>(filePath.isEmpty() ? defaultFilePath() : filePath, QSettings::IniFormat))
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
