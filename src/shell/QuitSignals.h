#pragma once
// The desktop ends a session with SIGTERM (logout, shutdown), a terminal with
// SIGINT (Ctrl+C) or SIGHUP (it went away). Each of them quits the
// application the way its Quit command does: the event loop ends,
// aboutToQuit writes every change still pending, and the process ends with
// status 0 instead of being cut short by the signal.
//
// The handler only writes to a pipe (nothing else is safe inside one); the
// pipe is read on the application's thread, which then quits.

namespace QuitSignals {

// Needs the QCoreApplication; call once, on its thread. A signal the process
// was started with ignored (nohup, a background job) stays ignored.
void install();

} // namespace QuitSignals
