// The reader against the one it replaced: nlohmann's SAX parser feeding the same in-memory kinds.
// Every text must give the same value (kinds, digits, key order, null texts) or be refused by both.
#include "foundation/QmCNumericScope.h"
#include "foundation/QmJSON.h"

#include <QByteArray>
#include <QStringList>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

namespace
{

using json = nlohmann::json;

// Receives the parser's events and builds the value from them. Open containers lie on a stack, and
// each finished value goes into the innermost one, or into root when none is open. A callback that
// returns false stops the parse.
class OldBuilder
{
public:
    QVariant root;

    // A JSON null is a valid variant holding nullptr. An invalid variant is kept for a refused
    // text, so the two stay apart.
    bool null() { return add(QVariant::fromValue(nullptr)); }
    bool boolean(bool b) { return add(QVariant(b)); }
    bool number_integer(json::number_integer_t i) { return add(QVariant(qint64(i))); }
    bool number_unsigned(json::number_unsigned_t u)
    {
        // The parser reports integers without a minus sign as unsigned. Those that fit become
        // qint64, so 5 and -5 have the same kind. 9223372036854775808 is one too large and becomes
        // a Decimal.
        if (u <= json::number_unsigned_t(std::numeric_limits<qint64>::max()))
            return add(QVariant(qint64(u)));
        return add(QVariant::fromValue(Decimal::fromParts(__int128(u), 0)));
    }
    bool number_float(json::number_float_t, const json::string_t &lexeme)
    {
        // The digits are read from the source text and not from the double, so 19.99 stays exact.
        // Integers beyond 64 bits, such as 18446744073709551616, arrive here as well. A NaN means
        // that Decimal could not take the number, and the whole text is refused.
        const Decimal d = Decimal::fromUtf8(lexeme);
        return !d.isNaN() && add(QVariant::fromValue(d));
    }
    bool string(json::string_t &s) { return add(QString::fromStdString(s)); }
    // JSON text has no binary values; the parser's interface asks for the method all the same.
    bool binary(json::binary_t &) { return false; }
    bool start_object(std::size_t)
    {
        // Checked before the push, so exactly kQmJSONMaxDepth containers may be open at once and
        // the next one ends the parse.
        if (m_stack.size() >= size_t(kQmJSONMaxDepth))
            return false;
        m_stack.push_back(Frame { true, {}, {}, {} });
        return true;
    }
    bool key(json::string_t &k)
    {
        // The key waits in its frame until the value is complete. If the value is a container,
        // that one gets a frame of its own, and the key is still here when it closes.
        m_stack.back().key = QString::fromStdString(k);
        return true;
    }
    bool end_object() { return leave(); }
    bool start_array(std::size_t)
    {
        if (m_stack.size() >= size_t(kQmJSONMaxDepth))
            return false;
        m_stack.push_back(Frame { false, {}, {}, {} });
        return true;
    }
    bool end_array() { return leave(); }
    // The position and message are dropped, since the comparison only needs to know that the text
    // was refused.
    bool parse_error(std::size_t, const std::string &, const nlohmann::detail::exception &) { return false; }

private:
    struct Frame {
        bool isObject;
        QVariantMap map;
        QVariantList list;
        QString key;
    };
    bool leave()
    {
        // The frame has to leave the stack before add() runs. Otherwise the finished container
        // would be added to itself instead of its parent. For [[1]] the inner list is popped and
        // appended to the outer one, which then becomes root.
        Frame f = std::move(m_stack.back());
        m_stack.pop_back();
        return add(f.isObject ? QVariant(std::move(f.map)) : QVariant(std::move(f.list)));
    }
    // Inserting under a repeated key replaces the earlier value: {"b":1,"a":2,"b":3} ends with b
    // as 3. The map also sorts its keys, so their order in the text is not kept.
    bool add(QVariant v)
    {
        if (m_stack.empty())
            root = std::move(v);
        else if (Frame &top = m_stack.back(); top.isObject)
            top.map.insert(top.key, std::move(v));
        else
            top.list.append(std::move(v));
        return true;
    }
    std::vector<Frame> m_stack;
};

// Returns an invalid variant for a refused text, even if the builder had already stored part of a
// value. The last argument of sax_parse demands that the whole input is used, so "1 2" fails after
// a good first number.
QVariant oldParse(const QByteArray &text)
{
    OldBuilder builder;
    const auto *begin = reinterpret_cast<const unsigned char *>(text.constData());
    // A named local, so that it lasts until the parse is over; an unnamed temporary would end on
    // this line.
    const QmCNumericScope cNumbers;
    try {
        if (json::sax_parse(begin, begin + text.size(), &builder, json::input_format_t::json, true))
            return builder.root;
    } catch (const std::exception &) {
    }
    return {};
}

// Kind and content, down to the UTF-16 units of texts and whether a text is null.
std::string describe(const QVariant &v)
{
    // A null and an empty QString compare equal, so the prefix tells them apart. The blank after
    // each number keeps units from running together: 1 and 23 give "1 23 ", while 12 and 3 give
    // "12 3 ".
    const auto text = [](const QString &s) {
        std::string out = s.isNull() ? "s0:" : "s:";
        for (const QChar c : s)
            out += std::to_string(c.unicode()) + ' ';
        return out;
    };
    if (!v.isValid())
        return "invalid";
    // Decimal gets its type id at run time, so it cannot be a case label below and is handled
    // first.
    if (v.metaType() == QMetaType::fromType<Decimal>()) {
        const Decimal d = v.value<Decimal>();
        // The exponent is written too, so two decimals of equal value but different scale do not
        // pass as the same.
        return "d:" + d.toString().toStdString() + "e" + std::to_string(d.exponent());
    }
    switch (v.metaType().id()) {
    case QMetaType::Nullptr:
        return "null";
    case QMetaType::Bool:
        return v.toBool() ? "true" : "false";
    // Only the 64-bit kind is listed. A plain int would reach the default branch and show up as a
    // difference, even with the same number in it.
    case QMetaType::LongLong:
        return "i:" + std::to_string(v.toLongLong());
    case QMetaType::QString:
        return text(v.toString());
    case QMetaType::QVariantList: {
        std::string out = "[";
        for (const QVariant &e : v.toList())
            out += describe(e) + ",";
        return out + "]";
    }
    case QMetaType::QVariantMap: {
        std::string out = "{";
        const QVariantMap m = v.toMap();
        for (auto it = m.cbegin(); it != m.cend(); ++it)
            out += text(it.key()) + "=" + describe(it.value()) + ",";
        return out + "}";
    }
    default:
        return std::string("other:") + v.metaType().name();
    }
}

// Two refusals both read "invalid" and so agree. The error text is checked on its own: it must be
// empty exactly when a value came back.
void expectSameAsOld(const QByteArray &text)
{
    QString error;
    const QVariant now = qmJSONParse(text, &error);
    const QVariant old = oldParse(text);
    EXPECT_EQ(describe(now), describe(old)) << "input: " << text.toStdString();
    EXPECT_EQ(now.isValid(), error.isEmpty()) << "input: " << text.toStdString();
}

} // namespace

TEST(QmJSONReader, SameValuesAndRefusalsAsBefore)
{
    const std::vector<QByteArray> cases = {
        // blanks, literals, structure
        "",
        " ",
        "null",
        " \t\r\n[ 1 , 2 ]\n",
        "\f[]",
        "\v[]",
        "[1]\xc2\xa0",
        "true",
        "tru",
        "truex",
        "nul",
        "False",
        "{}",
        "[]",
        "[[]]",
        "{\"a\":{}}",
        "[1,]",
        "[,1]",
        "{\"a\":1,}",
        "{,}",
        "{\"a\" 1}",
        "{\"a\":}",
        "{1:2}",
        "{'a':1}",
        "[1 2]",
        "1 2",
        "[1]]",
        "{\"a\":1}}",
        "/*c*/1",
        "1//c",
        "[1;2]",
        // byte order marks
        "\xef\xbb\xbf{}",
        "\xef\xbb\xbf",
        "\xef\xbb{}",
        "\xef\xbb\xbf\xef\xbb\xbf{}",
        " \xef\xbb\xbf{}",
        // repeated keys and key order
        "{\"b\":1,\"a\":2,\"b\":3}",
        "{\"z\":1,\"y\":2,\"x\":{\"b\":[],\"a\":null}}",
        "{\"\":1,\"\":2}",
        "{\"a\\u0000b\":1,\"a\":2}",
        // texts and escapes
        "\"\"",
        "\"abc\"",
        "\"\\\"\\\\\\/\\b\\f\\n\\r\\t\"",
        "\"\\u0000\"",
        "\"\\u00e4\\u00C4\"",
        "\"\\u20ac\"",
        "\"\\x41\"",
        "\"\\a\"",
        "\"\\'\"",
        "\"\\u12\"",
        "\"\\u12g4\"",
        "\"\\U0041\"",
        "\"a\tb\"",
        "\"a\nb\"",
        "\"\x01\"",
        "\"\x1f\"",
        "\"\x7f\"",
        "\"abc",
        "\"abc\\",
        "\"abc\\\"",
        "\"a\\\"b\"",
        // surrogates
        "\"\\ud83d\\ude00\"",
        "\"\\uD83D\\uDE00x\"",
        "\"\\ud83d\"",
        "\"\\ud83dx\"",
        "\"\\ud83d\\u0041\"",
        "\"\\ude00\"",
        "\"\\ude00\\ud83d\"",
        "\"\\ud83d\\ud83d\\ude00\"",
        "\"\\udbff\\udfff\"",
        "\"\\ud800\\udc00\"",
        "\"\\ud83d\\",
        "\"\\ud83d\\u",
        "\"\\ud83d\\ude0\"",
        // raw UTF-8, good and bad
        "\"\xc3\xa4\"",
        "\"\xe2\x82\xac\"",
        "\"\xf0\x9f\x98\x80\"",
        "\"\xf4\x8f\xbf\xbf\"",
        "\"\xf4\x90\x80\x80\"",
        "\"\xc0\xaf\"",
        "\"\xc1\xbf\"",
        "\"\xe0\x80\xaf\"",
        "\"\xe0\xa0\x80\"",
        "\"\xed\x9f\xbf\"",
        "\"\xed\xa0\x80\"",
        "\"\xee\x80\x80\"",
        "\"\xf0\x80\x80\x80\"",
        "\"\xf0\x90\x80\x80\"",
        "\"\xf5\x80\x80\x80\"",
        "\"\xff\"",
        "\"\x80\"",
        "\"\xc3\"",
        "\"\xc3x\"",
        "\"\xe2\x82\"",
        "\"\xf0\x9f\x98\"",
        "[\xc3\xa4]",
        // numbers
        "0",
        "-0",
        "-0.0",
        "00",
        "01",
        "-01",
        "1.",
        ".5",
        "-",
        "-a",
        "+1",
        "1e",
        "1e+",
        "1E-",
        "1e5",
        "1E+2",
        "2e-3",
        "1.5e3",
        "5.0",
        "1.10",
        "19.99",
        "-19.99",
        "0.000123",
        "1e-400",
        "0e99999999999",
        "1e400",
        "-1e400",
        "1e200",
        "1e165",
        "1e166",
        "9.99e164",
        "123.456e-100",
        "1e-129",
        "0.1e-127",
        "1x",
        "[1x]",
        "1.5.2",
        "9223372036854775807",
        "9223372036854775808",
        "-9223372036854775808",
        "-9223372036854775809",
        "18446744073709551615",
        "18446744073709551616",
        "-18446744073709551616",
        "123456789012345678901234567890.5",
        "12345678901234567890123456789012345678901234567890",
        "0.12345678901234567890123456789012345678901234567890",
        "99999999999999999999999999999999999999e127",
        "999999999999999999999999999999999999995e127",
        "[-]",
        "[1,-]",
        "{\"a\":-}",
        "[0.5,1e2,-7]",
    };
    for (const QByteArray &text : cases)
        expectSameAsOld(text);
}

TEST(QmJSONReader, DeepNestingAsBefore)
{
    // The depths lie on both sides of the limit: with kQmJSONMaxDepth containers the text is
    // accepted, with one more it is refused.
    for (const int depth : { 1, kQmJSONMaxDepth - 1, kQmJSONMaxDepth, kQmJSONMaxDepth + 1, 5000 }) {
        expectSameAsOld(QByteArray(depth, '[') + QByteArray(depth, ']'));
        // One closing bracket short, which for depth 1 leaves just "[".
        expectSameAsOld(QByteArray(depth, '[') + QByteArray(depth - 1, ']'));
        QByteArray objects;
        // Nested objects go through the key path as well. Depth 2 gives {"k":{"k":1}}.
        for (int i = 0; i < depth; ++i)
            objects += "{\"k\":";
        objects += "1" + QByteArray(depth, '}');
        expectSameAsOld(objects);
    }
}

TEST(QmJSONReader, EveryTruncationAndSplicedByteAsBefore)
{
    // One text with a byte order mark, all value kinds, an escaped and a raw character, a
    // surrogate pair and an integer beyond 64 bits, so that a cut or a changed byte can hit each
    // of them.
    const QByteArray document
        = "\xef\xbb\xbf{\"uid\":\"doc1\",\"gross\":-12.50,\"n\":null,\"t\":[true,false,{}],"
          "\"s\":\"\\u00e4\xc3\xa4\\ud83d\\ude00\\n\",\"big\":18446744073709551616,\"e\":1.5E+3,"
          "\"k\":[[],{\"x\":0}]}";
    // Runs from the empty text up to and including the whole document.
    for (qsizetype n = 0; n <= document.size(); ++n)
        expectSameAsOld(document.left(n));
    // Each byte in turn is replaced by each of the 15 characters, and the length stays the same.
    // Some results are still valid JSON, such as a digit turned into 0, and then both parsers must
    // read the same changed value.
    for (qsizetype i = 0; i < document.size(); ++i) {
        for (const char c :
            { ' ', '"', '\\', ',', ':', '}', ']', '0', '-', 'e', '.', 'u', '\x01', '\x80', '\xc3' }) {
            QByteArray spliced = document;
            spliced[i] = c;
            expectSameAsOld(spliced);
        }
    }
}

TEST(QmJSONReader, ManyKeysAndValuesKeepTheirOwnTexts)
{
    // More distinct keys and short values than any sharing of texts holds, parsed twice on one thread.
    QByteArray document = "{";
    // 7919 and 3001 share no factor, so the 3000 keys are all different but come in mixed order:
    // 0k, 1917k, 833k and so on.
    for (int i = 0; i < 3000; ++i)
        document += (i ? ",\"" : "\"") + QByteArray::number(i * 7919 % 3001) + "k\":\"v"
            + QByteArray::number(i) + "\"";
    // Lengths next to 32 and 64, for keys and values alike. These five members bring the total to
    // 3005.
    for (const int n : { 31, 32, 33, 64, 65 })
        document += ",\"" + QByteArray(n, 'x') + "\":\"" + QByteArray(n, 'y') + "\"";
    document += "}";
    for (int round = 0; round < 2; ++round) {
        expectSameAsOld(document);
        const QVariantMap map = qmJSONParse(document).toMap();
        EXPECT_EQ(map.size(), 3005);
        EXPECT_EQ(map.value(QStringLiteral("0k")).toString(), QStringLiteral("v0"));
        // The last key of the loop: 2999 * 7919 leaves 2168 when divided by 3001, so 2168k must
        // hold v2999.
        EXPECT_EQ(map.value(QString::number(2999 * 7919 % 3001) + QLatin1Char('k')).toString(),
            QStringLiteral("v2999"));
    }
}

TEST(QmJSONReader, ChangingAParsedTextLeavesLaterParsesAlone)
{
    QVariantMap first = qmJSONParse(R"({"currency":"EUR"})").toMap();
    QString currency = first.value(QStringLiteral("currency")).toString();
    // Once by growing the text and once by writing into it, which makes it XUR!. If either reached
    // a text that the reader keeps for reuse, the second parse would return it.
    currency.append(QLatin1Char('!'));
    currency[0] = QLatin1Char('X');
    first.insert(QStringLiteral("currency"), currency);
    const QVariantMap second = qmJSONParse(R"({"currency":"EUR"})").toMap();
    EXPECT_EQ(second.value(QStringLiteral("currency")).toString(), QStringLiteral("EUR"));
    EXPECT_EQ(second.firstKey(), QStringLiteral("currency"));
}

TEST(QmJSONReader, LongTextsWithOneSpecialByteAsBefore)
{
    // Some of these stay inside the text, such as the escapes, and some make it invalid, such as a
    // bare control byte or half a character. The lone quote ends the text early.
    for (const QByteArray &special : { QByteArray("\\n"), QByteArray("\\\""), QByteArray("\\u00e4"),
             QByteArray("\x01"), QByteArray("\x7f"), QByteArray("\xc3\xa4"), QByteArray("\x80"),
             QByteArray("\xe2\x82"), QByteArray("\"") }) {
        // Every length up to 40 with the special bytes at every position, which makes 861 bodies
        // for each entry. A reader that takes several bytes at a time meets them at each offset of
        // its step.
        for (int length = 0; length <= 40; ++length) {
            for (int at = 0; at <= length; ++at) {
                QByteArray body(length, 'a');
                body.insert(at, special);
                expectSameAsOld("\"" + body + "\"");
                // The same body as a key, since keys and values may be read in different ways.
                expectSameAsOld("{\"" + body + "\":1}");
            }
        }
    }
}

TEST(QmJSONReader, WrittenTextsEscapeEveryPosition)
{
    struct Case {
        QString character;
        QByteArray written;
    };
    // A lone surrogate has no UTF-8 form and is written as the replacement character, EF BF BD.
    // U+FFFF is not a surrogate and keeps its own three bytes.
    const std::vector<Case> cases = {
        { QStringLiteral("\""), "\\\"" },
        { QStringLiteral("\\"), "\\\\" },
        { QStringLiteral("\n"), "\\n" },
        { QString(QChar(1)), "\\u0001" },
        { QStringLiteral(" "), " " },
        { QStringLiteral("!"), "!" },
        { QStringLiteral("/"), "/" },
        { QString(QChar(0x7f)), "\x7f" },
        { QString::fromUtf8("\xc3\xa4"), "\xc3\xa4" },
        { QString::fromUtf8("\xe2\x82\xac"), "\xe2\x82\xac" },
        { QString::fromUtf8("\xf0\x9f\x98\x80"), "\xf0\x9f\x98\x80" },
        { QString(QChar(0xD800)), "\xef\xbf\xbd" },
        { QString(QChar(0xFFFF)), "\xef\xbf\xbf" },
    };
    for (const Case &c : cases) {
        for (int length = 0; length <= 24; ++length) {
            for (int at = 0; at <= length; ++at) {
                QString text(length, QLatin1Char('b'));
                // Each b is one UTF-16 unit and one UTF-8 byte, so the same position fits both the
                // text and the expected bytes, even for characters of several bytes.
                text.insert(at, c.character);
                QByteArray expected(length, 'b');
                expected.insert(at, c.written);
                EXPECT_EQ(qmJSONString(text), "\"" + expected + "\"") << at << " of " << length;
            }
        }
    }
    // Keys that differ after a long common run are still written in member order.
    const QVariantMap map { { QStringLiteral("abcdefghijkl"), 1 }, { QStringLiteral("abcdefghijkl m"), 2 },
        { QStringLiteral("abcdefghijklmnop\xe4"), 3 }, { QStringLiteral("abcdefghijklmnop"), 4 } };
    // The closing quote (0x22) takes part in the comparison. A blank (0x20) comes before it, so
    // the longer key with the blank is first. The letter m and the byte C3 come after it, so there
    // the shorter key leads.
    EXPECT_EQ(qmJSONString(map),
        QByteArray("{\"abcdefghijkl "
                   "m\":2,\"abcdefghijkl\":1,\"abcdefghijklmnop\":4,\"abcdefghijklmnop\xc3\xa4\":3}"));
}
