// The trigram index over folded texts: CONTAINS through it finds exactly what the scan and the
// in-memory evaluation find, stays current through inserts, edits, deletions and reopens, and
// takes typed text only as a bound phrase.
#include "StoreTestModel.h"
#include "platform/objectstore/QmStoreConnection.h"

#include <gtest/gtest.h>

#include <QSet>
#include <sqlite3.h>

namespace {

std::shared_ptr<QmObjectModel> indexedModel(const QStringList &indexed)
{
    auto model = makeTestModel();
    model->setTextIndexed(indexed);
    return model;
}

class TextIndexTest : public ::testing::Test
{
protected:
    QString path() const { return folder.filePath(QStringLiteral("t.sqlite")); }
    void open(const QStringList &indexed)
    {
        moc.reset();
        if (store)
            store->close();
        store = QmObjectStore::open(path(), indexedModel(indexed));
        moc = std::make_unique<QmManagedObjectContext>(store);
    }
    QmManagedObject *add(const QString &title, const QString &content)
    {
        QmManagedObject *d = moc->insertObject(QStringLiteral("DocumentSchema"));
        d->setValue(QStringLiteral("title"), title);
        d->setValue(QStringLiteral("content"), content.isNull() ? QVariant() : QVariant(content));
        return d;
    }
    // Titles CONTAINS[cd] selects in SQL; the in-memory evaluation must agree.
    QSet<QString> find(const QString &key, const QString &term)
    {
        const QmPredicate p = QmKey(key).contains(term);
        QSet<QString> sql, memory;
        QString error;
        for (const QVariantList &row :
            moc->fetchStoredValues(QmFetchRequest(QStringLiteral("DocumentSchema"), p), { QStringLiteral("title") }, &error))
            sql << row.value(0).toString();
        EXPECT_TRUE(error.isEmpty()) << error.toStdString();
        for (QmManagedObject *o : moc->fetch(QmFetchRequest(QStringLiteral("DocumentSchema"))))
            if (p.evaluate(o))
                memory << o->stringValue(QStringLiteral("title"));
        EXPECT_EQ(sql, memory) << key.toStdString() << " " << term.toStdString();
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
    ASSERT_TRUE(moc->save());

    const struct
    {
        const char *term;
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
    };
    for (const auto &c : cases) {
        QSet<QString> expected;
        for (const QString &t : c.expected)
            expected << t;
        EXPECT_EQ(find(QStringLiteral("content"), QString::fromUtf8(c.term)), expected) << c.term;
    }
    EXPECT_EQ(indexRows("t_content : \"mul\""), 1); // the index holds folded text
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
