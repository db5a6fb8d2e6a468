#include "foundation/QmAmountParser.h"

#include <gtest/gtest.h>

TEST(QmAmountParser, BothSeparatorOrders)
{
    struct Case {
        const char *text;
        const char *expected; // nullptr: no number
    } cases[] = {
        { "1.234,56", "1234.56" },
        { "1,234.56", "1234.56" },
        { "  1 234,50  ", "1234.50" },
        { "1\u00a0234,50", "1234.50" },
        { "1\u202f234,50 €", "1234.50" },
        { "CHF 1'200.00", "1200.00" },
        { "CHF 1’200.00", "1200.00" },
        { "-12.5", "-12.5" },
        { "\u221212,50", "-12.50" },
        { "+7", "7" },
        { "1.234", "1.234" },
        { "1.234.567", "1234567" }, // a repeated separator groups
        { "1,234,567", "1234567" },
        { "12,34,567.50", "1234567.50" }, // Indian grouping
        { "1,234.567", "1234.567" },
        { "(1,234.00)", "-1234.00" }, // accounting brackets
        { "( 12,50 )", "-12.50" },
        { "(EUR 12.00)", "-12.00" },
        { "(12,00 €)", "-12.00" },
        { "12.345,67-", "-12345.67" }, // trailing minus of bank statements
        { "12,50 -", "-12.50" },
        { "-(5.00)", "-5.00" },
        { "12-15", "12" }, // a range, not a sign
        { "Total (incl. VAT) 12,50", "12.50" },
        { "1\u2019234.50", "1234.50" }, // Swiss grouping as the locales write it
        { "\u061c-\u0661\u066c\u0662\u0663\u0664\u066b\u0665\u0660", "-1234.50" }, // Arabic
        { "1\u066c234\u066b50", "1234.50" },
        { "\u200f-1\u202f234,50", "-1234.50" },
        { "1.234.567,89", "1234567.89" },
        { ",50", "0.50" },
        { "Total: 12,50.", "12.50" },
        { "Fr. 12.50", "12.50" },
        { "EUR 0,01", "0.01" },
        { "no digits", nullptr },
        { "", nullptr },
        { " . , ", nullptr },
    };
    for (const Case &c : cases) {
        const std::optional<Decimal> value = qmReadDecimalNumber(QString::fromUtf8(c.text));
        if (!c.expected) {
            EXPECT_FALSE(value.has_value()) << c.text;
            continue;
        }
        ASSERT_TRUE(value.has_value()) << c.text;
        EXPECT_EQ(*value, Decimal::fromString(QString::fromLatin1(c.expected))) << c.text;
    }
}

TEST(QmAmountParser, AmountWithCurrency)
{
    auto a = qmReadAmountWithCurrency(QStringLiteral("CHF 1'200.00"), QStringLiteral("EUR"));
    ASSERT_TRUE(a);
    EXPECT_EQ(a->value, Decimal(1200));
    EXPECT_EQ(a->currencyCode, QStringLiteral("CHF"));
    a = qmReadAmountWithCurrency(QStringLiteral("$ 3.50"), QStringLiteral("CAD"));
    ASSERT_TRUE(a);
    EXPECT_EQ(a->currencyCode, QStringLiteral("CAD"));
    a = qmReadAmountWithCurrency(QStringLiteral("3,50"), QStringLiteral("EUR"));
    ASSERT_TRUE(a);
    EXPECT_TRUE(a->currencyCode.isNull());
    EXPECT_FALSE(qmReadAmountWithCurrency(QStringLiteral("EUR"), QStringLiteral("EUR")));
}
