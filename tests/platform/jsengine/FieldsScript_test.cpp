#include "platform/jsengine/JavascriptApi.h"

#include <gtest/gtest.h>

#include <QDate>
#include <QJsonDocument>
#include <QJsonObject>

#include <future>

namespace {

// Calls a field entry of the bundled script off the GUI thread, with the document given as its text.
std::optional<QVariantMap> callFields(const QString &entry, const QVariantMap &document, const QVariantMap &config)
{
    return std::async(std::launch::async, [&] {
        JavascriptApi api(QStringLiteral("dump02"), QStringLiteral("js-features"), JavascriptApi::Reuse::warm);
        const QString json = QString::fromUtf8(QJsonDocument(QJsonObject::fromVariantMap(document)).toJson(QJsonDocument::Compact));
        return api.call(entry, {json, config});
    }).get();
}

// The fields of a text as a library with the given currency and rates reads them; `ocr` marks recognised text.
QVariantMap featuresInLibrary(const char *text, const char *currency, const QVariantList &rates, bool ocr = false, bool preferMDY = false)
{
    const auto result = callFields(QStringLiteral("hostParseFeatures"), {{QStringLiteral("text"), QString::fromUtf8(text)}},
        {{QStringLiteral("taxRates"), rates}, {QStringLiteral("currency"), QString::fromLatin1(currency)},
            {QStringLiteral("preferMDY"), preferMDY}, {QStringLiteral("ocr"), ocr}});
    EXPECT_TRUE(result && result->value(QStringLiteral("success")).toBool()) << text;
    return result ? result->value(QStringLiteral("info")).toMap() : QVariantMap();
}

QVariantMap featuresOfText(const char *text, bool preferMDY = false)
{
    return featuresInLibrary(text, "EUR", {19, 7, 20, 10, 5.5}, false, preferMDY);
}

qint64 days(int y, int m, int d)
{
    return QDate(1970, 1, 1).daysTo(QDate(y, m, d));
}

TEST(FieldsScript, DatesByLabelInEveryForm)
{
    struct Case {
        const char *text;
        bool preferMDY;
        qint64 date; // -1: no date
    };
    const qint64 none = -1;
    const Case cases[] = {
        {"Rechnungsdatum: 12.03.2024", false, days(2024, 3, 12)},
        {"Datum: 5. März 2023", false, days(2023, 3, 5)},
        {"Belegdatum 7. Okt. 2021", false, days(2021, 10, 7)},
        {"Invoice date: March 5, 2023", false, days(2023, 3, 5)},
        {"Date: 5 Mar 2023", false, days(2023, 3, 5)},
        {"Date de facture : 3 février 2022", false, days(2022, 2, 3)},
        {"Paris, le 1er mars 2021", false, days(2021, 3, 1)},
        {"Date 2022-11-30", false, days(2022, 11, 30)},
        // Ambiguous numeric dates follow preferMDY; an impossible reading decides by itself.
        {"Date: 03/04/2021", false, days(2021, 4, 3)},
        {"Date: 03/04/2021", true, days(2021, 3, 4)},
        {"Date: 13/04/2021", true, days(2021, 4, 13)},
        {"Date: 04/13/2021", false, days(2021, 4, 13)},
        {"Date: 03/04/21", true, days(2021, 3, 4)},
        // The labelled date wins over a due date met first.
        {"Fällig am 30.04.2024\nRechnungsdatum 01.04.2024", false, days(2024, 4, 1)},
        {"Due date: 2024-05-30\nInvoice date: 2024-04-30", false, days(2024, 4, 30)},
        // Never in the future, never before 1990.
        {"Datum 01.01.2099", false, none},
        {"Datum 01.01.2099\nBelegdatum 02.02.2020", false, days(2020, 2, 2)},
        {"Date 1989-12-31", false, none},
        {"Datum 31.02.2020", false, none},
    };
    for (const Case &c : cases) {
        const QVariantMap info = featuresOfText(c.text, c.preferMDY);
        if (c.date == none) {
            EXPECT_FALSE(info.contains(QStringLiteral("date"))) << c.text;
        } else {
            EXPECT_EQ(info.value(QStringLiteral("date")).toLongLong(), c.date) << c.text << " mdy=" << c.preferMDY;
        }
    }
}

TEST(FieldsScript, GrossAndTaxInBothDecimalConventions)
{
    struct Case {
        const char *text;
        double gross; // 0: none
        double tax;   // 0: none
        double taxRate; // 0: none
        int taxes;
        const char *currency;
    };
    const Case cases[] = {
        {"Netto 1.000,00 €\nMwSt 19% 190,00 €\nGesamtbetrag 1.190,00 €", 1190, 190, 19, 1, "EUR"},
        {"Subtotal 1,000.00\nVAT 20% 200.00\nTotal 1,200.00 USD", 1200, 200, 20, 1, "USD"},
        {"Total HT 50,00\nTVA 20 % 10,00\nTotal TTC 60,00 €", 60, 10, 20, 1, "EUR"},
        {"Zwischensumme 50,00\nUSt 9,50\nSumme 59,50 EUR", 59.5, 9.5, 19, 1, "EUR"},
        {"Nettobetrag 1234,56\nMwSt. 7% 86,42\nBrutto 1320,98", 1320.98, 86.42, 7, 1, nullptr},
        {"Total CHF 1'234.50", 1234.5, 0, 0, 0, "CHF"},
        // Two rates, each line with its base and tax, adding up to the gross.
        {"Netto 19% 100,00 19,00\nNetto 7% 100,00 7,00\nGesamt 226,00", 226, 26, 0, 2, nullptr},
        // No net beside the tax: the tax is the part of the gross its printed rate holds.
        {"MwSt 19% 1,90\nGesamt 11,90", 11.9, 1.9, 19, 1, nullptr},
        {"MwSt 19% 1,80\nGesamt 11,90", 11.9, 0, 0, 0, nullptr},
        // A date is no amount; a total label without an amount gives no gross.
        {"Total am 12.03.2024", 0, 0, 0, 0, nullptr},
    };
    for (const Case &c : cases) {
        const QVariantMap info = featuresOfText(c.text);
        if (c.gross == 0) {
            EXPECT_FALSE(info.contains(QStringLiteral("gross"))) << c.text;
        } else {
            EXPECT_DOUBLE_EQ(info.value(QStringLiteral("gross")).toDouble(), c.gross) << c.text;
        }
        if (c.tax == 0) {
            EXPECT_FALSE(info.contains(QStringLiteral("tax"))) << c.text;
        } else {
            EXPECT_DOUBLE_EQ(info.value(QStringLiteral("tax")).toDouble(), c.tax) << c.text;
        }
        EXPECT_EQ(info.contains(QStringLiteral("taxRate")), c.taxRate != 0) << c.text;
        if (c.taxRate != 0) {
            EXPECT_DOUBLE_EQ(info.value(QStringLiteral("taxRate")).toDouble(), c.taxRate) << c.text;
        }
        EXPECT_EQ(info.value(QStringLiteral("taxes")).toList().size(), c.taxes) << c.text;
        EXPECT_EQ(info.value(QStringLiteral("currency")).toString(), QString::fromLatin1(c.currency)) << c.text;
    }
    const QVariantMap two = featuresOfText("Netto 19% 100,00 19,00\nNetto 7% 100,00 7,00\nGesamt 226,00");
    EXPECT_EQ(two.value(QStringLiteral("taxes")).toList(),
        (QVariantList{QVariantList{19, 19}, QVariantList{7, 7}}));

    // Without configured rates only a rate printed beside its VAT label is taken; none is guessed.
    const auto printed = callFields(QStringLiteral("hostParseFeatures"),
        {{QStringLiteral("text"), QStringLiteral("Netto 100,00\nMwSt 19% 19,00\nGesamt 119,00")}}, {});
    ASSERT_TRUE(printed);
    EXPECT_DOUBLE_EQ(printed->value(QStringLiteral("info")).toMap().value(QStringLiteral("tax")).toDouble(), 19);
    const auto bare = callFields(QStringLiteral("hostParseFeatures"),
        {{QStringLiteral("text"), QStringLiteral("Netto 100,00\nSteuer 19,00\nGesamt 119,00")}}, {});
    ASSERT_TRUE(bare);
    EXPECT_FALSE(bare->value(QStringLiteral("info")).toMap().contains(QStringLiteral("tax")));
}

// A library with German rates reads the VAT of a foreign invoice at the rate the invoice prints beside its
// VAT label, as the totals of real invoices lay it out.
TEST(FieldsScript, VatAtThePrintedRateInEveryLanguage)
{
    struct Case {
        const char *text;
        double gross, tax, taxRate; // tax 0: none
    };
    const Case cases[] = {
        // Dutch (coolblue): the totals block beside the payment block.
        {"Exclusief BTW            \u20ac 593,36        Subtotaal                 \u20ac 717,97\n"
         "         BTW 21%             \u20ac 124,61\n"
         "                                           Totaal                 \u20ac 717,97\n"
         "             Totaal          \u20ac 717,97     ''iDEAL'' op 21 april 2015   \u20ac 717,97",
            717.97, 124.61, 21},
        // French (Netpresse): a colon after the label and the rate.
        {"Total HT :                            46,68 \u20ac\nTVA 20% :                              9,34 \u20ac\n"
         "Total TTC :                           56,02 \u20ac",
            56.02, 9.34, 20},
        {"Total HT 10,00 \u20ac\nTVA 5,5 % 0,55 \u20ac\nTotal TTC 10,55 \u20ac", 10.55, 0.55, 5.5},
        {"Imponibile \u20ac 200,00\nIVA 22% \u20ac 44,00\nTotale documento \u20ac 244,00", 244, 44, 22},
        {"Base imponible 100,00 \u20ac\nIVA (21%) 21,00 \u20ac\nTotal factura 121,00 \u20ac", 121, 21, 21},
        // The rate before its label (Austria), a rate with a decimal (Switzerland), a non-breaking space.
        {"Summe netto 100,00\n20% USt. 20,00\nGesamtbetrag 120,00", 120, 20, 20},
        {"Nettobetrag CHF 100.00\nMwSt. 8.1% CHF 8.10\nTotal CHF 108.10", 108.1, 8.1, 8.1},
        {"Subtotal 100,00\nBTW 9\u00a0% 9,00\nTotaal 109,00", 109, 9, 9},
        // A percentage without a VAT label is no rate; a printed rate the amounts do not bear out gives none.
        {"Netto 100,00\nRabatt 21% 21,00\nGesamt 121,00", 121, 0, 0},
        {"Exclusief BTW 100,00\nBTW 21% 20,00\nTotaal 120,00", 120, 0, 0},
    };
    const QVariantList german{7, 19};
    for (const Case &c : cases) {
        const auto result = callFields(QStringLiteral("hostParseFeatures"), {{QStringLiteral("text"), QString::fromUtf8(c.text)}},
            {{QStringLiteral("taxRates"), german}, {QStringLiteral("currency"), QStringLiteral("EUR")}});
        ASSERT_TRUE(result && result->value(QStringLiteral("success")).toBool()) << c.text;
        const QVariantMap info = result->value(QStringLiteral("info")).toMap();
        EXPECT_DOUBLE_EQ(info.value(QStringLiteral("gross")).toDouble(), c.gross) << c.text;
        if (c.tax == 0) {
            EXPECT_FALSE(info.contains(QStringLiteral("tax"))) << c.text;
            continue;
        }
        EXPECT_DOUBLE_EQ(info.value(QStringLiteral("tax")).toDouble(), c.tax) << c.text;
        EXPECT_DOUBLE_EQ(info.value(QStringLiteral("taxRate")).toDouble(), c.taxRate) << c.text;
        EXPECT_EQ(info.value(QStringLiteral("taxes")).toList(), (QVariantList{QVariantList{c.taxRate, c.tax}})) << c.text;
    }
}

TEST(FieldsScript, IbansVatIdsAndInvoiceNumbers)
{
    struct Case {
        const char *text;
        const char *iban;
        const char *vatid;
        const char *title;
    };
    const Case cases[] = {
        {"IBAN: DE89 3704 0044 0532 0130 00 BIC COBADEFFXXX", "DE89370400440532013000", nullptr, nullptr},
        {"iban de89 3704 0044 0532 0130 00", "DE89370400440532013000", nullptr, nullptr},
        {"IBAN FR14 2004 1010 0505 0001 3M02 606", "FR1420041010050500013M02606", nullptr, nullptr},
        // A wrong check digit or a missing digit is no IBAN.
        {"IBAN DE89 3704 0044 0532 0130 01", nullptr, nullptr, nullptr},
        {"IBAN DE89 3704 0044 0532 0130 0", nullptr, nullptr, nullptr},
        {"USt-IdNr.: DE136695976", nullptr, "DE136695976", nullptr},
        {"USt-IdNr. DE 136 695 976", nullptr, "DE136695976", nullptr},
        {"UID ATU13585627", nullptr, "ATU13585627", nullptr},
        {"TVA intracom. FR40303265045", nullptr, "FR40303265045", nullptr},
        {"USt-IdNr.: DE136695977", nullptr, nullptr, nullptr},
        {"Rechnungsnummer: RE-2024-117", nullptr, nullptr, "RE-2024-117"},
        {"Invoice No. 4711", nullptr, nullptr, "4711"},
        {"Facture n° F-22-9", nullptr, nullptr, "F-22-9"},
    };
    for (const Case &c : cases) {
        const QVariantMap info = featuresOfText(c.text);
        EXPECT_EQ(info.value(QStringLiteral("iban")).toString(), QString::fromLatin1(c.iban)) << c.text;
        EXPECT_EQ(info.value(QStringLiteral("vatid")).toString(), QString::fromLatin1(c.vatid)) << c.text;
        EXPECT_EQ(info.value(QStringLiteral("title")).toString(), QString::fromLatin1(c.title)) << c.text;
        // The import looks for contacts through the found values of these two types.
        QStringList found;
        for (const QVariant &f : info.value(QStringLiteral("found")).toList())
            found << f.toMap().value(QStringLiteral("type")).toString() + QLatin1Char('=') + f.toMap().value(QStringLiteral("value")).toString();
        if (c.iban) {
            EXPECT_TRUE(found.contains(QStringLiteral("iban=") + QString::fromLatin1(c.iban))) << c.text;
        }
        if (c.vatid) {
            EXPECT_TRUE(found.contains(QStringLiteral("vatid=") + QString::fromLatin1(c.vatid))) << c.text;
        }
    }
}

// The gross is the amount due: net, tax, discount and shipping totals never win, even when larger or first.
TEST(FieldsScript, GrossIsTheAmountDueInEveryLanguage)
{
    struct Case {
        const char *text;
        double gross; // 0: none
    };
    const Case cases[] = {
        {"Net total: 496.00 €\nVAT total: 75.04 €\nDue payable: 571.04 €", 571.04},
        {"Nettobetrag 1.000,00\nRabatt 1.200,00\nZahlbetrag 1.190,00", 1190},
        {"Zwischensumme 100,00\nGesamtbetrag der Abschläge 20,00\nRechnungssumme ohne USt. 80,00\nBruttosumme 95,20", 95.2},
        {"Summe netto 500,00\nSumme MwSt 95,00\nGesamt inkl. MwSt 595,00", 595},
        {"Subtotal: $127.50\nTax (0%): $0.00\nTotal: $127.50\nBalance Due: $127.50", 127.5},
        {"Shipping total 300.00\nTotal 120.00", 120},
        {"Total HT : 46,68 €\nTVA 20% : 9,34 €\nTotal TTC : 56,02 €", 56.02},
        {"Total HT 50,00\nNet à payer 60,00", 60},
        {"Exclusief BTW € 593,36\nBTW 21% € 124,61\nTotaal € 717,97", 717.97},
        {"Subtotaal € 100,00\nTotaal te betalen € 121,00", 121},
        {"Imponibile € 200,00\nIVA 22% € 44,00\nTotale documento € 244,00", 244},
        {"Base imponible 100,00 €\nIVA 21% 21,00 €\nTotal factura 121,00 €", 121},
        // Whole amounts beside a currency; the balance of 0 after payment is no gross.
        {"Grand Total Rs 1939\nBalance ( if any ) Rs 0", 1939},
        {"Total 40 €", 40},
        // A label alone takes the next line; a table header does not take the first row.
        {"Total EUR\n34,73", 34.73},
        {"Item Qty Price Total\nWidget 2 10,00 20,00", 0},
        // Only net and tax totals: no gross rather than a wrong one.
        {"Net total 100.00\nVAT 19.00", 0},
        {"Total am 12.03.2024", 0},
        {"Summe 2015 € 717,97", 717.97},
    };
    for (const Case &c : cases) {
        const QVariantMap info = featuresOfText(c.text);
        if (c.gross == 0) {
            EXPECT_FALSE(info.contains(QStringLiteral("gross"))) << c.text << " gross " << info.value("gross").toDouble();
        } else {
            EXPECT_DOUBLE_EQ(info.value(QStringLiteral("gross")).toDouble(), c.gross) << c.text;
        }
    }
}

TEST(FieldsScript, DatesNumbersAndCurrenciesOfSixLanguages)
{
    struct Case {
        const char *text;
        qint64 date; // -1: none
        const char *title;
        const char *currency;
    };
    const qint64 none = -1;
    const Case cases[] = {
        {"Invoice Date: August 3 , 2014", days(2014, 8, 3), nullptr, nullptr},
        {"Order Date: July 28, 2014\nInvoice Date: Aug 3, 2014", days(2014, 8, 3), nullptr, nullptr},
        // Columns read as one line: each date goes with the label before it.
        {"Order Date: July 28, 2014   Invoice Date: August 3, 2014", days(2014, 8, 3), nullptr, nullptr},
        {"Due Date: 2024-05-30   Date: 2024-04-30   Ship To: Taylor's Store", days(2024, 4, 30), nullptr, nullptr},
        {"Lieferdatum 10.03.2024   Datum 12.03.2024", days(2024, 3, 12), nullptr, nullptr},
        {"Orderdatum: 18 april 2014\nFactuurdatum: 19 april 2014\nFactuurnummer: 993548900", days(2014, 4, 19), "993548900", nullptr},
        {"Bestelldatum 01.03.2024\nRechnungsdatum 03.03.2024\nRechnungsnummer RE-17", days(2024, 3, 3), "RE-17", nullptr},
        {"Liefer- und Rechnungsdatum: 11. Juli 2014", days(2014, 7, 11), nullptr, nullptr},
        {"Stylesheet-Version: 2.5 vom 10.01.2023\nHandelsrechnung (380) Nr. 471102 vom 15.11.2024", days(2024, 11, 15), "471102", nullptr},
        {"Date de commande : 02/04/2024\nDate de facture : 04/04/2024\nN° de facture : FA-889", days(2024, 4, 4), "FA-889", nullptr},
        {"Data fattura: 12 maggio 2024\nFattura n. 45/2024", days(2024, 5, 12), "45/2024", nullptr},
        {"Fecha de factura: 5 de junio de 2024\nFactura nº F-2024-09", days(2024, 6, 5), "F-2024-09", nullptr},
        {"Datum: 31 mei 2023", days(2023, 5, 31), nullptr, nullptr},
        {"Datum: 2 maart 2023", days(2023, 3, 2), nullptr, nullptr},
        {"Invoice No : # 4711-A", none, "4711-A", nullptr},
        {"Booking ID\nIBZY2087", none, "IBZY2087", nullptr},
        {"Nr. 2024-0815\nRechnung", none, "2024-0815", nullptr},
        {"INVOICE\n# invoice_number_1", none, "invoice_number_1", nullptr},
        // Other numbers' labels are no invoice number.
        {"Kundennr. 47774\nAccount No. 00030340067212\nContract No. CON02858\nIhre Nr. 55", none, nullptr, nullptr},
        {"# 1 Widget", none, nullptr, nullptr},
        {"Hotel Sunrise\nNo. 123, 4th Cross Road\nBangalore", none, nullptr, nullptr},
        {"Grand Total Rs 1939", none, nullptr, "INR"},
        {"Total ₹ 2,450.00", none, nullptr, "INR"},
        {"Razem 123,00 zł", none, nullptr, "PLN"},
        {"Total Fr. 1'250.00", none, nullptr, "CHF"},
        {"Summe 12,00 CHF", none, nullptr, "CHF"},
        {"Total HUF 12.500,00", none, nullptr, "HUF"},
        {"Amount 1,200.00 ZAR", none, nullptr, "ZAR"},
        {"Att betala 450,00 kr\nIBAN SE45 5000 0000 0583 9825 7466", none, nullptr, "SEK"},
        // A code standing for a word is no currency; "kr" without a country says nothing.
        {"ALL 3 items shipped", none, nullptr, nullptr},
        {"Webhosting PHP 8 Tarif\nPHP 7 Tarif\nSumme 10,00 €", none, nullptr, "EUR"},
        {"Summa 450,00 kr", none, nullptr, nullptr},
        {"Frau Fr. Meier", none, nullptr, nullptr},
        {"Kassenbon Fr. 12.03.2024", days(2024, 3, 12), nullptr, nullptr},
    };
    for (const Case &c : cases) {
        const QVariantMap info = featuresOfText(c.text);
        if (c.date == none) {
            EXPECT_FALSE(info.contains(QStringLiteral("date"))) << c.text;
        } else {
            EXPECT_EQ(info.value(QStringLiteral("date")).toLongLong(), c.date) << c.text;
        }
        EXPECT_EQ(info.value(QStringLiteral("title")).toString(), QString::fromUtf8(c.title)) << c.text;
        EXPECT_EQ(info.value(QStringLiteral("currency")).toString(), QString::fromUtf8(c.currency)) << c.text;
    }
}

// A "$" is the library's dollar when the library keeps one, a currency the document states outright wins over any
// count of signs, and in recognised text a stray sign gives way to the library's currency.
TEST(FieldsScript, CurrencyOfTheDocumentInTheLibrarysTerms)
{
    struct Case {
        const char *library;
        const char *text;
        bool ocr;
        const char *currency;
    };
    const Case cases[] = {
        {"NZD", "NET TOTAL: $1,992.16\nG.S.T $298.82\nTOTAL: $2,290.98", false, "NZD"},
        {"AUD", "Total: $12.00", false, "AUD"},
        {"CAD", "Total : 12,00 $", false, "CAD"},
        {"EUR", "Total $12.00", false, "USD"},
        {"CHF", "Totaal $ 12,00", false, "USD"},
        {"NZD", "Total US$ 12.00", false, "USD"},
        {"NZD", "Total A$ 50.00", false, "AUD"},
        {"CNY", "Total ¥ 120", false, "CNY"},
        {"EUR", "Total ¥ 120", false, "JPY"},
        // Stated outright, in English, German, French and Dutch.
        {"AUD", "Invoice Total: $101.00\nAll prices are in US dollars.", false, "USD"},
        {"NZD", "Currency NZD\nTotal 12.00", false, "NZD"},
        {"EUR", "Rechnungswährung: GBP\nGesamt £ 100.00\nUSt. in EUR: 16,00 €\nGesamt in EUR 116,00 €", false, "GBP"},
        {"EUR", "Alle Beträge in US-Dollar\nSumme 12,00 €", false, "USD"},
        {"CHF", "Alle Preise verstehen sich in Euro\nTotal CHF 12.00", false, "EUR"},
        {"EUR", "Devise : CHF\nTotal 12,00 €", false, "CHF"},
        {"EUR", "Tous les montants sont exprimés en dollars canadiens\nTotal 12,00 $", false, "CAD"},
        {"EUR", "Valuta: USD\nTotaal € 12,00", false, "USD"},
        {"AUD", "Alle bedragen zijn in euro\nTotaal $ 12,00", false, "EUR"},
        // Words that only look like a statement say nothing.
        {"EUR", "Currency conversion fee\nTotal 12,00 €", false, "EUR"},
        {"EUR", "Die Preise sind in der Schweiz höher\nSumme 12,00 €", false, "EUR"},
        // Recognised text: a stray sign is no currency, a code or a sign written throughout is.
        {"EUR", "SUMME £ 12,50\nBAR 20,00", true, "EUR"},
        {"EUR", "SUMME £ 12,50\nBAR 20,00", false, "GBP"},
        {"EUR", "Milch 1,29 €\nBrot £ 2,50\nSUMME £ 3,79", true, "EUR"},
        {"EUR", "Total GBP 12.50", true, "GBP"},
        {"EUR", "Tea £ 1.00\nCake £ 2.00\nTotal £ 3.00", true, "GBP"},
    };
    for (const Case &c : cases) {
        const QVariantMap info = featuresInLibrary(c.text, c.library, {}, c.ocr);
        EXPECT_EQ(info.value(QStringLiteral("currency")).toString(), QString::fromLatin1(c.currency))
            << c.text << " in a " << c.library << " library" << (c.ocr ? " (recognised)" : "");
    }
}

// A day, a month name and a two-digit year are read; an order date stands in for a missing invoice date rather
// than an expiry date further down; one numeric date that reads only one way decides the order of the others.
TEST(FieldsScript, DatesOfShortYearsOrderDatesAndTheDocumentsOwnOrder)
{
    struct Case {
        const char *text;
        bool preferMDY;
        qint64 date;
    };
    const Case cases[] = {
        {"To: iViveLabs Ltd   Order date: 28 Jan 15\nCredits from this purchase will expire on 28 Jan 2016.", false, days(2015, 1, 28)},
        {"Invoice date 29-Nov-19", false, days(2019, 11, 29)},
        {"Date: 01 Feb 20", false, days(2020, 2, 1)},
        {"Date: 12 Mar 10:30", false, -1},
        {"Datum: 01. Feb. 20", false, days(2020, 2, 1)},
        {"Bestelldatum: 03. März 24\nGültig bis 31. Dez. 2025", false, days(2024, 3, 3)},
        {"Date de commande : 15 févr. 23\nValable jusqu'au 15 mars 2024", false, days(2023, 2, 15)},
        {"Besteldatum: 12 mrt 21\nGeldig tot 12 mrt 2022", false, days(2021, 3, 12)},
        // The document's own order, whatever the setting.
        {"Invoice date: 11/03/2017\nPayment due: 11/17/2017", false, days(2017, 11, 3)},
        {"Date: 03/04/2021\nDue: 17/04/2021", true, days(2021, 4, 3)},
        {"Date de facture : 11/03/2017\nÉchéance : 11/17/2017", false, days(2017, 11, 3)},
        {"Rechnungsdatum: 05/06/2023\nZahlbar bis 05/20/2023", false, days(2023, 5, 6)},
        {"Factuurdatum: 05/06/2023\nVervaldatum: 05/20/2023", false, days(2023, 5, 6)},
        // Dotted dates are day first: they decide nothing for slashes; both kinds at once leave the setting.
        {"Datum: 03/04/2021\nLieferung 17.04.2021", true, days(2021, 3, 4)},
        {"Date: 03/04/2021\nShipped 17/04/2021\nDue 04/17/2021", false, days(2021, 4, 3)},
    };
    for (const Case &c : cases) {
        const QVariantMap info = featuresOfText(c.text, c.preferMDY);
        if (c.date < 0) {
            EXPECT_FALSE(info.contains(QStringLiteral("date"))) << c.text;
        } else {
            EXPECT_EQ(info.value(QStringLiteral("date")).toLongLong(), c.date) << c.text << " mdy=" << c.preferMDY;
        }
    }
}

// The sender's VAT id, never the customer's: an id labelled as the customer's or standing in the address billed
// to gives way; one beside the sender's bank, register or contact details, or in the footer, wins.
TEST(FieldsScript, VatIdOfTheSenderNotOfTheCustomer)
{
    struct Case {
        const char *text;
        const char *vatid;
    };
    const Case cases[] = {
        {"Muster GmbH\nMusterweg 1\nRechnungsnummer 4711\nKunde:\nBeispiel AG\nUSt-IdNr. DE199952957\nPosition 1 100,00\n"
         "Summe 119,00\nMuster GmbH · Amtsgericht Köln HRB 1234 · USt-IdNr. DE812871812",
            "DE812871812"},
        {"Ihre USt-IdNr.: DE199952957\nUnsere USt-IdNr.: DE812871812", "DE812871812"},
        {"Bill to: Acme Ltd\nVAT No. GB123456782\nInvoice 17\nTotal £ 120.00\nVAT Reg. GB980780684 · Registered in England",
            "GB980780684"},
        {"Customer VAT number: GB123456782\nOur VAT number: GB980780684", "GB980780684"},
        {"Facturé à : Dupont SA\nTVA intracom. FR82542065479\nFacture 22\nNetpresse · SIRET 530 848 134 · TVA FR63530848134",
            "FR63530848134"},
        {"Numéro de TVA du client : FR82542065479\nTVA FR63530848134", "FR63530848134"},
        {"Factuuradres: Jansen BV\nBTW-nummer NL123456789B13\nFactuur 9\nCoolblue B.V. · KvK 12345678 · BTW NL810433941B01",
            "NL810433941B01"},
        {"BTW-nummer klant: NL123456789B13\nBTW NL810433941B01", "NL810433941B01"},
        // One id alone is the sender's.
        {"USt-IdNr.: DE812871812\nSumme 119,00", "DE812871812"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(featuresOfText(c.text).value(QStringLiteral("vatid")).toString(), QString::fromLatin1(c.vatid)) << c.text;
}

// A refund's negative total, a totals table of one row, and tax printed beside its rate (within the gross, in a
// receipt's tax table, on several lines of one base, in a rate column without a percent sign).
TEST(FieldsScript, RefundsTotalsTablesAndTaxBesideItsRate)
{
    struct Case {
        const char *text;
        QVariantList rates;
        double gross, tax; // 0: none
        QVariantList taxes;
    };
    const QVariantList german{19, 7}, none;
    const Case cases[] = {
        {"LEERGUT -0,25 A\nSUMME EUR -0,25\nBAR EUR -0,25\nSteuer % Netto Steuer Brutto\nA= 19,0% -0,25 -0,04 -0,25\n"
         "Gesamtbetrag -0,25 -0,04 -0,25",
            german, -0.25, -0.04, {QVariantList{19, -0.04}}},
        {"Milch 2,30 A\nSUMME EUR 2,30\nSteuer Brutto MwSt\nA 19,0% 2,30 0,37", german, 2.3, 0.37, {QVariantList{19, 0.37}}},
        {"Summe 76,41 EUR\ndarin MwSt 19% 12,20 EUR", german, 76.41, 12.2, {QVariantList{19, 12.2}}},
        {"Summe 76,41 EUR\ndarin MwSt 19% 12,20 EUR", none, 76.41, 12.2, {QVariantList{19, 12.2}}},
        {"Total $ 220.19\ninclude 15% GST: $ 28.72", QVariantList{15}, 220.19, 28.72, {QVariantList{15, 28.72}}},
        {"Total TTC 120,00 €\ndont TVA 20 % 20,00 €", QVariantList{20, 10, 5.5}, 120, 20, {QVariantList{20, 20}}},
        {"Totaal € 50,01\nBTW 21 % 8,68", QVariantList{21, 9}, 50.01, 8.68, {QVariantList{21, 8.68}}},
        // A percentage of no tax, or a tax its rate does not bear out, is none.
        {"Netto 100,00\nRabatt 21% 21,00\nGesamt 121,00", german, 121, 0, {}},
        {"Summe 76,41 EUR\ndarin MwSt 19% 11,20 EUR", german, 76.41, 0, {}},
        // Two rates in a rate column without percent signs, in a library that holds no rates.
        {"Umsatzsteuer (S) 275,00 7 19,25\nUmsatzsteuer (S) 198,00 19 37,62\nSteuerbetrag in EUR 56,87\nBruttosumme 529,87", none,
            529.87, 56.87, {QVariantList{7, 19.25}, QVariantList{19, 37.62}}},
        // CGST and SGST on one base: one rate, their sum.
        {"Taxable Value 500.00\nCGST @ 9% 45.00\nSGST @ 9% 45.00\nGrand Total 590.00", QVariantList{5, 12, 18, 28}, 590, 90,
            {QVariantList{18, 90}}},
        // Totals as a header row over one row of values.
        {"Netto    MwSt    Brutto\n100,00    19,00    119,00", german, 119, 19, {QVariantList{19, 19}}},
        {"Subtotal    VAT    Total due\n100.00    20.00    120.00", QVariantList{20, 5}, 120, 20, {QVariantList{20, 20}}},
        {"Totaal excl. BTW    BTW    Totaal\n100,00    21,00    121,00", QVariantList{21, 9}, 121, 21, {QVariantList{21, 21}}},
    };
    for (const Case &c : cases) {
        const QVariantMap info = featuresInLibrary(c.text, "EUR", c.rates);
        if (c.gross == 0) {
            EXPECT_FALSE(info.contains(QStringLiteral("gross"))) << c.text;
        } else {
            EXPECT_DOUBLE_EQ(info.value(QStringLiteral("gross")).toDouble(), c.gross) << c.text;
        }
        if (c.tax == 0) {
            EXPECT_FALSE(info.contains(QStringLiteral("tax"))) << c.text;
            continue;
        }
        EXPECT_DOUBLE_EQ(info.value(QStringLiteral("tax")).toDouble(), c.tax) << c.text;
        EXPECT_EQ(info.value(QStringLiteral("taxes")).toList(), c.taxes) << c.text;
    }
}

QVariantMap item(const char *text, double x, double y, double w, double h)
{
    return {{QStringLiteral("text"), QString::fromUtf8(text)},
        {QStringLiteral("box"), QVariantMap{{QStringLiteral("x"), x}, {QStringLiteral("y"), y}, {QStringLiteral("w"), w}, {QStringLiteral("h"), h}}}};
}

QVariantMap box(double x, double y, double w, double h)
{
    return {{QStringLiteral("x"), x}, {QStringLiteral("y"), y}, {QStringLiteral("w"), w}, {QStringLiteral("h"), h}};
}

TEST(FieldsScript, FoundValuesCarryTheMergedBoxesOfTheirItems)
{
    const QVariantList items{
        item("IBAN", 10, 100, 30, 10), item("DE89", 50, 101, 30, 10), item("3704", 85, 100, 30, 10),
        item("0044", 120, 100, 30, 10), item("0532", 155, 100, 30, 10), item("0130", 190, 100, 30, 10),
        item("00", 225, 99, 15, 12), item("Gesamt", 10, 200, 40, 10), item("1.190,00", 300, 201, 50, 10),
        item("12.03.2024", 10, 50, 60, 10), item("DE136695976", 400, 50, 70, 10)};
    const QVariantMap page{{QStringLiteral("size"), QVariantMap{{QStringLiteral("w"), 600}, {QStringLiteral("h"), 800}}},
        {QStringLiteral("items"), items}};
    const QVariantMap document{{QStringLiteral("pages"), QVariantList{page}}};

    struct Expected {
        const char *type;
        QVariant value;
        QVariantMap box;
    };
    const Expected expected[] = {
        {"day", days(2024, 3, 12), box(10, 50, 60, 10)},
        {"vatid", QStringLiteral("DE136695976"), box(400, 50, 70, 10)},
        {"iban", QStringLiteral("DE89370400440532013000"), box(50, 99, 190, 12)},
        {"amount", 1190, box(300, 201, 50, 10)},
    };
    for (const char *entry : {"hostParseFound", "hostParseFeatures"}) {
        const auto result = callFields(QString::fromLatin1(entry), document, {{QStringLiteral("preferMDY"), false}});
        ASSERT_TRUE(result && result->value(QStringLiteral("success")).toBool()) << entry;
        const QVariantList found = result->value(QStringLiteral("info")).toMap().value(QStringLiteral("found")).toList();
        ASSERT_EQ(found.size(), std::size(expected)) << entry;
        for (const Expected &e : expected) {
            bool seen = false;
            for (const QVariant &f : found) {
                const QVariantMap m = f.toMap();
                if (m.value(QStringLiteral("type")).toString() != QLatin1String(e.type))
                    continue;
                seen = true;
                EXPECT_EQ(m.value(QStringLiteral("value")).toString(), e.value.toString()) << entry << " " << e.type;
                const QVariantMap b = m.value(QStringLiteral("box")).toMap();
                for (const char *k : {"x", "y", "w", "h"}) {
                    EXPECT_DOUBLE_EQ(b.value(QString::fromLatin1(k)).toDouble(), e.box.value(QString::fromLatin1(k)).toDouble())
                        << entry << " " << e.type << " " << k;
                }
            }
            EXPECT_TRUE(seen) << entry << " " << e.type;
        }
    }
    // Text that is not a document record gives no success.
    const auto broken = std::async(std::launch::async, [] {
        JavascriptApi api(QStringLiteral("dump02"), QStringLiteral("js-features"), JavascriptApi::Reuse::warm);
        return api.call(QStringLiteral("hostParseFound"), {QStringLiteral("not json"), QVariantMap()});
    }).get();
    ASSERT_TRUE(broken);
    EXPECT_FALSE(broken->value(QStringLiteral("success")).toBool());
}

} // namespace
