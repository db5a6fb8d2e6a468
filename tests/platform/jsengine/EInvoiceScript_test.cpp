/*
 * Runs the e-invoice entries of the bundled script and checks both what they read and what they
 * draw. Bytes come from a fixture, often altered in memory, are registered in DataRegistry under
 * an id, and go to the script on a second thread. The script answers with a map of fields, or with
 * an empty optional where it refuses the input. Reading cases compare that map key by key; drawing
 * cases turn the returned PDF back into text with the pdftotext program, which has to be
 * installed. Altered inputs start from an invoice that reads, so a changed answer can be put down
 * to the one edit.
 */
#include "platform/jsengine/DataRegistry.h"
#include "platform/jsengine/JavascriptApi.h"
#include "platform/pdf/QmPdfSource.h"

#include "foundation/QmUID.h"
#include "HybridInvoicePdf.h"
#include "LogCapture.h"

#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QProcess>

#include <future>

namespace {

// A file that can't be opened records a failure but doesn't stop the test: the caller goes on with
// an empty array, so a later failure may just follow from this one.
QByteArray fixture(const QString &relative)
{
    QFile file(QStringLiteral(BELVORA_FIXTURES "/einvoice/") + relative);
    EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << relative.toStdString();
    return file.readAll();
}

// Calls an e-invoice entry of the bundled script off the GUI thread; nothing stays registered after it.
std::optional<QVariantMap> readInvoice(const QString &entry, const QByteArray &bytes)
{
    // The lambda captures by reference, which holds because get() waits for the thread before this
    // function returns. An exception thrown inside would come out of get() here.
    return std::async(std::launch::async, [&] {
        // Warm, as the import reads them: every case after the first runs in a box an earlier one used.
        JavascriptApi api(QStringLiteral("dump01"), QStringLiteral("js-einvoice"), JavascriptApi::Reuse::warm);
        // The same id registers the bytes and removes them. Removal has to wait until the blocking
        // call is back, since the script works on the registered data while it runs.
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
    // Set up before the script runs, so that what it logs is at hand for the failure message
    // below.
    LogCapture log({QmLogLevel(1), QmLogLevel(2), QmLogLevel(3)});
    const auto result = std::async(std::launch::async, [&] {
        JavascriptApi api(QStringLiteral("dump01"), QStringLiteral("js-einvoice"), JavascriptApi::Reuse::warm);
        const QString id = qmUUID();
        const QVariant data = DataRegistry::makeScriptDataObject(xml, id);
        // The digest is taken over exactly the bytes that are registered, as 64 lowercase hex
        // digits. Hashing a changed or re-encoded copy would give the entry a digest of something
        // else.
        const QString digest = QString::fromLatin1(QCryptographicHash::hash(xml, QCryptographicHash::Sha256).toHex());
        auto answer = api.callBlockingReturningObject(QStringLiteral("hostAsyncPdfFromXmlBin"), {data, language, digest});
        DataRegistry::shared().remove(id);
        return answer;
    }).get();
    // ASSERT macros need a void function, so the failure is added by hand and an empty text
    // returned; the callers' check for an empty text then ends the test.
    if (!result) {
        ADD_FAILURE() << "nothing drawn: " << log.lines->with(QStringLiteral("#js")).join(QStringLiteral(" | ")).toStdString();
        return {};
    }
    // The PDF comes back as Base64 text inside the map. Without the key this gives an empty array,
    // not an error.
    const QByteArray pdf = QByteArray::fromBase64(result->value(QStringLiteral("pdfData")).toString().toLatin1());
    QProcess pdftotext;
    // The two dashes make pdftotext read the PDF from standard input and write the text to
    // standard output, so no temporary file is needed.
    pdftotext.start(QStringLiteral("pdftotext"), {QStringLiteral("-enc"), QStringLiteral("UTF-8"), QStringLiteral("-"), QStringLiteral("-")});
    // A program that can't be started gives an empty text without a failure of its own; it shows
    // up as the caller's failed check for an empty text.
    if (!pdftotext.waitForStarted())
        return {};
    pdftotext.write(pdf);
    // Closing the channel tells pdftotext that the input has ended. Left open, it would go on
    // waiting for more and the wait below would run its full minute.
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
    // EXPECT rather than ASSERT, so one missing script doesn't hide the result for the others.
    for (const char *name : expected)
        EXPECT_TRUE(text.contains(QString::fromUtf8(name))) << name << "\n" << text.toStdString();
    // This looks at the whole page, so it relies on neither the fixture nor the drawn labels
    // holding a question mark of their own.
    EXPECT_FALSE(text.contains(QLatin1Char('?'))) << text.toStdString();
    // U+FFFD is the replacement character, which fromUtf8 also puts in for bytes it can't decode.
    EXPECT_FALSE(text.contains(QChar(0xfffd))) << text.toStdString();
}

// Amounts are grouped once per thousand in each language, as the program's own engine draws them (a global
// replace at zero-width positions grouped "12,,829.69" there, though not under node).
TEST(EInvoiceScript, DrawnAmountsAreGroupedOnce)
{
    QByteArray xml = fixture(QStringLiteral("xrechnung/01.05a-INVOICE_ubl.xml"));
    // replace() does nothing when the text isn't found, so a changed fixture has to be caught
    // here. The angle brackets keep the match to a whole element value.
    ASSERT_TRUE(xml.contains(">10555.3<"));
    xml.replace(">10555.3<", ">1234567.5<"); // the amount due: seven digits before the point
    struct Case {
        const char *language;
        const char *expected[3];
    };
    // Just the amount due is altered. The other two figures keep the fixture's values, 8870.00 +
    // 1685.30 = 10555.30, the amount due before the edit. The drawing thus has to show each amount
    // as the invoice states it, even though the sum no longer fits.
    const Case cases[] = {
        {"de", {"1.234.567,50 EUR", "8.870,00 EUR", "1.685,30 EUR"}},
        {"en", {"1,234,567.50 EUR", "8,870.00 EUR", "1,685.30 EUR"}},
        {"fr", {"1 234 567,50 EUR", "8 870,00 EUR", "1 685,30 EUR"}}, // drawn with no-break spaces
    };
    for (const Case &c : cases) {
        // No-break spaces become plain ones in every language, so the French amounts can be
        // written above with ordinary spaces.
        const QString text = drawnText(xml, QString::fromLatin1(c.language)).replace(QChar(0xa0), QLatin1Char(' '));
        ASSERT_FALSE(text.isEmpty()) << c.language;
        for (const char *amount : c.expected)
            EXPECT_TRUE(text.contains(QString::fromUtf8(amount))) << c.language << ": " << amount << "\n" << text.toStdString();
        // Searched in the whole text, so a doubled separator fails the case even in an amount not
        // listed above.
        for (const char *doubled : {",,", ".."})
            EXPECT_FALSE(text.contains(QString::fromUtf8(doubled))) << c.language << "\n" << text.toStdString();
    }
}

TEST(EInvoiceScript, HybridPdfsGiveTheirFields)
{
    struct Case {
        const char *file;
        const char *title;
        // Days since 1 January 1970: 20042 is 15 November 2024.
        int date;
        double gross;
        double tax;
        // A lower bound, not an exact count: the check below accepts more tax entries than this.
        int taxCount;
    };
    // The first and third rows expect identical fields, so the way the PDF stores its objects must
    // not show in the answer.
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
        // The last startxref counts: a PDF saved in increments holds several, and a reader begins
        // with the one nearest the end.
        const qsizetype at = damaged.lastIndexOf("startxref");
        ASSERT_GT(at, 0);
        const qsizetype digits = damaged.indexOf('\n', at) + 1;
        // Overwrites the offset on the line after the keyword: "startxref", "12345" becomes
        // "startxref", "17". The edit lies near the end of the file, so objects before it keep
        // their positions and just the way to the cross-references is lost.
        damaged.replace(digits, damaged.indexOf('\n', digits) - digits, "17");
        const auto fields = readInvoice(QStringLiteral("hostAsyncParseZugferdPdfBin"), damaged);
        ASSERT_TRUE(fields) << file;
        EXPECT_EQ(fields->value(QStringLiteral("title")).toString(), QStringLiteral("471102")) << file;
    }
    // A refusal is an empty optional, not a map without fields. That goes for a readable PDF that
    // yields no invoice as well as for bytes that merely begin like a PDF.
    EXPECT_FALSE(readInvoice(QStringLiteral("hostAsyncParseZugferdPdfBin"),
        fixture(QStringLiteral("zugferd/MustangGnuaccountingBeispielRE-20201121_508blanko.pdf"))));
    EXPECT_FALSE(readInvoice(QStringLiteral("hostAsyncParseZugferdPdfBin"), fixture(QStringLiteral("zugferd/EN16931_Einfach-encrypted.pdf"))));
    EXPECT_FALSE(readInvoice(QStringLiteral("hostAsyncParseZugferdPdfBin"), QByteArray("%PDF-1.4 not really")));
}

TEST(EInvoiceScript, UblAndCiiOfOneInvoiceGiveEqualFields)
{
    const QDir folder(QStringLiteral(BELVORA_FIXTURES "/einvoice/xrechnung"));
    // The pattern wants "_ubl" right before the extension, so "01.01a-INVOICE_ubl-names.xml",
    // which the drawing test uses, is left out.
    const QStringList ubl = folder.entryList({QStringLiteral("*_ubl.xml")}, QDir::Files, QDir::Name);
    // Without this, an empty or missing folder would pass, as the loop would have nothing to
    // compare.
    ASSERT_FALSE(ubl.isEmpty());
    for (const QString &name : ubl) {
        // Each UBL file needs a partner of the same name with "_uncefact". A missing one is
        // reported by fixture() and then stops the test, because empty bytes give no fields.
        const QString cii = QString(name).replace(QStringLiteral("_ubl"), QStringLiteral("_uncefact"));
        const auto a = readInvoice(QStringLiteral("hostAsyncParseXmlBin"), fixture(QStringLiteral("xrechnung/") + name));
        const auto b = readInvoice(QStringLiteral("hostAsyncParseXmlBin"), fixture(QStringLiteral("xrechnung/") + cii));
        ASSERT_TRUE(a && b) << name.toStdString();
        for (const char *key : {"title", "date", "currency", "gross", "tax", "taxes", "iban"}) {
            const QString k = QString::fromLatin1(key);
            // An invoice may lack an account, so "iban" is exempt here. The comparison below still
            // covers it: absent on both sides gives two equal invalid values, present on one side
            // gives a mismatch.
            EXPECT_TRUE(a->contains(k) || std::string(key) == "iban") << name.toStdString() << " " << key;
            EXPECT_EQ(a->value(k), b->value(k)) << name.toStdString() << " " << key;
        }
    }
}

TEST(EInvoiceScript, DocumentTypesAreRefusedBeforeParsing)
{
    const QByteArray invoice = fixture(QStringLiteral("xrechnung/01.01a-INVOICE_ubl.xml"));
    // The untouched invoice must read first; otherwise the refusals below would prove nothing
    // about the document type.
    ASSERT_TRUE(readInvoice(QStringLiteral("hostAsyncParseXmlBin"), invoice));
    const int rootAt = invoice.indexOf("<ubl:Invoice");
    ASSERT_GT(rootAt, 0);
    // An external identifier, nested entities and a lower-case keyword. The invoice refers to none
    // of the declared entities, so the declaration alone has to be enough for a refusal. Expanded,
    // "b" would be four times "aaaa", 16 characters.
    const QByteArray doctypes[] = {
        "<!DOCTYPE Invoice SYSTEM \"file:///etc/passwd\">\n",
        "<!DOCTYPE Invoice [<!ENTITY a \"aaaa\"><!ENTITY b \"&a;&a;&a;&a;\">]>\n",
        "<!doctype Invoice [<!ENTITY x SYSTEM \"http://127.0.0.1/x\">]>\n",
    };
    for (const QByteArray &doctype : doctypes) {
        // A fresh copy for each round, so the declarations don't pile up in one document.
        QByteArray bytes = invoice;
        bytes.insert(rootAt, doctype);
        EXPECT_FALSE(readInvoice(QStringLiteral("hostAsyncParseXmlBin"), bytes)) << doctype.constData();
    }
    // 200 opening tags are met by 200 closing ones, so the markup is well-formed but holds no
    // invoice field. The call has to come back with an empty result from that depth too.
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
    // Swaps the content of the first cbc:ID, which the script returns as the title. The 8 is the
    // length of "<cbc:ID>", so the replacement starts just behind the tag and ends before the
    // closing one.
    const auto withTitle = [&](const QByteArray &title) {
        QByteArray bytes = invoice;
        const int start = titleAt + 8;
        bytes.replace(start, bytes.indexOf("</cbc:ID>", start) - start, title);
        return readInvoice(QStringLiteral("hostAsyncParseXmlBin"), bytes);
    };
    // Holds sequences of two, three and four bytes. The literal is split before "f" because a hex
    // escape takes every hex digit that follows, and "\xa9f" would be read as one escape.
    const auto read = withTitle("R\xc3\xa9" "f-\xe2\x82\xac-\xf0\x9f\x93\x84");
    ASSERT_TRUE(read);
    EXPECT_EQ(read->value(QStringLiteral("title")).toString(), QString::fromUtf8("R\xc3\xa9" "f-\xe2\x82\xac-\xf0\x9f\x93\x84"));
    // A byte order mark ahead of the XML declaration is accepted.
    EXPECT_TRUE(readInvoice(QStringLiteral("hostAsyncParseXmlBin"), QByteArray("\xef\xbb\xbf") + invoice));
    // Each entry becomes the whole title, so the byte after it is the "<" of the closing tag; that
    // is what cuts the last one short. The overlong pair would decode to "/", which UTF-8 must
    // write in one byte, and the four-byte one to U+110000.
    const QByteArray malformed[] = {
        "\xe9",             // Latin-1
        "\xc0\xaf",         // overlong
        "\xed\xa0\x80",     // surrogate
        "\xf4\x90\x80\x80", // beyond U+10FFFF
        "\xe2\x82",         // cut short
    };
    // Shown as hex, since the bytes themselves are not valid text for a log.
    for (const QByteArray &bytes : malformed)
        EXPECT_FALSE(withTitle(bytes)) << bytes.toHex().constData();
}

// The CII invoice 01.01a with its note replaced and, when a MIME type is given, an attached document of that
// type whose content is `attached` (Base64 text), as invoices that carry their documents do.
QByteArray ciiInvoiceWith(const QByteArray &note, const QByteArray &mimeCode = {}, const QByteArray &attached = {})
{
    QByteArray xml = fixture(QStringLiteral("xrechnung/01.01a-INVOICE_uncefact.xml"));
    const qsizetype noteAt = xml.indexOf("<ram:Content>") + qsizetype(strlen("<ram:Content>"));
    // The note goes in as it is, without escaping, so the caller has to pass text that is already
    // valid inside an element.
    xml.replace(noteAt, xml.indexOf("</ram:Content>", noteAt) - noteAt, note);
    // Without a MIME type nothing is attached, and `attached` is ignored even if it is given.
    if (!mimeCode.isEmpty()) {
        const QByteArray agreement = "<ram:ApplicableHeaderTradeAgreement>";
        xml.replace(agreement, agreement + "<ram:AdditionalReferencedDocument><ram:IssuerAssignedID>Anlage 1</ram:IssuerAssignedID>"
            "<ram:TypeCode>916</ram:TypeCode><ram:AttachmentBinaryObject mimeCode=\"" + mimeCode + "\" filename=\"anlage.bin\">"
            + attached + "</ram:AttachmentBinaryObject></ram:AdditionalReferencedDocument>");
    }
    return xml;
}

} // namespace

// The invoice XML is read through the PDF engine whatever its text says and however its stream is stored: a
// scan for "endstream" stopped at the letters in the XML's own text, or found none after "stream" there.
TEST(EInvoiceScript, EmbeddedInvoicesAreReadWhateverTheirTextHolds)
{
    struct Text {
        const char *what;
        QByteArray xml;
    };
    // Just the note and the attachment differ, so every row expects the same title, amounts and
    // account. The second note copies the words that close a real PDF stream, line break included;
    // the third has "stream" in an attribute and carries the four letters "ABCD".
    const Text texts[] = {
        {"a note naming a Livestream", ciiInvoiceWith("Abo Livestream Premium, 12 Monate")},
        {"a note holding endstream", ciiInvoiceWith("Zeile mit endstream\nendobj und stream darin")},
        {"an attached octet-stream", ciiInvoiceWith("Anlage beigef\xc3\xbcgt", "application/octet-stream", "QUJDRA==")},
    };
    for (const Text &t : texts) {
        // Three texts in three forms make nine PDFs. A failure names both, which tells whether the
        // text or the way it is stored is to blame.
        for (const auto form : {testsupport::EmbeddedForm::direct, testsupport::EmbeddedForm::indirect, testsupport::EmbeddedForm::flate}) {
            const auto fields = readInvoice(QStringLiteral("hostAsyncParseZugferdPdfBin"), testsupport::hybridInvoicePdf(t.xml, form));
            ASSERT_TRUE(fields) << t.what << ", " << testsupport::embeddedFormName(form);
            EXPECT_EQ(fields->value(QStringLiteral("title")).toString(), QStringLiteral("123456XX")) << t.what << ", " << testsupport::embeddedFormName(form);
            EXPECT_DOUBLE_EQ(fields->value(QStringLiteral("gross")).toDouble(), 336.9) << t.what;
            EXPECT_DOUBLE_EQ(fields->value(QStringLiteral("tax")).toDouble(), 22.04) << t.what;
            EXPECT_EQ(fields->value(QStringLiteral("iban")).toString(), QStringLiteral("DE79000000001234567890")) << t.what;
        }
    }
}

// An invoice that carries its documents: 2.5 MB of XML, and 19 MB (near the XML bound), stored uncompressed
// behind an indirect length.
TEST(EInvoiceScript, ALargeEmbeddedInvoiceIsRead)
{
    for (const qsizetype size : {qsizetype(2'500'000), qsizetype(19'000'000)}) {
        QByteArray attached;
        attached.reserve(size + 100'000);
        // Each number is encoded by itself, so padding also occurs in the middle: i = 1 gives
        // 7919, "NzkxOQ==". A line break follows every 19th piece. The product needs 64 bits, as
        // an int would overflow from about i = 271,000, which the larger size goes well beyond.
        for (int i = 0; attached.size() < size; ++i)
            attached += QByteArray::number(qint64(i) * 7919).toBase64() + (i % 19 == 0 ? "\n" : "");
        const QByteArray xml = ciiInvoiceWith("Anlagen im Anhang", "application/pdf", attached);
        // Also shows that the attachment went in: had ciiInvoiceWith() not found its place, the
        // XML would be far smaller.
        ASSERT_GT(xml.size(), size);
        for (const auto form : {testsupport::EmbeddedForm::indirect, testsupport::EmbeddedForm::direct}) {
            const auto fields = readInvoice(QStringLiteral("hostAsyncParseZugferdPdfBin"), testsupport::hybridInvoicePdf(xml, form));
            ASSERT_TRUE(fields) << size << ", " << testsupport::embeddedFormName(form);
            EXPECT_DOUBLE_EQ(fields->value(QStringLiteral("gross")).toDouble(), 336.9) << size << ", " << testsupport::embeddedFormName(form);
        }
    }
}

// Every well-formed invoice under the 20 MB bound reads, however long its comments, sections and texts: the
// parser's patterns gave up on a comment of a megabyte ("comment is not well-formed"). Ill-formed markup of
// the same kinds is still refused.
TEST(EInvoiceScript, LongMarkupOfEveryKindReads)
{
    const QByteArray invoice = fixture(QStringLiteral("xrechnung/01.01a-INVOICE_ubl.xml"));
    const qsizetype rootAt = invoice.indexOf("<ubl:Invoice");
    const qsizetype noteAt = invoice.indexOf("<cbc:Note>") + qsizetype(strlen("<cbc:Note>"));
    ASSERT_GT(rootAt, 0);
    // A missing note would give -1 + 10 = 9 rather than a negative number, so the position is
    // compared with that of the root instead of with 0.
    ASSERT_GT(noteAt, rootAt);
    // Every line holds a single hyphen and a ">", both allowed inside comments, CDATA sections and
    // instructions, so a reader that stops at the first ">" fails. The last line overshoots `size`
    // by fewer than the 64 bytes reserved for it.
    const auto filler = [](qsizetype size) {
        QByteArray text;
        text.reserve(size + 64);
        while (text.size() < size)
            text += "Lieferbedingungen - Seite " + QByteArray::number(text.size()) + " > x\n";
        return text;
    };
    // Both helpers insert into a copy, so the positions found above stay valid for each case.
    const auto withRootMarkup = [&](const QByteArray &markup) { return QByteArray(invoice).insert(rootAt, markup); };
    const auto withNote = [&](const QByteArray &note) { return QByteArray(invoice).insert(noteAt, note); };
    struct Case {
        const char *what;
        QByteArray xml;
        bool reads;
    };
    const qsizetype mb = 1024 * 1024;
    // The accepted rows keep the rules of XML: the plain note loses its ">" and the attribute its
    // line breaks too. The refused rows each break one: "--" or a final "-" in a comment, a
    // missing end, text outside the root, a declaration that isn't at the very start, an
    // instruction without a name, a control character.
    const Case cases[] = {
        {"a comment of 1 MB before the root", withRootMarkup("<!--" + filler(mb) + "-->\n"), true},
        {"a comment of 1 MB in the note", withNote("<!--" + filler(mb) + "-->"), true},
        {"a comment of 18 MB", withRootMarkup("<!--" + filler(18 * mb) + "-->\n"), true},
        {"100,000 short comments", withNote([] {
             // Tries the number of comments instead of their length: 100,000 of them come to about
             // 1.4 MB.
             QByteArray many;
             for (int i = 0; i < 100000; ++i)
                 many += "<!-- " + QByteArray::number(i) + " -->";
             return many;
         }()), true},
        {"a CDATA section of 1 MB", withNote("<![CDATA[" + filler(mb) + "<b>&amp;]]>"), true},
        {"a CDATA section of 18 MB", withNote("<![CDATA[" + filler(18 * mb) + "]]>"), true},
        {"a processing instruction of 1 MB", withRootMarkup("<?producer " + filler(mb) + "?>\n"), true},
        {"a note of 18 MB", withNote(filler(18 * mb).replace('>', ' ')), true},
        {"an attribute of 1 MB", QByteArray(invoice).replace("<cbc:Note>", "<cbc:Note xml:lang=\"" + filler(mb).replace('>', ' ').replace('\n', ' ') + "\">"), true},
        {"a long comment holding --", withRootMarkup("<!--" + filler(mb) + "--" + filler(1000) + "-->\n"), false},
        {"a long comment ending in -", withRootMarkup("<!--" + filler(mb) + "--->\n"), false},
        {"a comment never closed", withNote("<!--" + filler(mb)), false},
        {"a CDATA section never closed", withNote("<![CDATA[" + filler(mb)), false},
        {"a CDATA section outside the root", QByteArray(invoice).insert(rootAt, "<![CDATA[text]]>"), false},
        {"an xml declaration in the middle", withRootMarkup("<?xml version=\"1.0\"?>"), false},
        {"an instruction without a name", withRootMarkup("<? " + filler(1000) + "?>"), false},
        {"a control character in a comment", withRootMarkup("<!-- \x01 -->"), false},
    };
    for (const Case &c : cases) {
        // Keeps each case under the size bound, so that a refusal must come from the markup and
        // not from the length.
        ASSERT_LT(c.xml.size(), 20 * 1024 * 1024) << c.what;
        const auto fields = readInvoice(QStringLiteral("hostAsyncParseXmlBin"), c.xml);
        EXPECT_EQ(bool(fields), c.reads) << c.what;
        // The amount is checked just where reading was expected; ill-formed markup that reads is
        // already reported above. An unchanged 336.9 shows that the inserted markup didn't disturb
        // the fields.
        if (fields && c.reads)
            EXPECT_DOUBLE_EQ(fields->value(QStringLiteral("gross")).toDouble(), 336.9) << c.what;
    }
}

// The payee's account is taken wherever the invoice names it as the payee's and no means of payment says
// the payee debits the buyer: a ZUGFeRD 1.0 BASIC invoice writes no payment means code at all, a UBL credit
// note may say "instrument not defined" (1).
TEST(EInvoiceScript, ThePayeesAccountIsKeptUnlessTheMeansIsADebit)
{
    const QmPdfEmbeddedFiles embedded = qmPdfReadEmbeddedFiles(fixture(QStringLiteral("zugferd/zugferd_invoice.pdf")));
    // The BASIC invoice exists here only inside the PDF, so it is taken out first. Stopping on any
    // other count keeps at(0) valid.
    ASSERT_EQ(embedded.files.size(), 1);
    const QByteArray basic = embedded.files.at(0).data;
    ASSERT_TRUE(basic.contains("urn:ferd:CrossIndustryDocument:invoice:1p0:basic"));
    // Adds a payment means block right behind the currency. The means are passed as raw XML, so a
    // case can leave out the type code altogether.
    const auto basicWith = [&](const QByteArray &means) {
        return QByteArray(basic).replace("<ram:InvoiceCurrencyCode>EUR</ram:InvoiceCurrencyCode>",
            "<ram:InvoiceCurrencyCode>EUR</ram:InvoiceCurrencyCode><ram:SpecifiedTradeSettlementPaymentMeans>" + means
                + "</ram:SpecifiedTradeSettlementPaymentMeans>");
    };
    // Written in groups of four as on paper; the expected value has no spaces, so the script has
    // to remove them.
    const QByteArray payee = "<ram:PayeePartyCreditorFinancialAccount><ram:IBANID>DE02 1203 0000 0000 2020 51</ram:IBANID>"
                             "</ram:PayeePartyCreditorFinancialAccount>";
    const QByteArray ubl = fixture(QStringLiteral("xrechnung/01.01a-INVOICE_ubl.xml"));
    // Makes a credit note of the invoice by renaming the root, its namespace and the type code
    // element. One replacement of "ubl:Invoice" covers the opening and the closing tag, which must
    // stay a pair.
    const auto creditNoteWith = [&](const QByteArray &code) {
        QByteArray xml = QByteArray(ubl).replace("ubl:Invoice", "ubl:CreditNote").replace("xsd:Invoice-2", "xsd:CreditNote-2")
            .replace("<cbc:InvoiceTypeCode>380</cbc:InvoiceTypeCode>", "<cbc:CreditNoteTypeCode>381</cbc:CreditNoteTypeCode>");
        return xml.replace("<cbc:PaymentMeansCode>58</cbc:PaymentMeansCode>", "<cbc:PaymentMeansCode>" + code + "</cbc:PaymentMeansCode>");
    };
    struct Case {
        const char *what;
        QByteArray xml;
        const char *iban; // nullptr: none
    };
    // The direct debit rows still carry the payee's account and must drop it because of the code
    // alone. The row with just the debtor's account has no code, so there the account must be
    // refused for whose it is.
    const Case cases[] = {
        {"BASIC without a means code", basicWith("<ram:Information>Zahlbar per \xc3\x9c" "berweisung</ram:Information>" + payee), "DE02120300000000202051"},
        {"BASIC by SEPA transfer", basicWith("<ram:TypeCode>58</ram:TypeCode>" + payee), "DE02120300000000202051"},
        {"BASIC by SEPA direct debit", basicWith("<ram:TypeCode>59</ram:TypeCode>" + payee), nullptr},
        {"BASIC naming only the debtor's account", basicWith("<ram:PayerPartyDebtorFinancialAccount><ram:IBANID>DE75512108001245126199</ram:IBANID>"
             "</ram:PayerPartyDebtorFinancialAccount>"), nullptr},
        {"a credit note, instrument not defined", creditNoteWith("1"), "DE79000000001234567890"},
        {"a credit note by direct debit", creditNoteWith("49"), nullptr},
        {"a UBL invoice by SEPA direct debit", QByteArray(ubl).replace("<cbc:PaymentMeansCode>58<", "<cbc:PaymentMeansCode>59<"), nullptr},
    };
    for (const Case &c : cases) {
        const auto fields = readInvoice(QStringLiteral("hostAsyncParseXmlBin"), c.xml);
        ASSERT_TRUE(fields) << c.what;
        // fromLatin1(nullptr) gives a null string, which equals the empty one that a missing key
        // yields, so cases without an account need no branch.
        EXPECT_EQ(fields->value(QStringLiteral("iban")).toString(), QString::fromLatin1(c.iban)) << c.what;
        // Leaving out the account must not cost the other fields: the invoice is still read.
        EXPECT_TRUE(fields->contains(QStringLiteral("gross"))) << c.what;
    }
}
