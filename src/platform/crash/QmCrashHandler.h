#pragma once

// The fatal-signal and std::terminate handler of the program.
//
// install() opens this run's crash file at start (a new name, created exclusively, mode 0600, in a
// folder of mode 0700) and keeps it open and locked (flock) for the life of the process. On
// SIGSEGV, SIGBUS, SIGFPE, SIGILL or SIGABRT, or when std::terminate runs, the handler writes into
// that file, with async-signal-safe calls only (write, open, read; nothing allocates or locks):
//
//   belvora-crash 1
//   signal <number> <name>          or   terminate <exception type>: <what>
//   address 0x<fault address>
//   pc 0x<interrupted instruction>   (signals only)
//   frame 0x<return address>        (one line per frame, innermost first)
//   maps                            (a copy of /proc/self/maps, for symbolising in the next run)
//   ...
//   end
//
// and then lets the signal take its default action (a core dump where enabled). A run that ends
// normally calls uninstall(), which removes its still empty file; a file left behind by a run that
// is gone (no lock held) is read by QmCrashReport in the next start.
//
// Thread: install() and uninstall() on the main thread, once each; the handlers run on whichever
// thread faulted (on an alternate signal stack, so a stack overflow is caught too).

#include <QString>

namespace QmCrashHandler
{

// $XDG_STATE_HOME/belvora/crashes (~/.local/state/belvora/crashes when the variable is unset or
// not absolute).
QString defaultFolder();

// Opens the run's file in `folder` (created when missing) and installs the handlers. False (and
// nothing installed) when the file cannot be made. A second call does nothing and answers true.
bool install(const QString &folder);
// Restores the previous handlers and removes the run's file when nothing was written into it.
void uninstall();
// Path of this run's file, empty before install().
QString currentFilePath();

// Writes a terminate record with `reason` (one line, any text) and the current frames into the
// run's file, exactly like an uncaught exception. Answers false before install(). Not
// async-signal-safe (it may allocate); for the program's own "cannot carry on" paths.
bool recordFatalError(const QString &reason);

} // namespace QmCrashHandler
