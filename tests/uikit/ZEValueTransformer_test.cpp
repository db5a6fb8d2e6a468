/*
 * Checks the transformers that turn stored values into display text and typed text back into
 * values. The conversions depend on process-wide state: a locale, a provider for the current day,
 * the interface language and an optional library provider. The fixture sets the first three before
 * a test, then resets the transformer environment and the library hook after it, so a test that
 * needs another locale or a library installs it midway. Expected numbers are built from text as
 * Decimal, so no binary floating point enters the comparisons.
 */
#include "uikit/ZEValueTransformer.h"

#include "foundation/QmLibraryProvider.h"
#include "uikit/ZELibraryHooks.h"
#include "uikit/ZELocalization.h"

#include <QDateTime>

#include <gtest/gtest.h>

namespace
{

// Answers with a fixed currency and one date-order flag. A different key gives an invalid
// QVariant, which the caller sees as a setting without a value.
class FakeLibrary : public QmLibraryProvider
{
public:
    FakeLibrary(QString currency, bool mdy)
        : m_currency(std::move(currency))
        , m_mdy(mdy)
    {
    }
    QString currency() const override { return m_currency; }
    QVariant sharedSetting(const QString &key) const override
    {
        return key == QLatin1String("sFeatureDateFormatMDY") ? QVariant(m_mdy) : QVariant();
    }

private:
    QString m_currency;
    bool m_mdy;
};

void installLibrary(const QString &currency, bool mdy)
{
    auto library = std::make_shared<FakeLibrary>(currency, mdy);
    // The lambda holds a share of the library, so the object lives as long as the hook does and
    // each call hands out the same instance.
    qmSetLibraryProviderHook([library] { return library; });
}

class TransformerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ZETransformerEnvironment::setLocale(QLocale(QLocale::English, QLocale::UnitedStates));
        // The provider reads the member through this at each call, so it must not be called once
        // the fixture is gone.
        ZETransformerEnvironment::setTodayProvider([this] { return today; });
        ZELocalization::setLanguage(QStringLiteral("en"));
    }
    void TearDown() override
    {
        ZETransformerEnvironment::reset();
        // A EUR currency or month-first flag left installed here would change the results of the
        // next test.
        qmSetLibraryProviderHook({});
    }
    // The relative days, the missing years and the century of two-digit years below are all worked
    // out from this day, so moving it means recalculating those expectations.
    QDate today { 2025, 6, 15 };
};

Decimal dec(const char *text)
{
    return Decimal::fromUtf8(text);
}

TEST_F(TransformerTest, ReadsNumbersTheWayPeopleTypeThem)
{
    struct Case {
        const char *text;
        const char *expected; // nullptr: no number
    };
    // Where both separators occur, the last one is the decimal sign: "1.234,56" and "1,234.56"
    // both give 1234.56. A lone point is decimal too, so "1.234" stays a little over one and does
    // not become 1234. Spaces, apostrophes and a leading currency code are skipped.
    const Case cases[] = {
        { "  1 234,50  ", "1234.50" },
        { "CHF 1'200.00", "1200.00" },
        { "1.234,56", "1234.56" },
        { "1,234.56", "1234.56" },
        { "-12.5", "-12.5" },
        { "1.234", "1.234" },
        { "+7", "7" },
        { "EUR 1.234.567,89", "1234567.89" },
        { "abc", nullptr },
        { "", nullptr },
    };
    ZEDecimalTransformer t;
    for (const Case &c : cases) {
        const QVariant v = t.reverseTransformedValue(QString::fromUtf8(c.text));
        if (!c.expected) {
            EXPECT_FALSE(v.isValid()) << c.text;
            continue;
        }
        // Stops here because an invalid variant would convert to a default Decimal and the
        // comparison would then report a misleading number.
        ASSERT_TRUE(v.isValid()) << c.text;
        EXPECT_EQ(v.value<Decimal>(), dec(c.expected)) << c.text;
    }
}

TEST_F(TransformerTest, FormatsWithTheFixedPatternsInEveryLocale)
{
    struct Case {
        QLocale locale;
        const char *value;
        QString amount, exchange, percent;
    };
    const QLocale us(QLocale::English, QLocale::UnitedStates);
    const QLocale de(QLocale::German, QLocale::Germany);
    // Amounts have two places, exchange rates five, and percentages are multiplied by 100 and
    // shown without grouping. Ties go to the even digit: 2.345 becomes 2.34, while 1234567.895
    // becomes 1,234,567.90. A negative value that rounds to zero loses its sign, so -0.001 is
    // "0.00" as an amount, yet "-0.00100" with five places.
    const Case cases[] = {
        { us, "1234.5", QStringLiteral("1,234.50"), QStringLiteral("1,234.50000"),
            QStringLiteral("123450.00%") },
        { de, "1234.5", QStringLiteral("1.234,50"), QStringLiteral("1.234,50000"),
            QStringLiteral("123450,00%") },
        { us, "0.07", QStringLiteral("0.07"), QStringLiteral("0.07000"), QStringLiteral("7.00%") },
        { us, "0.19", QStringLiteral("0.19"), QStringLiteral("0.19000"), QStringLiteral("19.00%") },
        { us, "-1234567.895", QStringLiteral("-1,234,567.90"), QStringLiteral("-1,234,567.89500"),
            QStringLiteral("-123456789.50%") },
        { us, "2.345", QStringLiteral("2.34"), QStringLiteral("2.34500"),
            QStringLiteral("234.50%") }, // half-even
        { us, "-0.001", QStringLiteral("0.00"), QStringLiteral("-0.00100"), QStringLiteral("-0.10%") },
        { us, "0", QStringLiteral("0.00"), QStringLiteral("0.00000"), QStringLiteral("0.00%") },
    };
    for (const Case &c : cases) {
        ZETransformerEnvironment::setLocale(c.locale);
        const QVariant v = QVariant::fromValue(dec(c.value));
        EXPECT_EQ(ZEAmountTransformer().transformedValue(v).toString(), c.amount) << c.value;
        EXPECT_EQ(ZEExchangeTransformer().transformedValue(v).toString(), c.exchange) << c.value;
        EXPECT_EQ(ZEPercentTransformer().transformedValue(v).toString(), c.percent) << c.value;
    }
    // An empty and a null QString compare equal, so this accepts either. The last row left the US
    // locale in place, which the point in the next expectation relies on.
    EXPECT_EQ(ZEAmountTransformer().transformedValue(QVariant()).toString(), QString());
    EXPECT_EQ(ZEAmountTransformer().transformedValue(qint64(12)).toString(), QStringLiteral("12.00"));
}

TEST_F(TransformerTest, PercentReadsWholeNumbersAsHundredths)
{
    EXPECT_EQ(
        ZEPercentTransformer().reverseTransformedValue(QStringLiteral("19")).value<Decimal>(), dec("0.19"));
    // The number is read first and then divided by 100: 7.7 becomes 0.077. A bare percent sign
    // holds no digits and gives an invalid variant, not zero.
    EXPECT_EQ(ZEPercentTransformer().reverseTransformedValue(QStringLiteral("7,7 %")).value<Decimal>(),
        dec("0.077"));
    EXPECT_FALSE(ZEPercentTransformer().reverseTransformedValue(QStringLiteral("%")).isValid());
}

TEST_F(TransformerTest, AmountsWithCurrency)
{
    ZEAmountDefaultCurrencyTransformer withCurrency;
    // With neither a library nor a value, the prefix still appears, as USD and a no-break space.
    EXPECT_EQ(withCurrency.transformedValue(QVariant()).toString(), QStringLiteral("USD\u00A0"));
    // The same transformer object follows the new library, so the currency must be looked up at
    // conversion time and not kept from an earlier call.
    installLibrary(QStringLiteral("EUR"), false);
    EXPECT_EQ(withCurrency.transformedValue(QVariant::fromValue(dec("12.5"))).toString(),
        QStringLiteral("EUR\u00A012.50"));

    ZEAmountMagicTransformer magic;
    const QVariant withCode = magic.reverseTransformedValue(QStringLiteral("CHF 1'200.00"));
    // The result has two shapes: a map with the code and the value when a currency is recognised,
    // and a bare Decimal when none is, as for "12.50" below. Callers have to test the type before
    // reading it.
    ASSERT_EQ(withCode.typeId(), QMetaType::QVariantMap);
    EXPECT_EQ(withCode.toMap().value(QStringLiteral("currencyCode")).toString(), QStringLiteral("CHF"));
    EXPECT_EQ(withCode.toMap().value(QStringLiteral("value")).value<Decimal>(), dec("1200"));
    EXPECT_EQ(magic.reverseTransformedValue(QStringLiteral("12,50 €"))
                  .toMap()
                  .value(QStringLiteral("currencyCode"))
                  .toString(),
        QStringLiteral("EUR"));
    EXPECT_EQ(magic.reverseTransformedValue(QStringLiteral("12.50")).value<Decimal>(), dec("12.5"));
    // The map is accepted on the way back, but the text shows only its value, without the code.
    EXPECT_EQ(magic.transformedValue(withCode).toString(), QStringLiteral("1,200.00"));
}

TEST_F(TransformerTest, RelativeDatesNameNeighbouringDays)
{
    ZERelativeDateTransformer t;
    EXPECT_EQ(t.transformedValue(today).toString(), QStringLiteral("Today"));
    EXPECT_EQ(t.transformedValue(today.addDays(-1)).toString(), QStringLiteral("Yesterday"));
    EXPECT_EQ(t.transformedValue(today.addDays(1)).toString(), QStringLiteral("Tomorrow"));
    EXPECT_EQ(t.transformedValue(QDate(2025, 1, 3)).toString(), QStringLiteral("Jan 3, 2025"));
    // One minute before midnight still counts as yesterday, because calendar days are compared and
    // not elapsed time.
    EXPECT_EQ(t.transformedValue(QDateTime(today.addDays(-1), QTime(23, 59))).toString(),
        QStringLiteral("Yesterday"));

    // The word and the date pattern are set separately, so language and locale are both switched.
    ZELocalization::setLanguage(QStringLiteral("de"));
    ZETransformerEnvironment::setLocale(QLocale(QLocale::German, QLocale::Germany));
    EXPECT_EQ(t.transformedValue(today.addDays(-1)).toString(), QStringLiteral("Gestern"));
    EXPECT_EQ(t.transformedValue(QDate(2025, 1, 3)).toString(), QStringLiteral("03.01.2025"));
    // TearDown makes no language call of its own, so German would otherwise stay set for tests
    // outside this fixture.
    ZELocalization::setLanguage(QStringLiteral("en"));
}

TEST_F(TransformerTest, ReadsDatesWithDayMonthRules)
{
    struct Case {
        const char *text;
        bool monthFirst;
        QDate expected;
    };
    // The flag decides only between day and month: "4/3/2024" with it is 3 April, while a text
    // that starts with the year ignores it. The row with Arabic digits also has right-to-left
    // marks between its parts, which must be skipped to reach 4/3/2024, day first.
    const Case cases[] = {
        { "3.4.", false, QDate(2025, 4, 3) }, // in the past: this year
        { "20.6.", false, QDate(2025, 6, 20) }, // five days ahead: still this year
        { "30.6.", false, QDate(2024, 6, 30) }, // more than a week ahead: last year
        { "3", false, QDate(2025, 6, 3) }, // the 3rd of this month
        { "3.4.24", false, QDate(2024, 4, 3) },
        { "3/4/45", false, QDate(2045, 4, 3) }, // at most this year + 20: this century
        { "3/4/46", false, QDate(1946, 4, 3) }, { "4/3/2024", true, QDate(2024, 4, 3) },
        { "2024-04-03", false, QDate(2024, 4, 3) }, { "3 April 2024", false, QDate(2024, 4, 3) },
        { "Rechnung vom 24. Dez. 2024", false, QDate(2024, 12, 24) }, // left to the text parser
        { "no date", false, QDate() },
        { "today", false, QDate(2025, 6, 15) }, // the foundation's human-date reader, from today
        { "Heute", false, QDate(2025, 6, 15) }, { "yesterday", true, QDate(2025, 6, 14) },
        { "gestern", false, QDate(2025, 6, 14) },
        { "2024/3/4", false, QDate(2024, 3, 4) }, // year first, as Chinese and Japanese dates are written
        { "2024/03/04", true, QDate(2024, 3, 4) }, { "2024. 3. 4.", false, QDate(2024, 3, 4) },
        { "1.1.00", false, QDate(2000, 1, 1) }, // 00 is a year, not a missing one
        { "1.1.0", false, QDate(2000, 1, 1) },
        { "31.02.2024", false, QDate() }, // no such day, and the text parser invents none
        { "\u0664\u200f/\u0663\u200f/\u0662\u0660\u0662\u0664", false, QDate(2024, 3, 4) }, // Arabic digits
    };
    for (const Case &c : cases)
        EXPECT_EQ(ZEShortDateTransformer::dateFromText(
                      QString::fromUtf8(c.text), c.monthFirst, today, QLocale(QLocale::English)),
            c.expected)
            << c.text;

    // A month-first library under en_US: typed and shown in the locale's order, read as the start of the day.
    installLibrary(QStringLiteral("USD"), true);
    // The month-first flag now comes from the installed library instead of an argument. The result
    // is a date with time, compared with startOfDay() because some time zones skip midnight on a
    // clock change.
    const QVariant v = ZEShortDateTransformer().reverseTransformedValue(QStringLiteral("4/3/2024"));
    EXPECT_EQ(v.toDateTime(), QDate(2024, 4, 3).startOfDay());
    EXPECT_EQ(
        ZEShortDateTransformer().transformedValue(QDate(2024, 4, 3)).toString(), QStringLiteral("4/3/24"));
}

TEST_F(TransformerTest, TextsFlagsIntegersAndIbans)
{
    EXPECT_EQ(
        ZEUppercaseTransformer().transformedValue(QStringLiteral("abc")).toString(), QStringLiteral("ABC"));
    EXPECT_EQ(ZEStringTransformer().transformedValue(QVariant::fromValue(dec("3.80"))).toString(),
        QStringLiteral("3.8"));
    EXPECT_EQ(ZEIntegerNumberTransformer().reverseTransformedValue(QStringLiteral("x 42")).toLongLong(), 42);
    // An invalid variant also converts to 0, so this fixes the number a caller gets and not
    // whether the variant is valid.
    EXPECT_EQ(ZEIntegerNumberTransformer().reverseTransformedValue(QStringLiteral("none")).toLongLong(), 0);
    EXPECT_FALSE(ZEYESTransformer().transformedValue(QVariant()).toBool());
    EXPECT_TRUE(ZEYESTransformer().transformedValue(true).toBool());
    // A missing value counts as false, so the negating transformer answers true for it.
    EXPECT_TRUE(ZENOTransformer().transformedValue(QVariant()).toBool());
    EXPECT_FALSE(ZENOTransformer().transformedValue(1).toBool());

    ZEIBANTransformer iban;
    EXPECT_EQ(iban.transformedValue(QStringLiteral("de89 3704 0044 0532 0130 00")).toString(),
        QStringLiteral("DE89370400440532013000"));
    EXPECT_EQ(iban.reverseTransformedValue(QStringLiteral("de89 3704 0044 0532 0130 00")).toString(),
        QStringLiteral("DE89370400440532013000"));
    // The last digit is one higher than in the valid number. With the country code and check
    // digits moved to the end, that adds 1,000,000, so the remainder modulo 97 is 28 instead of
    // the required 1 and the text is refused.
    EXPECT_EQ(
        iban.reverseTransformedValue(QStringLiteral("DE89 3704 0044 0532 0130 01")).toString(), QString());
}

TEST_F(TransformerTest, RegistryFindsEveryTransformerByClassName)
{
    // Has to run before the lookups, which find a transformer by the registered name. An unknown
    // name gives a null pointer.
    ZEValueTransformer::registerDefaultTransformers();
    for (const char *name : { "ZEAmountTransformer", "ZEAmountMagicTransformer",
             "ZEAmountDefaultCurrencyTransformer", "ZEShortDateTransformer", "ZERelativeDateTransformer",
             "ZEIBANTransformer", "ZEUppercaseTransformer", "ZELongDateTransformer", "ZEDecimalTransformer",
             "ZEExchangeTransformer", "ZEPercentTransformer", "ZEStringTransformer",
             "ZEIntegerNumberTransformer", "ZEYESTransformer", "ZENOTransformer" }) {
        const auto t = ZEValueTransformer::valueTransformerForName(QString::fromLatin1(name));
        ASSERT_TRUE(t) << name;
        EXPECT_EQ(t->name(), QString::fromLatin1(name));
    }
    EXPECT_FALSE(ZEValueTransformer::valueTransformerForName(QStringLiteral("Nope")));
    EXPECT_EQ(
        ZEValueTransformer::transform<ZEAmountTransformer>(qint64(5)).toString(), QStringLiteral("5.00"));
}

} // namespace
