#pragma once

#include "foundation/Decimal.h"

#include <QString>

#include <optional>

// Reads an amount typed or found in text, in either order of separators: "1.234,56",
// "1,234.56", "1 234,50", "CHF 1'200.00", "-12.5". Blanks (also no-break and thin spaces) are
// removed first; then the first run of digits with "'", "," and "." (and an optional sign) is
// taken; its last "," or "." is the decimal point and every earlier one groups thousands, so
// "1.234" reads 1.234. The run starts and ends with a digit, so the full stop closing a sentence
// ("12,50.") or an abbreviation before the number ("Fr. 12.50") is not part of it.
// Amounts never pass through double. Pure; any thread.

// The number, or none when the text holds no digits.
std::optional<Decimal> qmReadDecimalNumber(const QString &text);

struct QmAmountInText {
    Decimal value;
    QString currencyCode; // null when the text names no currency
};

// The number and the first currency the text names ("€", "CHF", "$" ...; "$" and "¥" follow
// defaultCurrency, see ZEReceiptParserCurrency); none when the text holds no number.
std::optional<QmAmountInText> qmReadAmountWithCurrency(const QString &text, const QString &defaultCurrency);
