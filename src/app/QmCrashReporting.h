#pragma once

// The program's crash reporting: the reporter over the deployment settings, the question before a
// report leaves, the crash of the previous run offered once the event loop runs, and the rule for
// exceptions that reach the event loop.
//
// Thread: GUI thread.

#include <functional>

class QObject;
class QEvent;

// The texts of crash reports, the support form, the About window and the update notice (added to
// ZELocalization's key tables once).
void qmInstallSupportTexts();
// Configures VelManager::sharedManager() from the settings (CrashReportDSN, CrashReportProjectURL;
// empty: no uploads), installs the consent alert, and offers a crash of the previous run after the
// event loop has started. Call once, before the first window.
void qmStartCrashReporting();
// A normal end: the crash handler goes and this run's empty crash file with it.
void qmStopCrashReporting();
// What the program does when it cannot carry on (saves the open library, ends the event loop).
void qmSetFatalExitHandler(std::function<void()> saveAndQuit);
// The application's support form after a report (the alert's "send with comment").
void qmSetSupportFormAfterCrash(std::function<void()> show);

// Delivers one event: an exception of our own error type (QmError) is logged and shown and the
// program carries on; any other exception leaves the program's state unknown: it is written to
// the crash file (offered at the next start), the open work is saved within 20 seconds, and the
// program ends with status 70.
bool qmDeliverGuarded(const std::function<bool()> &deliver);
