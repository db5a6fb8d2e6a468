/*
 * Checks the text form of predicates and their equality without opening a store. Sample predicates
 * are written as canonical text, parsed back and compared with the original and with the other
 * samples. Further tests settle which differences make two predicates unequal, and which texts the
 * parser turns down by returning an empty optional.
 */
#include "platform/objectstore/QmPredicate.h"

#include "foundation/Decimal.h"

#include <gtest/gtest.h>

#include <QDateTime>
#include <QTimeZone>

namespace
{
QVariant dec(const char *text)
{
    return QVariant::fromValue(Decimal::fromString(QString::fromLatin1(text)));
}

// The samples must differ pairwise, since the round trip expects no two of them to be equal. That
// includes truePredicate() and its double negation, so NOT NOT may not be folded away.
QList<QmPredicate> samples()
{
    // Noon at one hour ahead of UTC, which is the instant 11:00 UTC.
    const QDateTime day(QDate(2025, 3, 15), QTime(12, 0), QTimeZone(3600));
    // Some entries are hard on a parser: escapes inside quotes, a comma inside a list member, a
    // key that begins with NOT, an integer beyond 32 bits. The byte array passes its length
    // because its first byte is zero and would end a C string.
    return {
        QmPredicate::truePredicate(),
        QmPredicate::falsePredicate(),
        QmKey("title") == QStringLiteral("say \"hi\"\\\n\tnow"),
        QmKey("title").contains(QStringLiteral("Ärger")),
        QmKey("title").beginsWith(QStringLiteral("x"), QmPredicate::CaseInsensitive),
        QmKey("title").equals(QStringLiteral("x"), QmPredicate::DiacriticInsensitive),
        QmKey("gross") >= dec("-12.50"),
        QmKey("gross") < dec("1e-30"),
        QmKey("statusCode") != qint64(-9000000000),
        QmKey("rate") <= QVariant(0.1),
        QmKey("star").isTrue(),
        QmKey("deleted_").isNotTrue(),
        QmKey("paymentDate").isNull(),
        QmKey("date") > day,
        QmKey("blob") == QVariant(QByteArray("\x00\xff", 2)),
        QmKey("uid").in(QStringList { QStringLiteral("a"), QStringLiteral("b, c") }),
        QmKey("uid").in(QVariantList {}),
        QmKey("contact.title") == QStringLiteral("ACME"),
        QmKey("NOTES") == QStringLiteral("NOT"),
        (QmKey("a") == qint64(1) && QmKey("b") == qint64(2))
            || !(QmKey("c") == QVariant() || QmKey("d") > qint64(3)),
        QmPredicate::andPredicate(
            { QmKey("a") == qint64(1), QmKey("b") == qint64(2), QmKey("c") == qint64(3) }),
        !!QmPredicate::truePredicate(),
    };
}
} // namespace

TEST(PredicateText, RoundTripsEveryFormAndKind)
{
    const QList<QmPredicate> all = samples();
    for (qsizetype i = 0; i < all.size(); ++i) {
        const QmPredicate &p = all.at(i);
        SCOPED_TRACE(p.canonicalText().toStdString());
        const std::optional<QmPredicate> back = QmPredicate::fromCanonicalText(p.canonicalText());
        // The lines below dereference the result, so an empty one has to end the test here.
        ASSERT_TRUE(back.has_value());
        EXPECT_TRUE(*back == p);
        EXPECT_EQ(back->canonicalText(), p.canonicalText());
        // Over the whole run each pair is compared in both directions.
        for (qsizetype j = 0; j < all.size(); ++j) {
            if (j != i)
                EXPECT_FALSE(all.at(j) == p) << all.at(j).canonicalText().toStdString();
        }
    }
}

// The inner operator builds a predicate from a key and the outer == compares two predicates, hence
// the parentheses.
TEST(PredicateText, EqualityIsStructural)
{
    const QDateTime utc(QDate(2025, 1, 1), QTime(0, 0), Qt::UTC);
    // Built twice: equal; integer widths alike; one instant in two zones alike.
    EXPECT_TRUE((QmKey("n") == int(3)) == (QmKey("n") == qint64(3)));
    // Midnight UTC is 19:00 of the day before at five hours behind.
    EXPECT_TRUE((QmKey("d") == utc) == (QmKey("d") == utc.toTimeZone(QTimeZone(-5 * 3600))));
    EXPECT_TRUE((QmKey("g") == dec("1.50")) == (QmKey("g") == dec("1.5")));
    // Different kind, options, operator, order or key path: unequal.
    EXPECT_FALSE((QmKey("n") == qint64(3)) == (QmKey("n") == dec("3")));
    EXPECT_FALSE((QmKey("n") == qint64(3)) == (QmKey("n") == QStringLiteral("3")));
    EXPECT_FALSE((QmKey("n") == qint64(1)) == (QmKey("n") == true));
    // The default of contains() ignores case and accents, so it differs from an explicit NoOption.
    EXPECT_FALSE(QmKey("t").contains(QStringLiteral("x"))
        == QmKey("t").contains(QStringLiteral("x"), QmPredicate::NoOption));
    EXPECT_FALSE((QmKey("n") < qint64(3)) == (QmKey("n") <= qint64(3)));
    EXPECT_FALSE((QmKey("a") == qint64(1) && QmKey("b") == qint64(1))
        == (QmKey("b") == qint64(1) && QmKey("a") == qint64(1)));
    EXPECT_FALSE((QmKey("a") == qint64(1) && QmKey("b") == qint64(1))
        == (QmKey("a") == qint64(1) || QmKey("b") == qint64(1)));
    EXPECT_FALSE((QmKey("uid").in(QStringList { QStringLiteral("a") }))
        == (QmKey("uid").in(QStringList { QStringLiteral("a"), QStringLiteral("b") })));
}

TEST(PredicateText, RefusesAnythingButTheCanonicalForm)
{
    // A text is refused as a whole, not read as far as it makes sense: "a == 1)" fails although it
    // starts with a comparison.
    const char *bad[] = {
        "",
        "title",
        "title ==",
        "title == \"open",
        "title == \"bad \\q escape\"",
        "title === 1",
        "title == 1 AND b == 2", // compounds are parenthesised
        "(title == 1)", // a compound has two or more parts
        "(a == 1 AND b == 2 OR c == 3)", // one operator per compound
        "(a == 1 AND b == 2",
        "a == 1)",
        "a ==[x] 1",
        "a ==[] 1",
        "a IN 1",
        "a == 12.5",
        "a == 1.5x",
        "a == @\"yesterday\"",
        "a == x\"abc\"",
        "a == {1, 2",
        "a; DROP TABLE x == 1",
        ".a == 1",
        "a. == 1",
        "a == 'x'",
    };
    for (const char *text : bad)
        EXPECT_FALSE(QmPredicate::fromCanonicalText(QString::fromUtf8(text)).has_value()) << text;
    // Deep nesting is refused, not a stack overflow.
    QString deep;
    // Makes 400,000 characters of NOT, so a parser that recurses for each one needs a depth limit.
    // The tail is a plain comparison, which leaves the nesting as the reason for the refusal.
    for (int i = 0; i < 100000; ++i)
        deep += QStringLiteral("NOT ");
    EXPECT_FALSE(QmPredicate::fromCanonicalText(deep + QStringLiteral("a == 1")).has_value());
}
