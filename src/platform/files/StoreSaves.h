#pragma once
// The saves of one store, made off the interface thread one at a time: the
// lock on the store's folder may be held by another process for seconds, and
// a large store takes its time to encode and reach the disk.
//
// The owner asks for a save after each change (request()); the content is
// taken on the owner's thread when the save starts, so changes made while
// one runs are written together by the next. A save that fails is tried
// again, a second later and then less and less often, and at every further
// change, until it works; the owner hears once that saving fails and once
// that it works again. finish() (also run when destroyed) waits for what
// runs and makes any save still owed; while the player quits, those waits
// end at quitting's deadline for saves, and a save still running then is
// left to run (the file keeps its last whole content or gets the new),
// unless it is still working: a large store takes seconds to encode, and
// leaving that would lose the change. A save whose thread uses no processor
// time for a second (a disk that does not answer) is left all the same.
//
// A store may also be read on the worker (load()): a large one takes
// seconds to decode. Saves asked for meanwhile wait until what was read has
// reached the owner, so a change made during the load is combined with the
// file's content and never written over it. finish() waits for a load only
// when a change is owed: otherwise the file holds all there is, and the load
// is left, told to stop (loadLeft()), and nothing is written after it.

#include "platform/files/StoreFile.h"

#include <QFutureWatcher>
#include <QObject>
#include <QString>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <type_traits>

class QSemaphore;
class QTimer;

class StoreSaves
{
public:
    struct Outcome
    {
        bool saved = false;
        QString reason;             // why not, in the system's words: "No space left on device"
        std::function<void()> then; // runs on the owner's thread afterwards
    };
    // One save, made on a worker thread that has the store's file to itself.
    using Save = std::function<Outcome(StoreFile &)>;
    // A reason when saving starts to fail; absent when it works again.
    using Failing = std::function<void(const std::optional<QString> &reason)>;

    // prepare takes the owner's current content into a Save (on the owner's
    // thread). file must outlive this.
    StoreSaves(StoreFile &file, std::function<Save()> prepare, Failing failing);
    ~StoreSaves();
    StoreSaves(const StoreSaves &) = delete;
    StoreSaves &operator=(const StoreSaves &) = delete;

    // Runs read on the worker, on a copy of the file that becomes the
    // owner's with the outcome's then (on the owner's thread, before any save
    // starts): a load left at quitting holds nothing of the owner's.
    void load(Save read);
    // True on the thread of a load that finish() left: its decode may stop
    // where it is, as its result goes nowhere.
    static bool loadLeft();
    // Reads the file with decode, now or on the worker, and hands the entries
    // (none when it could not be read) and the file's problem to receive, on
    // the owner's thread.
    template<typename Decode, typename Receive>
    void load(bool inBackground, Decode decode, Receive receive)
    {
        using Entries = typename std::invoke_result_t<Decode, QByteArray>::value_type;
        if (!inBackground) {
            receive(m_file.load(decode).value_or(Entries()), m_file.problem());
            return;
        }
        load([decode, receive](StoreFile &file) {
            Outcome outcome{.saved = true, .reason = {}, .then = {}};
            outcome.then = [receive, entries = file.load(decode).value_or(Entries()), problem = file.problem()] {
                receive(entries, problem);
            };
            return outcome;
        });
    }
    bool isLoading() const { return m_loading; }
    // Waits for a load still running and hands its result over now.
    void waitForLoad();

    void request();
    void finish();

    bool isFailing() const { return m_failing; }

private:
    void start();
    void run(Save job);
    void finished(const Outcome &outcome);
    // Waits for the running job and hands its outcome over; false when
    // quitting's deadline came first (the job is left running).
    bool settle();
    // Waits for the running job until the deadline, and on while it keeps
    // working; false when it did not end.
    bool waitWhileWorking(std::chrono::steady_clock::time_point deadline);

    StoreFile &m_file;
    std::function<Save()> m_prepare;
    Failing m_report;
    std::unique_ptr<QObject> m_context; // the owner's thread: replies and the retry timer
    QFutureWatcher<Outcome> *m_running = nullptr;
    std::shared_ptr<QSemaphore> m_runningDone; // released as the running job returns
    struct WorkerClock;
    std::shared_ptr<WorkerClock> m_runningClock; // the processor time of the running job's thread
    std::shared_ptr<QSemaphore> m_leftRunning;   // the running job's, once quitting stopped waiting for it
    QTimer *m_retry = nullptr;
    int m_retryDelay = 0;
    bool m_pending = false;
    bool m_failing = false;
    bool m_finishing = false;
    bool m_loading = false;
    // Set when finish() left the load: nothing is written after it.
    std::shared_ptr<std::atomic_bool> m_loadLeft;
};
