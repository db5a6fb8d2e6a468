/*
 * Checks how the bridge's records are turned from and into JSON. Decoding must refuse text that
 * does not fit the record, and a helper turns the thrown error into an optional message so that
 * tables can compare it. The encoding tests parse the written text again and look at its keys and
 * value types.
 */
#include "web/BridgeRecords.h"

#include "foundation/QmJSON.h"

#include <gtest/gtest.h>

namespace
{
// Gives no value when decoding succeeds and the error's message when it throws a BridgError. A
// null pointer is passed on as an absent text, which is a different case from an empty one.
template <typename R> std::optional<QString> decodeError(const char *json)
{
    try {
        decodeJSONText<R>(json ? std::optional<QString>(QString::fromUtf8(json)) : std::nullopt);
        return std::nullopt;
    } catch (const BridgError &e) {
        return e.message();
    }
}
} // namespace

TEST(BridgeRecords, ReadyInfoVersionMustBeAnInteger)
{
    // Both keys are required and values are not converted: 1.5 is not rounded and "1" is not read
    // as a number.
    const struct {
        const char *json;
        bool ok;
    } cases[] = {
        { R"({"version":1,"app":"webapp"})", true },
        { R"({"version":1,"app":"webapp","extra":[1]})", true }, // unknown keys ignored
        { R"({"version":1.5,"app":"webapp"})", false },
        { R"({"version":"1","app":"webapp"})", false },
        { R"({"app":"webapp"})", false },
        { R"({"version":1})", false },
        { R"([1])", false },
        { R"(not json)", false },
    };
    for (const auto &c : cases) {
        const auto error = decodeError<BridgeOnReadyInfo>(c.json);
        EXPECT_EQ(!error.has_value(), c.ok) << c.json;
        if (error)
            EXPECT_TRUE(error->startsWith("Decoding error: ")) << error->toStdString();
    }
    EXPECT_EQ(decodeError<BridgeOnReadyInfo>(nullptr), QString("Invalid JSON string"));
    EXPECT_EQ(decodeJSONText<BridgeOnReadyInfo>(QString(R"({"version":3,"app":"w"})")).version, 3);
}

TEST(BridgeRecords, SelectTreeItemNeedsAltAndTakesANullType)
{
    // A missing type and a null type both decode to no value, but alt must be there and must be a
    // real boolean: 1 does not pass for true.
    const auto a = decodeJSONText<BridgeOnSelectTreeItemInfo>(QString(R"({"id":"u1","alt":false})"));
    EXPECT_EQ(a.id, "u1");
    EXPECT_FALSE(a.type.has_value());
    const auto b = decodeJSONText<BridgeOnSelectTreeItemInfo>(QString(R"({"id":"u1","type":null,"alt":true})"));
    EXPECT_FALSE(b.type.has_value());
    EXPECT_TRUE(b.alt);
    EXPECT_TRUE(decodeError<BridgeOnSelectTreeItemInfo>(R"({"id":"u1"})").has_value());
    EXPECT_TRUE(decodeError<BridgeOnSelectTreeItemInfo>(R"({"id":"u1","alt":1})").has_value());
}

TEST(BridgeRecords, OptionalKeysAreLeftOutAndListsStayArrays)
{
    const QVariantMap m = qmJSONParse(encodeJSONText(BridgeEmitDashboardSelectionChangedInfo {}).toUtf8()).toMap();
    EXPECT_FALSE(m.contains("title"));
    // The type is checked because toList() on a missing key would also give an empty list; this
    // shows that an empty list is written as an array.
    EXPECT_EQ(m.value("items").metaType().id(), QMetaType::QVariantList);
    EXPECT_EQ(m.value("itemsPrevious").toList().size(), 0);
    BridgeEmitDashboardSelectionChangedInfo titled;
    titled.items = { "a", "b" };
    titled.title = "March 2026";
    EXPECT_EQ(decodeJSONText<BridgeEmitDashboardSelectionChangedInfo>(encodeJSONText(titled)).title, "March 2026");
    // Events are pretty-printed, REST answers compact.
    EXPECT_TRUE(encodeJSONText(titled).contains('\n'));
    EXPECT_FALSE(encodeJSONData(titled).contains('\n'));
}

TEST(BridgeRecords, EnvResponseHasItsThirteenKeys)
{
    BridgeEnvResponse env;
    env.systemColors = { { "labelColor", "#000000" } };
    const QVariantMap m = qmJSONParse(encodeJSONData(env)).toMap();
    // The size and the names below fix the exact key set together: an added key breaks the size, a
    // renamed one the loop.
    EXPECT_EQ(m.size(), 13);
    for (const char *key : { "did", "cid", "currencyCode", "locale", "language", "region", "decimalSeparator",
             "groupingSeparator", "firstDayOfWeek", "uses24HourClock", "appearanceIsLiquidGlass", "appearanceMode",
             "systemColors" })
        EXPECT_TRUE(m.contains(key)) << key;
    EXPECT_EQ(m.value("systemColors").metaType().id(), QMetaType::QVariantMap);
    // An integer must come back as an integer; a value written as a fraction would be parsed as a
    // double.
    EXPECT_EQ(m.value("firstDayOfWeek").metaType().id(), QMetaType::LongLong);
}
