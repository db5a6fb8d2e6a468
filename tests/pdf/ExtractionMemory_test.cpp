// What image and text extraction hold in memory: one image at a time, nothing past the render
// limits, no text left behind on the pages. Live heap bytes are read from the allocator (glibc);
// where it does not report them (sanitizer builds) the heap checks pass trivially.

#include "pdf/SmartPDFDocument.h"

#include "PdfTestSupport.h"

#include <gtest/gtest.h>

#include <malloc.h>

namespace
{

qint64 liveHeap()
{
    return qint64(mallinfo2().uordblks);
}

TEST(ExtractionMemory, TextOfManyPagesLeavesNothingOnThePages)
{
    QList<QStringList> pages;
    for (int p = 0; p < 150; ++p) {
        QStringList lines;
        for (int l = 0; l < 35; ++l)
            lines << QStringLiteral("Zeile %1 der Seite %2 mit etwas Text dazu").arg(l).arg(p);
        pages << lines;
    }
    auto doc = SmartPDFDocument::fromData(pdftest::textPdf(pages));
    ASSERT_NE(doc, nullptr);
    (void)SmartPDFDocument::fromData(pdftest::textPdf({ { "warm" } }))->string(); // the text engine's own start
    const qint64 before = liveHeap();
    const QString text = doc->string();
    EXPECT_TRUE(text.contains(QStringLiteral("Zeile 34 der Seite 149")));
    SmartFoundDocument found = doc->foundDocument(2);
    ASSERT_EQ(found.pages->size(), 2);
    EXPECT_EQ(*found.text, text);
    found = {};
    // What stays is the text itself (two bytes a character), not the pages' words and boxes.
    const qint64 kept = liveHeap() - before - text.size() * 2;
    EXPECT_LT(kept, 3 * 1024 * 1024) << "bytes kept beside the text: " << kept; // the words: 6 MB
}

} // namespace
