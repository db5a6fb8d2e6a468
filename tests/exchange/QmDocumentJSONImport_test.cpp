#include "exchange/QmDocumentJSONImport.h"

#include "ExchangeFixture.h"
#include "assets/AssetInfo.h"
#include "exchange/QmPasteboardWriter.h"
#include "foundation/QmTypeIdentifiers.h"
#include "model/ContactSchema.h"
#include "platform/clipboard/QmPasteboardMimeData.h"

#include <future>

namespace
{

class DocumentJSONImport : public ExchangeFixture
{
protected:
    QString importOnWorker(ZEBelvoraLibrary &into, const QVariantMap &record)
    {
        DocumentJSONImportRequest request;
        request.record = record;
        request.sessionVia = QStringLiteral("paste");
        request.importGroupDate = QDateTime::currentDateTimeUtc();
        request.options.source = DocumentJSONSource::clipboard;
        auto result
            = std::async(std::launch::async, [&] { return qmImportDocumentJSONRecord(into, request); });
        EXPECT_TRUE(testsupport::waitUntil(
            [&] { return result.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }));
        return result.get();
    }
};

// Copy in one library, paste into another: every field and both files arrive; a second paste of
// the same record is a duplicate.
TEST_F(DocumentJSONImport, RecordsOfAnotherLibraryArriveWithTheirFiles)
{
    const QByteArray pdf = pdfWithText("total 12");
    DocumentSchema *doc = newReceipt();
    doc->setTitle("Coffee");
    doc->setGross(Decimal::fromString(u"1234567.89"));
    doc->qmAssignContactWithTitle("Bakery");
    qmSetAsset(*doc, pdf, QStringLiteral("scan.pdf"), QStringLiteral("application/pdf"));
    qmSetAssetOriginal(*doc, "original", QStringLiteral("scan.txt"), QStringLiteral("text/plain"));
    ASSERT_TRUE(moc()->qmSaveAndHandleError());
    auto data = qmPasteboardMimeData({ doc }, library()->shared_from_this());
    ASSERT_EQ(data->filePaths().size(), 1);
    const QVariantMap record = qmJSONParse(data->data(QmMimeType::ownPasteboard3))
                                   .toMap()
                                   .value("items")
                                   .toList()
                                   .value(0)
                                   .toMap();
    const QString uid = doc->uid();
    device->close();

    createLibrary(tmp.filePath("Other.belvora-space"));
    auto other = SimDevice::make(
        "other", QUrl::fromLocalFile(tmp.filePath("Other.belvora-space/")), tmp.filePath("support2"));
    ASSERT_TRUE(other->open());
    EXPECT_EQ(importOnWorker(*other->library(), record), uid);
    auto *pasted = qmGetRecord<DocumentSchema>(other->context(), uid);
    ASSERT_NE(pasted, nullptr);
    EXPECT_EQ(pasted->title(), "Coffee");
    EXPECT_EQ(pasted->gross()->toString(), "1234567.89");
    EXPECT_EQ(pasted->qmContact()->title(), "Bakery");
    EXPECT_EQ(pasted->via(), "paste");
    EXPECT_TRUE(pasted->value("statusCode").isNull());
    ASSERT_TRUE(qmAsset(*pasted));
    EXPECT_EQ(other->library()->qmAssetDataForUrl(*qmAsset(*pasted)), pdf);
    ASSERT_TRUE(qmAssetOriginal(*pasted));
    EXPECT_EQ(other->library()->qmAssetDataForUrl(*qmAssetOriginal(*pasted)), "original");

    EXPECT_EQ(importOnWorker(*other->library(), record), uid);
    EXPECT_EQ(qmGetRecord<DocumentSchema>(other->context(), uid)->value("statusCode").toInt(), 333);
    other->close();
}

// A record's id that names another kind of record never becomes a document's uid.
TEST_F(DocumentJSONImport, AnIdOfAnotherKindGetsANewUid)
{
    auto *contact = qmCreateRecord<ContactSchema>(moc(), "SAMEID", "Bakery");
    ASSERT_TRUE(moc()->qmSaveAndHandleError());
    const QString uid = importOnWorker(*library(), { { "id", "SAMEID" }, { "title", "T" } });
    ASSERT_FALSE(uid.isEmpty());
    EXPECT_NE(uid, "SAMEID");
    EXPECT_EQ(contact->title(), "Bakery");
    EXPECT_EQ(qmGetRecord<DocumentSchema>(moc(), uid)->title(), "T");
}

} // namespace
