/*
 * Turns a failed assertion into a single log warning that carries the call stack of the failing
 * thread, then returns to the caller.
 */
#include "foundation/QmAssert.h"

#include "foundation/QmLogger.h"

#include <QFileInfo>
#include <QStringList>

#include <execinfo.h>

#include <cstdlib>

void qmAssertionFailed(
    const char *message, const char *expression, const char *file, int line, const char *function)
{
    QStringList stack;
    void *frames[32];
    // At most 32 frames are kept; a deeper stack loses its outermost callers.
    const int count = backtrace(frames, 32);
    if (char **symbols = backtrace_symbols(frames, count)) {
        for (int i = 1; i < count; ++i) // frame 0 is this function
            stack.append(QString::fromLocal8Bit(symbols[i]));
        // The strings lie in the same allocation as the array, so one free releases both.
        std::free(symbols);
    }
    qmLog().warning(QStringLiteral("%1\n\n\tExpr: %2\n\tFile: %3:%4\n\tFunc: %5\n\tStack: %6")
                        .arg(QString::fromUtf8(message), QString::fromUtf8(expression),
                            QFileInfo(QString::fromUtf8(file)).fileName())
                        .arg(line)
                        .arg(QString::fromUtf8(function), stack.join(QStringLiteral("\n\t\t"))));
}
