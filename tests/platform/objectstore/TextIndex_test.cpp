// The trigram index over folded texts: CONTAINS through it finds exactly what the scan and the
// in-memory evaluation find, stays current through inserts, edits, deletions and reopens, and
// takes typed text only as a bound phrase.
#include "StoreTestModel.h"
#include "foundation/Decimal.h"
#include "platform/objectstore/QmStoreConnection.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <sqlite3.h>

#include <string_view>
#include <utility>

using namespace std::string_view_literals;

namespace {

std::shared_ptr<QmObjectModel> indexedModel(const QStringList &indexed, bool more = false)
{
    auto model = makeTestModel();
    model->setTextIndexed(indexed);
    if (more) {
        // notes as stored (exact pieces), contact with an index of its own, the list's values apart.
        model->setExactTextIndexed({ QStringLiteral("notes") });
        model->setIndexed({ QStringLiteral("contact"), QStringLiteral("gross") });
        model->setCovered({ QStringLiteral("title"), QStringLiteral("contact"), QStringLiteral("star"),
            QStringLiteral("deleted_") });
    }
    return model;
}

class TextIndexTest : public ::testing::Test
{
protected:
    QString path() const { return folder.filePath(QStringLiteral("t.sqlite")); }
    void open(const QStringList &indexed, bool more = false)
    {
        moc.reset();
        if (store)
            store->close();
        store = QmObjectStore::open(path(), indexedModel(indexed, more));
        moc = std::make_unique<QmManagedObjectContext>(store);
    }
    QmManagedObject *add(const QString &title, const QString &content)
    {
        QmManagedObject *d = moc->insertObject(QStringLiteral("DocumentSchema"));
        d->setValue(QStringLiteral("title"), title);
        d->setValue(QStringLiteral("content"), content.isNull() ? QVariant() : QVariant(content));
        return d;
    }
    // Titles CONTAINS[cd] selects in SQL, through the text index and row by row; the in-memory
    // evaluation must agree.
    QSet<QString> find(const QString &key, const QString &term) { return find(QmKey(key).contains(term)); }
    QSet<QString> find(const QmPredicate &p)
    {
        QSet<QString> sql, scanned, memory;
        QString error;
        QmFetchRequest request(QStringLiteral("DocumentSchema"), p);
        for (const QVariantList &row : moc->fetchStoredValues(request, { QStringLiteral("title") }, &error))
            sql << row.value(0).toString();
        EXPECT_TRUE(error.isEmpty()) << error.toStdString();
        request.usesTextIndex = false;
        for (const QVariantList &row : moc->fetchStoredValues(request, { QStringLiteral("title") }, &error))
            scanned << row.value(0).toString();
        EXPECT_TRUE(error.isEmpty()) << error.toStdString();
        EXPECT_EQ(sql, scanned) << p.description().toStdString();
        for (QmManagedObject *o : moc->fetch(QmFetchRequest(QStringLiteral("DocumentSchema"))))
            if (p.evaluate(o))
                memory << o->stringValue(QStringLiteral("title"));
        EXPECT_EQ(sql, memory) << p.description().toStdString();
        return sql;
    }
    qint64 indexRows(const char *match)
    {
        sqlite3 *db = nullptr;
        sqlite3_open_v2(path().toUtf8().constData(), &db, SQLITE_OPEN_READONLY, nullptr);
        sqlite3_stmt *st = nullptr;
        qint64 n = -1;
        if (sqlite3_prepare_v2(db, "SELECT count(*) FROM records_text WHERE records_text MATCH ?", -1, &st, nullptr)
            == SQLITE_OK) {
            sqlite3_bind_text(st, 1, match, -1, SQLITE_STATIC);
            if (sqlite3_step(st) == SQLITE_ROW)
                n = sqlite3_column_int64(st, 0);
        }
        sqlite3_finalize(st);
        sqlite3_close(db);
        return n;
    }

    testsupport::TempFolder folder;
    std::shared_ptr<QmObjectStore> store;
    std::unique_ptr<QmManagedObjectContext> moc;
};

TEST_F(TextIndexTest, FindsWhatTheScanFinds)
{
    open({ QStringLiteral("content"), QStringLiteral("title") });
    add(QStringLiteral("a"), QString::fromUtf8("Rechnung Müller GmbH, München"));
    add(QStringLiteral("b"), QStringLiteral("Invoice 2023-11 total 12,50 EUR"));
    add(QStringLiteral("c"), QString::fromUtf8("STRASSE und Straße"));
    add(QStringLiteral("d"), QStringLiteral("say \"hello\" AND NEAR(x y) * col:umn"));
    add(QStringLiteral("e"), QString());
    add(QStringLiteral("f"), QString::fromUtf8("emoji \U0001F600\U0001F600\U0001F600 here"));
    add(QStringLiteral("g"), QStringLiteral("pasted with a NUL: ab") + QChar(0) + QStringLiteral("cd end"));
    ASSERT_TRUE(moc->save());

    const struct
    {
        std::string_view term;
        QSet<QString> expected;
    } cases[] = {
        { "mül", { "a" } },
        { "MULLER", { "a" } },
        { "ünch", { "a" } },
        { "invoice", { "b" } },
        { "12,50 eur", { "b" } },
        { "2023-11", { "b" } },
        { "strasse", { "c" } },
        { "traß", { "c" } },
        { "\"hello\"", { "d" } },
        { "AND NEAR(", { "d" } },
        { "* col:", { "d" } },
        { "\"", { "d" } }, // under three letters: the scan
        { "mü", { "a" } },
        { "\U0001F600\U0001F600\U0001F600", { "f" } },
        { "nothing here", {} },
        { "' OR 1=1 --", {} },
        { "ab\0cd"sv, { "g" } }, // a NUL ends the index's query text
        { "b\0c"sv, { "g" } },
    };
    for (const auto &c : cases) {
        QSet<QString> expected;
        for (const QString &t : c.expected)
            expected << t;
        EXPECT_EQ(find(QStringLiteral("content"), QString::fromUtf8(c.term.data(), qsizetype(c.term.size()))), expected)
            << c.term;
    }
    EXPECT_EQ(indexRows("t_content : \"mul\""), 1); // the index holds folded text
}

// A text of more letters than the index is asked for (a pasted paragraph) is looked up by its start
// and tested whole: a row with the same start and another end is not found, in folded and in exact
// pieces, with the index's quote inside the start.
TEST_F(TextIndexTest, ALongTextIsFoundByItsStartAndTestedWhole)
{
    open({ QStringLiteral("content"), QStringLiteral("title") }, true);
    const QString start = QString::fromUtf8("Lieferung \"Nr. 4711\" vom 3. März 2025 an die Müller GmbH, ");
    for (const auto &[title, end] : { std::pair { "h", "Hauptstraße 5, München" }, { "i", "Bahnhofstraße 9" } }) {
        QmManagedObject *d = add(QString::fromLatin1(title), start + QString::fromUtf8(end));
        d->setValue(QStringLiteral("notes"), start + QString::fromUtf8(end));
    }
    ASSERT_TRUE(moc->save());

    const struct
    {
        const char *key;
        int options;
        QString text;
        QSet<QString> expected;
    } cases[] = {
        { "content", QmPredicate::CaseDiacriticInsensitive,
            QStringLiteral("LIEFERUNG \"NR. 4711\" VOM 3. MARZ 2025 AN DIE MULLER GMBH, HAUPTSTRASSE"), { "h" } },
        { "content", QmPredicate::CaseDiacriticInsensitive, start, { "h", "i" } },
        { "content", QmPredicate::CaseDiacriticInsensitive, start + QStringLiteral("Kirchweg"), {} },
        { "notes", QmPredicate::NoOption, start + QString::fromUtf8("Bahnhofstraße 9"), { "i" } },
        { "notes", QmPredicate::NoOption, start.toUpper() + QString::fromUtf8("BAHNHOFSTRASSE"), {} },
        { "notes", QmPredicate::NoOption, start + QStringLiteral("Kirchweg"), {} },
    };
    for (const auto &c : cases)
        EXPECT_EQ(find(QmKey(c.key).contains(c.text, c.options)), c.expected) << c.key << " " << c.text.toStdString();
}

TEST_F(TextIndexTest, StaysCurrentThroughEditsDeletionsAndReopens)
{
    open({ QStringLiteral("content") });
    QmManagedObject *a = add(QStringLiteral("a"), QStringLiteral("first version"));
    QmManagedObject *b = add(QStringLiteral("b"), QStringLiteral("first too"));
    ASSERT_TRUE(moc->save());
    EXPECT_EQ(find(QStringLiteral("content"), QStringLiteral("first")), (QSet<QString>{ "a", "b" }));
    a->setValue(QStringLiteral("content"), QStringLiteral("second version"));
    ASSERT_TRUE(moc->save());
    EXPECT_EQ(find(QStringLiteral("content"), QStringLiteral("first")), QSet<QString>{ "b" });
    EXPECT_EQ(find(QStringLiteral("content"), QStringLiteral("second")), QSet<QString>{ "a" });
    moc->deleteObject(b);
    ASSERT_TRUE(moc->save());
    EXPECT_EQ(indexRows("t_content : \"first\""), 0);

    // Reopened with more indexed texts: built again from the rows; without: gone, scans still work.
    open({ QStringLiteral("content"), QStringLiteral("title") });
    EXPECT_EQ(find(QStringLiteral("content"), QStringLiteral("second")), QSet<QString>{ "a" });
    EXPECT_EQ(indexRows("t_title : \"a\""), 0); // shorter than a trigram: no hit, scans answer those
    add(QStringLiteral("title with words"), QStringLiteral("x"));
    ASSERT_TRUE(moc->save());
    EXPECT_EQ(find(QStringLiteral("title"), QStringLiteral("with wor")), QSet<QString>{ "title with words" });
    open({});
    EXPECT_EQ(indexRows("t_content : \"second\""), -1);
    EXPECT_EQ(find(QStringLiteral("content"), QStringLiteral("second")), QSet<QString>{ "a" });
}

// A scan of long texts reads the file through a mapping that stays for the connection's life: mapped
// and unmapped whole for every statement, a search of a large library spent much of its time there.
TEST_F(TextIndexTest, ScansReadTheFileThroughOneMappingKeptOpen)
{
    open({});
    add(QStringLiteral("a"), QStringLiteral("first version"));
    ASSERT_TRUE(moc->save());
    open({}); // the records in the file itself, not only in its write-ahead log
    const QString file = QFileInfo(path()).canonicalFilePath();
    auto mappings = [&] {
        QFile maps(QStringLiteral("/proc/self/maps"));
        if (!maps.open(QIODevice::ReadOnly))
            return -1;
        int n = 0;
        for (const QByteArray &line : maps.readAll().split('\n'))
            n += line.endsWith(' ' + file.toUtf8()) ? 1 : 0;
        return n;
    };
    EXPECT_EQ(mappings(), 0); // plain reads go through the page cache
    EXPECT_EQ(find(QStringLiteral("content"), QStringLiteral("version")), QSet<QString>{ "a" });
    EXPECT_EQ(mappings(), 1);
    EXPECT_EQ(find(QStringLiteral("content"), QStringLiteral("first")), QSet<QString>{ "a" });
    EXPECT_EQ(mappings(), 1);
    moc.reset();
    store->close();
    store.reset();
    EXPECT_EQ(mappings(), 0);
}

// A bulk load fills the index once at its end; a store closed before that builds it when reopened.
TEST_F(TextIndexTest, ADeferredIndexIsFilledAtTheEndOrAtTheNextOpen)
{
    open({ QStringLiteral("content") });
    add(QStringLiteral("before"), QStringLiteral("kept word"));
    ASSERT_TRUE(moc->save());
    store->setTextIndexDeferred(true);
    QmManagedObject *edited = add(QStringLiteral("edited"), QStringLiteral("old word"));
    add(QStringLiteral("during"), QStringLiteral("bulk word"));
    ASSERT_TRUE(moc->save());
    edited->setValue(QStringLiteral("content"), QStringLiteral("new word"));
    ASSERT_TRUE(moc->save());
    EXPECT_EQ(indexRows("t_content : \"bulk\""), 0);
    store->setTextIndexDeferred(false);
    EXPECT_EQ(find(QStringLiteral("content"), QStringLiteral("word")),
        (QSet<QString> { "before", "edited", "during" }));
    EXPECT_EQ(find(QStringLiteral("content"), QStringLiteral("old")), QSet<QString> {});
    EXPECT_EQ(indexRows("t_content : \"new\""), 1);
    // Current again through later saves.
    add(QStringLiteral("after"), QStringLiteral("late word"));
    ASSERT_TRUE(moc->save());
    EXPECT_EQ(indexRows("t_content : \"late\""), 1);

    store->setTextIndexDeferred(true);
    add(QStringLiteral("cut short"), QStringLiteral("unindexed word"));
    ASSERT_TRUE(moc->save());
    open({ QStringLiteral("content") });
    EXPECT_EQ(indexRows("t_content : \"unindexed\""), 1);
    add(QStringLiteral("reopened"), QStringLiteral("fresh word"));
    ASSERT_TRUE(moc->save());
    EXPECT_EQ(find(QStringLiteral("content"), QStringLiteral("fresh")), QSet<QString> { "reopened" });
}

// An import saves thousands of records at once; their texts are indexed together after the rows, and
// single saves before and after still go through the row trigger.
TEST_F(TextIndexTest, ManyRecordsOfOneSaveAreFoundAsOneRecordIs)
{
    open({ QStringLiteral("content"), QStringLiteral("title") }, true);
    add(QStringLiteral("single before"), QStringLiteral("lonely receipt"));
    ASSERT_TRUE(moc->save());
    for (int i = 0; i < 500; ++i) {
        QmManagedObject *d = add(QStringLiteral("bulk %1").arg(i), QStringLiteral("invoice number %1 of the shop").arg(i));
        d->setValue(QStringLiteral("notes"), QStringLiteral("Note-%1").arg(i));
    }
    ASSERT_TRUE(moc->save());
    add(QStringLiteral("single after"), QStringLiteral("lonely receipt again"));
    ASSERT_TRUE(moc->save());

    EXPECT_EQ(find(QStringLiteral("content"), QStringLiteral("number 417 of")), QSet<QString>{ "bulk 417" });
    EXPECT_EQ(find(QStringLiteral("content"), QStringLiteral("of the shop")).size(), 500);
    EXPECT_EQ(find(QStringLiteral("content"), QStringLiteral("lonely")), (QSet<QString>{ "single before", "single after" }));
    EXPECT_EQ(find(QStringLiteral("title"), QStringLiteral("bulk 49")).size(), 11); // 49 and 490..499
    EXPECT_EQ(indexRows("t_content : \"shop\""), 500);
    EXPECT_EQ(indexRows("x_notes : \"Note-123\""), 1);

    // Reopened, the stored schema still keeps the index current for every single insert.
    open({ QStringLiteral("content"), QStringLiteral("title") }, true);
    add(QStringLiteral("after reopen"), QStringLiteral("lonely once more"));
    ASSERT_TRUE(moc->save());
    EXPECT_EQ(indexRows("t_content : \"lonely\""), 3);
}

// A large save that one record's stored uid makes fail stores none of its records, and the store
// keeps indexing what later saves bring.
TEST_F(TextIndexTest, AManyRecordSaveThatFailsLeavesTheStoreAndItsIndexAsBefore)
{
    open({ QStringLiteral("content"), QStringLiteral("title") }, true);
    add(QStringLiteral("stored"), QStringLiteral("lonely receipt"))
        ->setValue(QStringLiteral("uid"), QStringLiteral("taken"));
    ASSERT_TRUE(moc->save());
    for (int i = 0; i < 300; ++i) {
        QmManagedObject *d
            = add(QStringLiteral("bulk %1").arg(i), QStringLiteral("invoice number %1").arg(i));
        d->setValue(
            QStringLiteral("uid"), i == 250 ? QStringLiteral("taken") : QStringLiteral("bulk-%1").arg(i));
    }
    QString error;
    EXPECT_FALSE(moc->save(&error));
    EXPECT_TRUE(error.contains(QStringLiteral("UNIQUE"))) << error.toStdString();
    EXPECT_TRUE(moc->hasChanges());
    EXPECT_EQ(indexRows("t_content : \"invoice\""), 0);

    QmManagedObjectContext other(store);
    EXPECT_EQ(other.fetch(QmFetchRequest(QStringLiteral("DocumentSchema"))).size(), 1);
    other.insertObject(QStringLiteral("DocumentSchema"))
        ->setValue(QStringLiteral("content"), QStringLiteral("lonely again"));
    ASSERT_TRUE(other.save());
    EXPECT_EQ(indexRows("t_content : \"lonely\""), 2);
}

// A database built from the log fills the index in one go; one that grew document by document
// merges it as it grows. Either way a search reads few segments and finds the same rows, and a
// database an earlier version filled with merging off is merged at its next open.
TEST_F(TextIndexTest, AnIndexFilledInOneGoHasFewSegmentsAndTheSameAnswers)
{
    open({ QStringLiteral("content"), QStringLiteral("title") });
    // Enough varied text for the index to flush many times while it is filled.
    quint32 seed = 7;
    auto word = [&] {
        QString w;
        seed = seed * 1103515245u + 12345u;
        for (int k = 0, n = 4 + int(seed >> 28); k < n; ++k) {
            seed = seed * 1103515245u + 12345u;
            w += QChar(u'a' + int((seed >> 16) % 26));
        }
        return w;
    };
    store->setTextIndexDeferred(true);
    for (int i = 0; i < 1500; ++i) {
        QStringList words;
        for (int k = 0; k < 300; ++k)
            words << word();
        words.insert(
            150, i % 100 == 42 ? QStringLiteral("Stromrechnung") : QStringLiteral("Beleg %1").arg(i));
        add(QStringLiteral("doc %1").arg(i), words.join(QLatin1Char(' ')));
    }
    ASSERT_TRUE(moc->save());
    store->setTextIndexDeferred(false);

    auto segments = [&] {
        sqlite3 *db = nullptr;
        sqlite3_open_v2(path().toUtf8().constData(), &db, SQLITE_OPEN_READONLY, nullptr);
        sqlite3_stmt *st = nullptr;
        qint64 n = -1;
        if (sqlite3_prepare_v2(db, "SELECT count(DISTINCT segid) FROM records_text_idx", -1, &st, nullptr)
                == SQLITE_OK
            && sqlite3_step(st) == SQLITE_ROW)
            n = sqlite3_column_int64(st, 0);
        sqlite3_finalize(st);
        sqlite3_close(db);
        return n;
    };
    const QSet<QString> bills { "doc 42", "doc 142", "doc 242", "doc 342", "doc 442", "doc 542", "doc 642",
        "doc 742", "doc 842", "doc 942", "doc 1042", "doc 1142", "doc 1242", "doc 1342", "doc 1442" };
    auto answers = [&] {
        EXPECT_EQ(find(QStringLiteral("content"), QStringLiteral("stromRECHNUNG")), bills);
        EXPECT_EQ(indexRows("t_content : \"beleg 1234 \""), 1);
        EXPECT_EQ(indexRows("t_title : \"doc 149\""), 11); // 149, 1490..1499
        EXPECT_EQ(indexRows("t_content : \"beleg\""), 1500 - 15);
    };
    EXPECT_LE(segments(), 4);
    answers();

    // An earlier version filled the index with merging off and left its segments as they were.
    moc.reset();
    store->close();
    store.reset();
    {
        sqlite3 *db = nullptr;
        ASSERT_EQ(sqlite3_open(path().toUtf8().constData(), &db), SQLITE_OK);
        ASSERT_EQ(sqlite3_exec(db,
                      "INSERT INTO records_text(records_text, rank) VALUES ('automerge', 0); "
                      "INSERT INTO records_text(records_text) VALUES ('rebuild'); "
                      "INSERT INTO records_text(records_text, rank) VALUES ('automerge', 4);",
                      nullptr, nullptr, nullptr),
            SQLITE_OK);
        sqlite3_close(db);
    }
    ASSERT_GE(segments(), 8);
    open({ QStringLiteral("content"), QStringLiteral("title") });
    EXPECT_LE(segments(), 4);
    answers();
    // Kept current as before, and not merged again at the next open.
    add(QStringLiteral("later"), QStringLiteral("eine Stromrechnung mehr"));
    ASSERT_TRUE(moc->save());
    open({ QStringLiteral("content"), QStringLiteral("title") });
    EXPECT_EQ(find(QStringLiteral("content"), QStringLiteral("stromrechnung")).size(), 16);
    EXPECT_LE(segments(), 5);
}

} // namespace

TEST_F(TextIndexTest, OneTermInSeveralIndexedTextsIsOneIndexQueryWithTheSameRows)
{
    open({ QStringLiteral("content"), QStringLiteral("title") });
    add(QStringLiteral("Invoice A"), QStringLiteral("nothing"));
    add(QStringLiteral("b"), QStringLiteral("an invoice here"));
    add(QStringLiteral("c"), QStringLiteral("other"));
    ASSERT_TRUE(moc->save());
    // The alternatives of one term share one MATCH; an unindexed key and a short term stay apart.
    const QmPredicate p = QmKey("content").contains(QStringLiteral("INVOICE")) || QmKey("uid").contains(QStringLiteral("zz"))
        || QmKey("title").contains(QStringLiteral("invoice")) || QmKey("title").contains(QStringLiteral("ot"));
    QByteArray sql;
    QVariantList binds;
    QString error;
    const auto shared = indexedModel({ QStringLiteral("content"), QStringLiteral("title") });
    const QmObjectModel &model = *shared;
    ASSERT_TRUE(qmCompilePredicate(p, model.entity(QStringLiteral("DocumentSchema")), model, &sql, &binds, &error))
        << error.toStdString();
    EXPECT_EQ(sql.count("MATCH"), 1) << sql.constData();
    EXPECT_TRUE(binds.contains(QStringLiteral("{t_content t_title} : \"invoice\""))) << sql.constData();
    // Without the text index every row is tested.
    QByteArray scan;
    QVariantList scanBinds;
    bool driven = true;
    ASSERT_TRUE(qmCompilePredicate(p, model.entity(QStringLiteral("DocumentSchema")), model, &scan, &scanBinds, &error,
        &driven, false));
    EXPECT_FALSE(scan.contains("records_text")) << scan.constData();
    EXPECT_FALSE(driven);

    QSet<QString> rows, memory;
    for (const QVariantList &row :
        moc->fetchStoredValues(QmFetchRequest(QStringLiteral("DocumentSchema"), p), { QStringLiteral("title") }, &error))
        rows << row.value(0).toString();
    for (QmManagedObject *o : moc->fetch(QmFetchRequest(QStringLiteral("DocumentSchema"))))
        if (p.evaluate(o))
            memory << o->stringValue(QStringLiteral("title"));
    EXPECT_EQ(rows, memory);
    EXPECT_EQ(rows, (QSet<QString> { "Invoice A", "b" }));
}

TEST_F(TextIndexTest, AlternativesTheIndexesAnswerDriveTheFetchWithTheSameRows)
{
    open({ QStringLiteral("content"), QStringLiteral("title") }, true);
    auto doc = [&](const char *title, const char *content, const char *notes, const char *contact, bool deleted) {
        QmManagedObject *d = add(QString::fromUtf8(title), QString::fromUtf8(content));
        d->setValue(QStringLiteral("notes"), notes ? QVariant(QString::fromUtf8(notes)) : QVariant());
        d->setValue(QStringLiteral("contact"), contact ? QVariant(QString::fromUtf8(contact)) : QVariant());
        d->setValue(QStringLiteral("deleted_"), deleted);
    };
    doc("a", "Zahlung erhalten", nullptr, "c1", false);
    doc("b", "nothing", "{\"t5\":true}", nullptr, false);
    doc("c", "nothing", "{\"t55\":true,\"T5\":true}", "c2", false);
    doc("d", "nothing", nullptr, "c3", false);
    doc("e", "ZAHLUNG", nullptr, "c1", true);
    doc("f", "say \"hi\" {x} OR y", "\"quoted\" : col", nullptr, false);
    for (const char *title : { "a", "b", "d" }) {
        const QList<QmManagedObject *> found
            = moc->fetch(QmFetchRequest(QStringLiteral("DocumentSchema"), QmKey("title") == QString::fromLatin1(title)));
        ASSERT_EQ(found.size(), 1);
        found.first()->setValue(QStringLiteral("gross"),
            QVariant::fromValue(Decimal::fromString(QString::fromLatin1(*title == 'a' ? "10.5" : *title == 'b' ? "11" : "0"))));
    }
    ASSERT_TRUE(moc->save());
    auto amount = [](const char *from, const char *to) {
        const QVariant f = QVariant::fromValue(Decimal::fromString(QString::fromLatin1(from)));
        const QVariant t = QVariant::fromValue(Decimal::fromString(QString::fromLatin1(to)));
        return QmKey("gross").isNotNull() && QmKey("gross") != QVariant::fromValue(Decimal(0)) && QmKey("gross") >= f
            && QmKey("gross") < t;
    };
    const QmPredicate active = QmKey("deleted_").isNotTrue();
    auto search = [&](const QString &term, const QString &tag, const QStringList &contacts) {
        return QmKey("content").contains(term) || QmKey("title").contains(term)
            || QmPredicate::comparison(QStringLiteral("notes"), QmPredicate::Operator::Contains, tag)
            || QmKey("contact").in(QVariantList(contacts.begin(), contacts.end()));
    };
    const struct
    {
        QmPredicate predicate;
        QSet<QString> expected;
    } cases[] = {
        { search(QStringLiteral("zahl"), QStringLiteral("\"t5\":true"), { QStringLiteral("c2") }) && active,
            { "a", "b", "c" } },
        // Case counts in exact pieces; folded texts ignore it.
        { search(QStringLiteral("ZAHL"), QStringLiteral("\"T5\":true"), {}) && active, { "a", "c" } },
        { !search(QStringLiteral("zahl"), QStringLiteral("\"t5\":true"), { QStringLiteral("c3") }) && active,
            { "c", "f" } },
        // Quotes and the index's own syntax in typed text stay text.
        { search(QStringLiteral("\"hi\" {x} or"), QStringLiteral("\"quoted\" :"), {}), { "f" } },
        { QmKey("contact") == QStringLiteral("c1"), { "a", "e" } },
        { QmKey("contact") == QStringLiteral("c1") && active && QmKey("content").contains(QStringLiteral("za")), { "a" } },
        // Amount ranges come from the index of the order key.
        { (amount("10", "11") || QmKey("content").contains(QStringLiteral("nothing here"))) && active, { "a" } },
        { (amount("0", "12") || QmKey("title").contains(QStringLiteral("fff"))) && active, { "a", "b" } },
        { !(amount("11", "100") || QmKey("content").contains(QStringLiteral("zahlung"))) && active, { "c", "d", "f" } },
        // A short alternative is read from the rows; the others still come from the indexes.
        { search(QStringLiteral("za"), QStringLiteral("\"t5\":true"), { QStringLiteral("c3") }) && active,
            { "a", "b", "d" } },
    };
    for (const auto &c : cases) {
        QSet<QString> expected;
        for (const QString &t : c.expected)
            expected << t;
        EXPECT_EQ(find(c.predicate), expected) << c.predicate.description().toStdString();
    }

    // The first case is one set of rows from the indexes, which limits the whole fetch.
    const auto model = indexedModel({ QStringLiteral("content"), QStringLiteral("title") }, true);
    QByteArray sql;
    QVariantList binds;
    QString error;
    bool driven = false;
    ASSERT_TRUE(qmCompilePredicate(cases[0].predicate, model->entity(QStringLiteral("DocumentSchema")), *model, &sql,
        &binds, &error, &driven));
    EXPECT_TRUE(driven) << sql.constData();
    EXPECT_EQ(sql.count("MATCH"), 1) << sql.constData();
    EXPECT_TRUE(binds.contains(QStringLiteral("{t_content t_title} : \"zahl\" OR x_notes : \"\"\"t5\"\":true\"")))
        << sql.constData();
    sql.clear();
    binds.clear();
    ASSERT_TRUE(qmCompilePredicate(cases[2].predicate, model->entity(QStringLiteral("DocumentSchema")), *model, &sql,
        &binds, &error, &driven));
    EXPECT_FALSE(driven) << sql.constData();

    // A list of uids (a selection of thousands) is found through the uid index, not a scan.
    QVariantList uids { QStringLiteral("00000000000000000000000000") };
    for (QmManagedObject *o : moc->fetch(QmFetchRequest(QStringLiteral("DocumentSchema"),
             QmKey("title").in(QVariantList { QStringLiteral("a"), QStringLiteral("e") }))))
        uids << o->stringValue(QStringLiteral("uid"));
    const QmPredicate byUid = QmKey("uid").in(uids) && active;
    EXPECT_EQ(find(byUid), QSet<QString> { "a" });
    sql.clear();
    binds.clear();
    ASSERT_TRUE(qmCompilePredicate(byUid, model->entity(QStringLiteral("DocumentSchema")), *model, &sql, &binds, &error,
        &driven));
    EXPECT_TRUE(driven) << sql.constData();
}
