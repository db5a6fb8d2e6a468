#include "platform/jsengine/DataRegistry.h"
#include "platform/jsengine/JavascriptApi.h"

#include "foundation/QmUID.h"
#include "LogCapture.h"

#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QProcess>

#include <future>

namespace {

QByteArray fixture(const QString &relative)
{
    QFile file(QStringLiteral(BELVORA_FIXTURES "/einvoice/") + relative);
    EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << relative.toStdString();
    return file.readAll();
}

// Calls an e-invoice entry of the bundled script off the GUI thread; nothing stays registered after it.
std::optional<QVariantMap> readInvoice(const QString &entry, const QByteArray &bytes)
{
    return std::async(std::launch::async, [&] {
        // Warm, as the import reads them: every case after the first runs in a box an earlier one used.
        JavascriptApi api(QStringLiteral("dump01"), QStringLiteral("js-einvoice"), JavascriptApi::Reuse::warm);
        const QString id = qmUUID();
        const QVariant data = DataRegistry::makeScriptDataObject(bytes, id);
        auto result = api.callBlockingReturningObject(entry, {data});
        DataRegistry::shared().remove(id);
        return result;
    }).get();
}

// Draws an XML e-invoice as the import does; the PDF's text as pdftotext reads it back (empty when none).
QString drawnText(const QByteArray &xml, const QString &language)
{
    LogCapture log({QmLogLevel(1), QmLogLevel(2), QmLogLevel(3)});
    const auto result = std::async(std::launch::async, [&] {
        JavascriptApi api(QStringLiteral("dump01"), QStringLiteral("js-einvoice"), JavascriptApi::Reuse::warm);
        const QString id = qmUUID();
        const QVariant data = DataRegistry::makeScriptDataObject(xml, id);
        const QString digest = QString::fromLatin1(QCryptographicHash::hash(xml, QCryptographicHash::Sha256).toHex());
        auto answer = api.callBlockingReturningObject(QStringLiteral("hostAsyncPdfFromXmlBin"), {data, language, digest});
        DataRegistry::shared().remove(id);
        return answer;
    }).get();
    if (!result) {
        ADD_FAILURE() << "nothing drawn: " << log.lines->with(QStringLiteral("#js")).join(QStringLiteral(" | ")).toStdString();
        return {};
    }
    const QByteArray pdf = QByteArray::fromBase64(result->value(QStringLiteral("pdfData")).toString().toLatin1());
    QProcess pdftotext;
    pdftotext.start(QStringLiteral("pdftotext"), {QStringLiteral("-enc"), QStringLiteral("UTF-8"), QStringLiteral("-"), QStringLiteral("-")});
    if (!pdftotext.waitForStarted())
        return {};
    pdftotext.write(pdf);
    pdftotext.closeWriteChannel();
    if (!pdftotext.waitForFinished(60000))
        return {};
    return QString::fromUtf8(pdftotext.readAllStandardOutput());
}

// Names and addresses in any script are drawn with embedded fonts: the standard fonts knew Latin-1 only and
// drew "?" for the rest.
TEST(EInvoiceScript, DrawnInvoicesShowTextOfAnyScript)
{
    const QString text = drawnText(fixture(QStringLiteral("xrechnung/01.01a-INVOICE_ubl-names.xml")), QStringLiteral("de"));
    ASSERT_FALSE(text.isEmpty());
    const char *const expected[] = {
        "Łódzkie Wydawnictwo Żółw", // Polish
        "Příční 12", "Brno-Žabovřesky", // Czech
        "Ελληνικά Βιβλία", // Greek
        "ул. Тверская 7", // Cyrillic
        "東京都千代田区", // Japanese
        "Zeitschrift € Ausgabe", "Rechnungsnummer", "Käufer",
    };
    for (const char *name : expected)
        EXPECT_TRUE(text.contains(QString::fromUtf8(name))) << name << "\n" << text.toStdString();
    EXPECT_FALSE(text.contains(QLatin1Char('?'))) << text.toStdString();
    EXPECT_FALSE(text.contains(QChar(0xfffd))) << text.toStdString();
}

// Amounts are grouped once per thousand in each language, as the program's own engine draws them (a global
// replace at zero-width positions grouped "12,,829.69" there, though not under node).
TEST(EInvoiceScript, DrawnAmountsAreGroupedOnce)
{
    QByteArray xml = fixture(QStringLiteral("xrechnung/01.05a-INVOICE_ubl.xml"));
    ASSERT_TRUE(xml.contains(">10555.3<"));
    xml.replace(">10555.3<", ">1234567.5<"); // the amount due: seven digits before the point
    struct Case {
        const char *language;
        const char *expected[3];
    };
    const Case cases[] = {
        {"de", {"1.234.567,50 EUR", "8.870,00 EUR", "1.685,30 EUR"}},
        {"en", {"1,234,567.50 EUR", "8,870.00 EUR", "1,685.30 EUR"}},
        {"fr", {"1 234 567,50 EUR", "8 870,00 EUR", "1 685,30 EUR"}}, // drawn with no-break spaces
    };
    for (const Case &c : cases) {
        const QString text = drawnText(xml, QString::fromLatin1(c.language)).replace(QChar(0xa0), QLatin1Char(' '));
        ASSERT_FALSE(text.isEmpty()) << c.language;
        for (const char *amount : c.expected)
            EXPECT_TRUE(text.contains(QString::fromUtf8(amount))) << c.language << ": " << amount << "\n" << text.toStdString();
        for (const char *doubled : {",,", ".."})
            EXPECT_FALSE(text.contains(QString::fromUtf8(doubled))) << c.language << "\n" << text.toStdString();
    }
}

TEST(EInvoiceScript, HybridPdfsGiveTheirFields)
{
    struct Case {
        const char *file;
        const char *title;
        int date;
        double gross;
        double tax;
        int taxCount;
    };
    const Case cases[] = {
        {"zugferd/EN16931_Einfach.pdf", "471102", 20042, 529.87, 56.87, 2},
        {"zugferd/zugferd_invoice.pdf", "2014-03", 16262, 1005.55, 160.55, 1},
        {"zugferd/EN16931_Einfach-objstm.pdf", "471102", 20042, 529.87, 56.87, 2},
    };
    for (const Case &c : cases) {
        const auto fields = readInvoice(QStringLiteral("hostAsyncParseZugferdPdfBin"), fixture(QString::fromLatin1(c.file)));
        ASSERT_TRUE(fields) << c.file;
        EXPECT_EQ(fields->value(QStringLiteral("title")).toString(), QString::fromLatin1(c.title)) << c.file;
        EXPECT_EQ(fields->value(QStringLiteral("date")).toInt(), c.date) << c.file;
        EXPECT_EQ(fields->value(QStringLiteral("currency")).toString(), QStringLiteral("EUR")) << c.file;
        EXPECT_DOUBLE_EQ(fields->value(QStringLiteral("gross")).toDouble(), c.gross) << c.file;
        EXPECT_DOUBLE_EQ(fields->value(QStringLiteral("tax")).toDouble(), c.tax) << c.file;
        EXPECT_GE(fields->value(QStringLiteral("taxes")).toList().size(), c.taxCount) << c.file;
    }
    // Cross-references that lead nowhere: the file is read as a whole instead.
    for (const char *file : {"zugferd/EN16931_Einfach.pdf", "zugferd/EN16931_Einfach-objstm.pdf"}) {
        QByteArray damaged = fixture(QString::fromLatin1(file));
        const qsizetype at = damaged.lastIndexOf("startxref");
        ASSERT_GT(at, 0);
        const qsizetype digits = damaged.indexOf('\n', at) + 1;
        damaged.replace(digits, damaged.indexOf('\n', digits) - digits, "17");
        const auto fields = readInvoice(QStringLiteral("hostAsyncParseZugferdPdfBin"), damaged);
        ASSERT_TRUE(fields) << file;
        EXPECT_EQ(fields->value(QStringLiteral("title")).toString(), QStringLiteral("471102")) << file;
    }
    EXPECT_FALSE(readInvoice(QStringLiteral("hostAsyncParseZugferdPdfBin"),
        fixture(QStringLiteral("zugferd/MustangGnuaccountingBeispielRE-20201121_508blanko.pdf"))));
    EXPECT_FALSE(readInvoice(QStringLiteral("hostAsyncParseZugferdPdfBin"), fixture(QStringLiteral("zugferd/EN16931_Einfach-encrypted.pdf"))));
    EXPECT_FALSE(readInvoice(QStringLiteral("hostAsyncParseZugferdPdfBin"), QByteArray("%PDF-1.4 not really")));
}

TEST(EInvoiceScript, UblAndCiiOfOneInvoiceGiveEqualFields)
{
    const QDir folder(QStringLiteral(BELVORA_FIXTURES "/einvoice/xrechnung"));
    const QStringList ubl = folder.entryList({QStringLiteral("*_ubl.xml")}, QDir::Files, QDir::Name);
    ASSERT_FALSE(ubl.isEmpty());
    for (const QString &name : ubl) {
        const QString cii = QString(name).replace(QStringLiteral("_ubl"), QStringLiteral("_uncefact"));
        const auto a = readInvoice(QStringLiteral("hostAsyncParseXmlBin"), fixture(QStringLiteral("xrechnung/") + name));
        const auto b = readInvoice(QStringLiteral("hostAsyncParseXmlBin"), fixture(QStringLiteral("xrechnung/") + cii));
        ASSERT_TRUE(a && b) << name.toStdString();
        for (const char *key : {"title", "date", "currency", "gross", "tax", "taxes", "iban"}) {
            const QString k = QString::fromLatin1(key);
            EXPECT_TRUE(a->contains(k) || std::string(key) == "iban") << name.toStdString() << " " << key;
            EXPECT_EQ(a->value(k), b->value(k)) << name.toStdString() << " " << key;
        }
    }
}

TEST(EInvoiceScript, DocumentTypesAreRefusedBeforeParsing)
{
    const QByteArray invoice = fixture(QStringLiteral("xrechnung/01.01a-INVOICE_ubl.xml"));
    ASSERT_TRUE(readInvoice(QStringLiteral("hostAsyncParseXmlBin"), invoice));
    const int rootAt = invoice.indexOf("<ubl:Invoice");
    ASSERT_GT(rootAt, 0);
    const QByteArray doctypes[] = {
        "<!DOCTYPE Invoice SYSTEM \"file:///etc/passwd\">\n",
        "<!DOCTYPE Invoice [<!ENTITY a \"aaaa\"><!ENTITY b \"&a;&a;&a;&a;\">]>\n",
        "<!doctype Invoice [<!ENTITY x SYSTEM \"http://127.0.0.1/x\">]>\n",
    };
    for (const QByteArray &doctype : doctypes) {
        QByteArray bytes = invoice;
        bytes.insert(rootAt, doctype);
        EXPECT_FALSE(readInvoice(QStringLiteral("hostAsyncParseXmlBin"), bytes)) << doctype.constData();
    }
    QByteArray deep("<?xml version=\"1.0\"?>");
    for (int i = 0; i < 200; ++i)
        deep += "<a>";
    for (int i = 0; i < 200; ++i)
        deep += "</a>";
    EXPECT_FALSE(readInvoice(QStringLiteral("hostAsyncParseXmlBin"), deep));
    EXPECT_FALSE(readInvoice(QStringLiteral("hostAsyncParseXmlBin"), QByteArray("<Invoice><broken></Invoice>")));
}

TEST(EInvoiceScript, OnlyStrictUtf8IsRead)
{
    const QByteArray invoice = fixture(QStringLiteral("xrechnung/01.01a-INVOICE_ubl.xml"));
    const int titleAt = invoice.indexOf("<cbc:ID>");
    ASSERT_GT(titleAt, 0);
    const auto withTitle = [&](const QByteArray &title) {
        QByteArray bytes = invoice;
        const int start = titleAt + 8;
        bytes.replace(start, bytes.indexOf("</cbc:ID>", start) - start, title);
        return readInvoice(QStringLiteral("hostAsyncParseXmlBin"), bytes);
    };
    const auto read = withTitle("R\xc3\xa9" "f-\xe2\x82\xac-\xf0\x9f\x93\x84");
    ASSERT_TRUE(read);
    EXPECT_EQ(read->value(QStringLiteral("title")).toString(), QString::fromUtf8("R\xc3\xa9" "f-\xe2\x82\xac-\xf0\x9f\x93\x84"));
    EXPECT_TRUE(readInvoice(QStringLiteral("hostAsyncParseXmlBin"), QByteArray("\xef\xbb\xbf") + invoice));
    const QByteArray malformed[] = {
        "\xe9",             // Latin-1
        "\xc0\xaf",         // overlong
        "\xed\xa0\x80",     // surrogate
        "\xf4\x90\x80\x80", // beyond U+10FFFF
        "\xe2\x82",         // cut short
    };
    for (const QByteArray &bytes : malformed)
        EXPECT_FALSE(withTitle(bytes)) << bytes.toHex().constData();
}

} // namespace
