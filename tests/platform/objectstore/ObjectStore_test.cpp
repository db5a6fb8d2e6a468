/*
 * Checks that records written through a context come back from an SQLite store with the same
 * values, order and identity, and that failures are reported without losing data. The fixture
 * opens a store in a temporary folder and one main context on it. A typical test inserts and saves
 * through that context, then reads through a fresh context or a plain sqlite3 connection, so the
 * answer comes from the database and not from objects still in memory. Other tests leave changes
 * unsaved on purpose, to check that fetches, counts, notifications and undo take them into
 * account. Order matters throughout: contexts are dropped before their store, and the store before
 * its file is damaged or replaced.
 */
#include "StoreTestModel.h"

#include "foundation/Decimal.h"
#include "foundation/QmFiles.h"
#include "foundation/ZEUndoManager.h"
#include "platform/objectstore/QmDecimalKey.h"
#include "platform/objectstore/QmTextFolding.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QThread>

#include <sqlite3.h>

namespace {

// Parses text so that the digits stay exact. A double keeps about 17 significant digits and would
// spoil a value such as 12345678901234567890.123456789.
Decimal dec(const char *text)
{
    return Decimal::fromString(QString::fromLatin1(text));
}

class ObjectStoreTest : public ::testing::Test
{
protected:
    void SetUp() override { open(); }

    // Can be called again within a test to reopen the same file, with another schema version or an
    // extra attribute. Objects and contexts obtained before such a call must not be used after it.
    void open(int version = 1, bool withExtra = false)
    {
        // The context goes before the store it works on, and both go before the same path is
        // opened again.
        main.reset();
        store.reset();
        store = QmObjectStore::open(folder.filePath(QStringLiteral("db/store.sqlite")), makeTestModel(version, withExtra));
        main = std::make_unique<QmManagedObjectContext>(store);
    }

    // Inserts into the main context without saving. A null gross leaves the attribute untouched,
    // so it reads as absent, while the date is set in each case, to day(0) by default.
    QmManagedObject *doc(const QString &title, const char *gross = nullptr, int date = 0)
    {
        QmManagedObject *d = main->insertObject(QStringLiteral("DocumentSchema"));
        d->setValue(QStringLiteral("title"), title);
        if (gross)
            d->setValue(QStringLiteral("gross"), QVariant::fromValue(dec(gross)));
        d->setValue(QStringLiteral("date"), day(date));
        return d;
    }

    // Keeps the order of the list, so comparing the result checks the order as well as the
    // content.
    QStringList titles(const QList<QmManagedObject *> &objects)
    {
        QStringList out;
        for (QmManagedObject *o : objects)
            out << o->stringValue(QStringLiteral("title"));
        return out;
    }

    // Members are destroyed in reverse order: first the context, then the store, and the folder
    // last, once the fixture no longer holds its database.
    testsupport::TempFolder folder;
    std::shared_ptr<QmObjectStore> store;
    std::unique_ptr<QmManagedObjectContext> main;
};

TEST(TextFolding, FoldsCaseAndDiacriticsAndSortsDigitsByValue)
{
    const struct
    {
        // The input and the form expected from it. Folding can lengthen a text, as "Straße"
        // becomes "strasse", and it must map letters such as ø and ł, which have no Unicode
        // decomposition into a base letter and a mark.
        const char *text, *folded;
    } folds[] = {{"Ärger", "arger"}, {"ÉCOLE", "ecole"}, {"Straße", "strasse"}, {"plain", "plain"}, {"MiXeD 42", "mixed 42"},
                 {"Øre łódź", "ore lodz"}, {"", ""}};
    for (const auto &f : folds)
        EXPECT_EQ(qmFoldedText(QString::fromUtf8(f.text)), QString::fromUtf8(f.folded)) << f.text;
    // Latin texts fold character by character; a character past them folds the whole text in one
    // piece: both ways agree.
    const QString cjk = QString(QChar(0x4E00));
    // Puts each character from U+0080 to U+02FF between letters and folds it both ways. For É the
    // short text gives "abeuz"; with the ideograph added to the input, the result must be the same
    // "abeuz" followed by the ideograph.
    for (char16_t c = 0x80; c < 0x300; ++c) {
        const QString text = QStringLiteral("Ab") + QChar(c) + QStringLiteral("ÜZ");
        EXPECT_EQ(qmFoldedText(text) + cjk, qmFoldedText(text + cjk)) << int(c);
    }
    // Listed in the expected order. "010a" follows "10" because both runs are worth ten and a
    // letter comes after, and "É" counts as a plain e, ahead of "ecole 2".
    const char *ordered[] = {"", "1", "2", "10", "010a", "a", "A2", "a10", "b", "É", "ecole 2", "École 10", "z"};
    // Comparing neighbours is enough, since the order of byte strings is transitive.
    for (size_t i = 0; i + 1 < std::size(ordered); ++i)
        EXPECT_LE(qmNaturalSortKey(QString::fromUtf8(ordered[i])), qmNaturalSortKey(QString::fromUtf8(ordered[i + 1])))
            << ordered[i] << " / " << ordered[i + 1];
    // Neither case nor a leading zero enters the key, so these two titles tie.
    EXPECT_EQ(qmNaturalSortKey(QStringLiteral("Doc 9")), qmNaturalSortKey(QStringLiteral("doc 09")));
    // True for a text that is already its own folded form; the capital in the next case makes it
    // false.
    EXPECT_TRUE(qmFoldingKeepsText(QStringLiteral("abc-1")));
    EXPECT_FALSE(qmFoldingKeepsText(QStringLiteral("Abc")));
}

TEST_F(ObjectStoreTest, TemporaryIdsBecomePermanentOnSaveAndStayResolvable)
{
    QmManagedObject *d = doc(QStringLiteral("Invoice"));
    // The id is copied before the save, because objectID() returns the permanent one afterwards.
    const QmManagedObjectID temp = d->objectID();
    EXPECT_TRUE(temp.isTemporaryID());
    EXPECT_TRUE(d->isInserted());
    ASSERT_TRUE(main->save());
    EXPECT_FALSE(d->objectID().isTemporaryID());
    EXPECT_FALSE(d->isInserted());
    EXPECT_FALSE(d->hasChanges());
    // The temporary id still leads to the same object, so code that kept it from before the save
    // goes on working.
    EXPECT_EQ(main->objectWithID(temp), d);

    // A second context on the same store must resolve the temporary id too, so the mapping cannot
    // live in the saving context alone.
    QmManagedObjectContext other(store);
    QmManagedObject *again = other.objectWithID(temp);
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(again->objectID(), d->objectID());
    EXPECT_EQ(again->stringValue(QStringLiteral("title")), QStringLiteral("Invoice"));
}

// One record of each of three kinds is saved, then read by its base entity and by its own.
TEST_F(ObjectStoreTest, BaseFetchReturnsEveryKindAndScalarsReadZero)
{
    doc(QStringLiteral("D"));
    QmManagedObject *c = main->insertObject(QStringLiteral("ContactSchema"));
    c->setValue(QStringLiteral("uid"), QStringLiteral("c1"));
    main->insertObject(QStringLiteral("TagSchema"))->setValue(QStringLiteral("uid"), QStringLiteral("t1"));
    ASSERT_TRUE(main->save());

    QmManagedObjectContext fresh(store);
    EXPECT_EQ(fresh.fetch(QmFetchRequest(QStringLiteral("BaseSchema"))).size(), 3);
    const auto contacts = fresh.fetch(QmFetchRequest(QStringLiteral("ContactSchema")));
    ASSERT_EQ(contacts.size(), 1);
    EXPECT_EQ(contacts.first()->entityName(), QStringLiteral("ContactSchema"));
    const auto docs = fresh.fetch(QmFetchRequest(QStringLiteral("DocumentSchema")));
    ASSERT_EQ(docs.size(), 1);
    // A fetched record is an instance of the class for its entity, not just of the general object
    // class.
    EXPECT_NE(qmObjectCast<TestDocument>(docs.first()), nullptr);
    // Attributes that were not set split into two groups: scalars such as syncTime_ and star read
    // as 0 and false, while object attributes such as gross and notes read as an invalid QVariant.
    EXPECT_EQ(docs.first()->value(QStringLiteral("syncTime_")), QVariant(qint64(0)));
    EXPECT_EQ(docs.first()->value(QStringLiteral("star")), QVariant(false));
    EXPECT_FALSE(docs.first()->value(QStringLiteral("gross")).isValid());
    EXPECT_FALSE(docs.first()->value(QStringLiteral("notes")).isValid());
    EXPECT_EQ(fresh.qmCount(QStringLiteral("BaseSchema"), {}), 0);   // sub-entities not counted
    // The fetch request takes in the sub-entities and finds all three records, while qmCount above
    // counts only records whose own entity is the one named.
    EXPECT_EQ(fresh.count(QmFetchRequest(QStringLiteral("BaseSchema"))), 3);
}

TEST_F(ObjectStoreTest, ValuesRoundTripExactlyThroughTheStore)
{
    QmManagedObject *d = doc(QStringLiteral("Ä-Rechnung"), "12345678901234567890.123456789", 3);
    // The length is given because the data begins with a zero byte; read as a C string it would be
    // empty.
    d->setValue(QStringLiteral("syncHistory_"), QByteArray("\x00\x01{}", 4));
    d->setValue(QStringLiteral("rate"), 0.19);
    d->setValue(QStringLiteral("dueDays"), 14);
    d->setValue(QStringLiteral("star"), true);
    ASSERT_TRUE(main->save());
    QmManagedObjectContext fresh(store);
    // The fresh context holds no objects yet, so these values have been through the database.
    QmManagedObject *r = fresh.objectWithID(d->objectID());
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->value(QStringLiteral("gross")).value<Decimal>(), dec("12345678901234567890.123456789"));
    EXPECT_EQ(r->dateValue(QStringLiteral("date")), day(3));
    EXPECT_EQ(r->dataValue(QStringLiteral("syncHistory_")), QByteArray("\x00\x01{}", 4));
    // Exact equality is right here: SQLite stores a REAL as the same 8-byte double.
    EXPECT_EQ(r->doubleValue(QStringLiteral("rate")), 0.19);
    // An int goes in and a qint64 comes out.
    EXPECT_EQ(r->value(QStringLiteral("dueDays")), QVariant(qint64(14)));
    EXPECT_EQ(r->stringValue(QStringLiteral("title")), QStringLiteral("Ä-Rechnung"));
    EXPECT_TRUE(r->boolValue(QStringLiteral("star")));
    // Clearing a scalar stores its default; clearing an object attribute stores absent.
    r->setValue(QStringLiteral("star"), QVariant());
    r->setValue(QStringLiteral("gross"), QVariant());
    // Setting an invalid QVariant resets a scalar to its default, but leaves an object attribute
    // without any value.
    EXPECT_EQ(r->value(QStringLiteral("star")), QVariant(false));
    EXPECT_FALSE(r->value(QStringLiteral("gross")).isValid());
    // A value of the wrong type is refused.
    EXPECT_FALSE(r->setValue(QStringLiteral("date"), QStringLiteral("not a date")));
    // An unknown key is refused in the same way, by a return value of false.
    EXPECT_FALSE(r->setValue(QStringLiteral("nosuchkey"), 1));
}

// Stores 9, 10.00 and -2.5, whose order as text differs from their order as numbers.
TEST_F(ObjectStoreTest, DecimalsCompareNumericallyNotAsText)
{
    doc(QStringLiteral("nine"), "9");
    doc(QStringLiteral("ten"), "10.00");
    doc(QStringLiteral("minus"), "-2.5");
    ASSERT_TRUE(main->save());
    QmManagedObjectContext fresh(store);
    // As text, both "10.00" and "9" come before "9.5", so a text comparison would find nothing
    // here.
    QmFetchRequest r(QStringLiteral("DocumentSchema"), QmKey("gross") > QVariant::fromValue(dec("9.5")));
    EXPECT_EQ(titles(fresh.fetch(r)), QStringList{QStringLiteral("ten")});
    // Equality goes by value: 10 finds the record that was stored as 10.00.
    r.predicate = QmKey("gross") == QVariant::fromValue(dec("10"));
    EXPECT_EQ(titles(fresh.fetch(r)), QStringList{QStringLiteral("ten")});
    r.predicate = {};
    // An ascending sort must give -2.5, 9, 10.00; as text, 10.00 would come before 9.
    r.sortDescriptors = {{QStringLiteral("gross"), true}};
    EXPECT_EQ(titles(fresh.fetch(r)), (QStringList{QStringLiteral("minus"), QStringLiteral("nine"), QStringLiteral("ten")}));
}

TEST_F(ObjectStoreTest, SortIsNaturalAndIgnoresCaseAndAccents)
{
    for (const char *t : {"doc 10", "Doc 9", "école", "Ecole b", "apple", "Zebra"})
        doc(QString::fromUtf8(t));
    // An absent title is not an empty one: the helper sets a title, and this call takes it away
    // again.
    doc(QString())->setValue(QStringLiteral("title"), QVariant());   // absent sorts first
    ASSERT_TRUE(main->save());
    QmManagedObjectContext fresh(store);
    QmFetchRequest r(QStringLiteral("DocumentSchema"));
    r.sortDescriptors = {{QStringLiteral("title"), true}};
    const QStringList expected{QString(), QStringLiteral("apple"), QStringLiteral("Doc 9"), QStringLiteral("doc 10"),
                               QString::fromUtf8("école"), QStringLiteral("Ecole b"), QStringLiteral("Zebra")};
    EXPECT_EQ(titles(fresh.fetch(r)), expected);
    // The same order in memory, when pending changes force an in-memory sort.
    fresh.insertObject(QStringLiteral("TagSchema"));   // pending, other entity: SQL path
    // Index 0 is the record without a title, so this is "apple". Changing its notes leaves its
    // place in the order alone.
    QmManagedObject *any = fresh.fetch(r).at(1);
    any->setValue(QStringLiteral("notes"), QStringLiteral("touched"));   // pending document: memory path
    EXPECT_EQ(titles(fresh.fetch(r)), expected);
    r.sortDescriptors = {{QStringLiteral("title"), false}};
    // Reversing the list is valid only because no two titles here tie. Ties are broken by row and
    // need not turn round with the direction.
    QStringList reversed = expected;
    std::reverse(reversed.begin(), reversed.end());
    EXPECT_EQ(titles(fresh.fetch(r)), reversed);
}

// A fetch of every record is sorted as the store's own ORDER BY sorts it (what a limited fetch
// still gets from SQLite): NULLs, ties broken by row, numbers of both storage kinds, texts and
// bytes, several keys at once.
TEST_F(ObjectStoreTest, SortedFetchOfEveryRecordMatchesTheStoresOwnOrder)
{
    // Eight names for 60 records make each title occur seven times or more, and "Rechnung 10"
    // stands in two slots. Ties are therefore common, and so are pairs that differ only in number,
    // case or accent.
    const char *names[]
        = { "Rechnung 10", "rechnung 9", "Ärger", "Zebra", "école", "", "Straße 2", "Rechnung 10" };
    // The attributes cycle with different periods, so missing values and ties fall on different
    // records from one column to the next.
    for (int i = 0; i < 60; ++i) {
        QmManagedObject *d = doc(QString::fromUtf8(names[i % 8]), i % 5 ? "12.50" : nullptr, i % 7);
        if (i % 11 == 0)
            d->setValue(QStringLiteral("date"), QVariant());
        // Replaces the gross that the helper set: i = 4 has none, i = 5 gets -2.5 and i = 3 gets
        // 10.
        d->setValue(
            QStringLiteral("gross"), i % 4 ? QVariant::fromValue(dec(i % 3 ? "-2.5" : "10")) : QVariant());
        d->setValue(QStringLiteral("star"), i % 3 == 0);
        d->setValue(QStringLiteral("dueDays"), qint64(i % 4));
        d->setValue(QStringLiteral("rate"), i % 8 ? QVariant(double(i % 6) * 0.5) : QVariant());
        d->setValue(
            QStringLiteral("contact"), i % 9 ? QVariant(QStringLiteral("contact%1").arg(i % 4)) : QVariant());
        // Half of the records have no bytes. The others hold 01 or 01 ff, where one value is a
        // prefix of the other and must sort first.
        if (i % 2)
            d->setValue(
                QStringLiteral("syncHistory_"), QByteArray(i % 3 ? "\x01\xff" : "\x01", i % 3 ? 2 : 1));
    }
    // Two contacts make a fetch of the base entity cover more than documents.
    for (const char *name : { "Rechnung 9", "Ärger" })
        main->insertObject(QStringLiteral("ContactSchema"))
            ->setValue(QStringLiteral("title"), QString::fromUtf8(name));
    // The records must be in the file before the direct connection can alter them.
    ASSERT_TRUE(main->save());
    // Values another writer left: integers among reals, a text and bytes in a number column, and
    // rows from before a column had its default.
    sqlite3 *db = nullptr;
    ASSERT_EQ(
        sqlite3_open(QFile::encodeName(folder.filePath(QStringLiteral("db/store.sqlite"))).constData(), &db),
        SQLITE_OK);
    // SQLite orders NULL first, then numbers, then text, then bytes. So 'x' in row 3 comes after
    // each number, and the bytes in row 4 after that. The value 1.0000001 must stay distinct from
    // 1.
    ASSERT_EQ(
        sqlite3_exec(db,
            "UPDATE records SET rate = 1 WHERE _id % 5 = 1; UPDATE records SET rate = 'x' WHERE _id = 3; "
            "UPDATE records SET rate = x'00ff' WHERE _id = 4; UPDATE records SET rate = 1.0000001 "
            "WHERE _id = 8; UPDATE records SET dueDays = NULL WHERE _id % 7 = 2;",
            nullptr, nullptr, nullptr),
        SQLITE_OK);
    sqlite3_close(db);

    // Titles repeat here, so the records are compared by uid.
    const auto uids = [](const QList<QmManagedObject *> &objects) {
        QStringList out;
        for (QmManagedObject *o : objects)
            out << o->stringValue(QStringLiteral("uid"));
        return out;
    };
    // Each entry is one sort, with the leading key first. The cases with several keys check that
    // later keys decide only where the earlier ones tie.
    const QList<QList<QmSortDescriptor>> cases {
        { { QStringLiteral("date"), true } },
        { { QStringLiteral("date"), false } },
        { { QStringLiteral("title"), true } },
        { { QStringLiteral("title"), false } },
        { { QStringLiteral("title"), true, false } },
        { { QStringLiteral("gross"), true } },
        { { QStringLiteral("rate"), true } },
        { { QStringLiteral("rate"), false } },
        { { QStringLiteral("star"), false }, { QStringLiteral("date"), true } },
        { { QStringLiteral("dueDays"), true }, { QStringLiteral("title"), false } },
        { { QStringLiteral("contact"), true }, { QStringLiteral("gross"), false },
            { QStringLiteral("rate"), true } },
        { { QStringLiteral("syncHistory_"), true } },
    };
    for (const QList<QmSortDescriptor> &sort : cases) {
        for (const char *entity : { "DocumentSchema", "BaseSchema" }) {
            // The base entity is tried only with sorts led by title; the other cases run on
            // documents alone.
            if (QLatin1String(entity) == QLatin1String("BaseSchema")
                && sort.first().key != QLatin1String("title"))
                continue;
            QmFetchRequest all(QString::fromLatin1(entity));
            all.sortDescriptors = sort;
            QmFetchRequest limited = all;
            // The limit is far above the 62 records, so it drops none and only sends the fetch
            // down the limited path.
            limited.fetchLimit = 1000;
            // Two separate contexts, so neither fetch finds objects that the other has already
            // loaded.
            QmManagedObjectContext first(store);
            QmManagedObjectContext second(store);
            const QStringList got = uids(first.fetch(all));
            // 60 documents, and two contacts more for the base entity.
            EXPECT_EQ(got.size(), QLatin1String(entity) == QLatin1String("BaseSchema") ? 62 : 60);
            // Joined into one string, a failure shows both complete orders next to each other.
            EXPECT_EQ(got.join(u','), uids(second.fetch(limited)).join(u','))
                << entity << " " << sort.first().key.toStdString();
        }
    }
}

// One save of records of several entities, some with the same columns (a tag has no attributes of
// its own), each with values present or absent, texts long and short, repeated or not: every row
// holds its own values, folded forms and sort keys, and NULL for each absent value, as sqlite3 reads
// the file.
TEST_F(ObjectStoreTest, RecordsSavedTogetherKeepTheirOwnValuesAndNulls)
{
    // A null pointer means that the test does not set the attribute at all.
    struct Row {
        const char *entity, *title, *notes, *gross;
    };
    // The rows keep a pointer into this string, so it has to outlive them. With 169 characters it
    // is much longer than the other titles.
    const std::string longTitle = "Rechnung 2024-" + std::string(150, '7') + " Ende";
    const Row rows[] = {
        { "TagSchema", "a", "n", nullptr },
        { "TagSchema", nullptr, nullptr, nullptr },
        { "BaseSchema", "Ärger mit der Straße", nullptr, nullptr },
        { "TagSchema", nullptr, "m", nullptr },
        { "DocumentSchema", longTitle.c_str(), nullptr, "1.5" },
        { "DocumentSchema", "RE-10", "o", "-0.25" },
        { "DocumentSchema", "RE-10", "o", "-0.25" },
        { "DocumentSchema", nullptr, "O", nullptr },
        { "BaseSchema", nullptr, nullptr, nullptr },
        { "TagSchema", "d", nullptr, nullptr },
        { "DocumentSchema", "e", "Notiz über 12 Äpfel", "200" },
        { "TagSchema", nullptr, nullptr, nullptr },
    };
    QStringList uids;
    // Twelve rows used four times each, so records of different entities and column sets alternate
    // within one save.
    for (int i = 0; i < 48; ++i) { // past the size where the save fills the text index in bulk
        const Row &r = rows[i % std::size(rows)];
        QmManagedObject *o = main->insertObject(QString::fromLatin1(r.entity));
        const QString uid = QStringLiteral("r%1").arg(i);
        o->setValue(QStringLiteral("uid"), uid);
        uids << uid;
        if (r.title)
            o->setValue(QStringLiteral("title"), QString::fromUtf8(r.title));
        if (r.notes)
            o->setValue(QStringLiteral("notes"), QString::fromUtf8(r.notes));
        if (r.gross)
            o->setValue(QStringLiteral("gross"), QVariant::fromValue(dec(r.gross)));
    }
    ASSERT_TRUE(main->save());
    // Context and store are let go first; what follows reads only what they left in the file.
    main.reset();
    store.reset();

    sqlite3 *db = nullptr;
    ASSERT_EQ(
        sqlite3_open_v2(QFile::encodeName(folder.filePath(QStringLiteral("db/store.sqlite"))).constData(),
            &db, SQLITE_OPEN_READONLY, nullptr),
        SQLITE_OK);
    sqlite3_stmt *s = nullptr;
    // The helpers below go by position: 0 is the entity, 1 to 3 the title with its folded form and
    // sort key, 4 to 6 the same for the notes, 7 the gross and 8 its sort key.
    ASSERT_EQ(sqlite3_prepare_v2(db,
                  "SELECT _entity, title, title__f, title__s, notes, notes__f, notes__s, gross, gross__k "
                  "FROM records WHERE uid = ?",
                  -1, &s, nullptr),
        SQLITE_OK);
    // Copies the bytes with their length, because a zero byte would cut a C string short and the
    // pointer is valid only until the statement moves on. The "(null)" marker keeps NULL apart
    // from an empty text.
    auto column = [&](int c) {
        if (sqlite3_column_type(s, c) == SQLITE_NULL)
            return std::string("(null)");
        return std::string(static_cast<const char *>(sqlite3_column_blob(s, c)), size_t(sqlite3_column_bytes(s, c)));
    };
    // The stored forms of a text, or of none: value, folded form (NULL when the same), sort key.
    auto forms = [](const char *value) {
        // Without a value, the folded form and the sort key must be NULL as well.
        if (!value)
            return std::vector<std::string>(3, "(null)");
        const QString t = QString::fromUtf8(value);
        const QString f = qmFoldedText(t);
        // "a" is its own folded form and stores NULL there, while "RE-10" stores "re-10".
        return std::vector<std::string> { value, f == t ? "(null)" : f.toStdString(),
            qmNaturalSortKey(t).toStdString() };
    };
    for (int i = 0; i < 48; ++i) {
        const Row &r = rows[i % std::size(rows)];
        const QByteArray uid = uids[i].toUtf8();
        sqlite3_bind_text(s, 1, uid.constData(), int(uid.size()), SQLITE_TRANSIENT);
        ASSERT_EQ(sqlite3_step(s), SQLITE_ROW) << uid.constData();
        // Documents differ from the other entities in one point: a title that was not set is
        // stored as an empty text and not as NULL.
        const bool document = QLatin1String(r.entity) == QLatin1String("DocumentSchema");
        const char *title = r.title ? r.title : document ? "" : nullptr; // a new document's title is empty
        EXPECT_EQ(column(0), r.entity) << uid.constData();
        EXPECT_EQ((std::vector<std::string> { column(1), column(2), column(3) }), forms(title)) << uid.constData();
        EXPECT_EQ((std::vector<std::string> { column(4), column(5), column(6) }), forms(r.notes)) << uid.constData();
        // The amount is kept as the digits that were given, for example "-0.25".
        EXPECT_EQ(column(7), r.gross ? r.gross : "(null)") << uid.constData();
        // Next to the text stands the key that lets SQL compare amounts by value.
        EXPECT_EQ(column(8), r.gross ? qmDecimalSortKey(dec(r.gross)).toStdString() : "(null)") << uid.constData();
        // A statement that has been stepped must be reset before a new uid can be bound to it.
        sqlite3_reset(s);
    }
    sqlite3_finalize(s);
    sqlite3_close(db);
}

// Large saves write their rows through statements of their own: the file must hold what saves of a
// few records each write, column by column, including which columns are NULL.
TEST_F(ObjectStoreTest, ManyNewRecordsInOneSaveAreStoredAsInSmallSaves)
{
    const char *entities[] = { "DocumentSchema", "TagSchema", "BaseSchema", "ContactSchema" };
    // Each of the first 300 records holds its own set of columns; the rest come in runs of 100 that
    // hold the same.
    auto fill = [&](QmManagedObjectContext &context, int n) {
        // The last four hundreds use i = 5, 42, 79 and 116, which by the remainder of four are a
        // tag, a base record, a contact and a document. Each run repeats one set of columns, while
        // the records before it keep changing theirs.
        const int i = n < 300 ? n : 37 * ((n - 300) / 100) + 5;
        QmManagedObject *o = context.insertObject(QString::fromLatin1(entities[i % 4]));
        // Explicit uids that depend only on n make the two stores comparable row by row.
        o->setValue(QStringLiteral("uid"), QStringLiteral("r%1").arg(n));
        const bool document = i % 4 == 0;
        // The bits of i choose what the record holds: up to 128 sets of columns.
        if (i & 1)
            o->setValue(QStringLiteral("title"), i % 3 ? QStringLiteral("Rechnung %1").arg(i) : QStringLiteral("Ärger"));
        if (i & 2)
            o->setValue(QStringLiteral("notes"), QStringLiteral("note"));
        if (i & 4)
            o->setValue(QStringLiteral("dateCreated"), day(i));
        if (i & 8)
            o->setValue(QStringLiteral("syncHistory_"), QByteArray("\x00h", 2));
        if (i & 16)
            o->setValue(QStringLiteral("deleted_"), i % 3 == 0);
        if (i & 64)
            o->setValue(QStringLiteral("syncTime_"), qint64(i));
        // For a document i is a multiple of four, so the bits for title and notes are clear. With
        // i = 32 the gross is 12.50; with i = 36, which three divides, it is not a number.
        if (document && (i & 32)) {
            o->setValue(QStringLiteral("gross"), QVariant::fromValue(i % 3 ? dec("12.50") : Decimal::nan()));
            o->setValue(QStringLiteral("rate"), 0.25);
            o->setValue(QStringLiteral("dueDays"), 14);
            o->setValue(QStringLiteral("star"), QVariant()); // its default
        }
        // Removes the empty title that a new document starts with, so that its column must be
        // NULL.
        if (document && (i & 128))
            o->setValue(QStringLiteral("title"), QVariant());
        if (i % 4 == 3 && (i & 32))
            o->setValue(QStringLiteral("email"), QStringLiteral("A@B.de"));
    };
    const int count = 700;
    for (int i = 0; i < count; ++i)
        fill(*main, i);
    // Taken before the save, because afterwards the records no longer count as inserted.
    const QList<QmManagedObject *> inserted = main->insertedObjects();
    ASSERT_TRUE(main->save());
    {
        // Every record knows the key of its own row.
        QmManagedObjectContext fresh(store);
        // Looks up each record by the id the save gave it. Ids handed out in the wrong order would
        // return a record with another uid.
        for (QmManagedObject *o : std::as_const(inserted)) {
            QmManagedObject *read = fresh.objectWithID(o->objectID());
            ASSERT_NE(read, nullptr);
            EXPECT_EQ(read->stringValue(QStringLiteral("uid")), o->stringValue(QStringLiteral("uid")));
        }
    }
    main.reset();
    store.reset();

    const QString smallPath = folder.filePath(QStringLiteral("small/store.sqlite"));
    {
        auto small = QmObjectStore::open(smallPath, makeTestModel());
        QmManagedObjectContext context(small);
        for (int i = 0; i < count; ++i) {
            fill(context, i);
            // Saves after each fifth record. The last of the 700 completes a group, so the save
            // after the loop has nothing left to write and must still succeed.
            if (i % 5 == 4)
                ASSERT_TRUE(context.save());
        }
        ASSERT_TRUE(context.save());
    }

    // Turns each row into one string of column name, SQLite type number and bytes. The type tells
    // NULL from an empty text and a number from the same digits as text.
    auto rows = [](const QString &path) {
        std::vector<std::string> out;
        sqlite3 *db = nullptr;
        EXPECT_EQ(sqlite3_open_v2(QFile::encodeName(path).constData(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
        sqlite3_stmt *s = nullptr;
        EXPECT_EQ(sqlite3_prepare_v2(db, "SELECT * FROM records ORDER BY _id", -1, &s, nullptr), SQLITE_OK);
        while (sqlite3_step(s) == SQLITE_ROW) {
            std::string row;
            for (int c = 0; c < sqlite3_column_count(s); ++c) {
                // The type is read before the value is fetched as bytes, because SQLite may
                // convert the value on that call.
                row += std::string(sqlite3_column_name(s, c)) + ':' + std::to_string(sqlite3_column_type(s, c)) + '=';
                if (sqlite3_column_type(s, c) != SQLITE_NULL)
                    row += std::string(static_cast<const char *>(sqlite3_column_blob(s, c)), size_t(sqlite3_column_bytes(s, c)));
                row += ';';
            }
            out.push_back(row);
        }
        sqlite3_finalize(s);
        sqlite3_close(db);
        return out;
    };
    const std::vector<std::string> together = rows(folder.filePath(QStringLiteral("db/store.sqlite")));
    const std::vector<std::string> apart = rows(smallPath);
    // The sizes are asserted first, since the loop below indexes both lists up to count.
    ASSERT_EQ(together.size(), size_t(count));
    ASSERT_EQ(apart.size(), size_t(count));
    // The rows are read in the order of _id, and _id is one of the columns, so both ways of saving
    // must also number the records alike.
    for (int i = 0; i < count; ++i)
        EXPECT_EQ(together[size_t(i)], apart[size_t(i)]) << i;
}

TEST_F(ObjectStoreTest, MainFetchesSeePendingInsertsUpdatesAndDeletes)
{
    QmManagedObject *a = doc(QStringLiteral("alpha"), "1", 1);
    QmManagedObject *b = doc(QStringLiteral("beta"), "2", 2);
    QmManagedObject *c = doc(QStringLiteral("gamma"), "3", 3);
    ASSERT_TRUE(main->save());

    doc(QStringLiteral("delta"), "4", 0);               // unsaved insert
    b->setValue(QStringLiteral("title"), QStringLiteral("BETA changed"));
    c->setValue(QStringLiteral("gross"), QVariant::fromValue(dec("30")));
    // Nothing is saved from here until the grouped counts have been checked, so the file still
    // holds alpha, beta and gamma as they were.
    main->deleteObject(a);

    QmFetchRequest r(QStringLiteral("DocumentSchema"));
    r.sortDescriptors = {{QStringLiteral("date"), true}};
    // By date: delta has day 0, beta day 2 and gamma day 3, and the deleted alpha is gone.
    EXPECT_EQ(titles(main->fetch(r)), (QStringList{QStringLiteral("delta"), QStringLiteral("BETA changed"), QStringLiteral("gamma")}));
    // Gamma matches with its pending 30 and delta with 4, while beta has 2 and drops out.
    r.predicate = QmKey("gross") >= QVariant::fromValue(dec("3"));
    EXPECT_EQ(titles(main->fetch(r)), (QStringList{QStringLiteral("delta"), QStringLiteral("gamma")}));
    EXPECT_EQ(main->count(r), 2);
    // Offset and limit apply after the pending changes are merged in: of delta and gamma, the
    // offset skips delta.
    r.fetchLimit = 1;
    r.fetchOffset = 1;
    EXPECT_EQ(titles(main->fetch(r)), QStringList{QStringLiteral("gamma")});
    // The search ignores case: "beta" finds the pending title "BETA changed".
    r = QmFetchRequest(QStringLiteral("DocumentSchema"), QmKey("title").contains(QStringLiteral("beta")));
    EXPECT_EQ(main->count(r), 1);
    r.includesPendingChanges = false;
    // Only the choice of records goes by the file. The object returned is the one this context
    // holds, so its title reads as changed.
    EXPECT_EQ(titles(main->fetch(r)), QStringList{QStringLiteral("BETA changed")});   // the row matched as stored

    // Grouped counts see the same state.
    QmFetchRequest all(QStringLiteral("DocumentSchema"));
    c->setValue(QStringLiteral("contact"), QStringLiteral("c1"));
    b->setValue(QStringLiteral("contact"), QStringLiteral("c1"));
    // Records without a contact form a group of their own, which comes first. The deleted alpha is
    // in neither group.
    const auto groups = main->countsGroupedBy(all, QStringLiteral("contact"));
    ASSERT_EQ(groups.size(), 2);
    EXPECT_FALSE(groups[0].value.isValid());
    EXPECT_EQ(groups[0].count, 1);   // delta
    EXPECT_EQ(groups[1].value.toString(), QStringLiteral("c1"));
    EXPECT_EQ(groups[1].count, 2);
    ASSERT_TRUE(main->save());
    // After the save the same question must give the same counts without anything pending.
    const auto stored = main->countsGroupedBy(all, QStringLiteral("contact"));
    ASSERT_EQ(stored.size(), 2);
    EXPECT_EQ(stored[1].count, 2);
}

TEST_F(ObjectStoreTest, UidLookupsInALargeBatchSeePendingRecords)
{
    // Sixty saved records, s0 to s59, then a hundred unsaved ones, n0 to n99, so that lookups by
    // uid have to search both.
    for (int i = 0; i < 60; ++i)
        doc(QStringLiteral("saved %1").arg(i))->setValue(QStringLiteral("uid"), QStringLiteral("s%1").arg(i));
    ASSERT_TRUE(main->save());
    for (int i = 0; i < 100; ++i)
        doc(QStringLiteral("new %1").arg(i))->setValue(QStringLiteral("uid"), QStringLiteral("n%1").arg(i));
    QmManagedObject *s7 = main->objectWithUid(QStringLiteral("s7"));
    ASSERT_NE(s7, nullptr);
    s7->setValue(QStringLiteral("title"), QStringLiteral("renamed"));
    main->deleteObject(main->objectWithUid(QStringLiteral("s8")));
    // The second condition is optional; an empty predicate adds no restriction.
    auto byUid = [&](const char *uid, const QmPredicate &more = {}) {
        return titles(main->fetch(QmFetchRequest(QStringLiteral("BaseSchema"), QmKey("uid") == QString::fromLatin1(uid) && more)));
    };
    EXPECT_EQ(byUid("n42"), QStringList{QStringLiteral("new 42")});
    EXPECT_EQ(byUid("s7"), QStringList{QStringLiteral("renamed")});
    // The stored row still has the title "saved 7", but the pending title counts, so nothing may
    // be found.
    EXPECT_EQ(byUid("s7", QmKey("title") == QStringLiteral("saved 7")), QStringList{});
    EXPECT_EQ(byUid("s8"), QStringList{});
    EXPECT_EQ(byUid("s9"), QStringList{QStringLiteral("saved 9")});
    EXPECT_EQ(main->count(QmFetchRequest(QStringLiteral("DocumentSchema"), QmKey("uid") == QStringLiteral("n99"))), 1);
    EXPECT_EQ(main->objectWithUid(QStringLiteral("n5"))->stringValue(QStringLiteral("title")), QStringLiteral("new 5"));
    // 60 saved less the deleted s8, plus 100 new ones, makes 159.
    EXPECT_EQ(main->count(QmFetchRequest(QStringLiteral("DocumentSchema"))), 159);
    // A pending record given another uid after those lookups, and one inserted after them.
    main->objectWithUid(QStringLiteral("n6"))->setValue(QStringLiteral("uid"), QStringLiteral("moved"));
    doc(QStringLiteral("late"))->setValue(QStringLiteral("uid"), QStringLiteral("late"));
    EXPECT_EQ(byUid("moved"), QStringList{QStringLiteral("new 6")});
    // Whatever answers lookups by uid has to follow a later change: the old uid must stop finding
    // the record as soon as the new one does.
    EXPECT_EQ(byUid("n6"), QStringList{});
    EXPECT_EQ(main->objectWithUid(QStringLiteral("late"))->stringValue(QStringLiteral("title")), QStringLiteral("late"));
    EXPECT_EQ(main->objectWithUid(QStringLiteral("moved"))->stringValue(QStringLiteral("title")), QStringLiteral("new 6"));
}

// Records inserted in one turn each name the keys they set, whichever record came before.
TEST_F(ObjectStoreTest, ObjectsDidChangeNamesTheKeysEachInsertedRecordSet)
{
    QList<QmObjectsDidChange> seen;
    // Each notification is kept, so the test can check how many arrive as well as what they say.
    QObject::connect(main.get(), &QmManagedObjectContext::objectsDidChange, main.get(),
        [&](const QmObjectsDidChange &c) { seen.append(c); });
    QmManagedObject *a = doc(QStringLiteral("a"));
    QmManagedObject *b = doc(QStringLiteral("b"), "2");
    QmManagedObject *c = doc(QStringLiteral("c"));
    QmManagedObject *d = doc(QStringLiteral("d"), "4");
    c->setValue(QStringLiteral("notes"), QStringLiteral("only c"));
    // Delivers the changes at once instead of waiting for the event loop.
    main->processPendingChanges();
    // Four inserts and a later edit in the same turn make one notification.
    ASSERT_EQ(seen.size(), 1);
    ASSERT_EQ(seen[0].inserted.size(), 4);
    const QString gross = QStringLiteral("gross"), notes = QStringLiteral("notes");
    // For a new record, the old values contain the keys that were set on it. Record a follows no
    // other and c follows b, so a set of keys carried over from b would show up here.
    EXPECT_FALSE(seen[0].oldValues(a).contains(gross));
    EXPECT_TRUE(seen[0].oldValues(b).contains(gross));
    EXPECT_FALSE(seen[0].oldValues(c).contains(gross));
    EXPECT_TRUE(seen[0].oldValues(c).contains(notes));
    EXPECT_TRUE(seen[0].oldValues(d).contains(gross));
    EXPECT_FALSE(seen[0].oldValues(d).contains(notes));
    for (QmManagedObject *o : { a, b, c, d })
        EXPECT_TRUE(seen[0].oldValues(o).contains(QStringLiteral("title")));
}

TEST_F(ObjectStoreTest, ObjectsDidChangeCarriesOldValuesOncePerEventLoopTurn)
{
    QmManagedObject *d = doc(QStringLiteral("first"), "1");
    ASSERT_TRUE(main->save());
    QList<QmObjectsDidChange> seen;
    QObject::connect(main.get(), &QmManagedObjectContext::objectsDidChange, main.get(),
                     [&](const QmObjectsDidChange &c) { seen.append(c); });
    // Two changes to one key in the same turn; the old value reported must be the one from before
    // the first.
    d->setValue(QStringLiteral("title"), QStringLiteral("second"));
    d->setValue(QStringLiteral("title"), QStringLiteral("third"));
    d->setPrimitiveValue(QStringLiteral("syncTime_"), 7);    // no notification of its own
    QmManagedObject *n = doc(QStringLiteral("new"));
    // Nothing is sent while the changes are being made; it takes a turn of the event loop.
    EXPECT_TRUE(seen.isEmpty());
    QCoreApplication::processEvents();
    ASSERT_EQ(seen.size(), 1);
    ASSERT_EQ(seen[0].updated.size(), 1);
    EXPECT_EQ(seen[0].updated.first(), d);
    const QVariantHash old = seen[0].oldValues(d);
    // "first", and not the "second" that existed only within the turn.
    EXPECT_EQ(old.value(QStringLiteral("title")).toString(), QStringLiteral("first"));
    EXPECT_FALSE(old.contains(QStringLiteral("syncTime_")));
    ASSERT_EQ(seen[0].inserted.size(), 1);
    EXPECT_EQ(seen[0].inserted.first(), n);
    EXPECT_TRUE(seen[0].oldValues(n).contains(QStringLiteral("title")));
    EXPECT_FALSE(seen[0].remote);

    // Explicit processing, deletion carries the uid; the primitive stamp is still saved.
    const QString uid = d->stringValue(QStringLiteral("uid"));
    main->deleteObject(d);
    // The deletion is processed on its own and becomes a second notification, separate from the
    // first batch.
    main->processPendingChanges();
    ASSERT_EQ(seen.size(), 2);
    ASSERT_EQ(seen[1].deleted.size(), 1);
    EXPECT_EQ(seen[1].oldValues(seen[1].deleted.first()).value(QStringLiteral("uid")).toString(), uid);

    QList<QmDidSave> saves;
    QObject::connect(main.get(), &QmManagedObjectContext::didSave, main.get(),
                     [&](const QmDidSave &s) { saves.append(s); });
    // What is processed and saved between the two calls is marked as remote, so the save has to
    // come before endRemoteChanges.
    main->beginRemoteChanges();
    n->setValue(QStringLiteral("notes"), QStringLiteral("remote"));
    ASSERT_TRUE(main->save());
    main->endRemoteChanges();
    ASSERT_EQ(saves.size(), 1);
    const QmDidSave info = saves.first();
    EXPECT_TRUE(info.remote);
    // This context writes to the store itself and not to a parent context.
    EXPECT_TRUE(info.intoStore);
    // The document deleted earlier was still unsaved, so its deletion travels with this save.
    EXPECT_EQ(info.deleted.size(), 1);
    // The save also sends the outstanding change notification, which carries the same mark.
    EXPECT_TRUE(seen.last().remote);
}

TEST_F(ObjectStoreTest, PrimitiveStampsAreSavedWithoutTrackedChanges)
{
    QmManagedObject *d = doc(QStringLiteral("x"));
    ASSERT_TRUE(main->save());
    d->setPrimitiveValue(QStringLiteral("syncTime_"), 42);
    // The value must reach the file, so the context has changes to save, although the event itself
    // lists none.
    EXPECT_TRUE(main->hasChanges());
    EXPECT_TRUE(d->changedValuesForCurrentEvent().isEmpty());
    // The committed value is still the stored default, 0, until the save.
    EXPECT_EQ(d->committedValues({QStringLiteral("syncTime_")}).value(QStringLiteral("syncTime_")), QVariant(qint64(0)));
    ASSERT_TRUE(main->save());
    QmManagedObjectContext fresh(store);
    EXPECT_EQ(fresh.objectWithID(d->objectID())->integerValue(QStringLiteral("syncTime_")), 42);
}

// Title, gross and an inserted record change inside one undo group, and have to go back and come
// again together.
TEST_F(ObjectStoreTest, UndoRevertsABatchAndRedoReappliesIt)
{
    // This manager is local while the context belongs to the fixture and lives longer, so the test
    // detaches it at the end.
    ZEUndoManager undo;
    main->setUndoManager(&undo);
    QmManagedObject *d = doc(QStringLiteral("before"), "5");
    ASSERT_TRUE(main->save());
    // Lets the turn end so that the setup is fully processed. After that the stack is cleared, and
    // the first undo can only concern the group below.
    QCoreApplication::processEvents();
    undo.removeAllActions();

    undo.beginUndoGrouping();
    d->setValue(QStringLiteral("title"), QStringLiteral("after"));
    d->setValue(QStringLiteral("gross"), QVariant::fromValue(dec("6")));
    QmManagedObject *extra = doc(QStringLiteral("extra"));
    // Kept because the test looks the record up by this id after the undo.
    const QmManagedObjectID extraID = extra->objectID();
    undo.endUndoGrouping();
    ASSERT_TRUE(undo.canUndo());

    undo.undo();
    EXPECT_EQ(d->stringValue(QStringLiteral("title")), QStringLiteral("before"));
    EXPECT_EQ(d->value(QStringLiteral("gross")).value<Decimal>(), dec("5"));
    EXPECT_EQ(main->count(QmFetchRequest(QStringLiteral("DocumentSchema"))), 1);
    // Undoing an insert does not remove the object from the context: it stays registered under its
    // id and counts as deleted.
    EXPECT_TRUE(main->objectRegisteredForID(extraID)->isDeleted());

    ASSERT_TRUE(undo.canRedo());
    undo.redo();
    EXPECT_EQ(d->stringValue(QStringLiteral("title")), QStringLiteral("after"));
    // The redo brings the inserted record back as well as the changed values.
    EXPECT_EQ(main->count(QmFetchRequest(QStringLiteral("DocumentSchema"))), 2);

    // With registration off (sync replays), nothing is registered.
    undo.removeAllActions();
    undo.disableUndoRegistration();
    d->setValue(QStringLiteral("title"), QStringLiteral("sync"));
    undo.enableUndoRegistration();
    // The turn ends only after registration is on again, so a change made while it was off must
    // not be registered late.
    QCoreApplication::processEvents();
    EXPECT_FALSE(undo.canUndo());
    main->setUndoManager(nullptr);
}

TEST_F(ObjectStoreTest, ReopenAfterAddingAnAttributeMigratesInPlace)
{
    doc(QStringLiteral("old"), "1");
    ASSERT_TRUE(main->save());
    // Opens the same file with version 2 of the model and one attribute more. Store and context
    // are new from here on.
    open(2, true);
    // Reports the version that the file had before this opening.
    EXPECT_EQ(store->previousSchemaVersion(), 1);
    auto docs = main->fetch(QmFetchRequest(QStringLiteral("DocumentSchema")));
    ASSERT_EQ(docs.size(), 1);
    EXPECT_EQ(docs.first()->stringValue(QStringLiteral("title")), QStringLiteral("old"));
    // A row written before the attribute existed has no value for it.
    EXPECT_FALSE(docs.first()->value(QStringLiteral("reference")).isValid());
    docs.first()->setValue(QStringLiteral("reference"), QStringLiteral("INV-0042"));
    ASSERT_TRUE(main->save());
    open(2, true);
    // The first opening must have recorded version 2, or this one would report 1 again and repeat
    // the migration.
    EXPECT_EQ(store->previousSchemaVersion(), 2);
    // A fetch by the new attribute shows that it can be used in a predicate as well as read.
    EXPECT_EQ(main->count(QmFetchRequest(QStringLiteral("DocumentSchema"), QmKey("reference") == "INV-0042")), 1);
}

TEST_F(ObjectStoreTest, SqliteTemporaryFilesGoToThePrivateTemporaryFolder)
{
    // Sorts larger than the cache spill there; SQLite's own choice would be a shared /var/tmp or /tmp.
    ASSERT_NE(sqlite3_temp_directory, nullptr);
    // sqlite3_temp_directory is one setting for the whole process; the fixture has opened a store
    // by the time it is read here.
    EXPECT_EQ(QFile::decodeName(sqlite3_temp_directory), qmTemporaryFolder());
}

TEST_F(ObjectStoreTest, DamagedFileIsReportedAsProblemsWithStore)
{
    main.reset();
    store.reset();
    // 4096 bytes of 'x' have no SQLite header, so this is no database at all.
    const QString path = folder.write(QStringLiteral("bad/store.sqlite"), QByteArray(4096, 'x'));
    try {
        (void)QmObjectStore::open(path, makeTestModel());
        FAIL() << "opened a damaged file";
    } catch (const QmObjectStoreError &e) {
        // Callers tell a damaged file from other failures by this code and not by the message.
        EXPECT_EQ(e.storeCode(), QmObjectStoreError::ProblemsWithStore);
    }
    // A missing model is refused by an exception too.
    EXPECT_THROW((void)QmObjectStore::open(folder.filePath(QStringLiteral("x.sqlite")), nullptr), QmObjectStoreError);

    // A real store cut short (a crash of the disk, a partial copy).
    const QString cut = folder.filePath(QStringLiteral("cut/store.sqlite"));
    {
        // The block ends context and store, in that order, before the file is cut.
        auto s = QmObjectStore::open(cut, makeTestModel());
        QmManagedObjectContext c(s);
        // 2000 texts of 200 characters are 400,000 bytes, so the database covers many pages and a
        // cut removes real content.
        for (int i = 0; i < 2000; ++i)
            c.insertObject(QStringLiteral("DocumentSchema"))->setValue(QStringLiteral("content"), QString(200, QLatin1Char('x')));
        ASSERT_TRUE(c.save());
    }
    QFile file(cut);
    ASSERT_TRUE(file.open(QIODevice::ReadWrite));
    // The header at the front survives and still describes the full database. The damage is only
    // that pages are missing, and opening must notice it without waiting for a later read.
    ASSERT_TRUE(file.resize(file.size() / 3));
    file.close();
    try {
        (void)QmObjectStore::open(cut, makeTestModel());
        FAIL() << "opened a cut-off file";
    } catch (const QmObjectStoreError &e) {
        EXPECT_EQ(e.storeCode(), QmObjectStoreError::ProblemsWithStore);
    }
}

TEST_F(ObjectStoreTest, DetachedContextAnswersNothingAtOnce)
{
    doc(QStringLiteral("x"));
    ASSERT_TRUE(main->save());
    // A child has no store of its own and reaches it through main, so detaching main must cut it
    // off too.
    ZEPrivateManagedObjectContext child(main.get());
    main->detach();
    EXPECT_FALSE(main->hasStore());
    EXPECT_FALSE(child.hasStore());
    // After the detachment reads come back empty, counts are zero and saves return false; nothing
    // throws.
    EXPECT_TRUE(main->qmFetch(QStringLiteral("DocumentSchema"), QmPredicate()).isEmpty());
    EXPECT_EQ(main->qmCount(QStringLiteral("DocumentSchema"), {}), 0);
    EXPECT_FALSE(main->qmSaveAndHandleError());
    bool ran = false;
    // The block must not run at all, because it would work on a context without a store. The flag
    // proves it.
    EXPECT_FALSE(main->qmPerformAndWaitAndSave([&] { ran = true; }));
    // An empty optional means "not run", which a caller can tell from any int the block might
    // return.
    EXPECT_FALSE(main->qmPerformAndWaitIfAvailable<int>([&] { ran = true; return 1; }).has_value());
    EXPECT_FALSE(ran);
    EXPECT_FALSE(child.qmSaveToParent());
}

TEST_F(ObjectStoreTest, UidIsUniqueAndADuplicateSaveReportsFailure)
{
    QmManagedObject *s = main->insertObject(QStringLiteral("TagSchema"));
    s->setValue(QStringLiteral("uid"), QStringLiteral("00000000000000000000000001"));
    ASSERT_TRUE(main->save());
    QmManagedObjectContext other(store);
    // The second context accepts the duplicate at first; the conflict comes up only when it saves.
    other.insertObject(QStringLiteral("TagSchema"))->setValue(QStringLiteral("uid"), QStringLiteral("00000000000000000000000001"));
    QString error;
    EXPECT_FALSE(other.save(&error));
    EXPECT_FALSE(error.isEmpty());
    EXPECT_TRUE(other.hasChanges());   // kept, not lost
    // The failed save leaves the main context alone: it still finds its own object under that uid.
    EXPECT_EQ(main->objectWithUid(QStringLiteral("00000000000000000000000001")), s);
}

TEST_F(ObjectStoreTest, SnapshotFollowsSavedRecordsForOtherThreads)
{
    QmManagedObject *s = main->insertObject(QStringLiteral("TagSchema"));
    s->setValue(QStringLiteral("uid"), QStringLiteral("settings"));
    s->setValue(QStringLiteral("title"), QStringLiteral("one"));
    ASSERT_TRUE(main->save());
    // The record is already saved when its entity is named, so the snapshot has to pick up
    // existing rows and not just later saves.
    store->setSnapshotEntities({QStringLiteral("TagSchema")});
    EXPECT_EQ(store->snapshot(QStringLiteral("settings")).value(QStringLiteral("title")).toString(), QStringLiteral("one"));
    s->setValue(QStringLiteral("title"), QStringLiteral("two"));
    // An unsaved change must not show in the snapshot.
    EXPECT_EQ(store->snapshot(QStringLiteral("settings")).value(QStringLiteral("title")).toString(), QStringLiteral("one"));
    ASSERT_TRUE(main->save());
    QString seen;
    // Reads from a thread that has no context. The join comes before the result is looked at, so
    // both threads do not touch it at once.
    std::thread worker([&] { seen = store->snapshot(QStringLiteral("settings")).value(QStringLiteral("title")).toString(); });
    worker.join();
    EXPECT_EQ(seen, QStringLiteral("two"));
}

TEST_F(ObjectStoreTest, RollbackRestoresCommittedValues)
{
    QmManagedObject *d = doc(QStringLiteral("kept"));
    ASSERT_TRUE(main->save());
    d->setValue(QStringLiteral("title"), QStringLiteral("changed"));
    // Until the rollback both states can be read: the stored title and the pending one.
    EXPECT_EQ(d->committedValues().value(QStringLiteral("title")).toString(), QStringLiteral("kept"));
    EXPECT_EQ(d->changedValues().value(QStringLiteral("title")).toString(), QStringLiteral("changed"));
    // A record that was only inserted disappears with the rollback, which leaves one in the count
    // below.
    doc(QStringLiteral("dropped"));
    main->rollback();
    EXPECT_EQ(d->stringValue(QStringLiteral("title")), QStringLiteral("kept"));
    EXPECT_FALSE(main->hasChanges());
    EXPECT_EQ(main->count(QmFetchRequest(QStringLiteral("DocumentSchema"))), 1);
}

} // namespace

// What another root context saved into the store reaches the records this context holds; a record
// with unsaved changes keeps them.
TEST_F(ObjectStoreTest, RefreshObjectsTakesOverWhatAnotherRootContextSaved)
{
    QmManagedObject *a = doc(QStringLiteral("a"), "1.00");
    a->setValue(QStringLiteral("uid"), QStringLiteral("uid-a"));
    QmManagedObject *b = doc(QStringLiteral("b"), "2.00");
    b->setValue(QStringLiteral("uid"), QStringLiteral("uid-b"));
    ASSERT_TRUE(main->save());
    {
        // This context works on the store directly, next to main and not beneath it, so its save
        // does not by itself change the objects that main holds.
        QmManagedObjectContext other(store);
        QmManagedObject *otherA = other.objectWithUid(QStringLiteral("uid-a"));
        QmManagedObject *otherB = other.objectWithUid(QStringLiteral("uid-b"));
        ASSERT_TRUE(otherA && otherB);
        otherA->setValue(QStringLiteral("title"), QStringLiteral("a from the build"));
        // Removing a value has to carry over as well as changing one.
        otherA->setValue(QStringLiteral("gross"), QVariant());
        otherB->setValue(QStringLiteral("title"), QStringLiteral("b from the build"));
        ASSERT_TRUE(other.save());
    }
    // Main now has an edit of its own on b, which the other context has changed and saved too.
    b->setValue(QStringLiteral("title"), QStringLiteral("b edited here"));
    int saves = 0;
    // The refresh announces itself as a save made elsewhere, so listeners get one didSave marked
    // as remote.
    QObject::connect(main.get(), &QmManagedObjectContext::didSave, main.get(), [&](const QmDidSave &info) {
        ++saves;
        EXPECT_TRUE(info.remote);
    });
    // Returns the uids of the records taken over. The edited b is left out although its row has
    // changed.
    EXPECT_EQ(main->refreshObjects(), QStringList { QStringLiteral("uid-a") });
    EXPECT_EQ(saves, 1);
    EXPECT_EQ(a->stringValue(QStringLiteral("title")), QStringLiteral("a from the build"));
    EXPECT_FALSE(a->value(QStringLiteral("gross")).isValid());
    EXPECT_EQ(b->stringValue(QStringLiteral("title")), QStringLiteral("b edited here"));
    // With nothing new in the store, a second call reports no record, and b is not listed now
    // either.
    EXPECT_EQ(main->refreshObjects(), QStringList());
}

// A bulk load with checkpoints deferred: every commit is in the database as soon as it is made
// (a second connection, as after a crash, reads it), and ending the deferral moves the log into
// the file and empties it.
TEST_F(ObjectStoreTest, DeferredCheckpointsKeepEveryCommitAndEndWithAnEmptyLog)
{
    const QString path = folder.filePath(QStringLiteral("db/store.sqlite"));
    // From here until the deferral ends, commits collect in the write-ahead log.
    store->setCheckpointsDeferred(true);
    const int commits = 30;
    for (int i = 0; i < commits; ++i) {
        for (int j = 0; j < 100; ++j)
            doc(QStringLiteral("doc %1.%2").arg(i).arg(j), "1.00");
        ASSERT_TRUE(main->save());
    }
    // Opens a connection of its own for each count, so it sees only what has been committed. The
    // result -1 means that the count could not be read.
    const auto rowsSeenByAnotherConnection = [&] {
        sqlite3 *db = nullptr;
        qint64 n = -1;
        if (sqlite3_open_v2(QFile::encodeName(path).constData(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
            sqlite3_stmt *s = nullptr;
            if (sqlite3_prepare_v2(db, "SELECT count(*) FROM records", -1, &s, nullptr) == SQLITE_OK
                && sqlite3_step(s) == SQLITE_ROW)
                n = sqlite3_column_int64(s, 0);
            sqlite3_finalize(s);
        }
        // SQLite wants the handle closed even when opening it has failed.
        sqlite3_close(db);
        return n;
    };
    // 30 commits of 100 documents each, 3000 rows in all.
    EXPECT_EQ(rowsSeenByAnotherConnection(), commits * 100);
    // The log still has content, so no checkpoint has emptied it during the load.
    EXPECT_GT(QFileInfo(path + QStringLiteral("-wal")).size(), 0);
    store->setCheckpointsDeferred(false);
    // Ending the deferral does the work before it returns; the test does not wait for it.
    EXPECT_EQ(QFileInfo(path + QStringLiteral("-wal")).size(), 0);
    EXPECT_EQ(rowsSeenByAnotherConnection(), commits * 100);
}

// A save that fills the log has its pages copied into the database file while the store stays
// open, without waiting for the close; closing then leaves no log behind, and every record is there.
TEST_F(ObjectStoreTest, LargeSaveIsCopiedIntoTheDatabaseFileWhileOpen)
{
    const QString path = folder.filePath(QStringLiteral("db/store.sqlite"));
    const QString text(1500, QLatin1Char('x'));
    for (int i = 0; i < 3000; ++i)
        doc(QStringLiteral("doc %1 ").arg(i) + text, "1.00");
    // Measured before the save, while the 3000 records exist only in memory.
    const qint64 before = QFileInfo(path).size();
    ASSERT_TRUE(main->save());
    // Far more than the records' texts: the file grows by the copied pages, not by the header.
    const qint64 copied = 3000LL * 1500;
    // The copying may go on after the save has returned, so this looks again at intervals of 50
    // ms, 600 times or about 30 seconds at most, and stops as soon as the file has grown enough.
    for (int i = 0; i < 600 && QFileInfo(path).size() < before + copied; ++i)
        QThread::msleep(50);
    // 3000 texts of 1500 characters are 4,500,000 bytes that must have arrived while the store is
    // still open.
    EXPECT_GE(QFileInfo(path).size(), before + copied);
    main.reset();
    store->close();
    // A log file that is missing and one that is empty are both accepted.
    EXPECT_FALSE(QFileInfo::exists(path + QStringLiteral("-wal"))
        && QFileInfo(path + QStringLiteral("-wal")).size() > 0);
    sqlite3 *db = nullptr;
    ASSERT_EQ(
        sqlite3_open_v2(QFile::encodeName(path).constData(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
    sqlite3_stmt *s = nullptr;
    // The count comes from the file alone, after the store has been closed.
    ASSERT_EQ(
        sqlite3_prepare_v2(db, "SELECT count(*) FROM records WHERE title LIKE 'doc %'", -1, &s, nullptr),
        SQLITE_OK);
    ASSERT_EQ(sqlite3_step(s), SQLITE_ROW);
    EXPECT_EQ(sqlite3_column_int64(s, 0), 3000);
    sqlite3_finalize(s);
    sqlite3_close(db);
}

// A few columns of many records straight from the store: what a fetch of records would give for
// them, saved state only, bad keys refused.
TEST(ObjectStore, FetchStoredValuesAgreesWithFetch)
{
    // The folder is declared first and so is destroyed last, after the context and the store.
    testsupport::TempFolder tmp;
    auto store = QmObjectStore::open(tmp.filePath("values.sqlite"), makeTestModel());
    QmManagedObjectContext moc(store);
    // Seven documents, of which the one with i = 3 is marked deleted. Six remain, and of these
    // only i = 1 and i = 5 have a gross, so missing values are compared too.
    for (int i = 0; i < 7; ++i) {
        QmManagedObject *d = moc.insertObject("DocumentSchema");
        d->setValue("title", QStringLiteral("Doc %1").arg(i));
        d->setValue("deleted_", i == 3);
        if (i % 2)
            d->setValue("gross", QVariant::fromValue(Decimal::fromParts(i * 100 + 5, -2)));
    }
    ASSERT_TRUE(moc.qmSaveAndHandleError());
    QmFetchRequest request("DocumentSchema", QmKey("deleted_").isNotTrue());
    QList<QVariantList> expected;
    // The reference list comes from an ordinary fetch, sorted by uid.
    request.sortDescriptors = {{"uid", true}};
    for (QmManagedObject *d : moc.fetch(request))
        expected << QVariantList{d->value("uid"), d->value("title"), d->value("gross")};
    request.sortDescriptors = {};
    QList<QVariantList> rows = moc.fetchStoredValues(request, {"uid", "title", "gross"});
    // The stored rows were asked for without an order, so they are sorted by uid here to line up
    // with the reference.
    std::sort(rows.begin(), rows.end(), [](const QVariantList &a, const QVariantList &b) { return a[0].toString() < b[0].toString(); });
    ASSERT_EQ(rows.size(), 6);
    for (int i = 0; i < rows.size(); ++i)
        EXPECT_EQ(rows[i], expected[i]) << i;
    // Read in place: the same text and the same missing values, row by row.
    QList<QVariantList> inPlace;
    // The texts are copied into QStrings inside the callback, so nothing refers to the row once it
    // has been left.
    EXPECT_TRUE(moc.fetchStoredColumns(request, {"uid", "title", "gross"}, [&](const QmStoredRow &row) {
        EXPECT_EQ(row.size(), 3);
        // Both ways of asking for a missing value must agree.
        EXPECT_EQ(row.isNull(2), !row.value(2).isValid());
        inPlace << QVariantList{QString::fromUtf8(row.utf8(0)), QString::fromUtf8(row.utf8(1)), row.value(2)};
    }));
    std::sort(inPlace.begin(), inPlace.end(), [](const QVariantList &a, const QVariantList &b) { return a[0].toString() < b[0].toString(); });
    EXPECT_EQ(inPlace, rows);

    moc.insertObject("DocumentSchema"); // unsaved: not seen
    request.fetchLimit = 4;
    // Four of the six matching rows; with an offset of 4 as well, only two are left.
    EXPECT_EQ(moc.fetchStoredValues(request, {"uid"}).size(), 4);
    request.fetchOffset = 4;
    EXPECT_EQ(moc.fetchStoredValues(request, {"uid"}).size(), 2);
    QString error;
    // One unknown key refuses the whole request, although uid is valid.
    EXPECT_TRUE(moc.fetchStoredValues(request, {"uid", "no such key"}, &error).isEmpty());
    EXPECT_FALSE(error.isEmpty());
    // Cleared so that the last check tests the message of the second call and not what the first
    // one left.
    error.clear();
    int calls = 0;
    EXPECT_FALSE(moc.fetchStoredColumns(request, {"no such key"}, [&](const QmStoredRow &) { ++calls; }, &error));
    // The refusal comes before any row is handed over, so a caller need not undo partial results.
    EXPECT_EQ(calls, 0);
    EXPECT_FALSE(error.isEmpty());
}
