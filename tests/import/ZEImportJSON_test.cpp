/*
 * Tests the import of JSON records, given as nested lists or as a file, up to the documents in the
 * device's main context. The importer turns each record into an operation on its queue, and a
 * session shared by these operations supplies the date that marks the documents as one group.
 * Tests wait for the queue and then for the saved documents to show up before they check anything.
 * The cases cover order, the meaning of a record's id, records that share one id, and which files
 * a record may name as its asset.
 */
#include "ImportTestSupport.h"
#include "LogCapture.h"
#include "assets/DocumentAssets.h"
#include "assets/QmAssetLoader.h"
#include "library/ZEBelvoraLibrary.h"

#include <QCoreApplication>
#include <QJsonDocument>

namespace
{
// Builds a record inline from key and value pairs; a key given twice keeps its last value.
QVariantMap record(std::initializer_list<std::pair<QString, QVariant>> values)
{
    QVariantMap m;
    for (const auto &[k, v] : values)
        m.insert(k, v);
    return m;
}

class ImportJSONTest : public ImportTest
{
protected:
    // Returns the first document with exactly this title, or null when there is none, so callers
    // check the pointer before use.
    DocumentSchema *documentTitled(const QString &title)
    {
        for (DocumentSchema *d : documents())
            if (d->title() == title)
                return d;
        return nullptr;
    }
    // Waits for the queue and for the records' saves to reach the main context.
    bool settle(int expectedDocuments)
    {
        // The count must match exactly: a surplus document fails the wait just as a missing one
        // does, after 15 seconds.
        return waitForQueue()
            && testsupport::waitUntil([&] { return int(documents().size()) == expectedDocuments; }, 15000);
    }
    // Saves before it returns, so the document is already stored when an import looks for its uid.
    DocumentSchema *existing(const QString &title)
    {
        auto *doc = DocumentSchema::qmNewDocument(device->context());
        doc->setTitle(title);
        EXPECT_TRUE(device->context()->save());
        return doc;
    }
};
} // namespace

TEST_F(ImportJSONTest, NestedArraysQueueEveryRecordInOrderAndDropTheRest)
{
    LogCapture log;
    // While the queue is suspended the operations stay in it, so their names and number can be
    // read before any of them runs.
    importer->importQueue().setSuspended(true);
    auto session = std::make_shared<ZEImportSession>();
    // A and B sit one list deep and C two, which gives three operations; 5 and "text" are neither
    // list nor record, which gives the two log lines.
    const QVariantList json { QVariantList { record({ { "title", "A" } }), record({ { "title", "B" } }) }, 5,
        QVariantList { QVariantList { record({ { "title", "C" } }) } }, "text" };
    importer->addImportJSON(json, session);
    QStringList names;
    for (const auto &op : importer->importQueue().operations())
        names << op->name();
    EXPECT_EQ(names, QStringList({ "import.json", "import.json", "import.json" }));
    EXPECT_EQ(log.lines->count("Unexpected JSON object to import "), 2);
    importer->importQueue().setSuspended(false);
    ASSERT_TRUE(settle(3));
    for (const char *title : { "A", "B", "C" }) {
        DocumentSchema *doc = documentTitled(title);
        ASSERT_NE(doc, nullptr) << title;
        EXPECT_EQ(doc->value("importGroupDate").toDateTime(), session->date);
    }
}

TEST_F(ImportJSONTest, RecordIdsNameFindAndReviveDocuments)
{
    DocumentSchema *deleted = existing("was deleted");
    const QString deletedUid = deleted->uid();
    deleted->setQmIsDeleted(true);
    deleted->setValue("statusCode", 333);
    EXPECT_TRUE(device->context()->save());
    DocumentSchema *kept = existing("kept");
    const QString keptUid = kept->uid();

    auto session = std::make_shared<ZEImportSession>();
    // Four ways to treat an id: the number 42 is not taken as a uid, a text becomes the uid of a
    // new document, the uid of a deleted document brings that one back, and a known uid with
    // onDuplicateSkip leaves the document's title alone.
    importer->addImportJSON(QVariantList { record({ { "id", 42 }, { "title", "numeric id" } }),
                                record({ { "id", "json-uid-1" }, { "title", "named" } }),
                                record({ { "id", deletedUid }, { "title", "revived" } }),
                                record({ { "id", keptUid }, { "title", "skipped" }, { "onDuplicateSkip", true } }) },
        session, QStringLiteral("json-file"));
    // Four documents are two new ones, the revived one and the kept one; a second copy of either
    // known uid would make it more.
    ASSERT_TRUE(settle(4));

    DocumentSchema *numeric = documentTitled("numeric id");
    ASSERT_NE(numeric, nullptr);
    EXPECT_NE(numeric->uid(), "42");
    DocumentSchema *named = documentTitled("named");
    ASSERT_NE(named, nullptr);
    EXPECT_EQ(named->uid(), "json-uid-1");
    EXPECT_EQ(named->stringValue("via"), "json-file");
    DocumentSchema *revived = documentTitled("revived");
    ASSERT_NE(revived, nullptr);
    EXPECT_EQ(revived->uid(), deletedUid);
    EXPECT_FALSE(revived->qmIsDeleted());
    // The status may be unset or zero; what must not survive the revival is the 333 set above.
    EXPECT_FALSE(revived->value("statusCode").isValid() && revived->value("statusCode").toInt() != 0);
    // Found under its old title, which shows that the record's title "skipped" was not applied.
    DocumentSchema *skipped = documentTitled("kept");
    ASSERT_NE(skipped, nullptr) << "onDuplicateSkip changes nothing";
    EXPECT_EQ(skipped->value("importGroupDate").toDateTime(), session->date) << "but the import group";
}

// Records of one uid used to run at once, both miss the lookup and make two documents.
TEST_F(ImportJSONTest, RecordsOfOneUidMakeOneDocument)
{
    // With four operations allowed at a time, the twelve records of one uid can overlap.
    importer->importQueue().setMaxConcurrentOperationCount(4);
    QVariantList json;
    for (int i = 0; i < 12; ++i)
        json << record({ { "id", "same-uid" }, { "title", QString("copy %1").arg(i) } });
    importer->addImportJSON(json, std::make_shared<ZEImportSession>());
    ASSERT_TRUE(waitForQueue());
    // The condition is never true, so this only lets 300 ms pass for late saves; a second document
    // that arrives after the queue is empty would otherwise be missed by the count.
    testsupport::waitUntil([&] { return false; }, 300);
    int same = 0;
    for (DocumentSchema *d : qmFetchRecords<DocumentSchema>(device->context(), QmPredicate(), {}))
        same += d->uid() == "same-uid";
    EXPECT_EQ(same, 1);
}

TEST_F(ImportJSONTest, AJsonFileReadsAssetsOnlyFromItsOwnFolder)
{
    const QByteArray inside = makePdf("inside");
    // Both PDFs exist, one beside records.json and one a folder above it, so the second is missing
    // from its document because of its path and not because there is no file.
    writeFile(files + "/records/inside.pdf", inside);
    writeFile(files + "/secret.pdf", makePdf("secret"));
    const QVariantList records {
        record({ { "id", "json-inside" }, { "title", "inside" },
            { "asset", record({ { "path", "inside.pdf" }, { "name", "inside.pdf" }, { "mime", "application/pdf" } }) } }),
        record({ { "id", "json-outside" }, { "title", "outside" },
            { "asset", record({ { "path", "../secret.pdf" }, { "name", "secret.pdf" }, { "mime", "application/pdf" } }) } }),
    };
    writeFile(files + "/records/records.json", QJsonDocument::fromVariant(records).toJson());
    auto session = std::make_shared<ZEImportSession>();
    importer->addImport({ QUrl::fromLocalFile(files + "/records/records.json") }, session);
    // Both records become documents: a refused asset costs the record its file, not its import.
    ASSERT_TRUE(settle(2));
    ASSERT_TRUE(waitForQueue());
    DocumentSchema *in = documentTitled("inside");
    DocumentSchema *out = documentTitled("outside");
    ASSERT_NE(in, nullptr);
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(in->stringValue("via"), "json-file");
    EXPECT_EQ(qmAssetData(*in), inside);
    EXPECT_FALSE(qmAsset(*out).has_value()) << "a path out of the file's folder is refused";
}
