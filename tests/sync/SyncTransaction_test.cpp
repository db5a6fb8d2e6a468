#include "sync/SyncTransaction.h"

#include "foundation/QmCrypto.h"
#include "foundation/QmJSON.h"

#include <gtest/gtest.h>

namespace {
SyncTransactionErrorCode errorOf(const QByteArray &data, bool lenient = false)
{
    try {
        (void)parseTransaction(data, lenient);
    } catch (const SyncTransactionError &e) {
        return e.transactionCode();
    }
    return SyncTransactionErrorCode(-1);
}
QByteArray header(const QByteArray &body, qint64 s)
{
    return QStringLiteral(R"({"c":"%1","s":%2,"t":1,"v":1})").arg(qmHashString(body)).arg(s).toUtf8();
}
} // namespace

TEST(SyncTransaction, EmptyChangeListEncodesAndParses)
{
    const QByteArray data = writeRawTransaction({}, 42, QStringLiteral("prev"));
    EXPECT_TRUE(data.endsWith("\n"));
    const auto parsed = parseTransaction(data, false);
    EXPECT_EQ(parsed.header.s, 0);
    EXPECT_EQ(parsed.header.c, qmHashString(QByteArray()));
    EXPECT_EQ(parsed.header.t, 42);
    EXPECT_EQ(parsed.header.p.value(), "prev");
    EXPECT_TRUE(parsed.lines.isEmpty());
}

TEST(SyncTransaction, HeaderKeysInOrderAndLinesCanonical)
{
    const QVariantMap change = qmJSONParse(R"({"_type":"doc","_id":"u","gross":19.99,"title":"a/b","_v":1})").toMap();
    const QByteArray data = writeRawTransaction({change, change}, 7, QStringLiteral("p"), QStringLiteral("dev"), QStringLiteral("bv"));
    const QByteArray head = data.left(data.indexOf('\n'));
    const QList<QByteArray> keys{"\"app\"", "\"b\"", "\"c\"", "\"did\"", "\"p\"", "\"s\"", "\"t\"", "\"v\""};
    qsizetype last = -1;
    for (const QByteArray &key : keys) {
        const qsizetype at = head.indexOf(key);
        ASSERT_GT(at, last) << key.constData();
        last = at;
    }
    const QByteArray body = data.mid(data.indexOf('\n') + 1);
    EXPECT_EQ(body, R"({"_id":"u","_type":"doc","_v":1,"gross":19.99,"title":"a/b"})"
                    "\n"
                    R"({"_id":"u","_type":"doc","_v":1,"gross":19.99,"title":"a/b"})");
    const auto parsed = parseTransaction(data, false);
    EXPECT_EQ(parsed.lines.size(), 2);
    EXPECT_EQ(parsed.header.app.value(), "bv");
    EXPECT_EQ(parsed.header.did.value(), "dev");
    // A later file carries neither app nor did.
    EXPECT_FALSE(writeRawTransaction({change}, 7, QStringLiteral("p")).contains("\"app\""));
}

TEST(SyncTransaction, DamageTable)
{
    const QByteArray body = R"({"_id":"a"})";
    const QByteArray good = header(body, body.size()) + "\n" + body;
    EXPECT_NO_THROW((void)parseTransaction(good, false));
    struct Case {
        const char *name;
        QByteArray data;
        SyncTransactionErrorCode strict;
        bool lenientOk;
    } cases[] = {
        {"empty file", "", SyncTransactionErrorCode::missingData, false},
        {"header without line feed", header("", 0), SyncTransactionErrorCode::invalidHeader, false},
        {"garbled header", "{not json\n" + body, SyncTransactionErrorCode::invalidHeader, false},
        {"header missing c", R"({"s":0,"t":1,"v":1})" "\n", SyncTransactionErrorCode::invalidHeader, false},
        {"negative b", R"({"b":-1,"c":"x","s":0,"t":1,"v":1})" "\n", SyncTransactionErrorCode::invalidHeader, false},
        {"b above 32 bits", R"({"b":4294967296,"c":"x","s":0,"t":1,"v":1})" "\n", SyncTransactionErrorCode::invalidHeader, false},
        {"trailing line feed", good + "\n", SyncTransactionErrorCode::dataCorruption, true},
        {"truncated body", good.left(good.size() - 3), SyncTransactionErrorCode::dataCorruption, true},
        {"flipped byte", QByteArray(good).replace("\"a\"", "\"b\""), SyncTransactionErrorCode::invalidChecksum, true},
        {"changed length and bytes", header(body, body.size()) + "\n" + body + "xx", SyncTransactionErrorCode::dataCorruption, true},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(errorOf(c.data), c.strict) << c.name;
        if (c.lenientOk)
            EXPECT_EQ(errorOf(c.data, true), SyncTransactionErrorCode(-1)) << c.name;
    }
    // A header and one line feed with "s" 0 parses.
    EXPECT_NO_THROW((void)parseTransaction(header("", 0) + "\n", false));
}

TEST(SyncTransaction, LenientReadingSkipsGarbledLines)
{
    const QByteArray body = "{\"n\":1}\n{garbage\n{\"n\":3}";
    const QByteArray data = header(body, body.size()) + "\n" + body;
    EXPECT_EQ(errorOf(data), SyncTransactionErrorCode::invalidLine);
    const auto parsed = parseTransaction(data, true);
    ASSERT_EQ(parsed.lines.size(), 2);
    EXPECT_EQ(parsed.lines[1].toMap().value("n").toLongLong(), 3);
}

TEST(SyncTransaction, InitialChangesFillDefaultsAndSkipBadValues)
{
    const QVariantList input{
        QVariant(5),
        qmJSONParse(R"({"title":"no type"})"),
        qmJSONParse(R"({"_type":"doc","title":"t","notes":null})"),
        qmJSONParse(R"({"_type":"tag","_id":"x","_v":4,"_deleted":true})"),
    };
    const auto parsed = parseTransaction(transactionInitalChanges(input, QStringLiteral("checksum"), "device"), false);
    ASSERT_EQ(parsed.lines.size(), 2);
    const QVariantMap first = parsed.lines[0].toMap();
    EXPECT_EQ(first.value("_v").toLongLong(), 0);
    EXPECT_EQ(first.value("_id").toString().size(), 26);
    EXPECT_EQ(first.value("_deleted").toBool(), false);
    EXPECT_FALSE(first.contains("notes"));
    EXPECT_EQ(parsed.lines[1].toMap().value("_v").toLongLong(), 4);
    EXPECT_EQ(parsed.header.app.value(), "bv");
    EXPECT_EQ(parsed.header.did.value(), "device");
    EXPECT_EQ(parsed.header.p.value(), "checksum");
}

TEST(SyncTransaction, LargeInitialChangesKeepTheirOrderWithWholeRunsLeftOut)
{
    // Long enough to be written in several slices; one run of left-out values spans a whole slice
    // and the list ends with some.
    QVariantList input;
    for (int i = 0; i < 30000; ++i) {
        const bool leftOut = (i >= 8000 && i < 17000) || i % 1000 == 7 || i >= 29990;
        input << (leftOut ? QVariant(i) : QVariant(QVariantMap{{"_type", "doc"}, {"_id", QString::number(i)}}));
    }
    const auto parsed = parseTransaction(transactionInitalChanges(input, QStringLiteral("c"), "device"), false);
    QStringList ids;
    for (const QVariant &line : parsed.lines)
        ids << line.toMap().value("_id").toString();
    QStringList expected;
    for (int i = 0; i < 30000; ++i)
        if (input[i].typeId() == QMetaType::QVariantMap)
            expected << QString::number(i);
    EXPECT_EQ(ids, expected);
}
