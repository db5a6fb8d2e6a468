#pragma once

// Guarded calls at the boundary to outside code, and the hooks through which services below the
// user interface show simple alerts and make windows commit pending edits. The hooks are installed
// by the application's user interface at start-up; foundation itself has no widgets.

#include "foundation/QmError.h"

#include <QString>
#include <QStringList>

#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <source_location>
#include <type_traits>

class QObject;

// ---- Guarded calls

// What qmCatchException() reports: domain = the exception's kind (the QmError domain, or the C++ type
// name), code = the QmError code or 0, message = its text.
struct QmInteropError {
    QString domain;
    int code = 0;
    QString message;
    QString description() const;
};

// Runs `block` on the calling thread. Answers true when it returned; when it threw (anything), fills
// `error` (must not be null) and answers false. Never throws.
bool qmCatchException(const std::function<void()> &block, QmInteropError *error);

namespace qm_detail
{
void reportInteropException(const QmInteropError &error, const std::source_location &where);
}

// Runs `fn` on the calling thread and answers its result, or no value when it threw; the exception is
// written as "Caught Interop exception: <description>" to stderr and logged as a warning. Never throws.
// A `void` fn gives true when it returned and false when it threw. A result that is itself empty or
// false is still a value.
template <typename F>
[[nodiscard]] auto qmTryInterop(F &&fn, std::source_location where = std::source_location::current())
{
    using R = std::invoke_result_t<F>;
    QmInteropError error;
    if constexpr (std::is_void_v<R>) {
        if (qmCatchException([&] { std::forward<F>(fn)(); }, &error))
            return true;
        qm_detail::reportInteropException(error, where);
        return false;
    } else {
        std::optional<std::decay_t<R>> result;
        if (qmCatchException([&] { result.emplace(std::forward<F>(fn)()); }, &error))
            return result;
        qm_detail::reportInteropException(error, where);
        return std::optional<std::decay_t<R>>();
    }
}

// ---- Simple alerts

// Shows modal alerts; installed by the user interface. Called on the main thread only.
class QmAlertPresenter
{
public:
    virtual ~QmAlertPresenter();
    // A message with an optional informative text (empty = none) and an OK button.
    virtual void showAlert(const QString &message, const QString &informative) = 0;
    // Buttons "OK" (first) and "Cancel" (translated); true only when the first button was chosen.
    virtual bool confirm(const QString &message, const QString &informative) = 0;
    // An error alert with the text.
    virtual void showError(const QString &message) = 0;
    // A warning with named buttons (the first is the default): the index of the chosen one, -1 when the
    // box was closed otherwise. Presenters that cannot ask answer the first.
    virtual int choose(const QString &message, const QString &informative, const QStringList &buttons);
};

// Installs (or with null removes) the presenter. Thread-safe.
void qmSetAlertPresenter(std::shared_ptr<QmAlertPresenter> presenter);
std::shared_ptr<QmAlertPresenter> qmAlertPresenter();

// On the main thread they present at once; from another thread they run on the main thread and wait
// for the answer. When the main thread cannot come (it waits for workers under a
// QmMainThreadWaitScope, or the application is quitting) they do not wait: the text is logged and
// qmConfirm() answers false. Never call them while holding a lock the main thread may take. Without
// a presenter the text is logged (#alert) and qmConfirm() answers false (nothing was confirmed).
void qmShowAlert(const QString &message, const QString &informative = QString());
bool qmConfirm(const QString &message, const QString &informative = QString());
// The same for a choice among named buttons: the chosen index, or 0 (the default) when nobody could be
// asked, -1 when the box was closed otherwise.
int qmChoose(const QString &message, const QString &informative, const QStringList &buttons);
// Main thread (from elsewhere it is run there and waited for, as above).
void qmShowError(const QString &message);

// ---- Ending edits

// Makes `window` (a top-level widget) commit a pending text edit to its bound value; installed by the
// user interface. Runs on the main thread.
using QmEndEditingHandler = std::function<void(QObject *window)>;
void qmSetEndEditingHandler(QmEndEditingHandler handler);

// Main thread only. Does nothing without a handler or window.
void qmEndEditing(QObject *window);
// Any thread: runs qmEndEditing() on the main thread and returns when it is done (same waiting rule
// as the alerts: a busy main thread leaves the edit pending, with a warning).
void qmEndEditingOnMainThread(QObject *window);
