/*
 * Moves an operation from ready through executing to finished, where the end comes from finish()
 * and not from the return of the body.
 */
#include "foundation/QmAsyncOperation.h"

#include "foundation/QmLogger.h"

#include <exception>

void QmAsyncOperation::start()
{
    // A second start must not run the body again, so it is logged and ignored.
    if (state() != State::ready) {
        qmLog().warning(
            QStringLiteral("#operation start of an operation that has already started: %1").arg(name()));
        return;
    }
    if (isCancelled()) {
        setState(State::finished);
        return;
    }
    setState(State::executing);
    // Cancelled between the check and now: the body never runs.
    if (isCancelled()) {
        setState(State::finished);
        return;
    }
    try {
        mainAsync();
    } catch (const std::exception &e) {
        qmLog().error(QStringLiteral("#operation %1 failed: %2").arg(name(), QString::fromUtf8(e.what())));
        // Without this the operation would stay executing and whatever waits for it would never go
        // on.
        finish();
    } catch (...) {
        qmLog().error(QStringLiteral("#operation %1 failed with an unknown exception").arg(name()));
        finish();
    }
}

void QmAsyncOperation::cancel()
{
    // Read before the base class sets the flag, so that a repeated cancel does not call
    // cancelExecution() again.
    const bool wasCancelled = isCancelled();
    QmOperation::cancel();
    if (!wasCancelled && state() == State::executing)
        cancelExecution();
}

void QmAsyncOperation::finish()
{
    setState(State::finished);
}

void QmAsyncOperation::main()
{
    qFatal("You must not override `main`. Subclasses must implement `mainAsync`.");
}

void QmAsyncBlockOperation::mainAsync()
{
    // Calling an empty std::function would throw, so an operation without a body finishes at once.
    if (m_body)
        m_body(*this);
    else
        finish();
}
