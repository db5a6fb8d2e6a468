// The e-invoice XML inside hybrid invoices (Factur-X, ZUGFeRD) through every page operation, read
// back with qpdf's attachment listing: nothing of it may be lost or changed unless every page of
// its document is removed.

#include "foundation/QmLogger.h"
#include "pdf/SmartPDFDocumentManagerGeneric.h"

#include "LogCapture.h"
#include "PdfTestSupport.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMutex>

namespace
{

using pdftest::runTool;

const QString kFacturX = QStringLiteral("einvoice/EN16931_Einfach.pdf"); // two pages, factur-x.xml
const QString kZugferd = QStringLiteral("einvoice/zugferd_invoice.pdf"); // one page, ZUGFeRD-invoice.xml

using Attachments = QMap<QString, QByteArray>;

// The embedded files of a PDF as qpdf lists and shows them.
Attachments attachmentsOf(const QByteArray &pdf)
{
    testsupport::TempFolder folder;
    const QString path = folder.write("file.pdf", pdf);
    QByteArray listing;
    // The tests take an empty string from runTool as success. These helpers use EXPECT because
    // ASSERT needs a function returning void, so after a failed run they carry on with whatever
    // was read.
    EXPECT_EQ(runTool("qpdf", { "--list-attachments", path }, &listing), QString());
    Attachments result;
    if (listing.contains("has no embedded files"))
        return result;
    for (const QByteArray &line : listing.split('\n')) {
        // A listing line reads like "factur-x.xml -> 12,0": the arrow is found at 12, and the 12
        // characters before it are the name. Searching from the end keeps a name whole that itself
        // contains an arrow. Lines without a name before an arrow, such as the empty one after the
        // last newline, are skipped.
        const qsizetype arrow = line.lastIndexOf(" -> ");
        if (arrow <= 0)
            continue;
        const QString name = QString::fromUtf8(line.left(arrow));
        QByteArray data;
        // The listing gives no contents, so each file takes a second run of qpdf, which looks it
        // up by name. The map is sorted by name, so comparing two results ignores the order in
        // which qpdf lists the files.
        EXPECT_EQ(runTool("qpdf", { "--show-attachment=" + name, path }, &data), QString());
        result.insert(name, data);
    }
    return result;
}

Attachments fixtureAttachments(const QString &fixture)
{
    return attachmentsOf(testsupport::readFixture(fixture));
}

// The catalog's /AF entries of a PDF: their /AFRelationship names.
QStringList associatedFiles(const QByteArray &pdf)
{
    testsupport::TempFolder folder;
    const QString path = folder.write("file.pdf", pdf);
    QByteArray json;
    EXPECT_EQ(runTool("qpdf", { "--json=2", "--json-key=qpdf", path }, &json), QString());
    // The "qpdf" value is an array whose second element maps object names to objects. If the tool
    // failed or the JSON is unreadable, each step yields an empty value and the function returns
    // an empty list instead of crashing.
    const QJsonObject objects
        = QJsonDocument::fromJson(json).object().value("qpdf").toArray().at(1).toObject();
    // A reference is written as a string such as "12 0 R", and its object is stored under "obj:12
    // 0 R". Follows one reference and returns any other value unchanged, so /AF and its entries
    // may be direct or indirect.
    auto resolve = [&](const QJsonValue &v) {
        return v.isString() && v.toString().endsWith(" R")
            ? objects.value("obj:" + v.toString()).toObject().value("value")
            : v;
    };
    const QJsonObject trailer = objects.value("trailer").toObject().value("value").toObject();
    const QJsonObject root = resolve(trailer.value("/Root")).toObject();
    QStringList relationships;
    // An entry without /AFRelationship adds an empty string, so the length of the list is still
    // the number of /AF entries.
    for (const QJsonValue &entry : resolve(root.value("/AF")).toArray())
        relationships << resolve(entry).toObject().value("/AFRelationship").toString();
    return relationships;
}

// The document's XMP, uncompressed.
QByteArray xmpOf(const QByteArray &pdf)
{
    testsupport::TempFolder folder;
    const QString in = folder.write("in.pdf", pdf), out = folder.filePath("out.pdf");
    // Without this rewrite the XMP could sit in a compressed stream, where the plain text search
    // below would not find it.
    EXPECT_EQ(runTool("qpdf", { "--qdf", "--object-streams=disable", in, out }), QString());
    const QByteArray qdf = folder.read("out.pdf");
    const qsizetype start = qdf.indexOf("<x:xmpmeta");
    const qsizetype end = qdf.indexOf("</x:xmpmeta>", start);
    // The slice starts at the opening tag and ends before the closing one. An empty result means
    // no complete XMP was found.
    return start < 0 || end < 0 ? QByteArray() : qdf.mid(start, end - start);
}

QByteArray ownerPasswordOnly(const QByteArray &pdf)
{
    testsupport::TempFolder folder;
    const QString in = folder.write("in.pdf", pdf), out = folder.filePath("locked.pdf");
    // The empty user password lets the file open without a password while it is still encrypted.
    // 256 is the key length in bits.
    EXPECT_EQ(runTool("qpdf", { "--encrypt", "", "owner", "256", "--print=none", "--", in, out }), QString());
    return folder.read("locked.pdf");
}

SmartPDFSqueezeMode::Ptr bitmapMode()
{
    return std::make_shared<SmartPDFSqueezeMode>(
        QStringLiteral("bw"), QStringLiteral("bw"), 100, 50, SmartPDFSqueezeMethod::bitmapGrayscale);
}

} // namespace

// Every page operation keeps the invoice XML byte for byte, with its associated-file entry.
TEST(Attachments, EveryPageOperationKeepsTheInvoiceXml)
{
    const Attachments facturX = fixtureAttachments(kFacturX);
    const Attachments zugferd = fixtureAttachments(kZugferd);
    // These checks must come before the comparisons below: if the tool failed for fixture and
    // output alike, both maps would be empty and would compare equal.
    ASSERT_EQ(facturX.keys(), QStringList { "factur-x.xml" });
    ASSERT_TRUE(facturX.first().contains("CrossIndustryInvoice"));
    ASSERT_EQ(zugferd.keys(), QStringList { "ZUGFeRD-invoice.xml" });

    // One row of the table: the operation gets a manager that has already loaded the fixture, and
    // returns the written document or nothing on failure.
    struct Case {
        const char *name;
        QString fixture;
        std::function<std::optional<QByteArray>(SmartPDFDocumentManagerGeneric &)> operation;
    };
    const QList<Case> cases = {
        { "delete the first page", kFacturX,
            [](SmartPDFDocumentManagerGeneric &m) {
                m.remove(0);
                return m.dataRepresentation();
            } },
        { "delete the last page", kFacturX,
            [](SmartPDFDocumentManagerGeneric &m) {
                m.remove(1);
                return m.dataRepresentation();
            } },
        { "move and rotate", kFacturX,
            [](SmartPDFDocumentManagerGeneric &m) {
                // The rotation comes after the move, so index 0 means the page order the move has
                // left behind.
                m.move({ 1 }, 0);
                m.rotate(0, true);
                return m.dataRepresentation();
            } },
        { "merge as the second file", kZugferd,
            [](SmartPDFDocumentManagerGeneric &m) {
                // Here the bytes come from the second manager, whose own document is a plain text
                // page. The invoice file has to come along with the inserted pages.
                SmartPDFDocumentManagerGeneric first;
                EXPECT_TRUE(first.load(pdftest::textPdf({ { "Deckblatt" } })));
                first.insert(m.pdfDoc());
                return first.dataRepresentation();
            } },
        { "bitmap compression", kZugferd,
            [](SmartPDFDocumentManagerGeneric &m) {
                // The page's meta is copied, changed and handed back through update, which is the
                // step that applies the change to the manager.
                SmartPDFPageMeta meta = *m.meta(0);
                meta.squeeze = bitmapMode();
                m.update(meta);
                return m.dataRepresentation();
            } },
        { "text layer made part of the page", kFacturX,
            [](SmartPDFDocumentManagerGeneric &m) {
                SmartPDFPageMeta meta = *m.meta(0);
                // 595 x 842 points is an A4 page; the single found word lies well inside it.
                SmartFoundPage found(SmartFoundSize(QSizeF(595, 842)));
                found.items = QList<SmartFoundItem> { SmartFoundItem(
                    SmartFoundBox(100, 100, 120, 20), QStringLiteral("Erkannt")) };
                meta.foundPage = found;
                m.update(meta, true);
                return m.dataRepresentation();
            } },
        { "images-only compression", kFacturX,
            [](SmartPDFDocumentManagerGeneric &m) {
                SmartPDFPageMeta meta = *m.meta(0);
                meta.squeeze = SmartPDFSqueezeMode::mode(QStringLiteral("strong"));
                m.update(meta);
                return m.dataRepresentation();
            } },
    };
    for (const Case &c : cases) {
        // Names the case in failure messages, as all cases fail on the same lines.
        SCOPED_TRACE(c.name);
        // A new manager for each case keeps one operation from building on the result of another.
        // A failing ASSERT ends the whole test, so the cases after it do not run.
        SmartPDFDocumentManagerGeneric m;
        ASSERT_TRUE(m.load(testsupport::readFixture(c.fixture)));
        const std::optional<QByteArray> bytes = c.operation(m);
        ASSERT_TRUE(bytes);
        const Attachments expected = c.fixture == kFacturX ? facturX : zugferd;
        EXPECT_EQ(attachmentsOf(*bytes), expected);
        EXPECT_EQ(associatedFiles(*bytes), QStringList { "/Alternative" });
        testsupport::TempFolder folder;
        // The attachments could be intact in a damaged file, so qpdf also checks the structure of
        // the output.
        EXPECT_EQ(runTool("qpdf", { "--check", folder.write("out.pdf", *bytes) }), QString());
    }

    // A file with only an owner password is written plain, with its invoice.
    SmartPDFDocumentManagerGeneric locked;
    ASSERT_TRUE(locked.load(ownerPasswordOnly(testsupport::readFixture(kFacturX))));
    // Makes sure the input really counts as encrypted; otherwise the check on the written file
    // would prove nothing.
    ASSERT_TRUE(locked.pdfDoc()->isEncrypted());
    locked.remove(1);
    const std::optional<QByteArray> plain = locked.dataRepresentation();
    ASSERT_TRUE(plain);
    EXPECT_FALSE(SmartPDFDocument::fromData(*plain)->isEncrypted());
    EXPECT_EQ(attachmentsOf(*plain), facturX);
}

TEST(Attachments, MergedInvoicesKeepAllTheirFilesUnderUniqueNames)
{
    const QByteArray facturXml = fixtureAttachments(kFacturX).value("factur-x.xml");
    const QByteArray zugferdXml = fixtureAttachments(kZugferd).value("ZUGFeRD-invoice.xml");
    SmartPDFDocumentManagerGeneric m;
    ASSERT_TRUE(m.load(testsupport::readFixture(kFacturX)));
    // The page order becomes 0 and 1 from the first invoice, 2 from the ZUGFeRD file, 3 and 4 from
    // the second copy of the first invoice.
    m.insert(SmartPDFDocument::fromData(testsupport::readFixture(kZugferd)));
    m.insert(SmartPDFDocument::fromData(testsupport::readFixture(kFacturX)));
    const std::optional<QByteArray> bytes = m.dataRepresentation();
    ASSERT_TRUE(bytes);
    // The second factur-x.xml has the same bytes as the first, yet it is kept as a file of its
    // own. The number goes before the extension.
    const Attachments expected = {
        { "factur-x.xml", facturXml },
        { "ZUGFeRD-invoice.xml", zugferdXml },
        { "factur-x (2).xml", facturXml },
    };
    EXPECT_EQ(attachmentsOf(*bytes), expected);
    EXPECT_EQ(associatedFiles(*bytes), QStringList(3, "/Alternative"));
    EXPECT_EQ(SmartPDFDocument::fromData(*bytes)->pageCount(), 5);

    // Pages of other files were never checked as PDF/A: the claim goes, the rest of the XMP stays.
    const QByteArray xmp = xmpOf(*bytes);
    // The source must carry the claim for its absence from the merged file to mean anything.
    EXPECT_TRUE(xmpOf(testsupport::readFixture(kFacturX)).contains("<pdfaid:part>3</pdfaid:part>"));
    EXPECT_FALSE(xmp.contains("pdfaid:part"));
    EXPECT_FALSE(xmp.contains("pdfaid:conformance"));
    EXPECT_TRUE(xmp.contains("factur-x.xml")); // the Factur-X description
    // Removing a page of the invoice keeps the claim.
    SmartPDFDocumentManagerGeneric single;
    ASSERT_TRUE(single.load(testsupport::readFixture(kFacturX)));
    single.remove(1);
    EXPECT_TRUE(xmpOf(*single.dataRepresentation()).contains("<pdfaid:part>3</pdfaid:part>"));

    // Removing every page of a file removes its files.
    for (int i = 0; i < 3; ++i)
        m.remove(2);
    // After each removal the next page moves up to index 2, so the three calls took pages 2, 3 and
    // 4 of the merged document. What remains is the first invoice, whose file still has its
    // original name.
    EXPECT_EQ(attachmentsOf(*m.dataRepresentation()).keys(), QStringList { "factur-x.xml" });
}

TEST(Attachments, SplitPutsTheFilesIntoThePartWithTheFirstPage)
{
    const Attachments facturX = fixtureAttachments(kFacturX);
    auto doc = SmartPDFDocument::fromData(testsupport::readFixture(kFacturX));
    ASSERT_NE(doc, nullptr);
    auto logged = std::make_shared<CapturedLines>();
    QmLogHub::shared().addHandler(logged);
    // The parts are given in reverse page order, so a split that simply put the files into part 0
    // would fail here.
    const auto parts = doc->split({ { 1 }, { 0 } });
    // The handler is taken off straight after the split, so the later reads of the parts cannot
    // add to the count.
    QmLogHub::shared().removeHandler(logged);
    ASSERT_TRUE(parts);
    ASSERT_EQ(parts->size(), 2);
    EXPECT_TRUE(attachmentsOf(parts->at(0)).isEmpty());
    EXPECT_TRUE(associatedFiles(parts->at(0)).isEmpty());
    EXPECT_EQ(attachmentsOf(parts->at(1)), facturX);
    EXPECT_EQ(associatedFiles(parts->at(1)), QStringList { "/Alternative" });
    EXPECT_EQ(logged->count("factur-x.xml"), 1);
    // The log counts parts from one: index 1 is "part 2 of 2". With no matching line, value(0)
    // gives an empty entry and the check fails without a crash.
    EXPECT_TRUE(logged->with("factur-x.xml").value(0).contains("part 2 of 2"));

    // Without the first page, the part with the lowest page of the file takes them.
    auto merged = SmartPDFDocument::create();
    auto zugferd = SmartPDFDocument::fromData(testsupport::readFixture(kZugferd));
    // Only the second page of the Factur-X file goes in, at index 0, followed by the ZUGFeRD page
    // at index 1. The split then puts index 1 into the first part, so the ZUGFeRD file is expected
    // there.
    merged->insertPage(doc->page(1), 0);
    merged->insertPage(zugferd->page(0), 1);
    const auto two = merged->split({ { 1 }, { 0 } });
    ASSERT_TRUE(two);
    EXPECT_EQ(attachmentsOf(two->at(0)), fixtureAttachments(kZugferd));
    EXPECT_EQ(attachmentsOf(two->at(1)), facturX);

    // The document has two pages, so index 5 does not exist. One bad index fails the whole split,
    // although the first part alone would be valid.
    EXPECT_FALSE(doc->split({ { 0 }, { 5 } }));
}

// Split into many parts at once, the files still go with the first page of their document only.
TEST(Attachments, ManyPartsCarryEachDocumentsFilesOnce)
{
    QStringList texts;
    for (int i = 0; i < 60; ++i)
        texts << QStringLiteral("Seite %1").arg(i + 1);
    auto doc = SmartPDFDocument::fromData(pdftest::annotatedPdf(texts, {}));
    auto facturX = SmartPDFDocument::fromData(testsupport::readFixture(kFacturX));
    ASSERT_TRUE(doc && facturX);
    // The invoice's second page goes in well ahead of its first. With 62 pages in threes, page 45
    // falls into part 15 and page 52 into part 17, as 52 / 3 is 17.
    doc->insertPage(facturX->page(1), 45);
    doc->insertPage(facturX->page(0), 52);
    QList<QList<int>> parts;
    // The last step starts at page 60, where mid cuts the list to the two pages left. That makes
    // 20 full parts and one short one, 21 in all.
    for (int first = 0; first < doc->pageCount(); first += 3)
        parts << QList<int> { first, first + 1, first + 2 }.mid(0, std::min(3, doc->pageCount() - first));
    const auto written = doc->split(parts);
    ASSERT_TRUE(written);
    ASSERT_EQ(written->size(), 21);
    for (qsizetype p = 0; p < written->size(); ++p)
        EXPECT_EQ(attachmentsOf(written->at(p)), p == 17 ? fixtureAttachments(kFacturX) : Attachments()) << p;
}

// Parts are written from their own pages, yet keep what describes the document as a whole.
TEST(Attachments, SplitPartsKeepTheDocumentsMetadata)
{
    const QByteArray source = testsupport::readFixture(kFacturX);
    auto doc = SmartPDFDocument::fromData(source);
    ASSERT_NE(doc, nullptr);
    const auto parts = doc->split({ { 1 }, { 0 } });
    ASSERT_TRUE(parts);
    for (const QByteArray &part : *parts) {
        EXPECT_EQ(SmartPDFDocument::fromData(part)->pageCount(), 1);
        // Unlike in a merged file, the XMP is expected unchanged, PDF/A claim included, as the
        // pages come from one document.
        EXPECT_EQ(xmpOf(part), xmpOf(source));
        // This searches the raw bytes, so it also needs the key to be written outside compressed
        // streams.
        EXPECT_TRUE(part.contains("/OutputIntents"));
    }
}

// A page turned into an image still takes its file's embedded files into the part it goes to.
TEST(Attachments, SplitFollowsPagesTurnedIntoImages)
{
    SmartPDFDocumentManagerGeneric m;
    ASSERT_TRUE(m.load(testsupport::readFixture(kFacturX)));
    SmartPDFPageMeta meta = *m.meta(0);
    meta.squeeze = std::make_shared<SmartPDFSqueezeMode>(
        QStringLiteral("tiny"), QStringLiteral("tiny"), 10, 10, SmartPDFSqueezeMethod::bitmapGrayscale);
    m.update(meta);
    // If the update had left page 0 as it was, the rest would just test an ordinary split.
    ASSERT_NE(m.smartPage(0)->source(), m.smartPage(1)->source()); // page 0 is an image page now
    const auto parts = m.split({ { 1 }, { 0 } });
    ASSERT_TRUE(parts);
    EXPECT_TRUE(attachmentsOf(parts->at(0)).isEmpty());
    EXPECT_EQ(attachmentsOf(parts->at(1)), fixtureAttachments(kFacturX));
}

// An embedded file or /AF entry naming an object qpdf does not copy (here the page tree) is left
// out of a new file; the file and its other embedded files are written all the same.
TEST(Attachments, EntriesThatCannotBeCopiedAreLeftOut)
{
    // Objects are numbered in the order given, from 1: the catalog, the page tree as 2, then page,
    // content, file specification as 5 and its stream as 6. Both the name tree and /AF thus hold
    // one entry pointing at the page tree and one proper entry.
    const QByteArray pdf = pdftest::handPdf({
        "<< /Type /Catalog /Pages 2 0 R /Names << /EmbeddedFiles << /Names [(tree.xml) 2 0 R (b.xml) 5 0 R] >> >> "
        "/AF [2 0 R 5 0 R] >>",
        "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Contents 4 0 R >>",
        pdftest::streamObject("", "0 0 10 10 re f"),
        "<< /F (b.xml) /UF (b.xml) /EF << /F 6 0 R >> >>",
        pdftest::streamObject("/Type /EmbeddedFile", "<b/>"),
    });
    const SmartPDFDocument::Ptr doc = SmartPDFDocument::fromData(pdf);
    ASSERT_NE(doc, nullptr);
    QmPdfWriteOptions ownPages;
    // Has the whole document written from its own pages, as split does for its parts, so both ways
    // of writing meet the entry that cannot be copied.
    ownPages.keepBaseDocument = false;
    const std::optional<QByteArray> written = doc->dataRepresentation(ownPages);
    const std::optional<QList<QByteArray>> split = doc->split({ { 0 } });
    ASSERT_TRUE(written && split);
    for (const QByteArray &out : { *written, split->at(0) }) {
        const SmartPDFDocument::Ptr back = SmartPDFDocument::fromData(out);
        ASSERT_NE(back, nullptr);
        EXPECT_EQ(back->pageCount(), 1);
        // Names are read back through QmPdfSource here. The exact list shows both that tree.xml is
        // gone and that b.xml survived it.
        EXPECT_EQ(QmPdfSource::fromBytes(out)->attachmentNames(), QStringList { QStringLiteral("b.xml") });
    }
}
