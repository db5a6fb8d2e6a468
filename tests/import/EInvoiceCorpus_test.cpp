#include "ImportTestSupport.h"

#include "foundation/Decimal.h"
#include "model/DocumentSchema.h"
#include "model/SettingsSchema.h"
#include "model/TagSchema.h"
#include "model/TaxRate.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDirIterator>

namespace
{

// What each e-invoice fixture of the tree states (read with xmllint and qpdf, not with our reader). A file
// whose invoice is refused, or that has none, comes in as a plain PDF.
struct Truth {
    const char *file; // below tests/fixtures/einvoice
    bool einvoice;
    QDate date;
    const char *gross;
    const char *tax;
    QMap<QString, QString> breakdown; // rate -> amount
    const char *iban; // nullptr: none (or several the invoice does not rank)
};

const QList<Truth> &truths()
{
    static const QList<Truth> table = {
        {"xrechnung/01.01a-INVOICE_ubl.xml", true, QDate(2016, 4, 4), "336.90", "22.04", {{"7", "22.04"}}, "DE79000000001234567890"},
        {"xrechnung/01.01a-INVOICE_ubl-names.xml", true, QDate(2016, 4, 4), "336.90", "22.04", {{"7", "22.04"}}, "DE79000000001234567890"},
        {"xrechnung/01.01a-INVOICE_uncefact.xml", true, QDate(2016, 4, 4), "336.90", "22.04", {{"7", "22.04"}}, "DE79000000001234567890"},
        {"xrechnung/01.03a-INVOICE_ubl.xml", true, QDate(2016, 6, 24), "182.20", "11.92", {{"7", "11.92"}}, "DE79000000001234567890"},
        {"xrechnung/01.03a-INVOICE_uncefact.xml", true, QDate(2016, 6, 24), "182.20", "11.92", {{"7", "11.92"}}, "DE79000000001234567890"},
        {"xrechnung/01.05a-INVOICE_ubl.xml", true, QDate(2015, 4, 24), "10555.30", "1685.30", {{"19", "1685.30"}}, nullptr},
        {"xrechnung/01.05a-INVOICE_uncefact.xml", true, QDate(2015, 4, 24), "10555.30", "1685.30", {{"19", "1685.30"}}, nullptr},
        {"EN16931_Einfach.pdf", true, QDate(2024, 11, 15), "529.87", "56.87", {{"7", "19.25"}, {"19", "37.62"}}, nullptr},
        {"zugferd/EN16931_Einfach.pdf", true, QDate(2024, 11, 15), "529.87", "56.87", {{"7", "19.25"}, {"19", "37.62"}}, nullptr},
        {"zugferd/EN16931_Einfach-objstm.pdf", true, QDate(2024, 11, 15), "529.87", "56.87", {{"7", "19.25"}, {"19", "37.62"}}, nullptr},
        {"zugferd/EN16931_Einfach-encrypted.pdf", false, {}, nullptr, nullptr, {}, nullptr},
        {"zugferd/EN16931_Einfach-deep.pdf", false, {}, nullptr, nullptr, {}, nullptr},
        {"zugferd/MustangGnuaccountingBeispielRE-20201121_508blanko.pdf", false, {}, nullptr, nullptr, {}, nullptr},
        {"zugferd_invoice.pdf", true, QDate(2014, 7, 11), "1005.55", "160.55", {{"19", "160.55"}}, nullptr},
        {"zugferd/zugferd_invoice.pdf", true, QDate(2014, 7, 11), "1005.55", "160.55", {{"19", "160.55"}}, nullptr},
        {"zugferd/zugferd_invoice-iban.pdf", true, QDate(2014, 7, 11), "1005.55", "160.55", {{"19", "160.55"}}, "DE02120300000000202051"},
    };
    return table;
}

// Rate key -> amount, as text to show in a failure.
QMap<QString, QString> breakdownOf(const DocumentSchema &doc)
{
    QMap<QString, QString> out;
    for (const TaxDetail &d : doc.qmTaxDetailsList())
        out.insert(qmRateKey(d.percent), d.amount.toString());
    return out;
}

class EInvoiceCorpusTest : public ImportTest
{
protected:
    // Imports every e-invoice fixture of the tree once and checks what it holds against its truth.
    void importEveryFixture(const QString &library)
    {
        const QString root = testsupport::fixturePath(QStringLiteral("einvoice"));
        QDirIterator it(root, {QStringLiteral("*.pdf"), QStringLiteral("*.xml")}, QDir::Files, QDirIterator::Subdirectories);
        QStringList found;
        while (it.hasNext())
            found << QDir(root).relativeFilePath(it.next());
        found.sort();
        ASSERT_FALSE(found.isEmpty());
        for (const QString &file : found) {
            const auto truth = std::find_if(truths().cbegin(), truths().cend(),
                [&](const Truth &t) { return file == QLatin1String(t.file); });
            ASSERT_NE(truth, truths().cend()) << file.toStdString() << ": a fixture without its truth here";
            SCOPED_TRACE(library.toStdString() + ", " + file.toStdString());
            // Each under a name of its own: the copies of one file in two folders are two imports.
            const QString path = files + QStringLiteral("/%1-").arg(++m_imported) + QFileInfo(file).fileName();
            ASSERT_TRUE(QFile::copy(root + QLatin1Char('/') + file, path));
            auto session = std::make_shared<ZEImportSession>();
            importer->addImportURL(QUrl::fromLocalFile(path), session);
            ASSERT_TRUE(waitForQueue(60000));
            QCoreApplication::processEvents();
            ASSERT_EQ(session->importCount, 1) << session->errorMessages.join(QStringLiteral(" | ")).toStdString();
            const QList<DocumentSchema *> docs = documents();
            ASSERT_EQ(docs.size(), 1);
            DocumentSchema *doc = docs.first();
            QStringList tags;
            for (TagSchema *tag : doc->qmTags())
                tags << tag->title();
            EXPECT_EQ(tags.contains(QStringLiteral("e-invoice")), truth->einvoice) << tags.join(QStringLiteral(", ")).toStdString();
            if (truth->einvoice) {
                EXPECT_EQ(doc->dayDate(), qmDayForm(truth->date.startOfDay()));
                EXPECT_EQ(doc->currencyCode().toStdString(), "EUR");
                EXPECT_EQ(doc->gross(), Decimal::fromString(QString::fromLatin1(truth->gross)));
                EXPECT_EQ(doc->tax(), Decimal::fromString(QString::fromLatin1(truth->tax)));
                QMap<QString, QString> expected;
                for (auto r = truth->breakdown.cbegin(); r != truth->breakdown.cend(); ++r)
                    expected.insert(qmRateKey(Decimal::fromString(r.key())), Decimal::fromString(r.value()).toString());
                EXPECT_EQ(breakdownOf(*doc), expected);
                EXPECT_EQ(doc->value(QStringLiteral("iban")).toString().toStdString(), std::string(truth->iban ? truth->iban : ""));
            }
            // Gone again, so the next import is the only document and no duplicate of this one.
            device->context()->deleteObject(doc);
            ASSERT_TRUE(device->context()->save());
        }
    }

    int m_imported = 0;

    void setTaxRates(const TaxRateTable &rates)
    {
        SettingsSchema *settings = SettingsSchema::qmSingleton(device->context());
        ASSERT_NE(settings, nullptr);
        settings->setQmTaxRates(rates);
        ASSERT_TRUE(device->context()->save());
    }
};

// An e-invoice states its own VAT breakdown: it is kept whatever rates the library holds, none at all (a
// library made under the C locale) or others.
TEST_F(EInvoiceCorpusTest, EveryEInvoiceOfTheTreeComesInWithWhatItStates)
{
    setTaxRates({});
    importEveryFixture(QStringLiteral("a library without tax rates"));
    setTaxRates({{QStringLiteral("10"), TaxRate{10}}, {QStringLiteral("20"), TaxRate{20}}});
    importEveryFixture(QStringLiteral("a library with other rates"));
}

} // namespace
