#include "storage/QmJSONDiff.h"

#include "foundation/QmJSON.h"

#include <gtest/gtest.h>

namespace {
std::optional<QString> text(const char *s) { return s ? std::optional(QString::fromUtf8(s)) : std::nullopt; }
QByteArray diffText(const char *oldText, const char *newText)
{
    const auto diff = jsonTextDiff(text(oldText), text(newText));
    return diff ? qmJSONString(*diff) : QByteArray("absent");
}
} // namespace

TEST(QmJSONDiff, TextDiffTable)
{
    struct Case {
        const char *oldText, *newText, *expected;
    } cases[] = {
        {R"({"a":1})", R"({"a":1})", "absent"},
        {R"({"a":1,"b":2})", R"({"a":1})", R"({"b":null})"},
        {R"({"a":1})", R"({"a":2})", R"({"a":2})"},
        {R"({"a":1})", R"({"a":1.0})", "absent"},
        {R"({"n":{"x":1,"y":2}})", R"({"n":{"x":1,"y":3}})", R"({"n":{"y":3}})"},
        {nullptr, R"({"a":1})", R"({"a":1})"},
        {"not json", R"({"a":1})", R"({"a":1})"},
        {R"({"a":1})", nullptr, "absent"},
        {R"({})", R"({"e":{}})", "absent"},
        {R"({"a":{"x":1}})", R"({"a":5})", R"({"a":5})"},
        {R"({"a":5})", R"({"a":{"x":1}})", R"({"a":{"x":1}})"},
        {R"({"a":null})", R"({"a":null})", "absent"},
        {R"({"a":[1,2]})", R"({"a":[2,1]})", R"({"a":[2,1]})"},
        {R"({"a":true})", R"({"a":1})", R"({"a":1})"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(diffText(c.oldText, c.newText), QByteArray(c.expected))
            << (c.oldText ? c.oldText : "absent") << " -> " << (c.newText ? c.newText : "absent");
}

TEST(QmJSONDiff, ValuesEqualDistinguishesAbsentFromNull)
{
    EXPECT_TRUE(jsonValuesEqual(QVariant(), QVariant()));
    EXPECT_FALSE(jsonValuesEqual(QVariant(), QVariant::fromValue(nullptr)));
    EXPECT_TRUE(jsonValuesEqual(QVariant::fromValue(nullptr), QVariant::fromValue(nullptr)));
    EXPECT_TRUE(jsonValuesEqual(qmJSONParse(R"({"a":[1,{"b":"x"}]})"), qmJSONParse(R"({"a":[1,{"b":"x"}]})")));
}
