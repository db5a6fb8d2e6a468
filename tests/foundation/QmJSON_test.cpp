/*
 * Checks the JSON writer, the parser, the lenient readers and the small conversions next to them.
 * The writer is held to exact bytes, including member order, and the parser to the kind and exact
 * value of each number. Some tests send a value through both directions, so a change to one side
 * has to fit the other. An invalid variant and an explicit null are different inputs throughout,
 * and several calls treat them differently.
 */
#include "foundation/QmJSON.h"

#include <QDateTime>
#include <QStringList>
#include <QTimeZone>
#include <QUrl>

#include <gtest/gtest.h>

#include <limits>

namespace
{

// Built from text, so the tests hold the exact decimal and not a rounded double.
QVariant dec(const char *text)
{
    return QVariant::fromValue(Decimal::fromUtf8(text));
}

// An explicit JSON null, unlike QVariant(), which stands for no value at all.
QVariant null()
{
    return QVariant::fromValue(nullptr);
}

// A type of its own that becomes writable through its qmJSONValue() method, once it has been
// registered.
struct Rate {
    double rate = 0;
    QVariantMap qmJSONValue() const { return { { QStringLiteral("rate"), rate } }; }
};

} // namespace

Q_DECLARE_METATYPE(Rate)

TEST(QmJSON, WriterTable)
{
    struct Case {
        QVariant value;
        // Leaves out invalid variants in maps and lists. An explicit null is still written.
        bool skipNil;
        const char *json;
    };
    const QString nonAscii = QString::fromUtf8("\xc3\xa4\xe2\x82\xac\xf0\x9f\x98\x80"); // ä € 😀
    // Members are ordered with the closing quote (0x22) included: "a b" and "a!" come before "a",
    // because 0x20 and 0x21 are smaller, and "a#" comes after it. Numbers take the shortest digits
    // that fit their type, so a float third is 0.33333334. NaN and infinity have no JSON form and
    // become null.
    const Case cases[] = {
        { QVariantMap { { "b", 2 }, { "a", "x" } }, false, R"({"a":"x","b":2})" },
        { QVariantMap { { "a", 1 }, { "a b", 2 } }, false, R"({"a b":2,"a":1})" },
        { QVariantMap { { "a!", 1 }, { "a", 2 }, { "a#", 3 } }, false, R"({"a!":1,"a":2,"a#":3})" },
        { QVariantMap {}, false, "{}" },
        { QVariantMap { { "n", QVariant() }, { "m", 1 } }, false, R"({"m":1,"n":null})" },
        { QVariantMap { { "n", QVariant() }, { "m", 1 } }, true, R"({"m":1})" },
        { QVariantMap { { "n", null() } }, true, R"({"n":null})" },
        { QVariantList { 1, QVariant(), 2 }, false, "[1,null,2]" },
        { QVariantList { 1, QVariant(), 2 }, true, "[1,2]" },
        { QVariantList {}, false, "[]" },
        { QVariant(), false, "null" },
        { null(), false, "null" },
        { true, false, "true" },
        { false, false, "false" },
        // Numbers equal to 0 or 1 stay numbers.
        { 0, false, "0" },
        { 1, false, "1" },
        { 1.0, false, "1" },
        { dec("1"), false, "1" },
        { dec("0"), false, "0" },
        { qint64(std::numeric_limits<qint64>::max()), false, "9223372036854775807" },
        { quint64(std::numeric_limits<quint64>::max()), false, "18446744073709551615" },
        { -17, false, "-17" },
        { 0.1, false, "0.1" },
        { -2.5e-8, false, "-2.5e-08" },
        { 1.0f / 3.0f, false, "0.33333334" },
        { std::numeric_limits<double>::quiet_NaN(), false, "null" },
        { std::numeric_limits<double>::infinity(), false, "null" },
        { QVariant::fromValue(Decimal::nan()), false, "null" },
        { dec("19.990"), false, "19.99" },
        { dec("-1e-3"), false, "-0.001" },
        { QByteArray("\xfb\xff\xbf", 3), false, R"("-_-_")" },
        { QByteArray(1, '\0'), false, R"("AA")" },
        { QByteArray(), false, R"("")" },
        { QUrl(QStringLiteral("https://example.com/a b?q=1")), false, R"("https://example.com/a%20b?q=1")" },
        { QString("q\"b\\n\n"), false, R"("q\"b\\n\n")" },
        { QString("a/b"), false, R"("a/b")" },
        { QString("\t\b\f\r\x01\x1f"), false, R"("\t\b\f\r\u0001\u001f")" },
        { nonAscii, false, "\"\xc3\xa4\xe2\x82\xac\xf0\x9f\x98\x80\"" },
        { QStringList { "x", "y" }, false, R"(["x","y"])" },
        { QVariantHash { { "b", 1 }, { "a", 2 } }, false, R"({"a":2,"b":1})" },
        { QVariant::fromValue(QList<qint64> { 3, 4 }), false, "[3,4]" },
        { QDateTime(QDate(2024, 3, 15), QTime(13, 45, 30, 5), QTimeZone::utc()), false,
            R"("2024-03-15T13:45:30.005Z")" },
        { QVariantMap { { "o", QVariantMap { { "z", QVariantList { 1, "t" } }, { "k", dec("2.50") } } } },
            false, R"({"o":{"k":2.5,"z":[1,"t"]}})" },
    };
    for (const Case &c : cases)
        EXPECT_EQ(qmJSONString(c.value, c.skipNil), QByteArray(c.json)) << c.json;
}

TEST(QmJSON, LoneSurrogatesBecomeReplacementCharacter)
{
    // The x between them keeps the high and the low half from forming a pair, so each one is
    // replaced on its own.
    QString s;
    s.append(QChar(0xD800));
    s.append(QLatin1Char('x'));
    s.append(QChar(0xDC00));
    EXPECT_EQ(qmJSONString(s), QByteArray("\"\xef\xbf\xbdx\xef\xbf\xbd\""));
    // The output is valid UTF-8 and reads back.
    EXPECT_TRUE(qmJSONParse(qmJSONString(s)).isValid());
}

TEST(QmJSON, MembersSortedByUtf8BytesNotUtf16)
{
    // U+FF21 (3 UTF-8 bytes EF BC A1) sorts before U+1F600 (F0 ...) in UTF-8 but after it in UTF-16.
    const QString fullwidth = QString(QChar(0xFF21));
    const QString emoji = QString::fromUtf8("\xf0\x9f\x98\x80");
    const QVariantMap m { { emoji, 1 }, { fullwidth, 2 }, { QStringLiteral("z"), 3 } };
    // The first bytes decide: 7A for z, then EF, then F0. Comparing UTF-16 units would put the
    // emoji, which starts with D83D, before FF21.
    EXPECT_EQ(qmJSONString(m), QByteArray("{\"z\":3,\"\xef\xbc\xa1\":2,\"\xf0\x9f\x98\x80\":1}"));
    // Escaped keys sort by their escaped text.
    const QVariantMap e { { QStringLiteral("a\""), 1 }, { QStringLiteral("a"), 2 },
        { QStringLiteral("a\n"), 3 } };
    // After the a come a quote (22), a backslash with a quote (5C 22) and a backslash with an n
    // (5C 6E). Sorted by the raw characters, the line feed (0A) would come first.
    EXPECT_EQ(qmJSONString(e), QByteArray(R"({"a":2,"a\"":1,"a\n":3})"));
}

TEST(QmJSON, QuotedAndText)
{
    EXPECT_EQ(qmJSONQuoted(u"a/b"), QStringLiteral("\"a/b\""));
    EXPECT_EQ(qmJSONQuoted(u"\"\\"), QStringLiteral("\"\\\"\\\\\""));
    EXPECT_EQ(qmJSONText(QVariantMap { { "k", QString::fromUtf8("\xc3\xa4") } }),
        QString::fromUtf8("{\"k\":\"\xc3\xa4\"}"));
    std::string out = "x";
    // Adds to the text that is already there; the leading x must survive.
    qmJSONAppend(out, QVariantList { 1, 2 });
    EXPECT_EQ(out, "x[1,2]");
}

TEST(QmJSON, EncodableTypes)
{
    // Has to come before the first use, since the writer learns of the type only through this
    // call.
    qmRegisterJSONEncodable<Rate>();
    const QVariant rate = QVariant::fromValue(Rate { 19 });
    EXPECT_EQ(qmJSONString(rate), QByteArray(R"({"rate":19})"));
    EXPECT_EQ(qmJSONString(QVariantMap { { "r", rate } }), QByteArray(R"({"r":{"rate":19}})"));
    EXPECT_EQ(qmJSONCompatible(rate).toMap().value("rate").toDouble(), 19.0);
}

TEST(QmJSON, Compatible)
{
    // Unlike the writer with skipNil, this conversion drops explicit nulls as well as invalid
    // entries, in maps and in lists. Bytes and URLs turn into texts, while the decimal keeps its
    // type.
    const QVariantMap in { { "a", QVariantList { 1, null(), QVariant(), QByteArray("\xfb\xff\xbf", 3) } },
        { "n", null() }, { "u", QUrl(QStringLiteral("file:///x y")) }, { "b", true }, { "d", dec("1.5") } };
    const QVariantMap out = qmJSONCompatible(in).toMap();
    EXPECT_FALSE(out.contains("n"));
    EXPECT_EQ(out.value("a").toList(), (QVariantList { 1, QStringLiteral("-_-_") }));
    EXPECT_EQ(out.value("u"), QVariant(QStringLiteral("file:///x%20y")));
    EXPECT_EQ(out.value("b"), QVariant(true));
    EXPECT_EQ(out.value("d"), dec("1.5"));
    // At the top there is no container to drop the null from, so the result is an invalid variant.
    EXPECT_FALSE(qmJSONCompatible(null()).isValid());
    // A hash comes back as a map, which gives its keys a fixed order.
    EXPECT_EQ(qmJSONCompatible(QVariantHash { { "k", 1 } }).metaType().id(), QMetaType::QVariantMap);
}

TEST(QmJSON, DecimalFromAny)
{
    EXPECT_EQ(qmDecimalNumberFromAny(QStringLiteral("12.34")), Decimal::fromUtf8("12.34"));
    // A text that is not a number gives a NaN inside a filled optional. Only missing values and
    // types that cannot be converted give an empty one.
    EXPECT_TRUE(qmDecimalNumberFromAny(QStringLiteral("x"))->isNaN());
    EXPECT_FALSE(qmDecimalNumberFromAny(QVariant()).has_value());
    // The double is taken by its short form 0.1 and not by its long binary expansion.
    EXPECT_EQ(qmDecimalNumberFromAny(0.1), Decimal::fromUtf8("0.1"));
    EXPECT_EQ(qmDecimalNumberFromAny(qint64(-7)), Decimal(-7));
    EXPECT_EQ(qmDecimalNumberFromAny(true), Decimal(1));
    EXPECT_EQ(qmDecimalNumberFromAny(dec("5.5")), Decimal::fromUtf8("5.5"));
    EXPECT_FALSE(qmDecimalNumberFromAny(QDateTime::currentDateTime()).has_value());
}

TEST(QmJSON, ParseKeepsNumbersExact)
{
    QString error;
    const QVariant v = qmJSONParse(
        R"({"a":19.99,"i":9223372036854775807,"m":-9223372036854775808,"big":18446744073709551616,)"
        R"("u":9223372036854775808,"e":1.5e3,"z":0,"one":1.0,"s":"\u00e4\ud83d\ude00","t":true,"n":null,"l":[1,[]]})",
        &error);
    ASSERT_TRUE(v.isValid()) << error.toStdString();
    const QVariantMap m = v.toMap();
    EXPECT_EQ(m.value("a"), dec("19.99"));
    // Compared by type as well, because a double of 19.99 might still convert to something equal.
    EXPECT_EQ(m.value("a").metaType(), QMetaType::fromType<Decimal>());
    EXPECT_EQ(m.value("i").metaType().id(), QMetaType::LongLong);
    EXPECT_EQ(m.value("i").toLongLong(), std::numeric_limits<qint64>::max());
    EXPECT_EQ(m.value("m").toLongLong(), std::numeric_limits<qint64>::min());
    EXPECT_EQ(m.value("big"), dec("18446744073709551616"));
    // One above the largest qint64, so it has to become a Decimal. The smallest qint64 still fits
    // and stays an integer.
    EXPECT_EQ(m.value("u"), dec("9223372036854775808"));
    EXPECT_EQ(m.value("e"), dec("1500"));
    EXPECT_EQ(m.value("z").metaType().id(), QMetaType::LongLong);
    // Written as 1.0, the number has a fraction and is a Decimal, while the plain 0 above is an
    // integer.
    EXPECT_EQ(m.value("one"), dec("1"));
    EXPECT_EQ(m.value("s").toString(), QString::fromUtf8("\xc3\xa4\xf0\x9f\x98\x80"));
    EXPECT_EQ(m.value("t"), QVariant(true));
    EXPECT_EQ(m.value("n").metaType().id(), QMetaType::Nullptr);
    EXPECT_EQ(m.value("l").toList().size(), 2);
}

TEST(QmJSON, RoundTripIsByteExact)
{
    // The text is already in the writer's own form: no blanks between tokens, "a b" before "a",
    // and numbers without trailing zeros. Otherwise the bytes could not come back unchanged.
    const QByteArray text
        = R"({"a b":[1,null,true,"x"],"a":{"d":-0.000123,"k":123456789012345678901234567890.5},"z":""})";
    EXPECT_EQ(qmJSONString(qmJSONParse(text)), text);
}

TEST(QmJSON, ExtremeDecimalsReadBack)
{
    for (const char *text : { "99999999999999999999999999999999999999e127", "-1e-128", "123.456e-100" }) {
        const QVariant v = dec(text);
        // If parsing fails, the list is empty and value(0) gives an invalid variant, so the
        // comparison fails without reading out of range.
        EXPECT_EQ(qmJSONParse(qmJSONString(QVariantList { v })).toList().value(0), v) << text;
    }
}

TEST(QmJSON, ParseErrors)
{
    // 1e200 and 1e400 are well-formed JSON but too large for Decimal, and they are refused instead
    // of rounded. 01 fails because of its leading zero.
    for (const char *bad : { "", "{", "[1,]", "{\"a\":1,}", "tru", "1 2", "{\"a\" 1}", "\"\xff\"", "[1e400]",
             "[1e200]", "01" }) {
        QString error;
        EXPECT_FALSE(qmJSONParse(bad, &error).isValid()) << bad;
        EXPECT_FALSE(error.isEmpty()) << bad;
    }
    // One level over the limit must fail with a message about the depth. Exactly the limit,
    // further down, must pass.
    QByteArray deep(kQmJSONMaxDepth + 1, '[');
    deep.append(QByteArray(kQmJSONMaxDepth + 1, ']'));
    QString error;
    EXPECT_FALSE(qmJSONParse(deep, &error).isValid());
    EXPECT_TRUE(error.contains(QStringLiteral("deeper")));
    QByteArray ok(kQmJSONMaxDepth, '[');
    ok.append(QByteArray(kQmJSONMaxDepth, ']'));
    EXPECT_TRUE(qmJSONParse(ok).isValid());
}

TEST(QmJSON, LenientReaders)
{
    // Each reader sets the flag anew, so it has to be checked before the next call overwrites it.
    bool ok = false;
    EXPECT_EQ(qmJSONInt64(true, &ok), 1);
    EXPECT_TRUE(ok);
    EXPECT_EQ(qmJSONInt64(false, &ok), 0);
    EXPECT_TRUE(ok);
    EXPECT_EQ(qmJSONInt64(dec("20240315"), &ok), 20240315);
    EXPECT_TRUE(ok);
    // A fraction is not cut off to 1, and a text is refused even if it holds digits.
    qmJSONInt64(dec("1.5"), &ok);
    EXPECT_FALSE(ok);
    qmJSONInt64(QStringLiteral("3"), &ok);
    EXPECT_FALSE(ok);
    EXPECT_EQ(qmJSONDecimal(true, &ok), Decimal(1));
    EXPECT_TRUE(ok);
    EXPECT_EQ(qmJSONDecimal(qint64(12), &ok), Decimal(12));
    EXPECT_EQ(qmJSONDecimal(dec("1.25"), &ok), Decimal::fromUtf8("1.25"));
    // A failed read returns NaN, which cannot be mistaken for a real 0.
    EXPECT_TRUE(qmJSONDecimal(null(), &ok).isNaN());
    EXPECT_FALSE(ok);
    EXPECT_DOUBLE_EQ(qmJSONDouble(dec("0.5"), &ok), 0.5);
    EXPECT_TRUE(qmJSONBool(qint64(1), &ok));
    EXPECT_TRUE(ok);
    EXPECT_FALSE(qmJSONBool(dec("0"), &ok));
    EXPECT_TRUE(ok);
    EXPECT_EQ(qmJSONData(QStringLiteral("-_-_"), &ok), QByteArray("\xfb\xff\xbf", 3));
    EXPECT_TRUE(ok);
    qmJSONData(QStringLiteral("!!"), &ok);
    EXPECT_FALSE(ok);
    EXPECT_TRUE(qmJSONIsNull(null()));
    EXPECT_TRUE(qmJSONIsNull(QVariant()));
    EXPECT_FALSE(qmJSONIsNull(0));
}

TEST(QmJSON, Base64URL)
{
    // The bytes FB FF BF split into the six-bit values 62, 63, 62 and 63, which are the two
    // characters where this alphabet differs from plain Base64.
    EXPECT_EQ(qmBase64URLString(QByteArray("\xfb\xff\xbf", 3)), QByteArray("-_-_"));
    // Two bytes need only three characters, and the padding is left out.
    EXPECT_EQ(qmBase64URLString("ab"), QByteArray("YWI"));
    bool ok = false;
    EXPECT_EQ(qmBase64URLDecode("YWI", &ok), QByteArray("ab"));
    EXPECT_TRUE(ok);
    // The decoder takes more than the encoder writes: padding is allowed, and + and / work like -
    // and _.
    EXPECT_EQ(qmBase64URLDecode("YWI=", &ok), QByteArray("ab"));
    EXPECT_EQ(qmBase64URLDecode("+/+/", &ok), QByteArray("\xfb\xff\xbf", 3));
    EXPECT_TRUE(ok);
}

TEST(QmJSON, StringMapper)
{
    // The key a appears twice. Going out, the later pair wins and a becomes z. Coming back, both x
    // and z lead to a, so texts with the earlier name can still be read.
    const QMStringMapper m { { "a", "x" }, { "b", "y" }, { "a", "z" } };
    EXPECT_EQ(m.intToExtDict().value("a"), QStringLiteral("z"));
    EXPECT_EQ(m.extToIntDict().value("y"), QStringLiteral("b"));
    EXPECT_EQ(m.extToIntDict().value("x"), QStringLiteral("a"));
    // A name without an entry is returned unchanged.
    EXPECT_EQ(m.toExternal("c"), QStringLiteral("c"));
    EXPECT_EQ(m.toInternal("z"), QStringLiteral("a"));
}
