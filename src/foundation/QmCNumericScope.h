#pragma once

#include <locale.h>

// Runs the calling thread with the C library's "C" number format (LC_NUMERIC) until the scope
// ends; every other category of the process locale stays as it is.
//
// The application sets the C library's locale from the environment when it starts, so under a
// German or French desktop printf, strtod, atof and localeconv() write and read "2048,44". No
// number text of a file, a log line or a library call may depend on that: calls into C and C++
// libraries that format or parse numbers (the JSON lexer, libxlsxwriter, libplist, qpdf) run
// inside such a scope. Only the calling thread is affected; scopes nest. Cheap (a thread-local
// pointer swap); the C locale is made once per process.
class QmCNumericScope
{
public:
    QmCNumericScope() noexcept;
    ~QmCNumericScope();
    QmCNumericScope(const QmCNumericScope &) = delete;
    QmCNumericScope &operator=(const QmCNumericScope &) = delete;

private:
    locale_t m_previous;
};
