/*
 * Runs invoices, receipts and hand-made XML through the import queue and compares the stored
 * documents with known values. Such a test writes the file, queues it with a session, waits for
 * the queue, processes the pending events and then reads the library and the session's messages.
 * Some tests rely on the library holding a single document and delete what a case left; others
 * remember the uids present beforehand and look only at what is new. Two tests call
 * qmApplyFoundFeatures and qmMayHoldEmbeddedInvoice directly with prepared input.
 */
#include "ImportTestSupport.h"
#include "ReceiptPicture.h"

#include "assets/DocumentAssets.h"
#include "assets/QmAssetLibrary.h"
#include "assets/QmAssetLoader.h"
#include "foundation/Decimal.h"
#include "foundation/QmOutsideXml.h"
#include "import/javascript/JavascriptDocApply.h"
#include "import/javascript/JavascriptScripts.h"
#include "model/ContactSchema.h"
#include "model/DocumentSchema.h"
#include "model/SettingsSchema.h"
#include "model/TagSchema.h"
#include "model/TaxRate.h"
#include "platform/jsengine/DataRegistry.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QFile>
#include <QBuffer>
#include <QLocale>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace {

class ImportScriptsTest : public ImportTest
{
protected:
    // Copies a fixture under its bare name into the import folder and imports it. The document
    // comes back only if it is the single one in the library; with none or two the result is null,
    // so a test calling this twice deletes the first document in between.
    DocumentSchema *importOne(const QString &fixture)
    {
        QFile file(testsupport::fixturePath(fixture));
        EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << fixture.toStdString();
        const QString name = fixture.section(QLatin1Char('/'), -1);
        writeFile(files + "/" + name, file.readAll());
        auto session = std::make_shared<ZEImportSession>();
        importer->addImportURL(QUrl::fromLocalFile(files + "/" + name), session);
        EXPECT_TRUE(waitForQueue());
        QCoreApplication::processEvents();
        EXPECT_EQ(session->importCount, 1) << session->errorMessages.join("|").toStdString();
        const QList<DocumentSchema *> docs = documents();
        return docs.size() == 1 ? docs.first() : nullptr;
    }
};

// The text of a hybrid e-invoice names other dates (and could name other totals): after the invoice data
// was read, the text pass adds the text and leaves the invoice's values alone.
TEST_F(ImportScriptsTest, AnEInvoiceKeepsItsValuesAndGetsItsText)
{
    DocumentSchema *doc = importOne("einvoice/zugferd/EN16931_Einfach.pdf");
    ASSERT_NE(doc, nullptr);
    EXPECT_EQ(doc->dayDate(), qmDayForm(QDate(2024, 11, 15).startOfDay()));
    EXPECT_EQ(doc->gross(), Decimal::fromString(u"529.87"));
    EXPECT_EQ(doc->tax(), Decimal::fromString(u"56.87"));
    EXPECT_EQ(doc->currencyCode(), QStringLiteral("EUR"));
    // The number is looked for in the text, so this fails if finding invoice data made the import
    // skip the text pass altogether.
    EXPECT_TRUE(doc->content().contains(QStringLiteral("471102"))) << doc->content().left(200).toStdString();
    EXPECT_FALSE(doc->metaData().isEmpty());
    ASSERT_EQ(doc->qmTags().size(), 1);
    EXPECT_EQ(doc->qmTags().first()->title(), QStringLiteral("e-invoice"));
    EXPECT_EQ(DataRegistry::shared().count(), 0) << "the bytes handed to the script are released";
}

// Whatever the script answers, the bytes it was handed are released after the call.
TEST_F(ImportScriptsTest, NoBytesStayRegisteredAfterAnInvoiceScriptCall)
{
    QFile file(testsupport::fixturePath("einvoice/xrechnung/01.01a-INVOICE_ubl.xml"));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray xml = file.readAll();
    QByteArray doctype = xml;
    // A document type has to stand before the root element, hence the insertion right at the
    // root's start tag. The search relies on the fixture writing its root with the ubl prefix.
    doctype.insert(xml.indexOf("<ubl:Invoice"), "<!DOCTYPE Invoice [<!ENTITY a \"a\">]>\n");
    const struct {
        const char *name;
        QByteArray bytes;
    } cases[] = {{"drawn.xml", xml}, {"refused.xml", doctype}};
    // Only the registry is checked here, not what became of the documents: the count has to be
    // back at 0 both for the invoice and for the XML with a document type.
    for (const auto &c : cases) {
        writeFile(files + "/" + c.name, c.bytes);
        auto session = std::make_shared<ZEImportSession>();
        importer->addImportURL(QUrl::fromLocalFile(files + "/" + c.name), session);
        ASSERT_TRUE(waitForQueue()) << c.name;
        QCoreApplication::processEvents();
        EXPECT_EQ(DataRegistry::shared().count(), 0) << c.name;
    }
}

// XML whose tree would end the process in the script is refused by its bounds with a message, and leaves no
// document; inside a hybrid invoice the PDF is kept without the invoice data. The process goes on importing.
TEST_F(ImportScriptsTest, HostileEInvoiceXmlIsRefusedAndTheProgramGoesOn)
{
    // The head leaves the root and its note element open and the tail closes them, so whatever
    // balanced elements go in between, the XML stays well-formed and a refusal comes from the
    // bounds, not from a syntax error.
    const QByteArray head = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<rsm:CrossIndustryInvoice "
                            "xmlns:rsm=\"urn:un:unece:uncefact:data:standard:CrossIndustryInvoice:100\"><note>";
    const QByteArray tail = "</note></rsm:CrossIndustryInvoice>\n";
    // Each case exceeds one bound only. The deep one nests 100000 elements inside each other; the
    // wide one puts 250000 empty siblings directly into the note, three levels down, so the depth
    // stays small and the element count has to stop it.
    const struct {
        const char *name;
        QByteArray bytes;
        const char *reason;
    } cases[] = {
        {"deep.xml", head + QByteArray("<a>").repeated(100000) + "x" + QByteArray("</a>").repeated(100000) + tail,
            "nested too deeply"},
        {"wide.xml", head + QByteArray("<a/>").repeated(250000) + tail, "too many elements"},
    };
    for (const auto &c : cases) {
        writeFile(files + "/" + c.name, c.bytes);
        auto session = std::make_shared<ZEImportSession>();
        importer->addImportURL(QUrl::fromLocalFile(files + "/" + c.name), session);
        ASSERT_TRUE(waitForQueue()) << c.name;
        QCoreApplication::processEvents();
        EXPECT_EQ(session->importCount, 0) << c.name;
        // Exactly one message is required before first() is called, which needs a non-empty list.
        ASSERT_EQ(session->errorMessages.size(), 1) << c.name;
        EXPECT_TRUE(session->errorMessages.first().contains(QLatin1String(c.reason)))
            << session->errorMessages.first().toStdString();
        EXPECT_TRUE(documents().isEmpty()) << c.name << ": no document without a file stays behind";
        EXPECT_EQ(DataRegistry::shared().count(), 0) << c.name;
    }

    // A PDF with refused invoice data still counts as one successful import, which importOne
    // checks itself; the missing tag shows that the data was not taken over.
    DocumentSchema *hybrid = importOne("einvoice/zugferd/EN16931_Einfach-deep.pdf");
    ASSERT_NE(hybrid, nullptr);
    EXPECT_TRUE(hybrid->qmTags().isEmpty()) << "the refused invoice data is not read";
    // importOne answers null when the library holds a second document, so this one has to go
    // before the next call.
    device->context()->deleteObject(hybrid);
    ASSERT_TRUE(device->context()->save());

    DocumentSchema *doc = importOne("einvoice/xrechnung/01.01a-INVOICE_ubl.xml");
    ASSERT_NE(doc, nullptr);
    ASSERT_EQ(doc->qmTags().size(), 1);
    EXPECT_EQ(doc->qmTags().first()->title(), QStringLiteral("e-invoice"));
}

// Outside XML the program takes whole: one of exactly the byte bound is read as an e-invoice, one with a
// document type is no invoice the script reads and stays the document's content as it came, unread.
TEST_F(ImportScriptsTest, OutsideXmlAtTheByteBoundIsReadAndWithADocumentTypeIsKept)
{
    QFile file(testsupport::fixturePath("einvoice/xrechnung/01.01a-INVOICE_ubl.xml"));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray xml = file.readAll();
    // Padded with white space before the root's end tag (an invoice's attachments make such sizes).
    QByteArray bound = xml;
    // The last "</" in the file is the root's end tag. Spaces in front of it change no invoice
    // value, and their number is the bound less the fixture's size, which requires a fixture
    // smaller than the bound.
    bound.insert(xml.lastIndexOf("</"), QByteArray(QmOutsideXmlLimits().maxBytes - xml.size(), ' '));
    ASSERT_EQ(bound.size(), QmOutsideXmlLimits().maxBytes);
    QByteArray doctype = xml;
    doctype.insert(xml.indexOf("<ubl:Invoice"), "<!DOCTYPE Invoice [<!ENTITY a \"a\">]>\n");
    // The last member tells whether the script is expected to read the file as an e-invoice. Both
    // files have to import without a message either way.
    const struct {
        const char *name;
        QByteArray bytes;
        bool read;
    } cases[] = { { "bound.xml", bound, true }, { "doctype.xml", doctype, false } };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        writeFile(files + "/" + c.name, c.bytes);
        auto session = std::make_shared<ZEImportSession>();
        importer->addImportURL(QUrl::fromLocalFile(files + "/" + c.name), session);
        ASSERT_TRUE(waitForQueue());
        QCoreApplication::processEvents();
        EXPECT_EQ(session->importCount, 1) << session->errorMessages.join("|").toStdString();
        EXPECT_TRUE(session->errorMessages.isEmpty()) << session->errorMessages.join("|").toStdString();
        const QList<DocumentSchema *> docs = documents();
        ASSERT_EQ(docs.size(), 1);
        DocumentSchema *doc = docs.first();
        EXPECT_EQ(doc->qmTags().size(), c.read ? 1 : 0);
        // For an XML that was read, the file is the document's original beside its main asset; for
        // one that was not, the file itself is the main asset. The two branches therefore ask
        // different functions for the same bytes.
        if (c.read) {
            EXPECT_EQ(qmAssetToData(qmAssetOriginal(*doc), false, qmAssetLibraryOf(*doc).get()),
                std::optional<QByteArray>(c.bytes)) << "the XML kept as the original";
            EXPECT_TRUE(doc->gross().has_value() && !doc->gross()->isZero());
        } else {
            EXPECT_EQ(qmAssetData(*doc), std::optional<QByteArray>(c.bytes));
        }
        // The next round expects exactly one document again.
        device->context()->deleteObject(doc);
        ASSERT_TRUE(device->context()->save());
    }
}

// A PDF without invoice data gets its fields from its text, and the contact that holds the IBAN it names.
TEST_F(ImportScriptsTest, APlainPdfGetsTextAndFoundFields)
{
    // The payee has to be stored before the import, as the contact is chosen while the document is
    // made. The second contact holds no IBAN and shows that the match, not mere presence, decides.
    auto *payee = qmCreateRecord<ContactSchema>(device->context(), QString(), QStringLiteral("Max Mustermann"));
    payee->setValue("iban", QStringLiteral("DE88200800000970375700"));
    qmCreateRecord<ContactSchema>(device->context(), QString(), QStringLiteral("Someone else"));
    ASSERT_TRUE(device->context()->save());
    DocumentSchema *doc = importOne("einvoice/zugferd/MustangGnuaccountingBeispielRE-20201121_508blanko.pdf");
    ASSERT_NE(doc, nullptr);
    EXPECT_GT(doc->content().size(), 100);
    EXPECT_FALSE(doc->metaData().isEmpty());
    EXPECT_TRUE(doc->dayDate().isValid());
    EXPECT_EQ(doc->gross(), Decimal::fromString(u"571.04")); // "Due payable", not "Net total: 496.00"
    EXPECT_EQ(doc->qmContactTitle(), QStringLiteral("Max Mustermann"));
    EXPECT_EQ(doc->stringValue("iban"), QStringLiteral("DE88200800000970375700"));
    // No tag means that nothing was taken from invoice data, so the values above can only stem
    // from the text.
    EXPECT_TRUE(doc->qmTags().isEmpty());
}

// Real invoices, each imported into a library of its issuer's country (the currency and tax rates a new library
// made there gets) that takes titles from found numbers, with a contact of the sender's VAT id where it has one:
// every document gets its true gross, date, currency, number, tax, IBAN and contact, and no field a value the
// document does not hold. A list in the truth means any of its values is right.
TEST_F(ImportScriptsTest, RealInvoicesImportWithTheirTrueFieldsInTheirCountrysLibrary)
{
    // One library state per entry: the locale yields the currency and tax rates, and the files are
    // imported while these are set.
    struct Country {
        const char *locale; // the desktop a user there has
        QStringList files;  // folder/name
    };
    const Country countries[] = {
        {"nl_NL", {"invoices/coolblue1.pdf"}},
        {"de_DE", {"invoices/QualityHosting.pdf", "invoices-2/rewe_negative_amount.pdf"}},
        {"fr_FR", {"invoices/NetpresseInvoice.pdf"}},
        {"en_US", {"invoices/SammyMaystoneLinesTest.pdf"}},
        {"en_IN", {"invoices/oyo.pdf"}},
        {"en_NZ", {"invoices-2/nz_N20191216091633_INV_69220.pdf"}},
        {"en_AU", {"invoices-2/i2d_2015-01-29_PAYPAL_ENVATO_MKPL_EN_4029357733_AU.pdf"}},
    };
    // Gathers both truth files into one object under the keys the country table uses, for instance
    // "invoices/oyo.pdf". Keys starting with an underscore are not invoices and are left out.
    QJsonObject truth;
    for (const char *folder : {"invoices", "invoices-2"}) {
        const QJsonObject t = QJsonDocument::fromJson(testsupport::readFixture(QString::fromLatin1(folder) + "/truth.json")).object();
        for (auto it = t.begin(); it != t.end(); ++it)
            if (!it.key().startsWith(QLatin1Char('_')))
                truth.insert(QString::fromLatin1(folder) + "/" + it.key(), it.value());
    }
    int fileCount = 0;
    for (const Country &c : countries)
        fileCount += c.files.size();
    // An invoice added to a truth file without a country in the table above makes the counts
    // differ and stops the test, instead of being passed over silently.
    ASSERT_EQ(fileCount, truth.size()) << "every invoice of the fixtures has its country";

    // The values a field may have: a list's, or the one value; "" for none (null, or a tax of 0).
    const auto wanted = [](const QJsonValue &v) {
        // "12.50" gives {"12.50"}, null and "0" give {""}, and ["A", null] gives {"A", ""}. Values
        // have to be JSON strings: toString() turns a JSON number into an empty text, which would
        // read as "none".
        QStringList out;
        for (const QJsonValue &one : v.isArray() ? v.toArray() : QJsonArray{v})
            out << (one.isNull() || one.toString() == QLatin1String("0") ? QString() : one.toString());
        return out;
    };
    const auto amount = [](const QmAmount &a) { return a ? a->toString() : QString(); };
    // Amounts are compared as decimals, so "119" equals "119.00"; other fields have to match
    // letter by letter. An absent amount matches only a wanted "", and an amount that is present
    // never matches it.
    const auto same = [](const QString &got, const QStringList &want, bool isAmount) {
        for (const QString &w : want)
            if (isAmount ? (got.isEmpty() ? w.isEmpty() : !w.isEmpty() && Decimal::fromString(got) == Decimal::fromString(w)) : got == w)
                return true;
        return false;
    };
    // Printed damaged: "TVA F63530848134" holds no VAT id to read.
    const QSet<QString> unreadableVatIds{QStringLiteral("invoices/NetpresseInvoice.pdf")};
    for (const Country &c : countries) {
        const QLocale locale(QString::fromLatin1(c.locale));
        SettingsSchema *settings = SettingsSchema::qmSingleton(device->context());
        // Lets the import use the found invoice number as the title, which is how the documents
        // are told apart further down.
        settings->setValue("sFeatureIdentifier", true);
        settings->setQmTaxRates(defaultTaxRatesForRegion(QLocale::territoryToCode(locale.territory())));
        // The ISO code is needed, not the symbol: de_DE gives "EUR", the form in which the truth
        // files' currency is compared below.
        device->library()->setDefaultCurrency(locale.currencySymbol(QLocale::CurrencyIsoCode));
        QHash<QString, QString> contactOfVatId;
        for (const QString &file : c.files) {
            // Where the truth lists several ids, the contact gets the first. An invoice whose
            // first value is empty gets no contact and no entry in the map.
            const QString vatid = wanted(truth.value(file).toObject().value("vatid")).first();
            if (!vatid.isEmpty()) {
                auto *sender = qmCreateRecord<ContactSchema>(device->context(), QString(), file);
                sender->setValue("vatId", vatid);
                contactOfVatId.insert(file, sender->uid());
            }
        }
        ASSERT_TRUE(device->context()->save());
        // Documents of the countries before stay in the library; their uids are noted so that only
        // this country's imports are looked at.
        QSet<QString> before;
        for (DocumentSchema *d : documents())
            before.insert(d->uid());
        // All files of the country are queued before the one wait below. The sessions are not
        // kept, so a failed import shows up as a wrong number of new documents rather than by its
        // message.
        for (const QString &file : c.files) {
            writeFile(files + "/" + file.section('/', -1), testsupport::readFixture(file));
            importer->addImportURL(QUrl::fromLocalFile(files + "/" + file.section('/', -1)), std::make_shared<ZEImportSession>());
        }
        ASSERT_TRUE(waitForQueue());
        QCoreApplication::processEvents();
        QList<DocumentSchema *> imported = documents();
        imported.removeIf([&](DocumentSchema *d) { return before.contains(d->uid()); });
        ASSERT_EQ(imported.size(), c.files.size()) << c.locale;
        for (const QString &file : c.files) {
            const QJsonObject t = truth.value(file).toObject();
            const std::string where = file.toStdString() + " in a " + c.locale + " library";
            // The files finish in no assumed order, so each is found by its title, which has to be
            // one of the invoice's true numbers. A wrongly read number therefore ends here as "no
            // document titled".
            DocumentSchema *doc = nullptr;
            for (DocumentSchema *d : imported)
                if (wanted(t.value("number")).contains(d->title()))
                    doc = d;
            ASSERT_NE(doc, nullptr) << where << ": no document titled " << t.value("number").toString().toStdString();
            EXPECT_TRUE(same(amount(doc->gross()), wanted(t.value("gross")), true)) << where << ": gross " << amount(doc->gross()).toStdString();
            // The stored day has a form of its own, so the ISO date of the truth file goes through
            // qmDayForm before the comparison.
            EXPECT_EQ(doc->dayDate(), qmDayForm(QDate::fromString(t.value("date").toString(), Qt::ISODate).startOfDay())) << where;
            EXPECT_EQ(doc->currencyCode(), t.value("currency").toString()) << where;
            if (!t.value("tax").isNull()) { // null: the document states none that can be scored
                EXPECT_TRUE(same(amount(doc->tax()), wanted(t.value("tax")), true)) << where << ": tax " << amount(doc->tax()).toStdString();
            }
            EXPECT_TRUE(same(doc->stringValue("iban"), wanted(t.value("iban")), false)) << where << ": iban " << doc->stringValue("iban").toStdString();
            // A list that allows none (a printed id that fails its checksum) takes either.
            const QStringList vatids = wanted(t.value("vatid"));
            // Two exceptions allow either result: an id printed in a damaged form, and a list such
            // as ["X", null]. Even then a proposed contact has to be the sender's, never that of
            // another invoice.
            if (unreadableVatIds.contains(file) || (vatids.size() > 1 && vatids.contains(QString()))) {
                EXPECT_TRUE(doc->contact().isEmpty() || doc->contact() == contactOfVatId.value(file)) << where;
            } else {
                // For a file without an entry value() returns an empty string, so this also
                // demands that an invoice without a VAT id gets no contact.
                EXPECT_EQ(doc->contact(), contactOfVatId.value(file)) << where << ": the contact of the sender's VAT id";
            }
        }
    }
}

// A receipt as a picture, scanned and photographed: the recognised text gives the total, the tax of its table
// and the date, in the library's currency.
TEST_F(ImportScriptsTest, ScannedAndPhotographedReceiptsGiveTheirTotals)
{
    // The photographed receipt is stored as a JPG and the other as a PNG, so both picture formats
    // pass through the import.
    const auto picture = [](bool photographed) {
        QBuffer buffer;
        buffer.open(QIODevice::WriteOnly);
        testsupport::receiptPicture(photographed).save(&buffer, photographed ? "JPG" : "PNG");
        return buffer.data();
    };
    // The rates and the currency are set explicitly, so the expected tax and "EUR" do not depend
    // on the settings the library starts with.
    SettingsSchema::qmSingleton(device->context())->setQmTaxRates(defaultTaxRatesForRegion(QStringLiteral("DE")));
    device->library()->setDefaultCurrency(QStringLiteral("EUR"));
    ASSERT_TRUE(device->context()->save());
    for (const bool photographed : {false, true}) {
        SCOPED_TRACE(photographed ? "photographed" : "scanned");
        const QString name = photographed ? QStringLiteral("receipt.jpg") : QStringLiteral("receipt.png");
        // The first receipt's document is still there in the second round, so the new one is found
        // by a uid that was not present before.
        QSet<QString> before;
        for (DocumentSchema *d : documents())
            before.insert(d->uid());
        writeFile(files + "/" + name, picture(photographed));
        auto session = std::make_shared<ZEImportSession>();
        importer->addImportURL(QUrl::fromLocalFile(files + "/" + name), session);
        ASSERT_TRUE(waitForQueue(120000));
        QCoreApplication::processEvents();
        DocumentSchema *doc = nullptr;
        for (DocumentSchema *d : documents())
            if (!before.contains(d->uid()))
                doc = d;
        ASSERT_NE(doc, nullptr) << session->errorMessages.join("|").toStdString();
        // The flag shows that the text came from recognition. The amounts below depend on it,
        // which is why their failures print the recognised text.
        EXPECT_TRUE(doc->boolValue("ocr"));
        EXPECT_TRUE(doc->content().contains(QLatin1String("SUMME"))) << doc->content().toStdString();
        EXPECT_EQ(doc->gross(), Decimal::fromString(u"10.77")) << doc->content().toStdString();
        EXPECT_EQ(doc->tax(), Decimal::fromString(u"0.70")) << doc->content().toStdString();
        EXPECT_EQ(doc->currencyCode(), QStringLiteral("EUR"));
        EXPECT_EQ(doc->dayDate(), qmDayForm(QDate(2024, 1, 4).startOfDay()));
    }
}

TEST_F(ImportScriptsTest, FoundTaxIsWrittenRoundedWithItsDetails)
{
    using Details = QList<std::pair<QString, QString>>; // percent, amount
    struct Case {
        const char *name;
        QVariantMap info;
        const char *tax; // nullptr: left as it was
        Details details;
    };
    // Only the first two entries make a tax detail. The others lack something: a rate of 0, no
    // amount at all, and an amount of 0. The two kept amounts add up to the 26.6 of the case that
    // uses the list alone.
    const QVariantList taxes{QVariantList{19, 19}, QVariantList{7, 7.6}, QVariantList{0, 5}, QVariantList{16},
        QVariantList{5, 0}};
    // A tax counts only as a number that is not zero after rounding to two places: 0.004 becomes
    // 0.00 and is dropped together with its rate, while 19.004 is written as 19.00 with the detail
    // 19 % / 19. The text "19" is ignored. Where a single rate is given, the list is not used, so
    // the 7 % line is missing.
    const Case cases[] = {
        {"zero", {{"tax", 0}, {"taxRate", 19}}, nullptr, {}},
        {"rounds to zero", {{"tax", 0.004}, {"taxRate", 19}}, nullptr, {}},
        {"rounded with its rate", {{"tax", 19.004}, {"taxRate", 19}}, "19.00", {{"19", "19"}}},
        {"list of pairs", {{"tax", 26.6}, {"taxes", taxes}}, "26.60", {{"19", "19"}, {"7", "7.6"}}},
        {"rate hides the list", {{"tax", 19}, {"taxRate", 19}, {"taxes", taxes}}, "19.00", {{"19", "19"}}},
        {"tax as text", {{"tax", QStringLiteral("19")}, {"taxRate", 19}}, nullptr, {}},
    };
    for (const Case &c : cases) {
        DocumentSchema *doc = DocumentSchema::qmNewDocument(device->context());
        // With false as the last argument the found values are written. The function works on a
        // document that never went through an import.
        qmApplyFoundFeatures(c.info, doc, false);
        if (c.tax) {
            EXPECT_EQ(doc->tax(), Decimal::fromString(QString::fromLatin1(c.tax))) << c.name;
        } else {
            // Both an unset tax and a stored zero pass, since either leaves the document without a
            // tax amount.
            EXPECT_FALSE(doc->tax().has_value() && !doc->tax()->isZero()) << c.name;
        }
        Details got;
        for (const TaxDetail &d : doc->qmTaxDetailsList())
            got.append({d.percent.toString(), d.amount.toString()});
        // Both lists are sorted as text before the comparison, so the order in which details are
        // stored is not part of the rule.
        std::sort(got.begin(), got.end());
        Details want = c.details;
        std::sort(want.begin(), want.end());
        EXPECT_EQ(got, want) << c.name;
        device->context()->deleteObject(doc);
    }
    // skipValues: only the text and the recognition flag.
    DocumentSchema *doc = DocumentSchema::qmNewDocument(device->context());
    // The map offers values that would otherwise be written, among them a gross of 10 and a
    // complete IBAN. With true as the last argument only the text may reach the document.
    qmApplyFoundFeatures({{"text", QStringLiteral("Rechnung 4711 vom Laden")}, {"gross", 10}, {"tax", 1.6}, {"iban", QStringLiteral("DE89370400440532013000")}},
        doc, true);
    EXPECT_EQ(doc->content(), QStringLiteral("Rechnung 4711 vom Laden"));
    EXPECT_FALSE(doc->gross().has_value());
    EXPECT_TRUE(doc->stringValue(QStringLiteral("iban")).isEmpty());
    device->context()->deleteObject(doc);
}

} // namespace

// The e-invoice script reads a PDF only when it can hold embedded files at all.
TEST(ImportScriptsCheap, OnlyPdfsWithEmbeddedFilesGoToTheInvoiceScript)
{
    // The file expected to give false is the plain PDF that an earlier test imports and finds
    // without any tag, so both tests agree on it.
    const struct {
        const char *fixture;
        bool mayHold;
    } cases[] = {
        { "einvoice/zugferd/EN16931_Einfach.pdf", true },
        { "einvoice/zugferd/zugferd_invoice.pdf", true },
        { "einvoice/zugferd/MustangGnuaccountingBeispielRE-20201121_508blanko.pdf", false },
    };
    for (const auto &c : cases) {
        QFile file(testsupport::fixturePath(c.fixture));
        ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << c.fixture;
        EXPECT_EQ(qmMayHoldEmbeddedInvoice(file.readAll()), c.mayHold) << c.fixture;
    }
    // A freshly made PDF with nothing but text has no embedded files either.
    EXPECT_FALSE(qmMayHoldEmbeddedInvoice(makePdf("plain")));
}

namespace
{
// A minimal UBL invoice over a fixed 100.00. %TAX% stands in the total and in the subtotal, and
// %GROSS% twice as well, so the sums stay consistent as long as the gross given is 100.00 plus the
// tax.
const char *kUbl = R"(<?xml version="1.0" encoding="UTF-8"?>
<Invoice xmlns="urn:oasis:names:specification:ubl:schema:xsd:Invoice-2" xmlns:cac="urn:oasis:names:specification:ubl:schema:xsd:CommonAggregateComponents-2" xmlns:cbc="urn:oasis:names:specification:ubl:schema:xsd:CommonBasicComponents-2">
<cbc:ID>R-2026-1</cbc:ID><cbc:IssueDate>2026-01-15</cbc:IssueDate><cbc:DocumentCurrencyCode>EUR</cbc:DocumentCurrencyCode>
%MEANS%
<cac:TaxTotal><cbc:TaxAmount currencyID="EUR">%TAX%</cbc:TaxAmount>
<cac:TaxSubtotal><cbc:TaxableAmount currencyID="EUR">100.00</cbc:TaxableAmount><cbc:TaxAmount currencyID="EUR">%TAX%</cbc:TaxAmount><cac:TaxCategory><cbc:ID>%CAT%</cbc:ID><cbc:Percent>%RATE%</cbc:Percent></cac:TaxCategory></cac:TaxSubtotal>
</cac:TaxTotal>
<cac:LegalMonetaryTotal><cbc:TaxExclusiveAmount currencyID="EUR">100.00</cbc:TaxExclusiveAmount><cbc:TaxInclusiveAmount currencyID="EUR">%GROSS%</cbc:TaxInclusiveAmount><cbc:PayableAmount currencyID="EUR">%GROSS%</cbc:PayableAmount></cac:LegalMonetaryTotal>
</Invoice>
)";
const char *kUblMeans = R"(<cac:PaymentMeans><cbc:PaymentMeansCode>58</cbc:PaymentMeansCode><cac:PayeeFinancialAccount><cbc:ID>%IBAN%</cbc:ID></cac:PayeeFinancialAccount></cac:PaymentMeans>)";
// The CII counterpart has fixed amounts, 100.00 plus 19.00 tax, and varies only in its payment
// part and in the namespace bound to the ram prefix. Date format 102 means year, month and day
// without separators.
const char *kCii = R"(<?xml version="1.0" encoding="UTF-8"?>
<rsm:CrossIndustryInvoice xmlns:rsm="urn:un:unece:uncefact:data:standard:CrossIndustryInvoice:100" xmlns:ram="%RAM%" xmlns:udt="urn:un:unece:uncefact:data:standard:UnqualifiedDataType:100">
<rsm:ExchangedDocument><ram:ID>R-2026-1</ram:ID><ram:IssueDateTime><udt:DateTimeString format="102">20260115</udt:DateTimeString></ram:IssueDateTime></rsm:ExchangedDocument>
<rsm:SupplyChainTradeTransaction><ram:ApplicableHeaderTradeSettlement><ram:InvoiceCurrencyCode>CHF</ram:InvoiceCurrencyCode>
%MEANS%
<ram:ApplicableTradeTax><ram:CalculatedAmount>19.00</ram:CalculatedAmount><ram:TypeCode>VAT</ram:TypeCode><ram:BasisAmount>100.00</ram:BasisAmount><ram:CategoryCode>S</ram:CategoryCode><ram:RateApplicablePercent>19</ram:RateApplicablePercent></ram:ApplicableTradeTax>
<ram:SpecifiedTradeSettlementHeaderMonetarySummation><ram:TaxBasisTotalAmount>100.00</ram:TaxBasisTotalAmount><ram:TaxTotalAmount currencyID="CHF">19.00</ram:TaxTotalAmount><ram:GrandTotalAmount>119.00</ram:GrandTotalAmount><ram:DuePayableAmount>119.00</ram:DuePayableAmount></ram:SpecifiedTradeSettlementHeaderMonetarySummation>
</ram:ApplicableHeaderTradeSettlement></rsm:SupplyChainTradeTransaction></rsm:CrossIndustryInvoice>
)";
// %KIND% names the element in its start tag and its end tag; both are replaced together, which
// keeps the XML well-formed.
const char *kCiiMeans = R"(<ram:SpecifiedTradeSettlementPaymentMeans><ram:TypeCode>58</ram:TypeCode><ram:PayeePartyCreditorFinancialAccount><ram:%KIND%>%IBAN%</ram:%KIND%></ram:PayeePartyCreditorFinancialAccount></ram:SpecifiedTradeSettlementPaymentMeans>)";
const char *kRam = "urn:un:unece:uncefact:data:standard:ReusableAggregateBusinessInformationEntity:100";

QByteArray filled(QString text, const QList<std::pair<QString, QString>> &values)
{
    // replace() changes each occurrence of a key. The pairs are applied in their order, and a key
    // without a pair stays in the text as it is, so a template needs all of its keys.
    for (const auto &[key, value] : values)
        text.replace(key, value);
    return text.toUtf8();
}
} // namespace

// What an e-invoice states is stored as stated: a VAT of 0 with its 0 % line, the payee's account
// in either form (UBL's ID, CII's IBANID or ProprietaryID), and no account where it names several
// (the formats rank none). A CII file with nothing readable is no e-invoice.
TEST_F(ImportScriptsTest, EInvoicesKeepZeroVatTheirOneAccountAndNothingOfAnUnreadableFile)
{
    const QString iban = "DE02120300000000202051", other = "DE89370400440532013000";
    const QString ublMeans = filled(kUblMeans, { { "%IBAN%", iban } });
    const QString ciiIban = filled(kCiiMeans, { { "%KIND%", "IBANID" }, { "%IBAN%", iban } });
    // The same account written in groups of four. The case using it expects the form without
    // blanks, so they have to be removed on the way into the document.
    const QString ciiProprietary = filled(kCiiMeans, { { "%KIND%", "ProprietaryID" }, { "%IBAN%", "DE02 1203 0000 0000 2020 51" } });
    // In the first case a VAT of 0 is a statement and has to be stored with its 0 % line, unlike
    // the zero found in a text, which is dropped. Two payment parts with different accounts leave
    // the IBAN empty. In the last case the ram prefix is bound to another namespace, so the
    // amounts and the number are not recognised although the file looks the same.
    struct Case {
        const char *name;
        QByteArray xml;
        const char *tax; // nullptr: no document with the e-invoice tag
        QList<std::pair<QString, QString>> details;
        QString iban;
    } cases[] = {
        { "ubl zero vat", filled(kUbl, { { "%MEANS%", ublMeans }, { "%TAX%", "0.00" }, { "%RATE%", "0" }, { "%CAT%", "E" }, { "%GROSS%", "100.00" } }),
            "0", { { "0", "0" } }, iban },
        { "ubl two accounts", filled(kUbl, { { "%MEANS%", ublMeans + filled(kUblMeans, { { "%IBAN%", other } }) }, { "%TAX%", "19.00" },
                                           { "%RATE%", "19" }, { "%CAT%", "S" }, { "%GROSS%", "119.00" } }),
            "19", { { "19", "19" } }, QString() },
        { "cii iban", filled(kCii, { { "%RAM%", kRam }, { "%MEANS%", ciiIban } }), "19", { { "19", "19" } }, iban },
        { "cii proprietary id", filled(kCii, { { "%RAM%", kRam }, { "%MEANS%", ciiProprietary } }), "19", { { "19", "19" } }, iban },
        { "cii wrong namespace", filled(kCii, { { "%RAM%", "urn:example:not-cii" }, { "%MEANS%", ciiIban } }), nullptr, {}, QString() },
    };
    int n = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QString file = files + QStringLiteral("/invoice-%1.xml").arg(n++);
        writeFile(file, c.xml);
        auto session = std::make_shared<ZEImportSession>();
        importer->addImportURL(QUrl::fromLocalFile(file), session);
        ASSERT_TRUE(waitForQueue(60000));
        QCoreApplication::processEvents();
        DocumentSchema *tagged = nullptr;
        // The search goes by the tag rather than by the number of documents, because a file that
        // is not read as an e-invoice may still leave a document.
        for (DocumentSchema *doc : documents()) {
            const auto tags = doc->qmTags();
            if (std::any_of(tags.begin(), tags.end(), [](TagSchema *t) { return t->title() == "e-invoice"; }))
                tagged = doc;
        }
        if (!c.tax) {
            EXPECT_EQ(tagged, nullptr);
        } else {
            ASSERT_NE(tagged, nullptr) << session->errorMessages.join("|").toStdString();
            // Zero has to be present as a value here: an unset tax would fail, and the next line
            // would dereference nothing.
            ASSERT_TRUE(tagged->tax().has_value());
            EXPECT_EQ(*tagged->tax(), Decimal::fromString(QString::fromLatin1(c.tax)));
            QList<std::pair<QString, QString>> got;
            for (const TaxDetail &d : tagged->qmTaxDetailsList())
                got.append({ d.percent.toString(), d.amount.toString() });
            // The details are compared unsorted, which works because each case expects a single
            // line.
            EXPECT_EQ(got, c.details);
            EXPECT_EQ(tagged->stringValue("iban"), c.iban);
        }
        // A tagged document left over would be found again by the next case, and the last one,
        // which expects none, would then fail because of its predecessor.
        for (DocumentSchema *doc : documents())
            device->context()->deleteObject(doc);
        ASSERT_TRUE(device->context()->save());
    }
}
