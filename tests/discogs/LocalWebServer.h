#pragma once
// A small HTTP/1.1 server on 127.0.0.1 for tests: https with a certificate the
// test made (or plain http), fixed replies per path, every request recorded.
// It answers one request per connection and closes it.
//
// Replies may name the server before it exists: "{server}" in a body or a
// header becomes "localhost:<port>" and "{api}" becomes "127.0.0.1:<port>"
// (the same server under two host names).

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QPointer>
#include <QSslCertificate>
#include <QSslKey>
#include <QString>
#include <QTcpServer>
#include <QUrl>

#include <utility>

class QTcpSocket;

struct ServedReply
{
    int status = 200;
    QByteArray body;
    QByteArray contentType = "application/json";
    QList<std::pair<QByteArray, QByteArray>> headers;
    // Keeps the connection open without answering until released.
    bool held = false;
    // Sends the body without a length, ended by closing the connection.
    bool withoutLength = false;
    // Announces the whole body but sends only its first half, then closes.
    bool cutShort = false;
    // Pads a JSON body with blanks before its closing brace to this size.
    qint64 padTo = -1;

    ServedReply paddedTo(qint64 size) const
    {
        ServedReply reply = *this;
        reply.padTo = size;
        return reply;
    }
    ServedReply sentCutShort() const
    {
        ServedReply reply = *this;
        reply.cutShort = true;
        return reply;
    }
    ServedReply sentWithoutLength() const
    {
        ServedReply reply = *this;
        reply.withoutLength = true;
        return reply;
    }

    static ServedReply json(const QByteArray &body) { return make(200, body, "application/json"); }
    static ServedReply image(const QByteArray &body) { return make(200, body, "image/jpeg"); }
    static ServedReply html() { return make(200, "<!DOCTYPE html><html><body>Not here</body></html>", "text/html"); }
    static ServedReply withStatus(int code) { return make(code, "{}", "application/json"); }
    static ServedReply redirect(const QString &location)
    {
        ServedReply reply = make(302, QByteArray(), "text/plain");
        reply.headers.append({"Location", location.toUtf8()});
        return reply;
    }
    static ServedReply hold()
    {
        ServedReply reply = make(200, QByteArray(), "text/plain");
        reply.held = true;
        return reply;
    }

private:
    static ServedReply make(int status, const QByteArray &body, const QByteArray &contentType)
    {
        ServedReply reply;
        reply.status = status;
        reply.body = body;
        reply.contentType = contentType;
        return reply;
    }
};

struct ReceivedRequest
{
    QByteArray method;
    QByteArray target; // path and query as sent
    QList<std::pair<QByteArray, QByteArray>> headers;

    QString path() const;
    QUrl url() const; // target only: path and query
    // The header's value; none when absent (names compared case-insensitively).
    std::optional<QByteArray> header(const QByteArray &name) const;
    // The host the request was sent to, without the port.
    QString host() const;
};

class LocalWebServer : public QTcpServer
{
public:
    // Plain http.
    LocalWebServer();
    // https with this certificate and key.
    LocalWebServer(const QSslCertificate &certificate, const QSslKey &key);
    ~LocalWebServer() override;

    bool isSecure() const { return !m_certificate.isNull(); }
    // "127.0.0.1:port" or "localhost:port".
    QString authority(const QString &host = QStringLiteral("127.0.0.1")) const;
    // scheme://host:port/path
    QString link(const QString &path, const QString &host = QStringLiteral("127.0.0.1")) const;

    // The reply for a path (without its query); unknown paths get 404.
    void serve(const QString &path, const ServedReply &reply);
    // Answers requests held for the path with this reply.
    void release(const QString &path, const ServedReply &reply);

    const QList<ReceivedRequest> &requests() const { return m_requests; }
    QStringList requestedPaths() const;
    // True once a request for the path has arrived.
    bool hasRequested(const QString &path) const;

protected:
    void incomingConnection(qintptr descriptor) override;

private:
    void readFrom(QTcpSocket *socket);
    void answer(QTcpSocket *socket, const ServedReply &reply);
    QByteArray substituted(QByteArray text) const;

    QSslCertificate m_certificate;
    QSslKey m_key;
    QHash<QString, ServedReply> m_replies;
    QHash<QTcpSocket *, QByteArray> m_buffers;
    QList<std::pair<QString, QPointer<QTcpSocket>>> m_held;
    QList<ReceivedRequest> m_requests;
};
