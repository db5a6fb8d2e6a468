/*
 * Runs hand-written predicates against a small SQLite store and checks the results against
 * expected uids. The fixture saves five documents and two contacts; the main test then sends each
 * predicate through the SQL fetch, the count and the in-memory evaluation, which must all give the
 * expected records. Further tests check that keys and value types that do not fit the model are
 * refused with an error, and that a predicate prints readably.
 */
#include "StoreTestModel.h"

#include "foundation/Decimal.h"

#include <gtest/gtest.h>

#include <QSet>

namespace {

QVariant dec(const char *text)
{
    return QVariant::fromValue(Decimal::fromString(QString::fromLatin1(text)));
}

// One document of the fixture; an empty initializer leaves a QVariant invalid, which stands for
// nil.
struct Row
{
    const char *uid;
    QVariant title, notes, gross, date, contact, star, statusCode;
};

// Records with absent values in every column, so that each comparison meets nil.
class PredicateTableTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        store = QmObjectStore::open(folder.filePath(QStringLiteral("p.sqlite")), makeTestModel());
        QmManagedObjectContext main(store);
        // d3 has an empty note and d2 has none, which keeps empty text and nil apart. d4 names a
        // contact that is never inserted, so its contact is set while its contact.title is nil.
        const QList<Row> rows{
            {"d1", QString::fromUtf8("Offer Ärger"), QStringLiteral("special offer"), dec("10"), day(1), QStringLiteral("c1"), true, 333},
            {"d2", QStringLiteral("invoice 2"), {}, {}, {}, {}, {}, {}},
            {"d3", QString::fromUtf8("École"), QString(""), dec("-5.5"), day(3), QStringLiteral("c2"), false, 0},
            {"d4", {}, QStringLiteral("OFFER!"), dec("100.25"), day(10), QStringLiteral("missing"), {}, 1},
            {"d5", QStringLiteral("b-side"), QStringLiteral("x' OR 1=1 --"), dec("9.99"), day(3), QStringLiteral("c1"), true, {}},
        };
        for (const Row &r : rows) {
            QmManagedObject *d = main.insertObject(QStringLiteral("DocumentSchema"));
            d->setValue(QStringLiteral("uid"), QString::fromLatin1(r.uid));
            d->setValue(QStringLiteral("title"), r.title);
            d->setValue(QStringLiteral("notes"), r.notes);
            d->setValue(QStringLiteral("gross"), r.gross);
            d->setValue(QStringLiteral("date"), r.date);
            d->setValue(QStringLiteral("contact"), r.contact);
            d->setValue(QStringLiteral("star"), r.star);
            d->setValue(QStringLiteral("statusCode"), r.statusCode);
        }
        for (auto [uid, title] : {std::pair{"c1", "ACME GmbH"}, std::pair{"c2", "Bäcker"}}) {
            QmManagedObject *c = main.insertObject(QStringLiteral("ContactSchema"));
            c->setValue(QStringLiteral("uid"), QString::fromLatin1(uid));
            c->setValue(QStringLiteral("title"), QString::fromUtf8(title));
        }
        // A fatal failure in SetUp makes gtest skip the test body, so no test runs on a store that
        // was not filled.
        ASSERT_TRUE(main.save());
    }

    // Must stay above store: members are destroyed in reverse order, and the folder has to outlive
    // the open database.
    testsupport::TempFolder folder;
    std::shared_ptr<QmObjectStore> store;
};

// Drops the order, because the fetches compared here are unsorted.
QSet<QString> uids(const QList<QmManagedObject *> &objects)
{
    QSet<QString> out;
    for (QmManagedObject *o : objects)
        out.insert(o->stringValue(QStringLiteral("uid")));
    return out;
}

// SQL and memory are each held against the expected uids and not just against each other, so a
// mistake they share is found too.
TEST_F(PredicateTableTest, SqlAndMemoryAgreeOnEveryPredicate)
{
    using P = QmPredicate;
    const int cd = P::CaseDiacriticInsensitive;
    // As many members as a search of 1500 words has: more than SQLite's 1000 levels of a tree.
    const auto statusCodes = [](P::Operator op) {
        // The numbers 1 to 1500 include the 333 of d1 and the 1 of d4, but not the 0 of d3 or the
        // codes d2 and d5 lack. The OR of equalities therefore finds d1 and d4, and the AND of
        // inequalities finds the other three.
        QList<QmPredicate> list;
        for (int i = 1; i <= 1500; ++i)
            list << P::comparison(QStringLiteral("statusCode"), op, i);
        return list;
    };
    struct Case
    {
        QmPredicate predicate;
        QStringList expected;
    };
    // Nil fails an ordering comparison but passes !=, and NOT inverts the finished result: gross >
    // 9.99 holds for d1 and d4, so its negation gives d2, d3 and d5, although d2 has no gross.
    // gross <= 10 leaves d2 out. Scalars differ: dueDays is never set and still equals 0 in all
    // five. contact.title is nil without a contact (d2) and with a missing one (d4). An empty AND
    // matches everything, an empty OR nothing.
    const QList<Case> table{
        {P::truePredicate(), {"d1", "d2", "d3", "d4", "d5"}},
        {P::falsePredicate(), {}},
        {QmKey("title") == QString::fromUtf8("École"), {"d3"}},
        {QmKey("title").equalsFolded(QStringLiteral("ecole")), {"d3"}},
        {QmKey("title") != QString::fromUtf8("École"), {"d1", "d2", "d4", "d5"}},
        {QmKey("title").isNull(), {"d4"}},
        {QmKey("title").isNotNull(), {"d1", "d2", "d3", "d5"}},
        {QmKey("title") < QStringLiteral("c"), {"d1", "d5"}},   // code-point order: "O" < "c"
        {QmKey("notes").contains(QStringLiteral("offer")), {"d1", "d4"}},
        {!QmKey("notes").contains(QStringLiteral("offer")), {"d2", "d3", "d5"}},
        {QmKey("notes").contains(QStringLiteral("offer"), P::NoOption), {"d1"}},
        {QmKey("notes").beginsWith(QStringLiteral("off")), {"d4"}},
        {QmKey("notes").contains(QString("")), {"d1", "d3", "d4", "d5"}},
        {QmKey("title").contains(QStringLiteral("ARGER")), {"d1"}},
        {QmKey("notes") == QStringLiteral("x' OR 1=1 --"), {"d5"}},
        {QmKey("gross") > dec("9.99"), {"d1", "d4"}},
        {QmKey("gross") <= dec("10"), {"d1", "d3", "d5"}},
        {QmKey("gross") < 0, {"d3"}},
        {QmKey("gross").isNull(), {"d2"}},
        {QmKey("gross") != dec("10.0"), {"d2", "d3", "d4", "d5"}},
        {!(QmKey("gross") > dec("9.99")), {"d2", "d3", "d5"}},
        {QmKey("date") >= day(3), {"d3", "d4", "d5"}},
        {QmKey("date") < day(3), {"d1"}},
        {QmKey("date").isNull(), {"d2"}},
        {QmKey("star").isTrue(), {"d1", "d5"}},
        {QmKey("star").isNotTrue(), {"d2", "d3", "d4"}},
        {QmKey("star") == false, {"d2", "d3", "d4"}},   // a scalar reads false when never set
        {QmKey("statusCode") == 333, {"d1"}},
        {QmKey("statusCode") != 333, {"d2", "d3", "d4", "d5"}},
        {QmKey("dueDays") == 0, {"d1", "d2", "d3", "d4", "d5"}},
        {QmKey("contact").in(QStringList{QStringLiteral("c1"), QStringLiteral("c2")}), {"d1", "d3", "d5"}},
        {QmKey("contact").in(QVariantList{QStringLiteral("c2"), QVariant()}), {"d2", "d3"}},
        {QmKey("uid").in(QVariantList{}), {}},
        {QmKey("title").in(QVariantList{QStringLiteral("ecole"), QStringLiteral("B-SIDE")}) , {}},
        {P::comparison(QStringLiteral("title"), P::Operator::In, QVariantList{QStringLiteral("ecole"), QStringLiteral("B-SIDE")}, cd), {"d3", "d5"}},
        {QmKey("contact.title").contains(QStringLiteral("acme")), {"d1", "d5"}},
        {QmKey("contact.title").equalsFolded(QStringLiteral("backer")), {"d3"}},
        {QmKey("contact.title").isNull(), {"d2", "d4"}},
        {!QmKey("contact.title").beginsWith(QStringLiteral("A"), P::NoOption), {"d2", "d3", "d4"}},
        {(QmKey("gross") > 0 && QmKey("notes").contains(QStringLiteral("offer"))) || QmKey("title").isNull(), {"d1", "d4"}},
        {P::andPredicate({}), {"d1", "d2", "d3", "d4", "d5"}},
        {P::orPredicate({}), {}},
        {P::andPredicate(statusCodes(P::Operator::NotEqual)), {"d2", "d3", "d5"}},
        {P::orPredicate(statusCodes(P::Operator::Equal)), {"d1", "d4"}},
    };

    // The context of SetUp is gone by now, so the values evaluated in memory come from the store.
    QmManagedObjectContext context(store);
    const QList<QmManagedObject *> all = context.fetch(QmFetchRequest(QStringLiteral("DocumentSchema")));
    // The in-memory side filters this list, so a record absent here would falsify the cases below.
    ASSERT_EQ(all.size(), 5);
    for (const Case &c : table) {
        SCOPED_TRACE(c.predicate.description().toStdString());
        QString error;
        const QSet<QString> sql = uids(context.fetch(QmFetchRequest(QStringLiteral("DocumentSchema"), c.predicate), &error));
        // An error comes with an empty result, which a case that expects no records would
        // otherwise accept.
        EXPECT_TRUE(error.isEmpty()) << error.toStdString();
        QList<QmManagedObject *> matched;
        for (QmManagedObject *o : all)
            if (c.predicate.evaluate(o))
                matched.append(o);
        const QSet<QString> memory = uids(matched);
        const QSet<QString> expected(c.expected.begin(), c.expected.end());
        EXPECT_EQ(sql, expected);
        EXPECT_EQ(memory, expected);
        EXPECT_EQ(context.count(QmFetchRequest(QStringLiteral("DocumentSchema"), c.predicate)), expected.size());
    }
}

// A predicate that does not fit the model gives an empty result and an error text. The cases are
// unknown keys, a path that goes through the plain attribute title, a text search on a number, and
// a date compared with text.
TEST_F(PredicateTableTest, KeysAreCheckedAgainstTheModel)
{
    QmManagedObjectContext context(store);
    for (const QmPredicate &bad : {QmKey("nosuch") == 1, QmKey("email") == QStringLiteral("x"),
                                   QmKey("title.title") == QStringLiteral("x"), QmKey("contact.nosuch") == 1,
                                   QmKey("gross").contains(QStringLiteral("1")),
                                   QmKey("date") == QStringLiteral("yesterday")}) {
        SCOPED_TRACE(bad.description().toStdString());
        QString error;
        EXPECT_TRUE(context.fetch(QmFetchRequest(QStringLiteral("DocumentSchema"), bad), &error).isEmpty());
        EXPECT_FALSE(error.isEmpty());
    }
    QmFetchRequest sorted(QStringLiteral("DocumentSchema"));
    // Sort keys are checked as well: this one must come back as an error instead of being run as
    // part of the statement.
    sorted.sortDescriptors = {{QStringLiteral("title; DROP TABLE records"), true}};
    QString error;
    EXPECT_TRUE(context.fetch(sorted, &error).isEmpty());
    EXPECT_FALSE(error.isEmpty());
    // All five documents are still there after the refused sort key; an empty predicate counts
    // every record.
    EXPECT_EQ(context.qmCount(QStringLiteral("DocumentSchema"), {}), 5);
    // An unknown entity name gives an empty list too, here through a call that passes no error
    // string.
    EXPECT_TRUE(context.qmFetch(QStringLiteral("Nope"), QmPredicate()).isEmpty());
}

// contains() without options prints as [cd], the default that ignores case and diacritics. NOT
// stands before a single comparison without parentheses of its own, and the key paths come in the
// order in which the predicate names them.
TEST_F(PredicateTableTest, DescriptionIsReadable)
{
    const QmPredicate p = QmKey("notes").contains(QStringLiteral("offer")) && !(QmKey("gross") > 10);
    EXPECT_EQ(p.description(), QStringLiteral("(notes CONTAINS[cd] \"offer\" AND NOT gross > 10)"));
    EXPECT_EQ(p.keyPaths(), (QStringList{QStringLiteral("notes"), QStringLiteral("gross")}));
}

} // namespace
