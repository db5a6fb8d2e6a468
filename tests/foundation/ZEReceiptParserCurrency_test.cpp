/*
 * Checks how currency symbols, codes and words in a text become currency codes. findInText returns
 * one hit per mention in text order and can report each position to a callback. The parser object
 * then keeps the winning code for currencyCode(), so findInText has to run first.
 */
#include "foundation/ZEReceiptParserCurrency.h"

#include <gtest/gtest.h>

namespace
{

QStringList codes(const QList<QVariantMap> &hits)
{
    QStringList out;
    for (const QVariantMap &hit : hits)
        out.append(hit.value(QStringLiteral("currencyCode")).toString());
    return out;
}

} // namespace

TEST(ZEReceiptParserCurrency, SymbolsWordsAndDefaults)
{
    // The default currency settles a shared symbol only if it uses that symbol itself: $ is CAD
    // with default CAD, but USD with default EUR.
    struct Case {
        const char *text;
        const char *defaultCurrency;
        QStringList expected;
    } cases[] = {
        { "Total 12,50 €", "USD", { "EUR" } },
        { "$ 20.00", "CAD", { "CAD" } },
        { "$ 20.00", "EUR", { "USD" } },
        { "¥ 300", "CNY", { "CNY" } },
        { "¥ 300", "EUR", { "JPY" } },
        { "US$ 5 and A$ 7", "CAD", { "USD", "AUD" } },
        { "CHF 1'200.00 / 12 sFr", "EUR", { "CHF", "CHF" } },
        { "Feuerwehr, neuro, Eurostar", "EUR", {} },
        { "EUR 1, GBP 2, £3, 4 Euros, 5 DM", "EUR", { "EUR", "GBP", "GBP", "EUR", "DEM" } },
        { "", "EUR", {} },
    };
    for (const Case &c : cases) {
        ZEReceiptParserCurrency parser;
        EXPECT_EQ(
            codes(parser.findInText(QString::fromUtf8(c.text), false, QString::fromUtf8(c.defaultCurrency))),
            c.expected)
            << c.text;
    }
}

TEST(ZEReceiptParserCurrency, MostFrequentCodeFirstToReachTheCountWins)
{
    ZEReceiptParserCurrency parser;
    QList<qsizetype> locations;
    const auto hits = parser.findInText(QStringLiteral("EUR 1, USD 2, EUR 3"), false, QStringLiteral("EUR"),
        [&](const QString &, qsizetype loc, qsizetype, const QString &) { locations.append(loc); });
    EXPECT_EQ(hits.size(), 3);
    EXPECT_EQ(parser.currencyCode(), QStringLiteral("EUR"));
    // Each part such as "EUR 1, " is 7 characters long, hence 0, 7 and 14.
    EXPECT_EQ(locations, QList<qsizetype>({ 0, 7, 14 }));

    ZEReceiptParserCurrency tie;
    // With one mention each, EUR reaches the count of one first and wins.
    tie.findInText(QStringLiteral("12 EUR or 13 USD"), false, QString());
    EXPECT_EQ(tie.currencyCode(), QStringLiteral("EUR"));
    ZEReceiptParserCurrency none;
    none.findInText(QStringLiteral("nothing"), true, QString());
    EXPECT_TRUE(none.currencyCode().isNull());
}
