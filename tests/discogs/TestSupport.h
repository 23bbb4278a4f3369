#pragma once
// What the Discogs tests share: a certificate made for the run and trusted by
// this process, reply builders, and output capture.

#include <QByteArray>
#include <QJsonValue>
#include <QList>
#include <QSslCertificate>
#include <QSslKey>
#include <QString>
#include <QTemporaryFile>

#include <memory>

namespace DiscogsTest {

// A self-signed certificate for 127.0.0.1 and localhost, made with the
// openssl command and added to this process's trusted authorities. Null on
// failure, with the reason.
struct TrustedIdentity
{
    QSslCertificate certificate;
    QSslKey key;
    QString error;
};
TrustedIdentity makeTrustedIdentity();

struct Hit
{
    QJsonValue title;
    QJsonValue coverImage = QJsonValue(QJsonValue::Undefined);
    QJsonValue resourceURL = QJsonValue(QJsonValue::Undefined);
};
QByteArray searchReply(const QList<Hit> &hits);

struct Image
{
    QJsonValue type;
    QJsonValue uri = QJsonValue(QJsonValue::Undefined);
    QJsonValue resourceURL = QJsonValue(QJsonValue::Undefined);
    QJsonValue uri150 = QJsonValue(QJsonValue::Undefined);
};
QByteArray releaseReply(const QList<Image> &images);

// Everything this process writes to standard output and standard error
// between construction and finish(), from any thread.
class OutputCapture
{
public:
    OutputCapture();
    ~OutputCapture();
    OutputCapture(const OutputCapture &) = delete;
    OutputCapture &operator=(const OutputCapture &) = delete;

    void finish();
    QByteArray standardOutput() const { return m_output; }
    QByteArray standardError() const { return m_error; }

private:
    QTemporaryFile m_outputFile, m_errorFile;
    int m_savedOutput = -1, m_savedError = -1;
    QByteArray m_output, m_error;
};

} // namespace DiscogsTest
