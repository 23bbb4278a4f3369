#include "app/Settings.h"

#include "platform/files/SettingsFile.h"

#include "platform/foundation/FileNames.h"
#include "platform/foundation/FileSystem.h"
#include "platform/foundation/Paths.h"

#include <QFile>
#include <QObject>
#include <QTimer>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <sys/statvfs.h>
#include <unistd.h>

struct Settings::Saving
{
    std::function<void(const std::optional<QString> &)> handler;
    QObject context; // timers on the store's thread
    QTimer retry;
    int retryDelay = 1000;
    bool checkQueued = false;
    bool failing = false;
};

namespace {

// QSettings says only that the file could not be written; the system says why.
QString whyNotWritable(const QString &path)
{
    const QByteArray file = FileNames::encode(path);
    const QByteArray folder = FileNames::encode(Paths::deletingLastPathComponent(path));
    if (::access(folder.constData(), W_OK) != 0)
        return QString::fromLocal8Bit(std::strerror(errno));
    if (::access(file.constData(), F_OK) == 0 && ::access(file.constData(), W_OK) != 0)
        return QString::fromLocal8Bit(std::strerror(errno));
    struct statvfs space;
    if (::statvfs(folder.constData(), &space) == 0 && space.f_bavail == 0)
        return QString::fromLocal8Bit(std::strerror(ENOSPC));
    return QStringLiteral("the file cannot be written");
}

} // namespace

QString Settings::defaultFilePath()
{
    return SettingsFile::defaultPath();
}

Settings::Settings(const QString &filePath)
    : m_store(SettingsFile::open(filePath.isEmpty() ? defaultFilePath() : filePath, &m_keptAsideAs, &m_replacedLink))
{
}

Settings::~Settings() = default;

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
    // The player stores what it starts with again on every launch: a value
    // the store already holds is not written, so the file (and its sync to
    // disk) is left alone.
    if (holds(key, value))
        return;
    m_store->setValue(key, value);
    changed();
}

bool Settings::holds(const QString &key, const QVariant &value) const
{
    if (!value.isValid() || !m_store->contains(key))
        return false;
    QVariant stored = m_store->value(key);
    if (stored.metaType() == value.metaType())
        return stored == value;
    // Read back from the file a value is text: taken as the written type.
    return stored.convert(value.metaType()) && stored == value;
}

void Settings::remove(const QString &key)
{
    m_store->remove(key);
    changed();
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

void Settings::setSaveFailureHandler(std::function<void(const std::optional<QString> &)> handler)
{
    m_saving = std::make_unique<Saving>();
    m_saving->handler = std::move(handler);
    m_saving->retry.setSingleShot(true);
    QObject::connect(&m_saving->retry, &QTimer::timeout, &m_saving->context, [this] { checkSaved(); });
}

void Settings::changed()
{
    if (!m_saving || m_saving->checkQueued)
        return;
    // Once per turn of the event loop, however many values changed in it.
    m_saving->checkQueued = true;
    QTimer::singleShot(0, &m_saving->context, [this] { checkSaved(); });
}

void Settings::checkSaved()
{
    Saving &saving = *m_saving;
    saving.checkQueued = false;
    saving.retry.stop();
    m_store->sync();
    if (m_store->status() != QSettings::NoError) {
        // The status stays once set. A fresh store on the file shares the
        // values not yet written and tries to write them at once.
        auto fresh = std::make_unique<QSettings>(m_store->fileName(), QSettings::IniFormat);
        m_store = std::move(fresh);
    }
    if (m_store->status() == QSettings::NoError) {
        saving.retryDelay = 1000;
        if (std::exchange(saving.failing, false))
            saving.handler(std::nullopt);
        return;
    }
    if (!std::exchange(saving.failing, true))
        saving.handler(whyNotWritable(m_store->fileName()));
    saving.retry.start(saving.retryDelay);
    saving.retryDelay = std::min(saving.retryDelay * 2, 60000);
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
    changed();
    // A secret in the file: other users may not read it. Later rewrites keep
    // the file's permissions.
    m_store->sync();
    QFile::setPermissions(m_store->fileName(), QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    return true;
}
