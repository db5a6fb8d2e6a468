// Damaged PDFs through load, text, render, images and writing: each must fail cleanly or give a
// result, never crash, hang or read out of bounds (this executable also runs under AddressSanitizer,
// ctest label "asan"). The table of damaged inputs is made from good files the test writes.

#include "pdf/SmartPDFDocumentManagerGeneric.h"
#include "pdf/SmartPDFImageExtraction.h"

#include "../PdfTestSupport.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <QRandomGenerator>

namespace
{

using pdftest::handPdf;
using pdftest::streamObject;

// The page draws /A and /B and leaves /C in the resources only, so images that are drawn and
// images that are merely listed both occur. The order of the list gives the object numbers: the
// third entry is 3 0 R, the page. A new object therefore belongs at the end, or every reference
// after it has to be renumbered.
QByteArray imageRichPdf()
{
    QList<QByteArray> o;
    o << "<< /Type /Catalog /Pages 2 0 R >>";
    o << "<< /Type /Pages /Kids [3 0 R] /Count 1 >>";
    o << "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Resources << /XObject << /A 5 0 R /B 6 0 R "
         "/C 7 0 R >> "
         "/Font << /F1 8 0 R >> >> /Contents 4 0 R /Annots [9 0 R] >>";
    o << streamObject("",
        "q 100 0 0 100 0 0 cm /A Do Q q 50 0 0 50 100 100 cm /B Do Q BT /F1 12 Tf 10 10 Td (Hello) Tj ET");
    // 3 x 2 pixels of three bytes each make the 18 bytes of data.
    o << streamObject(
        "/Type /XObject /Subtype /Image /Width 3 /Height 2 /ColorSpace /DeviceRGB /BitsPerComponent 8",
        QByteArray(18, '\x7F'));
    // Two palette entries of three bytes, red and green, and one index byte per pixel. The data
    // starts with a zero byte, so its length is passed; without it the array would end up empty.
    o << streamObject("/Type /XObject /Subtype /Image /Width 2 /Height 1 /ColorSpace [/Indexed /DeviceRGB 1 "
                      "<FF000000FF00>] "
                      "/BitsPerComponent 8",
        QByteArray("\x00\x01", 2));
    // qCompress puts a four-byte length before the zlib data. FlateDecode expects the zlib data
    // alone, hence mid(4).
    o << streamObject(
        "/Type /XObject /Subtype /Image /Width 4 /Height 4 /ColorSpace /DeviceGray /BitsPerComponent 1 "
        "/Filter /FlateDecode",
        qCompress(QByteArray(8, '\x55')).mid(4));
    o << "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>";
    o << "<< /Type /Annot /Subtype /Text /Rect [0 0 10 10] /Contents (n) /P 3 0 R >>";
    return handPdf(o);
}

// The declared size needs 10000 * 10000 * 3 = 300,000,000 bytes, while the stream unpacks to
// 67,108,864. A reader thus meets both a large expansion and data that ends before the picture
// does.
QByteArray bombPdf()
{
    // 64 MB of zeros compressed to a few kilobytes, declared as a 10000 x 10000 RGB image.
    const QByteArray bomb = qCompress(QByteArray(64 * 1024 * 1024, '\0'), 9).mid(4);
    QList<QByteArray> o;
    o << "<< /Type /Catalog /Pages 2 0 R >>";
    o << "<< /Type /Pages /Kids [3 0 R] /Count 1 >>";
    o << "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Resources << /XObject << /A 5 0 R >> >> "
         "/Contents 4 0 R >>";
    o << streamObject("", "q 200 0 0 200 0 0 cm /A Do Q");
    o << streamObject("/Type /XObject /Subtype /Image /Width 10000 /Height 10000 /ColorSpace /DeviceRGB "
                      "/BitsPerComponent 8 "
                      "/Filter /FlateDecode",
        bomb);
    return handPdf(o);
}

// The crop box is 220 x 280 points, shown as 280 x 220 after the quarter turn. The text at (45,
// 320) lies 5 points from the left edge of the box and 20 below its top, so a mix-up of the two
// boxes or a missed offset moves it noticeably.
QByteArray croppedPdf()
{
    // Text and an image on a page whose crop box is inside its media box, off its origin.
    QList<QByteArray> o;
    o << "<< /Type /Catalog /Pages 2 0 R >>";
    o << "<< /Type /Pages /Kids [3 0 R] /Count 1 >>";
    o << "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 300 400] /CropBox [40 60 260 340] /Rotate 90 "
         "/Resources << /XObject << /A 5 0 R >> /Font << /F1 6 0 R >> >> /Contents 4 0 R >>";
    o << streamObject("", "q 100 0 0 80 50 70 cm /A Do Q BT /F1 12 Tf 45 320 Td (Oben links) Tj ET");
    o << streamObject(
        "/Type /XObject /Subtype /Image /Width 2 /Height 2 /ColorSpace /DeviceGray /BitsPerComponent 8",
        QByteArray("\x00\x40\x80\xFF", 4));
    o << "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>";
    return handPdf(o);
}

// With mustFail set, loading has to give no document. Without it both outcomes are accepted, since
// a reader may repair the file, and only the behaviour afterwards is tested.
struct Damaged {
    QString name;
    QByteArray bytes;
    bool mustFail;
};

QList<Damaged> damagedInputs()
{
    // More random variants for a longer local run: BELVORA_PDF_FUZZ_ROUNDS=500.
    const int rounds = qEnvironmentVariableIsSet("BELVORA_PDF_FUZZ_ROUNDS") ? qEnvironmentVariableIntValue("BELVORA_PDF_FUZZ_ROUNDS") : 12;
    QList<Damaged> list;
    const QList<std::pair<QString, QByteArray>> goods = {
        { "text", pdftest::textPdf({ { "Rechnung Nr. 4711", "Summe 12,50" }, { "Seite 2" } }) },
        { "scan", pdftest::scannedPdf(1, QSize(120, 170)) },
        { "images", imageRichPdf() },
        { "e-invoice", testsupport::readFixture(QStringLiteral("einvoice/EN16931_Einfach.pdf")) },
        { "cropped", croppedPdf() },
    };
    for (const auto &[name, good] : goods) {
        // Even 64 bytes are too few to hold a page, so these cuts, the empty input among them,
        // must be refused. The longer cuts below may leave enough to rebuild a document.
        for (qsizetype n : { qsizetype(0), qsizetype(1), qsizetype(8), qsizetype(16), qsizetype(64) })
            list.append({ name + " cut to " + QString::number(n), good.left(n), true });
        for (int percent : { 10, 25, 50, 75, 90, 99 })
            list.append({ name + " cut to " + QString::number(percent) + "%",
                good.left(good.size() * percent / 100), false });
        list.append({ name + " without last byte", good.left(good.size() - 1), false });
        // Seeded from the name, so a failing variant comes back on the next run. More rounds only
        // add variants: the first twelve stay the same, though the noise below changes because it
        // is drawn after them.
        QRandomGenerator random(quint32(qHash(name)));
        for (int i = 0; i < rounds; ++i) {
            QByteArray bytes = good;
            // Between 1 and 24 bytes are hit, growing with i: variant 0 changes one, variant 11
            // twelve, and variant 24 starts again at one.
            for (int k = 0; k < 1 + i % 24; ++k) {
                const qsizetype at = qsizetype(random.bounded(quint32(bytes.size())));
                // The mask is 1 to 255 and never 0, so each step really changes the byte it picks.
                bytes[at] = char(bytes[at] ^ char(1 + random.bounded(255)));
            }
            list.append({ name + " flipped " + QString::number(i), bytes, false });
        }
        QByteArray noise = good;
        // Only the middle third is overwritten; of 300 bytes these are 100 to 199. Header and
        // trailer keep their good bytes.
        for (qsizetype i = good.size() / 3; i < good.size() * 2 / 3; ++i)
            noise[i] = char(random.bounded(256));
        list.append({ name + " noise in the middle", noise, false });
    }
    // The embedded invoice and its entries, damaged one by one.
    const QByteArray invoice = testsupport::readFixture(QStringLiteral("einvoice/EN16931_Einfach.pdf"));
    const QList<std::pair<QByteArray, QByteArray>> invoiceReplacements = {
        { "/EmbeddedFiles", "/EmbeddedFilez" },
        { "/Names [", "/Names [ (extra) 1 0 R (x) " },
        { "/Names [", "/Kids [" },
        { "/AF ", "/AF 1 0 R /X " },
        { "/EF <<", "/EF << /F 1 0 R /G " },
        { "/Type /EmbeddedFile", "/Type /EmbeddedFile /Length 999999" },
        { "/AFRelationship", "/AFRelationship /Data /Y" },
    };
    for (const auto &[from, to] : invoiceReplacements) {
        QByteArray bytes = invoice;
        bytes.replace(from, to);
        list.append({ "e-invoice with " + QString::fromLatin1(to), bytes, false });
    }
    const QByteArray images = imageRichPdf();
    // The left sides must match the spelling in imageRichPdf, as replace leaves the bytes alone
    // when it finds nothing, and otherwise changes every occurrence. Several entries build loops:
    // /Kids naming 2 0 R puts the page tree inside itself, and /Parent 3 0 R makes the page its
    // own parent. Others promise more than there is: an /Indexed limit of 255 calls for 768
    // palette bytes where six exist.
    const QList<std::pair<QByteArray, QByteArray>> replacements = {
        { " obj", " obx" },
        { "endstream", "endstrea" },
        { "/Length", "/Lengt" },
        { "xref", "xrex" },
        { "/Width 3", "/Width 999999" },
        { "/Height 2", "/Height -5" },
        { "/BitsPerComponent 8", "/BitsPerComponent 0" },
        { "/MediaBox [0 0 200 200]", "/MediaBox [0 0 1e30 -1e30]" },
        { "/MediaBox [0 0 200 200]", "/MediaBox [0 0]" },
        { "/Count 1", "/Count 99999999" },
        { "/Kids [3 0 R]", "/Kids [3 0 R 3 0 R 2 0 R]" },
        { "/Parent 2 0 R", "/Parent 3 0 R" },
        { "/Indexed /DeviceRGB 1", "/Indexed /DeviceRGB 255" },
        { "<FF000000FF00>", "<FF>" },
        { "/FlateDecode", "/DCTDecode" },
        { "/DeviceRGB", "/DeviceN" },
        { "/Resources", "/Resource" },
        { "/Pages 2 0 R", "/Pages 9 0 R" },
        { "/Contents 4 0 R", "/Contents [4 0 R 4 0 R 3 0 R]" },
        { "/Rect [0 0 10 10]", "/Rect [nan]" },
        { "/ColorSpace /DeviceGray", "/ColorSpace [/ICCBased 3 0 R]" },
        { "/Type /Page ", "/Type /Pages " },
    };
    for (const auto &[from, to] : replacements) {
        QByteArray bytes = images;
        bytes.replace(from, to);
        list.append({ "images with " + QString::fromLatin1(to), bytes, false });
    }
    const QByteArray cropped = croppedPdf();
    // In order: an empty box, one wholly outside the 300 x 400 page, the good box with its corners
    // swapped, a huge edge, a missing number, a box far larger than the page, and a value that is
    // no array.
    for (const QByteArray &crop : { QByteArray("[0 0 0 0]"), QByteArray("[500 500 600 600]"),
             QByteArray("[260 340 40 60]"), QByteArray("[40 60 1e30 340]"), QByteArray("[40 60 260]"),
             QByteArray("[-1e9 -1e9 1e9 1e9]"), QByteArray("(box)") }) {
        QByteArray bytes = cropped;
        bytes.replace("[40 60 260 340]", crop);
        list.append({ "crop box " + QString::fromLatin1(crop), bytes, false });
    }
    // The key means nothing to a reader, but its value has to be parsed with the page dictionary,
    // which strains a parser that recurses once per bracket.
    QByteArray deep = images;
    deep.replace(
        "/Contents 4 0 R", "/Deep " + QByteArray(20000, '[') + QByteArray(20000, ']') + " /Contents 4 0 R");
    list.append({ "deeply nested array", deep, false });
    list.append({ "flate bomb", bombPdf(), false });
    list.append({ "no pdf", QByteArray("GIF89a not a pdf at all"), true });
    list.append({ "only a header", QByteArray("%PDF-1.7\n%%EOF\n"), true });
    return list;
}

// Runs one input through reading, writing, splitting and editing. Most results are dropped,
// because finishing is what counts. It returns void since the ASSERT macros need that; a failed
// one leaves this function and the caller goes on with the next input.
void exercise(const QByteArray &bytes, bool mustFail)
{
    SmartPDFDocument::Ptr doc = SmartPDFDocument::fromData(bytes);
    if (mustFail)
        EXPECT_EQ(doc, nullptr);
    if (!doc)
        return;
    // A document that loads must have a page; the calls on page 0 further down rely on it.
    ASSERT_GT(doc->pageCount(), 0);
    // Capped because a damaged file may claim a great many pages.
    for (int i = 0; i < std::min(doc->pageCount(), 5); ++i) {
        SmartPDFPage::Ptr page = doc->page(i);
        (void)page->extractFoundWords();
        (void)page->extractFoundPage();
        // Only this error type is an accepted way to fail; anything else thrown here fails the
        // test.
        try {
            (void)page->renderedImage(40);
        } catch (const SmartPDFPageError &) {
        }
        (void)extractEmbeddedImages(*page);
        try {
            extractImages(*page, [](const EmbeddedImage &, const QString &) {});
        } catch (const PDFReadError &) {
        }
        // Set after the reads above, so that those work on the page as it was loaded.
        page->watermarkText = QStringLiteral("X");
        page->foundPage = page->extractFoundWords(); // written as the invisible text layer
    }
    (void)doc->foundDocument(3);
    (void)doc->dataRepresentation();
    QList<QList<int>> parts;
    for (int i = 0; i < std::min(doc->pageCount(), 3); ++i)
        parts.append(QList<int> { i });
    (void)doc->split(parts);
    // Loads the bytes afresh, so the edits below do not start from the pages given a watermark
    // above.
    SmartPDFDocumentManagerGeneric manager;
    if (manager.load(bytes)) {
        EXPECT_EQ(manager.pagesMeta().size(), manager.pdfDoc()->pageCount());
        manager.rotate(0, true);
        // The page count as target means behind the last page.
        manager.move({ 0 }, manager.pdfDoc()->pageCount());
        (void)manager.dataRepresentation();
        // Images-only compression walks every content stream and form for the drawn sizes.
        SmartPDFPageMeta squeezed = *manager.meta(0);
        // meta(0) was copied, so the change takes effect only through update.
        squeezed.squeeze = SmartPDFSqueezeMode::mode(QStringLiteral("strong"));
        manager.update(squeezed);
        (void)manager.dataRepresentation();
        // Cleared again so that the merges below are written without compression.
        squeezed.squeeze.reset();
        manager.update(squeezed);
        // Merged both ways with a good invoice: attachments of both are copied.
        static const QByteArray invoice
            = testsupport::readFixture(QStringLiteral("einvoice/EN16931_Einfach.pdf"));
        manager.insert(SmartPDFDocument::fromData(invoice));
        (void)manager.dataRepresentation();
        // Now the invoice is the base and the damaged file the guest. These bytes already gave a
        // document at the top, so there is one to insert. Removing page 0 then has the merged file
        // written with a page gone.
        SmartPDFDocumentManagerGeneric first;
        if (first.load(invoice)) {
            first.insert(SmartPDFDocument::fromData(bytes));
            first.remove(0);
            (void)first.dataRepresentation();
        }
    }
}

TEST(PdfFuzz, DamagedInputsFailCleanly)
{
    const QList<Damaged> inputs = damagedInputs();
    // Guards against a table that has shrunk unnoticed. With twelve rounds it holds 5 * 25
    // variants of the good files and 40 special cases, 165 in all; with no rounds 105 remain.
    ASSERT_GT(inputs.size(), 80);
    for (const Damaged &input : inputs) {
        SCOPED_TRACE(input.name.toStdString());
        exercise(input.bytes, input.mustFail);
    }
}

} // namespace
