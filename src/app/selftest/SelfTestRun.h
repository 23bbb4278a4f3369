#pragma once
// One self-test run: the five suites in order and what they hand on to each
// other (the folder's MP3 files, the tracks read from them). Made and used on
// the run's own thread; the audio-engine suite hops to the main thread for
// every operation on its engine.

#include "app/selftest/TestReport.h"
#include "models/Track.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QObject>
#include <QString>
#include <QUrl>

#include <type_traits>

class Playlist;
class PlaylistManager;

class SelfTestRun
{
public:
    // runContext: an object living in the run's thread, to come back to.
    SelfTestRun(const QString &folderPath, TestReport &report, QObject *runContext);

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

    // The file every run exports its playlist to, in the temporary folder
    // ($TMPDIR, else /tmp).
    static QString m3uExportPath();

private:
    // Runs work on the main thread, where the engine lives, and comes back
    // to the run's thread with its result.
    template<typename Work>
    auto onMainThread(Work work) -> QCoro::Task<std::invoke_result_t<Work>>;

    void exportAndReadBack(const PlaylistManager &manager, const Playlist &playlist);

    QString m_folderPath;
    TestReport &m_report;
    QObject *m_runContext;
    QList<QUrl> m_mp3Files;
    QList<Track> m_tracks;
};
