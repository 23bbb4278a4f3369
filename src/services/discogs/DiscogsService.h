#pragma once
// Cover pictures from the Discogs database search, and links to its public
// web search page.
//
// One shared instance, serialised: its work runs on one worker thread with an
// event loop, one piece at a time, and a search waiting for a reply lets the
// service's other searches go on meanwhile. Callers await the returned
// future (or co_await it) and apply the result on their own thread.
//
// Only what the configuration allows leaves the process: requests go to the
// configured hosts and to https links taken from the replies; the personal
// access token goes only to the API host over https, in a header, and is
// never printed. Every body has a size limit and every request a time limit.

#include "services/discogs/DiscogsConfiguration.h"

#include <QByteArray>
#include <QFuture>
#include <QString>
#include <QUrl>

#include <mutex>
#include <optional>

class QThread;

class DiscogsService
{
public:
    // The largest search or release reply read, in bytes.
    static constexpr qint64 maximumReplyBytes = 2 * 1024 * 1024;

    // The one instance, created on first use (thread-safe) and never released
    // while the application runs.
    static DiscogsService &shared();

    DiscogsService(const DiscogsService &) = delete;
    DiscogsService &operator=(const DiscogsService &) = delete;

    // The hosts, token and limits of every later call. Safe on any thread.
    static void setConfiguration(const DiscogsConfiguration &configuration);
    static DiscogsConfiguration configuration();

    // A cover picture for the artist and album: the first candidate of the
    // search that downloads as a decodable picture, as JPEG or PNG bytes (a
    // picture in another format is re-encoded as PNG). None when either text
    // is blank, the search fails, no hit's title holds every word of both,
    // or no candidate gives a picture. Never fails otherwise. A failed search
    // request or an undecodable search reply prints one line,
    // "Discogs cover fetch error: " and a description, on standard output.
    QFuture<std::optional<QByteArray>> searchCoverArt(const QString &artist, const QString &album);

    // Links to the web search page on the configured web host for a track
    // ("type" = "all", "artist", "track") or an album ("type" = "all",
    // "artist", "title"); values are sent as given. None when the web host
    // setting cannot form a link. Safe on any thread; nothing is fetched.
    static std::optional<QUrl> searchURL(const QString &artist, const QString &trackTitle);
    static std::optional<QUrl> albumSearchURL(const QString &artist, const QString &albumTitle);

private:
    DiscogsService();
    ~DiscogsService() = delete;
    // Stops the worker before the application object goes, so no thread is
    // left running while the process tears down; later calls find nothing.
    void stop();
    static void stopShared();

    class Worker;
    QThread *m_thread = nullptr;
    Worker *m_worker = nullptr;
    std::mutex m_stopMutex;
    bool m_stopped = false;
};
