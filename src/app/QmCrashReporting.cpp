/*
 * Connects the crash handler and the report manager to the GUI. Start-up gives the manager its
 * consent question and settings, and the event guard sorts whatever an event delivery throws. A
 * QmError is logged and shown, and the event counts as not handled. Anything else is recorded
 * first, then the stored exit handler gets its chance to save, and the process ends without
 * returning to the event loop. Until an exit handler is set, that path records and exits without
 * saving.
 */
#include "QmCrashReporting.h"

#include "foundation/QmDefaults.h"
#include "foundation/QmError.h"
#include "foundation/QmLogger.h"
#include "library/ui/ZEErrorAlertPresenter.h"
#include "platform/crash/QmCrashHandler.h"
#include "platform/crash/VelManager.h"
#include "uikit/ZELocalization.h"

#include <QApplication>
#include <QCheckBox>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>

#include <cxxabi.h>
#include <typeinfo>
#include <unistd.h>

namespace
{
std::function<void()> &fatalExitHandler()
{
    // Built on first use, so it does not depend on the order in which other static objects are set
    // up. It is empty until qmSetFatalExitHandler() runs.
    static std::function<void()> handler;
    return handler;
}

VelManager::Consent askWithAlert(const VelManager::Alert &alert, bool *alwaysSend)
{
    QMessageBox box(QMessageBox::Critical, qmLocalized(alert.title),
        qmLocalized(alert.informativeText) + QStringLiteral("\n\n") + alert.message);
    QPushButton *comment = alert.offerComment
        ? box.addButton(qmLocalized(QStringLiteral("support.buttonOkWithComment")), QMessageBox::AcceptRole)
        : nullptr;
    QPushButton *send
        = alert.offerSend ? box.addButton(qmLocalized(QStringLiteral("support.buttonOk")), QMessageBox::AcceptRole) : nullptr;
    QPushButton *dontSend = box.addButton(qmLocalized(QStringLiteral("support.buttonDontSend")), QMessageBox::RejectRole);
    // Return and Escape both land on refusing, so a report needs a deliberate click on another
    // button.
    box.setDefaultButton(dontSend);
    box.setEscapeButton(dontSend);
    QCheckBox *always = new QCheckBox(qmLocalized(QStringLiteral("support.alwaysSend")), &box);
    box.setCheckBox(always);
    box.exec();
    QAbstractButton *clicked = box.clickedButton();
    // The null test comes first: with no button clicked, a plain comparison would match a comment
    // or send button that was not offered, as both are null, and count as consent.
    const bool agreed = clicked && (clicked == comment || clicked == send);
    *alwaysSend = agreed && always->isChecked();
    if (clicked && clicked == comment)
        return VelManager::Consent::sendWithComment;
    return agreed ? VelManager::Consent::send : VelManager::Consent::dontSend;
}

QString currentExceptionName()
{
    // Works only while an exception is being handled, so callers must be inside a catch block;
    // elsewhere the type is null.
    const std::type_info *type = abi::__cxa_current_exception_type();
    if (!type)
        return QStringLiteral("unknown exception");
    int status = 0;
    // The demangled name is allocated with malloc and belongs to the caller, hence the free below.
    // If demangling fails, the mangled name is used and freeing null does nothing.
    char *name = abi::__cxa_demangle(type->name(), nullptr, nullptr, &status);
    const QString result = QString::fromUtf8(status == 0 && name ? name : type->name());
    std::free(name);
    return result;
}

[[noreturn]] void endAfterUnknownFailure(const QString &reason)
{
    QmCrashHandler::recordFatalError(reason);
    // Warning, not error: an error record would queue a report the user can no longer answer.
    qmLog().warning(QStringLiteral("#crash cannot carry on after %1; saving and quitting").arg(VelManager::withHomeAsTilde(reason)));
    // Saving runs on state that may be half changed: it gets a bounded time, then the default
    // action of SIGALRM ends the process.
    ::alarm(20);
    // Whatever the handler throws is dropped here, so the flush and the exit below still run.
    if (fatalExitHandler()) {
        try {
            fatalExitHandler()();
        } catch (...) {
        }
    }
    // _exit runs no destructors and no atexit handlers, so log lines still held back must be
    // written out now.
    QmLogHub::shared().flush();
    ::_exit(70);
}
} // namespace

void qmInstallSupportTexts()
{
    static bool installed = false;
    if (installed)
        return;
    installed = true;
    Q_INIT_RESOURCE(support);
    for (const QString &language : { QStringLiteral("en"), QStringLiteral("de") })
        ZELocalization::addEntries(
            language, ZELocalization::readTableFile(QStringLiteral(":/support/translations/%1.json").arg(language)));
}

void qmStartCrashReporting()
{
    qmInstallSupportTexts();
    QmDefaults &defaults = QmDefaults::standard();
    VelManager &manager = VelManager::sharedManager();
    manager.askUserConsent = askWithAlert;
    VelManager::Options options;
    options.dsn = defaults.stringValue(QmCrashKey::CrashReportDSN);
    options.projectURLString = defaults.stringValue(QmCrashKey::CrashReportProjectURL);
    manager.configure(options);
    if (manager.didCrashLastTime())
        QTimer::singleShot(0, &manager, [&manager] { manager.reportPendingCrashes(); });
}

void qmStopCrashReporting()
{
    QmCrashHandler::uninstall();
}

void qmSetFatalExitHandler(std::function<void()> saveAndQuit)
{
    fatalExitHandler() = std::move(saveAndQuit);
}

void qmSetSupportFormAfterCrash(std::function<void()> show)
{
    VelManager::sharedManager().showSupportFormAfterCrash = std::move(show);
}

bool qmDeliverGuarded(const std::function<bool()> &deliver)
{
    try {
        return deliver();
    } catch (const QmError &error) {
        qmLog().warning(QStringLiteral("#app uncaught %1 %2: %3").arg(error.domain()).arg(error.code()).arg(error.message()));
        qmShowErrorAlert(error);
        return false;
    } catch (const std::exception &error) {
        // The name is read while the exception is still current. The call never returns, so this
        // branch needs no result.
        endAfterUnknownFailure(currentExceptionName() + QStringLiteral(": ") + QString::fromUtf8(error.what()));
    } catch (...) {
        endAfterUnknownFailure(currentExceptionName());
    }
}
