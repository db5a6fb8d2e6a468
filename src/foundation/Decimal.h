#pragma once

#include <QMetaType>
#include <QString>
#include <QStringView>

#include <compare>
#include <cstdint>
#include <string>

// An exact decimal number: up to 38 significant digits times a power of ten, or NaN ("not a
// number"). Amounts are always Decimals and never pass through double.
//
// The value is kept normalised (no trailing zeros in the digits, zero has exponent 0), so equal
// numbers have equal representations: 3.80 and 3.8 are the same Decimal and hash alike.
// Results that need more than 38 digits are rounded half away from zero. The exponent range is that
// of the platform decimal it replaces: results above 38 digits times 10^127 become NaN (overflow),
// digits below 10^-128 are rounded off (so tiny values become 0). The largest value, about 10^165,
// stays within double range, so every Decimal's text is read back by qmJSONParse.
//
// A plain value type; every operation is thread-safe on distinct or const objects.
class Decimal
{
public:
    static constexpr int kMaxDigits = 38;
    static constexpr int kMinExponent = -128;
    static constexpr int kMaxExponent = 127;

    enum class RoundingMode {
        HalfAwayFromZero, // plain rounding: 2.5 -> 3, -2.5 -> -3 (the default)
        HalfEven, // bankers' rounding: 2.5 -> 2, 3.5 -> 4
        Down, // toward negative infinity: -2.1 -> -3
        Up, // toward positive infinity: 2.1 -> 3
        TowardZero, // truncation: -2.9 -> -2
    };

    constexpr Decimal() noexcept = default; // zero
    Decimal(qint64 value) noexcept; // implicit: Decimal d = 5;
    Decimal(int value) noexcept
        : Decimal(qint64(value))
    {
    }
    // mantissa × 10^exponent, normalised (and rounded when the mantissa has over 38 digits).
    static Decimal fromParts(__int128 mantissa, int exponent) noexcept;

    static Decimal nan() noexcept;
    // Text with "." as separator: optional sign, digits with an optional fraction, optional
    // exponent ("1.5e3", "-.5", "2.", "+7E-2"); surrounding blanks are not accepted.
    // Anything else (empty text, "1,5", "abc", "1e") gives NaN. More than 38 digits are rounded.
    static Decimal fromString(QStringView text) noexcept;
    static Decimal fromUtf8(std::string_view text) noexcept;
    // The shortest text that reads back as the same double, made exact; NaN and infinities give NaN.
    static Decimal fromDouble(double value) noexcept;

    bool isNaN() const noexcept { return m_nan; }
    bool isZero() const noexcept { return !m_nan && m_mantissa == 0; }
    bool isNegative() const noexcept { return !m_nan && m_mantissa < 0; }
    // -1, 0 or 1 (0 for NaN).
    int sign() const noexcept { return m_nan ? 0 : (m_mantissa > 0) - (m_mantissa < 0); }

    // Digits without exponent and without trailing fraction zeros: "3.8", "-0.05", "1200", "0",
    // "NaN". Negative zero does not exist.
    QString toString() const;
    // The same text appended as ASCII to out (no allocation beyond out's growth).
    void appendTo(std::string &out) const;
    // Number of chars written to buf by writeTo; buf needs at most maxTextLength() chars.
    int writeTo(char *buf) const noexcept;
    int maxTextLength() const noexcept;

    // Nearest double, for display and charts only.
    double toDouble() const noexcept;
    // Truncated toward zero; 0 and *ok = false when NaN or outside qint64.
    qint64 toInt64(bool *ok = nullptr) const noexcept;

    // Rounded to `scale` digits after the separator (a negative scale rounds to tens, hundreds, ...).
    Decimal rounded(int scale, RoundingMode mode = RoundingMode::HalfAwayFromZero) const noexcept;
    Decimal abs() const noexcept;

    __int128 mantissa() const noexcept { return m_mantissa; }
    int exponent() const noexcept { return m_exponent; }

    // NaN in, NaN out. Division by zero gives NaN. Division keeps 38 significant digits.
    friend Decimal operator+(const Decimal &a, const Decimal &b) noexcept;
    friend Decimal operator-(const Decimal &a, const Decimal &b) noexcept;
    friend Decimal operator*(const Decimal &a, const Decimal &b) noexcept;
    friend Decimal operator/(const Decimal &a, const Decimal &b) noexcept;
    Decimal operator-() const noexcept;
    Decimal &operator+=(const Decimal &o) noexcept { return *this = *this + o; }
    Decimal &operator-=(const Decimal &o) noexcept { return *this = *this - o; }
    Decimal &operator*=(const Decimal &o) noexcept { return *this = *this * o; }
    Decimal &operator/=(const Decimal &o) noexcept { return *this = *this / o; }

    // IEEE-like: NaN is unordered and equal to nothing, itself included.
    friend bool operator==(const Decimal &a, const Decimal &b) noexcept;
    friend std::partial_ordering operator<=>(const Decimal &a, const Decimal &b) noexcept;

    // A total order for sorting: NaN before every number, NaN equal to NaN. Answers <0, 0, >0.
    static int totalOrder(const Decimal &a, const Decimal &b) noexcept;
    // Same as totalOrder(a, b) < 0; usable as a std::sort comparator.
    static bool totalLess(const Decimal &a, const Decimal &b) noexcept { return totalOrder(a, b) < 0; }

    // Makes QVariant::toString(), QVariant::toDouble() and QVariant conversions from QString work
    // for Decimal. Runs once on its own at start-up; callable again, any thread.
    static void registerMetaType();

private:
    friend struct DecimalRaw;

    __int128 m_mantissa = 0;
    int m_exponent = 0;
    bool m_nan = false;
};

size_t qHash(const Decimal &value, size_t seed = 0) noexcept;

Q_DECLARE_METATYPE(Decimal)
