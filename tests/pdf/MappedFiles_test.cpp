/*
 * Checks that a PDF read through a file map behaves like the same bytes held in memory. The tests
 * write small files to a temporary folder, open them both ways and compare text, info, errors and
 * inflation verdicts. One test keeps a page after its document is gone, and the last renders a
 * shared source from several threads and compares the images with those of a single-threaded run.
 */
#include "PdfTestSupport.h"
#include "TestSupport.h"

#include "pdf/SmartPDFDocument.h"
#include "platform/pdf/QmPdfError.h"
#include "platform/pdf/QmPdfSource.h"

#include <QFile>

#include <functional>
#include <thread>

#include <gtest/gtest.h>

namespace
{
// The file is closed and flushed when it goes out of scope on return, so the caller can map the
// full content at once. Empty bytes still create a file. EXPECT is used since ASSERT cannot leave
// a function that returns a value.
QString writeFile(const testsupport::TempFolder &tmp, const QString &name, const QByteArray &bytes)
{
    const QString path = tmp.filePath(name);
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
    return path;
}
} // namespace

// A file read through its map is the same document as its bytes read into memory, and outlives
// every use of its pages (the map goes with the last of them).
TEST(MappedFiles, AMappedFileReadsAsItsBytes)
{
    testsupport::TempFolder tmp;
    const QByteArray bytes = pdftest::textPdf({ { "Rechnung 4711", "Summe 119,00 EUR" }, { "Seite zwei" } });
    const QString path = writeFile(tmp, "doc.pdf", bytes);
    const std::shared_ptr<QmPdfSource> inMemory = QmPdfSource::fromBytes(bytes);
    // Declared outside the block so that it outlives both the source and the document opened
    // there; the text and image read from it afterwards must still find their data.
    SmartPDFPage::Ptr kept;
    {
        const std::shared_ptr<QmPdfSource> mapped = QmPdfSource::fromFile(path);
        ASSERT_EQ(mapped->pageCount(), inMemory->pageCount());
        EXPECT_EQ(mapped->bytes(), bytes);
        EXPECT_EQ(mapped->info(), inMemory->info());
        for (int i = 0; i < mapped->pageCount(); ++i)
            EXPECT_EQ(mapped->text(i), inMemory->text(i)) << i;
        const SmartPDFDocument::Ptr doc = SmartPDFDocument::fromMappedFile(path);
        ASSERT_TRUE(doc);
        kept = doc->page(1);
    }
    ASSERT_TRUE(kept);
    EXPECT_EQ(kept->string().trimmed(), QStringLiteral("Seite zwei"));
    EXPECT_FALSE(kept->renderedImage(36).bitmap().isNull());
}

TEST(MappedFiles, WhatCannotBeReadIsNoPdf)
{
    testsupport::TempFolder tmp;
    const struct {
        const char *name;
        QByteArray bytes; // none: no file
    } cases[] = { { "missing.pdf", {} }, { "empty.pdf", "" }, { "text.pdf", "no PDF at all" } };
    for (const auto &c : cases) {
        // A null array means the file is not created, while "" is empty but not null and gives a
        // file of zero bytes.
        const QString path = c.bytes.isNull() ? tmp.filePath(c.name) : writeFile(tmp, c.name, c.bytes);
        try {
            (void)QmPdfSource::fromFile(path);
            // Reached only when fromFile did not throw.
            ADD_FAILURE() << c.name << " was read";
        } catch (const QmPdfError &e) {
            EXPECT_EQ(e.code(), QmPdfError::NotAPdf) << c.name;
        }
        // The same path that makes QmPdfSource throw yields a null document here, not an
        // exception.
        EXPECT_EQ(SmartPDFDocument::fromMappedFile(path), nullptr) << c.name;
    }
}

// Unfiltered streams count as their stored bytes towards the total, as when they were read, and a
// compressed one that inflates beyond reason is still found, in memory and in a file.
TEST(MappedFiles, InflationIsJudgedAsBefore)
{
    testsupport::TempFolder tmp;
    // The only stream in the file, its 20000 bytes chosen to lie between the two totals of 10000
    // and 30000 below.
    const QByteArray raw(20000, 'r');
    const QByteArray plain
        = pdftest::handPdf({ "<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
            "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 100 100] /Contents 4 0 R >>",
            pdftest::streamObject("", raw) });
    const QString path = writeFile(tmp, "plain.pdf", plain);
    QmPdfInflationLimits tight;
    tight.totalBytes = 10000;
    QmPdfInflationLimits roomy;
    roomy.totalBytes = 30000;
    EXPECT_TRUE(qmPdfInflatesTooMuch(plain, tight));
    EXPECT_FALSE(qmPdfInflatesTooMuch(plain, roomy));
    EXPECT_TRUE(qmPdfFileInflatesTooMuch(path, tight));
    EXPECT_FALSE(qmPdfFileInflatesTooMuch(path, roomy));

    // qCompress puts the uncompressed length in four bytes before the zlib data; /FlateDecode
    // expects the zlib data alone, so they are cut off.
    const QByteArray packed = qCompress(QByteArray(2 * 1024 * 1024, '\0')).mid(4); // zlib stream
    const QByteArray bomb
        = pdftest::handPdf({ "<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
            "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 100 100] /Contents 4 0 R >>",
            pdftest::streamObject("/Filter /FlateDecode", packed) });
    QmPdfInflationLimits small;
    // The stream breaks both limits: it inflates to 2 MiB against 1 MiB, and zeros pack at roughly
    // 1000 to 1 against 100.
    small.perStreamBytes = 1024 * 1024;
    small.maxRatio = 100;
    EXPECT_TRUE(qmPdfInflatesTooMuch(bomb, small));
    EXPECT_TRUE(qmPdfFileInflatesTooMuch(writeFile(tmp, "bomb.pdf", bomb), small));
}

// Two renders of one file run at once; what they draw is what one render at a time draws, for a
// file in memory and a mapped one.
TEST(MappedFiles, PagesRenderedAtOnceMatchPagesRenderedInTurn)
{
    testsupport::TempFolder tmp;
    const QByteArray text = pdftest::textPdf({ { "Rechnung 4711", "Summe 119,00 EUR" }, { "Seite zwei" },
        { "Seite drei", "Gesamt 12,50 EUR" }, { "Seite vier" } });
    const QString scan = writeFile(tmp, "scan.pdf", pdftest::scannedPdf(3, QSize(310, 438)));
    const QString invoice = testsupport::fixturePath(QStringLiteral("pdf/cropped-invoice.pdf"));
    const struct {
        const char *name;
        // Opens a new source at each call, as every case needs two. The lambdas refer to locals
        // above, which outlive the loop.
        std::function<std::shared_ptr<QmPdfSource>()> open;
    } cases[] = {
        { "text in memory", [&] { return QmPdfSource::fromBytes(text); } },
        { "mapped scan", [&] { return QmPdfSource::fromFile(scan); } },
        { "mapped invoice", [&] { return QmPdfSource::fromFile(invoice); } },
    };
    for (const auto &c : cases) {
        // The reference images come from a source used by this thread alone.
        const std::shared_ptr<QmPdfSource> alone = c.open();
        QList<QImage> expected;
        for (int i = 0; i < alone->pageCount(); ++i)
            expected.append(alone->render(i, 72));
        // A second source, so the threads cannot profit from anything the reference renders left
        // in the first.
        const std::shared_ptr<QmPdfSource> shared = c.open();
        constexpr int kThreads = 4;
        // Each thread appends only to its own list, so the lists need no lock; they are read after
        // all threads are joined.
        QList<QImage> got[kThreads];
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t)
            threads.emplace_back([&, t] {
                // Thread t starts at page t, so different pages are rendered at once: with four
                // pages, thread 1 goes 1, 2, 3, 0. With the three-page scan, threads 0 and 3 run
                // through the same order, which also has one page rendered by two threads.
                for (int round = 0; round < 3; ++round)
                    for (int i = 0; i < shared->pageCount(); ++i)
                        got[t].append(shared->render((i + t) % shared->pageCount(), 72));
            });
        for (std::thread &thread : threads)
            thread.join();
        for (int t = 0; t < kThreads; ++t) {
            ASSERT_EQ(got[t].size(), 3 * expected.size()) << c.name;
            for (int k = 0; k < got[t].size(); ++k) {
                // Undoes the shift by t. With four pages, entry 5 of thread 1 is step 1 of its
                // second round: (5 % 4 + 1) % 4 = page 2.
                const int page = (k % expected.size() + t) % int(expected.size());
                EXPECT_EQ(got[t][k], expected[page]) << c.name << " thread " << t << " page " << page;
            }
        }
    }
}
