/*
 * Runs the application's readers on media files or raw bytes and checks that their answers hold
 * together. An empty QString means the input passed; any other text names the first rule broken.
 * Refusing damaged input is not a problem in itself, but an inconsistent answer is. Media files
 * are read where they lie, while store input is also written into the given folder under fixed
 * names, so that decoding in memory can be compared with loading from disk. Calls running at the
 * same time therefore need separate folders.
 */
#include "ReaderChecks.h"

#include "platform/files/Bookmark.h"
#include "platform/files/FileError.h"
#include "platform/foundation/FileNames.h"
#include "platform/foundation/Paths.h"
#include "platform/sound/AudioFile.h"
#include "services/playlists/M3U.h"
#include "services/playlists/PlaylistManager.h"
#include "services/relocation/RelocationStore.h"
#include "services/tags/TagReading.h"

#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cmath>
#include <vector>

namespace ReaderChecks {

namespace {

// Decoding stops here: a damaged header may promise hours of sound.
constexpr qint64 maximumFrames = qint64(1) << 22;

// A partial write counts as failure. Truncating matters because the names are reused: a shorter
// input would otherwise keep the tail of the one before. The file closes on return, so the reader
// that follows finds the whole content.
bool writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

// A missing sample rate or bit rate passes; only a value that is present is judged. A bit rate or
// duration of 0 is accepted, a sample rate of 0 is not.
QString checkTrack(const QString &path)
{
    const Track track = TagReading::readMetadata(QUrl::fromLocalFile(path));
    if (track.id() != path)
        return QStringLiteral("the track is not the file's");
    if (track.fileSize != QFileInfo(path).size())
        return QStringLiteral("the file size is wrong");
    if (track.format != Paths::pathExtension(path).toUpper())
        return QStringLiteral("the format is not the extension");
    if (track.sampleRate && *track.sampleRate <= 0)
        return QStringLiteral("a sample rate that is not positive");
    if (track.bitrate && *track.bitrate < 0)
        return QStringLiteral("a negative bit rate");
    if (track.duration < 0)
        return QStringLiteral("a negative duration");
    return QString();
}

QString checkDecoding(const QString &path)
{
    QString error;
    const std::unique_ptr<AudioFile> file = AudioFile::open(path, &error);
    // A file may be refused, but then the error text must be filled in.
    if (!file)
        return error.isEmpty() ? QStringLiteral("an unopenable file without a reason") : QString();
    // This has to come before the buffer is sized: a negative channel count cast to size_t would
    // become a huge number.
    if (file->channelCount() <= 0 || file->sampleRate() <= 0 || file->length() < 0)
        return QStringLiteral("a file opened with %1 channels at %2 Hz, %3 frames")
            .arg(file->channelCount())
            .arg(file->sampleRate())
            .arg(file->length());
    constexpr qint64 chunk = 4096;
    // Reads are counted in frames, the buffer in samples: 4096 frames of stereo need 8192 floats.
    std::vector<float> buffer(size_t(chunk) * size_t(file->channelCount()));
    qint64 total = 0;
    // The limit is 4194304 frames, or 1024 full chunks. A short read, zero included, is taken as
    // the end: 10000 frames arrive as 4096, 4096 and 1808.
    while (total < maximumFrames) {
        const qint64 n = file->read(buffer.data(), chunk);
        if (n < 0 || n > chunk)
            return QStringLiteral("read() gave %1 frames of %2").arg(n).arg(chunk);
        total += n;
        if (n < chunk)
            break;
    }
    // From the middle again, as a seek in the player does.
    if (file->length() > 0 && file->seek(file->length() / 2)) {
        const qint64 n = file->read(buffer.data(), chunk);
        if (n < 0 || n > chunk)
            return QStringLiteral("read() after seek() gave %1 frames").arg(n);
    }
    return QString();
}

QString checkPlaylists(const QByteArray &input, const QString &folder)
{
    const std::optional<QList<Playlist>> decoded = PlaylistManager::decode(input);
    // Both sides are optionals, so an encoding that decode() then refuses also counts as a change.
    if (decoded && PlaylistManager::decode(PlaylistManager::encode(*decoded)) != decoded)
        return QStringLiteral("playlists change when encoded and decoded again");
    const QString path = folder + QStringLiteral("/playlists.json");
    if (!writeFile(path, input))
        return QStringLiteral("cannot write ") + path;
    PlaylistManager manager(QUrl::fromLocalFile(path));
    // Input that decode() refuses must leave the manager with an empty list.
    if (manager.playlists() != decoded.value_or(QList<Playlist>()))
        return QStringLiteral("the manager loaded other playlists than the file holds");
    // The result is dropped; the call only has to get through whatever was loaded.
    manager.favoriteTrackPaths();
    return QString();
}

QString checkRelocation(const QByteArray &input, const QString &folder)
{
    const std::optional<QList<RelocationStore::Record>> decoded = RelocationStore::decode(input);
    if (decoded) {
        const QByteArray encoded = RelocationStore::encode(*decoded);
        const auto again = RelocationStore::decode(encoded);
        // The two encodings are compared, not the input, which may be laid out differently and
        // still hold the same records.
        if (!again || RelocationStore::encode(*again) != encoded)
            return QStringLiteral("records change when encoded and decoded again");
        // Bookmarks are data from the file too; searched for within a small budget.
        const Bookmark::Limits small{1, 200, std::chrono::milliseconds(20)};
        for (const RelocationStore::Record &record : *decoded) {
            if (record.bookmark) {
                Bookmark::recordedPath(*record.bookmark);
                Bookmark::resolve(*record.bookmark, small);
            }
        }
    }
    const QString path = folder + QStringLiteral("/relocation.json");
    if (!writeFile(path, input))
        return QStringLiteral("cannot write ") + path;
    const RelocationStore store(QUrl::fromLocalFile(path));
    if (RelocationStore::encode(store.records()) !=
        RelocationStore::encode(decoded.value_or(QList<RelocationStore::Record>())))
        return QStringLiteral("the store loaded other records than the file holds");
    return QString();
}

QString checkM3U(const QByteArray &input, const QString &folder)
{
    // Taken from the raw bytes, since the decoded text no longer tells whether they were valid. It
    // decides below whether the import must succeed or throw.
    const bool isUtf8 = input.isValidUtf8();
    const QString text = FileNames::decode(input);
    const QList<QUrl> urls = M3U::paths(text, folder);
    for (const QUrl &url : urls) {
        // A leading slash, not QFileInfo: that takes a name beginning with ':' for an absolute resource.
        if (!url.isLocalFile() || !url.toLocalFile().startsWith(QLatin1Char('/')))
            return QStringLiteral("an entry that is no absolute file path: ") + url.toString();
    }
    // What is exported reads back the same, but for names that end in white
    // space: lines are read trimmed, as other players write them padded.
    const bool trimmedOnReading = std::any_of(urls.begin(), urls.end(), [](const QUrl &url) {
        const QString path = url.path(QUrl::FullyDecoded);
        return !path.isEmpty() && path.back().isSpace();
    });
    // One such name, say "/music/a ", skips the round trip for the whole list.
    if (!trimmedOnReading && M3U::paths(FileNames::decode(M3U::text(urls)), folder) != urls)
        return QStringLiteral("the paths change when exported and read again");
    const QString path = folder + QStringLiteral("/list.m3u");
    if (!writeFile(path, input))
        return QStringLiteral("cannot write ") + path;
    const QString storage = folder + QStringLiteral("/imported.json");
    // A file left by an earlier input would be loaded by the manager, so each import starts
    // without one.
    QFile::remove(storage);
    PlaylistManager manager(QUrl::fromLocalFile(storage));
    // Valid UTF-8 must import and anything else must throw FileError. Other exceptions are not
    // caught and reach the caller.
    try {
        const Playlist imported = manager.importM3U(QUrl::fromLocalFile(path));
        if (!isUtf8)
            return QStringLiteral("a file that is not UTF-8 was imported");
        // The lists must match in order and in repeated entries too.
        if (imported.trackURLs != urls)
            return QStringLiteral("the imported playlist holds other paths");
    } catch (const FileError &error) {
        if (isUtf8)
            return QStringLiteral("a UTF-8 file was refused: ") + error.message();
    }
    return QString();
}

} // namespace

const QStringList &mediaExtensions()
{
    // Built on the first call and kept until the program ends, so the returned reference stays
    // valid.
    static const QStringList extensions{QStringLiteral("mp3"), QStringLiteral("m4a"),  QStringLiteral("flac"),
                                        QStringLiteral("wav"), QStringLiteral("aiff"), QStringLiteral("ogg"),
                                        QStringLiteral("aac"), QStringLiteral("alac")};
    return extensions;
}

QString checkMediaFile(const QString &path)
{
    // Decoding is tried only once the tags have passed, so a single problem is reported per file.
    const QString problem = checkTrack(path);
    return problem.isEmpty() ? checkDecoding(path) : problem;
}

QString checkStore(Store store, const QByteArray &input, const QString &folder)
{
    switch (store) {
    case Store::playlists:
        return checkPlaylists(input, folder);
    case Store::relocation:
        return checkRelocation(input, folder);
    case Store::m3u:
        return checkM3U(input, folder);
    }
    // Reached only by a value without a case above, which then counts as passed; a new Store value
    // needs its own case to be checked at all.
    return QString();
}

} // namespace ReaderChecks
