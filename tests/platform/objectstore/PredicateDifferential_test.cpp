// Random records and random predicates (seeded): the store's SQL and the in-memory evaluation must give
// the same records, and a sorted fetch the same order whether SQLite or the in-memory sort orders it.
#include "StoreTestModel.h"

#include "foundation/Decimal.h"

#include <gtest/gtest.h>

#include <QSet>

#include <cmath>
#include <random>

namespace {

using Op = QmPredicate::Operator;

QVariant dec(const char *text)
{
    return QVariant::fromValue(Decimal::fromString(QString::fromLatin1(text)));
}

// Values chosen to meet each other: equal numbers in other spellings, texts that differ only in case,
// accents, digits or code units beyond U+FFFF, absent and NaN.
struct Pools
{
    // A nil and an empty text are separate entries, because a search for an empty text matches the
    // second but not the first. U+FF21 and U+E000 lie above the surrogates as UTF-16 units but
    // below U+1F600 as code points, so comparing QChars and comparing UTF-8 bytes would order them
    // differently.
    QList<QVariant> texts{QVariant(),
                          QString(""),
                          QStringLiteral("a"),
                          QStringLiteral("A"),
                          QString::fromUtf8("ä"),
                          QString::fromUtf8("Ärger"),
                          QStringLiteral("arger"),
                          QStringLiteral("b-side"),
                          QStringLiteral("file10.pdf"),
                          QStringLiteral("file-1.pdf"),
                          QStringLiteral("file2.pdf"),
                          QStringLiteral("x 2"),
                          QStringLiteral("x10"),
                          QString::fromUtf8("École"),
                          QStringLiteral("ecole"),
                          QString::fromUtf8("Straße"),
                          QStringLiteral("STRASSE"),
                          QString::fromUtf8("\U0001F600"),
                          QString::fromUtf8("\uFF21"),
                          QString::fromUtf8("\uE000x"),
                          QString::fromUtf8("x\U00010330"),
                          QStringLiteral("Offer!"),
                          QStringLiteral("special offer"),
                          QString::fromUtf8("ﬁle"),
                          QStringLiteral("x' OR 1=1 --")};
    // A double could not tell 0.1 from 0.10000000000000000001, nor the two long values that differ
    // only in their last digit, so a detour through floating point would show up as a wrong match.
    // The integer and the string at the end bring other variant types into decimal attributes and
    // comparisons.
    QList<QVariant> decimals{QVariant(),
                             QVariant::fromValue(Decimal::nan()),
                             dec("0"),
                             dec("-0.1"),
                             dec("0.1"),
                             dec("0.10000000000000000001"),
                             dec("10"),
                             dec("10.00"),
                             dec("9.99"),
                             dec("-5.5"),
                             dec("1e20"),
                             dec("-1e-20"),
                             dec("99999999999999999999999999999999999999"),
                             dec("99999999999999999999999999999999999998"),
                             QVariant(qint64(10)),
                             QStringLiteral("9.99")};
    QList<QVariant> dates{QVariant(), day(0), day(1), day(2), day(3), day(40)};
    QList<QVariant> ints{QVariant(), qint64(0), qint64(1), qint64(-1), qint64(333), qint64(1) << 40};
    // NaN is not equal even to itself in C++, yet a sort needs one fixed place for it.
    QList<QVariant> doubles{QVariant(), 0.1, 0.19, -1.5, 0.0, std::nan(""), 1e300};
    QList<QVariant> bools{QVariant(), true, false};
    // No contact c3 is ever inserted, so a key path through it ends at a record that does not
    // exist.
    QList<QVariant> contacts{QVariant(), QStringLiteral("c1"), QStringLiteral("c2"), QStringLiteral("c3"), QString("")};
};

// Pairs a key path with the values drawn for it. Records and comparisons use the same pool, so a
// comparison often meets a stored value exactly.
struct Key
{
    const char *path;
    // Points into the fixture's pools and owns nothing.
    const QList<QVariant> *pool;
    // True permits Contains, BeginsWith and match options; a text search on a number such as gross
    // would be refused with an error.
    bool text;
};

class Differential : public ::testing::Test
{
protected:
    void SetUp() override
    {
        store = QmObjectStore::open(folder.filePath(QStringLiteral("diff.sqlite")), makeTestModel());
        // The two dotted paths serve predicates only; fill() skips them, since they read
        // attributes of the linked contact.
        keys = {{"title", &pools.texts, true},       {"notes", &pools.texts, true},
                {"gross", &pools.decimals, false},   {"date", &pools.dates, false},
                {"dateCreated", &pools.dates, false}, {"statusCode", &pools.ints, false},
                {"dueDays", &pools.ints, false},     {"rate", &pools.doubles, false},
                {"star", &pools.bools, false},       {"deleted_", &pools.bools, false},
                {"contact", &pools.contacts, true},  {"contact.title", &pools.texts, true},
                {"contact.dateCreated", &pools.dates, false}};
    }

    // The pool must not be empty, as a remainder by zero is undefined. The reference stays valid
    // while the pool is unchanged.
    const QVariant &pick(const QList<QVariant> &pool) { return pool[int(rng() % pool.size())]; }

    // Draws key, operator, options and value from the one generator. An added or removed draw
    // shifts the cases that follow, so a case number names the same predicate only while the draws
    // stay the same.
    QmPredicate randomComparison()
    {
        const Key &k = keys[size_t(rng() % keys.size())];
        const QList<Op> ops = k.text ? QList<Op>{Op::Equal, Op::NotEqual, Op::Less, Op::LessOrEqual, Op::Greater,
                                                 Op::GreaterOrEqual, Op::Contains, Op::BeginsWith, Op::In}
                                     : QList<Op>{Op::Equal, Op::NotEqual, Op::Less, Op::LessOrEqual, Op::Greater,
                                                 Op::GreaterOrEqual, Op::In};
        const Op op = ops[int(rng() % ops.size())];
        const int options = k.text ? int(rng() % 4) : 0;
        if (op == Op::In) {
            QVariantList list;
            // Zero to three members, possibly nil or repeated; an empty list must match no record.
            for (int n = int(rng() % 4); n > 0; --n)
                list.append(pick(*k.pool));
            return QmPredicate::comparison(QString::fromLatin1(k.path), op, list, options);
        }
        QVariant v = pick(*k.pool);
        if ((op == Op::Contains || op == Op::BeginsWith) && v.isValid() && rng() % 2) {
            // A piece of a text: inner matches, also of surrogate pairs cut in two halves.
            const QString t = v.toString();
            // An empty text would make the remainder divide by zero. From "x10", a start of 1 and
            // a length of 2 give "10"; a length of 0 gives an empty search text.
            const qsizetype from = t.isEmpty() ? 0 : qsizetype(rng() % t.size());
            v = t.mid(from, qsizetype(rng() % 4));
        }
        return QmPredicate::comparison(QString::fromLatin1(k.path), op, v, options);
    }

    // The recursion ends at depth 0 with a comparison. A call with 3 nests at most three levels of
    // NOT, AND or OR and holds at most 3 * 3 * 3 = 27 comparisons.
    QmPredicate randomPredicate(int depth)
    {
        const unsigned r = rng() % 10;
        // Above depth 0 the value of r decides: 0 gives a constant, 1 to 4 a comparison, 5 and 6 a
        // NOT, 7 and 8 an AND, 9 an OR.
        if (depth == 0 || r < 5)
            return r == 0 && depth > 0 ? (rng() % 2 ? QmPredicate::truePredicate() : QmPredicate::falsePredicate())
                                       : randomComparison();
        if (r < 7)
            return !randomPredicate(depth - 1);
        QList<QmPredicate> children;
        // One to three children, so a compound with a single part occurs too.
        for (int n = 1 + int(rng() % 3); n > 0; --n)
            children.append(randomPredicate(depth - 1));
        return r < 9 ? QmPredicate::andPredicate(children) : QmPredicate::orPredicate(children);
    }

    void fill(QmManagedObject *o, const QString &uid)
    {
        o->setValue(QStringLiteral("uid"), uid);
        // The uid is not among the keys, so random values cannot overwrite it. Attributes the
        // entity lacks are skipped, which lets one key list fill both documents and contacts.
        for (const Key &k : keys)
            if (!QByteArray(k.path).contains('.') && o->entity()->hasAttribute(QString::fromLatin1(k.path)))
                o->setValue(QString::fromLatin1(k.path), pick(*k.pool));
    }

    // One record is a different object in each context, so results are compared by uid. The set
    // also drops the order, which an unsorted fetch does not promise.
    static QSet<QString> uids(const QList<QmManagedObject *> &objects)
    {
        QSet<QString> out;
        for (QmManagedObject *o : objects)
            out.insert(o->stringValue(QStringLiteral("uid")));
        return out;
    }

    // A QSet iterates in arbitrary order; sorting makes the lists in a failure message comparable
    // by eye.
    static QString join(const QSet<QString> &set)
    {
        QStringList l(set.begin(), set.end());
        l.sort();
        return l.join(QLatin1Char(' '));
    }

    // The seed is fixed and the sequence of std::mt19937 is set by the standard, so a failing case
    // comes back on the next run. gtest builds a new fixture for each test, so both tests start
    // from the same generator state.
    std::mt19937 rng{20241226};
    Pools pools;
    std::vector<Key> keys;
    // Declared before store and therefore destroyed after it, so the store lets go of the database
    // file before its folder goes.
    testsupport::TempFolder folder;
    std::shared_ptr<QmObjectStore> store;
};

// Evaluates each predicate three ways: as SQL, on objects read back from the store, and on the
// objects as they were set. The last shows values that change on their way through the database,
// such as an integer put into a decimal attribute.
TEST_F(Differential, SqlAndMemoryGiveTheSameRecords)
{
    QmManagedObjectContext writer(store);
    QList<QmManagedObject *> written;
    for (int i = 0; i < 80; ++i) {
        QmManagedObject *d = writer.insertObject(QStringLiteral("DocumentSchema"));
        fill(d, QStringLiteral("d%1").arg(i));
        written.append(d);
    }
    for (const char *uid : {"c1", "c2"})
        fill(writer.insertObject(QStringLiteral("ContactSchema")), QString::fromLatin1(uid));
    ASSERT_TRUE(writer.save());

    QmManagedObjectContext reader(store);
    const QList<QmManagedObject *> loaded = reader.fetch(QmFetchRequest(QStringLiteral("DocumentSchema")));
    ASSERT_EQ(loaded.size(), written.size());
    int failures = 0;
    // ADD_FAILURE does not end the test, so the loop itself stops after ten failures.
    for (int i = 0; i < 3000 && failures < 10; ++i) {
        const QmPredicate p = randomPredicate(3);
        QString error;
        const QSet<QString> sql = uids(reader.fetch(QmFetchRequest(QStringLiteral("DocumentSchema"), p), &error));
        QList<QmManagedObject *> inMemory, asWritten;
        for (QmManagedObject *o : loaded)
            if (p.evaluate(o))
                inMemory.append(o);
        for (QmManagedObject *o : written)
            if (p.evaluate(o))
                asWritten.append(o);
        // A refused predicate fetches nothing, which would look like agreement when memory matches
        // nothing either, so the error has to be empty as well.
        const bool same = error.isEmpty() && sql == uids(inMemory) && sql == uids(asWritten)
            && reader.count(QmFetchRequest(QStringLiteral("DocumentSchema"), p)) == sql.size();
        if (!same) {
            ++failures;
            ADD_FAILURE() << "case " << i << ": " << p.description().toStdString() << "\n  error: "
                          << error.toStdString() << "\n  sql:     " << join(sql).toStdString()
                          << "\n  memory:  " << join(uids(inMemory)).toStdString()
                          << "\n  written: " << join(uids(asWritten)).toStdString();
        }
    }
}

// Fetches one request twice, first from an unchanged context and then with a pending change, and
// compares the uids position by position. Ties count too: star has three possible values for 80
// records, so both sorts must break ties alike.
TEST_F(Differential, SqlOrderAndInMemoryOrderAgree)
{
    QmManagedObjectContext writer(store);
    for (int i = 0; i < 80; ++i)
        fill(writer.insertObject(QStringLiteral("DocumentSchema")), QStringLiteral("d%1").arg(i));
    ASSERT_TRUE(writer.save());
    const QStringList sortable{"title", "notes", "gross", "date", "statusCode", "dueDays", "rate", "star", "contact"};
    for (int i = 0; i < 200; ++i) {
        // Two of three requests on average take all records; the others get a random filter, which
        // may match none.
        QmFetchRequest request(QStringLiteral("DocumentSchema"), rng() % 3 ? QmPredicate() : randomPredicate(2));
        // One or two descriptors, where the second may repeat the key of the first. Expressions
        // inside braces are evaluated from left to right, so the draws for key, direction and
        // natural order keep their sequence on every compiler.
        for (int n = 1 + int(rng() % 2); n > 0; --n)
            request.sortDescriptors.append(
                {sortable[int(rng() % sortable.size())], rng() % 2 == 0, rng() % 3 != 0});
        // A new context per round: the change made below is never saved and so cannot reach the
        // next round.
        QmManagedObjectContext context(store);
        QStringList sql;
        for (QmManagedObject *o : context.fetch(request))
            sql << o->stringValue(QStringLiteral("uid"));
        // A pending change of a matching record makes the context sort the merged result itself.
        if (sql.isEmpty())
            continue;
        // syncHistory_ is neither a sort key here nor a key of the random predicates, so the
        // change leaves the matches and their order as they were.
        context.objectWithUid(sql.first())->setValue(QStringLiteral("syncHistory_"), QByteArray("touched"));
        QStringList memory;
        for (QmManagedObject *o : context.fetch(request))
            memory << o->stringValue(QStringLiteral("uid"));
        QStringList keys;
        for (const QmSortDescriptor &s : request.sortDescriptors)
            keys << s.key + (s.ascending ? QStringLiteral(" asc") : QStringLiteral(" desc"))
                    + (s.natural ? QStringLiteral(" natural") : QString());
        ASSERT_EQ(memory, sql) << keys.join(QStringLiteral(", ")).toStdString() << " where "
                               << request.predicate.description().toStdString();
    }
}

} // namespace
