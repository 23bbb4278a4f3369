#pragma once
// The built-in self-test started by "--test": drives the real library,
// tag, waveform, playlist and playback services against a folder of test
// music (see TestMusicFolder.h) and prints a plain-text report to standard
// output.
//
// The run is one coroutine. It starts on the calling thread (the main
// thread), does its listing, reading, exporting and printing on a thread of
// its own, visits the main thread for each operation on the audio engine it
// makes, and finishes back on the calling thread. It leaves behind
// "Orvantis_Test_Playlist.m3u" in the temporary folder (/tmp unless TMPDIR
// names another) and a "Test Batch" playlist in the stored playlists.

#include <QCoro/QCoroTask>

class TestRunner
{
public:
    struct Summary
    {
        int passed = 0;
        int failed = 0;
    };

    TestRunner() = delete;

    // Banner, suites 1 to 5, summary. Never fails; returns the counters so
    // the caller can turn them into an exit status.
    static QCoro::Task<Summary> runAllTests();
};
