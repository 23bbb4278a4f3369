/*
 * Performs one GET as a loop of hops, each with a newly built request and its own reply, until a
 * body, an error or a limit ends it. Signal handlers collect the body and watch size and time
 * while the coroutine waits. They never end the fetch themselves: they record a reason in a shared
 * variable and queue an abort, and the coroutine reads that reason once the reply has finished.
 */
#include "services/discogs/DiscogsFetch.h"

#include "services/discogs/DiscogsURLs.h"

#include <QDeadlineTimer>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimer>

#include <QCoroNetworkReply>

#include <memory>

namespace DiscogsFetch {

namespace {

// Lets unique_ptr own a reply while leaving its destruction to the event loop, since the coroutine
// may resume, and leave the scope, while the reply is still emitting a signal.
struct LaterDeleter
{
    void operator()(QObject *object) const { object->deleteLater(); }
};

// Why this code aborted a reply. An abort looks like a transport error to Qt, so the reason is
// kept apart.
enum class Stop {
    none,
    tooLarge,
    timedOut,
};

bool isRedirect(int status)
{
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

QNetworkRequest request(const QUrl &url, const DiscogsConfiguration &configuration)
{
    QNetworkRequest request(url);
    // Redirects are followed here, so each hop is checked and the token
    // never follows a redirect to another host.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    // Nothing is remembered between calls, cookies included.
    request.setAttribute(QNetworkRequest::CookieLoadControlAttribute, QNetworkRequest::Manual);
    request.setAttribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Manual);
    request.setRawHeader("User-Agent", userAgent);
    request.setRawHeader("Accept", acceptedType);
    // Decided anew for each hop, because the request is rebuilt with that hop's address.
    const QString &token = configuration.personalAccessToken;
    if (!token.isEmpty() && DiscogsConfiguration::isUsablePersonalAccessToken(token) &&
        DiscogsURLs::isAPIOverHttps(url, configuration.apiHost))
        request.setRawHeader("Authorization", "Discogs token=" + token.toLatin1());
    return request;
}

QString tooLargeDescription(qint64 maximumBytes)
{
    return QStringLiteral("The reply is larger than %1 bytes.").arg(maximumBytes);
}

} // namespace

// The configuration and address are taken by value, so they stay valid while the coroutine is
// suspended. The access manager is only pointed to and must outlive the fetch.
QCoro::Task<Result> get(QNetworkAccessManager *network, DiscogsConfiguration configuration, QUrl url,
                        qint64 maximumBytes)
{
    // Set once outside the loop, so hops share the time: with 15000 ms, a first hop of 6000 leaves
    // 9000 for the rest.
    const QDeadlineTimer deadline(configuration.requestTimeout);
    for (int redirects = 0;; ++redirects) {
        const auto remaining =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline.remainingTimeAsDuration());
        if (remaining.count() <= 0)
            co_return Result{std::nullopt, QStringLiteral("The request timed out.")};

        std::unique_ptr<QNetworkReply, LaterDeleter> reply(network->get(request(url, configuration)));
        QNetworkReply *const replyPointer = reply.get();
        QByteArray body;
        Stop stop = Stop::none;
        // Aborting from the next turn of the loop, so the reply never
        // finishes (and this coroutine never resumes) inside one of its own
        // signals or inside the timer's.
        const auto stopWith = [&stop, replyPointer](Stop why) {
            // The first reason wins, and only one abort is queued.
            if (stop != Stop::none)
                return;
            stop = why;
            QMetaObject::invokeMethod(replyPointer, &QNetworkReply::abort, Qt::QueuedConnection);
        };
        const QMetaObject::Connection lengthCheck =
            QObject::connect(replyPointer, &QNetworkReply::metaDataChanged, replyPointer, [&] {
                // A reply may not declare its length. This check only refuses early; the bytes are
                // counted again as they arrive.
                bool known = false;
                const qint64 length = replyPointer->header(QNetworkRequest::ContentLengthHeader).toLongLong(&known);
                if (known && length > maximumBytes)
                    stopWith(Stop::tooLarge);
            });
        const QMetaObject::Connection reading =
            QObject::connect(replyPointer, &QNetworkReply::readyRead, replyPointer, [&] {
                if (stop != Stop::none) {
                    // Data can still arrive before the queued abort runs; it is dropped so the
                    // body stops growing.
                    replyPointer->skip(replyPointer->bytesAvailable());
                    return;
                }
                // Reads at most one byte past the limit, enough to tell full from too large: with
                // a limit of 1000 and 990 held, it reads up to 11.
                body += replyPointer->read(maximumBytes + 1 - body.size());
                if (body.size() > maximumBytes)
                    stopWith(Stop::tooLarge);
            });
        QTimer timer;
        timer.setSingleShot(true);
        QObject::connect(&timer, &QTimer::timeout, replyPointer, [&] { stopWith(Stop::timedOut); });
        timer.start(remaining);

        if (!replyPointer->isFinished())
            co_await replyPointer;
        timer.stop();
        // The handlers refer to locals of this iteration, while the reply lives on until the event
        // loop deletes it, so they are cut off first.
        QObject::disconnect(lengthCheck);
        QObject::disconnect(reading);
        if (stop == Stop::none && replyPointer->bytesAvailable() > 0) {
            // Picks up bytes still buffered when the reply finished, under the same limit.
            body += replyPointer->read(maximumBytes + 1 - body.size());
            if (body.size() > maximumBytes)
                stop = Stop::tooLarge;
        }

        if (stop == Stop::tooLarge)
            co_return Result{std::nullopt, tooLargeDescription(maximumBytes)};
        if (stop == Stop::timedOut)
            co_return Result{std::nullopt, QStringLiteral("The request timed out.")};

        const QVariant statusAttribute = replyPointer->attribute(QNetworkRequest::HttpStatusCodeAttribute);
        // Without a status no HTTP answer came, as when the connection fails, so the transport's
        // error is the explanation.
        if (!statusAttribute.isValid())
            co_return Result{std::nullopt, replyPointer->errorString()};
        const int status = statusAttribute.toInt();
        const QUrl location = replyPointer->header(QNetworkRequest::LocationHeader).toUrl();
        // A redirect status without a usable location falls through to the status check below and
        // ends as invalidResponse.
        if (isRedirect(status) && location.isValid() && !location.isEmpty()) {
            // A location may be relative, so it is resolved against the current address before
            // being checked.
            const QUrl target = url.resolved(location);
            const std::optional<QUrl> next = DiscogsURLs::followableLink(target.toString(QUrl::FullyEncoded),
                                                                         configuration.allowsPlainHttpForTesting);
            if (!next)
                co_return Result{std::nullopt,
                                 QStringLiteral("A redirect to an address that is not https was refused.")};
            // The count starts at 0, so five redirects are followed and a sixth is refused, after
            // six requests at most.
            if (redirects >= maximumRedirects)
                co_return Result{std::nullopt, QStringLiteral("Too many redirects.")};
            url = *next;
            continue;
        }
        if (status < 200 || status > 299)
            co_return Result{std::nullopt, QStringLiteral("invalidResponse")};
        // A good status with a broken transfer (a connection closed early).
        if (replyPointer->error() != QNetworkReply::NoError)
            co_return Result{std::nullopt, replyPointer->errorString()};
        co_return Result{body, QString()};
    }
}

} // namespace DiscogsFetch
