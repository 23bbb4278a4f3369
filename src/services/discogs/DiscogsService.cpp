/*
 * Runs cover searches on one worker thread and hands each result back through a QFuture.
 * searchCoverArt queues a call to the Worker, whose search coroutine queries the database, then
 * tries each matching hit's cover image and after it the images of its release until one yields a
 * picture; finish then settles the promise. Each search carries its own copy of the configuration,
 * taken when it is queued, so later changes do not reach it. At application exit stop ends the
 * thread, and m_stopMutex keeps that from overlapping with a search being queued.
 */
#include "services/discogs/DiscogsService.h"

#include "platform/foundation/Text.h"
#include "services/artwork/Artwork.h"
#include "services/discogs/DiscogsFetch.h"
#include "services/discogs/DiscogsReplies.h"
#include "services/discogs/DiscogsURLs.h"

#include <QCoreApplication>
#include <QNetworkAccessManager>
#include <QPromise>
#include <QThread>

#include <QCoroTask>

#include <cstdio>
#include <memory>
#include <mutex>

namespace {

using Promise = QPromise<std::optional<QByteArray>>;

// Guards currentConfiguration, which is replaced and copied as a whole; no reference to it leaves
// the lock.
std::mutex configurationMutex;
DiscogsConfiguration currentConfiguration;

// The service's one trace of a failed search.
void reportFailure(const QString &description)
{
    const QByteArray line = (QStringLiteral("Discogs cover fetch error: ") + description).toUtf8() + '\n';
    std::fwrite(line.constData(), 1, size_t(line.size()), stdout);
    // Output to a pipe or file is buffered, so without the flush the line could appear much later.
    std::fflush(stdout);
}

// The picture of a download, when it is one.
std::optional<QByteArray> picture(const DiscogsFetch::Result &download)
{
    // A failed download and bytes that are no picture give the same empty result; in both cases
    // the search moves on to its next candidate.
    if (!download.body)
        return std::nullopt;
    if (const std::optional<Artwork::NormalizedArtwork> artwork = Artwork::normalizedArtworkData(*download.body))
        return artwork->data;
    return std::nullopt;
}

} // namespace

// Lives on the service's thread; every search runs there as a coroutine, so
// searches interleave only where they wait for the network.
class DiscogsService::Worker : public QObject
{
public:
    // QCoro tasks start at once and keep running when their Task object is dropped, so the one
    // finish returns can be ignored. Everything is passed by value because the coroutines outlive
    // this call.
    void start(std::shared_ptr<Promise> promise, QString artist, QString album, DiscogsConfiguration configuration)
    {
        finish(std::move(promise), search(std::move(artist), std::move(album), std::move(configuration)));
    }

private:
    QCoro::Task<void> finish(std::shared_ptr<Promise> promise, QCoro::Task<std::optional<QByteArray>> search)
    {
        std::optional<QByteArray> result;
        try {
            result = co_await std::move(search);
        } catch (...) {
            // The search never fails: anything unexpected is no cover.
        }
        // The result has to be added before finish(), since a finished promise takes no more
        // results.
        promise->addResult(result);
        promise->finish();
    }

    QNetworkAccessManager *network()
    {
        // Created on first use so that it belongs to the worker's thread; the Worker itself is
        // constructed on whichever thread first asks for the service. As a child it is deleted
        // with the Worker.
        if (!m_network)
            m_network = new QNetworkAccessManager(this);
        return m_network;
    }

    QCoro::Task<DiscogsFetch::Result> fetch(const DiscogsConfiguration &configuration, const QUrl &url,
                                            qint64 maximumBytes)
    {
        // Passes the task on without awaiting it. The references point into the frame of search,
        // which stays alive while it waits.
        return DiscogsFetch::get(network(), configuration, url, maximumBytes);
    }

    QCoro::Task<std::optional<QByteArray>> search(QString artist, QString album, DiscogsConfiguration configuration)
    {
        using namespace DiscogsReplies;
        const bool plainHttp = configuration.allowsPlainHttpForTesting;
        artist = Text::trimmed(artist);
        album = Text::trimmed(album);
        if (artist.isEmpty() || album.isEmpty())
            co_return std::nullopt;
        const std::optional<QUrl> searchURL =
            DiscogsURLs::databaseSearchURL(configuration.apiHost, artist + QLatin1Char(' ') + album, plainHttp);
        if (!searchURL)
            co_return std::nullopt;

        const DiscogsFetch::Result reply = co_await fetch(configuration, *searchURL, maximumReplyBytes);
        if (!reply.body) {
            reportFailure(reply.errorDescription);
            co_return std::nullopt;
        }
        const auto decoded = decodeSearchResponse(*reply.body);
        if (const auto *error = std::get_if<DecodingError>(&decoded)) {
            reportFailure(error->description);
            co_return std::nullopt;
        }

        const QStringList artistWords = normalizedTokens(artist);
        const QStringList albumWords = normalizedTokens(album);
        // The hits live in decoded, a local of the coroutine, so result stays valid across the
        // waits below.
        for (const SearchResult &result : std::get<QList<SearchResult>>(decoded)) {
            if (!titleMatches(result.title, artistWords, albumWords))
                continue;
            // Tried first because it costs a single request. If it gives no picture and the
            // release lists three images, the hit can cost five requests in all, made one after
            // another.
            if (const std::optional<QUrl> cover = DiscogsURLs::followableLink(result.coverImage, plainHttp)) {
                const auto download = co_await fetch(configuration, *cover, Artwork::maximumImageBytes);
                if (const std::optional<QByteArray> found = picture(download))
                    co_return found;
            }
            const std::optional<QUrl> release = DiscogsURLs::followableLink(result.resourceURL, plainHttp);
            if (!release)
                continue;
            const auto releaseReply = co_await fetch(configuration, *release, maximumReplyBytes);
            // Trouble with a release costs only this hit and prints nothing, unlike a failed
            // search reply, which ends the whole search.
            if (!releaseReply.body)
                continue;
            const auto images = decodeReleaseResponse(*releaseReply.body);
            if (std::holds_alternative<DecodingError>(images))
                continue;
            // The loop keeps the sorted copy alive until it ends, so image remains valid across
            // each download.
            for (const ReleaseImage &image : primaryFirst(std::get<QList<ReleaseImage>>(images))) {
                const std::optional<QUrl> link = DiscogsURLs::followableLink(candidateLink(image), plainHttp);
                if (!link)
                    continue;
                const auto download = co_await fetch(configuration, *link, Artwork::maximumImageBytes);
                if (const std::optional<QByteArray> found = picture(download))
                    co_return found;
            }
        }
        co_return std::nullopt;
    }

    QNetworkAccessManager *m_network = nullptr;
};

namespace {

class WorkerThread : public QThread
{
public:
    explicit WorkerThread(QObject *worker) : m_worker(worker) {}

protected:
    void run() override
    {
        exec();
        // The access manager and its replies belong to this thread.
        delete m_worker;
    }

private:
    QObject *m_worker;
};

DiscogsService *instance = nullptr;

} // namespace

// Static because qAddPostRoutine takes a plain function pointer. It is registered after instance
// is set, so the pointer is not null here.
void DiscogsService::stopShared()
{
    instance->stop();
}

DiscogsService &DiscogsService::shared()
{
    static std::once_flag once;
    std::call_once(once, [] {
        instance = new DiscogsService;
        qAddPostRoutine(&DiscogsService::stopShared);
    });
    return *instance;
}

DiscogsService::DiscogsService() : m_worker(new Worker)
{
    m_thread = new WorkerThread(m_worker);
    m_thread->setObjectName(QStringLiteral("DiscogsService"));
    // An object can be moved only from its current thread and only without a parent. Moving it
    // before the start means queued calls run on the new thread.
    m_worker->moveToThread(m_thread);
    m_thread->start();
}

void DiscogsService::stop()
{
    // Held until the thread has ended, so a concurrent searchCoverArt waits and then finds
    // m_stopped set.
    std::lock_guard lock(m_stopMutex);
    if (m_stopped)
        return;
    m_stopped = true;
    m_thread->quit();
    // Must come before the delete: destroying a QThread that is still running aborts the program.
    m_thread->wait();
    delete m_thread;
    m_thread = nullptr;
    // Only cleared, because WorkerThread::run has already deleted the worker.
    m_worker = nullptr;
}

void DiscogsService::setConfiguration(const DiscogsConfiguration &configuration)
{
    std::lock_guard lock(configurationMutex);
    currentConfiguration = configuration;
}

DiscogsConfiguration DiscogsService::configuration()
{
    std::lock_guard lock(configurationMutex);
    return currentConfiguration;
}

QFuture<std::optional<QByteArray>> DiscogsService::searchCoverArt(const QString &artist, const QString &album)
{
    // QPromise cannot be copied, so a shared pointer carries it through the queued call into
    // finish.
    auto promise = std::make_shared<Promise>();
    QFuture<std::optional<QByteArray>> future = promise->future();
    promise->start();
    // Covers both the check and the queueing, so the worker cannot be deleted between them.
    // configuration() takes configurationMutex while this lock is held; taking the two in the
    // opposite order elsewhere could deadlock.
    std::lock_guard lock(m_stopMutex);
    if (m_stopped) {
        promise->addResult(std::nullopt);
        promise->finish();
        return future;
    }
    QMetaObject::invokeMethod(
        m_worker,
        [worker = m_worker, promise, artist, album, configuration = configuration()] {
            worker->start(promise, artist, album, configuration);
        },
        Qt::QueuedConnection);
    return future;
}

std::optional<QUrl> DiscogsService::searchURL(const QString &artist, const QString &trackTitle)
{
    // Needs neither the instance nor its thread, so it also works before the first search and
    // after stop.
    return DiscogsURLs::searchURL(configuration().webHost, artist, trackTitle);
}

std::optional<QUrl> DiscogsService::albumSearchURL(const QString &artist, const QString &albumTitle)
{
    return DiscogsURLs::albumSearchURL(configuration().webHost, artist, albumTitle);
}
