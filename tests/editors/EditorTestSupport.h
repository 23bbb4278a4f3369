#pragma once
// What the editor tests share: a real AppState over a library of generated
// MP3 and FLAC files, an independent reader of what the files hold (mutagen,
// run as a separate program), a local https server standing in for Discogs,
// and small helpers to wait for the editors.

#include "AppStateTestSupport.h"
#include "Fixtures.h"
#include "LocalWebServer.h"
#include "TestSupport.h"

#include "services/discogs/DiscogsService.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryFile>
#include <QTest>

#include <memory>

namespace EditorTest {

constexpr int wait = 30000;

// A file's tags, pictures and audio digest as mutagen reads them.
inline QJsonObject probe(const QString &path)
{
    QProcess process;
    process.start(QStringLiteral("/usr/bin/python3"), {QStringLiteral(TAG_PROBE_SCRIPT), path});
    if (!process.waitForFinished(60000) || process.exitCode() != 0) {
        qWarning() << "tag probe failed:" << process.readAllStandardError();
        return {};
    }
    return QJsonDocument::fromJson(process.readAllStandardOutput()).object();
}

// Adds a picture of the given type (3 front, 4 back) to a file with mutagen.
inline bool addPicture(const QString &path, int type, const QByteArray &image)
{
    QTemporaryFile file;
    if (!file.open())
        return false;
    file.write(image);
    file.flush();
    return QProcess::execute(QStringLiteral("/usr/bin/python3"),
                             {QStringLiteral(TAG_PROBE_SCRIPT), QStringLiteral("add-picture"), path,
                              QString::number(type), file.fileName()}) == 0;
}

inline QString sha1(const QByteArray &bytes)
{
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha1).toHex());
}

// The pictures' digests in file order.
inline QStringList pictureDigests(const QJsonObject &probed)
{
    QStringList digests;
    for (const QJsonValue &picture : probed.value(QStringLiteral("pictures")).toArray())
        digests.append(QString::number(picture[QStringLiteral("type")].toInt()) + QLatin1Char(':') +
                       picture[QStringLiteral("sha1")].toString());
    return digests;
}

struct TaggedFile
{
    QString name; // "a.mp3", "b.flac"
    QString title, artist, album, albumArtist;
    std::optional<int> year;
    QByteArray cover;
};

// A library of generated files and the state over it.
class Library
{
public:
    AppStateFixture f;

    Library() { f.build(); }
    AppState &state() { return f.state(); }

    QString path(const QString &name) const { return f.libraryPath(QStringLiteral("Album/") + name); }

    // Generates the file and returns it as the tag reader reads it.
    Track make(const TaggedFile &file)
    {
        Fixtures::AudioRecipe recipe;
        recipe.format = QFileInfo(file.name).suffix().toLower();
        recipe.samples = 22050;
        recipe.title = file.title;
        recipe.artist = file.artist;
        recipe.album = file.album;
        recipe.albumArtist = file.albumArtist;
        recipe.year = file.year;
        recipe.cover = file.cover;
        QDir().mkpath(QFileInfo(path(file.name)).absolutePath());
        QString error;
        if (!Fixtures::copyAudio(recipe, path(file.name), &error))
            qWarning() << "fixture:" << error;
        return AppStateFixture::readTrack(path(file.name));
    }

    // Shows the tracks in the list and selects some of them.
    void show(const QList<Track> &tracks, const QList<int> &selected = {})
    {
        f.probe().setPlaybackQueue(tracks);
        QSet<QString> ids;
        for (int i : selected)
            ids.insert(tracks.at(i).id());
        state().setSelectedTrackIDs(ids);
    }
};

// A track that needs no file (for layouts and for files that cannot be tagged).
inline Track listedTrack(const QString &path, const QString &artist, const QString &album,
                         const QString &albumArtist = QString(), std::optional<qint64> year = std::nullopt,
                         std::optional<QByteArray> cover = std::nullopt)
{
    return Track(Track::Fields{.url = QUrl::fromLocalFile(path),
                               .title = QFileInfo(path).completeBaseName(),
                               .artist = artist,
                               .album = album,
                               .albumArtist = albumArtist,
                               .year = year,
                               .duration = 12.0,
                               .format = QFileInfo(path).suffix(),
                               .fileSize = 1000,
                               .artworkData = cover});
}

// A local https server the Discogs service is pointed at.
class DiscogsStandIn
{
public:
    DiscogsTest::TrustedIdentity identity = DiscogsTest::makeTrustedIdentity();
    std::unique_ptr<LocalWebServer> server;

    bool start()
    {
        if (identity.certificate.isNull()) {
            qWarning() << identity.error;
            return false;
        }
        server = std::make_unique<LocalWebServer>(identity.certificate, identity.key);
        DiscogsConfiguration configuration;
        configuration.apiHost = server->authority();
        DiscogsService::setConfiguration(configuration);
        return server->isListening();
    }

    // One hit whose cover is the given picture.
    void serveCover(const QString &title, const ServedReply &cover)
    {
        DiscogsTest::Hit hit;
        hit.title = title;
        hit.coverImage = QStringLiteral("https://{server}/cover");
        server->serve(QStringLiteral("/database/search"), ServedReply::json(DiscogsTest::searchReply({hit})));
        server->serve(QStringLiteral("/cover"), cover);
    }
    void serveNothing()
    {
        server->serve(QStringLiteral("/database/search"), ServedReply::json(DiscogsTest::searchReply({})));
    }
};

} // namespace EditorTest
