/*
 * Supplies tests with a local https identity, ready-made JSON replies and a capture of what the
 * process prints. The identity and the capture both change state of the whole process: the default
 * SSL configuration, and the standard output and error descriptors. Make the identity before the
 * connections that must accept it; finish a capture before relying on its text. The reply builders
 * are pure functions from their lists to compact JSON.
 */
#include "TestSupport.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSslConfiguration>
#include <QTemporaryDir>

#include <cstdio>
#include <unistd.h>

namespace DiscogsTest {

// Callers must check the error text: a failed step returns early with it set, and the default SSL
// configuration is changed only after everything has loaded.
TrustedIdentity makeTrustedIdentity()
{
    TrustedIdentity identity;
    // The folder and the key in it are deleted on return, so both files are read into memory
    // first.
    QTemporaryDir folder;
    const QString keyPath = folder.filePath(QStringLiteral("key.pem"));
    const QString certificatePath = folder.filePath(QStringLiteral("certificate.pem"));
    QProcess openssl;
    openssl.setProcessChannelMode(QProcess::MergedChannels);
    openssl.start(QStringLiteral("openssl"),
                  {QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"), QStringLiteral("ec"),
                   QStringLiteral("-pkeyopt"), QStringLiteral("ec_paramgen_curve:prime256v1"), QStringLiteral("-nodes"),
                   QStringLiteral("-keyout"), keyPath, QStringLiteral("-out"), certificatePath, QStringLiteral("-days"),
                   QStringLiteral("2"), QStringLiteral("-subj"), QStringLiteral("/CN=localhost"),
                   QStringLiteral("-addext"), QStringLiteral("subjectAltName=DNS:localhost,IP:127.0.0.1")});
    // A program that could not be started also ends up here; it has printed nothing, so
    // errorString() carries the reason.
    if (!openssl.waitForFinished(60000) || openssl.exitStatus() != QProcess::NormalExit || openssl.exitCode() != 0) {
        identity.error =
            QStringLiteral("openssl failed: ") + QString::fromLocal8Bit(openssl.readAll()) + openssl.errorString();
        return identity;
    }
    QFile keyFile(keyPath), certificateFile(certificatePath);
    if (!keyFile.open(QIODevice::ReadOnly) || !certificateFile.open(QIODevice::ReadOnly)) {
        identity.error = QStringLiteral("openssl wrote no key or certificate");
        return identity;
    }
    // The algorithm must match the "ec" key requested above, or the key comes out null.
    identity.key = QSslKey(keyFile.readAll(), QSsl::Ec);
    const QList<QSslCertificate> certificates = QSslCertificate::fromData(certificateFile.readAll());
    if (identity.key.isNull() || certificates.isEmpty()) {
        identity.error = QStringLiteral("the key or certificate does not load");
        return identity;
    }
    identity.certificate = certificates.first();

    QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
    // The certificate is self-signed, so it serves as its own authority. Connections that start
    // from the default configuration after this accept it.
    configuration.addCaCertificate(identity.certificate);
    QSslConfiguration::setDefaultConfiguration(configuration);
    return identity;
}

namespace {

// An undefined value leaves the key out of the reply, while a null one is written as null, so
// tests can tell a missing field from an empty one.
void insertPresent(QJsonObject &object, const QString &key, const QJsonValue &value)
{
    if (!value.isUndefined())
        object.insert(key, value);
}

QByteArray compact(const QJsonObject &object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

QByteArray readAll(QTemporaryFile &file)
{
    // Opened anew by name to read from the start: the redirected writes have moved the position of
    // the original handle to the end.
    QFile reader(file.fileName());
    return reader.open(QIODevice::ReadOnly) ? reader.readAll() : QByteArray();
}

} // namespace

QByteArray searchReply(const QList<Hit> &hits)
{
    QJsonArray results;
    for (const Hit &hit : hits) {
        QJsonObject object{{QStringLiteral("id"), 1234}, {QStringLiteral("year"), QStringLiteral("1999")}};
        insertPresent(object, QStringLiteral("title"), hit.title);
        insertPresent(object, QStringLiteral("cover_image"), hit.coverImage);
        insertPresent(object, QStringLiteral("resource_url"), hit.resourceURL);
        results.append(object);
    }
    // The item count follows the list, so no hits give 0 and an empty array.
    return compact({{QStringLiteral("pagination"), QJsonObject{{QStringLiteral("items"), results.size()}}},
                    {QStringLiteral("results"), results}});
}

QByteArray releaseReply(const QList<Image> &images)
{
    QJsonArray list;
    for (const Image &image : images) {
        QJsonObject object{{QStringLiteral("width"), 600}, {QStringLiteral("height"), 600}};
        insertPresent(object, QStringLiteral("type"), image.type);
        insertPresent(object, QStringLiteral("uri"), image.uri);
        insertPresent(object, QStringLiteral("resource_url"), image.resourceURL);
        insertPresent(object, QStringLiteral("uri150"), image.uri150);
        list.append(object);
    }
    return compact({{QStringLiteral("title"), QStringLiteral("A Release")}, {QStringLiteral("images"), list}});
}

OutputCapture::OutputCapture()
{
    // Text buffered so far belongs to the real output and must leave before the switch.
    std::fflush(stdout);
    std::fflush(stderr);
    m_outputFile.open();
    m_errorFile.open();
    // The originals are duplicated before dup2 replaces them, or there would be nothing to go back
    // to. Working on descriptors also catches output written without stdio.
    m_savedOutput = dup(STDOUT_FILENO);
    m_savedError = dup(STDERR_FILENO);
    dup2(m_outputFile.handle(), STDOUT_FILENO);
    dup2(m_errorFile.handle(), STDERR_FILENO);
}

OutputCapture::~OutputCapture()
{
    // Puts the real output back even when a test returns early.
    finish();
}

void OutputCapture::finish()
{
    // A negative descriptor marks a finished capture, so a second call returns here and the text
    // already read stays.
    if (m_savedOutput < 0)
        return;
    // Flushed while still redirected, otherwise the last buffered text would go to the real output
    // and be missing from the capture.
    std::fflush(stdout);
    std::fflush(stderr);
    dup2(m_savedOutput, STDOUT_FILENO);
    dup2(m_savedError, STDERR_FILENO);
    close(m_savedOutput);
    close(m_savedError);
    m_savedOutput = m_savedError = -1;
    m_output = readAll(m_outputFile);
    m_error = readAll(m_errorFile);
}

} // namespace DiscogsTest
