#include "foundation/QmCNumericScope.h"

namespace
{

locale_t cNumericLocale()
{
    // Made from the process locale of the first use, so character set and messages keep what the
    // application chose; only the number format is replaced.
    static const locale_t locale = [] {
        if (locale_t base = duplocale(LC_GLOBAL_LOCALE)) {
            if (locale_t numeric = newlocale(LC_NUMERIC_MASK, "C", base))
                return numeric;
            freelocale(base);
        }
        return newlocale(LC_ALL_MASK, "C", locale_t(nullptr));
    }();
    return locale;
}

} // namespace

QmCNumericScope::QmCNumericScope() noexcept
    : m_previous(uselocale(cNumericLocale()))
{
}

QmCNumericScope::~QmCNumericScope()
{
    if (m_previous)
        uselocale(m_previous);
}
