#pragma once

#include "foundation/Decimal.h"

#include <QLocale>
#include <QString>

// A number pattern in the usual notation: "#,##0.00", "#,##0.00000", "0.00%",
// "0.00%;0.00%;-0.00%" (positive;zero;negative, where given). Grouping by the distance between
// the last "," and the decimal point, minimum integer digits from the "0"s before the point,
// minimum and maximum fraction digits from the "0"s and "#"s after it, a "%" multiplies by 100.
// Literal prefix and suffix text is kept. Rounding is half-even, as desk calculators and the
// platform formatters do; it is the one rounding of every amount shown (fields, tokens, lists).
// Separators and signs come from the locale given to format(). Immutable: any thread.
class ZENumberFormat
{
public:
    explicit ZENumberFormat(const QString &pattern = QStringLiteral("#,##0.00"));
    // The text of value; NaN gives the empty text.
    QString format(const Decimal &value, const QLocale &locale) const;
    const QString &pattern() const { return m_pattern; }

private:
    struct Part {
        QString prefix, suffix;
        int minInteger = 1;
        int minFraction = 0;
        int maxFraction = 0;
        int grouping = 0;
        bool percent = false;
        bool explicitSign = false; // the pattern writes its own "-"
    };
    static Part parsePart(const QString &text);
    QString formatPart(const Part &part, const Decimal &value, const QLocale &locale, bool negative) const;

    QString m_pattern;
    Part m_positive;
    Part m_zero;
    Part m_negative;
    bool m_hasZero = false;
    bool m_hasNegative = false;
};

// An amount as every screen, token and list shows it: "#,##0.00" in the locale, half-even.
QString qmAmountDisplayString(const Decimal &value, const QLocale &locale = QLocale());
