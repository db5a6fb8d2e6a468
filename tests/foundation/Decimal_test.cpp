#include "foundation/Decimal.h"

#include <QHash>
#include <QVariant>

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <vector>

namespace
{

Decimal D(const char *text)
{
    return Decimal::fromUtf8(text);
}

} // namespace

TEST(Decimal, TextRoundTripTable)
{
    struct Case {
        const char *in;
        const char *out;
    };
    const Case cases[] = {
        { "0", "0" },
        { "-0", "0" },
        { "0.000", "0" },
        { "3.80", "3.8" },
        { "19.99", "19.99" },
        { "-0.05", "-0.05" },
        { "1200", "1200" },
        { "1.5e3", "1500" },
        { "+7E-2", "0.07" },
        { "-.5", "-0.5" },
        { "2.", "2" },
        { "007.10", "7.1" },
        { "1e-5", "0.00001" },
        { "12345678901234567890123456789012345678", "12345678901234567890123456789012345678" },
        // 39 digits round half away from zero to 38.
        { "123456789012345678901234567890123456785", "123456789012345678901234567890123456790" },
        { "0.99999999999999999999999999999999999999", "0.99999999999999999999999999999999999999" },
        { "9.999999999999999999999999999999999999999", "10" },
        { "9223372036854775807", "9223372036854775807" },
        { "-9223372036854775808", "-9223372036854775808" },
    };
    for (const Case &c : cases)
        EXPECT_EQ(D(c.in).toString(), QString::fromLatin1(c.out)) << c.in;
}

TEST(Decimal, InvalidTextIsNaN)
{
    for (const char *bad :
        { "", "-", ".", "1,5", "abc", "1e", "1e+", "1.2.3", " 1", "1 ", "nan", "inf", "0x10", "--1" })
        EXPECT_TRUE(D(bad).isNaN()) << bad;
    EXPECT_TRUE(Decimal::fromString(u"1\u00b2").isNaN());
    EXPECT_EQ(Decimal::nan().toString(), QStringLiteral("NaN"));
    EXPECT_TRUE(D("1e999999").isNaN()); // beyond the exponent range
    EXPECT_TRUE(D("1e165").isNaN());
    EXPECT_TRUE((D("1e100") * D("1e100")).isNaN());
    EXPECT_EQ(D("1e164").toString(), QStringLiteral("1") + QString(164, QLatin1Char('0')));
    EXPECT_EQ(D("1e128"), D("10e127"));
    EXPECT_EQ(qHash(D("1e128")), qHash(D("100e126")));
    EXPECT_EQ(D("1e128") / D("10"), D("1e127"));
    EXPECT_EQ(
        D("1e-128").toString(), QStringLiteral("0.") + QString(127, QLatin1Char('0')) + QLatin1Char('1'));
    EXPECT_TRUE(D("4e-129").isZero());
    EXPECT_EQ(D("5e-129"), D("1e-128"));
    EXPECT_TRUE(D("1e-999999").isZero());
}

TEST(Decimal, ArithmeticTable)
{
    struct Case {
        const char *a;
        char op;
        const char *b;
        const char *result;
    };
    const Case cases[] = {
        { "0.1", '+', "0.2", "0.3" },
        { "19.99", '+', "0.01", "20" },
        { "1", '-', "0.0001", "0.9999" },
        { "-5", '+', "5", "0" },
        { "1e30", '+', "1e-7", "1000000000000000000000000000000.0000001" },
        // 1e50 - 1 needs more than 38 digits: rounds back to 1e50.
        { "1e50", '-', "1", "100000000000000000000000000000000000000000000000000" },
        { "1e50", '+', "4", "100000000000000000000000000000000000000000000000000" },
        { "99999999999999999999999999999999999999", '+', "1", "100000000000000000000000000000000000000" },
        { "1.5", '*', "2", "3" },
        { "-0.1", '*', "0.1", "-0.01" },
        { "123456789012345678901234567890", '*', "1000000000", "123456789012345678901234567890000000000" },
        { "99999999999999999999999999999999999999", '*', "99999999999999999999999999999999999999",
            "9999999999999999999999999999999999999800000000000000000000000000000000000000" },
        { "1", '/', "3", "0.33333333333333333333333333333333333333" },
        { "2", '/', "3", "0.66666666666666666666666666666666666667" },
        { "-1", '/', "8", "-0.125" },
        { "10", '/', "4", "2.5" },
        { "1", '/', "7", "0.14285714285714285714285714285714285714" },
        { "119", '/', "1.19", "100" },
    };
    for (const Case &c : cases) {
        Decimal r;
        switch (c.op) {
        case '+':
            r = D(c.a) + D(c.b);
            break;
        case '-':
            r = D(c.a) - D(c.b);
            break;
        case '*':
            r = D(c.a) * D(c.b);
            break;
        case '/':
            r = D(c.a) / D(c.b);
            break;
        }
        EXPECT_EQ(r.toString(), QString::fromLatin1(c.result)) << c.a << ' ' << c.op << ' ' << c.b;
    }
}

TEST(Decimal, NaNPropagatesAndDivisionByZero)
{
    EXPECT_TRUE((D("1") / D("0")).isNaN());
    EXPECT_TRUE((Decimal::nan() + 1).isNaN());
    EXPECT_TRUE((Decimal(2) * Decimal::nan()).isNaN());
    EXPECT_TRUE((-Decimal::nan()).isNaN());
}

TEST(Decimal, RoundingTable)
{
    using M = Decimal::RoundingMode;
    struct Case {
        const char *in;
        int scale;
        M mode;
        const char *out;
    };
    const Case cases[] = {
        { "2.5", 0, M::HalfAwayFromZero, "3" },
        { "-2.5", 0, M::HalfAwayFromZero, "-3" },
        { "2.45", 1, M::HalfAwayFromZero, "2.5" },
        { "1.005", 2, M::HalfAwayFromZero, "1.01" },
        { "2.5", 0, M::HalfEven, "2" },
        { "3.5", 0, M::HalfEven, "4" },
        { "2.51", 0, M::HalfEven, "3" },
        { "-2.1", 0, M::Down, "-3" },
        { "2.1", 0, M::Down, "2" },
        { "2.1", 0, M::Up, "3" },
        { "-2.9", 0, M::Up, "-2" },
        { "-2.9", 0, M::TowardZero, "-2" },
        { "0.0001", 0, M::Up, "1" },
        { "0.0001", 2, M::HalfAwayFromZero, "0" },
        { "1234.5", -2, M::HalfAwayFromZero, "1200" },
        { "1250", -2, M::HalfAwayFromZero, "1300" },
        { "9.999", 2, M::HalfAwayFromZero, "10" },
        { "3.14", 5, M::HalfAwayFromZero, "3.14" },
        { "-0.004", 2, M::HalfAwayFromZero, "0" },
    };
    for (const Case &c : cases)
        EXPECT_EQ(D(c.in).rounded(c.scale, c.mode).toString(), QString::fromLatin1(c.out))
            << c.in << " scale " << c.scale << " mode " << int(c.mode);
    EXPECT_EQ(D("2.5").rounded(0), D("3")); // plain rounding is the default
}

TEST(Decimal, ComparisonAndOrder)
{
    EXPECT_EQ(D("3.80"), D("3.8"));
    EXPECT_LT(D("-1"), D("0.5"));
    EXPECT_LT(D("0.09"), D("0.1"));
    EXPECT_GT(D("1e20"), D("99999999999999999999"));
    EXPECT_LT(D("-1e20"), D("-99999999999999999999"));
    EXPECT_FALSE(Decimal::nan() == Decimal::nan());
    EXPECT_FALSE(Decimal::nan() < Decimal(1));
    EXPECT_FALSE(Decimal::nan() > Decimal(1));
    EXPECT_NE(Decimal::nan(), Decimal::nan());

    std::vector<Decimal> v { D("2"), Decimal::nan(), D("-1.5"), D("0"), D("2.0001") };
    std::sort(v.begin(), v.end(), Decimal::totalLess);
    EXPECT_TRUE(v[0].isNaN());
    EXPECT_EQ(v[1], D("-1.5"));
    EXPECT_EQ(v[4], D("2.0001"));
    EXPECT_EQ(Decimal::totalOrder(Decimal::nan(), Decimal::nan()), 0);

    EXPECT_EQ(qHash(D("3.80")), qHash(D("3.8")));
    QHash<Decimal, int> h;
    h.insert(D("1.10"), 1);
    EXPECT_EQ(h.value(D("1.1")), 1);
}

TEST(Decimal, Conversions)
{
    EXPECT_EQ(Decimal::fromDouble(0.1).toString(), QStringLiteral("0.1"));
    EXPECT_EQ(Decimal::fromDouble(19.99).toString(), QStringLiteral("19.99"));
    EXPECT_EQ(Decimal::fromDouble(1e21).toString(), QStringLiteral("1000000000000000000000"));
    EXPECT_TRUE(Decimal::fromDouble(std::numeric_limits<double>::quiet_NaN()).isNaN());
    EXPECT_TRUE(Decimal::fromDouble(std::numeric_limits<double>::infinity()).isNaN());
    EXPECT_DOUBLE_EQ(D("19.99").toDouble(), 19.99);
    EXPECT_DOUBLE_EQ(D("-1e-20").toDouble(), -1e-20);

    bool ok = false;
    EXPECT_EQ(D("-12.9").toInt64(&ok), -12);
    EXPECT_TRUE(ok);
    EXPECT_EQ(D("9223372036854775807").toInt64(&ok), std::numeric_limits<qint64>::max());
    EXPECT_TRUE(ok);
    EXPECT_EQ(D("-9223372036854775808").toInt64(&ok), std::numeric_limits<qint64>::min());
    EXPECT_TRUE(ok);
    D("9223372036854775808").toInt64(&ok);
    EXPECT_FALSE(ok);
    D("1e30").toInt64(&ok);
    EXPECT_FALSE(ok);
    Decimal::nan().toInt64(&ok);
    EXPECT_FALSE(ok);
    EXPECT_EQ(Decimal(std::numeric_limits<qint64>::min()).toString(), QStringLiteral("-9223372036854775808"));
}

TEST(Decimal, QVariantIntegration)
{
    const QVariant v = QVariant::fromValue(D("12.50"));
    EXPECT_EQ(v.toString(), QStringLiteral("12.5"));
    EXPECT_DOUBLE_EQ(v.toDouble(), 12.5);
    EXPECT_EQ(v, QVariant::fromValue(D("12.5")));
    EXPECT_NE(v, QVariant::fromValue(D("12.51")));
    EXPECT_EQ(QVariant(QStringLiteral("3.25")).value<Decimal>(), D("3.25"));
    EXPECT_EQ(QVariant::compare(QVariant::fromValue(D("1.5")), QVariant::fromValue(D("10"))),
        QPartialOrdering::Less);
}
