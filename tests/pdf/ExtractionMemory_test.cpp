// What image and text extraction hold in memory: one image at a time, nothing past the render
// limits, no text left behind on the pages. Live heap bytes are read from the allocator (glibc);
// where it does not report them (sanitizer builds) the heap checks pass trivially.

#include "foundation/QmLogger.h"
#include "pdf/SmartPDFDocumentManagerGeneric.h"
#include "pdf/SmartPDFImageExtraction.h"

#include "PdfTestSupport.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <QMutex>
#include <QThread>

#include <malloc.h>

#include <atomic>
#include <thread>

namespace
{

using pdftest::handPdf;
using pdftest::streamObject;

qint64 liveHeap()
{
    return qint64(mallinfo2().uordblks);
}

// One page drawing `count` flate-compressed RGB images of w x h pixels (small files, large
// decoded images).
QByteArray pageOfImages(int count, int w, int h)
{
    QList<QByteArray> o;
    o << "<< /Type /Catalog /Pages 2 0 R >>";
    o << "<< /Type /Pages /Kids [3 0 R] /Count 1 >>";
    QByteArray names, content;
    for (int i = 0; i < count; ++i) {
        names += "/I" + QByteArray::number(i) + " " + QByteArray::number(5 + i) + " 0 R ";
        content += "q 100 0 0 100 0 " + QByteArray::number(i * 100) + " cm /I" + QByteArray::number(i) + " Do Q\n";
    }
    o << "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 600 800] /Resources << /XObject << " + names
            + ">> >> /Contents 4 0 R >>";
    o << streamObject("", content);
    for (int i = 0; i < count; ++i) {
        const QByteArray samples(qsizetype(w) * h * 3, char(0x40 + i));
        o << streamObject("/Type /XObject /Subtype /Image /Width " + QByteArray::number(w) + " /Height "
                + QByteArray::number(h) + " /ColorSpace /DeviceRGB /BitsPerComponent 8 /Filter /FlateDecode",
            qCompress(samples, 9).mid(4));
    }
    return handPdf(o);
}

TEST(ExtractionMemory, ImagesOfAPageAreDecodedOneAtATime)
{
    // Four images of 24 MB each: holding them all would take 96 MB before the first is handed out.
    const int w = 4000, h = 2000;
    const qint64 imageBytes = qint64(w) * h * 3;
    auto doc = SmartPDFDocument::fromData(pageOfImages(4, w, h));
    ASSERT_NE(doc, nullptr);
    const qint64 before = liveHeap();
    qint64 peak = 0;
    QList<QRgb> firstPixels;
    extractImages(*doc->page(0), [&](const EmbeddedImage &image, const QString &) {
        peak = std::max(peak, liveHeap() - before);
        EXPECT_EQ(image.bitmap.size(), QSize(w, h));
        firstPixels << image.bitmap.pixel(0, 0);
    });
    EXPECT_EQ(firstPixels,
        QList<QRgb>({ qRgb(0x40, 0x40, 0x40), qRgb(0x41, 0x41, 0x41), qRgb(0x42, 0x42, 0x42), qRgb(0x43, 0x43, 0x43) }));
    EXPECT_LT(peak, 2 * imageBytes) << "live heap at a hand-out, in MB: " << peak / 1e6;

    // The streaming form of the 300 dpi images keeps nothing either.
    int count = 0;
    extractEmbeddedImages(*doc->page(0), [&](SmartImage &&image) {
        EXPECT_NEAR(image.size().width(), w * 72.0 / 300.0, 0.01);
        peak = std::max(peak, liveHeap() - before);
        ++count;
    });
    EXPECT_EQ(count, 4);
    EXPECT_LT(peak, 2 * imageBytes);
}

TEST(ExtractionMemory, NothingPastTheRenderLimitsIsDecoded)
{
    auto source = QmPdfSource::fromBytes(pageOfImages(5, 20, 20));
    QmPdfRenderLimits limits;
    limits.maxPixels = 1000; // 4000 decoded bytes a page; each image has 1200
    limits.maxSide = 30;
    QList<bool> delivered;
    source->forEachImage(
        0,
        [&](QmPdfImageStream &image) {
            delivered << image.dataOk;
            if (image.dataOk)
                EXPECT_EQ(image.data.size(), 1200);
            else
                EXPECT_FALSE(image.dataError.isEmpty());
            return true;
        },
        limits);
    EXPECT_EQ(delivered, QList<bool>({ true, true, true, false, false }));

    limits.maxSide = 19; // one pixel short of the images' sides
    delivered.clear();
    source->forEachImage(0, [&](QmPdfImageStream &image) { return delivered << image.dataOk, true; }, limits);
    EXPECT_EQ(delivered, QList<bool>(5, false));

    // The consumer can stop the walk.
    int calls = 0;
    source->forEachImage(0, [&](QmPdfImageStream &) { return ++calls < 2; });
    EXPECT_EQ(calls, 2);
}

TEST(ExtractionMemory, ImagesBeyondTheLimitsAreSkippedAndTheOthersDelivered)
{
    // 9000 x 9000 pixels is over the 80 million pixels of the render limits; its neighbour is not.
    QList<QByteArray> o;
    o << "<< /Type /Catalog /Pages 2 0 R >>";
    o << "<< /Type /Pages /Kids [3 0 R] /Count 1 >>";
    o << "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Resources << /XObject << /A 5 0 R /B 6 0 R >> "
         ">> /Contents 4 0 R >>";
    o << streamObject("", "q 100 0 0 100 0 0 cm /A Do Q q 100 0 0 100 100 100 cm /B Do Q");
    o << streamObject("/Type /XObject /Subtype /Image /Width 9000 /Height 9000 /ColorSpace /DeviceGray "
                      "/BitsPerComponent 8 /Filter /FlateDecode",
        qCompress(QByteArray(8 * 1024 * 1024, '\0'), 9).mid(4));
    o << streamObject("/Type /XObject /Subtype /Image /Width 2 /Height 1 /ColorSpace /DeviceGray /BitsPerComponent 8",
        QByteArray("\x00\xFF", 2));
    auto doc = SmartPDFDocument::fromData(handPdf(o));
    ASSERT_NE(doc, nullptr);
    const qint64 before = liveHeap();
    QStringList names;
    extractImages(*doc->page(0), [&](const EmbeddedImage &image, const QString &name) {
        names << name;
        EXPECT_EQ(image.bitmap.size(), QSize(2, 1));
    });
    EXPECT_EQ(names, QStringList({ "B" }));
    EXPECT_LT(liveHeap() - before, 16 * 1024 * 1024);
}

// Records the threads on which warnings about images are logged.
class ImageWarnings : public QmLogHandler
{
public:
    void log(QmLogLevel, const char *, const char *, qint64, const QString &, const QString &message,
        const QVariant &) override
    {
        if (message.startsWith(QStringLiteral("Error ")) && message.contains(QStringLiteral("Separation"))) {
            QMutexLocker lock(&mutex);
            threads << QThread::currentThread();
        }
    }
    QMutex mutex;
    QList<QThread *> threads;
};

TEST(ExtractionMemory, SidecarImagesAreReadOnTheCallersThread)
{
    // A sidecar page with a good image and one whose colour space is not supported (logged).
    QList<QByteArray> o;
    o << "<< /Type /Catalog /Pages 2 0 R >>";
    o << "<< /Type /Pages /Kids [3 0 R] /Count 1 >>";
    o << "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Resources << /XObject << /A 5 0 R /B 6 0 R >> "
         ">> /Contents 4 0 R >>";
    o << streamObject("", "q 100 0 0 100 0 0 cm /A Do Q q 100 0 0 100 100 100 cm /B Do Q");
    o << streamObject("/Type /XObject /Subtype /Image /Width 300 /Height 300 /ColorSpace /DeviceGray "
                      "/BitsPerComponent 8",
        QByteArray(300 * 300, '\x80'));
    o << streamObject("/Type /XObject /Subtype /Image /Width 1 /Height 1 /ColorSpace [/Separation /Spot "
                      "/DeviceGray << /FunctionType 2 /Domain [0 1] /C0 [1] /C1 [0] /N 1 >>] /BitsPerComponent 8",
        QByteArray(1, '\0'));
    auto sidecar = SmartPDFDocument::fromData(handPdf(o));
    ASSERT_NE(sidecar, nullptr);
    sidecar->userInfo.insert(QStringLiteral("sidecar"), true);

    auto warnings = std::make_shared<ImageWarnings>();
    QmLogHub::shared().addHandler(warnings);
    SmartPDFDocumentManagerGeneric m;
    std::atomic<QThread *> worker = nullptr;
    std::atomic<bool> done = false;
    QStringList ids;
    std::thread thread([&] {
        worker = QThread::currentThread();
        ids = m.insert(sidecar);
        done = true;
    });
    EXPECT_TRUE(testsupport::waitUntil([&] { return done.load(); }, 30000));
    thread.join();
    QmLogHub::shared().removeHandler(warnings);
    ASSERT_EQ(ids.size(), 1);
    EXPECT_TRUE(m.meta(0)->originalImage.has_value());
    EXPECT_EQ(m.smartPage(0)->mediaBox().size(), QSizeF(72, 72)); // 300 pixels at 300 dpi
    QMutexLocker lock(&warnings->mutex);
    EXPECT_EQ(warnings->threads, QList<QThread *>({ worker.load() }));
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
