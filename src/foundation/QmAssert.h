#pragma once

#include <QString>

// Failed internal assertions of the older classes: logged at the warning level with the message,
// the expression, the source file and line, the function and the call stack; execution goes on.
// Any thread.
void qmAssertionFailed(
    const char *message, const char *expression, const char *file, int line, const char *function);

#define QM_ASSERT_FAILED(message, expression)                                                                \
    qmAssertionFailed((message), (expression), __FILE__, __LINE__, __func__)

// Checks cond; when it does not hold, logs as above and goes on.
#define QM_ASSERT(cond, message)                                                                             \
    do {                                                                                                     \
        if (!(cond))                                                                                         \
            qmAssertionFailed((message), #cond, __FILE__, __LINE__, __func__);                               \
    } while (false)
