/*
 * Turns exceptions into plain error values and passes alerts and edit commits on to hooks
 * installed from outside. Both hooks are shared pointers behind one mutex; they are copied or
 * swapped under it and called without it. The alert functions run a lambda on the main thread,
 * fetch the presenter there, and fall back to a log line when there is no presenter or the main
 * thread cannot take the call. A result variable set beforehand holds the answer for those cases.
 */
#include "foundation/QmInterop.h"

#include "foundation/QmLogger.h"
#include "foundation/QmOperationQueue.h"

#include <QCoreApplication>
#include <QMutex>
#include <QMutexLocker>
#include <QPointer>
#include <QThread>

#include <cstdio>
#include <cxxabi.h>
#include <typeinfo>

QString QmInteropError::description() const
{
    return QStringLiteral("%1 %2: %3").arg(domain).arg(code).arg(message);
}

namespace
{

// The demangled name is allocated with malloc and must be freed here; when demangling fails the
// raw name is used, and freeing a null pointer does nothing.
QString typeName(const std::type_info &type)
{
    int status = 0;
    char *demangled = abi::__cxa_demangle(type.name(), nullptr, nullptr, &status);
    const QString name = QString::fromUtf8(status == 0 && demangled ? demangled : type.name());
    std::free(demangled);
    return name;
}

QMutex g_hookMutex;
std::shared_ptr<QmAlertPresenter> g_presenter;
std::shared_ptr<QmEndEditingHandler> g_endEditing;

} // namespace

// `error` is written only when the block throws, so it keeps its old content on success. QmError
// is caught first to keep its domain and code; other standard exceptions give their dynamic type
// name and code 0.
bool qmCatchException(const std::function<void()> &block, QmInteropError *error)
{
    try {
        block();
        return true;
    } catch (const QmError &e) {
        *error = { e.domain(), e.code(), e.message() };
    } catch (const std::exception &e) {
        *error = { typeName(typeid(e)), 0, QString::fromUtf8(e.what()) };
    } catch (...) {
        // For a thrown value that is no std::exception, such as an int, the C++ runtime still
        // knows the type, though it may answer null for an exception from another language.
        const std::type_info *type = abi::__cxa_current_exception_type();
        *error = { type ? typeName(*type) : QStringLiteral("unknown"), 0, QString() };
    }
    return false;
}

void qm_detail::reportInteropException(const QmInteropError &error, const std::source_location &where)
{
    const QString text = QStringLiteral("Caught Interop exception: ") + error.description();
    // stderr, not stdout: command-line invocations print their results on stdout.
    std::fprintf(stderr, "%s\n", qPrintable(text));
    qmLog().warning(text, {}, where);
}

QmAlertPresenter::~QmAlertPresenter() = default;

void qmSetAlertPresenter(std::shared_ptr<QmAlertPresenter> presenter)
{
    QMutexLocker locker(&g_hookMutex);
    g_presenter.swap(presenter);
    // the old presenter is released outside the lock
    locker.unlock();
}

std::shared_ptr<QmAlertPresenter> qmAlertPresenter()
{
    QMutexLocker locker(&g_hookMutex);
    return g_presenter;
}

namespace
{

QString alertText(const QString &message, const QString &informative)
{
    return informative.isEmpty() ? message : message + QStringLiteral(" - ") + informative;
}

} // namespace

void qmShowAlert(const QString &message, const QString &informative)
{
    // Capturing by reference works because the call returns only after the lambda has run or has
    // been given up.
    const bool shown = qmRunOnMainThreadAndWaitUnlessBlocked([&] {
        if (auto presenter = qmAlertPresenter())
            presenter->showAlert(message, informative);
        else
            qmLog().warning(QStringLiteral("#alert %1").arg(alertText(message, informative)));
    });
    if (!shown)
        qmLog().warning(QStringLiteral("#alert (not shown, the main thread is busy) %1").arg(alertText(message, informative)));
}

bool qmConfirm(const QString &message, const QString &informative)
{
    // Stays false unless the presenter sets it, so an absent presenter counts as a refusal.
    bool confirmed = false;
    const bool asked = qmRunOnMainThreadAndWaitUnlessBlocked([&] {
        if (auto presenter = qmAlertPresenter())
            confirmed = presenter->confirm(message, informative);
        else
            qmLog().warning(QStringLiteral("#alert not confirmed (no user interface): %1").arg(message));
    });
    if (!asked)
        qmLog().warning(QStringLiteral("#alert not confirmed (the main thread is busy): %1").arg(message));
    return asked && confirmed;
}

int QmAlertPresenter::choose(const QString &, const QString &, const QStringList &)
{
    return 0;
}

int qmChoose(const QString &message, const QString &informative, const QStringList &buttons)
{
    // Index 0 is the default button and remains the answer without a presenter; a presenter's -1
    // is passed through unchanged.
    int chosen = 0;
    const bool asked = qmRunOnMainThreadAndWaitUnlessBlocked([&] {
        if (auto presenter = qmAlertPresenter())
            chosen = presenter->choose(message, informative, buttons);
        else
            qmLog().warning(QStringLiteral("#alert no choice (no user interface): %1").arg(message));
    });
    if (!asked) {
        qmLog().warning(QStringLiteral("#alert no choice (the main thread is busy): %1").arg(message));
        return 0;
    }
    return chosen;
}

void qmShowError(const QString &message)
{
    const bool shown = qmRunOnMainThreadAndWaitUnlessBlocked([&] {
        if (auto presenter = qmAlertPresenter())
            presenter->showError(message);
        else
            qmLog().error(QStringLiteral("#alert %1").arg(message));
    });
    if (!shown)
        qmLog().error(QStringLiteral("#alert (not shown, the main thread is busy) %1").arg(message));
}

void qmSetEndEditingHandler(QmEndEditingHandler handler)
{
    // An empty function becomes a null pointer, so qmEndEditing() then does nothing.
    auto shared = handler ? std::make_shared<QmEndEditingHandler>(std::move(handler)) : nullptr;
    QMutexLocker locker(&g_hookMutex);
    g_endEditing.swap(shared);
    locker.unlock();
}

void qmEndEditing(QObject *window)
{
    if (!window)
        return;
    // The handler is copied out and called after the lock ends, so it may itself install another
    // handler or show an alert without deadlocking on the hook mutex.
    std::shared_ptr<QmEndEditingHandler> handler;
    {
        QMutexLocker locker(&g_hookMutex);
        handler = g_endEditing;
    }
    if (handler)
        (*handler)(window);
}

void qmEndEditingOnMainThread(QObject *window)
{
    // The window can be destroyed before the main thread gets to the lambda; the QPointer is then
    // null and the call is skipped.
    QPointer<QObject> guarded(window);
    if (!qmRunOnMainThreadAndWaitUnlessBlocked([&] {
            if (guarded)
                qmEndEditing(guarded.data());
        }))
        qmLog().warning(QStringLiteral("#alert pending edits not ended: the main thread is busy"));
}
