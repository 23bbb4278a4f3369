#include "app/selftest/SelfTestRun.h"
#include "platform/foundation/FileNames.h"
#include "platform/foundation/FileSystem.h"

#include "app/selftest/ReportText.h"
#include "audio/waveform/WaveformExtractor.h"
#include "models/Playlist.h"
#include "platform/foundation/Paths.h"
#include "services/library/DirectoryStream.h"
#include "services/library/EntryNames.h"
#include "services/playlists/PlaylistManager.h"
#include "services/tags/TagService.h"

#include <QCoro/QCoroFuture>
#include <QDir>
#include <QFile>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <exception>
#include <fcntl.h>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const QString testBatchName = QStringLiteral("Test Batch");

// The folder's entries in the order the file system gives them, hidden ones
// included; an unreadable folder has none.
QList<QUrl> folderEntries(const QString &folderPath)
{
    QList<QUrl> entries;
    DirectoryStream stream = DirectoryStream::open(FileNames::encode(folderPath).constData());
    if (!stream.isOpen())
        return entries;
    const QString prefix = folderPath.endsWith(QLatin1Char('/')) ? folderPath : folderPath + QLatin1Char('/');
    DirectoryStream::Entry entry;
    while (stream.next(entry))
        entries.append(QUrl::fromLocalFile(prefix + EntryNames::decode(entry.name)));
    return entries;
}

bool isMP3Name(const QUrl &url)
{
    return Paths::pathExtension(Paths::path(url)).toLower() == QLatin1String("mp3");
}

QString quoted(const QString &title)
{
    return QLatin1Char('\'') + title + QLatin1Char('\'');
}

// Peaks fit for drawing: every height finite and not below zero, the
// largest above zero.
bool arePlausiblePeaks(const QList<float> &peaks, float largest)
{
    return largest > 0 && std::all_of(peaks.cbegin(), peaks.cend(), [](float h) { return std::isfinite(h) && h >= 0; });
}

[[noreturn]] void refuse(const QString &path, const QString &why)
{
    throw std::runtime_error(QStringLiteral("\"%1\" %2").arg(path, why).toStdString());
}

// The export file sits in a folder anyone may write to, under a name anyone
// can know. Whatever stands there must be a plain file of this user: a link
// planted there is not followed, someone else's file is not taken over.
void requireOwnFile(const QString &path, const struct stat &info)
{
    if (S_ISLNK(info.st_mode))
        refuse(path, QStringLiteral("is a symbolic link; it is not followed"));
    if (!S_ISREG(info.st_mode))
        refuse(path, QStringLiteral("is not a regular file"));
    if (info.st_uid != ::geteuid())
        refuse(path, QStringLiteral("belongs to another user"));
}

// Nothing there yet, or a file of this user that the export may replace.
void requireWritableTarget(const QString &path)
{
    struct stat info;
    if (::lstat(FileNames::encode(path).constData(), &info) != 0) {
        if (errno == ENOENT)
            return;
        refuse(path, QString::fromLocal8Bit(std::strerror(errno)));
    }
    requireOwnFile(path, info);
}

QString readText(const QString &path)
{
    const int fd = ::open(FileNames::encode(path).constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        throw std::runtime_error(QStringLiteral("Cannot read \"%1\": %2")
                                     .arg(path, QString::fromLocal8Bit(std::strerror(errno)))
                                     .toStdString());
    QFile file;
    file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle);
    struct stat info;
    if (::fstat(fd, &info) != 0)
        refuse(path, QString::fromLocal8Bit(std::strerror(errno)));
    requireOwnFile(path, info);
    const QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError)
        throw std::runtime_error(QStringLiteral("Cannot read \"%1\": %2").arg(path, file.errorString()).toStdString());
    // The paths in it are file names: bytes that are not UTF-8 stay as the
    // listing's escapes, so a track's path is found as the listing wrote it.
    return FileNames::decode(bytes);
}

} // namespace

QString SelfTestRun::m3uExportPath()
{
    return QDir::tempPath() + QStringLiteral("/Orvantis_Test_Playlist.m3u");
}

SelfTestRun::SelfTestRun(const QString &folderPath, TestReport &report, QObject *runContext)
    : m_folderPath(folderPath),
      m_report(report),
      m_runContext(runContext)
{
}

void SelfTestRun::directoryTraversal()
{
    m_report.printSuiteHeader(1, QStringLiteral("Directory Traversal"));
    m_report.check(QStringLiteral("Music folder exists at path"), FileSystem::exists(m_folderPath));

    const QList<QUrl> entries = folderEntries(m_folderPath);
    std::copy_if(entries.cbegin(), entries.cend(), std::back_inserter(m_mp3Files), isMP3Name);

    m_report.check(QStringLiteral("Found 4 MP3 files in music directory"), m_mp3Files.size() == 4,
                   QStringLiteral("Found %1 files").arg(m_mp3Files.size()));
    for (const QUrl &file : std::as_const(m_mp3Files))
        m_report.print(QStringLiteral("    \u2022 File: ") +
                       FileNames::display(Paths::lastPathComponent(Paths::path(file))));
}

QCoro::Task<> SelfTestRun::tagServiceMetadata()
{
    m_report.printSuiteHeader(2, QStringLiteral("TagService Metadata Extraction"));
    for (const QUrl &file : std::as_const(m_mp3Files)) {
        const Track track = co_await TagService::shared().readMetadata(file);
        m_tracks.append(track);
        const QString title = quoted(track.title);
        m_report.check(QStringLiteral("Read duration for ") + title, track.duration > 0,
                       QStringLiteral("Duration: ") + track.formattedDuration());
        m_report.check(QStringLiteral("Read file size for ") + title, track.fileSize > 0,
                       QStringLiteral("Size: ") + track.formattedFileSize());
        m_report.check(QStringLiteral("Read format for ") + title, !track.format.isEmpty(),
                       QStringLiteral("Format: ") + track.format);
    }
    m_report.check(QStringLiteral("Successfully parsed metadata for all 4 tracks"), m_tracks.size() == 4);
}

QCoro::Task<> SelfTestRun::waveformPeaks()
{
    m_report.printSuiteHeader(3, QStringLiteral("WaveformExtractor PCM Processing"));
    for (const Track &track : std::as_const(m_tracks)) {
        const QList<float> peaks = co_await WaveformExtractor::shared().extractPeaks(track.url(), 120);
        const float largest = peaks.isEmpty() ? 0.0f : *std::max_element(peaks.cbegin(), peaks.cend());
        m_report.check(QStringLiteral("Extracted 120 PCM peaks for ") + quoted(track.title),
                       peaks.size() == 120 && arePlausiblePeaks(peaks, largest),
                       QStringLiteral("Max peak: ") + ReportText::floatText(largest));
    }
}

void SelfTestRun::playlistExport()
{
    m_report.printSuiteHeader(4, QStringLiteral("PlaylistManager & M3U Export"));
    // The default stored playlists, shared with the player itself.
    PlaylistManager manager;
    manager.createPlaylist(testBatchName, m_tracks);

    const QList<Playlist> &playlists = manager.playlists();
    const auto batch =
        std::find_if(playlists.cbegin(), playlists.cend(), [](const Playlist &p) { return p.name == testBatchName; });
    m_report.check(QStringLiteral("Created custom playlist 'Test Batch'"), batch != playlists.cend());
    if (batch != playlists.cend())
        exportAndReadBack(manager, *batch);
}

void SelfTestRun::exportAndReadBack(const PlaylistManager &manager, const Playlist &playlist)
{
    const QString path = m3uExportPath();
    QString text;
    try {
        requireWritableTarget(path);
        // The export replaces the file by renaming a new one over it: a link
        // that appears there meanwhile is replaced, never written through.
        manager.exportToM3U(playlist, QUrl::fromLocalFile(path));
        text = readText(path);
    } catch (const std::exception &error) {
        m_report.fail(QStringLiteral("Exported playlist to M3U file"), QString::fromUtf8(error.what()));
        return;
    }
    m_report.check(QStringLiteral("Exported playlist to M3U file successfully"),
                   text.contains(QLatin1String("#EXTM3U")));
    // With no track read there is no path to look for: nothing to confirm.
    // A name a line cannot hold is written as its file URL.
    m_report.check(QStringLiteral("M3U file contains track filepaths"),
                   !m_tracks.isEmpty() && (text.contains(Paths::path(m_tracks.first().url())) ||
                                           text.contains(Paths::urlText(m_tracks.first().url()))));
}
