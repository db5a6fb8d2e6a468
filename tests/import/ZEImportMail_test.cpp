#include "ImportTestSupport.h"
#include "assets/AssetInfo.h"
#include "assets/DocumentAssets.h"
#include "assets/QmAssetLibrary.h"
#include "assets/QmAssetLoader.h"
#include "foundation/Decimal.h"
#include "foundation/VelKit.h"
#include "import/ZEImportFiles.h"
#include "import/ZEImportOperation.h"
#include "model/TagSchema.h"
#include "platform/pdf/QmPdfError.h"
#include "platform/pdf/QmPdfSource.h"

#include <QCoreApplication>
#include <QImage>
#include <QProcess>
#include <QRegularExpression>

#include <unistd.h>

namespace
{
QByteArray jpegBytes()
{
    QImage image(60, 40, QImage::Format_RGB32);
    image.fill(Qt::darkBlue);
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPG");
    return buffer.data();
}

struct Part {
    QByteArray type;
    QByteArray fileName;
    QByteArray data;
};

// A message with a plain body and the parts as base64 attachments.
QByteArray message(const QByteArray &subject, const QList<Part> &parts, const QByteArray &body = "See attached.")
{
    QByteArray m = "From: shop@example.org\r\nTo: me@example.org\r\nSubject: " + subject
        + "\r\nDate: Mon, 03 Feb 2025 08:00:00 +0000\r\nMessage-ID: <" + subject + "@example.org>\r\n"
          "MIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=\"b\"\r\n\r\n";
    if (!body.isEmpty())
        m += "--b\r\nContent-Type: text/plain; charset=utf-8\r\n\r\n" + body + "\r\n";
    for (const Part &p : parts)
        m += "--b\r\nContent-Type: " + p.type + "\r\nContent-Disposition: attachment; filename=\"" + p.fileName
            + "\"\r\nContent-Transfer-Encoding: base64\r\n\r\n" + p.data.toBase64() + "\r\n";
    return m + "--b--\r\n";
}

class ImportMailTest : public ImportTest
{
protected:
    // Imports the files in one session each; the documents by title afterwards.
    std::shared_ptr<ZEImportSession> importFile(const QString &name, const QByteArray &bytes, bool altMode = false)
    {
        writeFile(files + "/" + name, bytes);
        auto session = std::make_shared<ZEImportSession>();
        session->isAltMode = altMode;
        importer->addImportURL(QUrl::fromLocalFile(files + "/" + name), session);
        EXPECT_TRUE(waitForQueue());
        QCoreApplication::processEvents();
        return session;
    }
    DocumentSchema *documentTitled(const QString &title)
    {
        for (DocumentSchema *d : documents())
            if (d->title() == title)
                return d;
        return nullptr;
    }
    QByteArray originalOf(DocumentSchema &doc)
    {
        return qmAssetToData(qmAssetOriginal(doc), false, qmAssetLibraryOf(doc).get()).value_or(QByteArray());
    }
};
} // namespace

TEST_F(ImportMailTest, TheFirstAttachmentGoesTheWayOfItsType)
{
    const QByteArray first = makePdf("first");
    const QByteArray jpeg = jpegBytes();
    QFile xmlFile(testsupport::fixturePath("einvoice/xrechnung/01.01a-INVOICE_ubl.xml"));
    ASSERT_TRUE(xmlFile.open(QIODevice::ReadOnly));
    const QByteArray xml = xmlFile.readAll();
    const QByteArray three = message("three", { { "application/pdf", "first.pdf", first },
        { "application/pdf", "second.pdf", makePdf("second") }, { "image/jpeg", "third.jpg", jpeg } });
    const QByteArray photo = message("photo", { { "image/jpeg", "photo.jpg", jpeg } });
    const QByteArray invoice = message("invoice", { { "application/octet-stream", "invoice.xml", xml } });
    struct Case {
        QString file;
        QByteArray bytes;
        QString title;
        QString contentType; // of the stored content
        QByteArray content; // empty: not compared
        QDate invoiceDate = {}; // an e-invoice's issue date replaces the message's date
    } cases[] = {
        { "three.eml", three, "first.pdf", "application/pdf", first },
        { "photo.eml", photo, "photo.jpg", "application/pdf", {} }, // a page made of the picture
        { "invoice.eml", invoice, "invoice.xml", "application/pdf", {}, QDate(2016, 4, 4) }, // drawn as a PDF
        { "three.emlx", QByteArray::number(three.size()) + "\n" + three + "<?xml version=\"1.0\"?><plist/>",
            "first.pdf", "application/pdf", first },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.file.toStdString());
        const auto session = importFile(c.file, c.bytes);
        ASSERT_EQ(session->importCount, 1) << session->errorMessages.join("|").toStdString();
        DocumentSchema *doc = documentTitled(c.title);
        ASSERT_NE(doc, nullptr);
        const auto info = assetInfoFromAssetUrl(qmAsset(*doc));
        ASSERT_TRUE(info.has_value());
        EXPECT_EQ(info->type, c.contentType);
        const QByteArray content = qmAssetData(*doc).value_or(QByteArray());
        if (!c.content.isEmpty()) {
            EXPECT_EQ(content, c.content);
        } else {
            EXPECT_TRUE(qmLooksLikePDF(content));
        }
        if (c.contentType != "application/pdf") {
            EXPECT_EQ(info->name, "invoice.xml");
        }
        EXPECT_EQ(originalOf(*doc), c.bytes) << "the message is the original";
        EXPECT_TRUE(doc->stringValue("urlString").startsWith("message://%3C"));
        EXPECT_EQ(doc->dayDate(), c.invoiceDate.isValid() ? qmDayForm(c.invoiceDate.startOfDay())
                                                          : qmDayForm(QDateTime(QDate(2025, 2, 3), QTime(8, 0), Qt::UTC)));
        device->context()->deleteObject(doc);
    }
}

TEST_F(ImportMailTest, MessagesThatGiveNoContentFail)
{
    const QString failed = ZEImportError::messageFor(ZEImportError::emailProcessingFailed);
    struct Case {
        QString file;
        QByteArray bytes;
        QString message; // after the title: the subject once the message was read
    } cases[] = {
        { "empty-body.eml", message("nothing", {}, {}), "nothing: " + failed },
        { "not-mail.eml", "just words, no headers", "not-mail.eml: " + failed },
        { "bad.emlx", "not a length\nFrom: a@b\r\n\r\nx", "bad.emlx: " + failed },
        { "empty.eml", "", "empty.eml: File has no content" },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.file.toStdString());
        const auto session = importFile(c.file, c.bytes);
        ASSERT_TRUE(testsupport::waitUntil([&] { return !session->errorMessages.isEmpty(); }));
        EXPECT_EQ(session->errorMessages.front(), c.message);
    }
    EXPECT_TRUE(documents().isEmpty());
}

// A subject of 20 MB would be a title in the shared log that every device paints: it arrives cut to its
// bound, as does an attachment's name that becomes the title, and so does the title a failure names. A
// field of megabytes in the header of a part before the attachment leaves the attachment whole, and the
// message is kept as it came.
TEST_F(ImportMailTest, HugeSubjectsAndNamesArriveCutToTheirBounds)
{
    const QByteArray subject = "Rechnung " + QByteArray(20 * 1024 * 1024, 'x');
    const QByteArray head = "From: shop@example.org\r\nTo: me@example.org\r\nSubject: " + subject
        + "\r\nDate: Mon, 03 Feb 2025 08:00:00 +0000\r\nMIME-Version: 1.0\r\n";
    const QString bounded = QString::fromLatin1(subject.left(1000));

    const auto failed = importFile("empty.eml", head + "Content-Type: multipart/mixed; boundary=\"b\"\r\n\r\n--b--\r\n");
    ASSERT_EQ(failed->errorMessages.size(), 1);
    EXPECT_TRUE(failed->errorMessages.front().startsWith(bounded + ": ")) << failed->errorMessages.front().left(80).toStdString();

    const QByteArray name = QByteArray(100000, 'n') + ".pdf";
    const auto attached = importFile("attached.eml", head + "Content-Type: multipart/mixed; boundary=\"b\"\r\n\r\n"
        "--b\r\nContent-Type: application/pdf\r\nContent-Disposition: attachment; filename=\"" + name
        + "\"\r\nContent-Transfer-Encoding: base64\r\n\r\n" + makePdf("attached").toBase64() + "\r\n--b--\r\n");
    ASSERT_EQ(attached->importCount, 1) << attached->errorMessages.join("|").left(200).toStdString();
    ASSERT_EQ(documents().size(), 1);
    EXPECT_EQ(documents().first()->title(), QString::fromLatin1(name.left(1000)));

    QByteArray folded = "X-Junk: j";
    while (folded.size() < 4 * 1024 * 1024)
        folded += "\r\n junk" + QByteArray::number(folded.size());
    const QByteArray pdf = makePdf("after the junk");
    const QByteArray parts = "From: shop@example.org\r\nTo: me@example.org\r\nSubject: parts\r\n"
                             "Date: Mon, 03 Feb 2025 08:00:00 +0000\r\nMIME-Version: 1.0\r\n"
                             "Content-Type: multipart/mixed; boundary=\"b\"\r\n\r\n--b\r\n"
        + folded + "\r\nContent-Type: text/plain\r\n\r\nSee attached.\r\n--b\r\nContent-Type: application/pdf\r\n"
                   "Content-Disposition: attachment; filename=\"after.pdf\"\r\nContent-Transfer-Encoding: base64\r\n\r\n"
        + pdf.toBase64() + "\r\n--b--\r\n";
    const auto withParts = importFile("parts.eml", parts);
    ASSERT_EQ(withParts->importCount, 1) << withParts->errorMessages.join("|").left(200).toStdString();
    DocumentSchema *doc = documentTitled("after.pdf");
    ASSERT_NE(doc, nullptr);
    EXPECT_EQ(qmAssetData(*doc).value_or(QByteArray()), pdf);
    EXPECT_EQ(originalOf(*doc), parts);
}

// A picture that declares more pixels than can be decoded is refused as too large, before any decoding,
// not as content of another type than its name says.
TEST_F(ImportMailTest, AnOversizedImageIsRefusedAsTooLarge)
{
    // A GIF whose screen is 40,000 x 40,000 pixels (1.6 billion): the header alone says so.
    QByteArray gif("GIF89a", 6);
    gif += QByteArray::fromHex("409c409c000000");
    gif += QByteArray::fromHex("2c00000000409c409c0002024401003b");
    const auto session = importFile("huge.gif", gif);
    ASSERT_EQ(session->errorMessages.size(), 1);
    EXPECT_FALSE(session->errorMessages.front().contains(ZEImportError::messageFor(ZEImportError::unexpectedContentType)))
        << session->errorMessages.front().toStdString();
    EXPECT_TRUE(session->errorMessages.front().contains(QStringLiteral("40000"))) << session->errorMessages.front().toStdString();
    EXPECT_TRUE(documents().isEmpty());
}

// A PDF of a few hundred kilobytes whose page inflates to 200 MB is refused at once with its reason,
// instead of holding an import slot while every step unpacks it; ordinary PDFs go on as before.
TEST_F(ImportMailTest, APdfThatInflatesBeyondReasonIsRefused)
{
    const QByteArray packed = qCompress(QByteArray(200 * 1024 * 1024, ' '), 9).mid(4); // zlib data, no length
    QByteArray pdf = "%PDF-1.4\n";
    QList<qsizetype> offsets;
    const QList<QByteArray> objects = {
        "<</Type/Catalog/Pages 2 0 R>>", "<</Type/Pages/Kids[3 0 R]/Count 1>>",
        "<</Type/Page/Parent 2 0 R/MediaBox[0 0 595 842]/Contents 4 0 R>>",
        "<</Length " + QByteArray::number(packed.size()) + "/Filter/FlateDecode>>\nstream\n" + packed + "\nendstream",
    };
    for (qsizetype i = 0; i < objects.size(); ++i) {
        offsets.append(pdf.size());
        pdf += QByteArray::number(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
    }
    const qsizetype xref = pdf.size();
    pdf += "xref\n0 5\n0000000000 65535 f \n";
    for (qsizetype offset : offsets)
        pdf += QByteArray::number(offset).rightJustified(10, '0') + " 00000 n \n";
    pdf += "trailer\n<</Size 5/Root 1 0 R>>\nstartxref\n" + QByteArray::number(xref) + "\n%%EOF\n";
    ASSERT_LT(pdf.size(), 1024 * 1024);
    EXPECT_FALSE(qmPdfInflatesTooMuch(makePdf("plain")));

    const auto bomb = importFile("bomb.pdf", pdf);
    ASSERT_EQ(bomb->errorMessages.size(), 1);
    EXPECT_TRUE(bomb->errorMessages.front().startsWith(QStringLiteral("bomb.pdf: "))) << bomb->errorMessages.front().toStdString();
    EXPECT_TRUE(documents().isEmpty());
    const auto plain = importFile("plain.pdf", makePdf("plain"));
    EXPECT_EQ(plain->importCount, 1) << plain->errorMessages.join("|").toStdString();
}

TEST_F(ImportMailTest, AltModeRendersTheBodyTitledBySubject)
{
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "Chromium inside Qt WebEngine reports its own allocator mismatches under AddressSanitizer";
#endif
    // Chromium's sandbox cannot run as root; tests only, never the shipped program.
    if (geteuid() == 0) {
        qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
        qputenv("QTWEBENGINE_CHROMIUM_FLAGS", "--no-sandbox --disable-gpu");
    }
    const auto session = importFile("body.eml", message("Kontoauszug", { { "application/pdf", "a.pdf", makePdf("a") } }, "Saldo 12,50 EUR"), true);
    if (session->importCount == 0 && session->errorMessages.join("").contains("HTML to PDF"))
        GTEST_SKIP() << "Qt WebEngine cannot render here";
    ASSERT_EQ(session->importCount, 1) << session->errorMessages.join("|").toStdString();
    DocumentSchema *doc = documentTitled("Kontoauszug");
    ASSERT_NE(doc, nullptr);
    const QByteArray content = qmAssetData(*doc).value_or(QByteArray());
    EXPECT_TRUE(qmLooksLikePDF(content));
    EXPECT_NE(content, makePdf("a"));
    EXPECT_FALSE(doc->boolValue("ocr"));
}

// Bytes no converter turned into a PDF used to be stored as "….pdf" of type PDF.
TEST_F(ImportMailTest, XmlThatIsNoEInvoiceStaysXmlUnderItsOwnName)
{
    const QByteArray xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<note><to>Tove</to><body>Kein Beleg</body></note>\n";
    const auto session = importFile("note.xml", xml);
    ASSERT_EQ(session->importCount, 1) << session->errorMessages.join("|").toStdString();
    DocumentSchema *doc = documentTitled("note.xml");
    ASSERT_NE(doc, nullptr);
    const auto info = assetInfoFromAssetUrl(qmAsset(*doc));
    ASSERT_TRUE(info.has_value());
    EXPECT_EQ(info->name, "note.xml");
    EXPECT_EQ(info->type, "application/xml");
    EXPECT_EQ(qmAssetData(*doc), xml);
    EXPECT_FALSE(qmAssetOriginal(*doc).has_value()) << "content and original are the same bytes";
    EXPECT_TRUE(doc->qmTagsUIDList().isEmpty());
}

// An XML e-invoice arrives as a readable PDF with its values and the "e-invoice" tag; the XML is kept as
// the original under its own name and type.
TEST_F(ImportMailTest, AnXmlEInvoiceIsDrawnAsAPdfAndKeptAsItsOriginal)
{
    QFile xmlFile(testsupport::fixturePath("einvoice/xrechnung/01.01a-INVOICE_ubl.xml"));
    ASSERT_TRUE(xmlFile.open(QIODevice::ReadOnly));
    const QByteArray xml = xmlFile.readAll();
    const auto session = importFile("01.01a-INVOICE_ubl.xml", xml);
    ASSERT_EQ(session->importCount, 1) << session->errorMessages.join("|").toStdString();
    DocumentSchema *doc = documentTitled("01.01a-INVOICE_ubl.xml");
    ASSERT_NE(doc, nullptr);
    const QByteArray pdf = qmAssetData(*doc).value_or(QByteArray());
    ASSERT_TRUE(qmLooksLikePDF(pdf));
    EXPECT_EQ(originalOf(*doc), xml);
    const auto original = assetInfoFromAssetUrl(qmAssetOriginal(*doc));
    ASSERT_TRUE(original.has_value());
    EXPECT_EQ(original->name, "01.01a-INVOICE_ubl.xml");
    EXPECT_EQ(original->type, "application/xml");
    EXPECT_EQ(doc->gross(), Decimal::fromString(u"336.90"));
    EXPECT_EQ(doc->stringValue("iban"), "DE79000000001234567890");
    const QList<TagSchema *> tags = doc->qmTags();
    ASSERT_EQ(tags.size(), 1);
    EXPECT_EQ(tags.first()->title(), "e-invoice");
    // The drawing says what the invoice says: its number, total and the payee's account.
    QProcess pdftotext;
    pdftotext.start("pdftotext", {"-", "-"});
    ASSERT_TRUE(pdftotext.waitForStarted());
    pdftotext.write(pdf);
    pdftotext.closeWriteChannel();
    ASSERT_TRUE(pdftotext.waitForFinished(30000));
    QString text = QString::fromUtf8(pdftotext.readAllStandardOutput());
    EXPECT_TRUE(text.contains("123456XX")) << text.toStdString();
    text.remove(QRegularExpression("[\\s.,\\x{a0}]"));
    EXPECT_TRUE(text.contains("33690EUR")) << text.toStdString();
    EXPECT_TRUE(text.contains("DE79000000001234567890")) << text.toStdString();
    EXPECT_TRUE(doc->content().contains("123456XX")) << "the drawn PDF's text is the document's text";
}

// A PDF whose object streams were cut short (a download ended early): the page model finds no page in
// it, the renderer's reader finds both. The import keeps that reader's rewrite as the content, which
// every part of the program reads, with the repair's warning, and the file as it came as the original.
TEST_F(ImportMailTest, APdfOnlyTheRenderersReaderCanReadIsImportedAsItsRewrite)
{
    const QByteArray whole = testsupport::readFixture(QStringLiteral("einvoice/zugferd/EN16931_Einfach-objstm.pdf"));
    const QByteArray cut = whole.left(whole.size() * 9 / 10);
    EXPECT_THROW((void)QmPdfSource::fromBytes(cut), QmPdfError);
    const auto session = importFile("cut-short.pdf", cut);
    ASSERT_TRUE(testsupport::waitUntil([&] { return session->importCount + session->errorMessages.size() > 0; }));
    QCoreApplication::processEvents();
    EXPECT_TRUE(session->errorMessages.isEmpty()) << session->errorMessages.join("|").toStdString();
    EXPECT_EQ(session->warningMessages,
        QStringList { "cut-short.pdf: "
            + vel::lcText(QStringLiteral("The PDF is damaged; it was repaired while reading and may be incomplete.")) });
    const QList<DocumentSchema *> docs = documents();
    ASSERT_EQ(docs.size(), 1);
    const std::optional<QByteArray> content = qmAssetData(*docs.first());
    ASSERT_TRUE(content);
    EXPECT_EQ(QmPdfSource::fromBytes(*content)->pageCount(), 2);
    EXPECT_EQ(originalOf(*docs.first()), cut) << "the file as it came is the original";
    EXPECT_TRUE(docs.first()->content().contains(QStringLiteral("471102"))) << docs.first()->content().left(300).toStdString();
}

// The same message again (same link) is a duplicate even when its attachment's bytes differ: the earlier
// document is marked as found again and no second one is made.
TEST_F(ImportMailTest, TheSameMessageLinkAgainIsADuplicateWhateverItsAttachment)
{
    const auto first = importFile("first.eml", message("Rechnung-7", { { "application/pdf", "a.pdf", makePdf("one") } }));
    ASSERT_EQ(first->importCount, 1) << first->errorMessages.join("|").toStdString();
    const auto second = importFile("second.eml",
        message("Rechnung-7", { { "application/pdf", "a.pdf", makePdf("two, other bytes") } }, "Second copy."));
    ASSERT_TRUE(testsupport::waitUntil([&] { return second->importCount == 0 && importer->importQueue().operationCount() == 0; }));
    QCoreApplication::processEvents();
    EXPECT_EQ(second->importCount, 0);
    EXPECT_TRUE(second->errorMessages.isEmpty());
    const QList<DocumentSchema *> docs = documents();
    ASSERT_EQ(docs.size(), 1);
    EXPECT_EQ(docs.first()->integerValue("statusCode"), 333);
    EXPECT_EQ(docs.first()->value("importGroupDate").toDateTime(), second->date);
}

// PDFs that the PDF reader cannot open (a mail's attachment cut short, a file that is not what its
// name says) are not stored, and the failure says why; one whose damage the reader repairs is kept,
// and the user is told in the session's alert.
TEST_F(ImportMailTest, ADamagedPdfIsRefusedOrKeptWithItsWarning)
{
    const QByteArray whole = makePdf("whole");
    // A wrong offset of the cross-reference table: the reader rebuilds it and says so.
    const auto misplace = [](const QByteArray &pdf) {
        return pdf.left(pdf.lastIndexOf("startxref\n")) + "startxref\n12\n%%EOF\n";
    };
    const QByteArray misplaced = misplace(whole);
    const QString refused = vel::lcText(QStringLiteral("The PDF is damaged and cannot be read."));
    const QString repaired = vel::lcText(
        QStringLiteral("The PDF is damaged; it was repaired while reading and may be incomplete."));
    struct Case {
        QString file;
        QByteArray bytes;
        QString error; // empty: imported
        QString warning; // empty: none
    } cases[] = {
        { "cut.eml", message("cut", { { "application/pdf", "cut.pdf", whole.left(15) } }),
            "cut.pdf: " + refused, {} },
        { "half.pdf", whole.left(whole.size() / 3), "half.pdf: " + refused, {} },
        { "words.pdf", "%PDF-1.4\nnothing but words", "words.pdf: " + refused, {} },
        { "misplaced.pdf", misplaced, {}, "misplaced.pdf: " + repaired },
        { "whole.pdf", whole, {}, {} },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.file.toStdString());
        const qsizetype before = documents().size();
        const auto session = importFile(c.file, c.bytes);
        ASSERT_TRUE(
            testsupport::waitUntil([&] { return session->importCount + session->errorMessages.size() > 0; }));
        QCoreApplication::processEvents();
        if (!c.error.isEmpty()) {
            EXPECT_EQ(session->errorMessages, QStringList { c.error });
            EXPECT_EQ(documents().size(), before);
            continue;
        }
        EXPECT_TRUE(session->errorMessages.isEmpty()) << session->errorMessages.join("|").toStdString();
        EXPECT_EQ(documents().size(), before + 1);
        EXPECT_EQ(session->warningMessages, c.warning.isEmpty() ? QStringList() : QStringList { c.warning });
    }

    // Dropped with the others, the repaired file is named in the session's alert.
    const QString again = files + "/again.pdf";
    writeFile(again, misplace(makePdf("again")));
    importer->addImport({ QUrl::fromLocalFile(again), QUrl::fromLocalFile(files + "/half.pdf") });
    ASSERT_TRUE(testsupport::waitUntil([&] { return !alerts->alerts.isEmpty(); }));
    EXPECT_EQ(alerts->alerts.front().first, vel::lcn(QStringLiteral("%d entries failed to import."), 1));
    EXPECT_EQ(alerts->alerts.front().second.toStdString(),
        QStringList({ "half.pdf: " + refused, QString(),
                        vel::lcn(QStringLiteral("%d entries were imported with warnings."), 1),
                        "again.pdf: " + repaired })
            .join('\n')
            .toStdString());
}

// A message that forwards another as its first attachment is read for the forwarded message's first
// attachment; the link stays the one of the message the user imported. Forwarding without end fails.
TEST_F(ImportMailTest, AForwardedMessageIsReadForItsFirstAttachment)
{
    const auto forward = [](const QByteArray &subject, const QByteArray &inner) {
        return "From: me@example.org\r\nTo: office@example.org\r\nSubject: " + subject
            + "\r\nDate: Tue, 04 Feb 2025 09:00:00 +0000\r\nMessage-ID: <" + subject
            + "@example.org>\r\nMIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=\"f\"\r\n\r\n"
              "--f\r\nContent-Type: message/rfc822\r\nContent-Disposition: attachment; "
              "filename=\"forwarded.eml\"\r\n\r\n"
            + inner + "\r\n--f--\r\n";
    };
    const QByteArray pdf = makePdf("forwarded invoice");
    const QByteArray outer
        = forward("Fwd: invoice", message("invoice", { { "application/pdf", "invoice.pdf", pdf } }));
    const auto session = importFile("fwd.eml", outer);
    ASSERT_EQ(session->importCount, 1) << session->errorMessages.join("|").toStdString();
    DocumentSchema *doc = documentTitled("invoice.pdf");
    ASSERT_NE(doc, nullptr);
    EXPECT_EQ(qmAssetData(*doc).value_or(QByteArray()), pdf);
    EXPECT_EQ(originalOf(*doc), outer);
    EXPECT_EQ(
        doc->stringValue("urlString"), QStringLiteral("message://%3CFwd%3A%20invoice%40example.org%3E"));

    QByteArray nested = message("bottom", { { "application/pdf", "deep.pdf", makePdf("deep") } });
    for (int i = 0; i < 12; ++i)
        nested = forward("Fwd" + QByteArray::number(i), nested);
    const auto deep = importFile("deep.eml", nested);
    ASSERT_EQ(deep->errorMessages.size(), 1);
    EXPECT_TRUE(
        deep->errorMessages.front().endsWith(ZEImportError::messageFor(ZEImportError::emailProcessingFailed)))
        << deep->errorMessages.front().toStdString();
    EXPECT_EQ(documents().size(), 1);
}
