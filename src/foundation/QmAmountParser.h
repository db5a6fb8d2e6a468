#pragma once

#include "foundation/Decimal.h"

#include <QString>

#include <optional>

// Reads an amount typed or found in text, in either order of separators: "1.234,56",
// "1,234.56", "1 234,50", "CHF 1'200.00", "-12.5", and what every locale's formatter writes.
// Blanks of every kind (no-break, narrow no-break, thin) and direction marks are removed first;
// the typographic apostrophe and the Arabic thousands separator group like "'", the Arabic
// decimal separator is a decimal point, and digits of other scripts read as their values. Then
// the first run of digits with "'", "," and "." (and an optional sign) is taken; its last "," or
// "." is the decimal point and every earlier one groups thousands, so "1.234" reads 1.234 - unless
// that last separator occurs more than once: "1,234,567" reads 1234567. The run starts and ends
// with a digit, so the full stop closing a sentence ("12,50.") or an abbreviation before the
// number ("Fr. 12.50") is not part of it. Accounting brackets ("(1,234.00)", also around a
// currency: "(EUR 12.00)") and a trailing minus ("12.345,67-") make the amount negative.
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
