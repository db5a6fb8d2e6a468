/*
 * Logs an error meant for the user and passes it to one process-wide handler, if installed.
 */
#include "library/QmLibraryErrors.h"

#include "foundation/QmLogger.h"

#include <QString>

#include <mutex>

namespace
{
std::mutex handlerLock;
QmLibraryErrorHandler &handlerSlot()
{
    static QmLibraryErrorHandler handler;
    return handler;
}
} // namespace

void qmSetLibraryErrorHandler(QmLibraryErrorHandler handler)
{
    std::lock_guard lock(handlerLock);
    handlerSlot() = std::move(handler);
}

void qmReportLibraryError(const std::exception &error)
{
    qmLog().warning(QStringLiteral("#lib error for the user: %1").arg(QString::fromUtf8(error.what())));
    // Called from a copy outside the lock, so a handler may replace itself without deadlocking.
    QmLibraryErrorHandler handler;
    {
        std::lock_guard lock(handlerLock);
        handler = handlerSlot();
    }
    if (handler)
        handler(error);
}
