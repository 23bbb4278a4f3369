/*
 * Collects the bytes of a connection until a blank line ends the request head, records the request
 * and picks a reply by its path. The reply is written at once and the connection closed, or the
 * socket is parked until release() answers it. All of this is driven by socket signals, so the
 * event loop of the server's thread must run for a request to be served. Replies have to be
 * registered before the request arrives, or it gets a 404.
 */
#include "LocalWebServer.h"

#include <QSslSocket>

QString ReceivedRequest::path() const
{
    // The path comes back percent-decoded and without the query: "/a%20b?x=1" gives "/a b". Keys
    // given to serve() and release() must be in that form.
    return url().path();
}

QUrl ReceivedRequest::url() const
{
    return QUrl::fromEncoded(target, QUrl::StrictMode);
}

// When a header is repeated, the first one wins.
std::optional<QByteArray> ReceivedRequest::header(const QByteArray &name) const
{
    for (const auto &[key, value] : headers) {
        if (key.compare(name, Qt::CaseInsensitive) == 0)
            return value;
    }
    return std::nullopt;
}

QString ReceivedRequest::host() const
{
    const QByteArray value = header("Host").value_or(QByteArray());
    // The leading "//" makes the text parse as an authority; "localhost:8080" alone would read as
    // a scheme. A missing header gives an empty host.
    return QUrl(QStringLiteral("//") + QString::fromLatin1(value)).host();
}

LocalWebServer::LocalWebServer()
{
    // Without a port argument the system picks a free one, so servers can run side by side;
    // authority() reports it.
    listen(QHostAddress::LocalHost);
}

LocalWebServer::LocalWebServer(const QSslCertificate &certificate, const QSslKey &key)
    : m_certificate(certificate),
      m_key(key)
{
    listen(QHostAddress::LocalHost);
}

LocalWebServer::~LocalWebServer()
{
    close();
}

QString LocalWebServer::authority(const QString &host) const
{
    return host + QLatin1Char(':') + QString::number(serverPort());
}

QString LocalWebServer::link(const QString &path, const QString &host) const
{
    return (isSecure() ? QStringLiteral("https://") : QStringLiteral("http://")) + authority(host) + path;
}

void LocalWebServer::serve(const QString &path, const ServedReply &reply)
{
    m_replies.insert(path, reply);
}

void LocalWebServer::release(const QString &path, const ServedReply &reply)
{
    // Stored as well, so later requests for the path are answered without being held.
    m_replies.insert(path, reply);
    for (auto it = m_held.begin(); it != m_held.end();) {
        // A client that has gone away leaves a null QPointer, which is passed over.
        if (it->first == path && it->second) {
            answer(it->second, reply);
            it = m_held.erase(it);
        } else {
            ++it;
        }
    }
}

QStringList LocalWebServer::requestedPaths() const
{
    QStringList paths;
    for (const ReceivedRequest &request : m_requests)
        paths.append(request.path());
    return paths;
}

bool LocalWebServer::hasRequested(const QString &path) const
{
    return requestedPaths().contains(path);
}

void LocalWebServer::incomingConnection(qintptr descriptor)
{
    QTcpSocket *socket = isSecure() ? new QSslSocket(this) : new QTcpSocket(this);
    if (!socket->setSocketDescriptor(descriptor)) {
        // No signal is connected yet, so the socket can be deleted directly.
        delete socket;
        return;
    }
    connect(socket, &QTcpSocket::readyRead, this, [this, socket] { readFrom(socket); });
    connect(socket, &QTcpSocket::disconnected, this, [this, socket] {
        // The buffer is keyed by address, which a later socket may reuse; a leftover would be
        // mixed into its request.
        m_buffers.remove(socket);
        socket->deleteLater();
    });
    if (auto *secure = qobject_cast<QSslSocket *>(socket)) {
        // Certificate and key must be set before encryption starts, since the handshake presents
        // them.
        secure->setLocalCertificate(m_certificate);
        secure->setPrivateKey(m_key);
        // A client that refuses the certificate just goes away.
        connect(secure, &QSslSocket::sslErrors, secure, [secure] { secure->abort(); });
        secure->startServerEncryption();
    }
}

void LocalWebServer::readFrom(QTcpSocket *socket)
{
    // A request may arrive in several pieces, so they add up here until the head is complete.
    QByteArray &buffer = m_buffers[socket];
    buffer += socket->readAll();
    const qsizetype end = buffer.indexOf("\r\n\r\n");
    if (end < 0)
        return;
    const QList<QByteArray> lines = buffer.left(end).split('\n');
    // Whatever followed the blank line is dropped too; request bodies are not recorded.
    buffer.clear();

    ReceivedRequest request;
    const QList<QByteArray> requestLine = lines.value(0).trimmed().split(' ');
    request.method = requestLine.value(0);
    request.target = requestLine.value(1);
    for (qsizetype index = 1; index < lines.size(); ++index) {
        const QByteArray line = lines.at(index).trimmed();
        const qsizetype colon = line.indexOf(':');
        if (colon > 0)
            request.headers.append({line.left(colon).trimmed(), line.mid(colon + 1).trimmed()});
    }
    // Recorded before the reply is chosen, so held and unknown paths count as requested too.
    m_requests.append(request);

    const QString path = request.path();
    const ServedReply reply = m_replies.value(path, ServedReply::withStatus(404));
    if (reply.held)
        m_held.append({path, QPointer<QTcpSocket>(socket)});
    else
        answer(socket, reply);
}

QByteArray LocalWebServer::substituted(QByteArray text) const
{
    text.replace("{server}", authority(QStringLiteral("localhost")).toUtf8());
    text.replace("{api}", authority().toUtf8());
    return text;
}

void LocalWebServer::answer(QTcpSocket *socket, const ServedReply &reply)
{
    QByteArray body = substituted(reply.body);
    // Blanks before the last brace keep the JSON valid: "{}" padded to 10 gets 8 of them. The size
    // is taken after substitution, which changes the length.
    if (reply.padTo > body.size())
        body.insert(body.lastIndexOf('}'), QByteArray(reply.padTo - body.size(), ' '));
    QByteArray head = "HTTP/1.1 " + QByteArray::number(reply.status) + " Reply\r\n";
    head += "Content-Type: " + reply.contentType + "\r\n";
    if (!reply.withoutLength)
        head += "Content-Length: " + QByteArray::number(body.size()) + "\r\n";
    for (const auto &[name, value] : reply.headers)
        head += name + ": " + substituted(value) + "\r\n";
    head += "Connection: close\r\n\r\n";
    socket->write(head);
    socket->write(reply.cutShort ? body.left(body.size() / 2) : body);
    // Closes once the pending bytes are written, so the reply is not lost.
    socket->disconnectFromHost();
}
