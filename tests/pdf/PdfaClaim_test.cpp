// The PDF/A claim of a file's metadata goes with its parts only where they still are what was
// claimed: a tagged conformance ("A") needs the structure tree, which a part does not take along.

#include "pdf/SmartPDFDocument.h"

#include "PdfTestSupport.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

namespace
{

// The XMP metadata as poppler's tool reads it.
QByteArray xmpOf(const QByteArray &pdf)
{
    testsupport::TempFolder folder;
    QByteArray xmp;
    EXPECT_EQ(pdftest::runTool("pdfinfo", { "-meta", folder.write("in.pdf", pdf) }, &xmp), QString());
    return xmp;
}

TEST(PdfaClaim, ASplitPartOfATaggedPdfaDropsTheClaimAndOfAnUntaggedOneKeepsIt)
{
    const struct {
        const char *fixture;
        QList<QList<int>> parts;
        bool keepsClaim;
    } cases[] = {
        // PDF/A-1a: tagged, one page.
        { "einvoice/zugferd/MustangGnuaccountingBeispielRE-20201121_508blanko.pdf", { { 0 } }, false },
        // PDF/A-3b: no structure tree, two pages.
        { "einvoice/EN16931_Einfach.pdf", { { 0 }, { 1 } }, true },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.fixture);
        const QByteArray source = testsupport::readFixture(QString::fromLatin1(c.fixture));
        ASSERT_TRUE(xmpOf(source).contains("pdfaid:part")) << "the fixture claims PDF/A";
        const auto doc = SmartPDFDocument::fromData(source);
        ASSERT_NE(doc, nullptr);
        const auto parts = doc->split(c.parts);
        ASSERT_TRUE(parts);
        ASSERT_EQ(parts->size(), c.parts.size());
        for (const QByteArray &part : *parts) {
            const QByteArray xmp = xmpOf(part);
            EXPECT_EQ(xmp.contains("pdfaid:part"), c.keepsClaim) << xmp.constData();
            EXPECT_EQ(xmp.contains("pdfaid:conformance"), c.keepsClaim);
        }
    }
}

} // namespace
