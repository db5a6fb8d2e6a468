// One predicate, two evaluators: the SQL the store compiles and the in-memory evaluation must give the
// same records, and the SQL order the same order as the in-memory sort.
#include "StoreTestModel.h"

#include "foundation/Decimal.h"

#include <gtest/gtest.h>

#include <QSet>

#include <sqlite3.h>

namespace {

// Takes text so that the digits reach Decimal unrounded: written as a C++ double,
// 0.10000000000000000001 would already equal 0.1.
QVariant dec(const char *text)
{
    return QVariant::fromValue(Decimal::fromString(QString::fromLatin1(text)));
}

// Each test writes through `context`, saves, and then compares the two evaluators with bothWays().
// Tests that need an older file layout call rawSql() and then open() in between.
class PredicateAgreementTest : public ::testing::Test
{
protected:
    void SetUp() override { open(); }

    // Also serves as a reopen on the same file, so whatever the store does to an existing database
    // on opening runs again here.
    void open()
    {
        // The context is dropped before the store it was built on, and the old store before the
        // new one opens the same path.
        context.reset();
        store.reset();
        store = QmObjectStore::open(path(), makeTestModel());
        context = std::make_unique<QmManagedObjectContext>(store);
    }

    QString path() const { return folder.filePath(QStringLiteral("agree.sqlite")); }

    // The object stays pending until the test saves. The uid is what the expected sets are written
    // in, so it must be unique within a test.
    QmManagedObject *doc(const QString &uid)
    {
        QmManagedObject *d = context->insertObject(QStringLiteral("DocumentSchema"));
        d->setValue(QStringLiteral("uid"), uid);
        return d;
    }

    // The uids the SQL fetch gives and the uids the in-memory evaluation gives over every document.
    std::pair<QSet<QString>, QSet<QString>> bothWays(const QmPredicate &predicate)
    {
        // A context separate from the fixture's, so the comparison works on saved records. Save
        // before calling.
        QmManagedObjectContext fresh(store);
        QString error;
        QSet<QString> sql;
        for (QmManagedObject *o : fresh.fetch(QmFetchRequest(QStringLiteral("DocumentSchema"), predicate), &error))
            sql.insert(o->stringValue(QStringLiteral("uid")));
        // A failed fetch could look like an empty result and agree with an empty memory set, so
        // the error is checked on its own.
        EXPECT_TRUE(error.isEmpty()) << error.toStdString();
        QSet<QString> memory;
        // No predicate here: every document is fetched and evaluate() alone decides. Both results
        // are sets, so this helper says nothing about order.
        for (QmManagedObject *o : fresh.fetch(QmFetchRequest(QStringLiteral("DocumentSchema"))))
            if (predicate.evaluate(o))
                memory.insert(o->stringValue(QStringLiteral("uid")));
        return {sql, memory};
    }

    // Edits the database file behind the store's back. It leaves `context` and `store` null, so
    // open() must follow before doc() or bothWays() is used.
    void rawSql(const char *sql)
    {
        context.reset();
        store.reset();
        sqlite3 *db = nullptr;
        ASSERT_EQ(sqlite3_open(QFile::encodeName(path()).constData(), &db), SQLITE_OK);
        char *message = nullptr;
        EXPECT_EQ(sqlite3_exec(db, sql, nullptr, nullptr, &message), SQLITE_OK) << (message ? message : "");
        // The message is allocated by SQLite and must be released with its own function; on
        // success it is null, which sqlite3_free accepts.
        sqlite3_free(message);
        sqlite3_close(db);
    }

    // Declared first so that it is destroyed last, after the context and the store that use the
    // file inside it.
    testsupport::TempFolder folder;
    std::shared_ptr<QmObjectStore> store;
    std::unique_ptr<QmManagedObjectContext> context;
};

TEST_F(PredicateAgreementTest, DecimalNaNIsAbsentInMemoryAndInTheStore)
{
    doc(QStringLiteral("nan"))->setValue(QStringLiteral("gross"), QVariant::fromValue(Decimal::nan()));
    doc(QStringLiteral("none"));
    doc(QStringLiteral("one"))->setValue(QStringLiteral("gross"), dec("1"));
    QmManagedObject *nan = context->objectWithUid(QStringLiteral("nan"));
    ASSERT_NE(nan, nullptr);
    // The NaN already reads back as an invalid QVariant before the save, just like a value that
    // was never set.
    EXPECT_FALSE(nan->value(QStringLiteral("gross")).isValid());
    ASSERT_TRUE(context->save());

    const QSet<QString> absent{QStringLiteral("nan"), QStringLiteral("none")};
    // Three ways to ask for absence. The negation is the delicate one: in SQL, NULL > -1 is NULL
    // and NOT NULL is still NULL, so a plain translation would drop both absent records, while in
    // memory the comparison is false and its negation true. The record "one" is excluded because 1
    // > -1.
    for (const QmPredicate &p : {QmKey("gross").isNull(), QmKey("gross") == QVariant::fromValue(Decimal::nan()),
                                 !(QmKey("gross") > -1)}) {
        SCOPED_TRACE(p.description().toStdString());
        const auto [sql, memory] = bothWays(p);
        EXPECT_EQ(sql, absent);
        EXPECT_EQ(memory, absent);
    }
    // The reverse case: an absent value must not pass as something less than 5.
    const auto [sql, memory] = bothWays(QmKey("gross") < 5);
    EXPECT_EQ(sql, QSet<QString>{QStringLiteral("one")});
    EXPECT_EQ(memory, QSet<QString>{QStringLiteral("one")});
}

TEST_F(PredicateAgreementTest, NaNTextOfAnOlderStoreBecomesAbsentOnOpen)
{
    doc(QStringLiteral("old"))->setValue(QStringLiteral("gross"), dec("2"));
    ASSERT_TRUE(context->save());
    // What earlier versions wrote for a NaN amount, before the store recorded its derived format.
    rawSql("UPDATE records SET gross = 'NaN', gross__k = NULL; DELETE FROM store_info");
    open();
    // The row now holds the text 'NaN' rather than an SQL NULL, yet after reopening both
    // evaluators must count it as absent.
    const auto [sql, memory] = bothWays(QmKey("gross").isNull());
    EXPECT_EQ(sql, QSet<QString>{QStringLiteral("old")});
    EXPECT_EQ(memory, QSet<QString>{QStringLiteral("old")});
}

// UTF-16 code units and code points disagree here: U+1F600 is stored as D83D DE00, and D83D is
// below FF21 although the code point is above it. A plain QString comparison would therefore order
// the two the other way round from UTF-8 bytes.
TEST_F(PredicateAgreementTest, TextOrderIsCodePointOrderInBoth)
{
    // Beyond U+FFFF against the full-width letters, CJK compatibility and private use (U+E000 up).
    const QList<std::pair<const char *, QString>> titles{
        {"emoji", QString::fromUtf8("\U0001F600")},   {"fullwidth", QString::fromUtf8("\uFF21")},
        {"private", QString::fromUtf8("\uE000")},     {"gothic", QString::fromUtf8("x\U00010330")},
        {"cjk", QString::fromUtf8("x\uF900")},         {"plain", QStringLiteral("x")},
    };
    for (const auto &[uid, title] : titles)
        doc(QString::fromLatin1(uid))->setValue(QStringLiteral("title"), title);
    ASSERT_TRUE(context->save());
    for (const auto &[uid, title] : titles) {
        // Every title serves as the bound in turn, so each pair is compared in both directions.
        for (const QmPredicate &p : {QmKey("title") < title, QmKey("title") >= title,
                                     QmPredicate::comparison(QStringLiteral("title"), QmPredicate::Operator::Greater,
                                                             title, QmPredicate::CaseInsensitive)}) {
            SCOPED_TRACE(p.description().toStdString());
            const auto [sql, memory] = bothWays(p);
            EXPECT_EQ(sql, memory);
        }
    }
    const auto [sql, memory] = bothWays(QmKey("title") < QString::fromUtf8("\uFF21"));
    // Agreement alone would also hold if both sides were wrong alike, so this names the result.
    // The emoji is missing because 1F600 is above FF21; "gothic" and "cjk" are in because their
    // first character, x, decides.
    EXPECT_EQ(memory, (QSet<QString>{QStringLiteral("private"), QStringLiteral("gothic"), QStringLiteral("cjk"),
                                     QStringLiteral("plain")}));
}

TEST(DecimalSortKey, ByteOrderIsNumericOrder)
{
    // Must stay strictly ascending, since only neighbours are compared. Below zero the larger
    // magnitude comes first, so -0.10000000000000000001 precedes -0.1.
    const char *ascending[] = {"-99999999999999999999999999999999999999e127",
                               "-99999999999999999999999999999999999999",
                               "-99999999999999999999999999999999999998",
                               "-1000",
                               "-999.5",
                               "-10",
                               "-9",
                               "-1",
                               "-0.10000000000000000001",
                               "-0.1",
                               "-0.099",
                               "-1e-120",
                               "0",
                               "1e-120",
                               "0.0099",
                               "0.1",
                               "0.10000000000000000001",
                               "0.11",
                               "1",
                               "9.99",
                               "10",
                               "12345678901234567890.123456789",
                               "99999999999999999999999999999999999998",
                               "99999999999999999999999999999999999999",
                               "1e100",
                               "99999999999999999999999999999999999999e127"};
    for (size_t i = 0; i + 1 < std::size(ascending); ++i) {
        const Decimal a = Decimal::fromString(QString::fromLatin1(ascending[i]));
        const Decimal b = Decimal::fromString(QString::fromLatin1(ascending[i + 1]));
        ASSERT_FALSE(a.isNaN() || b.isNaN()) << ascending[i];
        // Checks the list and Decimal's own ordering first, so that a failure on the next line
        // points to the key.
        ASSERT_LT(a, b) << ascending[i];
        EXPECT_LT(qmDecimalSortKey(a), qmDecimalSortKey(b)) << ascending[i] << " / " << ascending[i + 1];
    }
    // Equal numbers need equal keys however they are written: 10.00 and 1e1 differ in digits and
    // exponent but not in value.
    EXPECT_EQ(qmDecimalSortKey(Decimal::fromString(u"10.00")), qmDecimalSortKey(Decimal::fromString(u"1e1")));
    EXPECT_TRUE(qmDecimalSortKey(Decimal::nan()).isEmpty());
}

TEST_F(PredicateAgreementTest, DecimalsCompareAndSortExactlyInTheStore)
{
    // As doubles, the values ending in "AndABit" collapse into plus or minus 0.1, and both
    // 38-digit numbers into 1e38. The insertion order differs from the ascending one, so unsorted
    // rows cannot pass the order check below.
    const QList<std::pair<const char *, const char *>> values{
        {"tenth", "0.1"},
        {"tenthAndABit", "0.10000000000000000001"},
        {"nines", "99999999999999999999999999999999999999"},
        {"ninesEight", "99999999999999999999999999999999999998"},
        {"minusTenthAndABit", "-0.10000000000000000001"},
        {"minusTenth", "-0.1"},
    };
    for (const auto &[uid, value] : values)
        doc(QString::fromLatin1(uid))->setValue(QStringLiteral("gross"), dec(value));
    ASSERT_TRUE(context->save());
    // The bounds are themselves stored values, which tests strict against inclusive: > 0.1 must
    // leave out "tenth" but keep "tenthAndABit".
    const struct
    {
        QmPredicate predicate;
        QStringList expected;
    } table[] = {
        {QmKey("gross") > dec("0.1"), {"tenthAndABit", "nines", "ninesEight"}},
        {QmKey("gross") <= dec("0.1"), {"tenth", "minusTenth", "minusTenthAndABit"}},
        {QmKey("gross") >= dec("99999999999999999999999999999999999999"), {"nines"}},
        {QmKey("gross") < dec("-0.1"), {"minusTenthAndABit"}},
        {QmKey("gross") > dec("-0.10000000000000000001"),
         {"minusTenth", "tenth", "tenthAndABit", "nines", "ninesEight"}},
    };
    for (const auto &c : table) {
        SCOPED_TRACE(c.predicate.description().toStdString());
        const auto [sql, memory] = bothWays(c.predicate);
        const QSet<QString> expected(c.expected.begin(), c.expected.end());
        EXPECT_EQ(sql, expected);
        EXPECT_EQ(memory, expected);
    }
    const QStringList ascending{"minusTenthAndABit", "minusTenth", "tenth", "tenthAndABit", "ninesEight", "nines"};
    QmManagedObjectContext fresh(store);
    QmFetchRequest sorted(QStringLiteral("DocumentSchema"));
    sorted.sortDescriptors = {{QStringLiteral("gross"), true}};
    // Fetches anew on each call, so the second call sees the edit made in between.
    auto order = [&] {
        QStringList out;
        for (QmManagedObject *o : fresh.fetch(sorted))
            out << o->stringValue(QStringLiteral("uid"));
        return out;
    };
    EXPECT_EQ(order(), ascending);
    // A pending change sorts the result in memory: the same order.
    fresh.objectWithUid(QStringLiteral("nines"))->setValue(QStringLiteral("notes"), QStringLiteral("touched"));
    // Only the notes changed, not the sort key, so the expected list stays as it was.
    EXPECT_EQ(order(), ascending);
}

TEST_F(PredicateAgreementTest, OlderStoreGetsTheExactKeyOnOpen)
{
    // Both amounts become the same REAL in the rewritten table, so only the text column still
    // tells them apart when the key is built on opening.
    doc(QStringLiteral("tenth"))->setValue(QStringLiteral("gross"), dec("0.1"));
    doc(QStringLiteral("tenthAndABit"))->setValue(QStringLiteral("gross"), dec("0.10000000000000000001"));
    ASSERT_TRUE(context->save());
    // The layout of earlier versions: a REAL beside the text, no order key, no recorded format.
    rawSql("ALTER TABLE records DROP COLUMN gross__k; ALTER TABLE records ADD COLUMN gross__n; "
           "UPDATE records SET gross__n = CAST(gross AS REAL); DROP TABLE store_info");
    open();
    const auto [sql, memory] = bothWays(QmKey("gross") > dec("0.1"));
    EXPECT_EQ(sql, QSet<QString>{QStringLiteral("tenthAndABit")});
    EXPECT_EQ(memory, QSet<QString>{QStringLiteral("tenthAndABit")});
    // Records saved after the open carry the key too.
    doc(QStringLiteral("more"))->setValue(QStringLiteral("gross"), dec("0.2"));
    ASSERT_TRUE(context->save());
    // Now an old row and a newly saved one must match together, while "tenth", equal to the bound,
    // stays out.
    EXPECT_EQ(bothWays(QmKey("gross") > dec("0.1")).first,
              (QSet<QString>{QStringLiteral("tenthAndABit"), QStringLiteral("more")}));
}

} // namespace
