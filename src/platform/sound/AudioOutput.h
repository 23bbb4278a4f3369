#pragma once
// Where the engine's one stream of sound goes: the sound server (PulseOutput)
// or a clock that consumes it in silence (NullOutput).
//
// The stream is 32-bit float, stereo, at sampleRate(). The output pulls it
// from a RenderSource on its own thread. Positions count frames of the stream
// since the output was made; a frame's position is the one render() was given
// for it, and playedFrames() says up to which position the listener has heard.
// A source that has nothing ready gives fewer frames than asked: the output
// then waits (the listener hears a pause, never a jump) and asks again once
// the source says dataReady().

#include <QString>

#include <functional>
#include <optional>
#include <vector>

class RenderSource
{
public:
    virtual ~RenderSource() = default;
    // Fills up to frames stereo frames; the first is at stream position
    // position. Returns how many it filled.
    // Runs on the output's real-time thread: never allocates, locks, waits or logs.
    virtual int render(float *destination, int frames, qint64 position) noexcept = 0;
    // Frames are still to come without anything new being scheduled: an
    // output that runs dry now has run out too early.
    virtual bool hasPendingFrames() const noexcept { return false; }
    // Rendering again what was rendered before, so that a new gain reaches
    // frames the output holds but has not played: rerenderFrom() gives the
    // first position at or after earliest from which every frame up to end
    // (where render() stopped) can be rendered again, or -1; rerender() then
    // fills from there, in order, up to end. Same thread rules as render().
    virtual qint64 rerenderFrom(qint64 earliest, qint64 end) noexcept
    {
        (void)earliest;
        (void)end;
        return -1;
    }
    virtual int rerender(float *destination, int frames, qint64 position) noexcept
    {
        (void)destination;
        (void)frames;
        (void)position;
        return 0;
    }
    // Only a test clock calls this, before it renders: wait (bounded) until
    // the source has frames ready or nothing more to give.
    virtual void waitForData(qint64 frames) { (void)frames; }
};

// One sink of the sound server.
struct OutputSink
{
    QString name;        // stable across restarts: the device UID
    QString description; // what the user reads
    quint32 index = 0;   // the server's handle, valid while the sink exists
};

class AudioOutput
{
public:
    enum class Event {
        serverLost,     // the server went away; the stream is gone
        serverBack,     // connected again; the stream plays on where it was
        devicesChanged, // a sink came or went, or the server's default changed
        streamMoved,    // the stream now plays on another sink
        underrun,       // the server ran out of frames still to come; it goes on where it stopped
    };
    using EventHandler = std::function<void(Event)>;

    virtual ~AudioOutput() = default;

    // Connects and opens the stream (paused) the first time; later calls only
    // check the connection. False with a readable reason when no output.
    // May wait for the server (see startMayWait()); any thread.
    virtual bool start(RenderSource *source, QString *error) = 0;
    // start() can wait for another process (seconds, up to its deadlines):
    // the engine then calls it off the interface thread.
    virtual bool startMayWait() const { return false; }
    // A start() waiting on another thread gives up at once; for the output's
    // owner, just before it goes.
    virtual void cancelStart() {}
    // Begins connecting without waiting, so that a start() soon after finds
    // the connection made or under way. A failure here is start()'s to report.
    virtual void prepare() {}
    // Connected, with the stream open.
    virtual bool isRunning() const = 0;
    virtual int sampleRate() const = 0;
    // Paused: nothing is consumed, and playedFrames() stands still.
    virtual void setPaused(bool paused) = 0;
    // Drops what was rendered but not yet heard. When it returns, the next
    // rendered frame is the next one heard.
    virtual void flush() = 0;
    // Up to which stream position the listener has heard; none while not running.
    virtual std::optional<qint64> playedFrames() const = 0;
    // Frames given by the source and not yet heard.
    virtual qint64 queuedFrames() const { return 0; }
    // The source has frames again after it last gave fewer than asked.
    virtual void dataReady() {}
    // The source's gain changed: what the output holds and has not played is
    // rendered again (see RenderSource::rerender).
    virtual void rerender() {}
    // Times the output ran dry while the source still had frames to come.
    virtual qint64 underruns() const { return 0; }

    // Called on an output thread whenever something above happens.
    virtual void setEventHandler(EventHandler handler) = 0;

    // Devices. The preferred sink is where the stream is opened ("": the
    // server's default); moving changes where the open stream plays.
    // sinks() and defaultSinkName() wait for the server: not on the interface
    // thread (the device list there is OutputDevices').
    virtual std::vector<OutputSink> sinks() = 0;
    virtual QString defaultSinkName() = 0;
    virtual QString currentSinkName() = 0;
    virtual void setPreferredSink(const QString &name) = 0;
    // Moves the open stream without waiting for the server: done gets 0 once
    // it plays on the sink, else the server's error code (one that does not
    // answer within the output's deadline: a time-out). done runs once,
    // before this returns or on an output thread (where it must not call
    // the output), and not once the output is gone.
    using MoveDone = std::function<void(int status)>;
    virtual void moveToSink(const QString &name, MoveDone done) = 0;
    // The server's handle of the stream (a sink input), when it is open.
    virtual std::optional<quint32> streamIndex() const = 0;
};
