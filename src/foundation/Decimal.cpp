/*
 * Does decimal arithmetic on an integer mantissa and a power of ten, with 256-bit intermediates so
 * that digits are lost in one rounding step only. Parsing, rounding and the arithmetic operators
 * split a value into sign, unsigned magnitude and exponent, compute a raw magnitude, and hand it
 * to finish together with a round digit and a sticky flag for what they already cut off. finish
 * returns the one canonical form that equality and hashing rely on, so new code that builds a
 * value must end there or prove its parts canonical. Conversions to and from double go through
 * text. QVariant converters are registered once, during static initialisation.
 */
#include "foundation/Decimal.h"

#include <QHashFunctions>

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <mutex>

namespace
{

using u128 = unsigned __int128;
using i128 = __int128;
using RoundingMode = Decimal::RoundingMode;

// Evaluated at compile time, so the table is ready even when a static initialiser elsewhere
// computes with Decimals before main.
constexpr auto makePow10()
{
    std::array<u128, 39> p {};
    p[0] = 1;
    for (size_t i = 1; i < p.size(); ++i)
        p[i] = p[i - 1] * 10;
    return p;
}
constexpr auto kPow10 = makePow10(); // 10^0 .. 10^38 (10^39 would not fit in 128 bits)
constexpr u128 kLimit = kPow10[38]; // mantissas stay below this

// Counts by comparing with powers of ten: 999 passes 10 and 100 but not 1000, giving 3. Zero
// counts as one digit, and the n < 39 test keeps the index inside the table.
int digitCount(u128 v)
{
    int n = 1;
    while (n < 39 && v >= kPow10[n])
        ++n;
    return n;
}

// A 256-bit unsigned integer, just enough for exact products and scaled dividends.
struct U256 {
    uint64_t w[4] = { 0, 0, 0, 0 }; // little-endian limbs

    static U256 from(u128 v)
    {
        U256 r;
        r.w[0] = uint64_t(v);
        r.w[1] = uint64_t(v >> 64);
        return r;
    }
    bool isZero() const { return (w[0] | w[1] | w[2] | w[3]) == 0; }
    bool fits128() const { return (w[2] | w[3]) == 0; }
    u128 low() const { return (u128(w[1]) << 64) | w[0]; }
    bool lessThan128(u128 v) const { return fits128() && low() < v; }

    // Multiplies in place, from the lowest limb up. A carry out of the top limb is dropped, so
    // callers must keep the product below 2^256.
    void mulSmall(uint64_t m)
    {
        u128 carry = 0;
        for (auto &limb : w) {
            // Cannot overflow: (2^64 - 1)^2 plus a carry below 2^64 still fits in 128 bits.
            const u128 t = u128(limb) * m + carry;
            limb = uint64_t(t);
            carry = t >> 64;
        }
    }
    // Long division in place from the top limb down, returning the remainder. Because rem stays
    // below d, each partial quotient fits one limb.
    uint64_t divSmall(uint64_t d)
    {
        u128 rem = 0;
        for (int i = 3; i >= 0; --i) {
            const u128 cur = (rem << 64) | w[i];
            w[i] = uint64_t(cur / d);
            rem = cur % d;
        }
        return uint64_t(rem);
    }
    void add(const U256 &o)
    {
        u128 carry = 0;
        for (int i = 0; i < 4; ++i) {
            const u128 t = u128(w[i]) + o.w[i] + carry;
            w[i] = uint64_t(t);
            carry = t >> 64;
        }
    }
    void sub(const U256 &o) // requires *this >= o
    {
        uint64_t borrow = 0;
        for (int i = 0; i < 4; ++i) {
            const uint64_t a = w[i], b = o.w[i];
            const uint64_t d = a - b - borrow;
            // When the limbs are equal, an incoming borrow still has to be passed on; testing a <
            // b alone would lose it.
            borrow = (a < b || (a == b && borrow)) ? 1 : 0;
            w[i] = d;
        }
    }
    int compare(const U256 &o) const
    {
        for (int i = 3; i >= 0; --i)
            if (w[i] != o.w[i])
                return w[i] < o.w[i] ? -1 : 1;
        return 0;
    }
    // 10^19 is the largest power of ten that fits a 64-bit limb, so larger shifts go in steps of
    // 19: n = 39 multiplies by 10^19 twice and then by 10.
    void mulPow10(int n)
    {
        while (n >= 19) {
            mulSmall(10000000000000000000ull);
            n -= 19;
        }
        if (n > 0)
            mulSmall(uint64_t(kPow10[n]));
    }
    // Schoolbook multiplication from four 64x64-bit products. The middle column adds three values
    // below 2^64, so its carry survives in the upper half of mid.
    static U256 mul(u128 a, u128 b)
    {
        const uint64_t a0 = uint64_t(a), a1 = uint64_t(a >> 64);
        const uint64_t b0 = uint64_t(b), b1 = uint64_t(b >> 64);
        U256 r;
        const u128 p00 = u128(a0) * b0, p01 = u128(a0) * b1, p10 = u128(a1) * b0, p11 = u128(a1) * b1;
        r.w[0] = uint64_t(p00);
        u128 mid = (p00 >> 64) + uint64_t(p01) + uint64_t(p10);
        r.w[1] = uint64_t(mid);
        u128 high = (mid >> 64) + (p01 >> 64) + (p10 >> 64) + uint64_t(p11);
        r.w[2] = uint64_t(high);
        r.w[3] = uint64_t((high >> 64) + (p11 >> 64));
        return r;
    }
};

// Decides whether the magnitude grows by one; the sign is applied later, so Down enlarges only
// negative values: -2.1 has magnitude 2 and round digit 1, and becomes -3. sticky means that
// something nonzero lies below roundDigit. It separates an exact tie from more than half: under
// HalfEven 2.5 stays 2, but 2.51 becomes 3.
bool roundsUp(RoundingMode mode, bool negative, int roundDigit, bool sticky, bool lastOdd)
{
    const bool inexact = roundDigit != 0 || sticky;
    switch (mode) {
    case RoundingMode::HalfAwayFromZero:
        return roundDigit >= 5;
    case RoundingMode::HalfEven:
        return roundDigit > 5 || (roundDigit == 5 && (sticky || lastOdd));
    case RoundingMode::Down:
        return negative && inexact;
    case RoundingMode::Up:
        return !negative && inexact;
    case RoundingMode::TowardZero:
        return false;
    }
    return false;
}

} // namespace

// Builds a Decimal from parts that are already in canonical form.
struct DecimalRaw {
    // Checks nothing: the caller guarantees a canonical mantissa and exponent. finish and the
    // shortcut in fromParts do so.
    static Decimal make(__int128 mantissa, int exponent) noexcept
    {
        Decimal d;
        d.m_mantissa = mantissa;
        d.m_exponent = exponent;
        return d;
    }
};

// The single path by which every result is made: drops digits beyond 38 (and below minExponent),
// rounds, strips trailing zeros and checks the exponent range. roundDigit and sticky describe
// what was already cut off below the least significant digit of `mag`.
static Decimal finish(bool negative, U256 mag, int64_t exponent, int64_t minExponent = Decimal::kMinExponent,
    RoundingMode mode = RoundingMode::HalfAwayFromZero, int roundDigit = 0, bool sticky = false)
{
    minExponent = std::max<int64_t>(minExponent, Decimal::kMinExponent);
    // Cut whole 19-digit groups first while far too long, then single digits.
    while (!mag.fits128() && mag.w[3] != 0) {
        // The previous round digit is about to be replaced by a more significant one, so it must
        // be folded into sticky first.
        sticky = sticky || roundDigit != 0;
        const uint64_t rem = mag.divSmall(10000000000000000000ull);
        sticky = sticky || (rem % 1000000000000000000ull) != 0;
        // The top digit of the 19 removed becomes the round digit; the 18 below it went into
        // sticky just above.
        roundDigit = int(rem / 1000000000000000000ull);
        exponent += 19;
    }
    while (!mag.lessThan128(kLimit) || exponent < minExponent) {
        // Without this exit a tiny value would divide zero by ten until the exponent caught up.
        // Rounding 0.004 to 0 places first leaves magnitude 0 and round digit 4 at exponent -2;
        // the 4 then moves into sticky, so Up still gives 1 while the half modes give 0.
        if (mag.isZero()) {
            sticky = sticky || roundDigit != 0;
            roundDigit = 0;
            exponent = minExponent;
            break;
        }
        sticky = sticky || roundDigit != 0;
        roundDigit = int(mag.divSmall(10));
        ++exponent;
    }
    u128 m = mag.low();
    if ((roundDigit != 0 || sticky) && roundsUp(mode, negative, roundDigit, sticky, m & 1)) {
        ++m;
        // A carry through 38 nines gives 10^38, one digit too many; dividing by ten is exact here.
        if (m == kLimit) {
            m /= 10;
            ++exponent;
        }
    }
    // Zero must leave before the stripping loop, which would never end on it. This also makes a
    // negative value that rounds to nothing a plain zero.
    if (m == 0)
        return Decimal();
    while (m % 10 == 0) {
        m /= 10;
        ++exponent;
    }
    // Near the top of the range the digits absorb the excess exponent (1e128 is 10 x 10^127); the
    // form stays unique because the exponent is then always the largest one.
    while (exponent > Decimal::kMaxExponent && m < kLimit / 10) {
        m *= 10;
        --exponent;
    }
    // 1e164 still fits as 10^37 x 10^127, but 1e165 would need a 39th digit and becomes NaN.
    if (exponent > Decimal::kMaxExponent)
        return Decimal::nan();
    return DecimalRaw::make(negative ? -i128(m) : i128(m), int(exponent));
}

Decimal::Decimal(qint64 value) noexcept
    : m_mantissa(value)
{
    // Zero keeps its default exponent 0; the loop below would not terminate on it.
    if (m_mantissa == 0)
        return;
    while (m_mantissa % 10 == 0) {
        m_mantissa /= 10;
        ++m_exponent;
    }
}

Decimal Decimal::fromParts(__int128 mantissa, int exponent) noexcept
{
    const bool negative = mantissa < 0;
    // Negating in unsigned arithmetic is defined even for the most negative __int128, whose
    // magnitude has no signed counterpart.
    const u128 mag = negative ? u128(0) - u128(mantissa) : u128(mantissa);
    // Shortcut for parts that are already canonical. Zero never takes it, since 0 % 10 is 0, and
    // so gets its exponent reset below.
    if (mag < kLimit && mag % 10 != 0 && exponent >= kMinExponent && exponent <= kMaxExponent)
        return DecimalRaw::make(mantissa, exponent);
    if (mag == 0)
        return Decimal();
    return finish(negative, U256::from(mag), exponent);
}

Decimal Decimal::nan() noexcept
{
    Decimal d;
    d.m_nan = true;
    return d;
}

// Collects up to 38 significant digits in one pass and tracks in exponent where the point belongs:
// "12.5e3" gives 125 with exponent -1, then 2. Text left over after the number makes the whole
// result NaN.
Decimal Decimal::fromUtf8(std::string_view text) noexcept
{
    const char *p = text.data();
    const char *end = p + text.size();
    bool negative = false;
    if (p < end && (*p == '+' || *p == '-')) {
        negative = *p == '-';
        ++p;
    }
    u128 mag = 0;
    int kept = 0; // significant digits held in mag
    int64_t exponent = 0; // adjustment from dropped integer digits and fraction digits
    int roundDigit = 0;
    bool sticky = false;
    bool anyDigit = false;
    bool droppedFirst = false;
    auto digit = [&](int d, bool fraction) {
        anyDigit = true;
        // Leading zeros use up none of the 38 places, but those after the point still shift the
        // exponent: "0.05" becomes 5 with exponent -2.
        if (kept == 0 && d == 0) {
            if (fraction)
                --exponent;
            return;
        }
        if (kept < kMaxDigits) {
            mag = mag * 10 + d;
            ++kept;
            if (fraction)
                --exponent;
        } else {
            // Only the first dropped digit can be the round digit; later ones matter only if
            // nonzero.
            if (!droppedFirst) {
                roundDigit = d;
                droppedFirst = true;
            } else if (d != 0) {
                sticky = true;
            }
            // A dropped integer digit still counts as a place, so the exponent grows; a dropped
            // fraction digit changes nothing.
            if (!fraction)
                ++exponent;
        }
    };
    while (p < end && *p >= '0' && *p <= '9')
        digit(*p++ - '0', false);
    if (p < end && *p == '.') {
        ++p;
        while (p < end && *p >= '0' && *p <= '9')
            digit(*p++ - '0', true);
    }
    if (!anyDigit)
        return nan();
    if (p < end && (*p == 'e' || *p == 'E')) {
        ++p;
        bool expNegative = false;
        if (p < end && (*p == '+' || *p == '-')) {
            expNegative = *p == '-';
            ++p;
        }
        if (p == end || *p < '0' || *p > '9')
            return nan();
        int64_t e = 0;
        while (p < end && *p >= '0' && *p <= '9') {
            // Capping the exponent prevents overflow on long digit runs while the loop still
            // consumes them all.
            e = std::min<int64_t>(e * 10 + (*p++ - '0'), 1'000'000'000);
        }
        exponent += expNegative ? -e : e;
    }
    if (p != end)
        return nan();
    // Returning here keeps "0e999" a plain zero whatever its exponent says.
    if (mag == 0)
        return Decimal();
    // mag holds up to 38 digits; the first dropped digit and the sticky flag let finish round.
    return finish(negative, U256::from(mag), exponent, kMinExponent, RoundingMode::HalfAwayFromZero,
        roundDigit, sticky);
}

Decimal Decimal::fromString(QStringView text) noexcept
{
    char stack[128];
    std::string heap;
    char *buf = stack;
    if (text.size() > qsizetype(sizeof stack)) {
        heap.resize(size_t(text.size()));
        buf = heap.data();
    }
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t c = text[i].unicode();
        // The number syntax is pure ASCII, so anything else is rejected before narrowing to char
        // could turn it into a valid digit.
        if (c > 127)
            return nan();
        buf[i] = char(c);
    }
    return fromUtf8(std::string_view(buf, size_t(text.size())));
}

Decimal Decimal::fromDouble(double value) noexcept
{
    char buf[64];
    // Without a precision, to_chars writes the shortest round-trip text, so 0.1 becomes exactly 1
    // x 10^-1 and not the long binary expansion. It may choose exponent form, which fromUtf8
    // accepts.
    const auto res = std::to_chars(buf, buf + sizeof buf, value);
    if (res.ec != std::errc() || !std::isfinite(value))
        return nan();
    return fromUtf8(std::string_view(buf, size_t(res.ptr - buf)));
}

// Produces digits lowest first into tmp and then reverses them. Splitting off 19-digit chunks
// leaves most of the divisions in 64 bits.
static int writeDigits(u128 v, char *out) // returns count; at most 39
{
    char tmp[40];
    int n = 0;
    if (v == 0)
        tmp[n++] = '0';
    while (v >= 10000000000000000000ull) {
        uint64_t chunk = uint64_t(v % 10000000000000000000ull);
        v /= 10000000000000000000ull;
        // Always writes 19 digits, because zeros inside a chunk count: 10^19 gives nineteen zeros
        // here and its 1 comes from the rest below.
        for (int i = 0; i < 19; ++i) {
            tmp[n++] = char('0' + chunk % 10);
            chunk /= 10;
        }
    }
    uint64_t rest = uint64_t(v);
    while (rest) {
        tmp[n++] = char('0' + rest % 10);
        rest /= 10;
    }
    for (int i = 0; i < n; ++i)
        out[i] = tmp[n - 1 - i];
    return n;
}

// An upper bound, not the exact length: it covers the sign, the digits, a leading "0." and the
// zeros the exponent adds.
int Decimal::maxTextLength() const noexcept
{
    return 44 + (m_exponent < 0 ? -m_exponent : m_exponent);
}

// Places the point by digit count and writes no terminating null. 38 x 10^-1 has point 1 and gives
// "3.8"; 5 x 10^-2 has point -1 and gives "0.", one zero and "5".
int Decimal::writeTo(char *buf) const noexcept
{
    if (m_nan) {
        std::memcpy(buf, "NaN", 3);
        return 3;
    }
    char *p = buf;
    const bool negative = m_mantissa < 0;
    if (negative)
        *p++ = '-';
    char digits[40];
    const u128 mag = negative ? u128(0) - u128(m_mantissa) : u128(m_mantissa);
    const int n = writeDigits(mag, digits);
    if (m_exponent >= 0) {
        std::memcpy(p, digits, size_t(n));
        p += n;
        std::memset(p, '0', size_t(m_exponent));
        p += m_exponent;
    } else {
        const int point = n + m_exponent;
        if (point > 0) {
            std::memcpy(p, digits, size_t(point));
            p += point;
            *p++ = '.';
            std::memcpy(p, digits + point, size_t(n - point));
            p += n - point;
        } else {
            *p++ = '0';
            *p++ = '.';
            std::memset(p, '0', size_t(-point));
            p += -point;
            std::memcpy(p, digits, size_t(n));
            p += n;
        }
    }
    return int(p - buf);
}

QString Decimal::toString() const
{
    std::string s;
    appendTo(s);
    return QString::fromLatin1(s.data(), qsizetype(s.size()));
}

// Grows the string to the upper bound, writes in place, then shrinks it to the length really used.
void Decimal::appendTo(std::string &out) const
{
    const size_t old = out.size();
    out.resize(old + size_t(maxTextLength()));
    out.resize(old + size_t(writeTo(out.data() + old)));
}

// Writes mantissa and exponent as text such as "-38e-1" and lets from_chars round once; scaling by
// a power of ten in double could round twice.
double Decimal::toDouble() const noexcept
{
    if (m_nan)
        return std::numeric_limits<double>::quiet_NaN();
    char buf[64];
    char *p = buf;
    const bool negative = m_mantissa < 0;
    if (negative)
        *p++ = '-';
    p += writeDigits(negative ? u128(0) - u128(m_mantissa) : u128(m_mantissa), p);
    *p++ = 'e';
    p = std::to_chars(p, buf + sizeof buf, m_exponent).ptr;
    double d = 0;
    const auto res = std::from_chars(buf, p, d);
    if (res.ec == std::errc::result_out_of_range)
        return negative ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
    return d;
}

qint64 Decimal::toInt64(bool *ok) const noexcept
{
    auto fail = [ok] {
        if (ok)
            *ok = false;
        return qint64(0);
    };
    if (m_nan)
        return fail();
    const bool negative = m_mantissa < 0;
    u128 mag = negative ? u128(0) - u128(m_mantissa) : u128(m_mantissa);
    // A mantissa has at most 38 digits, so below exponent -38 only a fraction is left. The test
    // also keeps the table index in range.
    if (m_exponent < 0)
        mag = m_exponent < -38 ? 0 : mag / kPow10[-m_exponent];
    else if (mag != 0) {
        // Any nonzero mantissa with exponent 20 or more is at least 10^20, beyond 64 bits.
        if (m_exponent > 19)
            return fail();
        mag *= kPow10[m_exponent]; // < 10^57 would overflow; guarded below by the 10^38 bound
        // The unsigned product may have wrapped, so the size is judged from the original digits. A
        // total of at most 20 means a product below 10^20, which is exact and can be compared with
        // the limit.
        if (digitCount(negative ? u128(0) - u128(m_mantissa) : u128(m_mantissa)) + m_exponent > 20)
            return fail();
    }
    // The negative side reaches one further, so -2^63 converts.
    const u128 limit = negative ? (u128(1) << 63) : (u128(1) << 63) - 1;
    if (mag > limit)
        return fail();
    if (ok)
        *ok = true;
    return negative ? qint64(-i128(mag)) : qint64(mag);
}

// Passes -scale to finish as the lowest exponent allowed. 2.345 at scale 2 is 2345 x 10^-3, cut to
// 234 with round digit 5, giving 2.35; 1250 at scale -2 gives 1300, or 1200 with HalfEven.
Decimal Decimal::rounded(int scale, RoundingMode mode) const noexcept
{
    if (m_nan || m_exponent >= -scale)
        return *this;
    const bool negative = m_mantissa < 0;
    const u128 mag = negative ? u128(0) - u128(m_mantissa) : u128(m_mantissa);
    return finish(negative, U256::from(mag), m_exponent, -int64_t(scale), mode);
}

Decimal Decimal::abs() const noexcept
{
    return isNegative() ? -*this : *this;
}

Decimal Decimal::operator-() const noexcept
{
    Decimal d = *this;
    d.m_mantissa = -d.m_mantissa;
    return d;
}

static u128 magnitude(const Decimal &d)
{
    return d.mantissa() < 0 ? u128(0) - u128(d.mantissa()) : u128(d.mantissa());
}

Decimal operator+(const Decimal &a, const Decimal &b) noexcept
{
    if (a.isNaN() || b.isNaN())
        return Decimal::nan();
    // Zero has exponent 0 whatever the other operand's, so aligning to it would be pointless, and
    // the cut logic below needs nonzero operands.
    if (a.isZero())
        return b;
    if (b.isZero())
        return a;
    const Decimal &hi = a.exponent() >= b.exponent() ? a : b; // larger exponent
    const Decimal &lo = a.exponent() >= b.exponent() ? b : a;
    const int64_t diff = int64_t(hi.exponent()) - lo.exponent();
    // Scaling the larger-exponent operand by up to 39 digits keeps the sum exact in 256 bits;
    // beyond that the other operand only influences rounding, so it is cut with a sticky flag.
    const int shift = int(std::min<int64_t>(diff, 39));
    U256 big = U256::from(magnitude(hi));
    big.mulPow10(shift);
    U256 small = U256::from(magnitude(lo));
    bool sticky = false;
    // Counts the digits of lo that lie below the lowest place of the scaled hi. For 10^50 - 0.1,
    // diff is 51, shift 39 and cut 12, so small becomes 0 with sticky set; the difference is 39
    // nines, which finish rounds back to 10^50.
    const int64_t cut = diff - shift;
    if (cut > 0) {
        if (cut > 38) {
            small = U256();
            sticky = true;
        } else {
            const u128 m = magnitude(lo);
            const u128 p = kPow10[cut];
            sticky = (m % p) != 0;
            small = U256::from(m / p);
        }
    }
    const int64_t exponent = int64_t(hi.exponent()) - shift;
    const bool hiNeg = hi.isNegative(), loNeg = lo.isNegative();
    if (hiNeg == loNeg) {
        big.add(small);
        return finish(
            hiNeg, big, exponent, Decimal::kMinExponent, Decimal::RoundingMode::HalfAwayFromZero, 0, sticky);
    }
    const int c = big.compare(small);
    if (c == 0 && !sticky)
        return Decimal();
    if (c >= 0) {
        big.sub(small);
        if (sticky) {
            // hi - (small + f) with 0 < f < 1 is (hi - small - 1) + (1 - f).
            big.sub(U256::from(1));
        }
        return finish(
            hiNeg, big, exponent, Decimal::kMinExponent, Decimal::RoundingMode::HalfAwayFromZero, 0, sticky);
    }
    // Only reachable without a cut (cut > 0 means big >= 10^39 > small).
    small.sub(big);
    return finish(loNeg, small, exponent);
}

Decimal operator-(const Decimal &a, const Decimal &b) noexcept
{
    return a + (-b);
}

Decimal operator*(const Decimal &a, const Decimal &b) noexcept
{
    if (a.isNaN() || b.isNaN())
        return Decimal::nan();
    if (a.isZero() || b.isZero())
        return Decimal();
    const bool negative = a.isNegative() != b.isNegative();
    // The product of two 38-digit mantissas stays below 10^76, so it is exact in 256 bits.
    // Trailing zeros go in finish: 0.2 x 0.5 is 10 x 10^-2, stored as 1 x 10^-1.
    return finish(negative, U256::mul(magnitude(a), magnitude(b)), int64_t(a.exponent()) + b.exponent());
}

Decimal operator/(const Decimal &a, const Decimal &b) noexcept
{
    if (a.isNaN() || b.isNaN() || b.isZero())
        return Decimal::nan();
    if (a.isZero())
        return Decimal();
    const u128 ma = magnitude(a), mb = magnitude(b);
    // Scale the dividend so that the quotient has at least 39 digits: exact digits for the
    // 38 kept plus the rounding digit; the remainder becomes the sticky flag.
    const int k = 38 + digitCount(mb) - digitCount(ma) + 1;
    // The scaled dividend has 39 digits more than the divisor, at most 77, and stays below 10^77,
    // which fits in 256 bits.
    U256 n = U256::from(ma);
    n.mulPow10(k);
    U256 q;
    u128 rem = 0;
    // Binary long division, one dividend bit per step from the top, with rem below mb after each
    // step. For 2 / 3 the quotient is 39 sixes with a remainder, and finish turns the last two
    // digits kept into 67.
    for (int bit = 255; bit >= 0; --bit) {
        const bool top = rem >> 127;
        rem = (rem << 1) | ((n.w[bit / 64] >> (bit % 64)) & 1);
        if (top || rem >= mb) {
            rem -= mb;
            q.w[bit / 64] |= uint64_t(1) << (bit % 64);
        }
    }
    const bool negative = a.isNegative() != b.isNegative();
    return finish(negative, q, int64_t(a.exponent()) - k - b.exponent(), Decimal::kMinExponent,
        Decimal::RoundingMode::HalfAwayFromZero, 0, rem != 0);
}

// Compares two non-NaN values.
static int compareNumbers(const Decimal &a, const Decimal &b)
{
    if (a.sign() != b.sign())
        return a.sign() < b.sign() ? -1 : 1;
    if (a.sign() == 0)
        return 0;
    const u128 ma = magnitude(a), mb = magnitude(b);
    const int da = digitCount(ma), db = digitCount(mb);
    // Digit count plus exponent gives the position of the leading digit, so differing sums decide
    // without scaling. 1.5 and 1.49 both give 1, and are then compared as 150 and 149.
    const int64_t adjA = int64_t(a.exponent()) + da, adjB = int64_t(b.exponent()) + db;
    int c;
    if (adjA != adjB) {
        c = adjA < adjB ? -1 : 1;
    } else {
        // Same magnitude order: align the shorter mantissa (both stay below 10^38).
        u128 x = ma, y = mb;
        if (da < db)
            x *= kPow10[db - da];
        else if (db < da)
            y *= kPow10[da - db];
        c = x == y ? 0 : (x < y ? -1 : 1);
    }
    // The comparison was made on magnitudes, so it is reversed for negative numbers.
    return a.sign() < 0 ? -c : c;
}

bool operator==(const Decimal &a, const Decimal &b) noexcept
{
    // Normalised, so equal numbers have equal parts.
    return !a.isNaN() && !b.isNaN() && a.mantissa() == b.mantissa() && a.exponent() == b.exponent();
}

std::partial_ordering operator<=>(const Decimal &a, const Decimal &b) noexcept
{
    if (a.isNaN() || b.isNaN())
        return std::partial_ordering::unordered;
    const int c = compareNumbers(a, b);
    return c < 0 ? std::partial_ordering::less
                 : (c > 0 ? std::partial_ordering::greater : std::partial_ordering::equivalent);
}

// Sorting needs this instead of <=>: a NaN unordered against every number would look equivalent to
// all of them and break the strict weak ordering std::sort requires.
int Decimal::totalOrder(const Decimal &a, const Decimal &b) noexcept
{
    if (a.isNaN() || b.isNaN())
        return a.isNaN() && b.isNaN() ? 0 : (a.isNaN() ? -1 : 1);
    return compareNumbers(a, b);
}

// Hashes the same parts that operator== compares, so equal values hash alike only as long as both
// see canonical forms.
size_t qHash(const Decimal &value, size_t seed) noexcept
{
    if (value.isNaN())
        return qHash(quint64(0x7ff8000000000000ull), seed);
    const u128 m = u128(value.mantissa());
    return qHashMulti(seed, quint64(m), quint64(m >> 64), value.exponent());
}

void Decimal::registerMetaType()
{
    static std::once_flag once;
    std::call_once(once, [] {
        QMetaType::registerConverter<Decimal, QString>([](const Decimal &d) { return d.toString(); });
        QMetaType::registerConverter<Decimal, double>([](const Decimal &d) { return d.toDouble(); });
        // Without an ok pointer, NaN and values outside the 64-bit range arrive as 0.
        QMetaType::registerConverter<Decimal, qlonglong>(
            [](const Decimal &d) { return qlonglong(d.toInt64()); });
        QMetaType::registerConverter<QString, Decimal>(
            [](const QString &s) { return Decimal::fromString(s); });
    });
}

namespace
{
// The comma expression runs the registration while this constant is initialised; the value true
// itself carries no information.
const bool kRegistered = (Decimal::registerMetaType(), true);
}
