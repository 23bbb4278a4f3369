#pragma once
// Opens the engine's audio files away from the interface thread.
//
// An open can take any time or never end: a slow disk, a hung network folder.
// Jobs run on a few shared threads (kMaxOpensInFlight at once, whatever the
// number of openers), so a storm of seeks or a hung mount cannot pile up
// threads; a job withdrawn before it starts never runs, and one withdrawn
// while it runs is let go when it ends. Results come back on the receiver's
// thread; results that arrive after the opener is gone, or for a withdrawn
// job, are dropped and their temporary links removed.
//
// At quit (when the application object goes) jobs not started are dropped and
// the opens under way are waited for, so none runs inside FFmpeg while the
// program's statics are destroyed. One that does not end in
// kQuitWaitMs (a hung mount) cannot be stopped: the process then ends at
// once, without destroying anything under it.
//
// Opening a track's file: it must exist (a missing file is told apart from
// one that cannot be reached); the reader opens it; MP4 content the reader
// refuses under its own name is opened again through a temporary link named
// ".m4a" in a folder only this user can enter. A file whose container keeps
// no count of its frames is handed over before they are counted: its job
// counts them afterwards, while the file plays, and stops once the file is
// let go, the job withdrawn or the application quits.

#include "models/Track.h"
#include "platform/sound/AudioFile.h"

#include <QList>
#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

struct OpenedFile
{
    enum class Status {
        opened,
        notFound, // no file at the path
        failed,   // there, but it cannot be read or played
    };
    Status status = Status::failed;
    std::shared_ptr<AudioFile> file;
    std::optional<QString> temporaryAliasPath;
    // Why it is not opened, readable: "File not found: <name>" for a missing
    // file, else the reason the system or the reader gave.
    QString error;

    bool isOpened() const { return status == Status::opened; }
    // Lets go of a file that will not be played, and of its temporary link.
    void discard();
};

class FileOpener
{
public:
    using OpenFunction = std::function<std::unique_ptr<AudioFile>(const QString &path, QString *error)>;
    using Done = std::function<void(QList<OpenedFile> files)>;

    // Results are handed over on receiver's thread. open opens one path
    // (none: AudioFile::open, counting afterwards); tests give a slow one.
    explicit FileOpener(QObject *receiver, OpenFunction open = {});
    ~FileOpener();
    FileOpener(const FileOpener &) = delete;
    FileOpener &operator=(const FileOpener &) = delete;

    static constexpr int kMaxOpensInFlight = 4;
    static constexpr int kQuitWaitMs = 3000;

    // Opens the tracks' files one after another on a worker thread and calls
    // done with them, in the same order, on the receiver's thread (never once
    // the opener is gone, nor once the job was withdrawn). Returns the job.
    quint64 open(const QList<Track> &tracks, Done done);
    // Withdraws a job whose result is no longer wanted: not started, it never
    // starts; under way, its files are let go when it ends. Any thread.
    void withdraw(quint64 job);
    // Opens under way in the process now (tests, diagnostics).
    static int opensUnderWay();

    // Opens one track's file on the calling thread.
    static OpenedFile openNow(const Track &track, const OpenFunction &open);

    // Where temporary links to MP4 files live: a folder only this user can
    // enter (empty when none can be had).
    static QString temporaryAliasFolder();
    static bool isMP4Container(const QString &path);
    static void removeTemporaryAlias(const std::optional<QString> &path);

private:
    struct Mailbox;
    std::shared_ptr<Mailbox> m_mailbox;
    OpenFunction m_open;
};
