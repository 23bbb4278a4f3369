#include "platform/files/StoreFile.h"

#include "platform/files/AtomicWrite.h"
#include "platform/foundation/Logging.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>

#include <utility>

StoreFile::StoreFile(QString path) : m_path(std::move(path))
{
}

std::optional<QByteArray> StoreFile::read()
{
    QFile file(m_path);
    if (!file.exists())
        return std::nullopt;
    if (!file.open(QIODevice::ReadOnly)) {
        m_keepAside = true;
        return std::nullopt;
    }
    return file.readAll();
}

void StoreFile::markUndecodable()
{
    // An empty file holds nothing worth keeping.
    if (QFileInfo(m_path).size() > 0 || !QFileInfo(m_path).isFile())
        m_keepAside = true;
}

QString StoreFile::asidePath() const
{
    const QString stamp = QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyyMMdd'T'HHmmss'Z'"));
    const QString base = m_path + QStringLiteral(".unreadable-") + stamp;
    QString candidate = base;
    for (int n = 2; QFileInfo::exists(candidate) || QFileInfo(candidate).isSymLink(); ++n)
        candidate = base + QLatin1Char('-') + QString::number(n);
    return candidate;
}

bool StoreFile::keepAside(QString *error)
{
    if (!m_keepAside)
        return true;
    const QFileInfo info(m_path);
    if (!info.exists() && !info.isSymLink()) {
        m_keepAside = false;
        return true;
    }
    const QString aside = asidePath();
    if (!QFile::rename(m_path, aside)) {
        if (error)
            *error = QStringLiteral("Cannot keep the unreadable file \"%1\" aside").arg(m_path);
        qCWarning(lcFiles) << "An unreadable store could not be kept aside, so it is not overwritten:" << m_path;
        return false;
    }
    qCWarning(lcFiles) << "An unreadable store was kept aside as" << aside;
    m_keepAside = false;
    return true;
}

bool StoreFile::write(const QByteArray &bytes, QString *error)
{
    // Never overwrite content that could not be read: if it cannot be moved
    // aside, nothing is written.
    if (!keepAside(error))
        return false;
    return Files::writeAtomically(m_path, bytes, error);
}
