#pragma once
// One self-test run: the five suites in order and what they hand on to each
// other (the folder's MP3 files, the tracks read from them). Made and used on
// the run's own thread; the audio-engine suite hops to the main thread for
// every operation on its engine.

#include "models/Track.h"
#include "services/testrunner/TestReport.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QString>
#include <QUrl>

class Playlist;
class PlaylistManager;

class SelfTestRun
{
public:
    SelfTestRun(const QString &folderPath, TestReport &report);

    // Listing of the folder and its MP3 files.
    void directoryTraversal();
    // Tags, duration, size and format of each MP3 file.
    QCoro::Task<> tagServiceMetadata();
    // 120 waveform peaks of each track.
    QCoro::Task<> waveformPeaks();
    // A "Test Batch" playlist in the stored playlists, exported as M3U.
    void playlistExport();
    // Load, play, pause and stop on a fresh audio engine.
    QCoro::Task<> audioEngine();

    // The file every run exports its playlist to.
    static const QString m3uExportPath;

private:
    void exportAndReadBack(const PlaylistManager &manager, const Playlist &playlist);

    QString m_folderPath;
    QUrl m_folder;
    TestReport &m_report;
    QList<QUrl> m_mp3Files;
    QList<Track> m_tracks;
};
