#pragma once

#include <exception>
#include <functional>

// How the library document tells the user about an error it cannot recover from (a failed loading
// step, no window for the password form). The user interface installs the alert (the generic error
// alert of library/ui); without one the error is only logged.
//
// qmReportLibraryError() may be called from any thread; it logs, then calls the handler on the
// calling thread, which must not block (the alert defers itself to a later turn of the GUI thread).
using QmLibraryErrorHandler = std::function<void(const std::exception &error)>;
void qmSetLibraryErrorHandler(QmLibraryErrorHandler handler); // thread-safe; empty removes it
void qmReportLibraryError(const std::exception &error);
