/*
 * Runs one table of decimal texts through qmAmountDisplayString and through a ZETokenAmount
 * without a formatter, and expects the same US text from both.
 */
#include "foundation/ZENumberFormat.h"

#include "foundation/ZEToken.h"

#include <gtest/gtest.h>

// One rounding for every amount shown: half-even at two places, as the amount field shows it.
TEST(ZENumberFormat, AmountsRoundHalfEvenEverywhere)
{
    const QLocale us(QLocale::English, QLocale::UnitedStates);
    // A tie goes to the even last digit: 2.345 gives 2.34 and 2.355 gives 2.36, while 2.3451 is
    // above the tie and gives 2.35.
    struct Case {
        const char *value, *shown;
    } cases[] = {
        { "2.345", "2.34" },
        { "2.355", "2.36" },
        { "2.3451", "2.35" },
        { "-2.345", "-2.34" },
        { "0.005", "0.00" },
        { "0.015", "0.02" },
        { "1234.565", "1,234.56" },
        { "119", "119.00" },
    };
    for (const Case &c : cases)
        EXPECT_EQ(qmAmountDisplayString(Decimal::fromUtf8(c.value), us), QString::fromLatin1(c.shown))
            << c.value;

    // A token without installed formatters writes the same text.
    const QLocale saved;
    // The token is given no locale, so it is the process-wide default that is set for the loop and
    // put back after it.
    QLocale::setDefault(us);
    ZETokenFormatters formatters = ZETokenFormatters::shared();
    ZETokenFormatters::shared().amount = {};
    ZETokenAmount token(QStringLiteral("Amount"), QStringLiteral("gross"), QStringLiteral("original"));
    for (const Case &c : cases) {
        const ZETokenMapSource doc(
            QVariantMap { { QStringLiteral("qmGross"), QVariant::fromValue(Decimal::fromUtf8(c.value)) } });
        EXPECT_EQ(token.transformedObject(doc), QString::fromLatin1(c.shown)) << c.value;
    }
    ZETokenFormatters::shared() = formatters;
    QLocale::setDefault(saved);
}
