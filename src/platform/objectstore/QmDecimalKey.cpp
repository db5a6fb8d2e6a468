#include "platform/objectstore/QmDecimalKey.h"

#include "foundation/Decimal.h"

namespace {

// Makes every exponent of the range (-127 .. 166) a three-digit number.
constexpr int kExponentBias = 200;

} // namespace

QByteArray qmDecimalSortKey(const Decimal &value)
{
    if (value.isNaN())
        return {};
    if (value.isZero())
        return QByteArrayLiteral("1");
    const bool negative = value.isNegative();
    unsigned __int128 m = negative ? (unsigned __int128)0 - (unsigned __int128)value.mantissa()
                                   : (unsigned __int128)value.mantissa();
    char digits[40];
    int n = 0;
    while (m) {
        digits[n++] = char('0' + int(m % 10));
        m /= 10;
    }
    // value = 0.d1d2...dn x 10^e; normalised values have no trailing zeros, so the digits are unique.
    const int e = value.exponent() + n + kExponentBias;
    QByteArray key(n + 5, Qt::Uninitialized);
    char *out = key.data();
    const int shownExponent = negative ? 999 - e : e;
    *out++ = negative ? '0' : '2';
    *out++ = char('0' + shownExponent / 100);
    *out++ = char('0' + shownExponent / 10 % 10);
    *out++ = char('0' + shownExponent % 10);
    for (int i = n - 1; i >= 0; --i)
        *out++ = negative ? char('9' - (digits[i] - '0')) : digits[i];
    if (negative)
        *out++ = '~';
    key.truncate(int(out - key.constData()));
    return key;
}
