/*
 * Checks a value wrapped with its own lock, and free helpers that compare, describe, clean, hash
 * and encode data. The lock tests start several threads on one wrapper and join them before
 * reading, so a lost or repeated update shows up as a wrong total. The helper tests are mostly
 * plain pairs of input and expected output. The comparison test also installs an identity resolver
 * that would outlast it, so it has to remove it at its end.
 */
#include "foundation/QmHelpers.h"
#include "foundation/QmThreadSafe.h"

#include <QObject>

#include <gtest/gtest.h>

#include <thread>
#include <vector>

TEST(QmThreadSafe, withLockIsAnAtomicReadModifyWrite)
{
    QmThreadSafe<int> counter(0);
    std::vector<std::thread> threads;
    for (int t = 0; t < 2; ++t)
        threads.emplace_back([&] {
            // Read and increment happen under one lock. With two separate locked calls both
            // threads could read 5 and both store 6, and the total would end below 2 * 1000.
            for (int i = 0; i < 1000; ++i)
                counter.withLock([](int &n) { ++n; });
        });
    for (auto &t : threads)
        t.join();
    EXPECT_EQ(counter.value(), 2000);

    // Taking the next number and incrementing it answers each number once.
    QmThreadSafe<std::vector<int>> taken;
    QmThreadSafe<int> next(1);
    threads.clear();
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 250; ++i) {
                // v++ returns the number from before the increment, so the four threads together
                // take 1 to 1000.
                const int n = next.withLock([](int &v) { return v++; });
                taken.mutate([n](std::vector<int> &list) { list.push_back(n); });
            }
        });
    for (auto &t : threads)
        t.join();
    // The threads append in no fixed order. Sorting puts a number taken twice side by side, where
    // adjacent_find sees it.
    auto list = taken.value();
    std::sort(list.begin(), list.end());
    EXPECT_EQ(std::adjacent_find(list.begin(), list.end()), list.end());
    EXPECT_EQ(list.size(), 1000u);
    EXPECT_EQ(taken.read([](const std::vector<int> &l) { return l.size(); }), 1000u);
    next.setValue(7);
    EXPECT_EQ(next.value(), 7);
}

namespace
{
struct FakeID {
    int key;
    bool operator==(const FakeID &) const = default;
};
struct FakeRecord {
    FakeID id;
    FakeID objectID() const { return id; }
};
} // namespace
Q_DECLARE_METATYPE(FakeRecord *)

TEST(QmHelpers, sameObject)
{
    QObject a, b;
    struct Case {
        QVariant x, y;
        bool same;
    };
    // An invalid variant and a null pointer count as the same. The text "1" and the number 1 do
    // not, while the width of an integer makes no difference.
    const Case cases[] = {
        { QVariant(), QVariant(), true },
        { QVariant(), QVariant::fromValue(&a), false },
        { QVariant::fromValue(nullptr), QVariant(), true },
        { QVariant::fromValue(&a), QVariant::fromValue(&a), true },
        { QVariant::fromValue(&a), QVariant::fromValue(&b), false },
        { QStringLiteral("abc"), QString(QStringLiteral("ab") + QLatin1Char('c')), true },
        { QStringLiteral("1"), 1, false },
        { 1, qint64(1), true },
        { QVariant::fromValue(&a), QStringLiteral("a"), false },
    };
    for (const auto &c : cases)
        EXPECT_EQ(qmIsSameObject(c.x, c.y), c.same) << c.x.typeName() << " " << c.y.typeName();

    // Two fetches of one record from different contexts: different objects, same object id.
    FakeRecord r1 { { 5 } }, r2 { { 5 } }, r3 { { 6 } };
    EXPECT_TRUE(qmIsSameObject(&r1, &r2));
    EXPECT_FALSE(qmIsSameObject(&r1, &r3));
    EXPECT_FALSE(qmIsSameObject(&r1, static_cast<const FakeRecord *>(nullptr)));
    // The exact type check keeps out values that merely convert to a record pointer. nullopt means
    // the resolver knows no identity for the value.
    qmSetObjectIdentityResolver([](const QVariant &v) -> std::optional<QVariant> {
        if (v.canConvert<FakeRecord *>() && v.metaType() == QMetaType::fromType<FakeRecord *>())
            return QVariant(v.value<FakeRecord *>()->id.key);
        return std::nullopt;
    });
    EXPECT_TRUE(qmIsSameObject(QVariant::fromValue(&r1), QVariant::fromValue(&r2)));
    EXPECT_FALSE(qmIsSameObject(QVariant::fromValue(&r1), QVariant::fromValue(&r3)));
    // The key of r1 is 5 too, but the resolver gives a bare 5 no identity, so the two must not
    // match.
    EXPECT_FALSE(qmIsSameObject(QVariant::fromValue(&r1), QVariant(5)));
    qmSetObjectIdentityResolver(nullptr);
}

TEST(QmHelpers, shortDescription)
{
    EXPECT_EQ(qmShortDescription(QStringLiteral("abc")), QStringLiteral("Optional(\"abc\")"));
    EXPECT_EQ(qmShortDescription(QVariant()), QStringLiteral("nil"));
    EXPECT_EQ(qmShortDescription(42), QStringLiteral("Optional(42)"));
    const QString long100(100, QLatin1Char('x'));
    // The text before the first x takes 10 characters, so the cut at 80 keeps 70 of the 100 x and
    // drops the closing quote and bracket.
    const QString expected = (QStringLiteral("Optional(\"") + long100).left(80) + QStringLiteral("...");
    EXPECT_EQ(qmShortDescription(long100), expected);
    EXPECT_EQ(
        qmShortDescription(QVariantList { 1, QStringLiteral("a") }), QStringLiteral("Optional([1, \"a\"])"));
}

TEST(QmHelpers, whitespaceAndDigest)
{
    const QString text = QStringLiteral(" a  b\n\tc ");
    EXPECT_EQ(qmCollapsedWhitespace(text), QStringLiteral("a b c"));
    EXPECT_EQ(qmWithoutWhitespace(text), QStringLiteral("abc"));
    EXPECT_EQ(qmCollapsedWhitespace(QStringLiteral("  ")), QString());
    EXPECT_EQ(qmCollapsedWhitespace(QStringLiteral("DE89\u00a03704")), QStringLiteral("DE89 3704"));
    EXPECT_EQ(qmHexDigest(QByteArray()),
        QStringLiteral("e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"));
    EXPECT_EQ(qmHexDigest("abc").size(), 64);
}

// Every padding case and a large buffer give Qt's own Base64 text.
TEST(QmHelpers, base64MatchesQt)
{
    QByteArray bytes;
    // The size leaves remainder 2 when divided by 3, so the large buffer ends in padding too. The
    // short sizes cover the remainders 0, 1 and 2.
    for (int i = 0; i < 3 * 1024 * 1024 + 2; ++i)
        bytes.append(char((i * 131) ^ (i >> 7)));
    for (qsizetype n : {0, 1, 2, 3, 4, 5, 6, 7, 1000, 3 * 1024 * 1024 + 2})
        EXPECT_EQ(qmBase64(QByteArrayView(bytes.constData(), n)), bytes.left(n).toBase64()) << n;
}

TEST(QmHelpers, noModifiersWithoutEvents)
{
    EXPECT_FALSE(qmIsShiftKeyDown());
    EXPECT_FALSE(qmIsOptionKeyDown());
    EXPECT_FALSE(qmIsCommandKeyDown());
}
