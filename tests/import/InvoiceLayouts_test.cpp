#include "ImportTestSupport.h"

#include "import/javascript/JavascriptFeaturesAPI.h"
#include "platform/jsengine/DataRegistry.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QCryptographicHash>
#include <QDate>
#include <QDir>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>

#include <future>
#include <iostream>

// The field rules on real invoice layouts, each with its true values: the fields of a PDF as the import reads
// them. A value the document does not hold fails; a value not found is counted and shown.

namespace {

struct Truth {
    QString name;
    QByteArray pdf;
    QVariantList taxRates; // the issuer country's rates, as a library there has them
    QString gross, date, currency, number, tax, iban, vatid; // empty: not scored; "-": the document has none
};

// One cell of a drawn page: where it stands (points from the top left) and its text.
struct Cell {
    int x, y;
    QString text;
    int size = 10;
};

// An A4 page with the cells drawn in the order given (the order a PDF's text comes out in when read as drawn).
QByteArray drawnInvoice(const QList<Cell> &cells)
{
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    {
        QPdfWriter writer(&buffer);
        writer.setPageSize(QPageSize(QPageSize::A4));
        writer.setResolution(72);
        writer.setPageMargins(QMarginsF(0, 0, 0, 0));
        QPainter painter(&writer);
        for (const Cell &c : cells) {
            QFont font = painter.font();
            font.setPointSize(c.size);
            painter.setFont(font);
            painter.drawText(c.x, c.y, c.text);
        }
    }
    return buffer.data();
}

QVariantMap featuresOf(const QByteArray &pdf, const QVariantList &rates)
{
    const QVariantMap config{{QStringLiteral("taxRates"), rates}, {QStringLiteral("currency"), QStringLiteral("EUR")},
        {QStringLiteral("preferMDY"), false}, {QStringLiteral("maxPages"), 3}, {QStringLiteral("debug"), false}};
    // The script call blocks: off the GUI thread.
    const auto info = std::async(std::launch::async, [&] {
        JavascriptFeaturesAPI api;
        return api.parseFeaturesForImport(pdf, config);
    }).get();
    return info.value_or(QVariantMap());
}

QString amountText(const QVariant &v)
{
    return v.isValid() ? QString::number(v.toDouble(), 'f', 2) : QString();
}

QString dayText(const QVariant &v)
{
    return v.isValid() ? QDate(1970, 1, 1).addDays(v.toLongLong()).toString(Qt::ISODate) : QString();
}

QList<Truth> fixtureInvoices()
{
    const QJsonObject truth = QJsonDocument::fromJson(testsupport::readFixture("invoices/truth.json")).object();
    const QHash<QString, QVariantList> rates{{"coolblue1.pdf", {21, 9}}, {"QualityHosting.pdf", {19, 7}},
        {"NetpresseInvoice.pdf", {20, 10, 5.5, 2.1}}, {"SammyMaystoneLinesTest.pdf", {}}, {"oyo.pdf", {5, 12, 18, 28}}};
    QList<Truth> out;
    for (auto it = truth.begin(); it != truth.end(); ++it) {
        if (it.key().startsWith(QLatin1Char('_')))
            continue;
        const QJsonObject t = it.value().toObject();
        const auto field = [&](const char *key) {
            const QJsonValue v = t.value(QLatin1String(key));
            return v.isNull() ? QStringLiteral("-") : v.toString();
        };
        Truth truthOf{it.key(), testsupport::readFixture("invoices/" + it.key()), rates.value(it.key()),
            QString::number(field("gross").toDouble(), 'f', 2), field("date"), field("currency"), field("number"),
            field("tax"), field("iban"), field("vatid")};
        // A tax of 0 is printed as no tax: none may be found. No tax printed at all is not scored.
        truthOf.tax = truthOf.tax == QLatin1String("0") ? QStringLiteral("-")
            : truthOf.tax == QLatin1String("-")         ? QString()
                                                        : QString::number(truthOf.tax.toDouble(), 'f', 2);
        out.append(truthOf);
    }
    return out;
}

// Plain PDFs of e-invoices (their text only; the embedded invoice is not read here).
QList<Truth> eInvoicePdfs()
{
    return {
        {"MustangGnuaccountingBeispielRE-20201121_508blanko.pdf",
            testsupport::readFixture("einvoice/zugferd/MustangGnuaccountingBeispielRE-20201121_508blanko.pdf"), {19, 7},
            "571.04", "2020-11-21", "EUR", "RE-20201121/508", "75.04", "DE88200800000970375700", "DE136695976"},
        {"EN16931_Einfach.pdf", testsupport::readFixture("einvoice/zugferd/EN16931_Einfach.pdf"), {19, 7}, "529.87",
            "2024-11-15", "EUR", "471102", "56.87", "", ""},
        {"zugferd_invoice.pdf", testsupport::readFixture("einvoice/zugferd/zugferd_invoice.pdf"), {19, 7}, "1005.55",
            "2014-07-11", "EUR", "2014-03", "160.55", "", ""},
    };
}

// Invoices drawn in the layouts that separate a label from its value when the text is read as drawn.
QList<Truth> drawnInvoices()
{
    QList<Truth> out;
    // German, labels in one column and values in the next; the total's value drawn last, below other labels.
    out.append({"drawn: German table, total drawn last",
        drawnInvoice({{60, 60, "Muster Hosting AG - Weg 4 - 63571 Gelnhausen", 8}, {350, 120, "Rechnungsnr."},
            {350, 134, "Rechnungsdatum"}, {60, 200, "Pos."}, {460, 120, "30064443"}, {460, 134, "7. Mai 2014"},
            {60, 220, "1"}, {100, 220, "Exchange 2010 Grundgebühr"}, {480, 220, "34,73"}, {350, 600, "Total EUR"},
            {350, 620, "Zahlungsform"}, {350, 640, "Zahlungsziel"}, {460, 640, "21.05.14"}, {460, 620, "Banküberweisung"},
            {480, 600, "34,73"}}),
        {19, 7}, "34.73", "2014-05-07", "EUR", "30064443", "-", "-", "-"});
    // English, a header row over its values; the order date named first; the total row with its tax column.
    out.append({"drawn: English header row, tax column",
        drawnInvoice({{60, 60, "Northwind Traders Inc.", 14}, {60, 100, "Invoice Number:"}, {200, 100, "Order Date:"},
            {340, 100, "Invoice Date:"}, {60, 114, "42183017"}, {200, 114, "July 28, 2014"}, {340, 114, "August 3 , 2014"},
            {60, 300, "Item"}, {300, 300, "Tax"}, {400, 300, "Amount"}, {60, 320, "Widgets"}, {300, 320, "$40.39"},
            {400, 320, "$278.61"}, {60, 500, "Total"}, {300, 500, "$40.39"}, {400, 500, "$319.00"}}),
        {}, "319.00", "2014-08-03", "USD", "42183017", "", "-", "-"});
    // Dutch: "Factuurnummer", month names, "Totaal te betalen" below the net and tax lines.
    out.append({"drawn: Dutch",
        drawnInvoice({{60, 60, "Fietsen B.V.", 14}, {60, 100, "Orderdatum: 1 maart 2024"}, {60, 114, "Factuurnummer: 2024-117"},
            {60, 128, "Factuurdatum: 3 maart 2024"}, {300, 400, "Subtotaal"}, {450, 400, "€ 100,00"}, {300, 414, "BTW 21%"},
            {450, 414, "€ 21,00"}, {300, 428, "Totaal te betalen"}, {450, 428, "€ 121,00"}}),
        {21, 9}, "121.00", "2024-03-03", "EUR", "2024-117", "21.00", "-", "-"});
    // India: whole rupees after "Rs", "Invoice No : #", a dd/mm/yyyy date.
    out.append({"drawn: Indian receipt",
        drawnInvoice({{60, 60, "PAYMENT RECEIPT", 14}, {60, 100, "Invoice No : # INV-7781"}, {300, 100, "Date: 14/05/2023"},
            {60, 300, "Room Charges"}, {400, 300, "Rs 2450"}, {60, 330, "Grand Total"}, {400, 330, "Rs 2450"},
            {60, 350, "Balance ( if any )"}, {400, 350, "Rs 0"}}),
        {}, "2450.00", "2023-05-14", "INR", "INV-7781", "", "-", "-"});
    // Italian: "Fattura n.", "Totale documento" after "Imponibile" and "IVA".
    out.append({"drawn: Italian",
        drawnInvoice({{60, 60, "Ferramenta Rossi S.r.l.", 14}, {60, 100, "Fattura n. 45/2024"}, {300, 100, "Data fattura: 12 maggio 2024"},
            {300, 400, "Imponibile"}, {450, 400, "€ 200,00"}, {300, 414, "IVA 22%"}, {450, 414, "€ 44,00"},
            {300, 428, "Totale documento"}, {450, 428, "€ 244,00"}}),
        {22, 10, 4}, "244.00", "2024-05-12", "EUR", "45/2024", "44.00", "-", "-"});
    // Spanish: "Factura nº", "5 de junio de 2024", "Total factura".
    out.append({"drawn: Spanish",
        drawnInvoice({{60, 60, "Talleres Gómez S.L.", 14}, {60, 100, "Factura nº F-2024-09"},
            {300, 100, "Fecha de factura: 5 de junio de 2024"}, {300, 400, "Base imponible"}, {450, 400, "100,00 €"},
            {300, 414, "IVA 21%"}, {450, 414, "21,00 €"}, {300, 428, "Total factura"}, {450, 428, "121,00 €"}}),
        {21, 10, 4}, "121.00", "2024-06-05", "EUR", "F-2024-09", "21.00", "-", "-"});
    // French: the order date before the invoice date, "Net à payer".
    out.append({"drawn: French",
        drawnInvoice({{60, 60, "Boulangerie Martin SARL", 14}, {60, 100, "N° de facture : FA-889"},
            {60, 114, "Date de commande : 02/04/2024"}, {60, 128, "Date de facture : 04/04/2024"}, {300, 400, "Total HT"},
            {450, 400, "50,00 €"}, {300, 414, "TVA 20 %"}, {450, 414, "10,00 €"}, {300, 428, "Net à payer"},
            {450, 428, "60,00 €"}}),
        {20, 10, 5.5}, "60.00", "2024-04-04", "EUR", "FA-889", "10.00", "-", "-"});
    // Swiss: francs written "Fr.", an apostrophe between thousands, the net total larger than any single line.
    out.append({"drawn: Swiss",
        drawnInvoice({{60, 60, "Velo Huber GmbH", 14}, {60, 100, "Rechnung Nr. 2024-55"}, {300, 100, "Datum: 15.01.2024"},
            {300, 400, "Total netto"}, {450, 400, "Fr. 1'156.34"}, {300, 414, "MWST 8.1%"}, {450, 414, "Fr. 93.66"},
            {300, 428, "Total"}, {450, 428, "Fr. 1'250.00"}}),
        {8.1, 2.6, 3.8}, "1250.00", "2024-01-15", "CHF", "2024-55", "93.66", "-", "-"});
    // A header row of totals over their values; the items table's header over its first row gives no gross.
    out.append({"drawn: totals as a table row",
        drawnInvoice({{60, 60, "Acme Supplies Ltd", 14}, {60, 100, "Invoice No. A-5512"}, {300, 100, "Invoice date: 2024-02-29"},
            {60, 200, "Description"}, {250, 200, "Qty"}, {350, 200, "Price"}, {450, 200, "Total"}, {60, 214, "Paper"},
            {250, 214, "300"}, {350, 214, "£1.00"}, {450, 214, "£300.00"}, {100, 400, "Net total"}, {250, 400, "VAT 20%"},
            {400, 400, "Amount due"}, {100, 414, "£300.00"}, {250, 414, "£60.00"}, {400, 414, "£360.00"}}),
        {20, 5}, "360.00", "2024-02-29", "GBP", "A-5512", "60.00", "-", "-"});
    // Two columns on one row: the net total on the left, the amount due on the right.
    out.append({"drawn: net and due side by side",
        drawnInvoice({{60, 60, "Beispiel GmbH", 14}, {60, 100, "Rechnungsnummer: 2024-0042"}, {60, 114, "Datum: 12.03.2024"},
            {60, 400, "Nettobetrag: 800,00 €"}, {330, 400, "Zu zahlen: 952,00 €"}, {60, 414, "MwSt. 19 %: 152,00 €"}}),
        {19, 7}, "952.00", "2024-03-12", "EUR", "2024-0042", "152.00", "-", "-"});
    return out;
}

struct Score {
    int right = 0, missing = 0;
};

// Checks one field: a value the document does not hold fails the test; a missing one is counted.
void score(const Truth &t, const char *field, const QString &want, const QString &got, QMap<QString, Score> &scores,
    bool required)
{
    if (want.isEmpty())
        return;
    Score &s = scores[QString::fromLatin1(field)];
    if (want == QLatin1String("-")) {
        EXPECT_TRUE(got.isEmpty()) << t.name.toStdString() << ": " << field << " " << got.toStdString()
                                   << " where the document has none";
        return;
    }
    if (got.isEmpty()) {
        ++s.missing;
        EXPECT_FALSE(required) << t.name.toStdString() << ": no " << field << " (" << want.toStdString() << ")";
        return;
    }
    EXPECT_EQ(got, want) << t.name.toStdString() << ": " << field;
    if (got == want)
        ++s.right;
}

void scoreAll(const QList<Truth> &table, bool required)
{
    QMap<QString, Score> scores;
    for (const Truth &t : table) {
        ASSERT_FALSE(t.pdf.isEmpty()) << t.name.toStdString();
        const QVariantMap info = featuresOf(t.pdf, t.taxRates);
        ASSERT_FALSE(info.isEmpty()) << t.name.toStdString();
        score(t, "gross", t.gross, amountText(info.value("gross")), scores, required);
        score(t, "date", t.date, dayText(info.value("date")), scores, required);
        score(t, "currency", t.currency, info.value("currency").toString(), scores, required);
        score(t, "number", t.number, info.value("title").toString(), scores, required);
        score(t, "tax", t.tax, amountText(info.value("tax")), scores, false);
        score(t, "iban", t.iban, info.value("iban").toString(), scores, false);
        score(t, "vatid", t.vatid, info.value("vatid").toString(), scores, false);
    }
    for (auto it = scores.begin(); it != scores.end(); ++it)
        std::cout << "  " << it.key().toStdString() << ": " << it->right << " right, " << it->missing << " missing\n";
}

} // namespace

// The five real invoices: gross, date, currency and number right on all of them; tax, IBAN and VAT id never wrong.
TEST(InvoiceLayouts, RealInvoicesGiveTheirTrueFields)
{
    const QList<Truth> table = fixtureInvoices();
    ASSERT_EQ(table.size(), 5);
    scoreAll(table, true);
}

// E-invoices read as plain PDFs: the amount due wins over the net and tax totals.
TEST(InvoiceLayouts, EInvoicePdfsReadAsPlainPdfs)
{
    scoreAll(eInvoicePdfs(), true);
}

// A library without tax rates (one made where the locale names no region): the rates printed beside the tax
// amounts are enough, for one rate and for a table of several, also in a rate column without percent signs.
TEST(InvoiceLayouts, EInvoicePdfsGiveTheirTaxWithoutTheLibrarysRates)
{
    for (const Truth &t : eInvoicePdfs()) {
        for (const QVariantList &rates : { t.taxRates, QVariantList() }) {
            const QVariantMap info = featuresOf(t.pdf, rates);
            EXPECT_EQ(amountText(info.value("tax")), t.tax)
                << t.name.toStdString() << " with " << rates.size() << " rates";
        }
    }
}

TEST(InvoiceLayouts, DrawnInvoicesInTableLayoutsAndLanguages)
{
    scoreAll(drawnInvoices(), true);
}

// E-invoices drawn as PDFs in German and English (the PDF the import stores for an XML invoice), read back as plain
// PDFs: the fields of the text are those of the invoice data.
TEST(InvoiceLayouts, DrawnEInvoicesReadBackAsPdfs)
{
    const QStringList files = QDir(testsupport::fixturePath("einvoice/xrechnung")).entryList({"*.xml"}, QDir::Files);
    ASSERT_GE(files.size(), 5);
    QList<Truth> table;
    for (const QString &file : files) {
        const QByteArray xml = testsupport::readFixture("einvoice/xrechnung/" + file);
        for (const char *language : {"de", "en"}) {
            const auto drawn = std::async(std::launch::async, [&] {
                JavascriptApi api(QStringLiteral("dump01"), QStringLiteral("js-einvoice"), JavascriptApi::Reuse::warm);
                const QString id = QStringLiteral("layout-") + file + QLatin1String(language);
                const QVariant object = DataRegistry::makeScriptDataObject(xml, id);
                auto result = api.callBlockingReturningObject(QStringLiteral("hostAsyncPdfFromXmlBin"),
                    {object, QString::fromLatin1(language),
                        QString::fromLatin1(QCryptographicHash::hash(xml, QCryptographicHash::Sha256).toHex())});
                DataRegistry::shared().remove(id);
                return result;
            }).get();
            ASSERT_TRUE(drawn) << file.toStdString();
            const QVariantMap f = *drawn;
            Truth t{file + " (" + language + ")", QByteArray::fromBase64(f.value("pdfData").toString().toLatin1()), {19, 7},
                amountText(f.value("gross")), dayText(f.value("date")), f.value("currency").toString(),
                f.value("title").toString(), QString(), QString(), QString()};
            table.append(t);
        }
    }
    scoreAll(table, false);
}
