/*
 * Takes a sample property list of three invoices through the import in two stages. The first test
 * parses the list and maps single entries with grandTotalRecord, without a library. The second
 * hands the parsed list to importFromGrandTotal twice, with a rename by the user in between, and
 * checks what the second run may overwrite. The uid ties both stages together: it becomes the
 * record's id, by which a later import finds the same document.
 */
#include "ImportTestSupport.h"

#include "model/TagSchema.h"

#include <gtest/gtest.h>

#include <QCoreApplication>

namespace {

// The entries differ on purpose. The first is complete, but has one date as text and one as a date
// element, a tax rate without an amount, and a tag list with stray blanks and a trailing comma.
// The second lacks a uid. The third has a date in another notation and a number as its notes.
const QByteArray kExport = R"(<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE plist PUBLIC "-//Apple//DTD PLIST 1.0//EN" "http://www.apple.com/DTDs/PropertyList-1.0.dtd">
<plist version="1.0">
<array>
  <dict>
    <key>uid</key><string>GT-1001</string>
    <key>name</key><string>Rechnung 1001</string>
    <key>dateSent</key><string>2024-05-31T12:00:00Z</string>
    <key>datePaid</key><date>2024-06-10T08:00:00Z</date>
    <key>description</key><string>Beratung Mai</string>
    <key>grossAsString</key><string>119.00</string>
    <key>currency</key><string>EUR</string>
    <key>taxes</key>
    <array>
      <dict><key>rateAsString</key><string>19</string><key>taxAsString</key><string>19.00</string></dict>
      <dict><key>rateAsString</key><string>7</string></dict>
    </array>
    <key>clientName</key><string>ACME GmbH</string>
    <key>customFields</key><dict><key>tags</key><string> Rent , Office, </string></dict>
    <key>einvoices</key><dict><key>files</key><array><dict><key>content</key><string>&lt;Invoice/&gt;</string></dict></array></dict>
  </dict>
  <dict>
    <key>name</key><string>without uid</string>
  </dict>
  <dict>
    <key>uid</key><string>GT-1002</string>
    <key>dateSent</key><string>31.05.2024</string>
    <key>notes</key><integer>5</integer>
    <key>description</key><string>not taken</string>
  </dict>
</array>
</plist>
)";

// The mapping of one exported invoice into a document record.
TEST(ImportGrandTotal, InvoicesBecomeRecordsWithTheirTagsTaxesDatesAndInvoiceXml)
{
    const std::optional<QVariantList> list = ZEImport::deserializePropertyList(kExport);
    ASSERT_TRUE(list.has_value());
    // Parsing keeps the entry without a uid; it is turned away only when it is mapped.
    ASSERT_EQ(list->size(), 3);
    const auto first = ZEImport::grandTotalRecord(list->at(0).toMap(), false);
    ASSERT_TRUE(first.has_value());
    EXPECT_EQ(first->value("id").toString(), "GT-1001");
    EXPECT_EQ(first->value("title").toString(), "Rechnung 1001");
    EXPECT_EQ(first->value("notes").toString(), "Beratung Mai");
    EXPECT_EQ(first->value("date").toDateTime(), QDateTime(QDate(2024, 5, 31), QTime(12, 0), Qt::UTC));
    EXPECT_EQ(first->value("datePayment").toDateTime(), QDateTime(QDate(2024, 6, 10), QTime(8, 0), Qt::UTC));
    // The tag text " Rent , Office, " is split at commas and trimmed, and the empty last part is
    // dropped. "GrandTotal" comes first, and "e-invoice" is added for the enclosed invoice file.
    EXPECT_EQ(first->value("tags").toStringList(), (QStringList { "GrandTotal", "Rent", "Office", "e-invoice" }));
    const QVariantMap amounts = first->value("amountsOriginal").toMap();
    EXPECT_EQ(amounts.value("gross").toString(), "119.00");
    // Just the 19 % entry is left, as a pair of rate and amount in text form; the 7 % entry states
    // no amount and is skipped.
    EXPECT_EQ(amounts.value("taxDetails").toList(), (QVariantList { QVariantList { "19", "19.00" } }));
    EXPECT_EQ(first->value("assetOriginal").toMap().value("name").toString(), "grandtotal.xml");
    EXPECT_EQ(first->value("assetOriginal").toMap().value("data").toByteArray(), "<Invoice/>");
    EXPECT_FALSE(first->value("onDuplicateFlag").toBool());
    // These keys are what a repeated import may update. Title, notes and tags are absent, which is
    // what the second test relies on.
    EXPECT_EQ(first->value("onDuplicateIncludeKeys").toStringList(), (QStringList { "date", "datePayment", "amountsOriginal" }));

    EXPECT_FALSE(ZEImport::grandTotalRecord(list->at(1).toMap(), false).has_value());
    const auto third = ZEImport::grandTotalRecord(list->at(2).toMap(), true);
    ASSERT_TRUE(third.has_value());
    // An unreadable date does not refuse the record; it only leaves the date invalid.
    EXPECT_FALSE(third->value("date").toDateTime().isValid()) << "31.05.2024 is no ISO date";
    // The description stands in for the notes only when that key is missing, as in the first
    // entry. Here the key exists, so "not taken" must not appear.
    EXPECT_FALSE(third->value("notes").typeId() == QMetaType::QString) << "notes present but not text: none";
    EXPECT_TRUE(third->value("onDuplicateFlag").toBool());
    EXPECT_EQ(third->value("tags").toStringList(), (QStringList { "GrandTotal" }));

    // Anything but an array of dictionaries is no list.
    EXPECT_FALSE(ZEImport::deserializePropertyList("<plist version=\"1.0\"><dict><key>uid</key><string>x</string></dict></plist>"));
    EXPECT_FALSE(ZEImport::deserializePropertyList("not a property list"));
}

// A suite name of its own is needed, since GoogleTest does not allow TEST and TEST_F to share one.
class ImportGrandTotalTest : public ImportTest
{
};

// Imported again, an invoice updates only its dates and amounts; title and tags stay as the user left them.
TEST_F(ImportGrandTotalTest, ASecondImportUpdatesOnlyDatesAndAmounts)
{
    const QVariantList list = *ZEImport::deserializePropertyList(kExport);
    importer->importFromGrandTotal(list, false);
    // The import runs through the queue, so the documents may be read only after it has drained
    // and pending events are processed.
    ASSERT_TRUE(waitForQueue());
    QCoreApplication::processEvents();
    auto *doc = qmGetRecord<DocumentSchema>(device->context(), QStringLiteral("GT-1001"));
    ASSERT_NE(doc, nullptr);
    ASSERT_NE(qmGetRecord<DocumentSchema>(device->context(), QStringLiteral("GT-1002")), nullptr);
    // Three entries give two documents, because the one without a uid creates none.
    EXPECT_EQ(documents().size(), 2);
    EXPECT_EQ(doc->title(), "Rechnung 1001");
    EXPECT_EQ(doc->via(), "grandtotal");
    QStringList tags;
    for (TagSchema *t : doc->qmTags())
        tags << t->title();
    EXPECT_EQ(tags.size(), 4);
    // Makes the stored title differ from both exported names, so an overwrite by either would
    // show.
    doc->setTitle("Renamed by the user");
    ASSERT_TRUE(device->context()->save());

    QVariantList again = list;
    // toMap returns a copy, so the changed entry has to be put back into the list below.
    QVariantMap changed = again[0].toMap();
    changed["name"] = "Rechnung 1001 (new)";
    changed["dateSent"] = "2024-07-01T10:00:00Z";
    again[0] = changed;
    // The same ids come in again with the flag still false, and the existing documents are updated
    // rather than doubled.
    importer->importFromGrandTotal(again, false);
    ASSERT_TRUE(waitForQueue());
    QCoreApplication::processEvents();
    doc = qmGetRecord<DocumentSchema>(device->context(), QStringLiteral("GT-1001"));
    ASSERT_NE(doc, nullptr);
    EXPECT_EQ(documents().size(), 2);
    EXPECT_EQ(doc->title(), "Renamed by the user");
    // Both sides are in day form, so the new date is compared by its day and not by its time.
    EXPECT_EQ(doc->dayDate(), qmDayForm(QDateTime(QDate(2024, 7, 1), QTime(10, 0), Qt::UTC)));
}

} // namespace
