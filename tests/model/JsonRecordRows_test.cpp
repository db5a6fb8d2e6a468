#include "model/QmJsonRecordRows.h"

#include "ModelFixture.h"
#include "foundation/QmJSON.h"
#include "model/CategorySchema.h"
#include "model/ContactSchema.h"
#include "model/DocumentTypeSchema.h"
#include "model/LocalSchema.h"
#include "model/SettingsSchema.h"
#include "model/TagSchema.h"
#include "platform/objectstore/QmManagedObjectContext.h"

namespace
{

class JsonRecordRows : public ModelFixture
{
protected:
    // The rows of one entity against the records' own JSON records, byte for byte, in the rows' order.
    void expectSameAsRecords(const QString &entity, int expectedCount)
    {
        const QmPredicate live = QmKey("deleted_").isNotTrue();
        std::string rows = "[";
        bool first = true;
        QString error;
        QmManagedObjectContext reader(moc->store());
        ASSERT_EQ(
            qmAppendJsonRecordRows(reader, entity, live, rows, first, &error), QmJsonRowsResult::Written)
            << error.toStdString();
        rows += "]";

        QHash<QString, QByteArray> byUid;
        QmFetchRequest request(entity, live);
        request.includesSubentities = false;
        for (QmManagedObject *o : reader.fetch(request))
            if (const auto json = static_cast<BaseSchema *>(o)->toJsonRecord())
                byUid.insert(json->value(QStringLiteral("_id")).toString(), qmJSONString(*json));
        QByteArrayList expected;
        for (const QVariant &r : qmJSONParse(QByteArray::fromStdString(rows)).toList())
            expected << byUid.value(r.toMap().value(QStringLiteral("_id")).toString(), "(missing)");
        EXPECT_EQ(expected.size(), expectedCount) << entity.toStdString();
        EXPECT_EQ(expected.size(), byUid.size()) << entity.toStdString();
        EXPECT_EQ(rows, ("[" + expected.join(',') + "]").toStdString()) << entity.toStdString();
    }
    // Documents with every kind of value and none, saved; how many have a JSON record.
    int seedDocuments()
    {
        const QString texts[] = { QString(), QStringLiteral(""), QStringLiteral("Quote \" and \\ back"),
            QStringLiteral("Line\nbreak\ttab\x01"), QStringLiteral("Müller & Söhne 🧾 \u2028"),
            QStringLiteral("<b>markup</b>") };
        struct Case {
            const char *gross, *tax, *amount;
            const char *details; // taxDetailsJson
            const char *tags; // tagsJson
        };
        const Case cases[] = {
            { "119.00", "19.00", "119", R"({"19":19.00})", R"({"t1":true,"t2":false})" },
            { "0", "0", nullptr, nullptr, nullptr }, // no net for gross 0
            { "-50.5", nullptr, "-50.5", R"({"7":1.5,"19":2})", "{}" }, // net = gross without tax
            { nullptr, "3", nullptr, "not json", "[1,2]" }, // unreadable details and tags
            { "10", "0.000", "12.5", R"({"19":"x"})", "bad" },
            { "1e3", "0.1", "33.333333333333333333", "{}", R"({"only":true})" },
        };
        int n = 0;
        for (const Case &c : cases) {
            DocumentSchema *doc = newDocument();
            const QString text = texts[n % std::size(texts)];
            if (c.gross)
                doc->setGross(dec(c.gross));
            if (c.tax)
                doc->setTax(dec(c.tax));
            if (c.amount)
                doc->setValue(QStringLiteral("amount"), QVariant::fromValue(dec(c.amount)));
            doc->setValue(QStringLiteral("taxDetailsJson"),
                c.details ? QVariant(QString::fromUtf8(c.details)) : QVariant());
            doc->setValue(
                QStringLiteral("tagsJson"), c.tags ? QVariant(QString::fromUtf8(c.tags)) : QVariant());
            for (const char *key : { "title", "name", "notes", "asset", "assetOriginal", "category",
                     "contact", "doctype", "iban", "reference", "currencyCode", "urlString", "via" })
                doc->setValue(QString::fromLatin1(key),
                    text.isNull() ? QVariant() : QVariant(text + QLatin1String(key) + QString::number(n)));
            doc->setValue(QStringLiteral("content"), QString(5000, QLatin1Char('x')));
            for (const char *key : { "busy", "confirmed", "credit", "ocr", "star" })
                doc->setValue(QString::fromLatin1(key), (n + int(strlen(key))) % 2 == 0);
            if (n % 2)
                doc->setValue(QStringLiteral("archived"), n % 3 == 0);
            if (n % 3)
                doc->setDayDate(QDateTime(QDate(2024, 1 + n, 28), QTime(23, 30), Qt::UTC));
            if (n % 2 == 0)
                doc->setValue(
                    QStringLiteral("paymentDate"), QDateTime(QDate(2025, 12, 31), QTime(0, 15), Qt::UTC));
            doc->setValue(
                QStringLiteral("dateUpdated"), QDateTime::fromMSecsSinceEpoch(1700000000123 + n, Qt::UTC));
            if (n % 2)
                doc->setValue(QStringLiteral("linksJson"), QByteArray("[\"https://example.com/?a=1&b=2\"]"));
            ++n;
        }
        newDocument()->setQmIsDeleted(true); // left out by the predicate
        newDocument()->setValue(QStringLiteral("uid"), QVariant()); // no JSON record
        EXPECT_TRUE(moc->save());
        return n;
    }
};

} // namespace

TEST_F(JsonRecordRows, DocumentsAreWrittenAsTheirRecordsWriteThemselves)
{
    const int n = seedDocuments();
    expectSameAsRecords(DocumentSchema::kEntity, n);
}

TEST_F(JsonRecordRows, KeptRowsAreWrittenAsTheStoresRows)
{
    const int n = seedDocuments();
    // Rows long enough to fill more than one block of kept rows.
    for (int i = 0; i < 40; ++i) {
        DocumentSchema *doc = newDocument();
        doc->setValue(QStringLiteral("notes"), QString(60000 + i, QChar(0xe4)));
        doc->setValue(QStringLiteral("taxDetailsJson"), QStringLiteral(R"({"19":%1})").arg(i));
        doc->setGross(dec("1.10"));
    }
    ASSERT_TRUE(moc->save());
    const QmPredicate live = QmKey("deleted_").isNotTrue();
    for (const QStringList &members : { QStringList(), qmDashboardDocumentMembers() }) {
        QmManagedObjectContext reader(moc->store());
        std::string expected = "[";
        bool first = true;
        ASSERT_EQ(
            qmAppendJsonRecordRows(reader, DocumentSchema::kEntity, live, expected, first, nullptr, members),
            QmJsonRowsResult::Written);
        expected += "]";

        // Kept from a read of other columns too, in another order, each read after the keeping as
        // the reader that kept them reads its own.
        const auto kept = QmJsonRowCapture::make(reader, DocumentSchema::kEntity, members);
        ASSERT_TRUE(kept);
        QStringList keys { QStringLiteral("title"), QStringLiteral("gross") };
        for (auto it = kept->keys().crbegin(); it != kept->keys().crend(); ++it)
            if (!keys.contains(*it))
                keys << *it;
        std::vector<int> at;
        for (const QString &key : kept->keys())
            at.push_back(int(keys.indexOf(key)));
        QmFetchRequest request(DocumentSchema::kEntity, live);
        request.includesSubentities = false;
        ASSERT_TRUE(reader.fetchStoredColumns(request, keys, [&](const QmStoredRow &row) {
            kept->keep(row, at.data());
            (void)row.decimal(1);
            for (int i = 0; i < row.size(); ++i)
                (void)row.value(i);
        }));
        EXPECT_EQ(kept->size(), n + 40 + 1); // with the one without uid
        std::string written = "[";
        first = true;
        kept->take(written, first);
        written += "]";
        EXPECT_EQ(kept->size(), 0); // written once
        EXPECT_EQ(written.size(), expected.size()) << members.size();
        EXPECT_TRUE(written == expected) << members.size();
    }
    EXPECT_FALSE(QmJsonRowCapture::make(*moc, LocalSchema::kEntity));
}

TEST_F(JsonRecordRows, ContactsCategoriesTagsAndTypesToo)
{
    for (int i = 0; i < 3; ++i) {
        auto *contact = qmCreateRecord<ContactSchema>(moc, {}, QStringLiteral("Contact \"%1\"").arg(i));
        if (i) {
            for (const char *key :
                { "address", "country", "email", "iban", "phone", "vatId", "website", "category", "doctype" })
                contact->setValue(
                    QString::fromLatin1(key), QStringLiteral("%1 ä\n%2").arg(QLatin1String(key)).arg(i));
            contact->setValue(QStringLiteral("dueDays"), 14 * i);
            contact->setValue(QStringLiteral("tagsJson"), QStringLiteral(R"({"t%1":true})").arg(i));
        }
        qmCreateRecord<CategorySchema>(moc, {}, QStringLiteral("Category %1").arg(i))
            ->setValue(QStringLiteral("notes"), i ? QVariant(QStringLiteral("n")) : QVariant());
        qmCreateRecord<TagSchema>(moc, {}, QStringLiteral("Tag %1").arg(i));
        qmCreateRecord<DocumentTypeSchema>(moc, {}, QStringLiteral("Type %1").arg(i));
    }
    ASSERT_TRUE(moc->save());
    expectSameAsRecords(ContactSchema::kEntity, 3);
    expectSameAsRecords(CategorySchema::kEntity, 3);
    expectSameAsRecords(TagSchema::kEntity, 3);
    expectSameAsRecords(DocumentTypeSchema::kEntity, 3);
}

TEST_F(JsonRecordRows, OtherEntitiesAreLeftToTheirRecords)
{
    qmCreateRecord<SettingsSchema>(moc);
    ASSERT_TRUE(moc->save());
    for (const QString &entity :
        { SettingsSchema::kEntity, LocalSchema::kEntity, QStringLiteral("NoSuchEntity") }) {
        std::string out;
        bool first = true;
        EXPECT_EQ(qmAppendJsonRecordRows(*moc, entity, {}, out, first), QmJsonRowsResult::NoRowWriter);
        EXPECT_TRUE(out.empty());
        EXPECT_TRUE(first);
    }
}
