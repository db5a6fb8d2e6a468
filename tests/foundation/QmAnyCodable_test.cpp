#include "foundation/QmAnyCodable.h"

#include "foundation/Decimal.h"
#include "foundation/QmJSON.h"

#include <QDateTime>
#include <QMap>

#include <gtest/gtest.h>

namespace
{

struct DecodeCase {
    const char *json;
    QMetaType type;
    const char *reencoded;
};

TEST(QmAnyCodable, DecodesEachKindAndEncodesBack)
{
    const DecodeCase cases[] = {
        {"5", QMetaType::fromType<qint64>(), "5"},
        {"5.0", QMetaType::fromType<qint64>(), "5"},
        {"1e3", QMetaType::fromType<qint64>(), "1000"},
        {"-7", QMetaType::fromType<qint64>(), "-7"},
        {"5.5", QMetaType::fromType<Decimal>(), "5.5"},
        {"19.99", QMetaType::fromType<Decimal>(), "19.99"},
        {"9223372036854775808", QMetaType::fromType<Decimal>(), "9223372036854775808"},
        {"\"5\"", QMetaType::fromType<QString>(), "\"5\""},
        {"true", QMetaType::fromType<bool>(), "true"},
        {"null", QMetaType::fromType<std::nullptr_t>(), "null"},
        {"[]", QMetaType::fromType<QVariantList>(), "[]"},
        {"{\"a\":[1,null,{\"b\":2.25}],\"n\":null}", QMetaType::fromType<QVariantMap>(),
         "{\"a\":[1,null,{\"b\":2.25}],\"n\":null}"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.json);
        const QmAnyCodable v = QmAnyCodable::fromJSON(c.json);
        EXPECT_EQ(v.value().metaType(), c.type);
        EXPECT_EQ(v.toJSON(), QByteArray(c.reencoded));
    }
}

TEST(QmAnyCodable, NestedValuesArePlainNotWrappers)
{
    const QmAnyCodable v = QmAnyCodable::fromJSON(R"({"list":[1,"x",null],"none":null})");
    const QVariantMap map = v.value().toMap();
    const QVariantList list = map.value(QStringLiteral("list")).toList();
    ASSERT_EQ(list.size(), 3);
    EXPECT_EQ(list[0].metaType(), QMetaType::fromType<qint64>());
    EXPECT_EQ(list[2].metaType().id(), QMetaType::Nullptr);
    EXPECT_EQ(map.value(QStringLiteral("none")).metaType().id(), QMetaType::Nullptr);
}

TEST(QmAnyCodable, ConstructionUnwrapsOptionals)
{
    EXPECT_TRUE(QmAnyCodable(std::optional<int>()).isNull());
    EXPECT_TRUE(QmAnyCodable(QVariant()).isNull());
    const QmAnyCodable nested(std::optional<std::optional<qint64>>(qint64(5)));
    EXPECT_EQ(nested.value(), QVariant::fromValue(qint64(5)));
    EXPECT_TRUE(QmAnyCodable(std::optional<std::optional<qint64>>(std::optional<qint64>())).isNull());
}

TEST(QmAnyCodable, SmallIntegersEncodeLikeWordSized)
{
    EXPECT_EQ(QmAnyCodable(short(7)).encode(), QVariant::fromValue(qint64(7)));
    EXPECT_EQ(QmAnyCodable(int(-7)).encode(), QVariant::fromValue(qint64(-7)));
    // none inside a caller-built list becomes null
    EXPECT_EQ(QmAnyCodable(QVariantList{QVariant(), short(1)}).toJSON(), QByteArray("[null,1]"));
}

TEST(QmAnyCodable, AHashEncodesAsTheMapOfItsMembers)
{
    const QVariantHash hash { { "b", short(2) }, { "a", QVariantHash { { "c", int(3) } } } };
    const QVariantMap expected { { "b", QVariant::fromValue(qint64(2)) },
        { "a", QVariantMap { { "c", QVariant::fromValue(qint64(3)) } } } };
    EXPECT_EQ(QmAnyCodable(hash).encode(), QVariant(expected));
}

TEST(QmAnyCodable, UnsupportedKindsFailToEncode)
{
    struct Case {
        QVariant value;
        QString path;
        QString description;
    };
    const QDateTime date(QDate(2024, 1, 2), QTime(3, 4), Qt::UTC);
    QMap<int, QVariant> intKeys{{1, 2}};
    const Case cases[] = {
        {QVariant::fromValue(date), QString(), QStringLiteral("Unsupported type: QDateTime")},
        {QVariant::fromValue(1.5f), QString(), QStringLiteral("Unsupported type: float")},
        {QVariant::fromValue(5u), QString(), QStringLiteral("Unsupported type: uint")},
        {QVariant::fromValue(quint64(5)), QString(), QStringLiteral("Unsupported type: qulonglong")},
        {QVariant::fromValue(intKeys), QString(), QStringLiteral("Unsupported type: QMap<int,QVariant>")},
        {QVariantMap{{QStringLiteral("ok"), 1}, {QStringLiteral("when"), date}}, QStringLiteral("when"),
         QStringLiteral("Unsupported type: QDateTime")},
        {QVariantList{1, QVariantList{2, 3u}}, QStringLiteral("1.1"), QStringLiteral("Unsupported type: uint")},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.description.toStdString());
        try {
            (void)QmAnyCodable(c.value).encode();
            ADD_FAILURE() << "encoded";
        } catch (const QmAnyCodableError &e) {
            EXPECT_EQ(e.code(), QmAnyCodableError::InvalidValue);
            EXPECT_EQ(e.description(), c.description);
            EXPECT_EQ(e.codingPath(), c.path);
        }
    }
}

TEST(QmAnyCodable, WritesAndReadsAsEncodeAndDecodeDo)
{
    const QDateTime date(QDate(2024, 1, 2), QTime(3, 4), Qt::UTC);
    const QVariantList values {
        QVariantMap { { QStringLiteral("b"), short(2) },
            { QStringLiteral("a"), QVariantList { 1, QVariant(), QVariant::fromValue(long(3)) } } },
        QVariantHash { { QStringLiteral("a b"), QVariantHash { { QStringLiteral("c"), int(3) } } },
            { QStringLiteral("a"), 1.5 } },
        QVariantList { QVariant::fromValue(Decimal::fromUtf8("19.99")), QVariant::fromValue(nullptr), true,
            QStringLiteral("x") },
        QVariantMap { { QStringLiteral("ok"), 1 }, { QStringLiteral("when"), date } },
        QVariantList { 1, QVariantHash { { QStringLiteral("k"), 3u } } },
        QVariantList { QVariantMap { { QStringLiteral("f"), QVariant::fromValue(1.5f) } } },
        QVariant::fromValue(QByteArray("data")),
        QStringList { QStringLiteral("a") },
    };
    for (const QVariant &value : values) {
        const QmAnyCodable codable(value);
        QByteArray expected;
        QString expectedError;
        try {
            expected = qmJSONString(codable.encode());
        } catch (const QmAnyCodableError &e) {
            expectedError = e.message();
        }
        try {
            EXPECT_EQ(codable.toJSON(), expected);
            EXPECT_TRUE(expectedError.isEmpty()) << expected.toStdString();
        } catch (const QmAnyCodableError &e) {
            EXPECT_EQ(e.message(), expectedError);
        }
    }
    for (const char *text :
        { "5.0", "[1e3,-2.50,1.0e-1,9223372036854775807.0,9223372036854775808.0,-9223372036854775808.0]",
            "{\"a\":{\"b\":[100e-2,0.0,-0.0]}}", "\"1.0\"", "18446744073709551616" }) {
        const QmAnyCodable read = QmAnyCodable::fromJSON(text);
        const QmAnyCodable decoded = QmAnyCodable::decode(qmJSONParse(text));
        EXPECT_EQ(qmJSONString(read.value()), qmJSONString(decoded.value())) << text;
        EXPECT_EQ(read.value(), decoded.value()) << text;
        const QVariantList list = read.value().toList();
        for (qsizetype i = 0; i < list.size(); ++i)
            EXPECT_EQ(list[i].metaType(), decoded.value().toList()[i].metaType()) << text << " " << i;
    }
    EXPECT_EQ(QmAnyCodable::fromJSON("5.0").value().metaType(), QMetaType::fromType<qint64>());
}

TEST(QmAnyCodable, DecodingFailsAtTheOutermostLevel)
{
    const QVariantMap bad{{QStringLiteral("a"), QVariantList{1, QVariant::fromValue(QDate(2024, 1, 1))}}};
    try {
        (void)QmAnyCodable::decode(bad, QStringLiteral("changes"));
        ADD_FAILURE() << "decoded";
    } catch (const QmAnyCodableError &e) {
        EXPECT_EQ(e.code(), QmAnyCodableError::DataCorrupted);
        EXPECT_EQ(e.description(), QStringLiteral("Unsupported type"));
        EXPECT_EQ(e.codingPath(), QStringLiteral("changes"));
    }
    EXPECT_THROW((void)QmAnyCodable::fromJSON("{nope"), QmAnyCodableError);
}

} // namespace
